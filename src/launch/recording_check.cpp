// What a recording needs, checked before anything starts: a length and a size
// within the limits, a format named by OUT's extension, a folder to write it
// into, no file of the user's replaced unasked, and the programs it runs.
#include "common/printable.h"
#include "common/screen.h"
#include "delivery.h"
#include "guardian.h"
#include "record/record_estimate.h"
#include "record/record_limits.h"
#include "request.h"
#include "usage.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int height_of(int width) { return width * screen_aspect_height / screen_aspect_width; }

std::string size_refusal(const std::string &size, bool video) {
   const std::string range = std::to_string(smallest_recording_width) + "x" +
                             std::to_string(height_of(smallest_recording_width)) + " to " +
                             std::to_string(largest_recording_width) + "x" +
                             std::to_string(height_of(largest_recording_width));
   if (!video)
      return "--size takes a 4:3 size from " + range + " (640x480, say), not \"" + printable(size) +
             "\"";
   return "--size takes for a video a 4:3 size from " + range + " with an even height, or " +
          wide_sizes(", ", " or ") + ", not \"" + printable(size) + "\"";
}

bool on_path(const char *program) {
   const char *path = getenv("PATH");
   std::string folders = path ? path : "/usr/bin:/bin";
   for (size_t start = 0; start <= folders.size();) {
      size_t end = folders.find(':', start);
      if (end == std::string::npos)
         end = folders.size();
      const std::string folder = end > start ? folders.substr(start, end - start) : ".";
      if (access((folder + "/" + program).c_str(), X_OK) == 0)
         return true;
      start = end + 1;
   }
   return false;
}

std::string folder_of(const std::string &path) {
   std::string copy = path;
   return dirname(&copy[0]);
}

std::string name_of(const std::string &path) {
   std::string copy = path;
   return basename(&copy[0]);
}

// Whether a file can be made in `folder`, which is what delivering the
// recording does: an unnamed file where the file system has them, so that
// nothing appears there, else a hidden one removed at once, with the stop
// signals held back meanwhile so that none leaves it behind.
bool can_write_into(const std::string &folder) {
   const int unnamed = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
   if (unnamed >= 0) {
      close(unnamed);
      return true;
   }
   sigset_t stop, before;
   sigemptyset(&stop);
   for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
      sigaddset(&stop, s);
   sigprocmask(SIG_BLOCK, &stop, &before);
   std::string probe = folder + "/.flame-demo.XXXXXX";
   const int fd = mkostemp(&probe[0], O_CLOEXEC);
   if (fd >= 0) {
      close(fd);
      unlink(probe.c_str());
   }
   sigprocmask(SIG_SETMASK, &before, nullptr);
   return fd >= 0;
}

} // namespace

std::string check_recording(launch_request *r) {
   const std::string into = "cannot record into \"" + printable(r->record) + "\": ";
   if (r->seconds.empty())
      r->seconds = std::to_string(default_recording_seconds);
   if (r->size.empty())
      r->size = std::to_string(smallest_recording_width) + "x" +
                std::to_string(height_of(smallest_recording_width));
   if (!read_recording_seconds(r->seconds, &r->record_seconds))
      return "--seconds takes a whole number of seconds from " +
             std::to_string(shortest_recording_seconds) + " to " +
             std::to_string(longest_recording_seconds) + ", not \"" + printable(r->seconds) + "\"";
   if (r->record.back() == '/')
      return into + "it names a folder";
   const std::string folder = folder_of(r->record);
   struct stat st;
   if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return into + "there is no folder \"" + printable(folder) + "\"";
   if (stat(r->record.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return into + "it is a folder";
   if (!format_of_name(r->record, &r->format))
      return into + "name it " + recording_extensions_in_words() + ", the format it is written in";
   const bool video = is_video(r->format);
   if (!read_recording_size(r->size, video, &r->width, &r->height))
      return size_refusal(r->size, video);
   // Refused now rather than at its end: the recording is made in the
   // private folder, and a WebP file has a largest size.
   const std::string does_not_fit = recording_does_not_fit(
       r->format, r->width, r->height, r->record_seconds, private_folders_home());
   if (!does_not_fit.empty())
      return into + does_not_fit;
   if (lstat(r->record.c_str(), &st) == 0) {
      if (!r->force)
         return into + "it exists (--force replaces it)";
      if (stat(r->record.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
         return into + "it is not a file";
   }
   if (!can_write_into(folder))
      return into + "the folder \"" + printable(folder) + "\" cannot be written";
   const std::string too_long = names_too_long(folder, name_of(r->record), private_folders_home());
   if (!too_long.empty())
      return into + too_long;
   char *absolute = realpath(folder.c_str(), nullptr);
   if (!absolute)
      return into + "the folder \"" + printable(folder) + "\" cannot be written";
   r->target = std::string(absolute) + "/" + name_of(r->record);
   free(absolute);
   if (!on_path("Xvfb"))
      return "cannot record: there is no X server to record on (install the package xvfb)";
   if (!on_path("xwininfo"))
      return "cannot record: xwininfo is missing (install the package x11-utils)";
   if (video && !on_path("ffmpeg"))
      return "cannot record a video: ffmpeg is missing (install the package ffmpeg)";
   return "";
}
