// RefList<T>: a locked pointer list of reference-counted objects of one type,
// each listed with a reference of its own.
#ifndef COMMON_REF_LIST_H_
#define COMMON_REF_LIST_H_

#include <cstdint>
#include <vector>

#include "common/locked_ptr_list.h"
#include "platform/object_model/object.h"

template <class T>  // T has AddRef() and Release()
class RefList {
 public:
  RefList() = default;
  ~RefList() { RemoveAll(); }
  RefList(const RefList&) = delete;
  RefList& operator=(const RefList&) = delete;

  // Lists `item` last with a reference of its own; false (nothing listed)
  // when no node can be allocated.
  bool Add(T* item) {
    item->AddRef();
    if (list_.Add(item)) return true;
    item->Release();
    return false;
  }
  // Unlists `item` (the node nearest the head) and lets the list's reference
  // go; false when it was not listed.
  bool Remove(T* item) {
    if (!list_.Remove(item)) return false;
    item->Release();
    return true;
  }
  // Unlists the item at `index` and hands over the list's reference; null
  // outside the list.
  platform::ComPtr<T> TakeAt(int32_t index) {
    void* item = nullptr;
    if (!list_.GetAt(index, &item) || !list_.RemoveAt(index)) return nullptr;
    platform::ComPtr<T> taken(Listed(item));
    Listed(item)->Release();  // the list's reference, now held by `taken`
    return taken;
  }
  // Empties the list and hands over its references, oldest first.
  std::vector<platform::ComPtr<T>> RemoveAll() {
    std::vector<platform::ComPtr<T>> removed;
    while (platform::ComPtr<T> item = TakeAt(0)) removed.push_back(std::move(item));
    return removed;
  }

  // The count is one value, read without the list's lock.
  int32_t Count() const { return list_.GetCount(); }
  // The item at `index`, oldest first; null outside the list.
  platform::ComPtr<T> At(int32_t index) {
    void* item = nullptr;
    if (!list_.GetAt(index, &item)) return nullptr;
    return platform::ComPtr<T>(Listed(item));
  }
  // Every item, oldest first, as the list was at the call. The pointers stay
  // valid while the caller's lock keeps anyone from removing them.
  std::vector<T*> Items() {
    std::vector<T*> items;
    for (void* item : list_.GetAll()) items.push_back(Listed(item));
    return items;
  }

 private:
  static T* Listed(void* item) { return static_cast<T*>(item); }

  CLockedPtrList list_;
};

#endif  // COMMON_REF_LIST_H_
