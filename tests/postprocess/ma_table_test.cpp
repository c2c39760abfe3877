#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "postprocess/ma_table.h"

namespace {

MA make_ma(int64_t right2) {
  MA ma{};
  ma.right2 = right2;
  return ma;
}

// The queue's MAs head to tail, checking the back links on the way.
std::vector<MA*> queue_order(const MAQueue& q) {
  std::vector<MA*> out;
  const list_MA* prev = nullptr;
  for (const list_MA* e = q.head; e != nullptr; e = e->next) {
    EXPECT_EQ(e->prev, prev);
    out.push_back(e->ma);
    prev = e;
  }
  EXPECT_EQ(q.tail, prev);
  return out;
}

void free_queue(MAQueue* q) {
  while (list_MA* e = queue_pop_MA(q)) std::free(e);
}

// A bucket element with its two tables, as grouping makes them.
list_MA* make_pac() {
  list_MA* e = static_cast<list_MA*>(std::calloc(1, sizeof(list_MA)));
  e->customer = static_cast<table_MA*>(std::calloc(1, sizeof(table_MA)));
  e->producer = static_cast<table_MA*>(std::calloc(1, sizeof(table_MA)));
  return e;
}

void free_pac(list_MA* e) {
  std::free(e->customer);
  std::free(e->producer);
  std::free(e);
}

struct Slot {
  list_MA* item;
  int64_t value;
};

std::vector<Slot> slots(const table_MA& t) {
  std::vector<Slot> out;
  for (int64_t k = 0; k < t.used; ++k) out.push_back({t.item[k], t.value[k]});
  for (int64_t k = t.used; k < 4; ++k) EXPECT_EQ(t.item[k], nullptr) << "slot " << k;
  return out;
}

void expect_slots(const table_MA& t, const std::vector<Slot>& want) {
  std::vector<Slot> got = slots(t);
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].item, want[k].item) << "slot " << k;
    EXPECT_EQ(got[k].value, want[k].value) << "slot " << k;
  }
}

}  // namespace

// Ascending right2, equal values in insertion order; a smaller value than
// all becomes the head, the first push sets head and tail.
TEST(MAQueue, PushKeepsTextEndOrderAndPutsTiesBehind) {
  MA m[6] = {make_ma(5), make_ma(3), make_ma(5), make_ma(1), make_ma(5), make_ma(4)};
  MAQueue q;
  list_MA* first = queue_push_and_sort_MA(&q, &m[0], nullptr);
  EXPECT_EQ(q.head, first);
  EXPECT_EQ(q.tail, first);
  list_MA marker{};
  for (int k = 1; k < 6; ++k) {
    list_MA* e = queue_push_and_sort_MA(&q, &m[k], k == 2 ? &marker : nullptr);
    EXPECT_EQ(e->ma, &m[k]);
    EXPECT_EQ(e->link, k == 2 ? &marker : nullptr);
    EXPECT_EQ(e->customer, nullptr);
    EXPECT_EQ(e->producer, nullptr);
  }
  std::vector<MA*> want = {&m[3], &m[1], &m[5], &m[0], &m[2], &m[4]};
  EXPECT_EQ(queue_order(q), want);
  free_queue(&q);
}

TEST(MAQueue, ExtractUnlinksFromAnyPlaceAndWarnsWhenMissing) {
  MA m[4] = {make_ma(1), make_ma(2), make_ma(3), make_ma(4)};
  MAQueue q;
  for (MA& ma : m) queue_push_and_sort_MA(&q, &ma, nullptr);

  for (int k : {1, 0, 3}) {  // middle, head, tail
    list_MA* e = queue_extract_MA(&q, &m[k]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ma, &m[k]);
    std::free(e);
  }
  EXPECT_EQ(queue_order(q), std::vector<MA*>{&m[2]});

  testing::internal::CaptureStderr();
  EXPECT_EQ(queue_extract_MA(&q, &m[1]), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"queue_extract_MA() : missing MA in the queue\" \n");
  EXPECT_EQ(queue_order(q), std::vector<MA*>{&m[2]});
  free_queue(&q);
}

TEST(MAQueue, PopTakesTheHeadUntilEmpty) {
  MAQueue q;
  EXPECT_EQ(queue_pop_MA(&q), nullptr);
  MA m[2] = {make_ma(7), make_ma(2)};
  queue_push_and_sort_MA(&q, &m[0], nullptr);
  queue_push_and_sort_MA(&q, &m[1], nullptr);

  list_MA* e = queue_pop_MA(&q);
  EXPECT_EQ(e->ma, &m[1]);
  EXPECT_EQ(e->next, nullptr);
  EXPECT_EQ(q.head->prev, nullptr);
  std::free(e);
  e = queue_pop_MA(&q);
  EXPECT_EQ(e->ma, &m[0]);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  std::free(e);
  EXPECT_EQ(queue_pop_MA(&q), nullptr);
}

// Best first; an equal value stands behind the older one.
TEST(TableMA, InsertSortsDescendingWithTiesBehind) {
  list_MA* owner = make_pac();
  list_MA* e[4] = {make_pac(), make_pac(), make_pac(), make_pac()};
  const int64_t values[4] = {10, 20, 10, 15};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(table_MA_insert(owner->customer, e[k], values[k], owner), 1);
  expect_slots(*owner->customer, {{e[1], 20}, {e[3], 15}, {e[0], 10}, {e[2], 10}});
  free_pac(owner);
  for (list_MA* x : e) free_pac(x);
}

