#include "sandbox.h"
#include "image_kind.h"
#include "image_reader.h"
#include "report.h"

#include <fontconfig/fontconfig.h>
#include <linux/landlock.h>
#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define FLAME_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLAME_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// A call allowed, with at most one of its arguments checked: when `arg` is 0
// or more, (argument & mask) must equal `value`.
struct allowed_call {
   int call;
   int arg = -1;
   scmp_datum_t mask = 0, value = 0;
};

// The calls both children may make; the sniffer, which only looks at bytes
// already in its memory and writes one to its report, makes no others.
const allowed_call child_calls[] = {
    // Memory, never mapped or made executable: no code is loaded any more.
    {SCMP_SYS(mmap), 2, PROT_EXEC, 0},
    {SCMP_SYS(mprotect), 2, PROT_EXEC, 0},
    {SCMP_SYS(munmap)},
    {SCMP_SYS(mremap)},
    {SCMP_SYS(brk)},
    {SCMP_SYS(madvise)},
    // A lock's waits (malloc's), its own ids, the clock.
    {SCMP_SYS(futex)},
    {SCMP_SYS(getpid)},
    {SCMP_SYS(gettid)},
    {SCMP_SYS(clock_gettime)},
    // Its own signals: masks, handlers, the return from one.
    {SCMP_SYS(rt_sigprocmask)},
    {SCMP_SYS(rt_sigaction)},
    {SCMP_SYS(rt_sigreturn)},
    {SCMP_SYS(sigaltstack)},
    // Ending.
    {SCMP_SYS(exit)},
    {SCMP_SYS(exit_group)},
};

constexpr scmp_datum_t opening_for_writing =
    O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY) | O_PATH;

// The decoder's besides.
const allowed_call decoder_calls[] = {
    // Reading: the fonts an SVG's text is drawn in, the loader's and the C
    // library's data files, the file in memory; opened for reading only.
    {SCMP_SYS(openat), 2, opening_for_writing, 0},
    {SCMP_SYS(read)},
    {SCMP_SYS(pread64)},
    {SCMP_SYS(readv)},
    {SCMP_SYS(close)},
    {SCMP_SYS(lseek)},
    {SCMP_SYS(fcntl)},
    {SCMP_SYS(fadvise64)},
    {SCMP_SYS(getdents64)},
    // Looking at files and folders without opening them.
    {SCMP_SYS(fstat)},
    {SCMP_SYS(newfstatat)},
    {SCMP_SYS(statx)},
    {SCMP_SYS(fstatfs)},
    {SCMP_SYS(statfs)},
    {SCMP_SYS(readlink)},
    {SCMP_SYS(readlinkat)},
    {SCMP_SYS(access)},
    {SCMP_SYS(faccessat)},
    {SCMP_SYS(faccessat2)},
    {SCMP_SYS(getcwd)},
    // Threads (an SVG's text is laid out on one), never processes: clone only
    // with CLONE_THREAD (clone3, whose flags cannot be checked, says below
    // that it is not there, and the C library falls back to clone).
    {SCMP_SYS(clone), 0, CLONE_THREAD, CLONE_THREAD},
    {SCMP_SYS(set_robust_list)},
    {SCMP_SYS(rseq)},
    {SCMP_SYS(sched_getaffinity)},
    {SCMP_SYS(sched_setaffinity)},
    {SCMP_SYS(sched_yield)},
    {SCMP_SYS(nanosleep)},
    {SCMP_SYS(clock_nanosleep)},
    // Facts about itself and the machine: time, random numbers, its limits
    // (read, never set: no new limit given), its users, the system's name.
    {SCMP_SYS(gettimeofday)},
    {SCMP_SYS(getrandom)},
    {SCMP_SYS(getrusage)},
    {SCMP_SYS(prlimit64), 2, ~scmp_datum_t(0), 0},
    {SCMP_SYS(getuid)},
    {SCMP_SYS(geteuid)},
    {SCMP_SYS(getgid)},
    {SCMP_SYS(getegid)},
    {SCMP_SYS(uname)},
    {SCMP_SYS(sysinfo)},
    // Naming a thread; asking whether standard error is a terminal, which a
    // warning does before it is written (to nowhere).
    {SCMP_SYS(prctl), 0, ~scmp_datum_t(0), PR_SET_NAME},
    {SCMP_SYS(ioctl), 1, ~scmp_datum_t(0), TCGETS},
};

// Calls refused with an error rather than stopped, which their callers
// handle: a font cache that would be written, a folder made for it.
struct refused_call {
   int call;
   int error;
   int arg = -1;
   scmp_datum_t flag = 0; // refused when this flag of `arg` is set
};
const refused_call refused_calls[] = {
    {SCMP_SYS(clone3), ENOSYS},
    {SCMP_SYS(openat), EACCES, 2, O_WRONLY},
    {SCMP_SYS(openat), EACCES, 2, O_RDWR},
    {SCMP_SYS(openat), EACCES, 2, O_CREAT},
    {SCMP_SYS(openat), EACCES, 2, O_TRUNC},
    {SCMP_SYS(openat), EACCES, 2, O_APPEND},
    {SCMP_SYS(mkdir), EACCES},
    {SCMP_SYS(mkdirat), EACCES},
    {SCMP_SYS(unlink), EACCES},
    {SCMP_SYS(unlinkat), EACCES},
    {SCMP_SYS(rename), EACCES},
    {SCMP_SYS(renameat), EACCES},
};

