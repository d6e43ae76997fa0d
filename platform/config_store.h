// The configuration store that takes the registry's place: one key=value file
// per key, in the machine scope (/etc/<folder>/ below the system root) or the
// user scope ($XDG_CONFIG_HOME/<folder>/), the folder named by the program.
#ifndef PLATFORM_CONFIG_STORE_H_
#define PLATFORM_CONFIG_STORE_H_

#include <map>
#include <optional>
#include <string>

namespace platform {

enum class ConfigScope { kMachine, kUser };

// Keys are relative paths such as "Settings" or "AppID/{...}"; "/" nests them.
// Value names may not hold "=" or a line break; "" names a key's default value.
using ConfigValues = std::map<std::string, std::string>;

// The program names the store's folder once at start, before any thread.
// Until then the store holds nothing and takes nothing.
void SetConfigFolderName(const std::string& name);
// Ends in "/"; empty while no folder is named.
std::string ConfigFolder(ConfigScope scope);
std::optional<ConfigValues> ReadConfigKey(ConfigScope scope, const std::string& key);
std::optional<std::string> ReadConfigValue(ConfigScope scope, const std::string& key,
                                           const std::string& name);
// Creates the key when needed; the file is replaced atomically.
bool WriteConfigValue(ConfigScope scope, const std::string& key, const std::string& name,
                      const std::string& value);
// True when the value is gone (also when it never existed).
bool DeleteConfigValue(ConfigScope scope, const std::string& key, const std::string& name);
// Creates the key without values when it does not exist.
bool CreateConfigKey(ConfigScope scope, const std::string& key);
bool ConfigKeyExists(ConfigScope scope, const std::string& key);
// Removes the key's values and every key nested below it.
bool DeleteConfigKey(ConfigScope scope, const std::string& key);

}  // namespace platform

#endif  // PLATFORM_CONFIG_STORE_H_
