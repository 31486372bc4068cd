#include "image_reader.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <seccomp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define FLAME_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLAME_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

constexpr int heat_w = 320, heat_h = 200;
// The 320x200 picture is seen at 4:3, so each of its rows is 1.2 times as
// tall as a column is wide.
constexpr double row_aspect = (320.0 / 200.0) / (4.0 / 3.0);
// Files beyond this are refused unread.
constexpr long max_file_bytes = 512L << 20;
// The child is given this long, in all, before it is ended.
constexpr int max_wall_seconds = 10;

// ---- Kinds and reasons, as the child reports them ----

// Kinds by their names in the loader; the first is any image whose kind is not known.
const char *const kind_names[][2] = {
    {"", "image"},    {"png", "PNG"},   {"jpeg", "JPEG"},      {"gif", "GIF"}, {"webp", "WebP"},
    {"svg", "SVG"},   {"tiff", "TIFF"}, {"bmp", "BMP"},        {"ico", "ICO"}, {"ani", "ANI"},
    {"tga", "TGA"},   {"pnm", "PNM"},   {"xpm", "XPM"},        {"xbm", "XBM"}, {"icns", "ICNS"},
    {"qtif", "QTIF"}, {"avif", "AVIF"}, {"heif/avif", "HEIF"}, {"pcx", "PCX"}, {"lbm", "LBM"}};
constexpr int kind_count = sizeof kind_names / sizeof kind_names[0];
constexpr int kind_png = 1, kind_jpeg = 2, kind_webp = 4, kind_ico = 8, kind_xpm = 12,
              kind_xbm = 13, kind_pcx = 18, kind_lbm = 19;

int kind_of_format(const char *name) {
   for (int k = 1; k < kind_count; k++)
      if (name && strcmp(name, kind_names[k][0]) == 0)
         return k;
   return 0;
}

enum reason_code : unsigned char {
   not_an_image,
   corrupted,
   cut_short,
   too_many_pixels,
   no_size,
   out_of_memory,
   unknown_variant,
   reason_count
};

// The report: 'K' and the kind once it is known, then 'H' and the heat
// row by row, or 'R', a reason code and the claimed width and height.
struct report_writer {
   int fd;
   bool put(const void *bytes, size_t n) {
      const char *p = static_cast<const char *>(bytes);
      while (n > 0) {
         const ssize_t done = write(fd, p, n);
         if (done < 0 && errno == EINTR)
            continue;
         if (done <= 0)
            return false;
         p += done, n -= static_cast<size_t>(done);
      }
      return true;
   }
   void kind(int k) {
      const unsigned char bytes[] = {'K', static_cast<unsigned char>(k)};
      put(bytes, sizeof bytes);
   }
   void reason(reason_code code, long w = 0, long h = 0) {
      unsigned char bytes[10] = {'R', code};
      const uint32_t sides[] = {uint32_t(std::clamp(w, 0L, 0xFFFFFFFFL)),
                                uint32_t(std::clamp(h, 0L, 0xFFFFFFFFL))};
      for (int i = 0; i < 8; i++)
         bytes[2 + i] = static_cast<unsigned char>(sides[i / 4] >> (24 - 8 * (i % 4)));
      put(bytes, sizeof bytes);
   }
   void heat(BITMAP *heat) {
      put("H", 1);
      for (int y = 0; y < heat_h; y++)
         put(heat->line[y], heat_w);
   }
};

std::string kind_phrase(int kind) { return std::string("the ") + kind_names[kind][1] + " file"; }

std::string reason_text(reason_code code, int kind, uint32_t w, uint32_t h) {
   switch (code) {
   case not_an_image:
      return "not an image of a kind it can read";
   case corrupted:
      return kind_phrase(kind) + " is corrupted";
   case cut_short:
      return kind_phrase(kind) + " is cut short";
   case too_many_pixels:
      return "its header claims " + std::to_string(w) + "x" + std::to_string(h) +
             " pixels, more than the " + std::to_string(image_max_pixels / 1000000) +
             " million it decodes";
   case no_size:
      return "its header gives it no size";
   case out_of_memory:
      return kind_phrase(kind) + " needs more memory to decode than it is given";
   case unknown_variant:
   default:
      return "a kind of " + std::string(kind_names[kind][1]) + " it cannot read";
   }
}

