// How a helper program (the picture tool, the grab) tells the front door why
// it failed: its one line alone on a descriptor the front door hands it,
// named by its first arguments (--report-fd N), and its exit status; started
// by hand, the line goes to standard error after the program's name.
#pragma once

#include <string>

constexpr const char *report_fd_option = "--report-fd";
// The descriptor the front door hands a helper its report pipe on.
constexpr int report_descriptor = 3;
// The picture tool's status when the image holds nothing bright enough to
// burn (an image it could read, not a failure of the reading).
constexpr int nothing_stands_out_status = 3;

// Takes "--report-fd N" off the front of the arguments, when they start so.
void take_report_descriptor(int *argc, char ***argv);
// The line: on the report descriptor, or on standard error as "PROGRAM: LINE".
void report_line(const char *program, const std::string &line);
