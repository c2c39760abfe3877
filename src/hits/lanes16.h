// Helpers of the kernels that keep 16 signed 16-bit cells in an AVX2
// register (the vectorised bridges and extensions): each is compiled for
// AVX2 and called only where the processor has it.
#pragma once

#include <immintrin.h>

#include <cstdint>

__attribute__((target("avx2"))) inline __m256i set16(int64_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
__attribute__((target("avx2"))) inline __m256i max16(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
__attribute__((target("avx2"))) inline __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
__attribute__((target("avx2"))) inline __m256i pick16(__m256i mask, __m256i yes, __m256i no) {
  return _mm256_blendv_epi8(no, yes, mask);
}

// Bit k set for each lane k whose 16-bit value is all ones.
__attribute__((target("avx2"))) inline uint32_t lane_bits(__m256i m) {
  const __m128i packed = _mm_packs_epi16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  return static_cast<uint32_t>(_mm_movemask_epi8(packed));
}

// The lowest (Max: highest) of the 16 lanes.
template <bool Max>
__attribute__((target("avx2"))) inline int64_t lane_extreme(__m256i v) {
  const auto pick = [](__m128i a, __m128i b) { return Max ? _mm_max_epi16(a, b) : _mm_min_epi16(a, b); };
  __m128i m = pick(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = pick(m, _mm_shuffle_epi32(m, 0x4E));
  m = pick(m, _mm_shuffle_epi32(m, 0xB1));
  m = pick(m, _mm_shufflelo_epi16(m, 0xB1));
  return static_cast<int16_t>(_mm_extract_epi16(m, 0));
}
__attribute__((target("avx2"))) inline int64_t lowest(__m256i v) { return lane_extreme<false>(v); }
__attribute__((target("avx2"))) inline int64_t highest(__m256i v) { return lane_extreme<true>(v); }
