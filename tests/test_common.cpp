// The facts every part shares, against the library's own tables and against
// headers written out byte by byte.
#include "common/bytes.h"
#include "common/colour.h"
#include "common/pcx_header.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// The window, the recording, the icon and the image reader all widen colours
// the way the library does for its own 8-bit screens.
TEST(Colour, WideningIsTheLibrarysForEverySixBitValue) {
   // All 64 values a six-bit channel can have, up to 63, which widens to 255.
   for (int six = 0; six < 64; six++) {
      SCOPED_TRACE(six);
      EXPECT_EQ(eight_bit_channel(six), _rgb_scale_6[six]);
   }
}

TEST(Bytes, ReadInTheirOrder) {
   // Four different bytes, so a swap of any two shows in the result. The 16-bit readers use just
   // the first two.
   const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78};
   EXPECT_EQ(little_endian_16(bytes), 0x3412u);
   EXPECT_EQ(big_endian_16(bytes), 0x1234u);
   EXPECT_EQ(little_endian_32(bytes), 0x78563412u);
   EXPECT_EQ(big_endian_32(bytes), 0x12345678u);
   // With the top bit set in every byte, a reader that sign-extended a byte or the result would
   // show here.
   const unsigned char top[] = {0xFF, 0xFF, 0xFF, 0xFF};
   EXPECT_EQ(little_endian_32(top), 0xFFFFFFFFu);
}

// The header fields to write, then what reading them must give. `width` and `height` count only
// when `fault` is none; the faulty rows leave them 0.
struct pcx_case {
   const char *name;
   int manufacturer, encoding, bits, planes;
   int xmin, ymin, xmax, ymax, bytes_per_line;
   pcx_fault fault;
   long width, height;
};

// Both corners belong to the picture, so a side is max - min + 1: 5 to 104 is 100 wide, 7 to 56 is
// 50 high, and 3 to 3 is one pixel. A maximum one below the minimum would give 0, the nearest case
// without a size. Each faulty row departs from the first row in one respect, so no other fault can
// be the one reported.
const pcx_case pcx_cases[] = {
    {"palette_picture", 10, 1, 8, 1, 0, 0, 319, 199, 320, pcx_fault::none, 320, 200},
    {"rgb_picture_with_offset_corner", 10, 1, 8, 3, 5, 7, 104, 56, 100, pcx_fault::none, 100, 50},
    {"one_pixel", 10, 1, 8, 1, 3, 3, 3, 3, 2, pcx_fault::none, 1, 1},
    {"another_signature", 11, 1, 8, 1, 0, 0, 319, 199, 320, pcx_fault::not_pcx, 0, 0},
    {"stored_raw", 10, 0, 8, 1, 0, 0, 319, 199, 320, pcx_fault::not_run_length, 0, 0},
    {"four_bits", 10, 1, 4, 1, 0, 0, 319, 199, 320, pcx_fault::not_8_bit, 0, 0},
    {"four_planes", 10, 1, 8, 4, 0, 0, 319, 199, 320, pcx_fault::not_8_bit, 0, 0},
    {"xmax_below_xmin", 10, 1, 8, 1, 10, 0, 9, 199, 320, pcx_fault::no_size, 0, 0},
    {"ymax_below_ymin", 10, 1, 8, 1, 0, 10, 319, 9, 320, pcx_fault::no_size, 0, 0},
};

class PcxHeader : public testing::TestWithParam<pcx_case> {};

// Writes the low byte first, as the header stores it: 319 becomes 0x3F, 0x01. It is written out
// here so that the test doesn't depend on the readers it checks.
void put_16(unsigned char *at, int value) {
   at[0] = static_cast<unsigned char>(value & 0xFF);
   at[1] = static_cast<unsigned char>(value >> 8);
}

TEST_P(PcxHeader, GivesTheSizeOrTheFault) {
   const pcx_case &c = GetParam();
   unsigned char bytes[pcx_header_size];
   // The bytes no case sets are zero, not whatever was on the stack.
   memset(bytes, 0, sizeof bytes);
   bytes[0] = static_cast<unsigned char>(c.manufacturer);
   // The version byte, the same in every case.
   bytes[1] = 5;
   bytes[2] = static_cast<unsigned char>(c.encoding);
   bytes[3] = static_cast<unsigned char>(c.bits);
   put_16(bytes + 4, c.xmin);
   put_16(bytes + 6, c.ymin);
   put_16(bytes + 8, c.xmax);
   put_16(bytes + 10, c.ymax);
   bytes[65] = static_cast<unsigned char>(c.planes);
   put_16(bytes + 66, c.bytes_per_line);
   pcx_header header{};
   ASSERT_EQ(read_pcx_header(bytes, &header), c.fault);
   // The size is compared only after a good read; nothing is asked of `header` after a fault.
   if (c.fault == pcx_fault::none) {
      EXPECT_EQ(header.width, c.width);
      EXPECT_EQ(header.height, c.height);
      EXPECT_EQ(header.planes, c.planes);
      EXPECT_EQ(header.bytes_per_line, c.bytes_per_line);
   }
}

INSTANTIATE_TEST_SUITE_P(Headers, PcxHeader, testing::ValuesIn(pcx_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Lines are the width, padded to an even length, and nothing else.
TEST(PcxHeader, LineLengthIsTheWidthOrOneMore) {
   // 320 takes lines of 320 or 321, but neither 319, which is too short for the pixels, nor 322. A
   // line of 0 is refused even for a width of 1.
   const struct {
      long width, bytes_per_line;
      bool fits;
   } cases[] = {{320, 320, true},  {319, 320, true},  {320, 321, true},
                {320, 319, false}, {320, 322, false}, {1, 0, false}};
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << " wide, lines of " << c.bytes_per_line);
      // Only the width and the line length vary; the two values between them stay 1.
      EXPECT_EQ(pcx_line_length_fits({c.width, 1, 1, c.bytes_per_line}), c.fits);
   }
}

} // namespace
