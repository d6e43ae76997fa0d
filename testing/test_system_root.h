// TestSystemRoot: a throw-away system root, configuration folder and user
// configuration and data homes for one test, all given back at its end.
#ifndef TESTING_TEST_SYSTEM_ROOT_H_
#define TESTING_TEST_SYSTEM_ROOT_H_

#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/config_store.h"
#include "platform/system_paths.h"
#include "testing/test_folder.h"

class TestSystemRoot {
 public:
  // `config_folder`: the configuration store's folder name, as a program
  // names it. `root_variable`, when given, carries the root to the programs
  // the test starts.
  explicit TestSystemRoot(const std::string& config_folder = "test-config", const std::string& root_variable = "")
      : path_(folder_.path().substr(0, folder_.path().size() - 1)),
        previous_root_(platform::SystemRoot()),
        root_variable_(root_variable),
        config_home_(Replace("XDG_CONFIG_HOME", path_ + "/user")),
        data_home_(Replace("XDG_DATA_HOME", path_ + "/user-data")) {
    if (!root_variable_.empty()) root_value_ = Replace(root_variable_.c_str(), path_);
    platform::SetSystemRoot(path_);
    platform::SetConfigFolderName(config_folder);
  }
  ~TestSystemRoot() {
    platform::SetConfigFolderName("");
    platform::SetSystemRoot(previous_root_);
    Restore("XDG_CONFIG_HOME", config_home_);
    Restore("XDG_DATA_HOME", data_home_);
    if (!root_variable_.empty()) Restore(root_variable_.c_str(), root_value_);
  }
  TestSystemRoot(const TestSystemRoot&) = delete;
  TestSystemRoot& operator=(const TestSystemRoot&) = delete;

  // The root folder, without a final "/"; empty when it could not be made.
  const std::string& path() const { return path_; }

 private:
  static std::optional<std::string> Replace(const char* variable, const std::string& value) {
    const char* previous = getenv(variable);
    std::optional<std::string> kept = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
    setenv(variable, value.c_str(), 1);
    return kept;
  }
  static void Restore(const char* variable, const std::optional<std::string>& value) {
    if (value) setenv(variable, value->c_str(), 1);
    else unsetenv(variable);
  }

  TestFolder folder_;
  std::string path_;
  std::string previous_root_;
  std::string root_variable_;
  std::optional<std::string> root_value_;
  std::optional<std::string> config_home_;
  std::optional<std::string> data_home_;
};

#endif  // TESTING_TEST_SYSTEM_ROOT_H_
