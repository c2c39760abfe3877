// Containers of window grouping: the MA queue, the link tables and buckets.
#pragma once

#include <cstdint>

#include "postprocess/ma_queue.h"

// Allocates an element for `ma` (with `link`, no tables) and inserts it behind
// every element whose MA has a right2 not larger than ma's.
list_MA* queue_push_and_sort_MA(MAQueue* queue, MA* ma, list_MA* link);
// Unlinks and returns the first element standing for `ma` (not freed); null
// with a warning when there is none.
list_MA* queue_extract_MA(MAQueue* queue, MA* ma);
// Unlinks and returns the head; null on an empty queue.
list_MA* queue_pop_MA(MAQueue* queue);
// Unlinks an element known to be in `queue`, in constant time.
void queue_unlink_MA(MAQueue* queue, list_MA* element);

// Makes `bucket` hold a new element for the window element's MA, with two
// empty tables, and chains the bucket next to `neighbour` (the nearest bucket
// before the new node was made). Null at once when `bucket` is null.
list_MA* new_data(diagonal_bucket* bucket, diagonal_bucket* neighbour, list_MA* window_element);
// Removes the bucket from the key-ordered chain.
void bucket_unlink(diagonal_bucket* bucket);

void table_MA_init(table_MA* table);
// 1 when (element, value) was taken, 0 when a full table rejected it. `owner`
// holds the table; an evicted element loses its reverse link to the owner.
int64_t table_MA_insert(table_MA* table, list_MA* element, int64_t value, list_MA* owner);
// Removes the first slot holding `element`, shifting later slots down; a
// missing element is reported and leaves the table unchanged. Returns 1.
int64_t table_MA_delete(table_MA* table, list_MA* element);
