// The bus files of a registration: activation, policy and introspection.
#include "service/registration.h"

#include <cstdio>
#include <vector>

#include "interfaces/zav_serve_lib_bus.h"
#include "platform/system_files.h"
#include "platform/system_paths.h"
#include "service/product_names.h"

namespace {

using platform::ConfigScope;
// Writes and removes the D-Bus files that let the bus start the server, limit who may call it and
// describe its interfaces. RegisterServer checks the path and, in the machine scope, builds the
// whole policy text before its first write, so refused input leaves the files on disk as they
// were. Registering and unregistering take their paths from the same helpers and their interface
// names from the same walk, so one removes exactly the names the other writes. No state is kept
// between calls.
constexpr char kDefaultAllowedGroups[] = "zavserve";
constexpr const char* kBusName = kTypeLibraryBusName;

struct InterfaceFileText {
  std::string name;
  std::string introspection;
};

// The adapter's own interfaces, beside those of the type library.
std::vector<InterfaceFileText> AdapterInterfaces() {
  platform::bus::BusNames names = ProductBusNames();
  return {
      {names.FactoryInterface(),
       "<node>\n <interface name=\"" + names.FactoryInterface() + "\">\n  <method name=\"CreateInstance\">\n"
       "   <arg name=\"className\" type=\"s\" direction=\"in\"/>\n"
       "   <arg name=\"object\" type=\"o\" direction=\"out\"/>\n  </method>\n </interface>\n</node>\n"},
      {names.ObjectInterface(),
       "<node>\n <interface name=\"" + names.ObjectInterface() + "\">\n  <method name=\"Release\"/>\n"
       " </interface>\n</node>\n"},
  };
}

// Both branches must end in a slash, because the callers append subfolders such as "interfaces/"
// directly.
std::string BusFolder(ConfigScope scope) {
  return scope == ConfigScope::kMachine ? platform::UnderSystemRoot("/usr/share/dbus-1/")
                                        : platform::UserDataHome() + "dbus-1/";
}

// Explicit ASCII ranges keep the answer independent of the locale. A name that passes has no
// quote, angle bracket or ampersand, so BusPolicy can put it into an XML attribute without
// escaping.
bool IsGroupName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// The activation file splits Exec like a shell; a path that needs more than
// double quotes is refused rather than escaped.
bool IsActivatablePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (char c : path) {
    // A line break would end the Exec line and start a new key. Spaces are allowed, because
    // Activation puts the path in double quotes.
    if (c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n' || c == '\r' || c == '%') return false;
  }
  return true;
}

std::string Activation(ConfigScope scope, const std::string& module_path, const std::string& systemd_unit) {
  std::string text = "[D-BUS Service]\nName=" + std::string(kBusName) + "\nExec=\"" + module_path + "\"\n";
  if (scope == ConfigScope::kMachine) text += "User=root\n";
  // A unit passed with the user scope is ignored without an error.
  if (scope == ConfigScope::kMachine && !systemd_unit.empty()) text += "SystemdService=" + systemd_unit + "\n";
  return text;
}

// Visits the type library's interfaces first, then the adapter's own. The first false from `each`
// ends the walk and becomes the result, so a callback must return true to reach the next
// interface.
template <class Each>
bool ForEachInterface(Each each) {
  for (const auto& description : kBusInterfaces) {
    if (!each(description.name, description.introspection)) return false;
  }
  for (const auto& description : AdapterInterfaces()) {
    if (!each(description.name, description.introspection)) return false;
  }
  return true;
}

}  // namespace

std::string ActivationFile(ConfigScope scope) {
  return BusFolder(scope) + (scope == ConfigScope::kMachine ? "system-services/" : "services/") + kBusName +
         ".service";
}

std::string PolicyFile() { return BusFolder(ConfigScope::kMachine) + "system.d/" + kBusName + ".conf"; }

std::string InterfaceFile(ConfigScope scope, const std::string& interface) {
  return BusFolder(scope) + "interfaces/" + interface + ".xml";
}

std::string BusPolicy(const std::string& allowed_groups) {
  std::string name = kBusName;
  std::string groups;
  size_t start = 0;
  // The last item ends at the text's end instead of a comma, and the start then passes the size:
  // for "a,b" (size 3) start goes 0, 2, 4 and the loop stops. An empty text makes one pass with an
  // empty item.
  while (start <= allowed_groups.size()) {
    size_t comma = allowed_groups.find(',', start);
    if (comma == std::string::npos) comma = allowed_groups.size();
    std::string group = allowed_groups.substr(start, comma - start);
    // For an item of blanks only, the search gives npos and everything is erased; the next line
    // then computes npos + 1 = 0, a valid position in an empty string.
    group.erase(0, group.find_first_not_of(" \t"));
    group.erase(group.find_last_not_of(" \t") + 1);
    // Must come before the `continue` statements below, or a skipped item would be read again
    // forever.
    start = comma + 1;
    if (group.empty()) continue;
    // One malformed name discards the whole policy. The empty string is free to mean refusal,
    // since an accepted list yields at least the root and default blocks.
    if (!IsGroupName(group)) return "";
    if (!platform::SystemGroupExists(group)) {
      std::fprintf(stderr, "AllowedGroups: the system has no group \"%s\"; left out of the bus policy\n",
                   group.c_str());
      continue;
    }
    groups += "  <policy group=\"" + group + "\">\n    <allow send_destination=\"" + name + "\"/>\n  </policy>\n";
  }
  // The bus applies the default context first and lets later matching group and user rules
  // override it. The denials therefore hold for everyone whom no later block allows, and a group
  // block grants calls but not ownership.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <policy context=\"default\">\n    <deny own=\"" + name + "\"/>\n"
         "    <deny send_destination=\"" + name + "\"/>\n  </policy>\n"
         "  <policy user=\"root\">\n    <allow own=\"" + name + "\"/>\n"
         "    <allow send_destination=\"" + name + "\"/>\n  </policy>\n" +
         groups + "</busconfig>\n";
}

HRESULT RegisterServer(ConfigScope scope, const std::string& module_path, const std::string& systemd_unit) {
  if (!IsActivatablePath(module_path)) return E_INVALIDARG;
  std::string policy;
  if (scope == ConfigScope::kMachine) {
    // The default replaces only a missing setting. One that is read as an empty text gives a
    // policy that admits root alone.
    policy = BusPolicy(platform::ReadConfigValue(ConfigScope::kMachine, "Settings", "AllowedGroups")
                           .value_or(kDefaultAllowedGroups));
    if (policy.empty()) return E_INVALIDARG;
  }
  bool written = platform::WriteSystemFile(ActivationFile(scope), Activation(scope, module_path, systemd_unit));
  // In the user scope the policy text is still empty here, which skips the file.
  if (written && !policy.empty()) written = platform::WriteSystemFile(PolicyFile(), policy);
  if (written) {
    written = ForEachInterface([&](const std::string& name, const std::string& introspection) {
      return platform::WriteSystemFile(InterfaceFile(scope, name), introspection);
    });
  }
  return written ? S_OK : E_FAIL;
}

HRESULT UnregisterServer(ConfigScope scope) {
  bool removed = platform::RemoveSystemFile(ActivationFile(scope));
  // `&=` evaluates its right side even when `removed` is already false, so a failure on one file
  // does not keep the next steps from being tried.
  if (scope == ConfigScope::kMachine) removed &= platform::RemoveSystemFile(PolicyFile());
  removed &= ForEachInterface([&](const std::string& name, const std::string&) {
    return platform::RemoveSystemFile(InterfaceFile(scope, name));
  });
  return removed ? S_OK : E_FAIL;
}
