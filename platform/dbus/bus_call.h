// One method call on its way through the adapter: its in-values read from the
// message on the bus thread (byte arrays left in place), the object called and
// its out-values appended to the reply on a call thread (on the bus thread
// when it hands out objects). The generated method tables are written on
// these helpers.
#ifndef PLATFORM_DBUS_BUS_CALL_H_
#define PLATFORM_DBUS_BUS_CALL_H_

#include <systemd/sd-bus.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dbus/bus_class.h"
#include "platform/object_model/automation_types.h"
#include "platform/object_model/object.h"
#include "platform/object_model/result.h"

namespace platform::bus {

class BusAdapter;

class OutWriter;

class PendingCall {
 public:
  virtual ~PendingCall() = default;
  // Calls the object; runs on a call thread.
  virtual HRESULT Run() = 0;
  // Appends the out-values to the reply, on the call thread after Run, or
  // on the bus thread when the call hands out objects. Negative errno on failure.
  virtual int AppendOut(OutWriter& out) = 0;
  // Objects get their paths on the bus thread, which owns the registry.
  virtual bool HandsOutObjects() const { return false; }
};

enum class CallMode {
  kPool,          // on a thread of the call pool
  kOwnThread,     // a call that waits: on a thread of its own, holding no pool thread
};

enum class FailureReply {
  kError,        // a failed HRESULT becomes a D-Bus error
  kEmptyAnswer,  // success with the out-values as they stand (unwritten: empty)
};

// The value an out-parameter holds before the call, so that one the object
// leaves unwritten can be told from one it wrote. Texts and booleans use values
// no member writes (invalid UTF-8, a boolean neither true nor false); numbers use
// an improbable value, which an object writing exactly that would see reported
// as unwritten.
template <class T>
T Unwritten() {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::string("\xFF\xFE unwritten", 12);
  } else if constexpr (std::is_same_v<T, ByteArray>) {
    return {0xFF, 0xFE, 0xA5, 0x5A};
  } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
    return 0x5A5A;
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>(uint64_t{0x7FF8A5A5A5A5A5A5});
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(INT32_MIN + 0x5A5A);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(std::numeric_limits<T>::min() + 0x5A5A5A5A);
  } else {
    return static_cast<T>(0xA5A5A5A5A5A5A5A5ull);
  }
}

// An out-value with its "written" flag.
template <class T>
class Out {
 public:
  T* get() { return &value_; }
  bool written() const {
    if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<uint64_t>(value_) != std::bit_cast<uint64_t>(Unwritten<T>());
    } else {
      return !(value_ == Unwritten<T>());
    }
  }
  const T& value() const { return value_; }

 private:
  T value_ = Unwritten<T>();
};

// An object passed in by path: the very object behind it, null for "/", and a
// stand-in of another kind (`Foreign`) for an unknown path or another class's object.
template <class I, class Foreign>
class InObject {
 public:
  I* get() const { return object_.get(); }
  void Set(ComObject* object, bool null_path) {
    if (null_path) return;
    object_ = ObjectCast<I>(object);
    if (!object_) CreateObject(&foreign_), object_ = foreign_;
  }

 private:
  ComPtr<I> object_;
  ComPtr<Foreign> foreign_;
};

// Reads the in-values of a call, keeping the first error, and counts the
// bytes of its texts and arrays. A text longer than the adapter takes for
// the target's class (BusAdapter::TextBoundOf) is an error (-EMSGSIZE).
class InReader {
 public:
  // `target` is the exported object the call was addressed to.
  InReader(sd_bus_message* message, void* target);