// A full table rejects a value equal to its smallest; a larger one evicts
// slot 3, whose element then loses the reverse link to the owner, on the side
// matching the table, or with a warning when the owner holds neither table.
TEST(TableMA, FullTableRejectsEqualAndEvictsWithReverseLink) {
  enum Side { kCustomer, kProducer, kNeither };
  for (Side side : {kCustomer, kProducer, kNeither}) {
    SCOPED_TRACE(side);
    list_MA* owner = make_pac();
    table_MA foreign{};
    table_MA* table = side == kCustomer ? owner->customer : side == kProducer ? owner->producer : &foreign;
    list_MA* e[5] = {make_pac(), make_pac(), make_pac(), make_pac(), make_pac()};
    for (int k = 0; k < 4; ++k) {
      table_MA_insert(table, e[k], 40 - 10 * k, owner);
      // The reverse half, as grouping makes it.
      table_MA* reverse = side == kProducer ? e[k]->customer : e[k]->producer;
      table_MA_insert(reverse, owner, 40 - 10 * k, e[k]);
    }
    const std::vector<Slot> full = {{e[0], 40}, {e[1], 30}, {e[2], 20}, {e[3], 10}};

    EXPECT_EQ(table_MA_insert(table, e[4], 10, owner), 0);
    expect_slots(*table, full);

    testing::internal::CaptureStderr();
    EXPECT_EQ(table_MA_insert(table, e[4], 25, owner), 1);
    std::string err = testing::internal::GetCapturedStderr();
    expect_slots(*table, {{e[0], 40}, {e[1], 30}, {e[4], 25}, {e[2], 20}});

    table_MA* evicted_reverse = side == kProducer ? e[3]->customer : e[3]->producer;
    if (side == kNeither) {
      EXPECT_EQ(err, "* Warning : \"table_MA_insert() : missing l in concurrent list\" \n");
      EXPECT_EQ(evicted_reverse->used, 1);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(evicted_reverse->used, 0);
    }
    // The survivors keep their reverse link.
    table_MA* kept_reverse = side == kProducer ? e[2]->customer : e[2]->producer;
    expect_slots(*kept_reverse, {{owner, 20}});
    free_pac(owner);
    for (list_MA* x : e) free_pac(x);
  }
}

TEST(TableMA, DeleteShiftsLaterSlotsDownAndWarnsWhenMissing) {
  list_MA* owner = make_pac();
  list_MA* e[4] = {make_pac(), make_pac(), make_pac(), make_pac()};
  table_MA* t = owner->customer;
  table_MA_insert(t, e[0], 30, owner);
  table_MA_insert(t, e[1], 20, owner);
  table_MA_insert(t, e[2], 10, owner);

  EXPECT_EQ(table_MA_delete(t, e[0]), 1);
  expect_slots(*t, {{e[1], 20}, {e[2], 10}});

  testing::internal::CaptureStderr();
  EXPECT_EQ(table_MA_delete(t, e[3]), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "* Warning : \"table_MA_delete() element not found\" \n");
  expect_slots(*t, {{e[1], 20}, {e[2], 10}});

  // From a full table: slot 3 is cleared.
  table_MA_insert(t, e[0], 5, owner);
  table_MA_insert(t, e[3], 1, owner);
  table_MA_delete(t, e[2]);
  expect_slots(*t, {{e[1], 20}, {e[0], 5}, {e[3], 1}});

  table_MA_init(t);
  expect_slots(*t, {});
  free_pac(owner);
  for (list_MA* x : e) free_pac(x);
}

// new_data fills the bucket and chains it next to the neighbour the tree
// returned: before it when the neighbour's key is larger (it was the
// smallest), else right after it.
TEST(Buckets, NewDataChainsNextToTheNeighbourAndUnlinkJoinsTheGap) {
  EXPECT_EQ(new_data(nullptr, nullptr, nullptr), nullptr);

  MA m[4] = {};
  const int64_t keys[4] = {10, 30, 5, 20};
  MAQueue window;
  list_MA* w[4];
  for (int k = 0; k < 4; ++k) {
    m[k].right2 = 100;
    m[k].right1 = 100 + keys[k];
    w[k] = queue_push_and_sort_MA(&window, &m[k], nullptr);
  }
  diagonal_bucket b[4] = {};
  list_MA* e[4];
  e[0] = new_data(&b[0], nullptr, w[0]);  // 10 alone
  e[1] = new_data(&b[1], &b[0], w[1]);    // 30 after 10
  e[2] = new_data(&b[2], &b[0], w[2]);    // 5 before 10, the smallest
  e[3] = new_data(&b[3], &b[0], w[3]);    // 20 between 10 and 30

  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(b[k].key, keys[k]);
    EXPECT_EQ(b[k].members.head, e[k]);
    EXPECT_EQ(b[k].members.tail, e[k]);
    EXPECT_EQ(e[k]->ma, &m[k]);
    EXPECT_EQ(e[k]->link, w[k]);
    ASSERT_NE(e[k]->customer, nullptr);
    ASSERT_NE(e[k]->producer, nullptr);
    EXPECT_EQ(e[k]->customer->used, 0);
    EXPECT_EQ(e[k]->producer->used, 0);
  }
  auto chain = [&]() {
    std::vector<int64_t> keys_seen;
    const diagonal_bucket* prev = nullptr;
    for (const diagonal_bucket* x = &b[2]; x != nullptr; x = x->next) {
      EXPECT_EQ(x->prev, prev);
      keys_seen.push_back(x->key);
      prev = x;
    }
    return keys_seen;
  };
  EXPECT_EQ(chain(), (std::vector<int64_t>{5, 10, 20, 30}));

  bucket_unlink(&b[3]);
  EXPECT_EQ(b[3].prev, nullptr);
  EXPECT_EQ(b[3].next, nullptr);
  EXPECT_EQ(chain(), (std::vector<int64_t>{5, 10, 30}));

  for (list_MA* x : e) free_pac(x);
  free_queue(&window);
}
