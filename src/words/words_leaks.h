// What the leak checker is told about the font libraries, in each program
// that draws words: included once by the words' code and once by a program
// that loads the words as a module (the checker looks for it in the program).
#pragma once
#if defined(__SANITIZE_ADDRESS__)
// The font libraries keep their caches (the font map, the fonts opened, the
// matches made) until the process ends and have no reliable way to let go
// of them. The leak checker is told so, here rather than in each test's
// environment, and not to list what it let pass, which would be a second
// line on standard error. What our own code loses is still reported.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char *__lsan_default_suppressions() {
   return "leak:libfontconfig.so\n"
          "leak:libpangoft2-1.0.so\n"
          "leak:libpangocairo-1.0.so\n"
          "leak:libpango-1.0.so\n"
          "leak:libcairo.so\n";
}
#endif
