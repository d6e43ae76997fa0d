// Turning client paths into paths below a storage root, and back.
#include "filehost/client_path.h"

#include <algorithm>

#include "platform/text.h"

namespace {

bool IsReservedDeviceName(std::string_view name) {
  // The device is named by what precedes the first "." (trailing spaces aside).
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper.push_back(platform::AsciiToUpper(c));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// Appends the components of `relative` (separated by `separator`) to `out`,
// joined by `joiner`; false when one of them is not plain. Empty text is one
// empty component.
bool AppendComponents(std::string_view relative, char separator, char joiner, std::string& out) {
  for (bool first = true;; first = false) {
    size_t end = relative.find(separator);
    std::string_view component = relative.substr(0, end);
    if (!IsPlainPathComponent(component)) return false;
    if (!first) out.push_back(joiner);
    out.append(component);
    if (end == std::string_view::npos) return true;
    relative.remove_prefix(end + 1);
  }
}

}  // namespace

bool IsPlainPathComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return false;
    if (std::string_view("\\/:<>\"|?*").find(c) != std::string_view::npos) return false;
  }
  return !IsReservedDeviceName(name);
}

std::optional<std::string> ClientPathBelowRoot(std::string_view client_path, bool as_folder,
                                               size_t max_depth) {
  if (client_path.starts_with('\\')) client_path.remove_prefix(1);
  if (client_path.empty()) return std::string();
  // A trailing "\" marks a folder; what remains must be components ("\\" is not).
  if (client_path.ends_with('\\')) client_path.remove_suffix(1);
  // Joined by "/", the path has the client's length.
  if (client_path.size() > kMaxPathBytes) return std::nullopt;
  size_t depth = 0;
  for (size_t start = 0;;) {
    size_t end = std::min(client_path.find('\\', start), client_path.size());
    if (end - start > kMaxComponentBytes || ++depth > max_depth) return std::nullopt;
    if (end == client_path.size()) break;
    start = end + 1;
  }
  std::string path;
  if (!AppendComponents(client_path, '\\', '/', path)) return std::nullopt;
  if (as_folder) path.push_back('/');
  return path;
}

std::string ActionPath(std::string_view client_path) {
  if (client_path.starts_with('\\')) client_path.remove_prefix(1);
  return std::string(client_path);
}

std::optional<std::string> ClientPathOf(std::string_view relative) {
  if (relative.ends_with('/')) relative.remove_suffix(1);
  std::string client;
  if (!relative.empty() && !AppendComponents(relative, '/', '\\', client)) return std::nullopt;
  return client;
}
