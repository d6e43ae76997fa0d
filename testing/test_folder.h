// TestFolder: a fresh folder below /tmp for one test, removed with its contents.
#ifndef TESTING_TEST_FOLDER_H_
#define TESTING_TEST_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <string>

class TestFolder {
 public:
  TestFolder() {
    char pattern[] = "/tmp/zav-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = std::string(pattern) + "/";
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // The folder, ending in "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

#endif  // TESTING_TEST_FOLDER_H_
