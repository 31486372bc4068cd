// What a user asks of the front door, read once from the arguments: which
// picture burns, where (a window of the demo's own, or one named by a screen
// saver), and whether it is recorded instead of shown.
#pragma once

#include "record/record_request.h"

#include <string>
#include <vector>

enum class picture_kind { stock, image, words, grab };

struct launch_request {
   picture_kind picture = picture_kind::stock;
   std::string image; // a file, or "-" for standard input
   std::string words;
   std::string window; // the window to draw into ("root", or an id); empty: the demo's own
   // The recording, when `record` is given: OUT as the user wrote it, and
   // where it goes whatever the folder the demo runs in.
   std::string record, target;
   record_format format = record_format::gif;
   std::string seconds, size; // as given; checked by check_recording, which reads them into
   int record_seconds = 0, width = 0, height = 0;
   bool force = false;
   // The fire's feed asked for: gentle, or classic on purpose; neither: as
   // the desktop prefers. The last of the two options given wins.
   bool gentle = false, classic = false;
};

// What reading the arguments came to.
enum class parsed { run, help, version, usage_error };

// The launcher's arguments (argv[1] on). A usage error leaves its reason in
// `reason`.
parsed read_launcher_arguments(const std::vector<std::string> &args, launch_request *request,
                               std::string *reason);
// The screen-saver hack's: -root, -window-id ID, -image, -text, -grab and what
// the daemon adds for any hack.
parsed read_hack_arguments(const std::vector<std::string> &args, launch_request *request,
                           std::string *reason);

// What a recording needs, checked before anything starts: "" or the one line
// (without "flame-demo: ") that says why it cannot be made.
std::string check_recording(launch_request *request);
