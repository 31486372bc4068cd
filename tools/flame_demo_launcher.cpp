// flame-demo: the command a user types (flame-demo --help). Reads the
// arguments once into a request, checks a recording's before anything
// starts, and runs it through the front door (src/launch/).
#include "common/standard_descriptors.h"
#include "launch/front_door.h"
#include "launch/places.h"
#include "launch/request.h"
#include "launch/usage.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
   keep_standard_descriptors_open();
   const std::vector<std::string> args(argv + 1, argv + argc);
   launch_request request;
   std::string reason;
   switch (read_launcher_arguments(args, &request, &reason)) {
   case parsed::help:
      fputs(launcher_usage().c_str(), stdout);
      return 0;
   case parsed::version:
      puts("flame-demo " FLAME_VERSION);
      return 0;
   case parsed::usage_error:
      say(reason);
      fputs(launcher_usage().c_str(), stderr);
      return 2;
   case parsed::run:
      break;
   }
   if (!request.record.empty()) {
      const std::string refused = check_recording(&request);
      if (!refused.empty()) {
         say(refused);
         return 1;
      }
   }
   return run_front_door(request, places_of_this_program());
}
