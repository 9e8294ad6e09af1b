// The DSP host library's containers (see ut_cont.h).
//
// The AVL tree rebalances with single and double rotations on the way back up from an
// insertion or a removal; a removed node with two children is replaced by its in-order
// successor when it leans right or is even, else by its predecessor, so the taller side
// gives up the node. Recursion depth is the tree's height (about 1.44 log2 of its size).
// The sorted array is kept in order by an exchange sort after each change: device tables
// of ten entries, where simplicity beats speed.
#include "dsp/hostlib/ut_cont.h"

#include <bit>
#include <cstdlib>
#include <utility>

namespace {

// Each container's UT_ functions are the locked entry points, while the AVL_ functions and
// UT_SortArray take no semaphore and rely on the caller for exclusion. In the tree, the balance
// byte is the only height record, so each inner call reports upward whether its subtree changed
// height, and the level above adjusts its own balance or rotates. UT_ functions hold the semaphore
// across a whole search-and-change, and it is not recursive, so none may call another on the same
// container while holding it.
constexpr int kMod = UT_MOD_UT;

// After a subtree under *where lost a level on one side and the balance byte was moved:
// whether *where as a whole got shorter.
bool after_shrink(UtAvlNode** where) {
  // The balance already counts the lost level. 0 means the node had leaned toward the side that
  // shrank, so its height fell by one; -1 or +1 means it was even before and the other side still
  // sets the height. Only -2 or +2 needs a rotation, whose result decides.
  const int8_t b = (*where)->cBalance;
  if (b == 0) return true;
  if (b == 1 || b == -1) return false;
  return AVL_Balance(where);
}

// Unlinks the leftmost (or rightmost) node of the subtree into *out; whether the subtree
// got shorter.
bool take_leftmost(UtAvlNode** where, UtAvlNode** out) {
  UtAvlNode* p = *where;
  // The leftmost node has no left child, so its right child, or null, moves up into its place. Its
  // own links and balance are left stale, and AVL_RemoveRoot overwrites them.
  if (p->pLeft == nullptr) {
    *out = p;
    *where = p->pRight;
    return true;
  }
  if (!take_leftmost(&p->pLeft, out)) return false;
  // The left side lost a level, which tilts the node one step to the right.
  ++p->cBalance;
  return after_shrink(where);
}

bool take_rightmost(UtAvlNode** where, UtAvlNode** out) {
  UtAvlNode* p = *where;
  if (p->pRight == nullptr) {
    *out = p;
    *where = p->pLeft;
    return true;
  }
  if (!take_rightmost(&p->pRight, out)) return false;
  --p->cBalance;
  return after_shrink(where);
}

// The double rotation's new root `g` had balance b; its new children get theirs from it.
void double_balances(UtAvlNode* left, UtAvlNode* right, UtAvlNode* g) {
  // The left child inherits the new root's former left subtree and the right child its right one.
  // If g was +1, its left subtree was the shorter, so the left child ends at -1 and the right at
  // 0; if g was 0, both end even.
  left->cBalance = g->cBalance == 1 ? -1 : 0;
  right->cBalance = g->cBalance == -1 ? 1 : 0;
  g->cBalance = 0;
}

}  // namespace

// ---- AVL tree ----------------------------------------------------------------------------

int AVL_Cmpint(const UtAvlNode* a, const UtAvlNode* b) {
  // The sign of the difference, without the overflow of a plain subtraction.
  return (a->lKey > b->lKey) - (a->lKey < b->lKey);
}

// Lifts the right child over its parent; the child's left subtree lies between the two in key
// order and so becomes the parent's right one. Balances are not touched, the caller must set them,
// and the right child must exist.
void AVL_SwingLeft(UtAvlNode** where) {
  UtAvlNode* p = *where;
  UtAvlNode* r = p->pRight;
  p->pRight = r->pLeft;
  r->pLeft = p;
  *where = r;
}

