// A temporary ".NAME.XXXXXX" beside the file, renamed over it once complete.
#include "replace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644,
// where mkostemp had made the file 0600.
mode_t new_file_mode() {
   const mode_t mask = umask(0);
   umask(mask);
   return 0666 & ~mask;
}

// The library's writer into memory: a packfile whose writes append to a string.
long append(const void *p, long n, void *userdata) {
   static_cast<std::string *>(userdata)->append(static_cast<const char *>(p),
                                                static_cast<size_t>(n));
   return n;
}
int append_byte(int c, void *userdata) {
   static_cast<std::string *>(userdata)->push_back(static_cast<char>(c));
   return c;
}
int closed(void *) { return 0; }
int no_byte(void *) { return EOF; }
int no_unget(int, void *) { return EOF; }
long no_read(void *, long, void *) { return 0; }
int no_seek(void *, int) { return -1; }
int at_end(void *) { return 1; }
int no_error(void *) { return 0; }

// The entries are positional, in the order of the library's struct. Only the two writing ones do
// any work; the reading ones report an end of file and seeking fails.
const PACKFILE_VTABLE into_memory = {closed, no_byte, no_unget, no_read, append_byte,
                                     append, no_seek, at_end,   no_error};

} // namespace

namespace {

// The temporary file beside `path`, made and open: -1 (errno set) when it cannot be.
int make_temporary_beside(const std::string &path, std::string *temporary) {
   // The slash stays with the folder, so a bare name gives an empty folder and a temporary in the
   // current one. Sharing the folder keeps the rename within one file system, where it replaces
   // the file in one step.
   const size_t slash = path.rfind('/');
   const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
   const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
   *temporary = folder + "." + name + ".XXXXXX";
   // mkostemp writes the chosen name over the X's, so the caller's string then names the real
   // file.
   return mkostemp(&(*temporary)[0], O_CLOEXEC);
}

// The temporary file's end: its mode, onto the disk, closed and renamed over
// `path`, or removed; "" or why not.
std::string complete(int fd, const std::string &temporary, const std::string &path, int error) {
   // The bytes reach the disk before the rename, so a crash cannot leave the new name on unwritten
   // data. The first error is kept and skips the later steps, except that the descriptor is closed
   // either way.
   if (!error && (fchmod(fd, new_file_mode()) != 0 || fsync(fd) != 0))
      error = errno;
   if (close(fd) != 0 && !error)
      error = errno;
   if (!error && rename(temporary.c_str(), path.c_str()) != 0)
      error = errno;
   if (error) {
      unlink(temporary.c_str());
      return strerror(error);
   }
   return "";
}

} // namespace

std::string replace_file(const std::string &path, const std::string &bytes) {
   std::string temporary;
   const int fd = make_temporary_beside(path, &temporary);
   if (fd < 0)
      return strerror(errno);
   int error = 0;
   // A write may take only part of the bytes, so it goes on from `at`; one that takes none without
   // an error counts as a full disk.
   for (size_t at = 0; !error && at < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         error = n < 0 ? errno : ENOSPC;
      else
         at += static_cast<size_t>(n);
   }
   return complete(fd, temporary, path, error);
}

// `write` gets the name while fd stays open on the same file. It must fill that file and not put
// another in its place, since the mode and the fsync go through fd.
std::string replace_file_written_by(const std::string &path, bool (*write)(const char *, void *),
                                    void *what) {
   std::string temporary;
   const int fd = make_temporary_beside(path, &temporary);
   if (fd < 0)
      return strerror(errno);
   // Cleared so that an old errno is not blamed: a writer that fails without setting it is
   // reported as EIO.
   errno = 0;
   const int error = write(temporary.c_str(), what) ? 0 : errno ? errno : EIO;
   return complete(fd, temporary, path, error);
}

// The file is touched only after the whole picture has been encoded, so a failed encoding leaves
// no temporary behind.
std::string replace_with_pcx(const std::string &path, BITMAP *picture, const RGB *palette) {
   std::string bytes;
   PACKFILE *f = pack_fopen_vtable(&into_memory, &bytes);
   if (!f)
      return "out of memory";
   const int saved = save_pcx_pf(f, picture, palette);
   pack_fclose(f);
   if (saved != 0)
      return "the picture could not be encoded";
   return replace_file(path, bytes);
}

// False also when either name does not exist, as for an output not yet made.
bool same_file(const std::string &in, const std::string &out) {
   struct stat sa, sb;
   return stat(in.c_str(), &sa) == 0 && lstat(out.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
          sa.st_ino == sb.st_ino;
}
