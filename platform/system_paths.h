// System locations, all below one movable root that the program hands down.
#ifndef PLATFORM_SYSTEM_PATHS_H_
#define PLATFORM_SYSTEM_PATHS_H_

#include <string>
#include <string_view>

#include "platform/folder_tree.h"  // CreateFolders, which system folders are made with
#include "platform/test_seam.h"

namespace platform {

// The program hands down its system root once at start, before any thread;
// "" keeps the default "/".
void SetSystemRoot(const std::string& root);
// The root handed down, default "/", always ending in "/".
std::string SystemRoot();
// An absolute system path ("/etc/...") placed below SystemRoot().
std::string UnderSystemRoot(std::string_view absolute_path);
// /var/lib/ below the root for root; $XDG_DATA_HOME/ (default ~/.local/share/)
// for any other user. Ends in "/".
std::string CommonAppDataFolder();
// $XDG_CONFIG_HOME/ (default ~/.config/), ending in "/".
std::string UserConfigHome();
// $XDG_DATA_HOME/ (default ~/.local/share/), ending in "/".
std::string UserDataHome();
// The running executable's path; empty when unknown.
std::string ExecutablePath();
// The folder of the running executable, ending in "/"; empty when unknown.
std::string ExecutableFolder();
// Test seam: while it lives, ExecutableFolder() is `folder`.
class ScopedExecutableFolder : ScopedTestSeam<std::string> {
 public:
  explicit ScopedExecutableFolder(std::string folder);
};

}  // namespace platform

#endif  // PLATFORM_SYSTEM_PATHS_H_