uint32_t big_endian_32(const unsigned char *p) {
   return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
unsigned big_endian_16(const unsigned char *p) { return p[0] << 8 | p[1]; }
unsigned little_endian_16(const unsigned char *p) { return p[0] | p[1] << 8; }

// ---- Checks of our own, where the loader lets a damaged file through ----

uint32_t crc32_of(const unsigned char *p, size_t n) {
   static const auto table = [] {
      std::vector<uint32_t> t(256);
      for (uint32_t i = 0; i < 256; i++) {
         uint32_t c = i;
         for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
         t[i] = c;
      }
      return t;
   }();
   uint32_t c = 0xFFFFFFFFu;
   for (size_t i = 0; i < n; i++)
      c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
   return c ^ 0xFFFFFFFFu;
}

// The PNG reader quietly burns what it has of a file cut short, and drops an
// ancillary chunk whose checksum is wrong: every chunk must be whole, with a
// right checksum, up to the end chunk.
reason_code check_png_chunks(const std::vector<unsigned char> &d) {
   for (size_t at = 8;;) {
      if (d.size() - at < 12)
         return cut_short;
      const uint32_t length = big_endian_32(&d[at]);
      if (length > d.size() - at - 12)
         return cut_short;
      if (crc32_of(&d[at + 4], length + 4) != big_endian_32(&d[at + 8 + length]))
         return corrupted;
      if (memcmp(&d[at + 4], "IEND", 4) == 0)
         return reason_count;
      at += 12 + length;
   }
}

// A JPEG cut short is refused, not burnt with a grey made-up rest: after the
// first scan (past the headers, whose thumbnails have end markers of their
// own) the file must hold the end marker. Data after it is ignored.
reason_code check_jpeg_end(const std::vector<unsigned char> &d) {
   size_t at = 2;
   while (at + 4 <= d.size() && d[at] == 0xFF) {
      const int marker = d[at + 1];
      if (marker == 0xDA)
         break;
      if (marker == 0xFF) {
         at++;
         continue;
      }
      at += 2 + big_endian_16(&d[at + 2]);
   }
   for (size_t i = at; i + 1 < d.size(); i++)
      if (d[i] == 0xFF && d[i + 1] == 0xD9)
         return reason_count;
   return cut_short;
}

uint32_t little_endian_32(const unsigned char *p) {
   return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The WebP and ICO readers, too, burn what they have of a file cut short.
// A WebP file says its length after "RIFF"; an icon's directory says where
// each image's bytes are.
bool is_png(const std::vector<unsigned char> &d) {
   static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   return d.size() >= 33 && memcmp(d.data(), signature, 8) == 0;
}
bool is_webp(const std::vector<unsigned char> &d) {
   return d.size() >= 12 && memcmp(&d[0], "RIFF", 4) == 0 && memcmp(&d[8], "WEBP", 4) == 0;
}
bool is_ico(const std::vector<unsigned char> &d) {
   return d.size() >= 6 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0;
}
reason_code check_webp_length(const std::vector<unsigned char> &d) {
   return uint64_t(little_endian_32(&d[4])) + 8 > d.size() ? cut_short : reason_count;
}
reason_code check_ico_directory(const std::vector<unsigned char> &d) {
   const size_t count = little_endian_16(&d[4]);
   if (d.size() < 6 + 16 * count)
      return cut_short;
   for (size_t i = 0; i < count; i++) {
      const unsigned char *entry = &d[6 + 16 * i];
      if (uint64_t(little_endian_32(entry + 8)) + little_endian_32(entry + 12) > d.size())
         return cut_short;
   }
   return reason_count;
}

// The loader's icon reader reads only images stored as bitmaps, and skips
// those stored as PNG (as large icons are): an icon holding nothing else is
// read by its largest PNG. Empty when the icon holds a bitmap, which the
// loader reads. (The directory is checked first.)
std::vector<unsigned char> largest_png_in_icon(const std::vector<unsigned char> &d) {
   std::vector<unsigned char> largest;
   long largest_area = 0;
   for (size_t i = 0; i < little_endian_16(&d[4]); i++) {
      const unsigned char *entry = &d[6 + 16 * i];
      const size_t bytes = little_endian_32(entry + 8), at = little_endian_32(entry + 12);
      std::vector<unsigned char> image(d.begin() + at, d.begin() + at + bytes);
      if (!is_png(image))
         return {};
      // A side of 0 is 256.
      const long area = long(entry[0] ? entry[0] : 256) * (entry[1] ? entry[1] : 256);
      if (area > largest_area)
         largest = std::move(image), largest_area = area;
   }
   return largest;
}

// The library's PCX and LBM readers fill lines from the sizes a header gives.
reason_code check_pcx(const std::vector<unsigned char> &d, long *w, long *h) {
   if (d.size() < 128)
      return cut_short;
   if (d[2] != 1 || d[3] != 8 || (d[65] != 1 && d[65] != 3))
      return unknown_variant;
   *w = long(little_endian_16(&d[8])) - little_endian_16(&d[4]) + 1;
   *h = long(little_endian_16(&d[10])) - little_endian_16(&d[6]) + 1;
   if (*w <= 0 || *h <= 0)
      return no_size;
   const long bytes_per_line = little_endian_16(&d[66]);
   if (bytes_per_line < *w || bytes_per_line > *w + 1)
      return corrupted;
   return reason_count;
}

// The library's LBM reader spins for minutes on a chunk that claims more bytes
// than the file has, reading the end of the file over and over: every chunk
// must fit, and the bitmap header must come before the body. It also takes
// every colour a colour map holds into a palette of 256, writing past its
// end: a map of more is refused.
reason_code check_lbm(const std::vector<unsigned char> &d, long *w, long *h) {
   bool have_header = false;
   for (size_t at = 12; at < d.size();) {
      if (d.size() - at < 8)
         return cut_short;
      const uint32_t length = big_endian_32(&d[at + 4]);
      if (length > d.size() - at - 8)
         return cut_short;
      if (memcmp(&d[at], "BMHD", 4) == 0) {
         if (length < 20)
            return corrupted;
         *w = big_endian_16(&d[at + 8]);
         *h = big_endian_16(&d[at + 10]);
         have_header = true;
      }
      if (memcmp(&d[at], "CMAP", 4) == 0 && length > 3 * 256)
         return corrupted;
      if (memcmp(&d[at], "BODY", 4) == 0 && !have_header)
         return corrupted;
      at += 8 + length + (length & 1);
   }
   if (!have_header)
      return corrupted;
   return *w > 0 && *h > 0 ? reason_count : no_size;
}

bool is_pcx(const std::vector<unsigned char> &d) {
   return d.size() >= 4 && d[0] == 10 && d[1] <= 5 && d[2] == 1;
}
bool is_lbm(const std::vector<unsigned char> &d) {
   return d.size() >= 12 && memcmp(&d[0], "FORM", 4) == 0 && memcmp(&d[8], "ILBM", 4) == 0;
}

// ---- The image as heat, in its on-screen shape ----

struct weight {
   int source;
   double part;
};

// For each of `cells` target pixels, the source pixels under it and how much of
// each: the image's n pixels are laid over the target from `offset` at `scale`
// target pixels per source pixel. Parts are in target pixels, so a fully
// covered target pixel's parts add up to one.
std::vector<std::vector<weight>> coverage(int cells, long n, double offset, double scale) {
   std::vector<std::vector<weight>> under(cells);
   for (int t = 0; t < cells; t++) {
      const double from = std::max(0.0, (t - offset) / scale);
      const double to = std::min(double(n), (t + 1 - offset) / scale);
      for (long s = static_cast<long>(std::floor(from)); s < to; s++) {
         const double part = (std::min(to, s + 1.0) - std::max(from, double(s))) * scale;
         if (part > 1e-9)
            under[t].push_back({static_cast<int>(s), part});
      }
   }
   return under;
}

// The image's square pixels fitted into the 4:3 screen: columns and rows of
// the picture per image pixel (a column per pixel across is 1.2 rows down).
struct fit {
   double across, down;
};
fit fit_on_screen(long w, long h) {
   const double down = std::min(double(heat_h) / h, heat_w / (row_aspect * w));
   return {down * row_aspect, down};
}

// Fills `heat` from a w x h image whose row y `row` gives as brightness
// (0..255, transparency counted cold): each heat pixel is the mean of the
// image under it (partly covered pixels count by the part), which keeps a
// logo's edges sharp when enlarging and smooth when shrinking. Centred, the
// rest cold.
void rows_to_heat(long w, long h, const std::function<void(int y, double *line)> &row,
                  BITMAP *heat) {
   const fit f = fit_on_screen(w, h);
   const auto across = coverage(heat_w, w, (heat_w - w * f.across) / 2, f.across);
   const auto down = coverage(heat_h, h, (heat_h - h * f.down) / 2, f.down);
   // Which heat rows each image row goes into, and by how much.
   std::vector<std::vector<weight>> into(h);
   for (int t = 0; t < heat_h; t++)
      for (const weight &part : down[t])
         into[part.source].push_back({t, part.part});
   std::vector<double> sum(size_t(heat_w) * heat_h, 0.0), line(w), resampled(heat_w);
   for (int y = 0; y < h; y++) {
      if (into[y].empty())
         continue;
      row(y, line.data());
      for (int t = 0; t < heat_w; t++) {
         resampled[t] = 0;
         for (const weight &part : across[t])
            resampled[t] += part.part * line[part.source];
      }
      for (const weight &part : into[y])
         for (int x = 0; x < heat_w; x++)
            sum[size_t(part.source) * heat_w + x] += part.part * resampled[x];
   }
   for (int y = 0; y < heat_h; y++)
      for (int x = 0; x < heat_w; x++)
         heat->line[y][x] = static_cast<unsigned char>(
             std::lround(std::clamp(sum[size_t(y) * heat_w + x], 0.0, 255.0)));
}

double luma(int r, int g, int b) { return (299 * r + 587 * g + 114 * b) / 1000.0; }

void pixbuf_to_heat(GdkPixbuf *pixbuf, BITMAP *heat) {
   const int channels = gdk_pixbuf_get_n_channels(pixbuf);
   const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
   const int stride = gdk_pixbuf_get_rowstride(pixbuf);
   const guchar *pixels = gdk_pixbuf_read_pixels(pixbuf);
   const int w = gdk_pixbuf_get_width(pixbuf);
   rows_to_heat(
       w, gdk_pixbuf_get_height(pixbuf),
       [&](int y, double *line) {
          const guchar *p = pixels + size_t(y) * stride;
          for (int x = 0; x < w; x++, p += channels)
             line[x] = luma(p[0], p[1], p[2]) * (alpha ? p[3] / 255.0 : 1.0);
       },
       heat);
}

void bitmap_to_heat(BITMAP *image, const RGB *palette, BITMAP *heat) {
   const int depth = bitmap_color_depth(image);
   rows_to_heat(
       image->w, image->h,
       [&](int y, double *line) {
          for (int x = 0; x < image->w; x++) {
             const int c = getpixel(image, x, y);
             if (depth == 8)
                line[x] = luma(palette[c & 0xFF].r * 255 / 63, palette[c & 0xFF].g * 255 / 63,
                               palette[c & 0xFF].b * 255 / 63);
             else
                line[x] = luma(getr_depth(depth, c), getg_depth(depth, c), getb_depth(depth, c));
          }
       },
       heat);
}

// ---- Locking the child down ----

// Loads every module of the loader, so that none is loaded (mapped as code)
// once the filter is on.
void load_all_modules() {
   GSList *formats = gdk_pixbuf_get_formats();
   for (GSList *f = formats; f; f = f->next) {
      gchar *name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat *>(f->data));
      if (GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(name, nullptr)) {
         gdk_pixbuf_loader_close(loader, nullptr);
         g_object_unref(loader);
      }
      g_free(name);
   }
   g_slist_free(formats);
}

void limit(int resource, rlim_t soft, rlim_t hard) {
   const rlimit l{soft, hard};
   setrlimit(resource, &l);
}

// What the child may do once it holds the file and its decoder: compute,
// manage its memory (never mapping anything executable), open and read files
// for reading only (the fonts an SVG's text is drawn in), start threads, write
// to the report and to standard error (which goes nowhere), signal itself (an
// abort) and end. Nothing else: no writing or creating files, no network, no
// new processes, no signals to others; any other call ends it.
bool filter_system_calls(int report_fd) {
   if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
      return false;
   scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
   if (!filter)
      return false;
   bool ok = true;
   auto allow = [&](int call, unsigned count = 0, const scmp_arg_cmp *args = nullptr) {
      ok = ok && seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, count, args) == 0;
   };
   for (int call : {SCMP_SYS(read),          SCMP_SYS(pread64),        SCMP_SYS(readv),
                    SCMP_SYS(close),         SCMP_SYS(fstat),          SCMP_SYS(newfstatat),
                    SCMP_SYS(statx),         SCMP_SYS(fstatfs),        SCMP_SYS(fadvise64),
                    SCMP_SYS(lseek),         SCMP_SYS(getdents64),     SCMP_SYS(readlink),
                    SCMP_SYS(access),        SCMP_SYS(faccessat),      SCMP_SYS(faccessat2),
                    SCMP_SYS(fcntl),         SCMP_SYS(munmap),         SCMP_SYS(mremap),
                    SCMP_SYS(brk),           SCMP_SYS(madvise),        SCMP_SYS(futex),
                    SCMP_SYS(getpid),        SCMP_SYS(gettid),         SCMP_SYS(getrandom),
                    SCMP_SYS(clock_gettime), SCMP_SYS(gettimeofday),   SCMP_SYS(sched_getaffinity),
                    SCMP_SYS(sched_yield),   SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction),
                    SCMP_SYS(rt_sigreturn),  SCMP_SYS(sigaltstack),    SCMP_SYS(getrusage),
                    SCMP_SYS(uname),         SCMP_SYS(sysinfo),        SCMP_SYS(exit),
                    SCMP_SYS(exit_group)})
      allow(call);
   const scmp_arg_cmp no_code[] = {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)};
   allow(SCMP_SYS(mmap), 1, no_code);
   allow(SCMP_SYS(mprotect), 1, no_code);
   const scmp_arg_cmp only_reading[] = {
       SCMP_A2(SCMP_CMP_MASKED_EQ,
               O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY) | O_PATH, 0)};
   allow(SCMP_SYS(openat), 1, only_reading);
   // Threads (the text of an SVG is laid out with one), never processes:
   // clone3 says it is not there, so that the C library falls back to clone,
   // whose flags can be checked.
   const scmp_arg_cmp thread[] = {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)};
   allow(SCMP_SYS(clone), 1, thread);
   ok = ok && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
   for (int call : {SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_setaffinity)})
      allow(call);
   // Whether standard error is a terminal, which a warning asks before it is written.
   const scmp_arg_cmp terminal_query[] = {SCMP_A1(SCMP_CMP_EQ, TCGETS)};
   allow(SCMP_SYS(ioctl), 1, terminal_query);
   const scmp_arg_cmp itself[] = {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(getpid()))};
   allow(SCMP_SYS(tgkill), 1, itself);
   const scmp_arg_cmp naming[] = {SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME)};
   allow(SCMP_SYS(prctl), 1, naming);
   for (int fd : {report_fd, 2}) {
      const scmp_arg_cmp to_fd[] = {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))};
      allow(SCMP_SYS(write), 1, to_fd);
      allow(SCMP_SYS(writev), 1, to_fd);
   }
   ok = ok && seccomp_load(filter) == 0;
   seccomp_release(filter);
   return ok;
}

