// UserList: references and searches over the locked pointer list.
#include "host/user_list.h"

#include "common/auto_cs_lock.h"

bool UserList::Add(CUser* user) {
  user->AddRef();
  if (list_.Add(user)) return true;
  user->Release();
  return false;
}

bool UserList::Remove(CUser* user) {
  if (!list_.Remove(user)) return false;
  user->Release();
  return true;
}

std::vector<platform::ComPtr<CUser>> UserList::RemoveAll() {
  std::vector<platform::ComPtr<CUser>> removed;
  void* item = nullptr;
  while (list_.GetAt(0, &item)) {
    list_.RemoveAt(0);
    removed.emplace_back(Listed(item));
    Listed(item)->Release();  // the list's reference, now held by `removed`
  }
  return removed;
}

platform::ComPtr<CUser> UserList::At(int32_t index) {
  void* item = nullptr;
  if (!list_.GetAt(index, &item)) return nullptr;
  return platform::ComPtr<CUser>(Listed(item));
}

platform::ComPtr<CUser> UserList::FindById(const std::string& id, Order order) {
  return platform::ComPtr<CUser>(Walk(order, [&](CUser* user) {
    CAutoCsLock fields(&user->Lock);
    return user->Id == id;
  }));
}
