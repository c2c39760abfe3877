// Tuple: one ungapped matching segment (one or more overlapping seed hits on
// the same diagonal). Created by the scan, trimmed by hit assembly, then owned
// by the `tuples` chain of exactly one MA.
//
// Coordinates: `end` is the text position one past the segment's last letter.
// `diag` is tpos - qpos + D, where D is the worker's diagonal offset while the
// tuple sits in a TupleList and 0 once it has moved into an MA.
#pragma once

#include <cstdint>

struct Tuple {
  Tuple* next;   // next tuple of the same chain, null at the end
  int64_t end;   // text end (exclusive)
  int64_t diag;  // diagonal, offset D in force (see above)
  int64_t size;  // letters of the segment; >= 0 (0 after a full overlap trim)
};

// Derived positions, D being the diagonal offset in force (D0 in a list, 0 in an MA).
inline int64_t tuple_tstart(const Tuple* t) { return t->end - t->size; }
inline int64_t tuple_tend(const Tuple* t) { return t->end; }
inline int64_t tuple_qend(const Tuple* t, int64_t D) { return D + t->end - t->diag; }
inline int64_t tuple_qstart(const Tuple* t, int64_t D) { return D + t->end - t->diag - t->size; }
