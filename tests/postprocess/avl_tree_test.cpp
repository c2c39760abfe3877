/*
 * Tests the AVL tree that groups MAs by diagonal, right1 - right2. Every diagonal present has one
 * bucket, which lives inside a tree node, holds a list of its MAs and is also chained to the
 * buckets of the next smaller and larger keys. Forest inserts and erases MAs in the order the
 * tree, the buckets and the window queue need, and owns all the memory involved. The tests then
 * compare tree shape, chain and bucket addresses with small worked cases and with a sorted
 * std::map.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "postprocess/avl_tree.h"
#include "postprocess/ma_table.h"

namespace {

// A tree with its MAs, filled the way window grouping fills it.
struct Forest {
  GroupingTree tree;
  // Holds one element per MA, separate from the element in the tree's bucket. The bucket's element
  // points to it through `link`.
  MAQueue window;
  std::vector<MA*> mas;

  // An MA has to outlive its removal from the tree, because tree_q_delete finds the bucket through
  // the MA's own coordinates. The window's elements are separate allocations and are freed last.
  ~Forest() {
    for (MA* ma : mas) {
      if (list_MA* e = tree_q_delete(&tree, ma)) free_element(e);
      std::free(ma);
    }
    while (list_MA* w = queue_pop_MA(&window)) std::free(w);
  }

  // An element taken out of the tree belongs to the caller, together with its two table records.
  static void free_element(list_MA* e) {
    std::free(e->customer);
    std::free(e->producer);
    std::free(e);
  }

  // An MA ending on diagonal `key` (right1 - right2), at text end `right2`.
  MA* insert(int64_t key, int64_t right2 = 1000) {
    // calloc leaves all other fields zero and pairs with the std::free in erase and in the
    // destructor.
    MA* ma = static_cast<MA*>(std::calloc(1, sizeof(MA)));
    ma->right2 = right2;
    ma->right1 = right2 + key;
    mas.push_back(ma);
    list_MA* w = queue_push_and_sort_MA(&window, ma, nullptr);
    // The neighbour has to be looked up before the node is added; afterwards the search would find
    // the new, still empty bucket itself. It is null for the first key.
    diagonal_bucket* nearest = tree_find_nearest(&tree, key);
    diagonal_bucket* b = new_avl_node(&tree, key);
    // A bucket that already has members was found, not created, so the MA only joins its list. An
    // empty head means a new node, and new_data gives it its first element and its place in the
    // chain next to `nearest`.
    if (b->members.head != nullptr) {
      list_MA* e = queue_push_and_sort_MA(&b->members, ma, w);
      e->customer = static_cast<table_MA*>(std::calloc(1, sizeof(table_MA)));
      e->producer = static_cast<table_MA*>(std::calloc(1, sizeof(table_MA)));
    } else {
      new_data(b, nearest, w);
    }
    return ma;
  }

  // Removes ma from the tree and the window.
  void erase(MA* ma) {
    list_MA* e = tree_q_delete(&tree, ma);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->ma, ma);
    // The window element can be reached only through e->link, so it is unlinked and freed before
    // `e` is.
    queue_unlink_MA(&window, e->link);
    std::free(e->link);
    free_element(e);
    // Taken off the list before it is freed, or the destructor would delete and free it a second
    // time.
    mas.erase(std::find(mas.begin(), mas.end(), ma));
    std::free(ma);
  }
};

// Height of the subtree, checking key order, stored balances and AVL shape.
int height(const avl_node* n, int64_t low, int64_t high, int* count) {
  // The bounds are exclusive and tighten on the way down, so a key is checked against all its
  // ancestors and not just its parent. `count` grows by one for each node visited.
  if (n == nullptr) return 0;
  EXPECT_GT(n->bucket.key, low);
  EXPECT_LT(n->bucket.key, high);
  *count += 1;
  int l = height(n->left, low, n->bucket.key, count);
  int r = height(n->right, n->bucket.key, high, count);
  EXPECT_EQ(n->balance, r - l) << "key " << n->bucket.key;
  EXPECT_LE(std::abs(r - l), 1);
  return 1 + std::max(l, r);
}

// The leftmost node holds the smallest key, so its bucket must also be the first in the chain.
// Returns null for an empty tree.
const diagonal_bucket* smallest(const GroupingTree& t) {
  const avl_node* n = t.root;
  if (n == nullptr) return nullptr;
  while (n->left != nullptr) n = n->left;
  return &n->bucket;
}

int members(const diagonal_bucket* b) {
  int k = 0;
  for (const list_MA* e = b->members.head; e != nullptr; e = e->next) ++k;
  return k;
}

}  // namespace

TEST(GroupingTree, FindNearestPrefersEqualThenSmallerThenLarger) {
  Forest f;
  EXPECT_EQ(tree_find_nearest(&f.tree, 0), nullptr);
  f.insert(3);
  f.insert(7);
  struct Case {
    int64_t key;
    int64_t found;
  };
  // Key 5 is equally far from 3 and 7 and goes to the smaller one. Key 1 has nothing below it and
  // gets the larger key 3.
  for (Case c : {Case{3, 3}, {4, 3}, {5, 3}, {7, 7}, {9, 7}, {1, 3}}) {
    diagonal_bucket* b = tree_find_nearest(&f.tree, c.key);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->key, c.found) << "key " << c.key;
  }
}

TEST(GroupingTree, PresentKeyReturnsItsBucketWithoutInserting) {
  Forest f;
  f.insert(3);
  diagonal_bucket* b = tree_find_nearest(&f.tree, 3);
  EXPECT_EQ(new_avl_node(&f.tree, 3), b);
  EXPECT_EQ(f.tree.root->left, nullptr);
  EXPECT_EQ(f.tree.root->right, nullptr);
}

// One of two elements leaves: the bucket stays. The last one leaves: the
// bucket leaves the chain and the tree.
TEST(GroupingTree, DeleteDropsTheBucketWithItsLastElement) {
  Forest f;
  f.insert(1);
  MA* a = f.insert(5, 900);
  MA* b = f.insert(5, 950);
  f.insert(9);
  diagonal_bucket* five = tree_find_nearest(&f.tree, 5);

  f.erase(a);
  EXPECT_EQ(tree_find_nearest(&f.tree, 5), five);
  EXPECT_EQ(members(five), 1);
  EXPECT_EQ(five->members.head->ma, b);

  f.erase(b);
  // With diagonal 5 gone, the search falls back to the next smaller key. `five` must not be read
  // from here on, as its node has left the tree.
  EXPECT_EQ(tree_find_nearest(&f.tree, 5)->key, 1);
  const diagonal_bucket* first = smallest(f.tree);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->key, 1);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->key, 9);
  EXPECT_EQ(first->next->prev, first);
  EXPECT_EQ(first->next->next, nullptr);
}

TEST(GroupingTree, DeleteOfMissingDiagonalWarns) {
  Forest f;
  f.insert(2);
  MA stray{};
  // right2 is 0, so the diagonal is 50. The nearest bucket is 2, and a search that accepted it
  // instead of an equal key would take out the wrong element.
  stray.right1 = 50;
  testing::internal::CaptureStderr();
  EXPECT_EQ(tree_q_delete(&f.tree, &stray), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "* Warning : \"tree_q_delete() searched element not found : data empty\" \n");
}

// The root has two children: its in-order successor is moved into its place,
// and every remaining bucket keeps its address, so chain links stay valid.
TEST(GroupingTree, TwoChildDeletionMovesTheSuccessorNode) {
  Forest f;
  std::map<int64_t, MA*> by_key;
  // This order needs no rotation: 20 stays the root, with 10 and 30 below it and 25 as the left
  // child of 30. That makes 25 the in-order successor of 20.
  for (int64_t key : {20, 10, 30, 25, 35, 5}) by_key[key] = f.insert(key);
  ASSERT_EQ(f.tree.root->bucket.key, 20);
  std::map<int64_t, diagonal_bucket*> address;
  for (auto [key, ma] : by_key) address[key] = tree_find_nearest(&f.tree, key);

  f.erase(by_key[20]);
  ASSERT_EQ(f.tree.root->bucket.key, 25);
  // Copying the successor's contents into the old root would also put key 25 there, but at another
  // address, and the chain's pointers would go wrong.
  EXPECT_EQ(&f.tree.root->bucket, address[25]);
  EXPECT_EQ(f.tree.root->left->bucket.key, 10);
  EXPECT_EQ(f.tree.root->right->bucket.key, 30);
  for (int64_t key : {5, 10, 25, 30, 35}) EXPECT_EQ(tree_find_nearest(&f.tree, key), address[key]);
  EXPECT_EQ(address[25]->prev, address[10]);
  EXPECT_EQ(address[10]->next, address[25]);
  int count = 0;
  height(f.tree.root, INT64_MIN, INT64_MAX, &count);
  EXPECT_EQ(count, 5);
}

// Random inserts and deletes against a sorted reference: AVL shape and
// balances, the key chain, bucket sizes, bucket addresses and find_nearest.
TEST(GroupingTree, RandomOperationsMatchASortedReference) {
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 20; ++round) {
    Forest f;
    std::map<int64_t, std::vector<MA*>> ref;
    std::map<int64_t, const diagonal_bucket*> address;
    // A span of 40 allows only 80 different keys, so buckets collect several MAs; 4000 allows
    // 8000, so most buckets hold one MA and nodes come and go often.
    const int64_t span = round % 2 == 0 ? 40 : 4000;
    for (int step = 0; step < 1500; ++step) {
      // Inserting in 55 of 100 steps lets the tree grow slowly while deletions keep happening. An
      // empty reference forces an insert, as there is nothing to delete.
      bool insert = ref.empty() || rng() % 100 < 55;
      if (insert) {
        int64_t key = static_cast<int64_t>(rng() % (2 * span)) - span;
        MA* ma = f.insert(key, static_cast<int64_t>(rng() % 1000));
        ref[key].push_back(ma);
        // Recorded only when the key is new. The bucket must then stay at this address until its
        // last MA is erased.
        if (ref[key].size() == 1) address[key] = tree_find_nearest(&f.tree, key);
      } else {
        auto it = ref.begin();
        std::advance(it, rng() % ref.size());
        std::vector<MA*>& at = it->second;
        size_t pick = rng() % at.size();
        f.erase(at[pick]);
        at.erase(at.begin() + static_cast<long>(pick));
        if (at.empty()) {
          // The address goes first, because it->first is no longer valid once `it` has been
          // erased.
          address.erase(it->first);
          ref.erase(it);
        }
      }

      int count = 0;
      height(f.tree.root, INT64_MIN, INT64_MAX, &count);
      ASSERT_EQ(count, static_cast<int>(ref.size()));
      const diagonal_bucket* prev = nullptr;
      const diagonal_bucket* b = smallest(f.tree);
      // The map runs in key order, so walking the chain beside it checks order, completeness and
      // back links together.
      for (auto& [key, mas] : ref) {
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->key, key);
        EXPECT_EQ(b, address[key]);
        EXPECT_EQ(b->prev, prev);
        EXPECT_EQ(members(b), static_cast<int>(mas.size()));
        prev = b;
        b = b->next;
      }
      EXPECT_EQ(b, nullptr);

      // Probes reach 10 beyond the key range on both sides: for span 40 they run from -50 to 49,
      // with keys from -40 to 39.
      int64_t probe = static_cast<int64_t>(rng() % (2 * span + 20)) - span - 10;
      const diagonal_bucket* near = tree_find_nearest(&f.tree, probe);
      if (ref.empty()) {
        EXPECT_EQ(near, nullptr);
      } else {
        auto up = ref.lower_bound(probe);
        // Distance plays no part: with keys 3 and 7, probe 6 expects 3. The larger key is expected
        // only when no smaller one exists.
        int64_t want = (up != ref.end() && up->first == probe) ? probe
                       : up != ref.begin()                       ? std::prev(up)->first
                                                                 : up->first;
        ASSERT_NE(near, nullptr);
        EXPECT_EQ(near->key, want) << "probe " << probe;
      }
      // Stops at the first bad step, since later steps would work on a damaged tree and bury the
      // first message.
      if (HasFailure()) return;
    }
  }
}
