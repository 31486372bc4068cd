// fontconfig reports on standard error what it cannot do (a cache folder it
// cannot write, a configuration file it cannot read) even when it goes on
// with the fonts it found. It does so when it starts and reads the font
// folders, so its messages are caught there, in a pipe standing in for
// standard error, and shown only when no font could be had at all.
#include "words_fonts.h"
#include "words_leaks.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Standard error sent into a pipe for the life of this object; what was
// said is then the first line of it. The pipe does not block: what does not
// fit in it is dropped.
class caught_stderr {
 public:
   caught_stderr() {
      fflush(stderr);
      if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0)
         return;
      saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
      if (saved_ < 0 || dup2(pipe_[1], STDERR_FILENO) < 0)
         restore();
   }
   ~caught_stderr() {
      restore();
      if (pipe_[0] >= 0)
         close(pipe_[0]);
   }
   caught_stderr(const caught_stderr &) = delete;
   caught_stderr &operator=(const caught_stderr &) = delete;

   // Puts standard error back and returns the first line said meanwhile.
   std::string first_line() {
      restore();
      std::string said;
      char buffer[512];
      ssize_t n;
      if (pipe_[0] >= 0 && (n = read(pipe_[0], buffer, sizeof buffer)) > 0)
         said.assign(buffer, static_cast<size_t>(n));
      return said.substr(0, said.find('\n'));
   }

 private:
   void restore() {
      fflush(stderr);
      if (saved_ >= 0) {
         dup2(saved_, STDERR_FILENO);
         close(saved_);
         saved_ = -1;
      }
      if (pipe_[1] >= 0) {
         close(pipe_[1]);
         pipe_[1] = -1;
      }
   }
   int pipe_[2] = {-1, -1};
   int saved_ = -1;
};

// Whether fontconfig's configuration lists any font.
bool has_fonts() {
   FcFontSet *fonts = FcConfigGetFonts(FcConfigGetCurrent(), FcSetSystem);
   return fonts && fonts->nfont > 0;
}

} // namespace

std::string start_fonts() {
   caught_stderr caught;
   const bool started = FcInit() == FcTrue && has_fonts();
   const std::string said = caught.first_line();
   if (started)
      return "";
   std::string reason = "no fonts to draw the words with were found";
   if (!said.empty())
      reason += " (" + said + ")";
   return reason + "; install a font package such as fonts-dejavu-core";
}