void AVL_SwingRight(UtAvlNode** where) {
  UtAvlNode* p = *where;
  UtAvlNode* l = p->pLeft;
  p->pLeft = l->pRight;
  l->pRight = p;
  *where = l;
}

bool AVL_Balance(UtAvlNode** where) {
  UtAvlNode* p = *where;
  if (p->cBalance == 2) {
    UtAvlNode* r = p->pRight;
    // The taller side leans inward, so a single rotation would only move the excess across.
    // Rotating the right child first brings its left child g up, and the second rotation puts g on
    // top: 10, 30, 20 becomes 20 over 10 and 30.
    if (r->cBalance == -1) {
      UtAvlNode* g = r->pLeft;
      AVL_SwingRight(&p->pRight);
      AVL_SwingLeft(where);
      double_balances(p, r, g);
      return true;
    }
    AVL_SwingLeft(where);
    // With an even right child, its left subtree moves under p, which still leans right, while r
    // now leans left. The total height is unchanged, so false stops the callers from adjusting
    // further up.
    if (r->cBalance == 0) {  // only after a removal: the height stays
      p->cBalance = 1;
      r->cBalance = -1;
      return false;
    }
    p->cBalance = 0;
    r->cBalance = 0;
    return true;
  }
  if (p->cBalance == -2) {
    UtAvlNode* l = p->pLeft;
    if (l->cBalance == 1) {
      UtAvlNode* g = l->pRight;
      AVL_SwingLeft(&p->pLeft);
      AVL_SwingRight(where);
      double_balances(l, p, g);
      return true;
    }
    AVL_SwingRight(where);
    if (l->cBalance == 0) {
      p->cBalance = -1;
      l->cBalance = 1;
      return false;
    }
    p->cBalance = 0;
    l->cBalance = 0;
    return true;
  }
  return false;
}

bool AVL_Insert(UtAvlNode** where, UtAvlNode* node, UtAvlCmp cmp) {
  UtAvlNode* p = *where;
  if (p == nullptr) {
    node->pLeft = node->pRight = nullptr;
    node->cBalance = 0;
    *where = node;
    return true;
  }
  // An equal key goes to the right; UT_AddToAVLTree searches first, so its trees hold no
  // duplicates.
  if (cmp(node, p) >= 0) {
    if (!AVL_Insert(&p->pRight, node, cmp)) return false;
    ++p->cBalance;
  } else {
    if (!AVL_Insert(&p->pLeft, node, cmp)) return false;
    --p->cBalance;
  }
  // Reaching 0 means the new node filled the shorter side, so the height above is unchanged.
  // Adding 1, 2, 3 in turn brings node 2 to +1, which reports growth, and node 1 to +2, which
  // rotates to 2 over 1 and 3.
  if (p->cBalance == 0) return false;
  if (p->cBalance == 1 || p->cBalance == -1) return true;
  AVL_Balance(where);  // after an insertion the rotation restores the old height
  return false;
}

bool AVL_RemoveRoot(UtAvlNode** where) {
  UtAvlNode* p = *where;
  // With one side empty the other child moves up, or null for a leaf. The removed node is only
  // unlinked here; freeing it is left to the caller.
  if (p->pLeft == nullptr) {
    *where = p->pRight;
    return true;
  }
  if (p->pRight == nullptr) {
    *where = p->pLeft;
    return true;
  }
  UtAvlNode* s = nullptr;
  const bool right = p->cBalance >= 0;
  const bool shrunk = right ? take_leftmost(&p->pRight, &s) : take_rightmost(&p->pLeft, &s);
  // These links must be copied after the take, since taking s may have changed them: when s was
  // p's direct child, p's link now holds what s left behind.
  s->pLeft = p->pLeft;
  s->pRight = p->pRight;
  s->cBalance = p->cBalance;
  *where = s;
  if (!shrunk) return false;
  // s stands in p's place with p's old balance, corrected for the side that gave up a node. With
  // balance +1 the right side shrinks, the result is 0, and the whole subtree is one level
  // shorter.
  s->cBalance = static_cast<int8_t>(s->cBalance + (right ? -1 : 1));
  return after_shrink(where);
}

