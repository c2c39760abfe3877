#include "postprocess/grouping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/failure.h"
#include "common/alignment_records.h"
#include "postprocess/avl_tree.h"
#include "postprocess/ma_table.h"

namespace {

// Banded cells allowed for the stretch between two linked MAs, and the
// largest gap area of a join pair: they keep the rebuild's band small.
constexpr int64_t kLinkCells = 131072;  // 0x20000
constexpr int64_t kJoinArea = 524287;   // 0x7ffff

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Tuple positions inside an MA (true diagonals, no offset).
int64_t qstart(const Tuple* t) { return tuple_qstart(t, 0); }
int64_t qend(const Tuple* t) { return tuple_qend(t, 0); }
int64_t tstart(const Tuple* t) { return tuple_tstart(t); }
int64_t tend(const Tuple* t) { return tuple_tend(t); }

Tuple* chain_last(Tuple* t) {
  while (t->next != nullptr) t = t->next;
  return t;
}

int64_t end_diagonal(const MA* ma) { return ma->right1 - ma->right2; }

void free_element(list_MA* element) {
  std::free(element->customer);
  std::free(element->producer);
  std::free(element);
}

// Puts `ma` (window element `window_element`) into the bucket of its end
// diagonal. A new bucket gets its element from new_data, tables included;
// an element joining an existing bucket gets tables only if `with_tables`.
list_MA* enter_tree(GroupingWorkspace& ws, MA* ma, list_MA* window_element, bool with_tables) {
  GroupingTree* tree = &ws.grouping_tree;
  int64_t key = end_diagonal(ma);
  diagonal_bucket* nearest = tree_find_nearest(tree, key);  // before the node exists
  diagonal_bucket* bucket = new_avl_node(tree, key);
  list_MA* element = nullptr;
  if (bucket->members.head != nullptr) {
    element = queue_push_and_sort_MA(&bucket->members, ma, window_element);
    if (with_tables) {
      element->customer = static_cast<table_MA*>(calloc_or_die(
          1, sizeof(table_MA), "* Allocation Error :\"l->customer\", function \"\"main_regroup\"()\"\n"));
      element->producer = static_cast<table_MA*>(calloc_or_die(
          1, sizeof(table_MA), "* Allocation Error :\"l->producer\", function \"\"main_regroup\"()\"\n"));
    }
  } else {
    element = new_data(bucket, nearest, window_element);
  }
  return element;
}

// Area of the gap between two tuples, saturated just above kJoinArea; both
// gaps are positive here.
int64_t gap_area(int64_t g1, int64_t g2) {
  if (g1 > kJoinArea || g2 > kJoinArea) return kJoinArea + 1;
  return g1 * g2;
}

struct JoinPair {
  Tuple* ta;  // last tuple of A kept
  Tuple* tb;  // first tuple of B kept
};

// The tuple pair through which B's chain continues A's: the pair with the
// smallest gap area (overlapping pairs count 0), within kJoinArea.
bool find_join_pair(const MA* A, const MA* B, JoinPair* pair) {
  Tuple* a1 = A->tuples;
  Tuple* b1 = B->tuples;
  if (qend(a1) <= qend(b1) && tend(a1) <= tend(b1)) {
    Tuple* s = a1;
    while (s->next != nullptr && qend(s->next) <= qend(b1) && tend(s->next) <= tend(b1)) s = s->next;

    bool found = false;
    int64_t area = kJoinArea + 1;
    int64_t g1 = qstart(b1) - qend(s);
    int64_t g2 = tstart(b1) - tend(s);
    int64_t first_area = (g1 <= 0 || g2 <= 0) ? 0 : gap_area(g1, g2);
    if (first_area <= kJoinArea) {
      *pair = {s, b1};
      area = first_area;
      found = true;
    }

    Tuple* tb = b1;
    for (Tuple* ta = s; ta != nullptr; ta = ta->next) {
      while (tb != nullptr && (qend(tb) < qend(ta) || tend(tb) < tend(ta))) tb = tb->next;
      if (tb == nullptr) break;
      g1 = qstart(tb) - qend(ta);
      g2 = tstart(tb) - tend(ta);
      if (g1 <= 0 || g2 <= 0) {
        *pair = {ta, tb};
        area = 0;
        found = true;
      } else {
        int64_t a = gap_area(g1, g2);
        if (a < area) {
          *pair = {ta, tb};
          area = a;
          found = true;
        }
      }
    }
    return found;
  }

  for (Tuple* tb = b1; tb != nullptr; tb = tb->next) {
    if (qend(tb) >= qend(a1) && tend(tb) >= tend(a1)) {
      *pair = {a1, tb};
      return true;
    }
  }
  return false;
}

// A's chain becomes its own up to ta, then B's from tb on; tb loses letters
// from its start until it starts after ta on both sides. B's block is freed.
// Returns A's last tuple.
Tuple* join_chains(MA* A, MA* B, JoinPair pair) {
  Tuple* ta = pair.ta;
  Tuple* tb = pair.tb;
  int64_t size = std::min({tb->size, tend(tb) - tend(ta), qend(tb) - qend(ta)});
  tb->size = std::max<int64_t>(size, 0);

  // A's chain lies in its block in order, so ta's place is its count.
  const int64_t keep = ta - A->tuples + 1;
  A->tuples = append_tuple_chain(A->tuples, keep, tb);
  free_tuple_block(B->tuples);
  B->tuples = nullptr;  // B's record is freed when the pass ends
  return chain_last(A->tuples + keep - 1);
}

// Merges B (element b, A's best successor, which takes A as its best
// predecessor) into A, whose element t has already left the tree and queue.
void merge_into(const SearchSetup& setup, GroupingWorkspace& ws, list_MA* t, list_MA* b, JoinPair pair) {
  GroupingTree* tree = &ws.grouping_tree;
  MA* A = t->ma;
  MA* B = b->ma;
  ws.align_linked += 1;

  // b is B's only element in the tree, and b->link its window element: both
  // come out in constant time.
  tree_remove_element(tree, end_diagonal(B), b);
  list_MA* J = b;
  list_MA* K = b->link;
  if (K != nullptr) {
    queue_unlink_MA(&ws.window_queue, K);
    if (K->customer != nullptr)
      std::fprintf(stderr, "* Warning : \"window_deleter : list_MA_pac->customer is not empty\" \n");
    if (K->producer != nullptr)
      std::fprintf(stderr, "* Warning : \"window_deleter : list_MA_pac->customer is not empty\" \n");
    std::free(K);
  } else {
    std::fprintf(stderr, "* Warning : \"queue_extract_MA() : missing MA in the queue\" \n");
  }

  Tuple* const last_tuple = join_chains(A, B, pair);

  const Scoring& p = setup.scoring;
  A->score = A->score + B->score + p.gap_open +
             abs64((B->left1 - B->left2) - (A->right1 - A->right2)) * p.gap_extend -
             abs64(std::min(B->left1 - A->right1, B->left2 - A->right2) * p.matrix.max_abs_score);
  A->right1 = B->right1;
  A->right2 = B->right2;

  for (int64_t i = 1; i < t->customer->used; ++i) table_MA_delete(t->customer->item[i]->producer, t);
  for (int64_t i = 1; i < J->producer->used; ++i) table_MA_delete(J->producer->item[i]->customer, J);
  std::free(t->customer);
  std::free(J->producer);

  list_MA* L = queue_push_and_sort_MA(&ws.window_queue, A, nullptr);
  list_MA* M = enter_tree(ws, A, L, false);
  M->last_tuple = last_tuple;  // B's chain end, now A's

  // B's successors now follow A; A's predecessors stay A's.
  std::free(M->customer);
  std::free(M->producer);
  M->customer = J->customer;
  M->producer = t->producer;
  for (int64_t i = 0; i < M->customer->used; ++i) {
    list_MA* z = M->customer->item[i];
    table_MA_delete(z->producer, J);
    table_MA_insert(z->producer, M, A->score, z);
  }

  link_MA(setup, M, ws);
  std::free(t);
  std::free(J);
}

}  // namespace

