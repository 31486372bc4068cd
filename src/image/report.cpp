/*
 * Turns a decoder's outcome into short binary records on a pipe, reads them back into a
 * child_report and words them for the user. Writer and parser are tied by each record's letter and
 * exact length, so a change to one needs the same change in the other. Reasons and stray calls
 * travel as numbers, which reason_text and stray_call_text put into words.
 */
#include "report.h"
#include "image_reader.h"

#include <algorithm>
#include <vector>

#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

const char *const nothing_stands_out_text = "nothing in it stands out to burn";

namespace {

// All of `n` bytes, or as many as the pipe takes before it breaks.
void put(int fd, const void *bytes, size_t n) {
   const char *p = static_cast<const char *>(bytes);
   // A pipe may take only part of a large record at once, so the loop goes on from where the last
   // write ended.
   while (n > 0) {
      const ssize_t done = write(fd, p, n);
      if (done < 0 && errno == EINTR)
         continue;
      // The failure is not passed on: the record stays short, and parse_report then finds no
      // matching length and leaves well_formed false.
      if (done <= 0)
         return;
      p += done, n -= static_cast<size_t>(done);
   }
}

std::string kind_phrase(int kind) { return std::string("the ") + kind_name(kind) + " file"; }

} // namespace

void report_writer::kind(int k) {
   // Only the low byte of `k` is sent, so anything carried in higher bits does not reach the
   // reader.
   const unsigned char bytes[] = {'K', static_cast<unsigned char>(k)};
   put(fd, bytes, sizeof bytes);
}

void report_writer::reason(reason_code code, long w, long h) {
   unsigned char bytes[10] = {'R', code};
   // Clamped rather than cut to 32 bits: a negative side becomes 0, and 5000000000 becomes
   // 4294967295 instead of wrapping to a small, believable size.
   const uint32_t sides[] = {uint32_t(std::clamp(w, 0L, 0xFFFFFFFFL)),
                             uint32_t(std::clamp(h, 0L, 0xFFFFFFFFL))};
   // Highest byte first, width in bytes 2 to 5 and height in 6 to 9: a width of 640 (0x280) goes
   // out as 0, 0, 2, 128.
   for (int i = 0; i < 8; i++)
      bytes[2 + i] = static_cast<unsigned char>(sides[i / 4] >> (24 - 8 * (i % 4)));
   put(fd, bytes, sizeof bytes);
}

void report_writer::heat(BITMAP *heat) {
   // (In one write: the parent reads it as it comes.)
   std::vector<unsigned char> all(1 + size_t(flame_width) * flame_height);
   all[0] = 'H';
   // Rows are packed without gaps after the letter, so row 2 of a 320 wide heat starts at byte
   // 641.
   for (int y = 0; y < flame_height; y++)
      std::copy_n(heat->line[y], flame_width, &all[1 + size_t(y) * flame_width]);
   put(fd, all.data(), all.size());
}

void report_writer::stray_call(int number) {
   const unsigned char bytes[] = {'S', static_cast<unsigned char>(number >> 8),
                                  static_cast<unsigned char>(number)};
   put(fd, bytes, sizeof bytes);
}

child_report parse_report(const unsigned char *report, size_t size, BITMAP *heat) {
   child_report r;
   size_t at = 0;
   // A kind may be reported more than once and the last one holds. A number outside the known
   // kinds becomes kind_unknown.
   for (; at + 2 <= size && report[at] == 'K'; at += 2)
      r.kind = report[at + 1] < kind_count ? int(report[at + 1]) : int(kind_unknown);
   const size_t rest = size - at;
   // The length is compared first, so that report[at] is not read when nothing follows the kinds.
   // `heat` is written only once the whole record is known to be there.
   if (rest == 1 + size_t(flame_width) * flame_height && report[at] == 'H') {
      for (int y = 0; y < flame_height; y++)
         memcpy(heat->line[y], report + at + 1 + size_t(y) * flame_width, flame_width);
      r.well_formed = r.has_heat = true;
   } else if (rest == 10 && report[at] == 'R' && report[at + 1] != no_reason &&
              report[at + 1] < reason_count) {
      r.well_formed = true;
      // The cast relies on the range check above, which turns away no_reason and codes from
      // reason_count on.
      r.reason = static_cast<reason_code>(report[at + 1]);
      r.w = big_endian_32(report + at + 2);
      r.h = big_endian_32(report + at + 6);
   } else if (rest == 3 && report[at] == 'S') {
      r.well_formed = true;
      r.stray_call = int(big_endian_16(report + at + 1));
   }
   return r;
}

// Under an address-space limit (ulimit -v) below the decoder's own budget, a
// library that runs short of memory often says only that the file is broken:
// the words then name the limit as well. Empty without such a limit.
std::string tight_memory_limit() {
   rlimit space;
   // The soft limit is compared, being the one that makes allocations fail.
   if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY ||
       space.rlim_cur >= static_cast<rlim_t>(image_max_memory))
      return "";
   // Bytes to whole MiB: 536870912 >> 20 gives 512.
   return ", or needs more memory than the " + std::to_string(space.rlim_cur >> 20) +
          " MiB that ulimit -v allows";
}

std::string reason_text(reason_code code, int kind, uint32_t w, uint32_t h) {
   switch (code) {
   case no_reason:
      return "";
   case not_an_image:
      return "not an image of a kind it can read";
   case corrupted:
      return kind_phrase(kind) + " is corrupted" + tight_memory_limit();
   case cut_short:
      return kind_phrase(kind) + " is cut short";
   case too_many_pixels:
      // The limit is shown in whole millions, rounded down.
      return "its header claims " + std::to_string(w) + "x" + std::to_string(h) +
             " pixels, more than the " +
             std::to_string((kind == kind_heif ? heif_max_pixels : image_max_pixels) / 1000000) +
             " million it decodes";
   case no_size:
      return "its header gives it no size";
   case out_of_memory:
      return kind_phrase(kind) + " needs more memory to decode than it is given";
   case nothing_stands_out:
      return nothing_stands_out_text;
   case not_locked_down:
      return "the image decoder could not be locked down; this is a fault of flame-demo, please "
             "report it";
   case no_decoder:
      return "cannot load the image decoder's module (flame-image-decoder.so, beside "
             "flame-pictures or in its package's folder)";
   // Named instead of a default, so that a compiler can warn when a new code has no case. Both go
   // on to the phrase after the switch.
   case unknown_variant:
   case reason_count:
      break;
   }
   return "a kind of " + std::string(kind_name(kind)) + " it cannot read";
}

std::string stray_call_text(int number) {
   // The library allocates the name, and the caller must free it. A negative number, such as
   // child_report's initial -1, is not looked up and reads "unknown".
   char *name = number >= 0 ? seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number) : nullptr;
   const std::string call = name          ? name
                            : number >= 0 ? "number " + std::to_string(number)
                                          : "unknown";
   // Only now, as `call` holds its own copy; freeing null does nothing.
   free(name);
   return "the image decoder stopped on a system call it may not make (" + call +
          "); this is a fault of flame-demo, please report it";
}
