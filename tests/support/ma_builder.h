// Hand-built MAs and letter arrays for the post-processing tests. MAs and
// tuples are allocated like the real ones, so FreeMA releases them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/alignment_records.h"
#include "common/letter_codes.h"
#include "common/ma.h"
#include "common/tuple.h"

namespace sarn_test {

// Letter codes of a string over kLetterTable.
inline std::vector<int8_t> letter_codes(const std::string& letters) {
  std::vector<int8_t> out;
  for (char ch : letters) {
    const char* at = std::find(kLetterTable, kLetterTable + 32, ch);
    out.push_back(static_cast<int8_t>(at - kLetterTable));
  }
  return out;
}

// An ungapped segment: query [qstart, qstart + size) against text [tstart, tstart + size).
struct Segment {
  int64_t qstart;
  int64_t tstart;
  int64_t size;
};

inline MA* make_ma(int64_t left1, int64_t left2, int64_t right1, int64_t right2,
                   std::initializer_list<Segment> segments = {}) {
  MA* ma = static_cast<MA*>(std::calloc(1, sizeof(MA)));
  ma->left1 = left1;
  ma->left2 = left2;
  ma->right1 = right1;
  ma->right2 = right2;
  ma->tuples = new_tuple_block(static_cast<int64_t>(segments.size()));
  Tuple* t = ma->tuples;
  for (const Segment& s : segments) {
    t->end = s.tstart + s.size;
    t->diag = s.tstart - s.qstart;
    t->size = s.size;
    t = t->next;
  }
  return ma;
}

}  // namespace sarn_test
