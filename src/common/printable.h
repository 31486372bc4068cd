// A name as a terminal may be shown it: a user's file name may hold line ends
// and escape sequences, which would start lines or steer the terminal.
#pragma once

#include <string>

// `name` with each control character (C0, DEL and, in UTF-8, C1) written as
// \xHH (\u00HH for a C1).
std::string printable(const std::string &name);
