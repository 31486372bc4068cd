#include "reader_modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace {

// The entry points every module has (reader_module_entry.h).
using read_entry = bool (*)(const bytes &, report_writer &, BITMAP *);
using warm_up_entry = void (*)();

const char *const module_names[module_count] = {"flame-image-heif.so", "flame-image-jxl.so",
                                                "flame-image-tiff.so"};

struct loaded_module {
   bool tried = false;
   read_entry read = nullptr;
};
loaded_module modules[module_count];

// The program's own folder.
std::string program_folder() {
   char path[PATH_MAX];
   const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
   if (n <= 0)
      return ".";
   const std::string exe(path, size_t(n));
   return exe.substr(0, exe.rfind('/'));
}

// Beside the program (flame-pictures in the build tree), one folder up (the
// tests' and fuzz targets' programs), or in the package's private folder,
// relative to the installed program.
void *open_module(const char *name) {
   const std::string here = program_folder();
   for (const char *relative : {"/", "/../", "/" FLAME_READER_MODULES_FROM_PROGRAM "/"})
      if (void *handle = dlopen((here + relative + name).c_str(), RTLD_NOW | RTLD_LOCAL))
         return handle;
   return nullptr;
}

loaded_module &module_of(reader_module module) {
   loaded_module &m = modules[module];
   if (!m.tried) {
      m.tried = true;
      if (void *handle = open_module(module_names[module])) {
         m.read = reinterpret_cast<read_entry>(dlsym(handle, "flame_image_read"));
         if (auto warm_up = reinterpret_cast<warm_up_entry>(dlsym(handle, "flame_image_warm_up")))
            warm_up();
      }
   }
   return m;
}

} // namespace

bool load_reader_module(reader_module module) { return module_of(module).read != nullptr; }

bool read_with_module(reader_module module, const bytes &data, report_writer &out, BITMAP *heat) {
   const loaded_module &m = module_of(module);
   return m.read && m.read(data, out, heat);
}
