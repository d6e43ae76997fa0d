// Key files of name=value lines; values escape "\" and line breaks.
#include "platform/config_store.h"

#include <mutex>
#include <vector>

#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/system_paths.h"

namespace platform {

namespace {

// Recursive because the public functions hold it while they call ConfigFolder, ReadConfigKey and
// Store, and the first two lock it again; a plain mutex would deadlock there.
std::recursive_mutex g_store_mutex;
std::string g_folder_name;  // under g_store_mutex

// A key is one or more plain components joined by "/".
bool ValidKey(const std::string& key) {
  if (key.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = key.find('/', start);
    // For the last component `slash` is npos, and npos - start still exceeds what is left, so
    // substr takes the rest. "a//b" yields "a", then an empty part, and fails; a leading or final
    // "/" fails the same way.
    std::string part = key.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) {
      return false;
    }
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// A key the store can reach: a valid one, once the program named its folder.
bool Reachable(const std::string& key) {
  std::lock_guard<std::recursive_mutex> hold(g_store_mutex);
  return !g_folder_name.empty() && ValidKey(key);
}

// Names are written unescaped, so a "=" or line break in one would make Parse split the line
// elsewhere. The empty name passes.
bool ValidName(const std::string& name) {
  return name.find_first_of("=\n\r") == std::string::npos;
}

// Key "AppID/{X}" ends as "AppID/{X}.conf", next to the folder "AppID/{X}/" that holds the keys
// nested below it. Callers check Reachable first, since an empty ConfigFolder would make the path
// relative.
std::string KeyFile(ConfigScope scope, const std::string& key) {
  return ConfigFolder(scope) + key + ".conf";
}

std::string Escape(const std::string& value) {
  std::string out;
  for (char c : value) {
    // The backslash itself is doubled so that a value holding a backslash and an "n" stays
    // distinct from one holding a line break.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to pair with and is kept; before any character but
    // "n" and "r" it yields that character.
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

ConfigValues Parse(const std::string& content) {
  ConfigValues values;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    // Only the first "=" splits, so "a=b=c" gives name "a" and value "b=c". A line without one is
    // skipped, and a repeated name keeps its last value.
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = Unescape(line.substr(equals + 1));
    }
    start = end + 1;
  }
  return values;
}

// Rewrites the key's whole file, so `values` must hold everything the key is to keep. An empty map
// leaves an empty file, which still counts as an existing key.
bool Store(ConfigScope scope, const std::string& key, const ConfigValues& values) {
  std::string file = KeyFile(scope, key);
  if (!CreateFolders(file.substr(0, file.rfind('/'))).ok()) return false;
  std::string content;
  for (const auto& [name, value] : values) content += name + "=" + Escape(value) + "\n";
  return ReplaceFileAtomically(file, content).ok();
}

}  // namespace

void SetConfigFolderName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(g_store_mutex);
  g_folder_name = name;
}

std::string ConfigFolder(ConfigScope scope) {
  std::lock_guard<std::recursive_mutex> hold(g_store_mutex);
  if (g_folder_name.empty()) return "";
  if (scope == ConfigScope::kMachine) return UnderSystemRoot("/etc/" + g_folder_name + "/");
  return UserConfigHome() + g_folder_name + "/";
}

std::optional<ConfigValues> ReadConfigKey(ConfigScope scope, const std::string& key) {
  if (!Reachable(key)) return std::nullopt;
  std::lock_guard<std::recursive_mutex> hold(g_store_mutex);
  Result<std::string> content = ReadWholeFile(KeyFile(scope, key));
  if (!content.ok()) return std::nullopt;
  return Parse(*content);
}

std::optional<std::string> ReadConfigValue(ConfigScope scope, const std::string& key,
                                           const std::string& name) {
  // An absent key and an absent name both give nullopt; a value stored empty comes back as "".
  auto values = ReadConfigKey(scope, key);
  if (!values) return std::nullopt;
  auto found = values->find(name);
  if (found == values->end()) return std::nullopt;
  return found->second;
}

bool WriteConfigValue(ConfigScope scope, const std::string& key, const std::string& name,
                      const std::string& value) {
  if (!Reachable(key) || !ValidName(name)) return false;
  std::lock_guard<std::recursive_mutex> hold(g_store_mutex);
  // The lock spans the read and the rewrite; otherwise two threads setting different names in one
  // key could each drop the other's value.
  ConfigValues values = ReadConfigKey(scope, key).value_or(ConfigValues{});
  values[name] = value;
  return Store(scope, key, values);
}

bool DeleteConfigValue(ConfigScope scope, const std::string& key, const std::string& name) {
  if (!Reachable(key)) return false;
  std::lock_guard<std::recursive_mutex> hold(g_store_mutex);
  auto values = ReadConfigKey(scope, key);
  // With nothing to erase, the file is not rewritten. Erasing the last value leaves the key in
  // place, without values.
  if (!values || values->erase(name) == 0) return true;
  return Store(scope, key, *values);
}

bool CreateConfigKey(ConfigScope scope, const std::string& key) {
  if (!Reachable(key)) return false;
  std::lock_guard<std::recursive_mutex> hold(g_store_mutex);
  return IsRegularFile(KeyFile(scope, key)) || Store(scope, key, ConfigValues{});
}

bool ConfigKeyExists(ConfigScope scope, const std::string& key) {
  // Only the key's own file counts: with nothing but "CLSID/{A}.conf" stored, the key "CLSID" does
  // not exist.
  return Reachable(key) && IsRegularFile(KeyFile(scope, key));
}

bool DeleteConfigKey(ConfigScope scope, const std::string& key) {
  if (!Reachable(key)) return false;
  std::lock_guard<std::recursive_mutex> hold(g_store_mutex);
  std::string file = KeyFile(scope, key);
  if (PathExists(file) && !RemoveFile(file).ok()) return false;
  // The same path without ".conf" is the folder of the nested keys. Either part may be absent
  // without failing the call.
  std::string nested = ConfigFolder(scope) + key;
  return !PathExists(nested) || DeleteFolderTree(nested, true).ok();
}

}  // namespace platform
