// HeldWriteLock: another connection that holds a database's write lock for
// one scope, so that the host's writes to it find it busy.
#ifndef TESTING_HELD_WRITE_LOCK_H_
#define TESTING_HELD_WRITE_LOCK_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

class HeldWriteLock {
 public:
  explicit HeldWriteLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &connection_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~HeldWriteLock() {
    sqlite3_exec(connection_, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(connection_);
  }
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

 private:
  sqlite3* connection_ = nullptr;
};

#endif  // TESTING_HELD_WRITE_LOCK_H_
