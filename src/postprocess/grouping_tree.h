// The AVL tree of window grouping, keyed by end diagonal, each node carrying
// its diagonal bucket. One per strand worker; empty between passes.
#pragma once

#include <cstdint>

#include "postprocess/ma_queue.h"

struct avl_node {
  int8_t balance;    // height(right) - height(left), -1..1 between operations
  avl_node* left;
  avl_node* right;
  diagonal_bucket bucket;
};

struct GroupingTree {
  avl_node* root = nullptr;   // null when empty
  int64_t depth = 0;          // entries on the path stack
  avl_node* path[256] = {};   // nodes on the path of the last search or insertion
  uint8_t dir[256] = {};      // direction at each entry: 0 left, 1 right
  avl_node* found = nullptr;  // node found by the last path search
};