int64_t next_window(int64_t window, double coef, int64_t window_max) {
  double grown = std::floor(static_cast<double>(window) * coef) + 1.0;
  // The comparison is false for NaN and keeps the cast below in range.
  if (!(grown <= static_cast<double>(window_max)) || grown >= 9.0e18) return -1;
  int64_t next = std::max(static_cast<int64_t>(grown), window + 1);
  return next > window_max ? -1 : next;
}

void link_MA(const SearchSetup& setup, list_MA* element, GroupingWorkspace& ws) {
  const Scoring& p = setup.scoring;
  GroupingTree* tree = &ws.grouping_tree;
  MA* X = element->ma;

  // With no extension cost a diagonal shift is free and the bound would be
  // infinite; count it as 1 per diagonal so the search stays finite.
  int64_t extend = p.gap_extend != 0 ? p.gap_extend : -1;
  int64_t reach = p.gap_open / extend + X->score / (-extend) + 1;
  int64_t dl = X->left1 - X->left2;
  int64_t lo = dl - reach;
  int64_t hi = dl + reach;
  int64_t band = 2 * p.delta + 1;
  int64_t lim = kLinkCells / band;
  const Tuple* x1 = X->tuples;

  diagonal_bucket* own = tree_find_nearest(tree, end_diagonal(X));
  if (own == nullptr) return;
  diagonal_bucket* down = own;
  diagonal_bucket* up = own->next;
  diagonal_bucket* visit = own;
  while (visit != nullptr) {
    for (list_MA* y = visit->members.tail; y != nullptr; y = y->prev) {
      ws.grouping_tests += 1;
      MA* Y = y->ma;
      if (Y == X) continue;
      // A predecessor must end before X does: it then leaves the window
      // first, so no table ever points at an element already freed.
      if (Y->right2 >= X->right2) continue;
      int64_t dt = X->left2 - Y->right2;
      int64_t dq = X->left1 - Y->right1;
      if (abs64(dt) + 1 > lim || abs64(dq) + 1 > lim) continue;

      const Tuple* yn = y->last_tuple;
      int64_t g1 = qstart(x1) - qend(yn);
      int64_t g2 = tstart(x1) - tend(yn);
      int64_t dd = x1->diag - yn->diag;
      int64_t g = std::min(g1, g2);
      // (band + |dd|) * g > kLinkCells, without the product.
      if (g > 0 && g > kLinkCells / (band + abs64(dd))) continue;

      int64_t S = X->score + Y->score + p.gap_open + abs64(dl - end_diagonal(Y)) * p.gap_extend -
                  abs64(std::min(dq, dt) * p.matrix.max_abs_score);
      if (S > std::max(X->score, Y->score)) {
        if (table_MA_insert(y->customer, element, S, y) == 1 &&
            table_MA_insert(element->producer, y, S, element) == 0)
          table_MA_delete(y->customer, element);
      }
    }

    if (visit == down) down = down->prev;
    else up = up->next;
    if (down != nullptr && down->key < lo) down = nullptr;
    if (up != nullptr && up->key > hi) up = nullptr;
    if (down != nullptr && up != nullptr) visit = (up->key - dl) < (dl - down->key) ? up : down;
    else visit = down != nullptr ? down : up;
  }
}

