#include "webp_orientation.h"

#include <libexif/exif-data.h>
#include <webp/demux.h>

#include <cstring>

int webp_exif_orientation(const bytes &data) {
   const WebPData whole = {data.data(), data.size()};
   WebPDemuxer *demux = WebPDemux(&whole);
   if (!demux)
      return 0;
   int orientation = 0;
   WebPChunkIterator chunk;
   if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
      // The chunk holds the TIFF structure itself, or (as some writers make
      // it) JPEG's "Exif\0\0" before it, which libexif wants to see.
      bytes exif;
      static const unsigned char header[] = {'E', 'x', 'i', 'f', 0, 0};
      if (chunk.chunk.size < 6 || memcmp(chunk.chunk.bytes, header, 6) != 0)
         exif.assign(header, header + 6);
      exif.insert(exif.end(), chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      if (ExifData *ed = exif_data_new_from_data(exif.data(), static_cast<unsigned>(exif.size()))) {
         ExifEntry *entry = exif_data_get_entry(ed, EXIF_TAG_ORIENTATION);
         if (entry && entry->format == EXIF_FORMAT_SHORT && entry->components == 1) {
            const int value = exif_get_short(entry->data, exif_data_get_byte_order(ed));
            orientation = value >= 1 && value <= 8 ? value : 0;
         }
         exif_data_unref(ed);
      }
      WebPDemuxReleaseChunkIterator(&chunk);
   }
   WebPDemuxDelete(demux);
   return orientation;
}

// (A module of its own: reader_modules.h.)
extern "C" int flame_webp_orientation(const bytes &data) { return webp_exif_orientation(data); }