// Standard error to nowhere, memory and CPU time capped, the modules loaded,
// then the filter. The caller ends when any step fails.
bool lock_down(int report_fd) {
   const int null = open("/dev/null", O_WRONLY);
   if (null < 0 || dup2(null, 2) < 0)
      return false;
   close(null);
#ifndef FLAME_ADDRESS_SANITIZER
   // (AddressSanitizer reserves far more address space than this for itself.)
   limit(RLIMIT_AS, image_max_memory, image_max_memory);
#endif
   limit(RLIMIT_CPU, image_max_cpu_seconds, image_max_cpu_seconds + 1);
   limit(RLIMIT_CORE, 0, 0);
   limit(RLIMIT_NOFILE, 64, 64);
   load_all_modules();
   if (!filter_system_calls(report_fd))
      return false;
   // For the tests: a call the filter forbids, which must end the child.
   if (getenv("FLAME_PICTURES_FORBIDDEN_CALL_TEST"))
      syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0);
   return true;
}

// ---- Decoding ----

struct loading {
   report_writer *out;
   bool refused = false, told = false;
   int rows_done = 0; // the lowest row decoded, plus one
};

// The PNG reader, whose data stops short or does not inflate, quietly gives
// the rows it has: the rows decoded are counted.
void on_area_updated(GdkPixbufLoader *, int, int y, int, int h, gpointer data) {
   loading *state = static_cast<loading *>(data);
   state->rows_done = std::max(state->rows_done, y + h);
}

