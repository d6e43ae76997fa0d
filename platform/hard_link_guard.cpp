// Reading fs.protected_hardlinks once, with its test seam.
#include "platform/hard_link_guard.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/file_system.h"

namespace platform {

namespace {

constexpr char kSettingPath[] = "/proc/sys/fs/protected_hardlinks";

std::mutex g_mutex;
std::shared_ptr<const std::optional<std::string>> g_seam;  // guarded by g_mutex
// -1 until read, then 1 (guarded) or 0; read and written under g_mutex
// until it is known, so a seam put in place meanwhile is never overwritten.
std::atomic<int> g_guarded{-1};

std::optional<std::string> ReadSetting() {
  if (g_seam) return *g_seam;
  Result<std::string> text = ReadWholeFile(kSettingPath);
  if (!text.ok()) return std::nullopt;
  return *text;
}

}  // namespace

bool KernelGuardsHardLinks() {
  int known = g_guarded.load();
  if (known < 0) {
    std::lock_guard<std::mutex> hold(g_mutex);
    known = g_guarded.load();
    if (known < 0) {
      std::optional<std::string> text = ReadSetting();
      known = text && (*text == "1" || *text == "1\n") ? 1 : 0;
      g_guarded.store(known);
    }
  }
  return known == 1;
}

ScopedProtectedHardLinksSetting::ScopedProtectedHardLinksSetting(std::optional<std::string> text)
    : ScopedTestSeam(
          [](std::shared_ptr<const std::optional<std::string>> in_place) {
            std::lock_guard<std::mutex> hold(g_mutex);
            g_guarded.store(-1);
            return std::exchange(g_seam, std::move(in_place));
          },
          std::make_shared<const std::optional<std::string>>(std::move(text))) {}

}  // namespace platform
