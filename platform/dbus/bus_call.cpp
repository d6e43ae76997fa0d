// Reading in-values and appending out-values of the generated method tables.
#include "platform/dbus/bus_call.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/dbus/bus_adapter.h"

namespace platform::bus {

namespace {

// Moves a call's arguments out of the sd-bus message and its results into the reply. The first
// failed read is kept and later reads leave the message alone, so a handler can read everything in
// a row and let Submit check once before it dispatches. Each result is charged against the
// writer's limit before it is appended. The target must be a registry entry, as adapter and object
// are both reached through it.
BusAdapter* AdapterOf(void* target) {
  return static_cast<BusAdapter*>(static_cast<ObjectRegistry::Entry*>(target)->owner);
}

}  // namespace

InReader::InReader(sd_bus_message* message, void* target) : message_(message), target_(target) {}

ComObject* InReader::TargetObject() const {
  return static_cast<ObjectRegistry::Entry*>(target_)->object.get();
}

void InReader::ReadBasic(char type, void* value) {
  if (result_ >= 0) result_ = sd_bus_message_read_basic(message_, type, value);
}

void InReader::Read(std::string* value) {
  const char* text = nullptr;
  ReadBasic('s', &text);
  if (result_ < 0) return;
  size_t length = std::strlen(text);
  auto* entry = static_cast<ObjectRegistry::Entry*>(target_);
  // A text of exactly the bound passes; a longer one is not copied, and Submit looks for this
  // error code.
  if (length > AdapterOf(target_)->TextBoundOf(entry->bus_class)) {
    result_ = -EMSGSIZE;
    return;
  }
  value->assign(text, length);
  bytes_ += length;
}

void InReader::Read(VARIANT_BOOL* value) {
  // sd-bus stores a 'b' as an int, so it cannot be read into the narrower VARIANT_BOOL directly.
  // After an earlier error the flag stays 0 and the value becomes false.
  int flag = 0;
  ReadBasic('b', &flag);
  *value = ToVariantBool(flag != 0);
}

void InReader::Read(std::span<const uint8_t>* value) {
  if (result_ < 0) return;
  const void* data = nullptr;
  size_t size = 0;
  result_ = sd_bus_message_read_array(message_, 'y', &data, &size);
  if (result_ < 0) return;
  *value = {static_cast<const uint8_t*>(data), size};
  bytes_ += size;
}

ComObject* InReader::ReadObjectPath(bool* null_path) {
  const char* path = nullptr;
  ReadBasic('o', &path);
  if (result_ < 0) return nullptr;
  *null_path = std::strcmp(path, "/") == 0;
  // An unknown path gives null without setting an error; null_path lets InObject tell that from a
  // deliberate "/".
  ObjectRegistry::Entry* entry = AdapterOf(target_)->FindObject(path);
  return entry != nullptr ? entry->object.get() : nullptr;
}

int OutWriter::AppendValue(const std::string& value) {
  // The extra byte is the terminating NUL: a text of 5 bytes takes 8 + 5 + 1 = 14.
  if (!Take(kValueBytes + value.size() + 1)) return -EMSGSIZE;
  return sd_bus_message_append_basic(reply_, 's', value.c_str());
}

int OutWriter::AppendValue(VARIANT_BOOL value) {
  int flag = IsVariantTrue(value);
  return AppendBasic('b', &flag);
}

int OutWriter::AppendValue(const ByteArray& value) {
  if (!Take(kValueBytes + value.size())) return -EMSGSIZE;
  // Counted twice for different ends: 100 bytes add 108 to value_bytes_ but 100 to bytes_.
  bytes_ += value.size();
  return sd_bus_message_append_array(reply_, 'y', value.data(), value.size());
}

int OutWriter::AppendObjectPath(ComObject* object, const BusClass* bus_class) {
  if (object == nullptr) return AppendBasic('o', "/");
  // Counted before the caller is given a reference: paths are short.
  if (!Take(kValueBytes + kLongestObjectPath)) return -EMSGSIZE;
  return sd_bus_message_append_basic(reply_, 'o', adapter_->HandOut(object, bus_class, caller_).c_str());
}

int Submit(const InReader& in, std::unique_ptr<PendingCall> call, CallMode mode, FailureReply failure,
           sd_bus_error* error) {
  if (in.result() == -EMSGSIZE) {
    const auto* entry = static_cast<const ObjectRegistry::Entry*>(in.target());
    // sd_bus_error_setf returns a negative errno, so the handler fails with this text.
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS,
                             "A text argument is longer than the %" PRIu64 " bytes the host takes",
                             AdapterOf(in.target())->TextBoundOf(entry->bus_class));
  }
  if (in.result() < 0) return in.result();
  return AdapterOf(in.target())->Dispatch(in.message(), std::move(call), mode, failure, in.bytes());
}

}  // namespace platform::bus
