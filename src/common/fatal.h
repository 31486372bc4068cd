// How the demo says why it cannot go on: one line on standard error that
// starts "Fatal error: ", as the library's own start-up failures do. Callers
// then end the way their place allows (releasing the library, or at once).
#pragma once

void print_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
