// The program's own modules: shared objects it loads only when their work
// comes (readers whose libraries start with work of their own, the words'
// layout), so that a run that needs none of them does not pay for loading
// them. A module lies beside the program (the build tree), one folder up (the
// tests' programs) or in the package's private folder, relative to the
// installed program.
#pragma once

// The module's handle (dlopen's), or null when none of those places has it
// or it cannot be loaded.
void *open_program_module(const char *name);