int report_fd_for_handler = -1;

// A call the filter stops: its number to the parent, then the end.
void on_stray_call(int, siginfo_t *info, void *) {
   report_writer{report_fd_for_handler}.stray_call(info->si_syscall);
   _exit(3);
}

// One processor and one malloc arena, so that what the decoders need is the
// same on every machine. Decoders that start a thread per processor (the
// AV1 decoder, the SVG filters' pool) would otherwise, on many cores, each
// take memory of their own, and every thread its own arena of malloc's. Their
// processor time counts against one limit whatever the number of threads, so
// one processor costs them time, never an image.
bool one_processor_one_arena() {
   const int here = sched_getcpu();
   if (here < 0)
      return false;
   cpu_set_t one;
   CPU_ZERO(&one);
   CPU_SET(here, &one);
   if (sched_setaffinity(0, sizeof one, &one) != 0)
      return false;
#ifdef FLAME_ADDRESS_SANITIZER
   // (AddressSanitizer's own allocator serves malloc, and has no arenas.)
   return true;
#else
   return mallopt(M_ARENA_MAX, 1) == 1;
#endif
}

// Lowers a limit to `soft` and `hard`, never raising it: a limit the user set
// lower already is kept as it is (only a privileged process may raise one).
bool limit(int resource, rlim_t soft, rlim_t hard) {
   rlimit now{};
   if (getrlimit(resource, &now) != 0)
      return false;
   const rlim_t new_hard = std::min(hard, now.rlim_max);
   const rlimit l{std::min({soft, now.rlim_cur, new_hard}), new_hard};
   return setrlimit(resource, &l) == 0;
}

bool install_stray_call_handler(int report_fd) {
   report_fd_for_handler = report_fd;
   struct sigaction action {};
   action.sa_sigaction = on_stray_call;
   action.sa_flags = SA_SIGINFO;
   sigemptyset(&action.sa_mask);
   return sigaction(SIGSYS, &action, nullptr) == 0;
}

bool add(scmp_filter_ctx filter, uint32_t action, int call, int arg, scmp_compare op,
         scmp_datum_t a, scmp_datum_t b) {
   if (arg < 0)
      return seccomp_rule_add(filter, action, call, 0) == 0;
   const scmp_arg_cmp check{unsigned(arg), op, a, b};
   return seccomp_rule_add_array(filter, action, call, 1, &check) == 0;
}

// Every child's calls (and, for the decoder, its own and those refused with
// an error), and what only now is known: its own process id (a signal to
// itself, an abort) and the descriptors it writes to (the report, and standard
// error, which goes nowhere). Anything else traps.
bool filter_system_calls(int report_fd, bool decoder) {
   scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
   if (!filter)
      return false;
   bool ok = true;
   for (const allowed_call &c : child_calls)
      ok = ok && add(filter, SCMP_ACT_ALLOW, c.call, c.arg, SCMP_CMP_MASKED_EQ, c.mask, c.value);
   for (const allowed_call &c : decoder_calls)
      ok = ok && (!decoder ||
                  add(filter, SCMP_ACT_ALLOW, c.call, c.arg, SCMP_CMP_MASKED_EQ, c.mask, c.value));
   for (const refused_call &c : refused_calls)
      ok = ok && (!decoder || add(filter, SCMP_ACT_ERRNO(c.error), c.call, c.arg,
                                  SCMP_CMP_MASKED_EQ, c.flag, c.flag));
   ok = ok && add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 0, SCMP_CMP_EQ,
                  static_cast<scmp_datum_t>(getpid()), 0);
   for (const int fd : {report_fd, 2})
      for (const int call : {SCMP_SYS(write), SCMP_SYS(writev)})
         ok = ok && add(filter, SCMP_ACT_ALLOW, call, 0, SCMP_CMP_EQ, scmp_datum_t(fd), 0);
   ok = ok && seccomp_load(filter) == 0;
   seccomp_release(filter);
   return ok;
}

// ---- The files it can still open (Landlock) ----

// The folders the decoders may still read in once locked, besides those of
// the fonts (below): what a reader opens as it decodes, not what it loads
// before (its code, its modules: the filter forbids loading code later).
const char *const readable_folders[] = {
    "/etc/fonts", // the fonts' configuration, which names the folders below
};

