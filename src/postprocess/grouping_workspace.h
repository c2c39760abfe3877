// GroupingWorkspace: the work area of window grouping for one strand search
// (the MA queue, the tree of diagonal buckets, the window) and its counters.
// Owned by the strand thread; empty between passes.
#pragma once

#include <cstdint>

#include "postprocess/grouping_tree.h"
#include "postprocess/ma_queue.h"

struct GroupingWorkspace {
  int64_t window = 0;        // window of the current pass
  int64_t window_bound = 0;  // MAs ending before it leave the window (64-bit: genome-sized files)
  MAQueue window_queue;
  GroupingTree grouping_tree;

  // Counters, accumulated over all chunks of the worker.
  int64_t grouping_tests = 0;  // pairs examined for a link
  int64_t align_postpros = 0;  // MAs entered in a pass
  int64_t align_linked = 0;    // joins
};
