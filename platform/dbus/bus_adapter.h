// The D-Bus adapter: puts the objects of the type library on the bus. It holds
// no logic of its own: each call goes to the object behind its path.
//
// One thread owns the sd-bus connection and its sd-event loop. It reads each
// call, hands it to the call pool and sends the reply when the call comes back
// (an eventfd wakes the loop); it never waits on a call, and byte arrays are
// neither copied out of their message nor into the reply on it. Callers create
// objects through the factory (BusNames::FactoryPath) and hold
// references on the objects created for them or returned to them until they
// Release them or leave the bus. The bus daemon drops NameOwnerChanged
// signals when its queue towards the host is full, so while callers hold
// anything the adapter also asks it now and then which of them are still on
// the bus: those gone lose everything as if the signal had come. When the
// bus takes none of the host's messages for a while (dbus-daemon stops
// reading a connection whose messages wait for a caller that does not read
// them), the system log says so, and again once it takes them.
//
// Bounds (CallAdmission, which states the rule): the calls taken and not yet
// answered, the room reserved for answers being made (ReserveAnswerBytes)
// and the answers made and not yet written to the bus stay within
// max_unanswered_bytes, one caller within its share of it. A call past them
// is refused at once with org.freedesktop.DBus.Error.LimitsExceeded; a call
// whose answer has no room yet stops before making it and waits, holding no
// thread, until its turn gives it room, then runs again (one that never
// could have room is refused the same way). CreateInstance is refused the
// same way for a caller whose user (its uid) holds max_objects_per_caller
// objects over all its connections, or when callers hold max_objects; a
// shared object that exists is never refused. Each can be retried later.
// The loop keeps reading meanwhile, so small calls get through. No reply is
// larger than the bus carries (max_message_bytes): a call whose answer would
// be is answered with the error <prefix>AnswerTooLarge, and a text argument
// longer than max_text_bytes (for classes outside texts_unbounded) with
// org.freedesktop.DBus.Error.InvalidArgs. The adapter ends its loop when
// the bus connection is lost and says so through bus_lost.
#ifndef PLATFORM_DBUS_BUS_ADAPTER_H_
#define PLATFORM_DBUS_BUS_ADAPTER_H_

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/dbus/bus_call.h"
#include "platform/dbus/bus_class.h"
#include "platform/dbus/bus_limits.h"
#include "platform/dbus/bus_names.h"
#include "platform/dbus/call_pool.h"
#include "platform/dbus/call_admission.h"
#include "platform/dbus/object_registry.h"
#include "platform/dbus/write_stall.h"
#include "platform/object_model/class_table.h"
#include "platform/test_seam.h"

namespace platform::bus {

inline constexpr size_t kDefaultCallThreads = 32;
inline constexpr uint64_t kDefaultMaxUnansweredBytes = uint64_t{256} << 20;
inline constexpr uint64_t kDefaultMaxObjectsPerCaller = 10000;
inline constexpr uint64_t kDefaultMaxObjects = 100000;
// Enough for any path, name or address an administrator gives.
inline constexpr uint64_t kDefaultMaxTextBytes = 4096;
inline constexpr size_t kSmallCallBytes = CallAdmission::kSmallBytes;

enum class BusKind {
  kSystem,
  kSession,  // the bus that activated the process (DBUS_STARTER_ADDRESS), else the session bus
  kAddress,  // BusOptions::address
};

struct BusOptions {
  BusNames names;
  BusKind kind = BusKind::kSession;
  std::string address;
  size_t call_threads = kDefaultCallThreads;
  uint64_t max_unanswered_bytes = kDefaultMaxUnansweredBytes;
  uint64_t max_objects_per_caller = kDefaultMaxObjectsPerCaller;
  uint64_t max_objects = kDefaultMaxObjects;  // held by all callers together
  uint64_t max_message_bytes = kDefaultMaxMessageBytes;
  uint64_t max_text_bytes = kDefaultMaxTextBytes;
  // Classes whose calls take texts of any length (their objects answer long
  // ones themselves).
  std::set<std::string> texts_unbounded;
  // Classes whose one object serves every caller (its first creation is kept).
  std::set<std::string> shared_classes;
  // Called on the bus thread for each caller that left the bus, once its
  // calls have ended and its references have gone.
  std::function<void(const std::string& caller)> caller_left;
  // Called once on the bus thread when the connection to the bus is lost
  // (not when Stop closes it); the adapter then serves no more calls.
  std::function<void()> bus_lost;
};

class BusAdapter {
 public:
  BusAdapter(const ClassTable& classes, std::span<const BusClass> bus_classes, BusOptions options);
  ~BusAdapter();
  BusAdapter(const BusAdapter&) = delete;
  BusAdapter& operator=(const BusAdapter&) = delete;

