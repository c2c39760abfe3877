// The grouping tree: AVL tree of diagonal buckets keyed by end diagonal.
#pragma once

#include <cstdint>

#include "postprocess/grouping_tree.h"

// The bucket of `key`; else the one with the largest smaller key; else the
// one with the smallest larger key; null on an empty tree.
diagonal_bucket* tree_find_nearest(GroupingTree* tree, int64_t key);
// The bucket of `key`, hanging a new node with an empty bucket when the key
// is absent. The caller fills a new bucket (new_data).
diagonal_bucket* new_avl_node(GroupingTree* tree, int64_t key);
// Takes ma's element out of the bucket of ma's current end diagonal and drops
// the node when its bucket becomes empty. Returns the element, or null.
list_MA* tree_q_delete(GroupingTree* tree, MA* ma);
// As tree_q_delete for an element already known to be in the bucket of `key`:
// unlinks it in constant time instead of searching the bucket.
list_MA* tree_remove_element(GroupingTree* tree, int64_t key, list_MA* element);