void window_deleter(const SearchSetup& setup, int64_t limit, GroupingWorkspace& ws) {
  MAQueue* queue = &ws.window_queue;
  while (queue->head != nullptr && queue->head->ma->right2 < limit) {
    MA* A = queue->head->ma;
    list_MA* t = tree_q_delete(&ws.grouping_tree, A);
    std::free(queue_pop_MA(queue));
    if (t == nullptr) {
      std::fprintf(stderr, "* Warning : \"window_deleter : missing list_MA_left in T \" \n");
      continue;
    }

    bool merged = false;
    while (t->customer->used > 0) {
      list_MA* b = t->customer->item[0];
      if (b->producer->item[0] != t) {
        // A's best successor prefers another MA: A joins nothing.
        for (int64_t i = 0; i < t->customer->used; ++i) table_MA_delete(t->customer->item[i]->producer, t);
        break;
      }
      JoinPair pair{};
      if (!find_join_pair(A, b->ma, &pair)) {
        table_MA_delete(t->customer, b);
        table_MA_delete(b->producer, t);
        continue;
      }
      merge_into(setup, ws, t, b, pair);
      merged = true;
      break;
    }
    if (!merged) free_element(t);
  }
}

void clear_tree(GroupingWorkspace& ws) {
  GroupingTree* tree = &ws.grouping_tree;
  while (tree->root != nullptr) {
    list_MA* element = tree->root->bucket.members.head;
    if (element == nullptr) {
      // A node without elements breaks the tree's invariant; stop rather
      // than loop on it.
      std::fprintf(stderr, "* Warning : \"clear_tree() : missing prod_and_cust in T \" \n");
      break;
    }
    if (element->link != nullptr) {
      queue_unlink_MA(&ws.window_queue, element->link);
      std::free(element->link);
    } else {
      std::fprintf(stderr, "* Warning : \"clear_tree() : missing prod_and_cust in Q \" \n");
    }
    tree_remove_element(tree, tree->root->bucket.key, element);
    free_element(element);
  }
  tree->root = nullptr;
  tree->depth = 0;
  tree->found = nullptr;
  // Elements left in the queue without a tree element would be a fault;
  // free them so the next pass starts empty.
  while (list_MA* rest = queue_pop_MA(&ws.window_queue)) std::free(rest);
}

