// For tests: a throw-away folder that holds the system root and the user's
// configuration home while the object lives.
#ifndef PLATFORM_TEST_SYSTEM_ROOT_H_
#define PLATFORM_TEST_SYSTEM_ROOT_H_

#include <cstdlib>

#include <string>

namespace platform {

class TestSystemRoot {
 public:
  TestSystemRoot() {
    char pattern[] = "/tmp/zav-root-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    setenv("ZAVSERVE_ROOT", path_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path_ + "/user").c_str(), 1);
  }
  ~TestSystemRoot() {
    unsetenv("ZAVSERVE_ROOT");
    unsetenv("XDG_CONFIG_HOME");
    if (!path_.empty()) (void)std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TestSystemRoot(const TestSystemRoot&) = delete;
  TestSystemRoot& operator=(const TestSystemRoot&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform

#endif  // PLATFORM_TEST_SYSTEM_ROOT_H_
