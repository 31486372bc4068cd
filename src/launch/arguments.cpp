// Reading the launcher's and the hack's arguments into a request.
#include "common/demo_request.h"
#include "common/printable.h"
#include "request.h"

#include <cstdlib>

namespace {

// Searching backwards from position 0 can match only at the very start, so the rest of the string
// is not scanned.
bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// An option: a dash and at least one more character ("-" alone is standard input).
bool is_option(const std::string &s) { return s.size() > 1 && s[0] == '-'; }

// Sets the reason and gives the status in one step, so that a caller can return it directly.
parsed refuse(std::string *reason, const std::string &why) {
   *reason = why;
   return parsed::usage_error;
}

// The daemon runs a hack's command without a shell's expansions: a leading
// "~/" is the user's home folder here.
std::string in_home(const std::string &name) {
   // With HOME=/home/me, "~/a.png" becomes "/home/me/a.png". A bare "~", "~name/a.png", or any
   // name when HOME is unset stays as it is.
   const char *home = getenv("HOME");
   return starts_with(name, "~/") && home ? home + name.substr(1) : name;
}

} // namespace

// Walks the arguments once, filling the request and noting what was given; rules between options
// are checked after the loop, so their order does not matter. Help and version return at once,
// whatever follows them, and may leave the request partly filled.
parsed read_launcher_arguments(const std::vector<std::string> &args, launch_request *r,
                               std::string *reason) {
   bool have_image = false, have_words = false, have_seconds = false, have_size = false;
   // A count rather than a flag, so that the refusal can say how many were given.
   size_t images = 0;
   for (size_t i = 0; i < args.size(); i++) {
      const std::string &a = args[i];
      const bool has_value = i + 1 < args.size();
      if (a == "-h" || a == "--help")
         return parsed::help;
      if (a == "--version")
         return parsed::version;
      if (a == "--force") {
         r->force = true;
      } else if (a == "--gentle" || a == "--classic") {
         // Sets both flags, so the last of the two options wins and they are never both true.
         r->gentle = a == "--gentle";
         r->classic = !r->gentle;
      } else if (a == "--text") {
         if (!has_value)
            return refuse(reason, "--text needs the words to burn");
         if (have_words)
            return refuse(reason, "--text is given twice; give the words once, in quotes");
         // The next argument is taken whatever it looks like, so words may begin with a dash.
         // have_words, not the text itself, marks the option as given, since the words may be
         // empty.
         r->words = args[++i];
         have_words = true;
      } else if (a == "--record" || a == "--seconds" || a == "--size") {
         // An empty value is refused because an empty r->record means "no recording" in the checks
         // below.
         if (!has_value || args[i + 1].empty())
            return refuse(reason, a + " needs a value");
         const std::string &value = args[++i];
         if (a == "--record")
            r->record = value;
         else if (a == "--seconds")
            r->seconds = value, have_seconds = true;
         else
            r->size = value, have_size = true;
      } else if (a == "--") {
         if (!has_value)
            return refuse(reason, "-- goes before an image");
         // Everything after "--" is an image, even with a leading dash. For "-- a b" this adds 2,
         // and the check after the loop refuses it; images named before "--" count as well.
         images += args.size() - i - 1;
         r->image = args[i + 1];
         have_image = true;
         break;
      } else if (is_option(a)) {
         return refuse(reason, "unknown option \"" + printable(a) + "\"");
      } else {
         // Catches words left unquoted: --text BURN IT is answered with the suggestion --text
         // "BURN IT". An image given before --text gets past this and is refused after the loop.
         if (have_words)
            return refuse(reason, "--text takes one argument; put the words in quotes: --text \"" +
                                      r->words + " " + a + "\"");
         images++;
         r->image = a;
         have_image = true;
      }
   }
   if (images > 1)
      return refuse(reason, "one image at a time, got " + std::to_string(images));
   if (have_image && have_words)
      return refuse(reason, "an image or words, not both");
   if (r->record.empty() && (have_seconds || have_size))
      return refuse(reason, "--seconds and --size go with --record");
   if (r->record.empty() && r->force)
      return refuse(reason, "--force goes with --record");
   // At most one of the two flags is still set here, so the order of the tests decides nothing.
   r->picture = have_words   ? picture_kind::words
                : have_image ? picture_kind::image
                             : picture_kind::stock;
   return parsed::run;
}

