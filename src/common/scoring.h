// Scoring: what the gapped kernels (X-drop extensions, bridges, the banded
// rebuild) compute with. Built by the driver from the options and the
// adjusted matrix; read-only during the search.
#pragma once

#include <cstdint>

#include "common/score_matrix.h"

struct Scoring {
  ScoreMatrix matrix;      // [query letter][text letter], except where a kernel says otherwise
  int64_t gap_open = 0;    // cost of a gap run's first letter, <= 0
  int64_t gap_extend = 0;  // cost of each further letter, <= 0
  int64_t delta = 0;       // diagonal drift of a chain: the band reaches delta + 1 past it
};
