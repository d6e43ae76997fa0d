// UserList: the search by id.
#include "host/user_list.h"

#include "common/auto_cs_lock.h"

// Ids must match exactly, case included; each user's field lock is held only while comparing.
platform::ComPtr<CUser> UserList::FindById(const std::string& id, Order order) {
  return platform::ComPtr<CUser>(Walk(order, [&](CUser* user) {
    CAutoCsLock fields(&user->Lock);
    return user->Id == id;
  }));
}
