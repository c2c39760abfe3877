// Window grouping of neighbouring MAs, run by the strand thread before filtering.
#pragma once

#include <cstdint>

#include "common/feature.h"

void regroup_feature(feature* f);
MA* main_regroup(MA* run_first, feature* f);
void link_MA(list_MA* element, feature* f);
void window_deleter(int64_t limit, feature* f);
void clear_tree(feature* f);
