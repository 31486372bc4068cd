// flame-demo as an XScreenSaver hack (usage: -help). Takes what the daemon
// passes (-root, or -window-id ID from its settings dialog's preview) and the
// image, words or grab chosen in its settings, and runs the demo in that
// window through the front door (src/launch/), in this process, so that the
// daemon's SIGTERM ends it.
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
   switch (read_hack_arguments(args, &request, &reason)) {
   case parsed::help:
   case parsed::version:
      fputs(hack_usage().c_str(), stdout);
      return 0;
   case parsed::usage_error:
      say(reason);
      fputs(hack_usage().c_str(), stderr);
      return 2;
   case parsed::run:
      break;
   }
   return run_front_door(request, places_of_this_program());
}
