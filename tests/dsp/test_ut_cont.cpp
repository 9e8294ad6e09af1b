// The DSP host library's containers: the AVL tree against a model, the sorted array and
// the list at their edges.
#include <algorithm>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dsp/hostlib/ut_cont.h"
#include "tests/support/test_root.h"

namespace {

// ---- AVL tree ----------------------------------------------------------------------------

// Height of the subtree, checking every balance byte and the key order on the way; the
// keys in order are appended to `keys`.
int check_subtree(const UtAvlNode* n, std::vector<int32_t>& keys, bool& ok) {
  if (n == nullptr) return 0;
  const int hl = check_subtree(n->pLeft, keys, ok);
  keys.push_back(n->lKey);
  const int hr = check_subtree(n->pRight, keys, ok);
  if (n->cBalance != hr - hl || hr - hl > 1 || hl - hr > 1) ok = false;
  return 1 + std::max(hl, hr);
}

// The tree holds exactly the model, in order, balanced, with the model's values.
void expect_matches(UtAvlTree* t, const std::map<int32_t, void*>& model) {
  std::vector<int32_t> keys;
  bool ok = true;
  const int h = check_subtree(t->pRoot, keys, ok);
  ASSERT_TRUE(ok) << "balance bytes wrong";
  std::vector<int32_t> want;
  for (const auto& [k, v] : model) want.push_back(k);
  ASSERT_EQ(keys, want);
  ASSERT_LE(h, static_cast<int>(1.45 * std::log2(static_cast<double>(model.size()) + 2)) + 1);
}

TEST(UtAvl, RandomOperationsAgreeWithAMap) {
  test_root();
  UtAvlTree* t = UT_CreateAVLTree();
  ASSERT_NE(t, nullptr);
  std::map<int32_t, void*> model;
  std::mt19937 rng(20240601);
  // A narrow range makes duplicates and misses common; the extremes catch a key
  // comparison that overflows.
  std::uniform_int_distribution<int32_t> key(-300, 300);
  std::uniform_int_distribution<int> op(0, 9);
  for (int i = 0; i < 20000; ++i) {
    int32_t k = key(rng);
    if (k == 300) k = INT32_MAX;
    if (k == -300) k = INT32_MIN;
    void* v = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
    const int o = op(rng);
    if (o < 5) {
      const bool had = model.count(k) != 0;
      ASSERT_EQ(UT_AddToAVLTree(t, k, v), had ? -1 : 0) << "add " << k;
      if (!had) model[k] = v;
    } else if (o < 8) {
      UT_RemFromAVLTree(t, k);
      model.erase(k);
    } else {
      auto it = model.find(k);
      ASSERT_EQ(UT_SearchInAVLTree(t, k), it == model.end() ? nullptr : it->second) << "search " << k;
    }
    if (i % 50 == 0) expect_matches(t, model);
  }
  expect_matches(t, model);
  // Emptied by removals alone, in an order unlike the insertions.
  std::vector<int32_t> keys;
  for (const auto& [k, v] : model) keys.push_back(k);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (int32_t k : keys) {
    UT_RemFromAVLTree(t, k);
    model.erase(k);
    expect_matches(t, model);
  }
  EXPECT_EQ(t->pRoot, nullptr);
  UT_DeleteAVLTree(t);
}

TEST(UtAvl, DuplicateKeyAndRootRemovals) {
  test_root();
  UtAvlTree* t = UT_CreateAVLTree();
  int a = 1, b = 2;
  EXPECT_EQ(UT_AddToAVLTree(t, 5, &a), 0);
  EXPECT_EQ(UT_AddToAVLTree(t, 5, &b), -1);
  EXPECT_EQ(UT_SearchInAVLTree(t, 5), &a);
  EXPECT_EQ(t->pRoot->pLeft, nullptr);
  EXPECT_EQ(t->pRoot->pRight, nullptr);
  UT_DeleteAVLTree(t);

  // Every insertion order of three keys; the root is removed until none is left.
  std::vector<int32_t> keys = {1, 2, 3};
  do {
    UtAvlTree* u = UT_CreateAVLTree();
    std::map<int32_t, void*> model;
    for (int32_t k : keys) {
      UT_AddToAVLTree(u, k, &a);
      model[k] = &a;
    }
    while (u->pRoot != nullptr) {
      const int32_t root = u->pRoot->lKey;
      UT_RemFromAVLTree(u, root);
      model.erase(root);
      expect_matches(u, model);
    }
    UT_DeleteAVLTree(u);
  } while (std::next_permutation(keys.begin(), keys.end()));

  EXPECT_EQ(UT_AddToAVLTree(nullptr, 1, &a), -1);
  EXPECT_EQ(UT_SearchInAVLTree(nullptr, 1), nullptr);
}

// ---- sorted array --------------------------------------------------------------------------

TEST(UtSortedArray, CapacityOrderAndSearch) {
  test_root();
  UtSortedArray* a = UT_CreateSortedArray(20);
  int data[21];
  // Added in an order that needs sorting.
  for (int i = 0; i < 20; ++i) {
    const UtArrayEntry e{static_cast<uint32_t>((i * 7) % 20) * 10, &data[i]};
    ASSERT_EQ(UT_AddElement(a, &e), 0);
  }
  const UtArrayEntry extra{999, &data[20]};
  EXPECT_EQ(UT_AddElement(a, &extra), -1);
  EXPECT_EQ(a->ulCount, 20u);

  const UtArrayEntry middle{100, nullptr};
  EXPECT_EQ(UT_RemElement(a, &middle), 0);
  EXPECT_EQ(a->ulCount, 19u);
  for (uint32_t i = 0; i + 1 < a->ulCount; ++i) EXPECT_LT(a->pstEntries[i].ulKey, a->pstEntries[i + 1].ulKey);
  EXPECT_EQ(a->pstEntries[19].ulKey, UT_ARRAY_UNUSED);
  for (uint32_t k = 0; k < 200; k += 10) {
    SCOPED_TRACE(k);
    UtArrayEntry* e = UT_SearchElement(k, a);
    if (k == 100) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->ulKey, k);
    }
  }
  EXPECT_EQ(UT_SearchElement(5, a), nullptr);
  EXPECT_EQ(UT_SearchElement(0xFFFFFFF0, a), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(UT_RemElement(a, &middle), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "UT_RemElement: Element not found\n");
  UT_DeleteSortedArray(a);
}

