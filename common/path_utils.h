// Building and splitting host paths ("/" separated; a folder path ends in "/").
#ifndef COMMON_PATH_UTILS_H_
#define COMMON_PATH_UTILS_H_

#include <string>

// Appends "/" unless the path ends in one (an empty path gets one too), the
// component unchanged, and for a folder a final "/" unless already there.
void AppendPathComponent(std::string& path, const std::string& component, bool is_file);
// Appends "/" to a non-empty path that does not end in one.
void EnsureTrailingBackslash(std::string& path);
// Splits at the last "/": folder with its "/", then the name (maybe empty).
// Without any "/" the outputs stay unchanged and the result is false.
bool SplitPath(const std::string& path, std::string* folder, std::string* file_name);
// A path the host can take for a folder of its own choosing: it begins with
// "/" (a relative one would name a folder below the process's working
// directory) and holds no NUL (the system would end it there).
bool IsAbsoluteFolderPath(const std::string& path);

#endif  // COMMON_PATH_UTILS_H_