  // Connects and exports the factory and every class. Negative errno on failure.
  int Start();
  // Exports `object` of class `class_name` for the adapter's whole life and
  // returns its path; "" when the class is unknown or the object not one of it.
  std::string ExportPinned(ComObject* object, const std::string& class_name);
  // Owns the service's name (no queueing): -EEXIST when another connection owns it.
  int RequestName();
  // Asks the bus to take the name back, without waiting for its answer.
  int ReleaseName();
  // Emits a signal without arguments; it goes out in order with the answers.
  int EmitSignal(const std::string& path, const char* interface, const char* member);
  // Lets the running calls finish and send their replies, then closes. The
  // messages not yet written get a few seconds: those a bus that has stopped
  // taking the host's messages still holds back then (answers, a signal
  // emitted at the stop) are dropped, and the stop goes on.
  void Stop();

  // The objects callers can reach now (pinned ones included).
  size_t ExportedCount();
  // Asks the bus at once which callers are still on it, as the periodic check
  // does, and returns once the answer was handled (negative errno when there
  // was none). For tests.
  int CheckCallersNow();

  // The longest text argument a call on an object of `bus_class` takes.
  uint64_t TextBoundOf(const BusClass* bus_class) const {
    return options_.texts_unbounded.count(bus_class->name) ? UINT64_MAX : options_.max_text_bytes;
  }

  // Used by the method handlers on the bus thread. `request_bytes`: the
  // call's texts and arrays, held until it is answered; `creates_object`: the
  // call counts towards the caller's objects while it runs.
  int Dispatch(sd_bus_message* message, std::unique_ptr<PendingCall> call, CallMode mode,
               FailureReply failure, size_t request_bytes, bool creates_object = false);
  ObjectRegistry::Entry* FindObject(const char* path) { return registry_.Find(path); }
  const std::string& HandOut(ComObject* object, const BusClass* bus_class, const std::string& caller);

 private:
  struct Job;
  struct ClassSlot {
    BusAdapter* adapter;
    const BusClass* bus_class;
    std::string prefix;
  };

  // A caller's uid as the bus daemon gives it, asked once per connection
  // without waiting: the calls that come meanwhile wait here, in order.
  struct CallerIdentity {
    explicit CallerIdentity(BusAdapter* owner) : adapter(owner) {}
    BusAdapter* adapter;
    bool known = false;
    bool left = false;  // the caller left the bus before the answer came
    std::optional<uid_t> uid;
    std::vector<Job*> waiting;
    sd_bus_slot* asking = nullptr;
  };
  using Callers = std::map<std::string, CallerIdentity>;

  // One question to the bus daemon about the callers known when it was asked.
  struct CallerCheck {
    BusAdapter* adapter;
    std::set<std::string, std::less<>> asked;
    sd_bus_slot* asking = nullptr;
    std::promise<int>* answered = nullptr;  // CheckCallersNow's
  };

  void Loop(std::promise<int>* started);
  int Connect();
  int ExportClass(ClassSlot* slot);
  // False once the loop has ended: nothing posted would run.
  bool Post(std::function<void()> task);
  int RunOnBusThread(std::function<int()> task);
  void RunPosted();
  // An accepted call whose caller is known, or one that stopped for room for
  // its answer, starts or waits its turn (CallAdmission).
  void Admit(Job* job);
  // Starts the waiting calls that may start now.
  void StartStartable();
  // Hands a call to its thread, or answers it with the errno when it
  // cannot start.
  void Launch(Job* job);
  int StartOwnThread(Job* job);
  void FailToStart(Job* job, int error);
  void RunCall(Job* job);
  // Counts the job's answer, made or not, in place of its reservation.
  static void CountAnswer(Job* job);
  // Puts a call that stopped for room for its answer back in its caller's
  // queue; false once nothing would start it.
  bool RunAgainLater(Job* job);
  static void AppendOut(Job* job, BusAdapter* adapter);
  void HandBack(Job* job);
  void Finish(Job* job);
  // The bytes of the answer sent, 0 for an error.
  uint64_t Reply(Job* job);
  // Lets go of the answers the bus has written since, and watches whether
  // it takes any.
  void NoteWritten();
  // Says in the system log when the bus has taken none of the `queued`
  // messages for a while, and when it takes them again.
  void WatchWrites(uint64_t queued);
  // Answers every waiting call of `caller` (all callers when empty) with
  // the errno.
  void FailWaiting(const std::string& caller, int error);
  // Why a caller may be made no object now (the bounds of objects held by
  // its user and by all), or "" when it may.
  std::string ObjectsRefusal(const std::string& caller) const;
  void NoteMemoryUse(const Job& job);
  const BusClass* ClassNamed(const std::string& name) const;
  // Launches the calls that waited for their caller's uid.
  void CallerUidKnown(Callers::iterator caller, std::optional<uid_t> uid);
  // Everything of a caller that left the bus goes (once its calls end).
  void CallerGone(const std::string& caller);
  // Arms the periodic check of callers unless it is armed.
  void WatchCallers();
  // Asks the bus daemon which of the callers known now are still on it: 1
  // once asked, 0 with nobody to ask about (`answered` then gets 0 at once),
  // or a negative errno.
  int StartCallerCheck(std::promise<int>* answered);

