// TestSystemRoot: a throw-away system root and user configuration and data homes for one test.
#ifndef TESTING_TEST_SYSTEM_ROOT_H_
#define TESTING_TEST_SYSTEM_ROOT_H_

#include <stdlib.h>

#include <string>

#include "testing/test_folder.h"

class TestSystemRoot {
 public:
  TestSystemRoot() : path_(folder_.path().substr(0, folder_.path().size() - 1)) {
    setenv("ZAVSERVE_ROOT", path_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ + "/user").c_str(), 1);
    setenv("XDG_DATA_HOME", (path_ + "/user-data").c_str(), 1);
  }
  ~TestSystemRoot() {
    unsetenv("ZAVSERVE_ROOT");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  TestSystemRoot(const TestSystemRoot&) = delete;
  TestSystemRoot& operator=(const TestSystemRoot&) = delete;

  // The root folder, without a final "/"; empty when it could not be made.
  const std::string& path() const { return path_; }

 private:
  TestFolder folder_;
  std::string path_;
};

#endif  // TESTING_TEST_SYSTEM_ROOT_H_