bool AVL_Remove(UtAvlNode** where, const UtAvlNode* probe, UtAvlCmp cmp, UtAvlNode** removed) {
  UtAvlNode* p = *where;
  if (p == nullptr) return false;
  const int c = cmp(probe, p);
  // The found node is handed out through removed, which stays untouched when the key is absent.
  // The return value cannot tell these apart, as false also means that the height did not change.
  if (c == 0) {
    *removed = p;
    return AVL_RemoveRoot(where);
  }
  if (c < 0) {
    if (!AVL_Remove(&p->pLeft, probe, cmp, removed)) return false;
    ++p->cBalance;
  } else {
    if (!AVL_Remove(&p->pRight, probe, cmp, removed)) return false;
    --p->cBalance;
  }
  return after_shrink(where);
}

UtAvlNode* AVL_Search(UtAvlNode* root, const UtAvlNode* probe, UtAvlCmp cmp) {
  while (root != nullptr) {
    // The arguments are in the opposite order to AVL_Remove, so a positive result here means the
    // node's key is above the probe's and the search goes left.
    const int c = cmp(root, probe);
    if (c == 0) return root;
    root = c > 0 ? root->pLeft : root->pRight;
  }
  return nullptr;
}

UtAvlTree* UT_CreateAVLTree(void) {
  auto* t = static_cast<UtAvlTree*>(calloc(1, sizeof(UtAvlTree)));
  if (t == nullptr) return nullptr;
  t->pfnCmp = AVL_Cmpint;
  t->pSem = UT_SemInit(1);
  if (t->pSem == nullptr) {
    UT_ErrorLog(kMod, "UT_CreateAVLTree : SemInit failed so tree can not be created");
    free(t);
    return nullptr;
  }
  return t;
}

int UT_AddToAVLTree(UtAvlTree* tree, int32_t key, void* value) {
  if (tree == nullptr) return -1;
  // A node on the stack serves as the search key, because the comparison takes nodes; only its key
  // is filled in.
  UtAvlNode probe{};
  probe.lKey = key;
  // Search and insertion share one hold of the semaphore, so two threads adding the same key
  // cannot both find it absent. A failed allocation also leaves the tree unchanged and returns -1.
  UT_SemWait(tree->pSem, UT_WAIT_FOREVER);
  int rc = -1;
  if (AVL_Search(tree->pRoot, &probe, tree->pfnCmp) != nullptr) {
    UT_LOG(kMod, 4, "The key =% d is already present in the AVL Tree\n", key);
  } else if (auto* n = static_cast<UtAvlNode*>(calloc(1, sizeof(UtAvlNode)))) {
    n->lKey = key;
    n->pvValue = value;
    AVL_Insert(&tree->pRoot, n, tree->pfnCmp);
    rc = 0;
  }
  UT_SemPost(tree->pSem);
  return rc;
}

void UT_RemFromAVLTree(UtAvlTree* tree, int32_t key) {
  if (tree == nullptr) {
    UT_LOG(kMod, 4, "Tree Pointer passed is invalid\n");
    return;
  }
  UtAvlNode probe{};
  probe.lKey = key;
  UtAvlNode* removed = nullptr;
  UT_SemWait(tree->pSem, UT_WAIT_FOREVER);
  AVL_Remove(&tree->pRoot, &probe, tree->pfnCmp, &removed);
  UT_SemPost(tree->pSem);
  if (removed == nullptr) UT_LOG(kMod, 4, "The key =% d is not present in the AVL Tree.\n", key);
  // Once unlinked, the node can no longer be reached through the tree, so it is freed outside the
  // semaphore. For a missing key this frees null, which does nothing.
  free(removed);
}

