// The fire palette written from its ranges, independently of the builder's
// counters: what the palette test checks against and what screenshots show.
#pragma once

struct fire_colour {
   int r, g, b;
};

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

// Entry i as a 24-bit X visual shows it: the library widens 6-bit components
// by repeating the top bits (measured on Xvfb: 63 is 255, 52 is 211).
inline fire_colour fire_on_screen(int i) {
   const fire_colour c = fire_ramp(i);
   auto widen = [](int six) { return six << 2 | six >> 4; };
   return {widen(c.r), widen(c.g), widen(c.b)};
}
