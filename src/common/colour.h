// How the demo's 6-bit palette components become 8 bits, shared by the window
// and the recording so that both show the same colours.
#pragma once

// Repeats the top bits into the bottom ones, as the library does: 0 stays 0,
// 63 becomes 255.
inline int eight_bit_channel(int six) { return six << 2 | six >> 4; }
