// Resolves the system root and the per-user XDG folders.
#include "platform/system_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace platform {

namespace {

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

// Only an absolute value of the variable counts; an unset, empty or relative one falls back to
// HOME. With HOME=/home/u and "/.config" the result is "/home/u/.config/".
std::string HomeSubfolder(const char* xdg_variable, const char* fallback) {
  const char* value = std::getenv(xdg_variable);
  if (value != nullptr && value[0] == '/') return WithSlash(value);
  const char* home = std::getenv("HOME");
  return WithSlash(std::string(home != nullptr ? home : "") + fallback);
}

std::mutex g_executable_mutex;
std::string g_executable_folder_for_testing;

std::mutex g_root_mutex;
std::string g_root = "/";

}  // namespace

std::string ExecutableFolder() {
  {
    std::lock_guard<std::mutex> hold(g_executable_mutex);
    if (!g_executable_folder_for_testing.empty()) return g_executable_folder_for_testing;
  }
  std::string executable = ExecutablePath();
  // An empty path gives npos, and npos + 1 wraps to 0, so the folder is empty too.
  return executable.substr(0, executable.rfind('/') + 1);
}

std::string ExecutablePath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  // readlink adds no NUL and cuts a long path silently, so a completely filled buffer counts as
  // unknown.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

ScopedExecutableFolder::ScopedExecutableFolder(std::string folder)
    : ScopedTestSeam(
          [](std::string in_place) {
            // Swaps under the lock and returns the old value, which ScopedTestSeam passes back
            // through this same function at the scope's end.
            std::lock_guard<std::mutex> hold(g_executable_mutex);
            return std::exchange(g_executable_folder_for_testing, std::move(in_place));
          },
          std::move(folder)) {}

void SetSystemRoot(const std::string& root) {
  std::lock_guard<std::mutex> hold(g_root_mutex);
  g_root = WithSlash(root.empty() ? "/" : root);
}

std::string SystemRoot() {
  std::lock_guard<std::mutex> hold(g_root_mutex);
  return g_root;
}

std::string UnderSystemRoot(std::string_view absolute_path) {
  while (!absolute_path.empty() && absolute_path.front() == '/') absolute_path.remove_prefix(1);
  // The leading slashes are gone because the root ends in one: "/etc/x" below "/tmp/r/" is
  // "/tmp/r/etc/x".
  return SystemRoot() + std::string(absolute_path);
}

std::string CommonAppDataFolder() {
  // The effective user decides. The per-user folder comes from the environment and is not moved by
  // the system root.
  if (geteuid() == 0) return UnderSystemRoot("/var/lib/");
  return UserDataHome();
}

std::string UserConfigHome() { return HomeSubfolder("XDG_CONFIG_HOME", "/.config"); }

std::string UserDataHome() { return HomeSubfolder("XDG_DATA_HOME", "/.local/share"); }

}  // namespace platform
