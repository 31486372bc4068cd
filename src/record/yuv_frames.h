// A video's frames as ffmpeg reads them: our 320x200 frame enlarged to the
// video's size (nearest neighbour, so the pixels stay sharp) between black
// bars, in the YUV 4:2:0 of BT.601 studio range that the file is tagged with.
#pragma once

#include "frame_writer.h"

#include <cstdint>
#include <vector>

class yuv_frames {
 public:
   explicit yuv_frames(const record_request &request);
   // The three planes of `f`, valid until the next call.
   const std::vector<uint8_t> &convert(const recorded_frame &f);

 private:
   int width, height, left;
   std::vector<int> source_column, source_row;
   std::vector<uint8_t> image;
};
