// CLockedPtrList operations, each under the list's own lock.
#include "common/locked_ptr_list.h"

#include <new>

#include "common/auto_cs_lock.h"

// Frees the nodes only; the items belong to their owners.
CLockedPtrList::~CLockedPtrList() { RemoveAll(); }

bool CLockedPtrList::Add(void* item) {
  CAutoCsLock hold(&lock_);
  // A failed allocation returns before any link or the count has changed.
  Node* node = new (std::nothrow) Node{nullptr, item};
  if (node == nullptr) return false;
  if (tail_ == nullptr) {
    head_ = node;
  } else {
    tail_->next = node;
  }
  tail_ = node;
  count_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool CLockedPtrList::Remove(void* item) {
  CAutoCsLock hold(&lock_);
  Node* previous = nullptr;
  for (Node* node = head_; node != nullptr; previous = node, node = node->next) {
    if (node->item != item) continue;
    if (previous == nullptr) {
      head_ = node->next;
    } else {
      previous->next = node->next;
    }
    // When the only node goes, previous is null, so tail_ becomes null with head_ and the next Add
    // starts a new list.
    if (tail_ == node) tail_ = previous;
    delete node;
    count_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

// Remove takes lock_ again on the same thread, so the lock must allow re-entry. Each call matches
// at the head and needs no search.
bool CLockedPtrList::RemoveAll() {
  CAutoCsLock hold(&lock_);
  while (head_ != nullptr) Remove(head_->item);
  return true;
}

bool CLockedPtrList::GetAt(int32_t index, void** item) {
  *item = nullptr;
  CAutoCsLock hold(&lock_);
  // Add and Remove change the count under this lock, so it agrees with the links here.
  if (index < 0 || index >= GetCount()) return false;
  Node* node = head_;
  for (int32_t i = 0; i < index; ++i) node = node->next;
  *item = node->item;
  return true;
}

std::vector<void*> CLockedPtrList::GetAll() {
  CAutoCsLock hold(&lock_);
  std::vector<void*> items;
  items.reserve(static_cast<size_t>(GetCount()));
  for (Node* node = head_; node != nullptr; node = node->next) items.push_back(node->item);
  return items;
}

bool CLockedPtrList::RemoveAt(int32_t index) {
  // Held across both calls, so no other thread can unlist the item in between.
  CAutoCsLock hold(&lock_);
  void* item = nullptr;
  if (!GetAt(index, &item)) return false;
  return Remove(item);
}
