#include "preload.h"
#include "reader_modules.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstring>
#include <iconv.h>

namespace {

// A module, by a loader of its type opened and closed unfed.
void load_module(const char *name) {
   if (GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type(name, nullptr)) {
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
   }
}

void load_all_modules() {
   GSList *formats = gdk_pixbuf_get_formats();
   for (GSList *f = formats; f; f = f->next) {
      gchar *name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat *>(f->data));
      load_module(name);
      g_free(name);
   }
   g_slist_free(formats);
}

// The kinds of image an SVG embeds (data: URIs, as the web's browsers read
// them: PNG, JPEG, GIF, WebP; and BMP and icons), besides its own reader.
const char *const svg_embedded_formats[] = {"svg", "png", "jpeg", "gif", "webp", "bmp", "ico"};

// The character sets a PNG's text chunks (Latin-1, which GLib converts to
// UTF-8), a TIFF's or GIF's comments and an SVG's XML declaration may be in.
// Each converter is kept open, so that the C library keeps its module mapped
// for the conversions the decoders open later.
const char *const character_sets[] = {
    "ISO-8859-1",  "ISO-8859-2",  "ISO-8859-3", "ISO-8859-4",  "ISO-8859-5",  "ISO-8859-6",
    "ISO-8859-7",  "ISO-8859-8",  "ISO-8859-9", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14",
    "ISO-8859-15", "ISO-8859-16", "CP1250",     "CP1251",      "CP1252",      "CP1253",
    "CP1254",      "CP1255",      "CP1256",     "CP1257",      "CP1258",      "KOI8-R",
    "KOI8-U",      "UTF-16",      "UTF-16LE",   "UTF-16BE",    "UTF-32",      "UTF-32LE",
    "UTF-32BE",    "UCS-2",       "UCS-2LE",    "UCS-2BE",     "UCS-4",       "UCS-4LE",
    "UCS-4BE",     "UTF-7",       "SHIFT_JIS",  "CP932",       "EUC-JP",      "EUC-KR",
    "EUC-TW",      "GB2312",      "GBK",        "GB18030",     "BIG5",        "BIG5-HKSCS",
    "ISO-2022-JP", "ISO-2022-KR", "CP437",      "CP850",       "CP866",       "MACINTOSH",
    "TIS-620",     "VISCII",      "ASCII"};

void open_character_sets(const char *const *sets, size_t count) {
   for (const char *const *set = sets; set != sets + count; set++) {
      const iconv_t converter = iconv_open("UTF-8", *set);
      // (Left open on purpose; a set this C library lacks is skipped.)
      (void)converter;
   }
}

// A small SVG drawn once: its text sets up the fonts (their configuration,
// caches and files) in every style an SVG names by family, and its embedded
// image the decoding of data URIs.
void draw_sample_svg() {
   static const char svg[] =
       "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
       "width='64' height='32'>"
       "<text x='0' y='12' font-family='sans-serif' font-weight='bold'>Aé Ωж</text>"
       "<text x='0' y='24' font-family='serif' font-style='italic'>Aé</text>"
       "<text x='0' y='30' font-family='monospace'>A</text>"
       "<image x='40' y='0' width='8' height='8' xlink:href='data:image/png;base64,"
       "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/"
       "pLvAAAAAElFTkSuQmCC"
       "'/></svg>";
   GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
   if (!loader)
      return;
   gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(svg), strlen(svg), nullptr);
   gdk_pixbuf_loader_close(loader, nullptr);
   g_object_unref(loader);
}

// The shared MIME database, which the loader reads the first time it tells a
// kind from the data itself.
void read_mime_database() {
   static const unsigned char png_start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
   g_free(g_content_type_guess(nullptr, png_start, sizeof png_start, nullptr));
}

// The one a PNG's text chunks are in besides UTF-8.
const char *const latin_1[] = {"ISO-8859-1"};

} // namespace

void preload_lazy_parts(int told) {
   const int kind = told & ~int(sniffed_text | sniffed_character_sets);
   switch (kind) {
   case kind_heif:
      load_reader_module(module_heif);
      return;
   case kind_jxl:
      load_reader_module(module_jxl);
      return;
   case kind_pcx:
   case kind_lbm:
   case kind_xbm:
      return; // (read by the library, or here)
   case kind_tiff:
      load_reader_module(module_tiff);
      break;
   case kind_png:
      open_character_sets(latin_1, 1);
      break;
   case kind_webp:
      load_reader_module(module_webp_exif);
      break;
   case kind_xpm:
      // (read from its file in memory, whose kind the loader tells itself)
      read_mime_database();
      break;
   case kind_unknown:
   case kind_avif:
      // The loader may read an AVIF through libheif (Debian 13's HEIF loader
      // claims it), whose AV1 decoders are plug-ins there, opened by its
      // start-up: before the lock-down, or not at all.
      load_reader_module(module_heif);
      break;
   default:
      break;
   }
   if (const char *format = loader_format(static_cast<image_kind>(kind));
       format && kind != kind_svg)
      return load_module(format);
   // An SVG, or a kind only the loader tells: the modules, and (for an SVG,
   // as far as its bytes tell) the character sets and the fonts.
   if (kind == kind_svg)
      for (const char *format : svg_embedded_formats)
         load_module(format);
   else
      load_all_modules();
   read_mime_database();
   if (kind != kind_svg || (told & sniffed_character_sets))
      open_character_sets(character_sets, sizeof character_sets / sizeof *character_sets);
   if (kind_draws_text(told))
      draw_sample_svg();
}
