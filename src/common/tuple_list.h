// TupleList: a chain of tuples lying close to each other, built by the scan
// and consumed by hit assembly. A strand worker's lists form a singly linked
// chain in creation order that begins with a sentinel list (head null).
#pragma once

#include "common/tuple.h"

struct TupleList {
  TupleList* next;  // next list of the same worker, null at the end
  Tuple* head;      // first tuple of the chain; null in the sentinel
};
