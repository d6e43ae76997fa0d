// CLockedPtrList: a singly linked list of non-owned pointers with its own lock.
#ifndef COMMON_LOCKED_PTR_LIST_H_
#define COMMON_LOCKED_PTR_LIST_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/critical_section.h"

class CLockedPtrList {
 public:
  CLockedPtrList() = default;
  ~CLockedPtrList();
  CLockedPtrList(const CLockedPtrList&) = delete;
  CLockedPtrList& operator=(const CLockedPtrList&) = delete;

  // Appends at the tail; false (list unchanged) when no node can be allocated.
  bool Add(void* item);
  // Removes the node nearest the head that holds `item`.
  bool Remove(void* item);
  bool RemoveAll();
  // Read without the lock; callers hold the owner's lock around a walk.
  int32_t GetCount() const { return count_.load(std::memory_order_relaxed); }
  // Sets *item to null first; false when index is outside [0, count).
  bool GetAt(int32_t index, void** item);
  // Every item, head first, in one pass (a walk by GetAt costs a pass per item).
  std::vector<void*> GetAll();
  // Removes the first node holding the item found at `index`.
  bool RemoveAt(int32_t index);

 private:
  struct Node {
    Node* next;
    void* item;
  };

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  std::atomic<int32_t> count_{0};
  platform::CriticalSection lock_;
};

#endif  // COMMON_LOCKED_PTR_LIST_H_