void* UT_SearchInAVLTree(UtAvlTree* tree, int32_t key) {
  if (tree == nullptr) {
    UT_LOG(kMod, 4, "Tree Pointer passed is invalid\n");
    return nullptr;
  }
  UtAvlNode probe{};
  probe.lKey = key;
  UT_SemWait(tree->pSem, UT_WAIT_FOREVER);
  UtAvlNode* n = AVL_Search(tree->pRoot, &probe, tree->pfnCmp);
  // The value is read before the post, since another thread may free the node right after it. A
  // stored null looks the same to the caller as a missing key.
  void* value = n ? n->pvValue : nullptr;
  UT_SemPost(tree->pSem);
  return value;
}

void UT_DeleteAVLTree(UtAvlTree* tree) {
  if (tree == nullptr) {
    UT_LOG(kMod, 4, "The pointer of AVL tree passed to free memoryis NULL");
    return;
  }
  // Removing the root repeatedly needs no key comparison and ends when the last node leaves the
  // root null.
  while (UtAvlNode* root = tree->pRoot) {
    AVL_RemoveRoot(&tree->pRoot);
    free(root);
  }
  // The semaphore pointer is saved because the tree that holds it is freed before the semaphore is
  // destroyed.
  UtSem* sem = tree->pSem;
  UT_SemWait(sem, UT_WAIT_FOREVER);
  free(tree);
  UT_SemDestroy(sem);
}

// ---- list --------------------------------------------------------------------------------

UtList* UT_CreateList(void) {
  auto* l = static_cast<UtList*>(calloc(1, sizeof(UtList)));
  if (l == nullptr) {
    UT_LOG(kMod, 4, "Memory couldn't be alloted to linked list");
    return nullptr;
  }
  l->pSem = UT_SemInit(1);
  if (l->pSem == nullptr) {
    UT_ErrorLog(kMod, "UT_CreateList : SemInit failed so List can not be created");
    free(l);
    return nullptr;
  }
  return l;
}

void UT_AddToTail(UtList* list, UtListNode* node) {
  if (list == nullptr) {
    UT_ErrorLog(kMod, "UT_AddToTail: Adding to null list\n");
    return;
  }
  if (node == nullptr) {
    UT_LOG(kMod, 4, "Node passed to UT_AddToTail is NULL");
    return;
  }
  UT_SemWait(list->pSem, UT_WAIT_FOREVER);
  // The node may carry a link from an earlier list; as the new tail it must end the chain.
  node->pNext = nullptr;
  if (list->pTail != nullptr) list->pTail->pNext = node;
  else list->pHead = node;
  list->pTail = node;
  UT_SemPost(list->pSem);
}

void UT_AddToFront(UtList* list, UtListNode* node) {
  if (node == nullptr) {
    UT_LOG(kMod, 4, "Node passed to UT_AddToFront is NULL");
    return;
  }
  if (list == nullptr) return;
  UT_SemWait(list->pSem, UT_WAIT_FOREVER);
  node->pNext = list->pHead;
  list->pHead = node;
  // In an empty list the first node is the tail as well, otherwise the next UT_AddToTail would
  // overwrite the head and lose this node.
  if (list->pTail == nullptr) list->pTail = node;
  UT_SemPost(list->pSem);
}

void UT_RemoveNode(UtList* list, UtListNode* node) {
  if (node == nullptr) {
    UT_LOG(kMod, 4, "Node passed to UT_RemoveNode was NULL");
    return;
  }
  if (list == nullptr) return;
  UT_SemWait(list->pSem, UT_WAIT_FOREVER);
  if (list->pHead == nullptr) UT_LOG(kMod, 4, "Linked list is EMPTY");
  UtListNode* prev = nullptr;
  for (UtListNode* n = list->pHead; n != nullptr; prev = n, n = n->pNext) {
    if (n != node) continue;
    if (prev != nullptr) prev->pNext = n->pNext;
    else list->pHead = n->pNext;
    // Removing the last node moves the tail back to its predecessor. For a sole node that is null,
    // which together with the null head restores the empty state UT_AddToTail tests for.
    if (list->pTail == n) list->pTail = prev;
    break;
  }
  UT_SemPost(list->pSem);
}

