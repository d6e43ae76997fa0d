// The objects handed to bus callers: their paths, the references each caller
// holds on them in place of the references remote callers held, and the
// objects each user holds over all its connections.
#ifndef PLATFORM_DBUS_OBJECT_REGISTRY_H_
#define PLATFORM_DBUS_OBJECT_REGISTRY_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dbus/bus_class.h"
#include "platform/object_model/object.h"

namespace platform::bus {

// Not thread-safe: the adapter uses it on its bus thread only.
class ObjectRegistry {
 public:
  struct Entry {
    void* owner;  // the adapter, for the method handlers
    ComPtr<ComObject> object;
    const BusClass* bus_class;
    std::string path;
    uint64_t references = 0;  // held by callers, all together
    bool pinned = false;      // exported for the registry's whole life
  };

  // Objects get paths <path_prefix><class>/<n>. `caller_gone`, when given,
  // learns of each caller that left once its references went (to let go of
  // what objects keep for it).
  ObjectRegistry(void* owner, std::string path_prefix,
                 std::function<void(const std::string& caller)> caller_gone = nullptr)
      : owner_(owner), path_prefix_(std::move(path_prefix)), caller_gone_(std::move(caller_gone)) {}

  // The entry of `object`; one it has not seen gets the next path of its
  // class (numbers never reused).
  Entry* Export(ComObject* object, const BusClass* bus_class);
  void Pin(Entry* entry) {
    if (!entry->pinned) ++pinned_;
    entry->pinned = true;
  }
  Entry* Find(std::string_view path) const;
  // The paths of the class's exported objects, for introspection.
  std::vector<std::string> Paths(const BusClass* bus_class) const;

  // Ties a caller to the user the bus says it runs as: from then on its
  // objects count towards that user's.
  void SetUser(const std::string& caller, uid_t uid);

  void AddReference(const std::string& caller, Entry* entry);
  // False when the caller holds no reference on the entry. An entry without
  // references and not pinned is dropped with the registry's reference.
  bool Release(const std::string& caller, Entry* entry);

  // A caller that leaves the bus loses its references; while calls of its
  // own are still running, that happens when the last of them ends, so that
  // their replies cannot leave references behind.
  void CallStarted(const std::string& caller);
  void CallEnded(const std::string& caller);
  void CallerLeft(const std::string& caller);

  // The callers it keeps anything for: references, running calls, or both.
  std::vector<std::string> Callers() const;
  uint64_t ReferencesOf(const std::string& caller) const;
  // An object is being made for the caller: it counts as one it holds until
  // CreateEnded (when the caller holds it, if it was made).
  void CreateStarted(const std::string& caller);
  void CreateEnded(const std::string& caller);
  // The objects (not pinned ones) that the caller's user holds or is being
  // made over all its connections, each counted once per connection; a
  // caller whose user is not known is a user of its own.
  uint64_t ObjectsOfUser(const std::string& caller) const;
  size_t ExportedCount() const { return by_path_.size(); }
  // The objects exported because callers hold them (not pinned ones), and
  // those being made for them.
  uint64_t HeldCount() const { return by_path_.size() - pinned_ + creating_; }

 private:
  struct Caller {
    std::map<Entry*, uint64_t> references;
    uint64_t objects = 0;  // of its references, not pinned, and being made
    std::optional<uid_t> uid;
    int calls_running = 0;
    bool left = false;
  };

  void DropCaller(std::map<std::string, Caller>::iterator caller);
  // One more (+1) or one fewer (-1) object for the caller and its user.
  void CountObject(Caller* caller, int64_t change);
  void DropReferences(Entry* entry, uint64_t count);

  void* owner_;
  const std::string path_prefix_;
  std::function<void(const std::string& caller)> caller_gone_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> by_path_;
  std::unordered_map<ComObject*, Entry*> by_object_;
  std::map<const BusClass*, uint64_t> last_number_;
  uint64_t pinned_ = 0;
  uint64_t creating_ = 0;
  std::map<std::string, Caller> callers_;
  std::map<uid_t, uint64_t> user_objects_;  // users holding any
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_OBJECT_REGISTRY_H_