MA* main_regroup(const SearchSetup& setup, MA* run_first, MA* before_run, MAList& list, GroupingWorkspace& ws) {
  ws.grouping_tree.root = nullptr;
  ws.grouping_tree.depth = 0;
  ws.grouping_tree.found = nullptr;
  ws.window_queue = MAQueue{};
  ws.window_bound = 0;

  const int64_t chunk = run_first->chunk;
  MA* X = run_first;
  for (; X != nullptr && X->chunk == chunk; X = X->next) {
    list_MA* L = queue_push_and_sort_MA(&ws.window_queue, X, nullptr);
    list_MA* E = enter_tree(ws, X, L, true);
    E->last_tuple = chain_last(X->tuples);
    link_MA(setup, E, ws);
    if (X->left2 - ws.window > ws.window_bound) {
      ws.window_bound = X->left2 - ws.window;
      window_deleter(setup, ws.window_bound, ws);
    }
    ws.align_postpros += 1;
  }
  MA* next_run = X;

  ws.window_bound = setup.second_file.size;
  window_deleter(setup, ws.window_bound, ws);
  clear_tree(ws);

  // Absorbed MAs leave the list; their tuples went to the absorbing MA or
  // were freed by the join, so only the record is freed.
  MA* prev = before_run;
  MA* last_kept = nullptr;
  for (MA* m = run_first; m != next_run;) {
    MA* following = m->next;
    if (m->tuples == nullptr) {
      if (last_kept == nullptr) std::fprintf(stderr, "* Warning : \"main_regroup() : prev_MA undefined\" \n");
      if (prev != nullptr) prev->next = following;
      else list.first = following;
      FreeMA(m);
    } else {
      prev = m;
      last_kept = m;
    }
    m = following;
  }
  if (next_run == nullptr) list.last = prev;
  return next_run;
}

void regroup_feature(const SearchSetup& setup, MAList& list, GroupingWorkspace& ws) {
  const Parameters& p = setup.options;
  if (p.window_coef > 1.0 && p.window_min <= p.window_max) {
    MA* before = nullptr;
    MA* run = list.first;
    while (run != nullptr) {
      MA* next_run = nullptr;
      for (int64_t w = p.window_min; w >= 0; w = next_window(w, p.window_coef, p.window_max)) {
        ws.window = w;
        next_run = main_regroup(setup, run, before, list, ws);
        run = before != nullptr ? before->next : list.first;  // the first may have been absorbed
      }
      MA* last = run;
      while (last->next != next_run) last = last->next;
      before = last;
      run = next_run;
    }
  }
  if (list.last != nullptr) list.last->next = nullptr;
}