UtListNode* UT_GetFrontNode(UtList* list) {
  if (list == nullptr) {
    UT_LOG(kMod, 4, "Pointer to linked list is NULL");
    return nullptr;
  }
  UT_SemWait(list->pSem, UT_WAIT_FOREVER);
  // The head is only looked at and stays linked; taking it off needs a separate UT_RemoveNode, and
  // the two calls are not one atomic step.
  UtListNode* head = list->pHead;
  UT_SemPost(list->pSem);
  if (head == nullptr) UT_LOG(kMod, 2, "Uninitialized link list");
  return head;
}

int UT_IsListEmpty(UtList* list) {
  if (list == nullptr) return 1;
  UT_SemWait(list->pSem, UT_WAIT_FOREVER);
  const int empty = list->pHead == nullptr ? 1 : 0;
  UT_SemPost(list->pSem);
  return empty;
}

void UT_DelLinkedList(UtList* list) {
  if (list == nullptr) return;
  UtSem* sem = list->pSem;
  UT_SemWait(sem, UT_WAIT_FOREVER);
  // Only the list header is freed; nodes still linked are not visited.
  free(list);
  UT_SemDestroy(sem);
}

// ---- sorted array ------------------------------------------------------------------------

UtSortedArray* UT_CreateSortedArray(uint32_t capacity) {
  auto* a = static_cast<UtSortedArray*>(calloc(1, sizeof(UtSortedArray)));
  if (a == nullptr) return nullptr;
  // calloc may return null for zero elements, which would look like a failure, so capacity 0 still
  // gets one entry. ulCapacity stays 0, and UT_AddElement then refuses everything.
  a->pstEntries = static_cast<UtArrayEntry*>(calloc(capacity ? capacity : 1, sizeof(UtArrayEntry)));
  a->pSem = UT_SemInit(1);
  if (a->pstEntries == nullptr || a->pSem == nullptr) {
    if (a->pSem == nullptr) UT_ErrorLog(kMod, "UT_CreateSortedArray : SemInit failed so array can not be created");
    // Either allocation may have failed; UT_SemDestroy and free both accept null, so one path
    // cleans up both cases.
    UT_SemDestroy(a->pSem);
    free(a->pstEntries);
    free(a);
    return nullptr;
  }
  a->ulCapacity = capacity;
  for (uint32_t i = 0; i < capacity; ++i) a->pstEntries[i].ulKey = UT_ARRAY_UNUSED;
  return a;
}

void UT_SortArray(UtSortedArray* array) {
  UtArrayEntry* e = array->pstEntries;
  // Each pass carries the largest remaining key to the end, so the next can stop one entry
  // earlier: 2, 5, 9, 4 becomes 2, 5, 4, 9 and then 2, 4, 5, 9. Writing pass + 1 avoids an
  // unsigned wrap when the count is 0. The caller must hold the semaphore once the array is
  // shared.
  for (uint32_t pass = 0; pass + 1 < array->ulCount; ++pass)
    for (uint32_t j = 0; j + 1 < array->ulCount - pass; ++j)
      if (e[j + 1].ulKey < e[j].ulKey) std::swap(e[j], e[j + 1]);
}

int UT_AddElement(UtSortedArray* array, const UtArrayEntry* entry) {
  if (array == nullptr || entry == nullptr) {
    UT_LOG(kMod, 4, "Array passed for adding an element was NULL");
    return -1;
  }
  UT_SemWait(array->pSem, UT_WAIT_FOREVER);
  if (array->ulCount >= array->ulCapacity) {
    UT_SemPost(array->pSem);
    UT_LOG(kMod, 4, "Array passed is already full");
    return -1;
  }
  // The entry is copied into the first unused slot, so the caller's record may go away; only the
  // pointer inside it is shared.
  array->pstEntries[array->ulCount++] = *entry;
  UT_SortArray(array);
  UT_SemPost(array->pSem);
  return 0;
}

