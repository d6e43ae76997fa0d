// World-readable system files.
#include "platform/system_files.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/system_paths.h"

namespace platform {

bool WriteSystemFile(const std::string& path, const std::string& content) {
  size_t slash = path.rfind('/');
  // The slash is kept, so "/etc/a/b" creates "/etc/a/"; a path without one is refused.
  if (slash == std::string::npos || !CreateFolders(path.substr(0, slash + 1)).ok()) return false;
  // chmod comes last, so false can also mean that the new content is in place.
  return ReplaceFileAtomically(path, content).ok() && chmod(path.c_str(), 0644) == 0;
}

bool RemoveSystemFile(const std::string& path) {
  return RemoveFile(path).ok() || !PathExists(path);
}

bool SystemGroupExists(const std::string& name) {
  group entry;
  group* found = nullptr;
  char buffer[16384];
  // A missing group also returns 0, with found left null, so both are tested.
  return getgrnam_r(name.c_str(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr;
}

}  // namespace platform
