// UserList: the host's users, each listed with one reference, over the locked
// pointer list; the one place that knows what its items are.
#ifndef HOST_USER_LIST_H_
#define HOST_USER_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/locked_ptr_list.h"
#include "host/user.h"
#include "platform/object_model/object.h"

class UserList {
 public:
  // The order of a walk or a search: among users with one id, the first met wins.
  enum class Order { kOldestFirst, kNewestFirst };

  UserList() = default;
  ~UserList() { RemoveAll(); }
  UserList(const UserList&) = delete;
  UserList& operator=(const UserList&) = delete;

  // Lists `user` last, with a reference of its own; false (nothing listed)
  // when no node can be allocated.
  bool Add(CUser* user);
  // Unlists `user` and lets the list's reference go; false when it was not listed.
  bool Remove(CUser* user);
  // Empties the list and hands over its references, oldest first.
  std::vector<platform::ComPtr<CUser>> RemoveAll();

  // The count is one value, read without any lock.
  int32_t Count() const { return list_.GetCount(); }
  // The user at `index`, oldest first; null outside the list.
  platform::ComPtr<CUser> At(int32_t index);

  // Walks and searches see the list as it was at their start; callers hold
  // the owner's lock, so no user listed then is let go meanwhile.
  platform::ComPtr<CUser> FindById(const std::string& id, Order order);
  template <class Each>  // void(CUser*)
  void ForEach(Order order, Each each) {
    Walk(order, [&](CUser* user) {
      each(user);
      return false;
    });
  }

 private:
  static CUser* Listed(void* item) { return static_cast<CUser*>(item); }

  // The first user in `order` for which `stop` is true; null when none is.
  template <class Stop>  // bool(CUser*)
  CUser* Walk(Order order, Stop stop) {
    std::vector<void*> items = list_.GetAll();
    if (order == Order::kNewestFirst) {
      for (auto item = items.rbegin(); item != items.rend(); ++item) {
        if (stop(Listed(*item))) return Listed(*item);
      }
    } else {
      for (void* item : items) {
        if (stop(Listed(item))) return Listed(item);
      }
    }
    return nullptr;
  }

  CLockedPtrList list_;  // CUser*, one reference each
};

#endif  // HOST_USER_LIST_H_
