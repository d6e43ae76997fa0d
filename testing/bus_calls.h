// Calls to the host's objects on the bus for tests: the reply holder, typed
// property reads, and the administration steps of IZAVMaster (users, sync
// groups, the event mask and the history) as the administration program
// takes them.
#ifndef TESTING_BUS_CALLS_H_
#define TESTING_BUS_CALLS_H_

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_bus {

inline constexpr char kServiceName[] = "com.caldrin.ZAVServe";
inline constexpr char kFactoryPath[] = "/com/caldrin/ZAVServe/Factory";
inline constexpr char kMasterPath[] = "/com/caldrin/ZAVServe/obj/ZAVMaster/1";
inline constexpr char kFactoryInterface[] = "com.caldrin.ZAVServe.Factory";
inline constexpr char kObjectInterface[] = "com.caldrin.ZAVServe.Object";
inline constexpr char kMasterInterface[] = "com.caldrin.ZAVServe.IZAVMaster";
inline constexpr char kUserInterface[] = "com.caldrin.ZAVServe.IUser";
inline constexpr char kSyncGroupInterface[] = "com.caldrin.ZAVServe.ISyncGroup";
inline constexpr char kFileHostInterface[] = "com.caldrin.ZAVServe.IFileHost";
inline constexpr char kEventInterface[] = "com.caldrin.ZAVServe.IEventNotification";

// Calls on a loaded machine (and under sanitizers) may wait long for a free
// call thread of the host; the test's own limits decide, not sd-bus's 25 s.
inline void AllowSlowCalls(sd_bus* bus) { sd_bus_set_method_call_timeout(bus, 300'000'000); }

// A method reply, or none and the error's name and message.
class BusReply {
 public:
  BusReply(sd_bus_message* message, std::string error) : message_(message), error_(std::move(error)) {}
  ~BusReply() { sd_bus_message_unref(message_); }
  BusReply(BusReply&& other) noexcept
      : message_(std::exchange(other.message_, nullptr)), error_(std::move(other.error_)) {}
  BusReply(const BusReply&) = delete;
  BusReply& operator=(const BusReply&) = delete;
  BusReply& operator=(BusReply&&) = delete;

  explicit operator bool() const { return message_ != nullptr; }
  sd_bus_message* get() const { return message_; }
  const std::string& error() const { return error_; }

 private:
  sd_bus_message* message_;
  std::string error_;
};

template <typename... Args>
BusReply CallMethod(sd_bus* bus, const std::string& path, const char* interface, const char* member,
                    const char* types, Args... args) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(bus, kServiceName, path.c_str(), interface, member, &error, &reply, types, args...);
  std::string text;
  if (r < 0) {
    text = std::string(error.name != nullptr ? error.name : "errno " + std::to_string(-r)) + ": " +
           (error.message != nullptr ? error.message : "");
    reply = sd_bus_message_unref(reply);
  }
  sd_bus_error_free(&error);
  return BusReply(reply, text);
}

// An out-value after its "written" flag: `type` is its basic D-Bus type.
template <typename T>
std::optional<T> ReadWritten(const BusReply& reply, char type) {
  int written = 0;
  T value{};
  if (!reply || sd_bus_message_read_basic(reply.get(), 'b', &written) < 0 ||
      sd_bus_message_read_basic(reply.get(), type, &value) < 0) {
    return std::nullopt;
  }
  return value;
}

