// The DSP host library's containers: an AVL tree keyed by a signed 32-bit key, an
// intrusive singly linked list, and a sorted array of (key, pointer) entries; and the two
// byte-order helpers.
//
// Each container takes its own semaphore (waiting forever) around every operation, so any
// thread may use it; the tree's deletion must not race with other users. The containers
// never own what they point to: tree values, list nodes and array pointers stay with the
// caller. Logging is module 3, diagnostics at level 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/hostlib/ut_osw.h"

// ---- AVL tree ----------------------------------------------------------------------------

struct UtAvlNode {
  UtAvlNode* pLeft;
  UtAvlNode* pRight;
  int8_t cBalance;  // -1 left subtree one level taller, 0 even, +1 right taller
  int32_t lKey;
  void* pvValue;    // the caller's
};

using UtAvlCmp = int (*)(const UtAvlNode* a, const UtAvlNode* b);

struct UtAvlTree {
  UtAvlNode* pRoot;
  UtAvlCmp pfnCmp;
  UtSem* pSem;  // initial count 1
};

// Orders nodes by key: negative, 0 or positive as a's key is below, equal to or above b's.
int AVL_Cmpint(const UtAvlNode* a, const UtAvlNode* b);

UtAvlTree* UT_CreateAVLTree(void);
// 0, or -1 for a null tree or a key already present (the tree is unchanged).
int UT_AddToAVLTree(UtAvlTree* tree, int32_t key, void* value);
void UT_RemFromAVLTree(UtAvlTree* tree, int32_t key);
// The value stored for the key, or null.
void* UT_SearchInAVLTree(UtAvlTree* tree, int32_t key);
// Frees every node and the tree; the values stay with the caller.
void UT_DeleteAVLTree(UtAvlTree* tree);

// Inner operations, on a subtree given by the pointer that holds it. Insert and the two
// removals return whether the subtree's height changed (grew, or shrank).
bool AVL_Insert(UtAvlNode** where, UtAvlNode* node, UtAvlCmp cmp);
bool AVL_Remove(UtAvlNode** where, const UtAvlNode* probe, UtAvlCmp cmp, UtAvlNode** removed);
bool AVL_RemoveRoot(UtAvlNode** where);
UtAvlNode* AVL_Search(UtAvlNode* root, const UtAvlNode* probe, UtAvlCmp cmp);
void AVL_SwingLeft(UtAvlNode** where);
void AVL_SwingRight(UtAvlNode** where);
// Repairs a balance of -2 or +2 at *where; whether the subtree's height went down.
bool AVL_Balance(UtAvlNode** where);

// ---- list --------------------------------------------------------------------------------

// A list node is any record whose first member is this.
struct UtListNode {
  UtListNode* pNext;
};

struct UtList {
  UtListNode* pHead;
  UtListNode* pTail;
  UtSem* pSem;  // initial count 1; guards the links only
};

UtList* UT_CreateList(void);
void UT_AddToTail(UtList* list, UtListNode* node);
void UT_AddToFront(UtList* list, UtListNode* node);
// Unlinks the node (by identity) wherever it stands; a node not in the list changes nothing.
void UT_RemoveNode(UtList* list, UtListNode* node);
UtListNode* UT_GetFrontNode(UtList* list);
// 1 for a null or empty list, else 0.
int UT_IsListEmpty(UtList* list);
void UT_DelLinkedList(UtList* list);

// ---- sorted array ------------------------------------------------------------------------

constexpr uint32_t UT_ARRAY_UNUSED = 0xFFFFFFFE;  // key of an unused entry

struct UtArrayEntry {
  uint32_t ulKey;
  void* pvData;
};

struct UtSortedArray {
  UtArrayEntry* pstEntries;
  uint32_t ulCapacity;
  uint32_t ulCount;  // used entries, kept at the front in ascending key order
  UtSem* pSem;       // initial count 1
};

UtSortedArray* UT_CreateSortedArray(uint32_t capacity);
// 0, or -1 for a null array or entry or a full array. Duplicate keys are not refused.
int UT_AddElement(UtSortedArray* array, const UtArrayEntry* entry);
// Marks the first entry with the entry's key unused; 0, or -1 when there is none.
int UT_RemElement(UtSortedArray* array, const UtArrayEntry* entry);
// The matching entry (the caller reads its pointer), or null. Key first.
UtArrayEntry* UT_SearchElement(uint32_t key, UtSortedArray* array);
void UT_DeleteSortedArray(UtSortedArray* array);
void UT_SortArray(UtSortedArray* array);

// ---- byte order --------------------------------------------------------------------------

int UT_IsLittleEndian(void);
// Reverses the four bytes in place on a big-endian host; nothing on a little-endian one.
void UT_BtoLl(uint32_t* value);
