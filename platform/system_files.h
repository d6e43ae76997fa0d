// Files that other programs of the system read (the bus daemon, systemd):
// written whole and readable by all, unlike the host's own owner-only files.
#ifndef PLATFORM_SYSTEM_FILES_H_
#define PLATFORM_SYSTEM_FILES_H_

#include <string>

namespace platform {

// Creates the missing folders, replaces the file atomically, mode 0644.
bool WriteSystemFile(const std::string& path, const std::string& content);
// True when the file is gone (also when it never existed).
bool RemoveSystemFile(const std::string& path);
// Whether the system knows a group of that name.
bool SystemGroupExists(const std::string& name);

}  // namespace platform

#endif  // PLATFORM_SYSTEM_FILES_H_
