// While a recording runs with its errors going to a terminal: one line that
// says how far it is and how long the rest will take, updated in place and erased at the end, so
// that the terminal afterwards holds only what was said about the result. Elsewhere (a pipe, a
// file) nothing is said.
#pragma once

#include "record_request.h"

// Before the writer's thread starts: whether the line shows, and what of.
void start_progress(const record_request &request);
// The writer's thread, at each frame: how far the recording is (`at` seconds
// of it), at most four times a second.
void show_progress(double at);
// Once the writer's thread has ended, before anything else is said.
void erase_progress();
