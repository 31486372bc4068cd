// The decoding child's work as a module, flame-image-decoder.so: the readers,
// the desktop's loader and its warm-up. flame-pictures itself then links none
// of gdk-pixbuf, GIO, GLib and the libraries they bring, which it would load
// at every start and unload at every end; its decoding child loads them,
// right after it is forked, while the sniffer tells the kind.
#include "decoder_module_entry.h"
#include "image_reader.h"

void flame_image_decode(const bytes &data, int report_fd, int told) {
   decode_and_report(data, report_fd, true, told);
}
