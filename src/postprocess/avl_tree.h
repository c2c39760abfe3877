// The grouping tree: AVL tree of diagonal buckets keyed by end diagonal.
#pragma once

#include <cstdint>

#include "common/grouping_tree.h"

diagonal_bucket* tree_find_nearest(GroupingTree* tree, int64_t key);
diagonal_bucket* new_avl_node(GroupingTree* tree, int64_t key);
list_MA* tree_q_delete(GroupingTree* tree, MA* ma);
