/*
 * Tries dlopen in three places relative to the running executable's folder and returns the first
 * handle, so a copy beside the program wins.
 */
#include "program_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace {

std::string program_folder() {
   char path[PATH_MAX];
   const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
   // readlink adds no terminating zero: its count is the length.
   if (n <= 0)
      return ".";
   const std::string exe(path, size_t(n));
   return exe.substr(0, exe.rfind('/'));
}

} // namespace

void *open_program_module(const char *name, bool bind_when_called) {
   const std::string here = program_folder();
   const int binding = bind_when_called ? RTLD_LAZY : RTLD_NOW;
   for (const char *relative : {"/", "/../", "/" FLAME_MODULES_FROM_PROGRAM "/"})
      if (void *handle = dlopen((here + relative + name).c_str(), binding | RTLD_LOCAL))
         return handle;
   return nullptr;
}