  static int OnWake(sd_event_source* source, int fd, uint32_t events, void* adapter);
  static int OnDispatched(sd_event_source* source, void* adapter);
  static int OnTrimDue(sd_event_source* source, uint64_t usec, void* adapter);
  static int OnWriteCheckDue(sd_event_source* source, uint64_t usec, void* adapter);
  static int OnCallerUid(sd_bus_message* reply, void* caller, sd_bus_error* error);
  static int OnCallerCheckDue(sd_event_source* source, uint64_t usec, void* adapter);
  static int OnCallerCheckAnswer(sd_bus_message* reply, void* check, sd_bus_error* error);
  static int OnNameOwnerChanged(sd_bus_message* message, void* adapter, sd_bus_error* error);
  static int OnCreateInstance(sd_bus_message* message, void* adapter, sd_bus_error* error);
  static int OnRelease(sd_bus_message* message, void* entry, sd_bus_error* error);
  static int FindObject(sd_bus* bus, const char* path, const char* interface, void* slot, void** found,
                        sd_bus_error* error);
  static int ListObjects(sd_bus* bus, const char* prefix, void* slot, char*** nodes, sd_bus_error* error);

  const ClassTable& classes_;
  std::span<const BusClass> bus_classes_;
  BusOptions options_;
  const std::string factory_path_;
  const std::string factory_interface_;
  const std::string object_interface_;
  const std::string error_prefix_;
  CallPool pool_;
  ObjectRegistry registry_;  // bus thread only
  std::map<const BusClass*, ObjectRegistry::Entry*> shared_;  // bus thread only
  Callers callers_;  // bus thread only
  std::list<CallerCheck> caller_checks_;  // bus thread only: the unanswered ones
  sd_event_source* caller_check_due_ = nullptr;
  std::vector<std::unique_ptr<ClassSlot>> slots_;
  // What callers make the host hold and the calls waiting to start (call
  // threads reserve in it too). Bus thread only: the most it held since
  // memory was last given back, the calls taken, and the answers sent and
  // maybe not yet written (oldest first).
  CallAdmission admission_;
  uint64_t held_peak_ = 0;
  uint64_t calls_taken_ = 0;
  std::deque<std::pair<std::string, uint64_t>> unwritten_;
  sd_event_source* dispatched_ = nullptr;  // after each dispatch: written answers, waiting calls
  bool stop_requested_ = false;  // the loop ends because Stop asks it to
  sd_event_source* trim_ = nullptr;  // gives freed memory back a while after large calls
  WriteStallWatch write_stall_;  // bus thread only
  sd_event_source* write_check_due_ = nullptr;

  sd_bus* bus_ = nullptr;
  sd_event* event_ = nullptr;
  int wake_fd_ = -1;
  std::thread thread_;

  std::mutex queue_lock_;
  std::deque<std::function<void()>> queue_;
  Job* finished_ = nullptr;  // calls handed back, newest first; under queue_lock_
  std::map<Job*, std::thread> waiting_calls_;  // calls on threads of their own; under queue_lock_
  bool stopping_ = false;  // no more threads of their own; under queue_lock_
  bool loop_ended_ = false;  // under queue_lock_
};

// Test seam: while it lives, adapters ignore NameOwnerChanged, as if the bus
// daemon had dropped every one.
class ScopedNameOwnerChangedDropped : ScopedTestSeam<bool> {
 public:
  ScopedNameOwnerChangedDropped();
};

}  // namespace platform::bus

#endif  // PLATFORM_DBUS_BUS_ADAPTER_H_