// Told the size before any pixel is decoded: refuses an image above the
// pixel budget, draws a vector image at the size it fills, and has a JPEG
// decoded at a reduced size when it is much larger than it will be seen.
void on_size_prepared(GdkPixbufLoader *loader, int w, int h, gpointer data) {
   loading *state = static_cast<loading *>(data);
   GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader);
   gchar *name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
   const int kind = kind_of_format(name);
   g_free(name);
   // Some readers tell the size again as they go: once is enough.
   if (state->told)
      return;
   state->told = true;
   state->out->kind(kind);
   if (w <= 0 || h <= 0) {
      state->refused = true;
      state->out->reason(no_size);
      gdk_pixbuf_loader_set_size(loader, 0, 0);
      return;
   }
   const fit f = fit_on_screen(w, h);
   // Square pixels as many across as the picture's columns it fills.
   const int fill_w = std::max(1, static_cast<int>(std::ceil(w * f.across)));
   const int fill_h = std::max(1, static_cast<int>(std::ceil(h * f.across)));
   if (format && gdk_pixbuf_format_is_scalable(format)) {
      gdk_pixbuf_loader_set_size(loader, fill_w, fill_h);
   } else if (long(w) * h > image_max_pixels) {
      state->refused = true;
      state->out->reason(too_many_pixels, w, h);
      gdk_pixbuf_loader_set_size(loader, 0, 0);
   } else if (kind == kind_jpeg && w > 4 * fill_w && h > 4 * fill_h) {
      gdk_pixbuf_loader_set_size(loader, 2 * fill_w, 2 * fill_h);
   }
}

