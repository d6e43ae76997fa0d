// Paths of exported objects and the references callers hold on them.
#include "platform/dbus/object_registry.h"

namespace platform::bus {

// Maps exported objects to bus paths and counts the references callers hold on them. Export makes
// an entry, AddReference and Release count per caller and per entry, and an unpinned entry goes
// when its last reference is dropped. Object counts run beside this, per caller and, once SetUser
// has tied the caller to a user, per user. CallStarted and CallEnded bracket a call, so that
// CallerLeft can put off DropCaller until the last running call ends.
ObjectRegistry::Entry* ObjectRegistry::Export(ComObject* object, const BusClass* bus_class) {
  auto found = by_object_.find(object);
  if (found != by_object_.end()) return found->second;
  auto entry = std::make_unique<Entry>();
  entry->owner = owner_;
  entry->object = object;
  entry->bus_class = bus_class;
  entry->path = path_prefix_ + bus_class->name + "/" +
                std::to_string(++last_number_[bus_class]);
  Entry* raw = entry.get();
  by_object_[object] = raw;
  // The raw pointer stays valid after the move, because by_path_ takes over the heap Entry without
  // changing its address.
  by_path_.emplace(raw->path, std::move(entry));
  return raw;
}

ObjectRegistry::Entry* ObjectRegistry::Find(std::string_view path) const {
  auto found = by_path_.find(path);
  return found == by_path_.end() ? nullptr : found->second.get();
}

std::vector<std::string> ObjectRegistry::Paths(const BusClass* bus_class) const {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : by_path_) {
    if (entry->bus_class == bus_class) paths.push_back(path);
  }
  return paths;
}

void ObjectRegistry::SetUser(const std::string& name, uid_t uid) {
  auto caller = callers_.find(name);
  if (caller == callers_.end() || caller->second.uid) return;
  caller->second.uid = uid;
  // Objects counted before the user was known are added in one go; zero is skipped so that
  // user_objects_ keeps no empty entry.
  if (caller->second.objects != 0) user_objects_[uid] += caller->second.objects;
}

void ObjectRegistry::CountObject(Caller* caller, int64_t change) {
  caller->objects += change;
  if (!caller->uid) return;
  auto user = user_objects_.try_emplace(*caller->uid).first;
  user->second += change;
  if (user->second == 0) user_objects_.erase(user);
}

void ObjectRegistry::AddReference(const std::string& name, Entry* entry) {
  Caller& caller = callers_[name];
  // Only this caller's first reference on the entry counts as an object: two references from one
  // connection are one object, but two connections of one user that hold it count as two.
  if (++caller.references[entry] == 1 && !entry->pinned) CountObject(&caller, +1);
  ++entry->references;
}

void ObjectRegistry::CreateStarted(const std::string& name) {
  CountObject(&callers_[name], +1);
  ++creating_;
}

void ObjectRegistry::CreateEnded(const std::string& name) {
  --creating_;
  auto caller = callers_.find(name);
  // A caller that was already dropped had this object taken off its counts by DropCaller, so for
  // it only creating_ needs correcting.
  if (caller != callers_.end()) CountObject(&caller->second, -1);
}

uint64_t ObjectRegistry::ObjectsOfUser(const std::string& name) const {
  auto caller = callers_.find(name);
  if (caller == callers_.end()) return 0;
  if (!caller->second.uid) return caller->second.objects;
  auto user = user_objects_.find(*caller->second.uid);
  return user == user_objects_.end() ? 0 : user->second;
}

bool ObjectRegistry::Release(const std::string& caller, Entry* entry) {
  auto found = callers_.find(caller);
  if (found == callers_.end()) return false;
  auto held = found->second.references.find(entry);
  if (held == found->second.references.end()) return false;
  if (--held->second == 0) {
    found->second.references.erase(held);
    if (!entry->pinned) CountObject(&found->second, -1);
  }
  DropReferences(entry, 1);
  return true;
}

void ObjectRegistry::CallStarted(const std::string& caller) { ++callers_[caller].calls_running; }

void ObjectRegistry::CallEnded(const std::string& caller) {
  auto found = callers_.find(caller);
  if (found == callers_.end()) return;
  --found->second.calls_running;
  if (found->second.left && found->second.calls_running == 0) DropCaller(found);
}

void ObjectRegistry::CallerLeft(const std::string& caller) {
  auto found = callers_.find(caller);
  if (found == callers_.end()) return;
  if (found->second.calls_running > 0) {
    found->second.left = true;
  } else {
    DropCaller(found);
  }
}

std::vector<std::string> ObjectRegistry::Callers() const {
  std::vector<std::string> names;
  names.reserve(callers_.size());
  for (const auto& [name, caller] : callers_) names.push_back(name);
  return names;
}

uint64_t ObjectRegistry::ReferencesOf(const std::string& caller) const {
  auto found = callers_.find(caller);
  if (found == callers_.end()) return 0;
  uint64_t total = 0;
  for (const auto& [entry, count] : found->second.references) total += count;
  return total;
}

void ObjectRegistry::DropCaller(std::map<std::string, Caller>::iterator caller) {
  // Takes the caller's objects off its user's count while the entry still exists, as CountObject
  // needs its uid.
  CountObject(&caller->second, -static_cast<int64_t>(caller->second.objects));
  // The references and the name are taken out first, because erasing the entry destroys both and
  // invalidates the iterator.
  std::map<Entry*, uint64_t> references = std::move(caller->second.references);
  std::string name = caller->first;
  callers_.erase(caller);
  for (const auto& [entry, count] : references) DropReferences(entry, count);
  if (caller_gone_) caller_gone_(name);
}

void ObjectRegistry::DropReferences(Entry* entry, uint64_t count) {
  entry->references -= count;
  if (entry->references > 0 || entry->pinned) return;
  // The object may be destroyed here; its entry goes first.
  ComPtr<ComObject> object = std::move(entry->object);
  by_object_.erase(object.get());
  // A copy is needed because erasing the map element destroys the Entry that holds the path. The
  // local object gives up the registry's reference last, on return, when both maps no longer know
  // the object.
  std::string path = entry->path;
  by_path_.erase(path);
}

}  // namespace platform::bus
