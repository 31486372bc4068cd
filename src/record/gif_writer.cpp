// The GIF writer (giflib). The file's one global colour table is the palette
// index for index, so a pixel's index in the file is its heat. After the first
// frame only the rectangle that changed is written, over the frame before
// (nothing is disposed). Delays are in hundredths of a second: each frame's is
// the recording's time until the next one, rounded so that their running sum follows
// the clock (3, 3, 3, 3, 3, 3, 2... at 35 frames a second), and never under 2,
// which browsers would slow down.
#include "frame_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// In the file's hundredths of a second.
constexpr int shortest_delay = shortest_frame_ms / 10;
constexpr int colours = 256;

ColorMapObject *colour_map(const uint8_t (*palette)[3]) {
   GifColorType table[colours];
   for (int i = 0; i < colours; i++)
      table[i] = {palette[i][0], palette[i][1], palette[i][2]};
   return GifMakeMapObject(colours, table);
}

class gif_writer : public frame_writer {
 public:
   explicit gif_writer(const record_request &request)
       : width(request.width), height(request.height),
         source_column(nearest_sources(request.width, flame_width)),
         source_row(nearest_sources(request.height, flame_height)),
         line(static_cast<size_t>(request.width)) {
      // As any file the user writes: the umask decides who may read it.
      const int fd = open(request.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      int error = 0;
      gif = fd >= 0 ? EGifOpenFileHandle(fd, &error) : nullptr;
      if (!gif)
         fail(fd < 0 ? strerror(errno) : GifErrorString(error));
      if (!gif && fd >= 0)
         close(fd);
   }
   ~gif_writer() override {
      int error = 0;
      if (gif)
         EGifCloseFile(gif, &error);
   }

   void write(const recorded_frame &f, double until) override {
      if (written == 0)
         begin(f);
      if (!failure().empty())
         return;
      const int delay = delay_until(until);
      screen_rectangle part{0, 0, flame_width - 1, flame_height - 1};
      ColorMapObject *local = nullptr;
      if (memcmp(f.palette, global, sizeof global) != 0)
         local = colour_map(f.palette);
      else if (written > 0)
         part = changed_part(shown, f.pixels);
      int left, right, top, bottom;
      span_of(source_column, part.left, part.right, &left, &right);
      span_of(source_row, part.top, part.bottom, &top, &bottom);

      GraphicsControlBlock control{DISPOSE_DO_NOT, false, delay, NO_TRANSPARENT_COLOR};
      GifByteType extension[4];
      EGifGCBToExtension(&control, extension);
      const int w = right - left + 1, h = bottom - top + 1;
      if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR ||
          EGifPutImageDesc(gif, left, top, w, h, false, local) == GIF_ERROR)
         note_failure();
      for (int y = top; y <= bottom && failure().empty(); y++) {
         const uint8_t *row = f.pixels + source_row[y] * flame_width;
         for (int x = left; x <= right; x++)
            line[x - left] = row[source_column[x]];
         if (EGifPutLine(gif, line.data(), w) == GIF_ERROR)
            note_failure();
      }
      if (local)
         GifFreeMapObject(local);
      memcpy(shown, f.pixels, sizeof shown);
      written++;
   }

   const char *name() const override { return "the GIF writer"; }

   void finish() override {
      int error = 0;
      if (EGifCloseFile(gif, &error) == GIF_ERROR)
         fail(GifErrorString(error));
      gif = nullptr;
   }

 private:
   void note_failure() { fail(GifErrorString(gif->Error)); }

   // The screen: 4:3, the global colour table, and playing for ever.
   void begin(const recorded_frame &first) {
      EGifSetGifVersion(gif, true);
      ColorMapObject *map = colour_map(first.palette);
      if (EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_ERROR)
         note_failure();
      GifFreeMapObject(map);
      memcpy(global, first.palette, sizeof global);
      const unsigned char forever[3] = {1, 0, 0};
      if (failure().empty() &&
          (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
           EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
           EGifPutExtensionBlock(gif, 3, forever) == GIF_ERROR ||
           EGifPutExtensionTrailer(gif) == GIF_ERROR))
         note_failure();
   }

   // The hundredths of a second from this frame to the next one at `until`.
   int delay_until(double until) {
      const long target = std::lround(until * 100);
      const long delay = std::max<long>(shortest_delay, target - elapsed_cs);
      elapsed_cs += delay;
      return static_cast<int>(std::min<long>(delay, 65535));
   }

   int width, height;
   GifFileType *gif = nullptr;
   std::vector<int> source_column, source_row; // of each GIF column and row
   std::vector<GifPixelType> line;
   uint8_t shown[flame_width * flame_height]; // what the GIF shows after the frames so far
   uint8_t global[colours][3];                // the palette of the global colour table
   long written = 0;
   long elapsed_cs = 0; // the delays written so far
};

} // namespace

std::unique_ptr<frame_writer> open_gif_writer(const record_request &request) {
   return std::make_unique<gif_writer>(request);
}