reason_code reason_of(const GError *error) {
   if (error && error->domain == GDK_PIXBUF_ERROR) {
      if (error->code == GDK_PIXBUF_ERROR_UNKNOWN_TYPE)
         return not_an_image;
      if (error->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)
         return out_of_memory;
   }
   return corrupted;
}

void decode_with_loader(const std::vector<unsigned char> &data, report_writer &out, BITMAP *heat) {
   // Compressed SVG is told by content as gzip, which the SVG reader opens.
   const bool gzip = data.size() > 2 && data[0] == 0x1F && data[1] == 0x8B;
   GdkPixbufLoader *loader =
       gzip ? gdk_pixbuf_loader_new_with_type("svg", nullptr) : gdk_pixbuf_loader_new();
   loading state{&out};
   g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &state);
   g_signal_connect(loader, "area-updated", G_CALLBACK(on_area_updated), &state);
   GError *error = nullptr;
   bool ok = gdk_pixbuf_loader_write(loader, data.data(), data.size(), &error);
   ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
   GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
   // (Rows of an interlaced PNG come pass by pass, the last ones early.)
   const bool png_whole = !is_png(data) || data[28] != 0 || !pixbuf ||
                          state.rows_done >= gdk_pixbuf_get_height(pixbuf);
   if (state.refused) {
   } else if (!png_whole) {
      out.reason(corrupted);
   } else if (!ok || !pixbuf) {
      if (GdkPixbufFormat *format = gdk_pixbuf_loader_get_format(loader)) {
         gchar *name = gdk_pixbuf_format_get_name(format);
         out.kind(kind_of_format(name));
         g_free(name);
      }
      out.reason(reason_of(error));
   } else {
      // As a viewer shows it: turned the way its camera says.
      GdkPixbuf *upright = gdk_pixbuf_apply_embedded_orientation(pixbuf);
      pixbuf_to_heat(upright ? upright : pixbuf, heat);
      if (upright)
         g_object_unref(upright);
      out.heat(heat);
   }
   if (error)
      g_error_free(error);
   g_object_unref(loader);
}

