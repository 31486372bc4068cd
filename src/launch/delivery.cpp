// Delivering a recording.
#include "delivery.h"
#include "guardian.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder_of(const std::string &path) {
   const size_t slash = path.rfind('/');
   return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// `from` becomes `to`: over what is there when `force`, else only when
// nothing is. False with errno set.
bool put_in_place(const std::string &from, const std::string &to, bool force) {
   if (force)
      return rename(from.c_str(), to.c_str()) == 0;
   if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return true;
   }
   return false;
}

mode_t new_file_mode() {
   const mode_t mask = umask(0);
   umask(mask);
   return 0666 & ~mask;
}

// Copies `from` into `to_fd` to its end, then onto the disk: false with errno set.
bool copy_whole(const std::string &from, int to_fd) {
   const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
   if (in < 0)
      return false;
   static char buffer[1 << 16];
   bool ok = true;
   for (;;) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0) {
         ok = n == 0;
         break;
      }
      for (ssize_t at = 0; ok && at < n;) {
         const ssize_t written = write(to_fd, buffer + at, static_cast<size_t>(n - at));
         if (written < 0 && errno == EINTR)
            continue;
         if (written <= 0) {
            if (written == 0)
               errno = ENOSPC;
            ok = false;
         } else {
            at += written;
         }
      }
      if (!ok)
         break;
   }
   const int error = errno;
   close(in);
   errno = error;
   return ok && fsync(to_fd) == 0;
}

// Through a partial file beside `target`: "" or why not.
std::string copy_beside(const std::string &recording, const std::string &target, bool force) {
   std::string partial = folder_of(target) + "/." + name_of(target) + ".XXXXXX.part";
   const int fd = mkostemps(&partial[0], 5, O_CLOEXEC);
   if (fd < 0)
      return strerror(errno);
   guard_partial_file(partial);
   int error = 0;
   if (!copy_whole(recording, fd) || fchmod(fd, new_file_mode()) != 0)
      error = errno;
   if (close(fd) != 0 && !error)
      error = errno;
   if (!error && !put_in_place(partial, target, force))
      error = errno;
   unlink(partial.c_str());
   guard_partial_file("");
   return error ? strerror(error) : "";
}

// The recording moved next to the private folder, where it outlives it:
// "" when it cannot be.
std::string keep(const std::string &recording, const std::string &target) {
   const std::string private_folder = folder_of(recording);
   const std::string name = name_of(target);
   const size_t dot = name.rfind('.');
   const std::string stem = name.substr(0, dot), extension = name.substr(dot);
   std::string kept = folder_of(private_folder) + "/" + stem + "-XXXXXX" + extension;
   const int fd = mkostemps(&kept[0], static_cast<int>(extension.size()), O_CLOEXEC);
   if (fd < 0)
      return "";
   close(fd);
   if (rename(recording.c_str(), kept.c_str()) != 0) {
      unlink(kept.c_str());
      return "";
   }
   return kept;
}

} // namespace

std::string deliver_recording(const std::string &recording, const std::string &target,
                              const std::string &as_given, bool force) {
   std::string why;
   if (put_in_place(recording, target, force))
      return "";
   if (errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)
      why = copy_beside(recording, target, force);
   else
      why = strerror(errno);
   if (why.empty())
      return "";
   if (!force && access(target.c_str(), F_OK) == 0)
      why = "it appeared while recording (--force replaces it)";
   const std::string kept = keep(recording, target);
   const std::string said = "cannot write \"" + as_given + "\": " + why;
   return kept.empty() ? said : said + "; the recording is kept in \"" + kept + "\"";
}
