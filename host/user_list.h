// UserList: the host's users, each listed with one reference, with the
// searches and walks the host makes over them.
#ifndef HOST_USER_LIST_H_
#define HOST_USER_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/ref_list.h"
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
  bool Add(CUser* user) { return list_.Add(user); }
  // Unlists `user` and lets the list's reference go; false when it was not listed.
  bool Remove(CUser* user) { return list_.Remove(user); }
  // Empties the list and hands over its references, oldest first.
  std::vector<platform::ComPtr<CUser>> RemoveAll() { return list_.RemoveAll(); }

  // The count is one value, read without any lock.
  int32_t Count() const { return list_.Count(); }
  // The user at `index`, oldest first; null outside the list.
  platform::ComPtr<CUser> At(int32_t index) { return list_.At(index); }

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
  // The first user in `order` for which `stop` is true; null when none is.
  template <class Stop>  // bool(CUser*)
  CUser* Walk(Order order, Stop stop) {
    std::vector<CUser*> users = list_.Items();
    if (order == Order::kNewestFirst) {
      for (auto user = users.rbegin(); user != users.rend(); ++user) {
        if (stop(*user)) return *user;
      }
    } else {
      for (CUser* user : users) {
        if (stop(user)) return user;
      }
    }
    return nullptr;
  }

  RefList<CUser> list_;
};

#endif  // HOST_USER_LIST_H_