// The folders fontconfig reads fonts, their caches and its configuration
// from: an SVG's text opens the font files it is drawn in as it is laid out.
// (Fontconfig is loaded for the kinds that draw text only, by the SVG reader
// the warm-up loaded: a PNG's conversion does not pay for it.)
std::vector<std::string> font_folders() {
   std::vector<std::string> folders;
   void *fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
   if (!fontconfig)
      return folders;
   auto get_current =
       reinterpret_cast<decltype(&FcConfigGetCurrent)>(dlsym(fontconfig, "FcConfigGetCurrent"));
   using folder_list = decltype(&FcConfigGetFontDirs);
   const folder_list lists[] = {
       reinterpret_cast<folder_list>(dlsym(fontconfig, "FcConfigGetFontDirs")),
       reinterpret_cast<folder_list>(dlsym(fontconfig, "FcConfigGetCacheDirs")),
       reinterpret_cast<folder_list>(dlsym(fontconfig, "FcConfigGetConfigDirs"))};
   auto next = reinterpret_cast<decltype(&FcStrListNext)>(dlsym(fontconfig, "FcStrListNext"));
   auto done = reinterpret_cast<decltype(&FcStrListDone)>(dlsym(fontconfig, "FcStrListDone"));
   if (!get_current || !next || !done)
      return folders;
   FcConfig *config = get_current();
   for (const folder_list list_of : lists) {
      FcStrList *list = list_of ? list_of(config) : nullptr;
      if (!list)
         continue;
      while (const FcChar8 *folder = next(list))
         folders.emplace_back(reinterpret_cast<const char *>(folder));
      done(list);
   }
   return folders;
}

// The access rights of the kernel's Landlock version, all of them handled
// (refused unless a rule grants them): version 1's, then renaming across
// folders (2), truncating (3) and device control (5).
uint64_t landlock_rights(int version) {
   uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
   if (version >= 2)
      rights |= 1ULL << 13;
   if (version >= 3)
      rights |= 1ULL << 14;
   if (version >= 5)
      rights |= 1ULL << 15;
   return rights;
}

// The kernel's Landlock version, 0 when it has none (too old, or not enabled).
int landlock_version() {
   const long v = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
   return v < 0 ? 0 : static_cast<int>(v);
}

// Reading files and listing folders beneath `folder`; a folder that is not
// there is skipped.
bool allow_reading(int ruleset, const std::string &folder) {
   const int fd = open(folder.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY);
   if (fd < 0)
      return errno == ENOENT || errno == ENOTDIR || errno == EACCES;
   landlock_path_beneath_attr rule{};
   rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
   rule.parent_fd = fd;
   const bool ok =
       syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
   close(fd);
   return ok;
}

// From now on, nothing can be opened but for reading beneath the folders
// above (the fonts' only when `fonts`; nothing at all without them): not the
// user's files, nor another process's through /proc. Files already open stay
// readable. False when the kernel has Landlock and a step fails; true, with
// nothing done, when it has none.
bool lock_files(bool fonts) {
   const int version = landlock_version();
   if (version < 1)
      return true;
   landlock_ruleset_attr attr{};
   attr.handled_access_fs = landlock_rights(version);
   const int ruleset =
       static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
   if (ruleset < 0)
      return false;
   bool ok = true;
   if (fonts) {
      for (const char *folder : readable_folders)
         ok = ok && allow_reading(ruleset, folder);
      for (const std::string &folder : font_folders())
         ok = ok && allow_reading(ruleset, folder);
   }
   ok = ok && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
   close(ruleset);
   return ok;
}

} // namespace

bool sandbox_drop_callers_files(int *report_fd) {
   if (*report_fd <= 2) {
      const int moved = fcntl(*report_fd, F_DUPFD, 3);
      if (moved < 0)
         return false;
      close(*report_fd);
      *report_fd = moved;
   }
   const int null = open("/dev/null", O_RDWR);
   if (null < 0)
      return false;
   for (int fd = 0; fd <= 2; fd++)
      if (null != fd && dup2(null, fd) < 0)
         return false;
   if (null > 2)
      close(null);
   return (*report_fd == 3 || close_range(3, *report_fd - 1, 0) == 0) &&
          close_range(*report_fd + 1, ~0U, 0) == 0;
}

bool sandbox_enter_sniffer(int report_fd) {
   return install_stray_call_handler(report_fd) && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 &&
          prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && lock_files(false) &&
          filter_system_calls(report_fd, false);
}

bool sandbox_enter(int report_fd, int kind, void (*warm_up)(int kind)) {
   bool ok = one_processor_one_arena();
#ifndef FLAME_ADDRESS_SANITIZER
   // Memory written to, not address space: what libraries merely reserve (the
   // code they map, the guard pages of threads' stacks) does not count.
   // (AddressSanitizer's shadow is more than this already.)
   ok = ok && limit(RLIMIT_DATA, image_max_memory, image_max_memory);
#endif
   ok = ok && limit(RLIMIT_CPU, image_max_cpu_seconds, image_max_cpu_seconds + 1);
   ok = ok && limit(RLIMIT_CORE, 0, 0);
   // (The fonts an SVG's text is drawn in stay open as it is laid out.)
   ok = ok && limit(RLIMIT_NOFILE, 256, 256);
   ok = ok && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
   if (!ok)
      return false;
   warm_up(kind);
   // (`kind` may carry what an SVG needs besides: svg_needs.)
   return install_stray_call_handler(report_fd) && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
          lock_files(kind_draws_text(kind)) && filter_system_calls(report_fd, true);
}