// An icon's PNG, checked as a PNG file is.
void decode_icon_png(const std::vector<unsigned char> &png, report_writer &out, BITMAP *heat) {
   out.kind(kind_ico);
   const reason_code checked = check_png_chunks(png);
   if (checked != reason_count)
      return out.reason(checked);
   decode_with_loader(png, out, heat);
}

// The XPM reader, fed piece by piece, keeps what it is fed in a temporary file
// of its own, which the child may not make: it is given the whole file at
// once instead, from a file in memory made before the filter. The loader
// knows an XBM by its name alone (the desktop's list of kinds gives XBM no
// signature to tell it by content), and a file in memory has no name: an
// XBM's bits are read here. Their sizes come from the first quoted string
// (XPM) or the definitions of the width and height (XBM), checked here first.
bool is_xpm(const std::vector<unsigned char> &d) {
   return d.size() >= 9 && memcmp(d.data(), "/* XPM */", 9) == 0;
}
bool is_xbm(const std::vector<unsigned char> &d) {
   return d.size() >= 8 && memcmp(d.data(), "#define ", 8) == 0;
}

// False when the file does not say its size at all.
bool claimed_text_size(const std::vector<unsigned char> &d, long *w, long *h) {
   const std::string text(d.begin(), d.begin() + std::min<size_t>(d.size(), 4096));
   *w = *h = 0;
   if (text[0] == '/') {
      const size_t quote = text.find('"');
      return quote != std::string::npos && sscanf(text.c_str() + quote + 1, "%ld %ld", w, h) == 2;
   }
   const size_t width = text.find("_width "), height = text.find("_height ");
   return width != std::string::npos && height != std::string::npos &&
          sscanf(text.c_str() + width + 7, "%ld", w) == 1 &&
          sscanf(text.c_str() + height + 8, "%ld", h) == 1;
}

// An XBM's pixels: the numbers between the braces after its "_bits", each a
// byte (or, in the old X10 form declared "short", a 16-bit word) holding eight
// (sixteen) pixels from the lowest bit up, every row starting a new one. A set
// bit is black, a clear one white, as the loader draws them.
reason_code xbm_to_heat(const std::vector<unsigned char> &d, long w, long h, BITMAP *heat) {
   const std::string text(d.begin(), d.end());
   const size_t bits = text.find("_bits[");
   const size_t open = text.find('{', bits == std::string::npos ? text.size() : bits);
   if (open == std::string::npos)
      return corrupted;
   const size_t declared = text.rfind("static", bits);
   const bool words = declared != std::string::npos &&
                      text.substr(declared, bits - declared).find("short") != std::string::npos;
   const int unit = words ? 16 : 8;
   const size_t per_row = size_t((w + unit - 1) / unit), wanted = per_row * size_t(h);
   std::vector<unsigned> units;
   const char *p = text.c_str() + open + 1;
   while (units.size() < wanted) {
      while (*p == ' ' || *p == ',' || *p == '\n' || *p == '\r' || *p == '\t')
         p++;
      if (*p == '}' || *p == '\0')
         return cut_short;
      if (!isdigit(static_cast<unsigned char>(*p)))
         return corrupted;
      char *end;
      const unsigned long value = strtoul(p, &end, 0);
      if (value >> unit != 0)
         return corrupted;
      units.push_back(static_cast<unsigned>(value));
      p = end;
   }
   rows_to_heat(
       w, h,
       [&](int y, double *line) {
          for (long x = 0; x < w; x++)
             line[x] = units[size_t(y) * per_row + size_t(x / unit)] >> (x % unit) & 1 ? 0 : 255;
       },
       heat);
   return reason_count;
}

