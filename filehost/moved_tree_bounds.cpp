// The walk that tells whether a moved tree stays within the client path bounds.
#include "filehost/moved_tree_bounds.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "filehost/client_path.h"
#include "host/work_folder.h"

namespace {

std::string_view WithoutFinalSlashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

size_t ComponentCount(std::string_view path) {
  return path.empty() ? 0 : static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

}  // namespace

platform::Result<bool> FitsWhenMoved(const platform::ConfinedRoot& root,
                                     const std::string& source_path,
                                     const std::string& target_path, size_t max_depth) {
  std::string_view source = WithoutFinalSlashes(source_path);
  std::string_view target = WithoutFinalSlashes(target_path);
  size_t target_depth = ComponentCount(target);
  if (target_depth <= ComponentCount(source) && target.size() <= source.size()) return true;
  // The walked folders' paths begin with the source's and a "/"; what lies
  // at `below` under the source lands at the target's path, "/", `below`.
  size_t source_prefix = source.empty() ? 0 : source.size() + 1;
  size_t target_prefix = target.empty() ? 0 : target.size() + 1;
  bool fits = true;
  auto visit = [&](const platform::ConfinedRoot& here, const std::string& path,
                   std::vector<std::string>* subfolders) {
    platform::Result<std::vector<std::string>> names = here.ListSubfolders("");
    if (!names.ok()) return names.status();
    // `below` is "" for the source itself, else it ends in "/"; the
    // folder's subfolders land one component deeper than it.
    std::string_view below = std::string_view(path).substr(std::min(source_prefix, path.size()));
    size_t depth = target_depth + 1 + ComponentCount(WithoutFinalSlashes(below));
    for (std::string& name : *names) {
      if (IsWorkFolder(path, name)) continue;
      if (depth > max_depth || target_prefix + below.size() + name.size() > kMaxPathBytes) {
        fits = false;
        return platform::Status::Failed("walk", here.path() + name, "past the path bounds");
      }
      subfolders->push_back(std::move(name));
    }
    return platform::Status::Ok();
  };
  platform::Status walked = root.VisitFolders(std::string(source), visit);
  if (!fits) return false;
  if (!walked.ok()) return walked;
  return true;
}
