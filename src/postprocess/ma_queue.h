// The containers of window grouping: list elements standing for MAs, the MA
// queue ordered by text end, the four-slot link tables and the diagonal
// bucket (data of one grouping-tree node). All belong to one strand thread's
// grouping pass; nothing here is shared between threads.
#pragma once

#include <cstdint>

#include "common/ma.h"

struct table_MA;

// One MA in a queue. In a bucket (a "prod_and_cust") it owns its two tables.
struct list_MA {
  MA* ma;              // the MA this element stands for
  list_MA* next;       // next element of its queue, null at the tail
  list_MA* prev;       // previous element of its queue, null at the head
  list_MA* link;       // bucket element: the same MA's element in the window queue
  table_MA* customer;  // best successors; null in window-queue elements
  table_MA* producer;  // best predecessors; null in window-queue elements
  Tuple* last_tuple;   // bucket element: last tuple of ma's chain, kept so the
                       // neighbour search need not walk chains; null otherwise
};

// Doubly linked queue, ascending by ma->right2, equal values in insertion order.
struct MAQueue {
  list_MA* head = nullptr;
  list_MA* tail = nullptr;
};

// At most four links, slots 0 .. used-1 sorted by value descending.
struct table_MA {
  int64_t used;
  int64_t value[4];
  list_MA* item[4];
};

// All elements of MAs ending on one diagonal, chained to the neighbouring
// buckets in key order.
struct diagonal_bucket {
  int64_t key;            // end diagonal right1 - right2
  MAQueue members;        // the bucket's elements
  diagonal_bucket* prev;  // next smaller key, null if none
  diagonal_bucket* next;  // next larger key, null if none
};
