// TupleList: a chain of tuples lying close to each other, built by the scan
// and consumed by hit assembly. A scan's lists form a singly linked chain in
// creation order that begins with a sentinel list (head null).
#pragma once

#include "common/tuple.h"

struct TupleList {
  TupleList* next;  // next list of the same chain, null at the end
  Tuple* head;      // first tuple of the chain; null in the sentinel
};

// The chain of one scan: `first` is the sentinel, `last` the list the scan
// appends behind (the sentinel while the chain is empty).
struct ListChain {
  TupleList* first = nullptr;
  TupleList* last = nullptr;
};

// Pooled tuples and lists an assembly has given back, chained through
// `next`, newest first. The scan takes them back into its pool only after
// joining that assembly.
struct TupleReturns {
  Tuple* tuples = nullptr;
  Tuple* tuples_last = nullptr;
  TupleList* lists = nullptr;
  TupleList* lists_last = nullptr;
};
