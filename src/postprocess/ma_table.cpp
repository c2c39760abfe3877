/*
 * Keeps the MA queues, the key-ordered chain of diagonal buckets and the four-slot link tables
 * consistent while elements come and go. A bucket element made by new_data points through its link
 * at the same MA's window-queue element and owns two tables. A link between two bucket elements is
 * held twice, in the producer table of one and the customer table of the other, so an eviction
 * must be mirrored on the far side. Unlinking frees nothing; the element goes back to the caller.
 */
#include "postprocess/ma_table.h"

#include <cstdio>
#include <cstdlib>

#include "common/failure.h"

list_MA* queue_push_and_sort_MA(MAQueue* queue, MA* ma, list_MA* link) {
  list_MA* element = static_cast<list_MA*>(calloc_or_die(
      1, sizeof(list_MA), "* Allocation Error :\"new_list_MA\", function \"\"queue_push_and_sort_MA\"()\"\n"));
  element->ma = ma;
  element->link = link;

  // MAs arrive roughly in text order, so the place is usually at the tail.
  list_MA* after = queue->tail;
  while (after != nullptr && after->ma->right2 > ma->right2) after = after->prev;

  // A null `after` means an empty queue or only larger right2 values, so the element becomes the
  // head. With right2 values 10, 20, 20, 30, a new 20 steps over 30 and lands behind the second
  // 20.
  element->prev = after;
  if (after != nullptr) {
    element->next = after->next;
    after->next = element;
  } else {
    element->next = queue->head;
    queue->head = element;
  }
  // In an empty queue the old head was null, so the new element becomes the tail as well.
  if (element->next != nullptr) element->next->prev = element;
  else queue->tail = element;
  return element;
}

void queue_unlink_MA(MAQueue* queue, list_MA* element) {
  if (element->prev != nullptr) element->prev->next = element->next;
  else queue->head = element->next;
  if (element->next != nullptr) element->next->prev = element->prev;
  else queue->tail = element->prev;
  // Cleared only after both neighbours were joined through these pointers.
  element->next = nullptr;
  element->prev = nullptr;
}

list_MA* queue_extract_MA(MAQueue* queue, MA* ma) {
  list_MA* element = queue->head;
  while (element != nullptr && element->ma != ma) element = element->next;
  if (element == nullptr) {
    std::fprintf(stderr, "* Warning : \"queue_extract_MA() : missing MA in the queue\" \n");
    return nullptr;
  }
  queue_unlink_MA(queue, element);
  return element;
}

// As the queue ascends by right2, the MA ending first in the text leaves first.
list_MA* queue_pop_MA(MAQueue* queue) {
  list_MA* element = queue->head;
  if (element == nullptr) return nullptr;
  queue_unlink_MA(queue, element);
  return element;
}

list_MA* new_data(diagonal_bucket* bucket, diagonal_bucket* neighbour, list_MA* window_element) {
  // Tested before any allocation, so a null bucket leaves nothing to free.
  if (bucket == nullptr) return nullptr;
  list_MA* first = static_cast<list_MA*>(
      calloc_or_die(1, sizeof(list_MA), "* Allocation Error :\"first\", function \"\"new_data()\"()\"\n"));
  first->ma = window_element->ma;
  first->link = window_element;

  // An MA with right1 = 120 and right2 = 100 gets key 20.
  bucket->key = first->ma->right1 - first->ma->right2;
  bucket->prev = nullptr;
  bucket->next = nullptr;
  bucket->members.head = first;
  bucket->members.tail = first;

  first->customer = static_cast<table_MA*>(calloc_or_die(
      1, sizeof(table_MA), "* Allocation Error :\"first->customer\", function \"\"new_data()\"()\"\n"));
  first->producer = static_cast<table_MA*>(calloc_or_die(
      1, sizeof(table_MA), "* Allocation Error :\"first->producer\", function \"\"new_data()\"()\"\n"));

  if (neighbour != nullptr) {
    if (neighbour->key > bucket->key) {
      // The tree had no smaller key, so the neighbour was the smallest.
      bucket->next = neighbour;
      // With no smaller key in the chain, the neighbour has no predecessor that would need
      // relinking.
      neighbour->prev = bucket;
    } else {
      bucket->prev = neighbour;
      bucket->next = neighbour->next;
      // The old successor must be hooked up before neighbour->next is overwritten. Inserting 7
      // beside 5 in the chain 5, 9 gives 5, 7, 9.
      if (neighbour->next != nullptr) neighbour->next->prev = bucket;
      neighbour->next = bucket;
    }
  }
  return first;
}

void bucket_unlink(diagonal_bucket* bucket) {
  if (bucket->prev != nullptr) bucket->prev->next = bucket->next;
  if (bucket->next != nullptr) bucket->next->prev = bucket->prev;
  bucket->prev = nullptr;
  bucket->next = nullptr;
}

void table_MA_init(table_MA* table) { *table = table_MA{}; }

int64_t table_MA_insert(table_MA* table, list_MA* element, int64_t value, list_MA* owner) {
  int64_t k = 0;
  if (table->used < 4) {
    k = table->used;
    table->used += 1;
  } else {
    // A tie with the weakest link is refused, so the older one stays. For values 9, 7, 7, 4 a new
    // 4 is rejected, while an 8 evicts the 4 and moves up to slot 1.
    if (table->value[3] >= value) return 0;
    // The evicted element must forget the owner too, or it would keep a link
    // the owner no longer holds.
    list_MA* evicted = table->item[3];
    // The table's address tells which side the owner is on: an entry in its producer table has the
    // owner among its customers, and the reverse.
    if (table == owner->producer) table_MA_delete(evicted->customer, owner);
    else if (table == owner->customer) table_MA_delete(evicted->producer, owner);
    else std::fprintf(stderr, "* Warning : \"table_MA_insert() : missing l in concurrent list\" \n");
    k = 3;
  }
  table->item[k] = element;
  table->value[k] = value;
  // Strictly larger values move up: an equal value stays behind the older one.
  while (k > 0 && table->value[k - 1] < table->value[k]) {
    list_MA* item = table->item[k - 1];
    int64_t v = table->value[k - 1];
    table->item[k - 1] = table->item[k];
    table->value[k - 1] = table->value[k];
    table->item[k] = item;
    table->value[k] = v;
    --k;
  }
  return 1;
}

int64_t table_MA_delete(table_MA* table, list_MA* element) {
  int64_t k = 0;
  while (k < table->used && table->item[k] != element) ++k;
  if (k == table->used) {
    std::fprintf(stderr, "* Warning : \"table_MA_delete() element not found\" \n");
    return 1;
  }
  // Shifting down instead of swapping in the last slot keeps the values descending, which
  // insertion relies on to find the weakest link in slot 3.
  for (; k + 1 < table->used; ++k) {
    table->item[k] = table->item[k + 1];
    table->value[k] = table->value[k + 1];
  }
  table->item[table->used - 1] = nullptr;
  table->value[table->used - 1] = 0;
  table->used -= 1;
  return 1;
}
