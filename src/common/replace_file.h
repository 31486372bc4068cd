// Writing a file the safe way: into a temporary file in its folder, checked
// write by write and onto the disk, then renamed over it. A name that is a
// symbolic link is replaced, never the file it points to; a write that fails
// (a full disk, a file-size limit) leaves what was there whole.
#pragma once

#include <allegro.h>

#include <string>

// `bytes` as the file `path`: "" once it is there, or why not (what was
// there stays as it was).
std::string replace_file(const std::string &path, const std::string &bytes);
// The file `path` as `write` writes it under another name (a library's
// writer that takes a file name), then checked onto the disk and renamed.
std::string replace_file_written_by(const std::string &path, bool (*write)(const char *, void *),
                                    void *what);
// A picture as a PCX file, through the library's writer into memory first.
std::string replace_with_pcx(const std::string &path, BITMAP *picture, const RGB *palette);
// Whether the file `out` names (itself, when it is a symbolic link, which
// replacing it would replace) is the file `in` names: the same device and inode.
bool same_file(const std::string &in, const std::string &out);
