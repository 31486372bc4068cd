// The guardian, which clears up after the front door however it ends: when
// the front door dies (SIGKILL too) its end of a pipe closes, and the guardian
// kills the process groups it started, removes the private folder and any
// partial file beside OUT, and ends.
#pragma once

#include <string>
#include <sys/types.h>

// Where private folders are made: $TMPDIR (made absolute), or /tmp.
std::string private_folders_home();
// The private folder, made there, with its guardian: false (errno set) when it
// cannot be made.
bool make_private_folder(std::string *folder);
// A process group to kill should the front door die; released once reaped.
void guard_group(pid_t group);
void release_group(pid_t group);
// A file outside the folder to remove should the front door die (a partial
// copy beside OUT); empty: none any more.
void guard_partial_file(const std::string &path);
// The private X server (":N" and its process), whose socket and lock the
// guardian removes should the server die by SIGKILL with the front door;
// an empty display: none any more.
void guard_server(const std::string &display, pid_t pid);
// Removes the socket (when nothing listens on it any more) and the lock (when
// it names the server) that a server killed before it could remove them
// (SIGKILL) leaves behind.
void remove_server_leftovers(const std::string &display, pid_t pid);
// Removes the private folder and lets the guardian go, waiting for it.
void remove_private_folder();

// Removes `path` and everything under it.
void remove_tree(const std::string &path);