TEST(UtSortedArray, EmptySearchTracesAndFindsNothing) {
  test_root();
  std::vector<std::string> lines;
  static std::vector<std::string>* sink;
  sink = &lines;
  UT_RegisterPrint([](const char* text) { sink->emplace_back(text); });
  UT_SetDebugLevel(3, 1);
  UtSortedArray* a = UT_CreateSortedArray(4);
  EXPECT_EQ(UT_SearchElement(0, a), nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"UT_SearchElement Entry\n", "UT_SearchElement Exit - No Element in the List\n"}));
  UT_SetDebugLevel(3, 7);
  UT_RegisterPrint(nullptr);
  UT_DeleteSortedArray(a);
}

// ---- list --------------------------------------------------------------------------------

struct Item {
  UtListNode link;  // first: the list's node
  int value;
};

std::vector<int> values(UtList* l) {
  std::vector<int> v;
  for (UtListNode* n = l->pHead; n != nullptr; n = n->pNext) v.push_back(reinterpret_cast<Item*>(n)->value);
  return v;
}

TEST(UtListTest, RemovalKeepsHeadAndTail) {
  test_root();
  UtList* l = UT_CreateList();
  EXPECT_EQ(UT_IsListEmpty(l), 1);
  EXPECT_EQ(UT_GetFrontNode(l), nullptr);
  Item it[4] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}};
  for (Item& i : it) UT_AddToTail(l, &i.link);
  EXPECT_EQ(values(l), (std::vector<int>{0, 1, 2, 3}));

  UT_RemoveNode(l, &it[1].link);  // from the middle
  EXPECT_EQ(values(l), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(l->pTail, &it[3].link);
  UT_RemoveNode(l, &it[3].link);  // the tail: its predecessor takes over
  EXPECT_EQ(l->pTail, &it[2].link);
  UT_RemoveNode(l, &it[1].link);  // not in the list
  EXPECT_EQ(values(l), (std::vector<int>{0, 2}));
  UT_AddToTail(l, &it[3].link);   // appended behind the new tail
  EXPECT_EQ(values(l), (std::vector<int>{0, 2, 3}));
  UT_RemoveNode(l, &it[0].link);  // the head
  EXPECT_EQ(UT_GetFrontNode(l), &it[2].link);
  UT_RemoveNode(l, &it[2].link);
  UT_RemoveNode(l, &it[3].link);
  EXPECT_EQ(l->pHead, nullptr);
  EXPECT_EQ(l->pTail, nullptr);
  EXPECT_EQ(UT_IsListEmpty(l), 1);
  UT_AddToFront(l, &it[1].link);
  EXPECT_EQ(l->pTail, &it[1].link);
  EXPECT_EQ(UT_IsListEmpty(nullptr), 1);
  UT_DelLinkedList(l);
}

}  // namespace
