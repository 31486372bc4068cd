// Delivering a recording.
#include "delivery.h"
#include "common/printable.h"
#include "guardian.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The names delivery may give files: beside OUT, ".NAME" + partial_ending
// (six random letters in the X's); in $TMPDIR, NAME with kept_infix before
// its extension.
constexpr const char *partial_ending = ".XXXXXX.part";
constexpr const char *kept_infix = "-XXXXXX";

// "a/b.gif" gives "a", "/b.gif" gives "/", and "b.gif" gives ".", so the result can always be
// followed by a slash and a name.
std::string folder_of(const std::string &path) {
   const size_t slash = path.rfind('/');
   return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole path is the name.
std::string name_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// `from` becomes `to`: over what is there when `force`, else only when
// nothing is. False with errno set.
bool put_in_place(const std::string &from, const std::string &to, bool force) {
   if (force)
      return rename(from.c_str(), to.c_str()) == 0;
   // link fails when the name exists, so checking and creating are one step; testing first and
   // renaming after could overwrite a file that appeared in between.
   if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return true;
   }
   return false;
}

// The mask can be read only by setting it, so it is cleared and put back at once; it belongs to
// the whole process. A mask of 022 gives mode 0644.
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
      // write may take only part of the buffer; the loop goes on from where it stopped.
      for (ssize_t at = 0; ok && at < n;) {
         const ssize_t written = write(to_fd, buffer + at, static_cast<size_t>(n - at));
         if (written < 0 && errno == EINTR)
            continue;
         if (written <= 0) {
            // A write of zero bytes sets no errno, and the caller reports failure by errno, so one
            // is supplied.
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
   // close may overwrite errno, which still has to tell the caller why the copy failed.
   const int error = errno;
   close(in);
   errno = error;
   // Data reaches the disk before the file gets its final name, so that a crash cannot leave that
   // name on an incomplete recording.
   return ok && fsync(to_fd) == 0;
}

// Through a partial file beside `target`: "" or why not.
std::string copy_beside(const std::string &recording, const std::string &target, bool force) {
   // In the target's own folder, because rename and link work only within one file system.
   std::string partial = folder_of(target) + "/." + name_of(target) + partial_ending;
   // The 5 is the length of ".part", the fixed text after the X's; the random letters are written
   // into `partial` itself.
   const int fd = mkostemps(&partial[0], 5, O_CLOEXEC);
   if (fd < 0)
      return strerror(errno);
   guard_partial_file(partial);
   int error = 0;
   // mkostemps creates the file readable by its owner only; this gives it the mode an ordinary new
   // file would have.
   if (!copy_whole(recording, fd) || fchmod(fd, new_file_mode()) != 0)
      error = errno;
   if (close(fd) != 0 && !error)
      error = errno;
   // Applies the same `force` rule again, so a target that appeared during the copy is not
   // replaced unasked.
   if (!error && !put_in_place(partial, target, force))
      error = errno;
   // After a success the name is already gone and this does nothing; after a failure it removes
   // the partial file. The guard is lifted only afterwards.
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
   // For /tmp/p/recording.gif and the target fire.gif this is /tmp/fire-XXXXXX.gif, one level
   // above the private folder.
   std::string kept = folder_of(private_folder) + "/" + stem + kept_infix + extension;
   const int fd = mkostemps(&kept[0], static_cast<int>(extension.size()), O_CLOEXEC);
   if (fd < 0)
      return "";
   close(fd);
   // mkostemps has reserved the name with an empty file, which the rename replaces; if that fails,
   // the empty file must go.
   if (rename(recording.c_str(), kept.c_str()) != 0) {
      unlink(kept.c_str());
      return "";
   }
   return kept;
}

// The longest name a folder's file system takes.
size_t longest_name_in(const std::string &folder) {
   // pathconf gives -1 when there is no limit or it cannot tell; 255 stands in then.
   const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
   return longest > 0 ? static_cast<size_t>(longest) : 255;
}

} // namespace

std::string names_too_long(const std::string &folder, const std::string &name,
                           const std::string &kept_in) {
   // The partial name adds 13 bytes (a dot and the 12 of the ending), the kept one 7. With room
   // for 255, a name may have at most 242 bytes beside OUT and 248 for the kept copy.
   const size_t beside = 1 + name.size() + strlen(partial_ending);
   const size_t kept = name.size() + strlen(kept_infix);
   const size_t room = longest_name_in(folder), kept_room = longest_name_in(kept_in);
   if (beside > room)
      return "its name is too long (" + std::to_string(name.size()) + " bytes; at most " +
             std::to_string(room - (beside - name.size())) + " here)";
   if (kept > kept_room)
      return "its name is too long (" + std::to_string(name.size()) + " bytes; at most " +
             std::to_string(kept_room - (kept - name.size())) + " for the copy kept in \"" +
             printable(kept_in) + "\")";
   return "";
}

std::string deliver_recording(const std::string &recording, const std::string &target,
                              const std::string &as_given, bool force) {
   std::string why;
   if (put_in_place(recording, target, force))
      return "";
   // errno still comes from put_in_place, so nothing may be called in between. EXDEV is the case
   // of two file systems; an error such as EEXIST is not listed, as a copy would meet the same
   // obstacle.
   if (errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)
      why = copy_beside(recording, target, force);
   else
      why = strerror(errno);
   if (why.empty())
      return "";
   // Puts the plain cause, and the option that helps, in place of the system's error text.
   if (!force && access(target.c_str(), F_OK) == 0)
      why = "it appeared while recording (--force replaces it)";
   // The recording is still in the private folder here, since copy_beside only reads it.
   const std::string kept = keep(recording, target);
   const std::string said = "cannot write \"" + as_given + "\": " + why;
   return kept.empty() ? said : said + "; the recording is kept in \"" + kept + "\"";
}
