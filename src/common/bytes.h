// Reading the whole numbers that file headers store as bytes.
#pragma once

#include <cstdint>

inline uint32_t little_endian_16(const unsigned char *p) {
   return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t little_endian_32(const unsigned char *p) {
   return little_endian_16(p) | little_endian_16(p + 2) << 16;
}
inline uint32_t big_endian_16(const unsigned char *p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t big_endian_32(const unsigned char *p) {
   return big_endian_16(p) << 16 | big_endian_16(p + 2);
}
