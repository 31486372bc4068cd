/*
 * Loads each reader module at most once per process, when it is first asked for, and passes calls
 * on to the functions it finds there by name. The three public functions share one table slot per
 * module, so a module loaded ahead of time is the one later reads use.
 */
#include "reader_modules.h"
#include "common/program_module.h"

#include <dlfcn.h>

namespace {

// The entry points every module has (reader_module_entry.h).
using read_entry = bool (*)(const bytes &, report_writer &, BITMAP *);
using warm_up_entry = void (*)();
using orientation_entry = int (*)(const bytes &);

// Indexed by reader_module, so the order here must stay the enum's.
const char *const module_names[module_count] = {"flame-image-heif.so", "flame-image-jxl.so",
                                                "flame-image-tiff.so", "flame-image-webp-exif.so"};

struct loaded_module {
   bool tried = false;
   void *handle = nullptr;
   read_entry read = nullptr;
};
loaded_module modules[module_count];

loaded_module &module_of(reader_module module) {
   loaded_module &m = modules[module];
   if (!m.tried) {
      // Set before the attempt, so that a module that failed to load is not looked for again.
      m.tried = true;
      m.handle = open_program_module(module_names[module]);
      if (m.handle) {
         m.read = reinterpret_cast<read_entry>(dlsym(m.handle, "flame_image_read"));
         if (auto warm_up = reinterpret_cast<warm_up_entry>(dlsym(m.handle, "flame_image_warm_up")))
            warm_up();
      }
   }
   return m;
}

} // namespace

bool load_reader_module(reader_module module) { return module_of(module).handle != nullptr; }

int webp_orientation_by_module(const bytes &data) {
   const loaded_module &m = module_of(module_webp_exif);
   const auto orientation =
       m.handle ? reinterpret_cast<orientation_entry>(dlsym(m.handle, "flame_webp_orientation"))
                : nullptr;
   return orientation ? orientation(data) : 0;
}

bool read_with_module(reader_module module, const bytes &data, report_writer &out, BITMAP *heat) {
   const loaded_module &m = module_of(module);
   // `read` is null when the module did not load and also when it has no such function; both give
   // false.
   return m.read && m.read(data, out, heat);
}
