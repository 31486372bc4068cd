// The front door's processes: the programs it starts and the stop signals it
// hears (guardian.h clears up after it however it ends).
//
// Every program it starts (the picture tool, the grab, the X server, the
// demo) runs in one process group of its own, so that Ctrl+C in a terminal
// reaches the front door alone, which ends them in order. Each ends with the
// front door: it is killed when its parent dies (PR_SET_PDEATHSIG), and the
// guardian kills its group.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct started {
   pid_t pid = -1;
   // How it ended: its exit status, or 128 + the signal that ended it.
   int status = -1;
};

struct program_setup {
   std::string folder;                   // where it starts; empty: here
   std::vector<std::string> environment; // NAME=value, added
   // Descriptors for 0, 1 and 2; -1 keeps ours, except that no input is /dev/null.
   int input = -1, output = -1, errors = -1;
   int extra = -1; // becomes descriptor 3, when not -1
};

// Starts `argv` (argv[0] looked up on the PATH when it has no slash): false
// when it cannot be started, with errno set.
bool start_program(const std::vector<std::string> &argv, const program_setup &setup,
                   started *program);
// Waits for it to end (through stop signals, which it leaves to the caller),
// then ends what is left of its process group.
void wait_for(started *program);
bool running(const started &program);
// Whether it has ended, or ends within `milliseconds`.
bool ends_within(const started &program, int milliseconds);

// Ctrl+C, Ctrl+\, SIGTERM and SIGHUP: noted (the first one heard), and passed
// on as SIGTERM to the group of the program given to pass_stop_signals_to, when one is
// (null: none); one heard before it was given is passed on at once.
void hear_stop_signals();
int stop_signal_heard();
void pass_stop_signals_to(const started *program);
// Holds the stop signals back (while a delivery completes), and lets them in.
void hold_stop_signals_back();
void let_stop_signals_in();
// Ends this process by `signal_number`, as if it had come unhandled.
[[noreturn]] void end_by_signal(int signal_number);
