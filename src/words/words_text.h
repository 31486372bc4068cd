// The words a user typed, made ready to lay out: valid UTF-8, lines broken
// where the user asked, white space tidied.
#pragma once

#include <string>

// `typed` as lines joined by '\n': a backslash followed by n (as typed on a
// shell) and real line ends break lines; tabs are spaces, other control
// characters go, runs of spaces become one, lines are trimmed and blank
// lines at either end dropped. Bytes that are not UTF-8 become U+FFFD.
// Empty when nothing but white space was typed.
std::string lines_of_words(const std::string &typed);
