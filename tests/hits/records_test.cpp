#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/alignment_records.h"
#include "hits/records.h"

namespace {

// A list of tuples with ends 10, 20, ... and diagonals 100, 101, ...
TupleList* make_list(int n, std::vector<Tuple*>* tuples) {
  TupleList* list = CreateTupleList();
  Tuple* prev = nullptr;
  for (int k = 0; k < n; ++k) {
    Tuple* t = CreateTuple(10 * (k + 1), 100 + k, 5);
    tuples->push_back(t);
    if (prev != nullptr) prev->next = t;
    else list->head = t;
    prev = t;
  }
  return list;
}

std::vector<Tuple*> chain_of(Tuple* t) {
  std::vector<Tuple*> out;
  for (; t != nullptr; t = t->next) out.push_back(t);
  return out;
}

}  // namespace

TEST(Records, CreateTupleAndListStartEmpty) {
  Tuple* t = CreateTuple(42, -7, 3);
  EXPECT_EQ(t->next, nullptr);
  EXPECT_EQ(t->end, 42);
  EXPECT_EQ(t->diag, -7);
  EXPECT_EQ(t->size, 3);
  TupleList* sentinel = CreateTupleList();
  EXPECT_EQ(sentinel->next, nullptr);
  EXPECT_EQ(sentinel->head, nullptr);
  TupleList* with = CreateTupleListWith(t);
  EXPECT_EQ(with->head, t);
  EXPECT_EQ(with->next, nullptr);
  TupleList* last = with;
  DeleteTupleList(&with, nullptr, &last, nullptr);  // frees t as well
  EXPECT_EQ(with, nullptr);
  EXPECT_EQ(last, nullptr);
  std::free(sentinel);
}

// CreateMA cuts runs at the head, in the middle and the whole chain, makes
// diagonals true, takes its chunks and strand from the origin and appends to
// the output's list in order.
TEST(Records, CreateMACutsRunsAndSubtractsOffset) {
  AssemblyOutput out;
  ChainOrigin origin;
  origin.diagonal_offset = 100;
  origin.reverse = 1;
  origin.text_chunk = 4;
  origin.query_chunk = 2;

  struct Case {
    int before;  // index of the tuple before the run, -1 none
    int first, last;
    std::vector<int> left_in_list;
  };
  const Case cases[] = {
      {-1, 0, 1, {2, 3, 4}},   // run at the head
      {0, 1, 2, {0, 3, 4}},    // run in the middle
      {2, 3, 4, {0, 1, 2}},    // run at the tail
      {-1, 0, 4, {}},          // whole chain
  };
  int64_t made = 0;
  for (const Case& c : cases) {
    std::vector<Tuple*> t;
    TupleList* list = make_list(5, &t);
    MA* ma = CreateMA(1, 2, 3, 4, list, c.before < 0 ? nullptr : t[c.before], t[c.first], t[c.last], 77, origin, out);
    ++made;

    std::vector<Tuple*> expected_left;
    for (int k : c.left_in_list) expected_left.push_back(t[k]);
    EXPECT_EQ(chain_of(list->head), expected_left);

    // The run's tuples, copied into the MA's block in order, their
    // diagonals made true.
    const std::vector<Tuple*> run = chain_of(ma->tuples);
    ASSERT_EQ(run.size(), static_cast<size_t>(c.last - c.first + 1));
    for (size_t k = 0; k < run.size(); ++k) {
      const int64_t original = c.first + static_cast<int64_t>(k);
      EXPECT_EQ(run[k], ma->tuples + k) << "one block, in order";
      EXPECT_EQ(run[k]->end, 10 * (original + 1));
      EXPECT_EQ(run[k]->diag, original) << "diag made true";
      EXPECT_EQ(run[k]->size, 5);
    }
    for (int k : c.left_in_list) EXPECT_EQ(t[k]->diag, 100 + k) << "tuples left in the list keep D0";

    EXPECT_EQ(ma->left1, 1);
    EXPECT_EQ(ma->left2, 2);
    EXPECT_EQ(ma->right1, 3);
    EXPECT_EQ(ma->right2, 4);
    EXPECT_EQ(ma->score, 77);
    EXPECT_EQ(ma->reverse, 1);
    EXPECT_EQ(ma->chunk, 4);
    EXPECT_EQ(ma->query_chunk, 2);
    EXPECT_EQ(ma->next, nullptr);
    EXPECT_EQ(ma->entropy, 0.0f);
    EXPECT_EQ(ma->indels, 0u);
    EXPECT_EQ(ma->mutations2[2], 0u);
    EXPECT_EQ(out.mas.last, ma);
    EXPECT_EQ(out.align_detected, made);

    TupleList* last = list;
    DeleteTupleList(&list, nullptr, &last, nullptr);
  }
  int64_t count = 0;
  for (MA* m = out.mas.first; m != nullptr; m = m->next) ++count;
  EXPECT_EQ(count, 4);
  EXPECT_EQ(out.returns.tuples, nullptr);  // ordinary tuples move into the MA as they are
  free_MA_list(out.mas);
}

TEST(Records, DeleteTupleListRelinksAndMovesLastBack) {
  TupleList* sentinel = CreateTupleList();
  std::vector<Tuple*> ta, tb;
  TupleList* a = make_list(3, &ta);
  TupleList* b = make_list(0, &tb);  // all tuples already went into MAs
  sentinel->next = a;
  a->next = b;
  TupleList* last = b;

  // Deleting a middle list: the walk goes on at its successor, last unchanged.
  TupleList* walk = a;
  DeleteTupleList(&walk, sentinel, &last, nullptr);
  EXPECT_EQ(walk, b);
  EXPECT_EQ(sentinel->next, b);
  EXPECT_EQ(last, b);

  // Deleting the last list moves last back to the list before it.
  DeleteTupleList(&walk, sentinel, &last, nullptr);
  EXPECT_EQ(walk, nullptr);
  EXPECT_EQ(sentinel->next, nullptr);
  EXPECT_EQ(last, sentinel);
  std::free(sentinel);
}

TEST(Records, DeleteTuplesCutsRunOut) {
  std::vector<Tuple*> t;
  TupleList* list = make_list(4, &t);
  t[2]->size = 0;  // a fully trimmed tuple stays in its chain and is freed with it
  DeleteTuples(list, t[0], t[1], t[2], nullptr);
  EXPECT_EQ(chain_of(list->head), (std::vector<Tuple*>{t[0], t[3]}));
  DeleteTuples(list, nullptr, t[0], t[0], nullptr);
  EXPECT_EQ(chain_of(list->head), (std::vector<Tuple*>{t[3]}));
  TupleList* last = list;
  DeleteTupleList(&list, nullptr, &last, nullptr);
}

TEST(Records, PrintTupleWritesToStandardError) {
  Tuple* t = CreateTuple(120, 30, 7);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  PrintTuple(t);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err,
            "\t tuple : [(       83,       90),(      113,      120)] \t diag :        30 \t size :         7 \n");
  FreeTupleChain(t);
}
