// FieldOf and SetField: a user's field read or written under the user's
// field lock, for tests and benchmarks.
#ifndef TESTING_USER_FIELDS_H_
#define TESTING_USER_FIELDS_H_

#include "common/auto_cs_lock.h"
#include "host/user.h"

// The field as it stands, e.g. FieldOf(user, &CUser::SessionKey); `user` is a
// CUser* or a ComPtr<CUser>.
template <class UserPointer, class T>
T FieldOf(const UserPointer& user, T CUser::*field) {
  CUser& fields = *user;
  CAutoCsLock hold(&fields.Lock);
  return fields.*field;
}

// E.g. SetField(user, &CUser::SyncGroupId, "").
template <class UserPointer, class T, class Value>
void SetField(const UserPointer& user, T CUser::*field, const Value& value) {
  CUser& fields = *user;
  CAutoCsLock hold(&fields.Lock);
  fields.*field = value;
}

#endif  // TESTING_USER_FIELDS_H_
