// The program's own modules: shared objects it loads only when their work
// comes (readers whose libraries start with work of their own, the words'
// layout), so that a run that needs none of them does not pay for loading
// them. A module lies beside the program (the build tree), one folder up (the
// tests' programs) or in the package's private folder, relative to the
// installed program.
#pragma once

// The module's handle (dlopen's), or null when none of those places has it
// or it cannot be loaded. Its functions are bound as it is loaded, or, when
// `bind_when_called`, each at its first call, as the program's own linked
// libraries are: quicker to load a module with many libraries behind it.
void *open_program_module(const char *name, bool bind_when_called = false);