  template <class I>
  void Target(ComPtr<I>* object) {
    if (result_ >= 0) {
      *object = ObjectCast<I>(TargetObject());
      if (!*object) result_ = -EBADR;
    }
  }
  void Read(std::string* value);
  void Read(VARIANT_BOOL* value);
  void Read(int32_t* value) { ReadBasic('i', value); }
  void Read(uint32_t* value) { ReadBasic('u', value); }
  void Read(int64_t* value) { ReadBasic('x', value); }
  void Read(uint64_t* value) { ReadBasic('t', value); }
  void Read(double* value) { ReadBasic('d', value); }
  // The array where it lies in the message, which the call holds until it
  // has been answered.
  void Read(std::span<const uint8_t>* value);
  template <class E>
    requires std::is_enum_v<E>
  void Read(E* value) {
    int32_t number = 0;
    ReadBasic('i', &number);
    *value = static_cast<E>(number);  // any value passes
  }
  template <class I, class Foreign>
  void Read(InObject<I, Foreign>* value) {
    bool null_path = false;
    ComObject* object = ReadObjectPath(&null_path);
    if (result_ >= 0) value->Set(object, null_path);
  }

  sd_bus_message* message() const { return message_; }
  void* target() const { return target_; }
  int result() const { return result_; }
  size_t bytes() const { return bytes_; }

 private:
  ComObject* TargetObject() const;
  void ReadBasic(char type, void* value);
  ComObject* ReadObjectPath(bool* null_path);

  sd_bus_message* message_;
  void* target_;
  int result_ = 0;
  size_t bytes_ = 0;
};

// Appends out-values to a reply, each preceded by its "written" flag; objects
// as their paths, which gives the caller a reference on each. Counts the bytes
// of the arrays appended, and of all values with their lengths and
// alignment; a value that would take them past `value_limit` is not appended
// (-EMSGSIZE), so no reply grows past what the bus carries.
class OutWriter {
 public:
  OutWriter(sd_bus_message* reply, BusAdapter* adapter, const std::string& caller,
            uint64_t value_limit = UINT64_MAX)
      : reply_(reply), adapter_(adapter), caller_(caller), value_limit_(value_limit) {}

  template <class T>
  int Append(const Out<T>& out) {
    bool written = out.written();
    int flag = written;
    if (!Take(kValueBytes)) return -EMSGSIZE;
    int r = sd_bus_message_append_basic(reply_, 'b', &flag);
    if (r < 0) return r;
    return AppendValue(written ? out.value() : T{});
  }
  template <class I>
  int AppendObject(const ComPtr<I>& object, const BusClass* bus_class) {
    return AppendObjectPath(object.get(), bus_class);
  }
  size_t bytes() const { return bytes_; }
  uint64_t value_bytes() const { return value_bytes_; }

 private:
  // A value's length or its own bytes with the alignment before it.
  static constexpr uint64_t kValueBytes = 8;
  // Longer than any object path the registry gives.
  static constexpr uint64_t kLongestObjectPath = 256;

  bool Take(uint64_t bytes) {
    if (bytes > value_limit_ - value_bytes_) return false;
    value_bytes_ += bytes;
    return true;
  }
  int AppendBasic(char type, const void* value) {
    return Take(kValueBytes) ? sd_bus_message_append_basic(reply_, type, value) : -EMSGSIZE;
  }
  int AppendValue(const std::string& value);
  int AppendValue(VARIANT_BOOL value);
  int AppendValue(int32_t value) { return AppendBasic('i', &value); }
  int AppendValue(uint32_t value) { return AppendBasic('u', &value); }
  int AppendValue(int64_t value) { return AppendBasic('x', &value); }
  int AppendValue(uint64_t value) { return AppendBasic('t', &value); }
  int AppendValue(double value) { return AppendBasic('d', &value); }
  int AppendValue(const ByteArray& value);
  template <class E>
    requires std::is_enum_v<E>
  int AppendValue(E value) {
    return AppendValue(static_cast<int32_t>(value));
  }
  int AppendObjectPath(ComObject* object, const BusClass* bus_class);

  sd_bus_message* reply_;
  BusAdapter* adapter_;
  const std::string& caller_;
  const uint64_t value_limit_;
  size_t bytes_ = 0;
  uint64_t value_bytes_ = 0;
};

// Hands a read call to the adapter; the reply follows when it has run. The
// result is what a vtable handler returns. A handler that runs out of memory
// returns -ENOMEM, which sd-bus answers with org.freedesktop.DBus.Error.NoMemory.
int Submit(const InReader& in, std::unique_ptr<PendingCall> call, CallMode mode, FailureReply failure,
           sd_bus_error* error);

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_BUS_CALL_H_
