#include "postprocess/avl_tree.h"

#include <cstdio>
#include <cstdlib>

#include "common/failure.h"
#include "postprocess/ma_table.h"

namespace {

// The path stack holds at most this many entries; an AVL tree that deep
// would need more nodes than memory can hold, so reaching it means a fault.
constexpr int64_t kMaxPath = 255;

avl_node*& child(avl_node* node, uint8_t dir) { return dir != 0 ? node->right : node->left; }

// The pointer that holds the node at path entry j: the root for j = 0.
avl_node*& slot_of(GroupingTree* tree, int64_t j) {
  return j == 0 ? tree->root : child(tree->path[j - 1], tree->dir[j - 1]);
}

void push_path(GroupingTree* tree, avl_node* node, uint8_t dir) {
  if (tree->depth >= kMaxPath)
    fatal("%s", "* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n");
  tree->path[tree->depth] = node;
  tree->dir[tree->depth] = dir;
  tree->depth += 1;
}

// Searches `key` from the root, recording the ancestors of the node found on
// the path stack. Sets and returns `found` (null when the key is absent).
avl_node* search_path(GroupingTree* tree, int64_t key) {
  tree->depth = 0;
  avl_node* p = tree->root;
  while (p != nullptr && p->bucket.key != key) {
    uint8_t dir = key > p->bucket.key ? 1 : 0;
    push_path(tree, p, dir);
    p = child(p, dir);
  }
  tree->found = p;
  return p;
}

// Removes `found` from the tree, its ancestors being on the path stack. A node
// with two children gives its place to its in-order successor, which is moved
// there whole, so every bucket keeps its address and its chain links.
void delete_found(GroupingTree* tree) {
  avl_node* p = tree->found;
  int64_t k = tree->depth;
  if (p->right == nullptr) {
    slot_of(tree, k) = p->left;
  } else {
    avl_node* r = p->right;
    if (r->left == nullptr) {
      r->left = p->left;
      r->balance = p->balance;
      slot_of(tree, k) = r;
      push_path(tree, r, 1);
    } else {
      int64_t j = k;
      push_path(tree, p, 1);  // placeholder, becomes the successor below
      avl_node* s = nullptr;
      for (;;) {
        push_path(tree, r, 0);
        s = r->left;
        if (s->left == nullptr) break;
        r = s;
      }
      s->left = p->left;
      r->left = s->right;
      s->right = p->right;
      s->balance = p->balance;
      slot_of(tree, j) = s;
      tree->path[j] = s;
      tree->dir[j] = 1;
    }
    k = tree->depth;
  }
  std::free(p);
  tree->found = nullptr;

  // Walk back up: a subtree that lost height changes its parent's balance,
  // until one keeps its height.
  while (--k >= 0) {
    avl_node* y = tree->path[k];
    if (tree->dir[k] == 0) {
      y->balance += 1;
      if (y->balance == 1) break;
      if (y->balance == 2) {
        avl_node* x = y->right;
        if (x->balance == -1) {
          avl_node* w = x->left;
          x->left = w->right;
          w->right = x;
          y->right = w->left;
          w->left = y;
          x->balance = w->balance == -1 ? 1 : 0;
          y->balance = w->balance == 1 ? -1 : 0;
          w->balance = 0;
          slot_of(tree, k) = w;
        } else {
          y->right = x->left;
          x->left = y;
          slot_of(tree, k) = x;
          if (x->balance == 0) {
            x->balance = -1;
            y->balance = 1;
            break;
          }
          x->balance = 0;
          y->balance = 0;
        }
      }
    } else {
      y->balance -= 1;
      if (y->balance == -1) break;
      if (y->balance == -2) {
        avl_node* x = y->left;
        if (x->balance == 1) {
          avl_node* w = x->right;
          x->right = w->left;
          w->left = x;
          y->left = w->right;
          w->right = y;
          x->balance = w->balance == 1 ? -1 : 0;
          y->balance = w->balance == -1 ? 1 : 0;
          w->balance = 0;
          slot_of(tree, k) = w;
        } else {
          y->left = x->right;
          x->right = y;
          slot_of(tree, k) = x;
          if (x->balance == 0) {
            x->balance = 1;
            y->balance = -1;
            break;
          }
          x->balance = 0;
          y->balance = 0;
        }
      }
    }
  }
  tree->depth = 0;
}

// After an element left the found node's bucket: drop the node if it is empty.
void drop_if_empty(GroupingTree* tree) {
  avl_node* node = tree->found;
  if (node->bucket.members.head != nullptr) return;
  bucket_unlink(&node->bucket);
  delete_found(tree);
}

}  // namespace

