// Window grouping of neighbouring MAs, run by the strand thread before filtering.
#pragma once

#include <cstdint>

#include "common/ma_list.h"
#include "common/search_setup.h"
#include "postprocess/grouping_workspace.h"

// Groups the whole list, text chunk by text chunk, in passes of growing
// windows; absorbed MAs are freed. Leaves list.last->next null.
void regroup_feature(const SearchSetup& setup, MAList& list, GroupingWorkspace& ws);

// One pass over the run of MAs of one text chunk starting at `run_first`;
// `before_run` is the MA preceding the run in the list (null when the run
// opens the list), needed to unlink an absorbed first MA. Returns the first
// MA of the next run, null at the end of the list.
MA* main_regroup(const SearchSetup& setup, MA* run_first, MA* before_run, MAList& list, GroupingWorkspace& ws);

// Links the element's MA to its best predecessors in the tree.
void link_MA(const SearchSetup& setup, list_MA* element, GroupingWorkspace& ws);

// Lets every MA whose right2 is below `limit` leave the window, joining it
// to its best successor where both agree.
void window_deleter(const SearchSetup& setup, int64_t limit, GroupingWorkspace& ws);

// Empties the tree and the window queue at the end of a pass.
void clear_tree(GroupingWorkspace& ws);

// The window after `window` for growth coefficient `coef` > 1:
// floor(window * coef) + 1, at least window + 1, or -1 once it exceeds `window_max`.
int64_t next_window(int64_t window, double coef, int64_t window_max);
