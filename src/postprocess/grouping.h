// Window grouping of neighbouring MAs, run by the strand thread before filtering.
#pragma once

#include <cstdint>

#include "common/feature.h"

// Groups f's whole MA list, text chunk by text chunk, in passes of growing
// windows; absorbed MAs are freed. Leaves ma_last->next null.
void regroup_feature(feature* f);

// One pass over the run of MAs of one text chunk starting at `run_first`;
// `before_run` is the MA preceding the run in f's list (null when the run
// opens the list), needed to unlink an absorbed first MA. Returns the first
// MA of the next run, null at the end of the list.
MA* main_regroup(MA* run_first, MA* before_run, feature* f);

// Links the element's MA to its best predecessors in the tree.
void link_MA(list_MA* element, feature* f);

// Lets every MA whose right2 is below `limit` leave the window, joining it
// to its best successor where both agree.
void window_deleter(int64_t limit, feature* f);

// Empties the tree and the window queue at the end of a pass.
void clear_tree(feature* f);

// The window after `window` for growth coefficient `coef` > 1:
// floor(window * coef) + 1, at least window + 1, or -1 once it exceeds `window_max`.
int64_t next_window(int64_t window, double coef, int64_t window_max);