int UT_RemElement(UtSortedArray* array, const UtArrayEntry* entry) {
  if (array == nullptr || entry == nullptr) return -1;
  UT_SemWait(array->pSem, UT_WAIT_FOREVER);
  for (uint32_t i = 0; i < array->ulCount; ++i) {
    if (array->pstEntries[i].ulKey != entry->ulKey) continue;
    array->pstEntries[i].ulKey = UT_ARRAY_UNUSED;
    array->pstEntries[i].pvData = nullptr;
    // The sort must run before the count drops, or the last used entry would be left out of it.
    // Removing 5 from 2, 5, 9 gives 2, unused, 9, then 2, 9, unused, and the count falls to 2.
    // This relies on real keys lying below UT_ARRAY_UNUSED.
    UT_SortArray(array);  // the unused entry moves behind the used ones
    --array->ulCount;
    UT_SemPost(array->pSem);
    return 0;
  }
  UT_ErrorLog(kMod, "UT_RemElement: Element not found\n");
  UT_SemPost(array->pSem);
  return -1;
}

UtArrayEntry* UT_SearchElement(uint32_t key, UtSortedArray* array) {
  UT_LOG(kMod, 1, "UT_SearchElement Entry\n");
  if (array == nullptr) return nullptr;
  UT_SemWait(array->pSem, UT_WAIT_FOREVER);
  // An empty array must leave here, since ulCount - 1 would wrap to the largest unsigned value.
  if (array->ulCount == 0) {
    UT_SemPost(array->pSem);
    UT_LOG(kMod, 1, "UT_SearchElement Exit - No Element in the List\n");
    return nullptr;
  }
  uint32_t low = 0, high = array->ulCount - 1;
  UtArrayEntry* found = nullptr;
  while (low <= high) {
    const uint32_t mid = (low + high) / 2;
    const uint32_t k = array->pstEntries[mid].ulKey;
    if (k == key) {
      // This points into the array itself, not at a copy, and a later add or remove may sort a
      // different entry into the slot. Among duplicate keys, the one the halving meets first is
      // returned.
      found = &array->pstEntries[mid];
      break;
    }
    if (key > k) {
      low = mid + 1;
    } else {
      // The indexes are unsigned, so mid - 1 would wrap at 0 and keep the loop running. Searching
      // for 1 in 3, 5, 9 visits index 1, then index 0, and stops here.
      if (mid == 0) break;
      high = mid - 1;
    }
  }
  UT_SemPost(array->pSem);
  if (found != nullptr) UT_LOG(kMod, 1, "UT_SearchElement Exit - SUCCESS\n");
  else UT_LOG(kMod, 1, "UT_SearchElement Exit - Failure\n");
  return found;
}

void UT_DeleteSortedArray(UtSortedArray* array) {
  if (array == nullptr) return;
  UtSem* sem = array->pSem;
  UT_SemWait(sem, UT_WAIT_FOREVER);
  free(array->pstEntries);
  free(array);
  UT_SemDestroy(sem);
}

// ---- byte order --------------------------------------------------------------------------

int UT_IsLittleEndian(void) { return std::endian::native == std::endian::little ? 1 : 0; }

void UT_BtoLl(uint32_t* value) {
  if (UT_IsLittleEndian() || value == nullptr) return;
  UT_LOG(UT_MOD_CORE, 1, "DCORE_BigToLittleEndian: Swaping \n");
  // 0x11223344 becomes 0x44332211: the outer bytes swap by 24-bit shifts, the inner ones by 8-bit
  // shifts and masks.
  const uint32_t v = *value;
  *value = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
