// Path building and splitting.
#include "common/path_utils.h"

void AppendPathComponent(std::string& path, const std::string& component, bool is_file) {
  // The empty test comes first because back() needs a non-empty string.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path += component;
  // With an empty component the separator just added already ends the path.
  if (!is_file && path.back() != '/') path.push_back('/');
}

void EnsureTrailingBackslash(std::string& path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
}

bool SplitPath(const std::string& path, std::string* folder, std::string* file_name) {
  size_t slash = path.rfind('/');
  // Returns before either output is written. Otherwise "/a/b" splits after index 2 into "/a/" and
  // "b".
  if (slash == std::string::npos) return false;
  *folder = path.substr(0, slash + 1);
  *file_name = path.substr(slash + 1);
  return true;
}

bool IsAbsoluteFolderPath(const std::string& path) {
  return path.starts_with('/') && path.find('\0') == std::string::npos;
}
