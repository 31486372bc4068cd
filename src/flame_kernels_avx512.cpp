#include "flame_kernels_x86.h"

#include <immintrin.h>

#include <utility>

// The burn with AVX-512BW: 64 pixels a register, and a walk of its own. The
// narrower paths go down vertical strips, which leaves their stores 320
// bytes apart; here the frame is walked row by row, all five strips of a row
// at once, since 32 registers hold what the three-row sums need of every
// strip. Each source row is read once, with one load a strip, and every
// target row is written in order, left to right. On Zen 5 that is 1.6 times
// as fast as this file's strips were, whatever the rows' alignment.
//
// The sums work in 16-bit lanes as in the other paths: the low byte of each
// lane is an "even" pixel, the high byte the "odd" one beside it. A strip
// starting at column x loads the row from x + 1, which gives per lane k the
// right neighbours of the even and odd target pixels x + 2k and x + 2k + 1;
// their left neighbours are the same bytes one lane over, taken from the
// strip before (the first strip loads its own).

namespace {

constexpr int strips = 5;
// The last strip runs past the burnt area (257 + 64 > 319): its load and
// its store leave out the two columns beyond.
constexpr int strip_start[strips] = {1, 65, 129, 193, 257};
constexpr __mmask64 all_but_last_two = ~0ull >> 2;
static_assert(strip_start[strips - 1] + 64 - 2 == last_burnt_column + 1, "the strips end there");

using reg = __m512i;

// The left neighbours' lanes: lane 0 from lane 31 of the strip before, lane
// k from lane k - 1 of this one.
reg one_lane_over(reg before, reg here) {
   alignas(64) static const uint16_t from[32] = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
                                                 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
                                                 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
   return _mm512_permutex2var_epi16(before, _mm512_load_si512(from), here);
}

// One source row's sums for one strip: left + centre + right, and left +
// right alone (the middle row's), for the even and the odd pixels.
struct row_sums {
   reg three_even, three_odd, sides_even, sides_odd;
};

// The strip's right neighbours, split into even and odd bytes; kept for the
// next strip's left ones.
struct neighbours {
   reg even, odd;
};

template <int strip> row_sums sum_strip(const uint8_t *row, neighbours *right) {
   const reg low = _mm512_set1_epi16(0x00FF);
   const uint8_t *from = row + strip_start[strip] + 1;
   const reg r = strip == strips - 1 ? _mm512_maskz_loadu_epi8(all_but_last_two, from)
                                     : _mm512_loadu_si512(from);
   const neighbours here{_mm512_and_si512(r, low), _mm512_srli_epi16(r, 8)};
   neighbours left;
   if (strip == 0) {
      const reg l = _mm512_loadu_si512(row);
      left = {_mm512_and_si512(l, low), _mm512_srli_epi16(l, 8)};
   } else {
      left = {one_lane_over(right->even, here.even), one_lane_over(right->odd, here.odd)};
   }
   *right = here;
   row_sums s;
   s.sides_even = _mm512_add_epi16(left.even, here.even);
   s.three_even = _mm512_add_epi16(s.sides_even, left.odd);
   s.sides_odd = _mm512_add_epi16(left.odd, here.odd);
   s.three_odd = _mm512_add_epi16(s.sides_odd, here.even);
   return s;
}

// Sums of up to 2040 shifted right by 3 and packed back into bytes, then
// less 3 where above 2: v - 3 wraps to above v exactly where v is below 3.
reg burnt(reg even, reg odd) {
   constexpr __mmask64 odd_bytes = 0xAAAAAAAAAAAAAAAAull;
   const reg v =
       _mm512_mask_blend_epi8(odd_bytes, _mm512_srli_epi16(even, 3), _mm512_slli_epi16(odd, 5));
   return _mm512_min_epu8(_mm512_sub_epi8(v, _mm512_set1_epi8(3)), v);
}

// What each strip holds between rows: the sums so far of the two target rows
// still open, the one two rows up (all but its bottom row) and the one just
// above (its top row).
struct open_targets {
   reg upper_even[strips], upper_odd[strips], lower_even[strips], lower_odd[strips];
};

template <int strip>
void start_strip(source_rows source, open_targets *open, neighbours *right0, neighbours *right1) {
   const row_sums top = sum_strip<strip>(source[0], right0);
   const row_sums middle = sum_strip<strip>(source[1], right1);
   open->upper_even[strip] = _mm512_add_epi16(top.three_even, middle.sides_even);
   open->upper_odd[strip] = _mm512_add_epi16(top.three_odd, middle.sides_odd);
   open->lower_even[strip] = middle.three_even;
   open->lower_odd[strip] = middle.three_odd;
}

// Source row y completes target row y - 2, is the middle of y - 1 and the
// top of y.
template <int strip>
void burn_strip(const uint8_t *row, uint8_t *out, open_targets *open, neighbours *right) {
   const row_sums s = sum_strip<strip>(row, right);
   const reg done = burnt(_mm512_add_epi16(open->upper_even[strip], s.three_even),
                          _mm512_add_epi16(open->upper_odd[strip], s.three_odd));
   if (strip == strips - 1)
      _mm512_mask_storeu_epi8(out + strip_start[strip], all_but_last_two, done);
   else
      _mm512_storeu_si512(out + strip_start[strip], done);
   open->upper_even[strip] = _mm512_add_epi16(open->lower_even[strip], s.sides_even);
   open->upper_odd[strip] = _mm512_add_epi16(open->lower_odd[strip], s.sides_odd);
   open->lower_even[strip] = s.three_even;
   open->lower_odd[strip] = s.three_odd;
}

template <int... strip>
void burn_rows(source_rows source, target_rows target, std::integer_sequence<int, strip...>) {
   open_targets open;
   neighbours right0, right1;
   (start_strip<strip>(source, &open, &right0, &right1), ...);
   for (int y = 2; y < flame_height; y++) {
      neighbours right;
      (burn_strip<strip>(source[y], target[y - 2], &open, &right), ...);
   }
}

} // namespace

void burn_frame_avx512(source_rows source, target_rows target) {
   burn_rows(source, target, std::make_integer_sequence<int, strips>());
}