void decode_whole(const std::vector<unsigned char> &data, int memory_file, report_writer &out,
                  BITMAP *heat) {
   const bool xpm = is_xpm(data);
   out.kind(xpm ? kind_xpm : kind_xbm);
   long w, h;
   // (A C header is no XBM.)
   if (!claimed_text_size(data, &w, &h))
      return out.reason(xpm ? corrupted : not_an_image);
   if (w <= 0 || h <= 0)
      return out.reason(no_size);
   if (w > image_max_pixels / h)
      return out.reason(too_many_pixels, w, h);
   if (!xpm) {
      const reason_code read = xbm_to_heat(data, w, h, heat);
      return read == reason_count ? out.heat(heat) : out.reason(read);
   }
   const std::string path = "/proc/self/fd/" + std::to_string(memory_file);
   GError *error = nullptr;
   GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
   if (!pixbuf) {
      out.reason(reason_of(error));
      g_error_free(error);
      return;
   }
   pixbuf_to_heat(pixbuf, heat);
   g_object_unref(pixbuf);
   out.heat(heat);
}

void decode_with_library(const char *name, const std::vector<unsigned char> &data,
                         report_writer &out, BITMAP *heat) {
   const bool pcx = is_pcx(data);
   out.kind(pcx ? kind_pcx : kind_lbm);
   long w = 0, h = 0;
   const reason_code checked = pcx ? check_pcx(data, &w, &h) : check_lbm(data, &w, &h);
   if (checked != reason_count)
      return out.reason(checked);
   if (w * h > image_max_pixels)
      return out.reason(too_many_pixels, w, h);
   PALETTE palette;
   BITMAP *image = pcx ? load_pcx(name, palette) : load_lbm(name, palette);
   // A reader that made something else than the header said read something else.
   if (!image || image->w != w || image->h != h) {
      if (image)
         destroy_bitmap(image);
      return out.reason(corrupted);
   }
   bitmap_to_heat(image, palette, heat);
   destroy_bitmap(image);
   out.heat(heat);
}

// Reads a whole report from `fd`, at most `limit` bytes, until the writer
// closes it or `deadline` (a monotonic time) passes; false on the deadline.
bool read_report(int fd, std::vector<unsigned char> *report, size_t limit, double deadline) {
   unsigned char buffer[4096];
   for (;;) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const double left = deadline - (now.tv_sec + now.tv_nsec / 1e9);
      if (left <= 0)
         return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
      if (ready < 0 && errno == EINTR)
         continue;
      if (ready <= 0)
         continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return true;
      if (report->size() < limit)
         report->insert(report->end(), buffer,
                        buffer + std::min(size_t(n), limit - report->size()));
   }
}

// The kind the report names last (any image when none), and where what follows starts.
int reported_kind(const unsigned char *report, size_t size, size_t *at) {
   int kind = 0;
   for (*at = 0; *at + 2 <= size && report[*at] == 'K'; *at += 2)
      kind = report[*at + 1] < kind_count ? report[*at + 1] : 0;
   return kind;
}

// Standard input ("-") to its end, as read_file reads a file.
const char *read_standard_input(std::vector<unsigned char> *data) {
   data->clear();
   unsigned char buffer[65536];
   for (;;) {
      const ssize_t n = read(0, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return strerror(errno);
      if (n == 0)
         break;
      if (data->size() + size_t(n) > size_t(max_file_bytes))
         return "larger than 512 MiB";
      data->insert(data->end(), buffer, buffer + n);
   }
   return data->empty() ? "the file is empty" : nullptr;
}

} // namespace

