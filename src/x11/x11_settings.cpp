/*
 * Finds out whether the desktop wants animations off by fetching the settings manager's property
 * over a short-lived X connection and searching its bytes for one integer. Fetching and parsing
 * are separate: the parser works on a plain byte vector and needs no display. Any failure on the
 * way, from a missing display to a malformed property, ends in the answer false.
 */
#include "x11_settings.h"

#include "x11_error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>

namespace {

// The property's bytes, in its writer's byte order, read with every length
// checked against what is left.
struct settings_reader {
   const std::vector<uint8_t> &bytes;
   size_t at = 0;
   bool big_endian = false;

   // Subtracting keeps a huge n from wrapping the sum at + n; the difference itself cannot wrap,
   // because at only advances after this check.
   bool has(size_t n) const { return n <= bytes.size() - at; }
   bool skip(size_t n) {
      if (!has(n))
         return false;
      at += n;
      return true;
   }
   bool card(int size, uint32_t *v) {
      if (!has(size_t(size)))
         return false;
      *v = 0;
      for (int i = 0; i < size; i++) {
         // Takes the most significant byte first in either order: the bytes 01 02 give 0x0102 =
         // 258 when big-endian and 0x0201 = 513 when little-endian.
         const uint32_t byte = bytes[at + (big_endian ? i : size - 1 - i)];
         *v = *v << 8 | byte;
      }
      at += size_t(size);
      return true;
   }
   // Past n bytes and the padding to the next multiple of four.
   bool skip_padded(uint32_t n) { return skip(n) && skip((4 - n % 4) % 4); }
};

enum setting_type { integer_setting = 0, string_setting = 1, colour_setting = 2 };

} // namespace

bool xsettings_integer(const std::vector<uint8_t> &bytes, const std::string &name, int32_t *value) {
   settings_reader r{bytes};
   uint32_t serial, count;
   if (bytes.empty() || bytes[0] > 1)
      return false;
   r.big_endian = bytes[0] == 1;
   // The byte order mark fills four bytes with its padding; the serial is read only to get past
   // it.
   if (!r.skip(4) || !r.card(4, &serial) || !r.card(4, &count))
      return false;
   // The count is the writer's claim, but a count too large does no harm: the first read past the
   // end returns false.
   for (uint32_t i = 0; i < count; i++) {
      uint32_t type, name_length, changed;
      if (!r.card(1, &type) || !r.skip(1) || !r.card(2, &name_length) || !r.has(name_length))
         return false;
      const std::string setting(reinterpret_cast<const char *>(&bytes[r.at]), name_length);
      // Names are padded to four bytes: one of 5 bytes is followed by 3 more, one of 20 by none.
      if (!r.skip_padded(name_length) || !r.card(4, &changed))
         return false;
      uint32_t v;
      switch (type) {
      case integer_setting:
         if (!r.card(4, &v))
            return false;
         // Only an integer setting can match; a string or colour of the same name is stepped over.
         if (setting == name) {
            *value = static_cast<int32_t>(v);
            return true;
         }
         break;
      case string_setting:
         if (!r.card(4, &v) || !r.skip_padded(v))
            return false;
         break;
      case colour_setting:
         // A colour is four 16-bit channels, with no length in front.
         if (!r.skip(8))
            return false;
         break;
      default:
         // The size of an unknown type is unknown too, so the next setting could not be found.
         return false;
      }
   }
   return false;
}

namespace {

// The manager's property, or nothing; the manager may go away while it is
// read, which the error trap absorbs.
std::vector<uint8_t> settings_property(Display *d) {
   char selection[32];
   snprintf(selection, sizeof selection, "_XSETTINGS_S%d", DefaultScreen(d));
   const Window owner = XGetSelectionOwner(d, XInternAtom(d, selection, False));
   // No owner means no settings manager is running on this screen.
   if (owner == None)
      return {};
   const Atom settings = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
   begin_error_trap(d);
   Atom type = None;
   int format = 0;
   unsigned long items = 0, left = 0;
   unsigned char *data = nullptr;
   // At most a megabyte: a desktop's settings are a few kilobytes.
   const int got = XGetWindowProperty(d, owner, settings, 0, 256 * 1024, False, settings, &type,
                                      &format, &items, &left, &data);
   const bool failed = end_error_trap(d);
   std::vector<uint8_t> bytes;
   // With format 8 the item count is a count of bytes; any other format or type is treated as no
   // settings at all.
   if (!failed && got == Success && data && format == 8 && type == settings)
      bytes.assign(data, data + items);
   // Xlib allocated the data, so it is freed even when its contents were turned down.
   if (data)
      XFree(data);
   return bytes;
}

} // namespace

bool desktop_reduces_animations() {
   Display *d = XOpenDisplay(nullptr);
   if (!d)
      return false;
   const std::vector<uint8_t> bytes = settings_property(d);
   // The bytes are a copy, so the connection can close before they are parsed.
   XCloseDisplay(d);
   int32_t enabled = 1;
   return xsettings_integer(bytes, "Gtk/EnableAnimations", &enabled) && enabled == 0;
}