// Unlike the launcher's reader, this one lets later choices replace earlier ones instead of
// refusing them: "-text A -image b.png" burns b.png. r->words still holds A then, so r->picture
// alone tells which field counts.
parsed read_hack_arguments(const std::vector<std::string> &args, launch_request *r,
                           std::string *reason) {
   // The one chosen last burns; none gives the stock pictures.
   auto choose_image = [&](const std::string &name) {
      r->picture = picture_kind::image;
      r->image = in_home(name);
   };
   // Receives the parsed number only so that the id can be checked; the request keeps the text as
   // given.
   unsigned long id = 0;
   for (size_t i = 0; i < args.size(); i++) {
      const bool has_value = i + 1 < args.size();
      if (args[i] == "--") {
         // Exactly one argument must follow; unlike the launcher, this refuses a missing and a
         // surplus image with the same line.
         if (args.size() != i + 2)
            return refuse(reason, "-- goes before one image");
         choose_image(args[i + 1]);
         break;
      }
      // The daemon passes some options with two dashes: -root and --root are one.
      const std::string option = starts_with(args[i], "--") ? args[i].substr(1) : args[i];
      if (option == "-h" || option == "-help") {
         return parsed::help;
      } else if (option == "-root") {
         // The daemon names its own window here; anything but a window id
         // is refused rather than passed on.
         const char *given = getenv("XSCREENSAVER_WINDOW");
         // An unset or empty variable leaves "root", which is exempt from the window id check.
         r->window = given && given[0] ? given : "root";
         if (r->window != "root" && !read_window_id(r->window, &id))
            return refuse(reason, "$XSCREENSAVER_WINDOW is not a window id: \"" +
                                      printable(r->window) + "\"");
      } else if (option == "-window-id") {
         if (!has_value)
            return refuse(reason, "-window-id needs the window's id");
         r->window = args[++i];
         if (!read_window_id(r->window, &id))
            return refuse(reason, "-window-id takes a window id (decimal or 0x-hex), not \"" +
                                      printable(r->window) + "\"");
      } else if (option == "-image") {
         // An empty field of the settings chooses nothing.
         if (!has_value)
            return refuse(reason, "-image needs the image to burn");
         // The index moves on even when the value is empty, so the empty argument is not read
         // again as an image's name; an earlier choice then stands.
         if (!args[++i].empty())
            choose_image(args[i]);
      } else if (option == "-text") {
         if (!has_value)
            return refuse(reason, "-text needs the words to burn");
         if (!args[++i].empty()) {
            r->picture = picture_kind::words;
            r->words = args[i];
         }
      } else if (option == "-grab") {
         r->picture = picture_kind::grab;
      } else if (option == "-gentle" || option == "-classic") {
         r->gentle = option == "-gentle";
         r->classic = !r->gentle;
      } else if (option == "-fps" || option == "-no-fps" || option == "-install" ||
                 option == "-noinstall" || option == "-mono" || option == "-window") {
         // Options the daemon may add for any hack; none changes this one.
      } else if (option == "-visual") {
         // Skips the visual's name; has_value counts as 1 or 0, so a trailing -visual without one
         // is accepted.
         i += has_value;
      } else if (is_option(option)) {
         // Quotes args[i], the spelling the user gave, not the form with one dash removed.
         return refuse(reason, "unknown option \"" + printable(args[i]) + "\"");
      } else {
         // Also reached by "-" alone, which is_option does not count as an option.
         choose_image(args[i]);
      }
   }
   return parsed::run;
}