inline std::optional<std::string> ReadWrittenText(const BusReply& reply) {
  std::optional<const char*> text = ReadWritten<const char*>(reply, 's');
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A property or method without arguments whose one out-value is text or of
// basic `type`.
inline std::optional<std::string> GetText(sd_bus* bus, const std::string& path, const char* interface,
                                          const char* member) {
  return ReadWrittenText(CallMethod(bus, path, interface, member, ""));
}
template <typename T>
std::optional<T> GetValue(sd_bus* bus, const std::string& path, const char* interface, const char* member,
                          char type) {
  return ReadWritten<T>(CallMethod(bus, path, interface, member, ""), type);
}

// One history row as IEventNotification shows it.
struct HistoryRow {
  std::string id;
  int32_t event_id = -1;
  int32_t type = 0;
  int32_t source = 0;
  std::string strings[3];
  int64_t integers[2] = {};
};

// A user as the administration program makes it. `access_id` is the
// activation code the client's first Login carries with its new password.
struct NewUser {
  std::string name;
  std::string access_id;
  std::string storage_folder;
  int32_t type = 0;  // UT_Archive; 1 is UT_Sync
  std::string sync_group_id;
};

// The administration program's view: objects made through the factory and
// handed to IZAVMaster.
class BusAdmin {
 public:
  explicit BusAdmin(sd_bus* bus) : bus_(bus) {}

  // A new object's path; empty when the factory refused.
  std::string Create(const char* class_name) {
    BusReply reply = CallMethod(bus_, kFactoryPath, kFactoryInterface, "CreateInstance", "s", class_name);
    const char* path = nullptr;
    if (!reply || sd_bus_message_read_basic(reply.get(), 'o', &path) < 0) return {};
    return path;
  }
  bool Release(const std::string& path) {
    return static_cast<bool>(CallMethod(bus_, path, kObjectInterface, "Release", ""));
  }

  // The new user's id; empty when a step failed.
  std::string AddUser(const NewUser& settings) {
    std::string user = Create("User");
    bool made = !user.empty() && Put(user, kUserInterface, "put_FriendlyName", "s", settings.name.c_str()) &&
                Put(user, kUserInterface, "put_AccessId", "s", settings.access_id.c_str()) &&
                Put(user, kUserInterface, "put_StorageFolder", "s", settings.storage_folder.c_str()) &&
                Put(user, kUserInterface, "put_UserType", "i", settings.type) &&
                Put(user, kUserInterface, "put_SyncGroupId", "s", settings.sync_group_id.c_str()) &&
                Put(kMasterPath, kMasterInterface, "AddUser", "o", user.c_str());
    std::optional<std::string> id;
    if (made) id = GetText(bus_, user, kUserInterface, "get_Id");
    if (!user.empty()) Release(user);
    return id.value_or("");
  }

  // The new group's id; empty when a step failed.
  std::string AddSyncGroup(const std::string& name, const std::string& storage_folder) {
    std::string group = Create("SyncGroup");
    bool made = !group.empty() && Put(group, kSyncGroupInterface, "put_FriendlyName", "s", name.c_str()) &&
                Put(group, kSyncGroupInterface, "put_StorageFolder", "s", storage_folder.c_str()) &&
                Put(kMasterPath, kMasterInterface, "AddSyncGroup", "o", group.c_str());
    std::optional<std::string> id;
    if (made) id = GetText(bus_, group, kSyncGroupInterface, "get_Id");
    if (!group.empty()) Release(group);
    return id.value_or("");
  }

  // The listed user's or group's path; empty when there is none with the id.
  std::string UserPath(const std::string& id) { return Lookup("GetUserWithId", id); }
  std::string SyncGroupPath(const std::string& id) { return Lookup("GetSyncGroupWithId", id); }

  std::optional<std::string> HostId() { return GetText(bus_, kMasterPath, kMasterInterface, "get_HostId"); }

  bool SetEventEnabled(int32_t event_id, bool enabled) {
    return Put(kMasterPath, kMasterInterface, "put_EventNotificationEnabled", "ib", event_id,
               static_cast<int>(enabled));
  }

  // Every history row, oldest first, read through one search and one
  // EventNotification object; nullopt when a call failed.
  std::optional<std::vector<HistoryRow>> History() {
    std::optional<int64_t> handle =
        GetValue<int64_t>(bus_, kMasterPath, kMasterInterface, "OpenHistoryEventSearch", 'x');
    std::string event = Create("EventNotification");
    std::optional<std::vector<HistoryRow>> rows;
    if (handle && !event.empty()) rows = ReadSearch(*handle, event);
    if (handle) Put(kMasterPath, kMasterInterface, "CloseHistoryEventSearch", "x", *handle);
    if (!event.empty()) Release(event);
    return rows;
  }

  template <typename... Args>
  bool Put(const std::string& path, const char* interface, const char* member, const char* types,
           Args... args) {
    return static_cast<bool>(CallMethod(bus_, path, interface, member, types, args...));
  }

 private:
  std::string Lookup(const char* member, const std::string& id) {
    BusReply reply = CallMethod(bus_, kMasterPath, kMasterInterface, member, "s", id.c_str());
    const char* path = nullptr;
    if (!reply || sd_bus_message_read_basic(reply.get(), 'o', &path) < 0) return {};
    // A missing object travels as the root path.
    return std::string(path) == "/" ? std::string() : std::string(path);
  }

  std::optional<std::vector<HistoryRow>> ReadSearch(int64_t handle, const std::string& event) {
    std::vector<HistoryRow> rows;
    for (;;) {
      if (!Put(kMasterPath, kMasterInterface, "GetNextHistoryEvent", "xo", handle, event.c_str())) {
        return std::nullopt;
      }
      HistoryRow row;
      std::optional<std::string> id = GetText(bus_, event, kEventInterface, "get_Id");
      if (!id) return std::nullopt;
      if (id->empty()) return rows;  // the search is done
      row.id = *id;
      row.event_id = GetValue<int32_t>(bus_, event, kEventInterface, "get_EventId", 'i').value_or(-1);
      row.type = GetValue<int32_t>(bus_, event, kEventInterface, "get_Type", 'i').value_or(-1);
      row.source = GetValue<int32_t>(bus_, event, kEventInterface, "get_Source", 'i').value_or(-1);
      for (int32_t i = 0; i < 3; ++i) {
        row.strings[i] = ReadWrittenText(CallMethod(bus_, event, kEventInterface, "GetStringAtIndex", "i", i))
                             .value_or("?");
      }
      for (int32_t i = 0; i < 2; ++i) {
        row.integers[i] =
            ReadWritten<int64_t>(CallMethod(bus_, event, kEventInterface, "GetIntegerAtIndex", "i", i), 'x')
                .value_or(-1);
      }
      rows.push_back(std::move(row));
    }
  }

  sd_bus* bus_;
};

}  // namespace testing_bus

#endif  // TESTING_BUS_CALLS_H_