diagonal_bucket* tree_find_nearest(GroupingTree* tree, int64_t key) {
  avl_node* smaller = nullptr;
  avl_node* larger = nullptr;
  avl_node* p = tree->root;
  while (p != nullptr) {
    if (key == p->bucket.key) return &p->bucket;
    if (key > p->bucket.key) {
      smaller = p;
      p = p->right;
    } else {
      larger = p;
      p = p->left;
    }
  }
  if (smaller != nullptr) return &smaller->bucket;
  if (larger != nullptr) return &larger->bucket;
  return nullptr;
}

diagonal_bucket* new_avl_node(GroupingTree* tree, int64_t key) {
  // y is the deepest node on the way down whose balance is not 0: only the
  // balances from y down change, and only y may need a rotation.
  avl_node** y_slot = &tree->root;
  avl_node* y = tree->root;
  avl_node** slot = &tree->root;
  int64_t k = 0;
  while (*slot != nullptr) {
    avl_node* p = *slot;
    if (key == p->bucket.key) return &p->bucket;
    if (p->balance != 0) {
      y_slot = slot;
      y = p;
      k = 0;
    }
    uint8_t dir = key > p->bucket.key ? 1 : 0;
    if (k >= kMaxPath)
      fatal("%s", "* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n");
    tree->dir[k++] = dir;
    slot = &child(p, dir);
  }

  avl_node* n = static_cast<avl_node*>(
      calloc_or_die(1, sizeof(avl_node), "* Allocation Error :\"n\", function \"\"new_avl_node\"()\"\n"));
  n->bucket.key = key;
  *slot = n;
  if (y == nullptr) return &n->bucket;

  avl_node* p = y;
  for (int64_t i = 0; p != n; ++i) {
    p->balance += tree->dir[i] != 0 ? 1 : -1;
    p = child(p, tree->dir[i]);
  }

  avl_node* w = nullptr;
  if (y->balance == -2) {
    avl_node* x = y->left;
    if (x->balance == -1) {
      w = x;
      y->left = x->right;
      x->right = y;
      x->balance = 0;
      y->balance = 0;
    } else {
      w = x->right;
      x->right = w->left;
      w->left = x;
      y->left = w->right;
      w->right = y;
      x->balance = w->balance == 1 ? -1 : 0;
      y->balance = w->balance == -1 ? 1 : 0;
      w->balance = 0;
    }
  } else if (y->balance == 2) {
    avl_node* x = y->right;
    if (x->balance == 1) {
      w = x;
      y->right = x->left;
      x->left = y;
      x->balance = 0;
      y->balance = 0;
    } else {
      w = x->left;
      x->left = w->right;
      w->right = x;
      y->right = w->left;
      w->left = y;
      x->balance = w->balance == -1 ? 1 : 0;
      y->balance = w->balance == 1 ? -1 : 0;
      w->balance = 0;
    }
  } else {
    return &n->bucket;
  }
  *y_slot = w;
  return &n->bucket;
}

list_MA* tree_q_delete(GroupingTree* tree, MA* ma) {
  avl_node* node = search_path(tree, ma->right1 - ma->right2);
  if (node == nullptr) {
    std::fprintf(stderr, "* Warning : \"tree_q_delete() searched element not found : data empty\" \n");
    return nullptr;
  }
  list_MA* element = queue_extract_MA(&node->bucket.members, ma);
  drop_if_empty(tree);
  return element;
}

list_MA* tree_remove_element(GroupingTree* tree, int64_t key, list_MA* element) {
  avl_node* node = search_path(tree, key);
  if (node == nullptr) {
    std::fprintf(stderr, "* Warning : \"tree_q_delete() searched element not found : data empty\" \n");
    return nullptr;
  }
  queue_unlink_MA(&node->bucket.members, element);
  drop_if_empty(tree);
  return element;
}