const char *read_file(const char *name, std::vector<unsigned char> *data) {
   if (strcmp(name, "-") == 0)
      return read_standard_input(data);
   struct stat info;
   if (stat(name, &info) != 0)
      return strerror(errno);
   if (S_ISDIR(info.st_mode))
      return "it is a folder";
   if (!S_ISREG(info.st_mode))
      return "not a regular file";
   if (info.st_size > max_file_bytes)
      return "larger than 512 MiB";
   FILE *f = fopen(name, "rb");
   if (!f)
      return strerror(errno);
   data->resize(static_cast<size_t>(info.st_size));
   const size_t got = data->empty() ? 0 : fread(data->data(), 1, data->size(), f);
   const bool failed = ferror(f);
   const int error = errno;
   fclose(f);
   if (failed)
      return strerror(error);
   data->resize(got);
   if (data->empty())
      return "the file is empty";
   return nullptr;
}

std::string read_child_report(const unsigned char *report, size_t size, BITMAP *heat) {
   size_t at;
   const int kind = reported_kind(report, size, &at);
   const std::string failed = "the " + std::string(kind_names[kind][1]) + " decoder failed on it";
   if (at < size && report[at] == 'H' && size - at - 1 == size_t(heat_w) * heat_h) {
      for (int y = 0; y < heat_h; y++)
         memcpy(heat->line[y], report + at + 1 + size_t(y) * heat_w, heat_w);
      return "";
   }
   if (at < size && report[at] == 'R' && size - at == 10 && report[at + 1] < reason_count)
      return reason_text(static_cast<reason_code>(report[at + 1]), kind,
                         big_endian_32(report + at + 2), big_endian_32(report + at + 6));
   return failed;
}

void decode_and_report(const char *name, const std::vector<unsigned char> &data, int fd,
                       bool locked) {
   report_writer out{fd};
   int memory_file = -1;
   if (is_xpm(data)) {
      memory_file = memfd_create("image", MFD_CLOEXEC);
      if (memory_file < 0 || write(memory_file, data.data(), data.size()) != ssize_t(data.size()))
         return;
   }
   if (locked && !lock_down(fd))
      return;
   set_color_depth(8);
   BITMAP *heat = create_bitmap(heat_w, heat_h);
   clear_to_color(heat, 0);
   set_color_conversion(COLORCONV_NONE);
   if (is_pcx(data) || is_lbm(data)) {
      decode_with_library(name, data, out, heat);
   } else if (is_png(data) && check_png_chunks(data) != reason_count) {
      out.kind(kind_png);
      out.reason(check_png_chunks(data));
   } else if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF &&
              check_jpeg_end(data) != reason_count) {
      out.kind(kind_jpeg);
      out.reason(cut_short);
   } else if (is_webp(data) && check_webp_length(data) != reason_count) {
      out.kind(kind_webp);
      out.reason(cut_short);
   } else if (is_ico(data) && check_ico_directory(data) != reason_count) {
      out.kind(kind_ico);
      out.reason(cut_short);
   } else if (const auto png =
                  is_ico(data) ? largest_png_in_icon(data) : std::vector<unsigned char>();
              !png.empty()) {
      decode_icon_png(png, out, heat);
   } else if (is_xpm(data) || is_xbm(data)) {
      decode_whole(data, memory_file, out, heat);
   } else {
      decode_with_loader(data, out, heat);
   }
   if (memory_file >= 0)
      close(memory_file);
   destroy_bitmap(heat);
}

std::string image_file_to_heat(const char *name, BITMAP *heat) {
   clear_to_color(heat, 0);
   std::vector<unsigned char> data;
   if (const char *reason = read_file(name, &data))
      return reason;
   int pipe_ends[2];
   if (pipe(pipe_ends) != 0)
      return strerror(errno);
   fflush(nullptr);
   const pid_t child = fork();
   if (child < 0)
      return strerror(errno);
   if (child == 0) {
      close(pipe_ends[0]);
      decode_and_report(name, data, pipe_ends[1], true);
      _exit(0);
   }
   close(pipe_ends[1]);
   std::vector<unsigned char> report;
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   const bool in_time = read_report(pipe_ends[0], &report, 64 + heat_w * heat_h,
                                    now.tv_sec + now.tv_nsec / 1e9 + max_wall_seconds);
   close(pipe_ends[0]);
   if (!in_time)
      kill(child, SIGKILL);
   int status = 0;
   while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
   }
   std::string reason = read_child_report(report.data(), report.size(), heat);
   size_t at;
   const std::string kind = kind_names[reported_kind(report.data(), report.size(), &at)][1];
   if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || !in_time))
      reason = "the " + kind + " file takes too long to decode";
   else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
      reason = "the " + kind + " decoder tried a system call it may not make";
   else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      reason = reason.empty() ? "the " + kind + " decoder failed on it" : reason;
   if (!reason.empty())
      clear_to_color(heat, 0);
   return reason;
}
