// Containers of window grouping: the MA queue, the link tables and buckets.
#pragma once

#include <cstdint>

#include "common/ma_queue.h"

list_MA* queue_push_and_sort_MA(MAQueue* queue, MA* ma, list_MA* link);
list_MA* queue_extract_MA(MAQueue* queue, MA* ma);
list_MA* queue_pop_MA(MAQueue* queue);

list_MA* new_data(diagonal_bucket* bucket, diagonal_bucket* neighbour, list_MA* window_element);
void bucket_unlink(diagonal_bucket* bucket);

void table_MA_init(table_MA* table);
int64_t table_MA_insert(table_MA* table, list_MA* element, int64_t value, list_MA* owner);
int64_t table_MA_delete(table_MA* table, list_MA* element);
