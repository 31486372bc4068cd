// The fire palette written from its ranges, independently of the builder's
// counters: what the palette test checks against and what screenshots show.
#pragma once

struct fire_colour {
   int r, g, b;
};

// A colour as the library's palette entry (RGB), whose components are bytes.
template <typename entry> entry as_entry(const fire_colour &c) {
   return {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
           static_cast<unsigned char>(c.b), 0};
}

// Entry i, in 6-bit components.
inline fire_colour fire_ramp(int i) {
   if (i <= 15)
      return {0, 0, i + 1};
   if (i <= 31)
      return {i - 15, 0, 31 - i};
   if (i <= 78)
      return {i - 15, 0, 0};
   if (i <= 141)
      return {63, i - 78, 0};
   if (i <= 204)
      return {63, 63, i - 141};
   return {63, 63, 63};
}

// A 6-bit component as a 24-bit X visual shows it: the library widens it by
// repeating its top bits.
inline int widen_six_bits(int six) { return six << 2 | six >> 4; }

// Pairs measured on Xvfb at 24 bits, in the library's own 320x200 window
// (allegro.cfg naming XWIN), which converts the palette itself: what the
// widening above must give.
struct measured_widening {
   int six, eight;
};
inline constexpr measured_widening measured_widenings[] = {
    {0, 0},    {1, 4},    {2, 8},    {3, 12},   {4, 16},   {5, 20},   {6, 24},   {7, 28},
    {8, 32},   {9, 36},   {10, 40},  {11, 44},  {12, 48},  {13, 52},  {14, 56},  {15, 60},
    {16, 65},  {17, 69},  {18, 73},  {19, 77},  {20, 81},  {21, 85},  {22, 89},  {23, 93},
    {24, 97},  {25, 101}, {26, 105}, {27, 109}, {28, 113}, {29, 117}, {30, 121}, {31, 125},
    {32, 130}, {33, 134}, {34, 138}, {35, 142}, {36, 146}, {37, 150}, {38, 154}, {39, 158},
    {40, 162}, {41, 166}, {42, 170}, {43, 174}, {44, 178}, {45, 182}, {46, 186}, {47, 190},
    {48, 195}, {49, 199}, {50, 203}, {51, 207}, {52, 211}, {53, 215}, {54, 219}, {55, 223},
    {56, 227}, {57, 231}, {58, 235}, {59, 239}, {60, 243}, {61, 247}, {62, 251}, {63, 255},
};

// Entry i as a 24-bit X visual shows it.
inline fire_colour fire_on_screen(int i) {
   const fire_colour c = fire_ramp(i);
   return {widen_six_bits(c.r), widen_six_bits(c.g), widen_six_bits(c.b)};
}
