// The bus thread, the factory, references, callers leaving and the hand-back of finished calls.
#include "platform/dbus/bus_adapter.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/allocator.h"
#include "platform/dbus/bus_error.h"
#include "platform/object_model/call_context.h"
#include "platform/system_log.h"

namespace platform::bus {

namespace {

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Freed memory goes back to the system this long after the last call of at
// least kLargeCallBytes (request or answer), or after the unanswered calls
// held kLargeBurstBytes together: large buffers stay in the heap for speed.
constexpr uint64_t kTrimDelayMicroseconds = 1000000;
constexpr size_t kLargeCallBytes = size_t{4} << 20;
constexpr uint64_t kLargeBurstBytes = uint64_t{64} << 20;

// Messages that wait this long to be written with none taken meanwhile are
// said in the system log; while any wait, the queue is looked at every second.
constexpr int kWriteStallSeconds = 10;
constexpr uint64_t kWriteCheckMicroseconds = 1000000;

// How often the bus daemon is asked which callers that hold anything are
// still on the bus.
constexpr uint64_t kCallerCheckMicroseconds = uint64_t{60} * 1000000;

// How long the last messages of a stop (answers, the shutdown signal) are
// given to be written: a bus that takes none of them (its daemon holds the
// host's messages for a caller that does not read) must not keep the host
// from ending. What it has not taken by then is dropped.
constexpr auto kStopFlushGrace = std::chrono::seconds(5);

std::atomic<bool> g_drop_name_owner_changed{false};

// Arms `*timer`, made on first use, to fire once `usec` from now.
int ArmOneShot(sd_event* event, sd_event_source** timer, uint64_t usec, sd_event_time_handler_t handler,
               void* userdata) {
  int r = *timer == nullptr
              ? sd_event_add_time_relative(event, timer, CLOCK_MONOTONIC, usec, 0, handler, userdata)
              : sd_event_source_set_time_relative(*timer, usec);
  return r < 0 ? r : sd_event_source_set_enabled(*timer, SD_EVENT_ONESHOT);
}

// An address's value with the characters it cannot hold as they are escaped.
std::string EscapedInAddress(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-/.", c) != nullptr) {
      escaped += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02x", static_cast<unsigned char>(c));
      escaped += hex;
    }
  }
  return escaped;
}

// The bus to connect to, found as sd_bus_open_system and sd_bus_open_user
// find it (they connect at once, before descriptors can be declined).
int BusAddress(const BusOptions& options, std::string* address) {
  const char* given = nullptr;
  switch (options.kind) {
    case BusKind::kAddress:
      *address = options.address;
      return 0;
    case BusKind::kSystem:
      given = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
      *address = given != nullptr ? given : "unix:path=/run/dbus/system_bus_socket";
      return 0;
    case BusKind::kSession:
      if ((given = secure_getenv("DBUS_STARTER_ADDRESS")) != nullptr ||
          (given = secure_getenv("DBUS_SESSION_BUS_ADDRESS")) != nullptr) {
        *address = given;
        return 0;
      }
      if ((given = secure_getenv("XDG_RUNTIME_DIR")) == nullptr) return -ENOMEDIUM;
      *address = "unix:path=" + EscapedInAddress(given) + "/bus";
      return 0;
  }
  return -EINVAL;
}

// Takes a message as handled, doing nothing with it.
int Ignore(sd_bus_message*, void*, sd_bus_error*) { return 1; }

// Writes what waits to go to the bus for at most `grace`: the number of
// messages still waiting then, or a negative errno. For after the loop:
// nothing is served any more, every message that comes meanwhile is dropped
// (the daemon answers the calls among them once the host has left).
int FlushWithin(sd_bus* bus, std::chrono::microseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int r = sd_bus_set_exit_on_disconnect(bus, 0);
  if (r >= 0) r = sd_bus_add_filter(bus, nullptr, &Ignore, nullptr);
  if (r < 0) return r;
  for (;;) {
    uint64_t queued = 0;
    if ((r = sd_bus_get_n_queued_write(bus, &queued)) < 0) return r;
    if (queued == 0) return 0;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return static_cast<int>(queued);  // the bus queues far fewer than INT_MAX
    if ((r = sd_bus_process(bus, nullptr)) < 0) return r;
    if (r == 0 && (r = sd_bus_wait(bus, left.count())) < 0) return r;
  }
}

// Strikes the names in an answer of ListNames off `names`. On failure some
// may be struck and some not.
int StrikeOffNamesOnBus(sd_bus_message* answer, std::set<std::string, std::less<>>* names) {
  int r = sd_bus_message_enter_container(answer, 'a', "s");
  if (r < 0) return r;
  const char* name = nullptr;
  while ((r = sd_bus_message_read_basic(answer, 's', &name)) > 0) {
    auto found = names->find(std::string_view(name));
    if (found != names->end()) names->erase(found);
  }
  return r < 0 ? r : sd_bus_message_exit_container(answer);
}

// Creates an object of a class through the class table, or hands out the one
// object of a shared class.
class CreateCall final : public PendingCall {
 public:
  CreateCall(const ClassTable& classes, const BusClass* bus_class, ComPtr<ComObject> shared)
      : classes_(classes), bus_class_(bus_class), object_(std::move(shared)) {}
  HRESULT Run() override {
    if (object_) return S_OK;
    HRESULT hr = classes_.CreateInstance(bus_class_->clsid, &object_);
    if (SUCCEEDED(hr) && !bus_class_->implements(object_.get())) return E_NOINTERFACE;
    return hr;
  }
  int AppendOut(OutWriter& out) override { return out.AppendObject(object_, bus_class_); }
  bool HandsOutObjects() const override { return true; }

 private:
  const ClassTable& classes_;
  const BusClass* bus_class_;
  ComPtr<ComObject> object_;
};

}  // namespace

struct BusAdapter::Job final : AnswerRoom, AdmittedCall {
  MessagePtr message;
  MessagePtr reply;  // made on the bus thread, filled on the call thread
  std::unique_ptr<PendingCall> call;
  FailureReply failure;
  CallMode mode = CallMode::kPool;
  std::optional<uid_t> caller_uid;
  CallAdmission* admission = nullptr;
  size_t answer_bytes = 0;  // of its arrays
  uint64_t value_limit = UINT64_MAX;  // what the reply's values may take
  uint64_t value_bytes = 0;
  bool answer_counted = false;  // the admission holds its answer in place of the reservation
  std::string refusal;  // answered with LimitsExceeded and this text
  bool creates_object = false;  // makes an object for its caller
  bool counted_create = false;  // the registry counts the object it makes
  HRESULT result = S_OK;
  int appended = 0;  // AppendOut's result
  Job* next = nullptr;  // in finished_

  // On the call thread.
  bool Reserve(uint64_t bytes) override {
    switch (admission->Reserve(this, bytes)) {
      case CallAdmission::Room::kGranted:
        return true;
      case CallAdmission::Room::kLater:
        return false;
      case CallAdmission::Room::kNever:
        refusal = "The host holds at most " + std::to_string(admission->max_held_bytes()) +
                  " bytes of unanswered calls and unwritten answers; this answer would take " +
                  std::to_string(bytes) + " besides its call";
        return false;
    }
    return false;
  }
  bool Stopped() const { return waits_for != 0 || !refusal.empty(); }
};

BusAdapter::BusAdapter(const ClassTable& classes, std::span<const BusClass> bus_classes,
                       BusOptions options)
    : classes_(classes),
      bus_classes_(bus_classes),
      options_(std::move(options)),
      factory_path_(options_.names.FactoryPath()),
      factory_interface_(options_.names.FactoryInterface()),
      object_interface_(options_.names.ObjectInterface()),
      error_prefix_(options_.names.ErrorPrefix()),
      pool_(options_.call_threads),
      registry_(this, options_.names.ObjectPathPrefix(), options_.caller_left),
      admission_(options_.max_unanswered_bytes, 2 * options_.max_message_bytes),
      write_stall_(std::chrono::seconds(kWriteStallSeconds)) {}

BusAdapter::~BusAdapter() { Stop(); }

int BusAdapter::Start() {
  if (thread_.joinable()) return -EALREADY;
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return -errno;
  std::promise<int> started;
  std::future<int> result = started.get_future();
  thread_ = std::thread([this, &started] { Loop(&started); });
  int r = result.get();
  if (r < 0) {
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      loop_ended_ = true;
    }
    thread_.join();
    close(wake_fd_);
    wake_fd_ = -1;
  }
  return r;
}

void BusAdapter::Loop(std::promise<int>* started) {
  int r = Connect();
  started->set_value(r);
  if (r >= 0) {
    sd_event_loop(event_);
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      loop_ended_ = true;
    }
    RunPosted();  // replies of the calls that ended while the loop stopped
    FailWaiting("", -ESHUTDOWN);
    for (auto& [name, caller] : callers_) {
      caller.asking = sd_bus_slot_unref(caller.asking);
      for (Job* job : caller.waiting) FailToStart(job, -ESHUTDOWN);
    }
    callers_.clear();
    for (CallerCheck& check : caller_checks_) {
      check.asking = sd_bus_slot_unref(check.asking);
      if (check.answered != nullptr) check.answered->set_value(-ESHUTDOWN);
    }
    caller_checks_.clear();
    int dropped = FlushWithin(bus_, kStopFlushGrace);
    if (dropped > 0) {
      SystemLogError("Stopping with " + std::to_string(dropped) + " messages the bus has not taken in " +
                     std::to_string(kStopFlushGrace.count()) + " seconds: they are dropped");
    }
  }
  slots_.clear();
  trim_ = sd_event_source_disable_unref(trim_);
  dispatched_ = sd_event_source_disable_unref(dispatched_);
  caller_check_due_ = sd_event_source_disable_unref(caller_check_due_);
  write_check_due_ = sd_event_source_disable_unref(write_check_due_);
  bus_ = sd_bus_close_unref(bus_);
  event_ = sd_event_unref(event_);
  if (r >= 0 && !stop_requested_ && options_.bus_lost) options_.bus_lost();
}

int BusAdapter::Connect() {
  int r = sd_event_new(&event_);
  if (r < 0) return r;
  std::string address;
  if ((r = BusAddress(options_, &address)) < 0) return r;
  if ((r = sd_bus_new(&bus_)) < 0) return r;
  if ((r = sd_bus_set_address(bus_, address.c_str())) < 0) return r;
  if ((r = sd_bus_set_bus_client(bus_, 1)) < 0) return r;
  // No method takes a descriptor: the bus refuses to deliver any, so a call
  // waiting for its turn holds none.
  if ((r = sd_bus_negotiate_fds(bus_, 0)) < 0) return r;
  if ((r = sd_bus_start(bus_)) < 0) return r;
  if ((r = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL)) < 0) return r;
  if ((r = sd_event_add_io(event_, nullptr, wake_fd_, EPOLLIN, &BusAdapter::OnWake, this)) < 0) return r;
  if ((r = sd_event_add_post(event_, &dispatched_, &BusAdapter::OnDispatched, this)) < 0) return r;
  // A lost connection ends the loop; Stop ends it with stop_requested_ set.
  if ((r = sd_bus_set_exit_on_disconnect(bus_, 1)) < 0) return r;

  static const sd_bus_vtable factory[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD_WITH_NAMES("CreateInstance", "s", "className\0", "o", "object\0", &OnCreateInstance,
                               SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  r = sd_bus_add_object_vtable(bus_, nullptr, factory_path_.c_str(), factory_interface_.c_str(), factory, this);
  if (r < 0) return r;
  for (const BusClass& bus_class : bus_classes_) {
    slots_.push_back(std::make_unique<ClassSlot>(
        ClassSlot{this, &bus_class, options_.names.ObjectPathPrefix() + bus_class.name}));
    if ((r = ExportClass(slots_.back().get())) < 0) return r;
  }
  return sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameOwnerChanged", &OnNameOwnerChanged, this);
}

int BusAdapter::ExportClass(ClassSlot* slot) {
  static const sd_bus_vtable object[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Release", "", "", &OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  const BusClass* bus_class = slot->bus_class;
  const char* prefix = slot->prefix.c_str();
  int r = sd_bus_add_fallback_vtable(bus_, nullptr, prefix, bus_class->interface.name,
                                     bus_class->interface.vtable, &FindObject, slot);
  if (r >= 0 && bus_class->events.name != nullptr) {
    r = sd_bus_add_fallback_vtable(bus_, nullptr, prefix, bus_class->events.name, bus_class->events.vtable,
                                   &FindObject, slot);
  }
  if (r >= 0) {
    r = sd_bus_add_fallback_vtable(bus_, nullptr, prefix, object_interface_.c_str(), object, &FindObject, slot);
  }
  if (r >= 0) r = sd_bus_add_node_enumerator(bus_, nullptr, prefix, &ListObjects, slot);
  return r;
}

bool BusAdapter::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    if (loop_ended_) return false;
    queue_.push_back(std::move(task));
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(wake_fd_, &one, sizeof(one));
  return true;
}

int BusAdapter::RunOnBusThread(std::function<int()> task) {
  if (!thread_.joinable()) return -ENOTCONN;
  std::promise<int> done;
  std::future<int> result = done.get_future();
  bool posted = Post([&] {
    int r;
    try {
      r = task();
    } catch (const std::bad_alloc&) {
      r = -ENOMEM;
    }
    done.set_value(r);
  });
  return posted ? result.get() : -ENOTCONN;
}

void BusAdapter::HandBack(Job* job) {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    job->next = finished_;
    finished_ = job;
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(wake_fd_, &one, sizeof(one));
}

void BusAdapter::RunPosted() {
  std::deque<std::function<void()>> tasks;
  Job* finished = nullptr;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    tasks.swap(queue_);
    std::swap(finished, finished_);
  }
  for (auto& task : tasks) task();
  // Oldest first.
  Job* in_order = nullptr;
  while (finished != nullptr) {
    Job* next = finished->next;
    finished->next = in_order;
    in_order = finished;
    finished = next;
  }
  while (in_order != nullptr) {
    Job* next = in_order->next;
    Finish(in_order);
    in_order = next;
  }
}

int BusAdapter::OnWake(sd_event_source*, int fd, uint32_t, void* adapter) {
  uint64_t count;
  [[maybe_unused]] ssize_t ignored = read(fd, &count, sizeof(count));
  static_cast<BusAdapter*>(adapter)->RunPosted();
  return 0;
}

int BusAdapter::OnDispatched(sd_event_source*, void* userdata) {
  auto* adapter = static_cast<BusAdapter*>(userdata);
  adapter->NoteWritten();
  adapter->StartStartable();
  return 0;
}

void BusAdapter::NoteWritten() {
  // The bus writes in order, and its queue also holds what the adapter did
  // not send itself: of the answers sent, those beyond the number queued
  // (the oldest) are written for sure.
  uint64_t queued = 0;
  if (bus_ == nullptr || sd_bus_get_n_queued_write(bus_, &queued) < 0) return;
  while (unwritten_.size() > queued) {
    admission_.Written(unwritten_.front().first, unwritten_.front().second);
    unwritten_.pop_front();
  }
  WatchWrites(queued);
}

void BusAdapter::WatchWrites(uint64_t queued) {
  switch (write_stall_.Observe(queued, WriteStallWatch::Clock::now())) {
    case WriteStallWatch::Change::kStalled:
      SystemLogError("The bus has taken none of this host's messages for " +
                     std::to_string(kWriteStallSeconds) + " seconds: " + std::to_string(queued) +
                     " wait to be written, and every caller waits with them");
      break;
    case WriteStallWatch::Change::kRecovered:
      SystemLogInfo("The bus takes this host's messages again");
      break;
    case WriteStallWatch::Change::kNone:
      break;
  }
  // Looked at again while messages wait, also when nothing else happens.
  int enabled = SD_EVENT_OFF;
  if (queued != 0 && !(write_check_due_ != nullptr && sd_event_source_get_enabled(write_check_due_, &enabled) >= 0 &&
                       enabled != SD_EVENT_OFF)) {
    ArmOneShot(event_, &write_check_due_, kWriteCheckMicroseconds, &BusAdapter::OnWriteCheckDue, this);
  }
}

int BusAdapter::OnWriteCheckDue(sd_event_source*, uint64_t, void* userdata) {
  static_cast<BusAdapter*>(userdata)->NoteWritten();
  return 0;
}

std::string BusAdapter::ExportPinned(ComObject* object, const std::string& class_name) {
  const BusClass* bus_class = ClassNamed(class_name);
  if (bus_class == nullptr || object == nullptr || !bus_class->implements(object)) return "";
  std::string path;
  RunOnBusThread([&] {
    ObjectRegistry::Entry* entry = registry_.Export(object, bus_class);
    registry_.Pin(entry);
    if (options_.shared_classes.count(bus_class->name)) shared_[bus_class] = entry;
    path = entry->path;
    return 0;
  });
  return path;
}

int BusAdapter::RequestName() {
  return RunOnBusThread([&] { return sd_bus_request_name(bus_, options_.names.service.c_str(), 0); });
}

int BusAdapter::ReleaseName() {
  // The answer is not awaited, nor is a failure made the connection's end.
  return RunOnBusThread(
      [&] { return sd_bus_release_name_async(bus_, nullptr, options_.names.service.c_str(), &Ignore, nullptr); });
}

int BusAdapter::EmitSignal(const std::string& path, const char* interface, const char* member) {
  return RunOnBusThread([&] { return sd_bus_emit_signal(bus_, path.c_str(), interface, member, nullptr); });
}

size_t BusAdapter::ExportedCount() {
  size_t count = 0;
  RunOnBusThread([&] {
    count = registry_.ExportedCount();
    return 0;
  });
  return count;
}

int BusAdapter::CheckCallersNow() {
  std::promise<int> answered;
  std::future<int> result = answered.get_future();
  int r = RunOnBusThread([&] { return StartCallerCheck(&answered); });
  return r < 0 ? r : result.get();
}

void BusAdapter::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    stopping_ = true;
  }
  // Calls already taken run to their end and their replies go out first.
  pool_.Stop();
  std::map<Job*, std::thread> waiting;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    waiting.swap(waiting_calls_);
  }
  for (auto& [job, thread] : waiting) thread.join();
  // Unless the loop has ended already.
  Post([this] {
    stop_requested_ = true;
    // Attached, the bus would flush without end as the loop exits; the loop's
    // end gives the last messages a few seconds instead.
    sd_bus_detach_event(bus_);
    sd_event_exit(event_, 0);
  });
  thread_.join();
  RunPosted();  // anything posted after the loop ended
  close(wake_fd_);
  wake_fd_ = -1;
}

const BusClass* BusAdapter::ClassNamed(const std::string& name) const {
  for (const BusClass& bus_class : bus_classes_) {
    if (name == bus_class.name) return &bus_class;
  }
  return nullptr;
}

int BusAdapter::Dispatch(sd_bus_message* message, std::unique_ptr<PendingCall> call, CallMode mode,
                         FailureReply failure, size_t request_bytes, bool creates_object) {
  const char* sender = sd_bus_message_get_sender(message);
  std::string caller = sender != nullptr ? sender : "";
  // The message being read is all a refused call holds.
  if (admission_.Refuses(caller, request_bytes)) {
    return sd_bus_reply_method_errorf(message, SD_BUS_ERROR_LIMITS_EXCEEDED,
                                      "The host holds %" PRIu64 " bytes of unanswered calls and unwritten answers, %"
                                      PRIu64 " of them for this caller, and takes at most %" PRIu64
                                      ", %" PRIu64 " for one caller now; retry later",
                                      admission_.held(), admission_.HeldBy(caller), admission_.max_held_bytes(),
                                      admission_.Share());
  }
  auto job = std::make_unique<Job>();
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(message, &reply);
  if (r < 0) return r;
  job->reply.reset(reply);
  job->message.reset(sd_bus_message_ref(message));
  job->call = std::move(call);
  job->failure = failure;
  job->mode = mode;
  job->caller = std::move(caller);
  job->admission = &admission_;
  job->sequence = ++calls_taken_;
  job->request_bytes = request_bytes;
  job->value_limit = ReplyValueBytes(options_.max_message_bytes);
  job->creates_object = creates_object;
  Callers::iterator identity = callers_.end();
  try {
    if (!job->caller.empty()) {
      identity = callers_.try_emplace(job->caller, this).first;
      if (!identity->second.known) identity->second.waiting.reserve(identity->second.waiting.size() + 1);
    }
    admission_.Accept(job.get());
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  }
  try {
    registry_.CallStarted(job->caller);
  } catch (const std::bad_alloc&) {
    admission_.Answered(*job);
    return -ENOMEM;
  }
  // Accepted: from here the call is counted until it is answered, and the
  // job is handed on, to be handed back to this thread.
  held_peak_ = std::max(held_peak_, admission_.held());
  WatchCallers();
  Job* raw = job.release();
  if (identity == callers_.end() || identity->second.known) {
    if (identity != callers_.end()) raw->caller_uid = identity->second.uid;
    Admit(raw);
    return 1;
  }
  CallerIdentity& waiting = identity->second;
  waiting.waiting.push_back(raw);
  if (waiting.asking == nullptr) {
    // The bus daemon's answer comes as a message like any other: the loop goes on meanwhile.
    r = sd_bus_call_method_async(bus_, &waiting.asking, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetConnectionUnixUser", &BusAdapter::OnCallerUid,
                                 &*identity, "s", raw->caller.c_str());
    if (r < 0) CallerUidKnown(identity, std::nullopt);
  }
  return 1;
}

void BusAdapter::Admit(Job* job) {
  // Counted by the user the caller runs as, known now, before the call can end.
  if (job->creates_object && !job->counted_create) {
    std::string refusal = ObjectsRefusal(job->caller);
    if (!refusal.empty()) {
      job->refusal = std::move(refusal);
      FailToStart(job, 0);
      return;
    }
    registry_.CreateStarted(job->caller);
    job->counted_create = true;
  }
  bool now = false;
  try {
    now = admission_.Queue(job);
  } catch (const std::bad_alloc&) {
    FailToStart(job, -ENOMEM);
    return;
  }
  if (now) {
    Launch(job);
  } else if (job->waits_for != 0) {
    StartStartable();  // the room it stopped for may be free already
  }
}

void BusAdapter::StartStartable() {
  while (AdmittedCall* call = admission_.NextStartable()) Launch(static_cast<Job*>(call));
}

void BusAdapter::FailWaiting(const std::string& caller, int error) {
  while (AdmittedCall* call = admission_.TakeQueued(caller)) FailToStart(static_cast<Job*>(call), error);
}

void BusAdapter::Launch(Job* job) {
  int r = 0;
  if (job->mode == CallMode::kOwnThread) {
    r = StartOwnThread(job);
  } else {
    try {
      bool large = job->request_bytes > kSmallCallBytes || job->reserved > kSmallCallBytes;
      if (!pool_.Post(job->caller, [this, job] { RunCall(job); }, large)) {
        r = -ESHUTDOWN;
      }
    } catch (const std::bad_alloc&) {
      r = -ENOMEM;
    }
  }
  if (r < 0) FailToStart(job, r);
}

int BusAdapter::StartOwnThread(Job* job) {
  std::lock_guard<std::mutex> hold(queue_lock_);
  if (stopping_) return -ESHUTDOWN;  // Stop joins only the threads it found
  try {
    auto slot = waiting_calls_.try_emplace(job).first;
    try {
      slot->second = std::thread([this, job] { RunCall(job); });
    } catch (const std::system_error&) {
      waiting_calls_.erase(slot);
      return -EAGAIN;
    }
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  }
  return 0;
}

void BusAdapter::FailToStart(Job* job, int error) {
  job->waits_for = 0;
  job->call.reset();
  job->result = S_OK;
  job->appended = error;
  Finish(job);
}

void BusAdapter::CallerUidKnown(Callers::iterator caller, std::optional<uid_t> uid) {
  CallerIdentity& identity = caller->second;
  identity.known = true;
  identity.uid = uid;
  identity.asking = sd_bus_slot_unref(identity.asking);
  if (uid) registry_.SetUser(caller->first, *uid);
  std::vector<Job*> waiting;
  waiting.swap(identity.waiting);
  if (identity.left) callers_.erase(caller);
  for (Job* job : waiting) {
    job->caller_uid = uid;
    Admit(job);
  }
}

int BusAdapter::OnCallerUid(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* caller = static_cast<Callers::value_type*>(userdata);
  BusAdapter* adapter = caller->second.adapter;
  std::optional<uid_t> uid;
  uint32_t value = 0;
  if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "u", &value) >= 0) {
    uid = static_cast<uid_t>(value);
  }
  adapter->CallerUidKnown(adapter->callers_.find(caller->first), uid);
  return 0;
}

void BusAdapter::RunCall(Job* job) {
  try {
    CallerScope scope(job->caller, job->caller_uid, job);
    job->result = job->call->Run();
  } catch (const std::bad_alloc&) {
    job->result = E_OUTOFMEMORY;
  }
  if (!job->Stopped() && !job->call->HandsOutObjects()) {
    AppendOut(job, nullptr);
    CountAnswer(job);
    job->call.reset();  // the objects it holds are let go on this thread
  }
  HandBack(job);
}

void BusAdapter::CountAnswer(Job* job) {
  job->admission->Made(job, job->value_bytes);
  job->answer_counted = true;
}

void BusAdapter::AppendOut(Job* job, BusAdapter* adapter) {
  if (FAILED(job->result) && job->failure == FailureReply::kError) return;
  OutWriter out(job->reply.get(), adapter, job->caller, job->value_limit);
  try {
    job->appended = job->call->AppendOut(out);
  } catch (const std::bad_alloc&) {
    job->appended = -ENOMEM;
  }
  job->answer_bytes = out.bytes();
  job->value_bytes = out.value_bytes();
}

void BusAdapter::Finish(Job* job) {
  std::unique_ptr<Job> owned(job);
  {
    std::thread own;
    {
      std::lock_guard<std::mutex> hold(queue_lock_);
      auto found = waiting_calls_.find(job);
      if (found != waiting_calls_.end()) {
        own = std::move(found->second);
        waiting_calls_.erase(found);
      }
    }
    if (own.joinable()) own.join();  // it has handed its result back: it is ending
  }
  if (job->waits_for != 0) {
    if (RunAgainLater(job)) {
      owned.release();
      return;
    }
    job->call.reset();
    job->appended = -ESHUTDOWN;
  }
  if (!job->refusal.empty()) job->call.reset();
  if (job->call) AppendOut(job, this);
  if (!job->answer_counted) CountAnswer(job);
  uint64_t sent = Reply(job);
  NoteMemoryUse(*job);
  if (sent < job->value_bytes) admission_.Written(job->caller, job->value_bytes - sent);  // not sent
  if (sent != 0) {
    try {
      unwritten_.emplace_back(job->caller, sent);
    } catch (const std::bad_alloc&) {
      admission_.Written(job->caller, sent);  // uncounted rather than held for ever
    }
  }
  admission_.Answered(*job);
  if (job->counted_create) registry_.CreateEnded(job->caller);
  // The call's references and the messages go before the caller may be dropped.
  job->call.reset();
  job->reply.reset();
  job->message.reset();
  registry_.CallEnded(job->caller);
}

std::string BusAdapter::ObjectsRefusal(const std::string& caller) const {
  char text[200];
  uint64_t objects = registry_.ObjectsOfUser(caller);
  uint64_t all = registry_.HeldCount();
  if (objects >= options_.max_objects_per_caller) {
    std::snprintf(text, sizeof(text),
                  "The caller's user holds %" PRIu64 " objects over its connections, the most one user may hold; "
                  "release some first",
                  objects);
  } else if (all >= options_.max_objects) {
    std::snprintf(text, sizeof(text), "Callers hold %" PRIu64 " objects, the most the host keeps for them; retry later",
                  all);
  } else {
    return "";
  }
  return text;
}

bool BusAdapter::RunAgainLater(Job* job) {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    if (loop_ended_) return false;  // nothing would start it
  }
  Admit(job);
  return true;
}

uint64_t BusAdapter::Reply(Job* job) {
  sd_bus_message* message = job->message.get();
  if (!job->refusal.empty()) {
    sd_bus_reply_method_errorf(message, SD_BUS_ERROR_LIMITS_EXCEEDED, "%s", job->refusal.c_str());
    return 0;
  }
  if (FAILED(job->result) && job->failure == FailureReply::kError) {
    try {
      sd_bus_reply_method_errorf(message, BusErrorName(error_prefix_, job->result).c_str(), "%s",
                                 BusErrorMessage(job->result).c_str());
      return 0;
    } catch (const std::bad_alloc&) {
      job->appended = -ENOMEM;
    }
  }
  if (job->appended == -EMSGSIZE) {
    sd_bus_reply_method_errorf(message, (error_prefix_ + "AnswerTooLarge").c_str(),
                               "The answer would be larger than the %" PRIu64 " bytes a message of the bus carries",
                               options_.max_message_bytes);
  } else if (job->appended < 0) {
    sd_bus_reply_method_errno(message, -job->appended, nullptr);
  } else if (sd_bus_send(bus_, job->reply.get(), nullptr) >= 0) {
    return job->value_bytes;
  }
  return 0;
}

void BusAdapter::NoteMemoryUse(const Job& job) {
  bool large = job.request_bytes >= kLargeCallBytes || job.answer_bytes >= kLargeCallBytes ||
               held_peak_ >= kLargeBurstBytes;
  if (!large || event_ == nullptr) return;
  ArmOneShot(event_, &trim_, kTrimDelayMicroseconds, &BusAdapter::OnTrimDue, this);
}

int BusAdapter::OnTrimDue(sd_event_source*, uint64_t, void* userdata) {
  auto* adapter = static_cast<BusAdapter*>(userdata);
  adapter->held_peak_ = adapter->admission_.held();
  try {
    adapter->pool_.Post("", [] { ReturnFreeMemory(); });
  } catch (const std::bad_alloc&) {
    ReturnFreeMemory();  // a rare short wait rather than memory kept
  }
  return 0;
}

const std::string& BusAdapter::HandOut(ComObject* object, const BusClass* bus_class,
                                       const std::string& caller) {
  ObjectRegistry::Entry* entry = registry_.Export(object, bus_class);
  if (options_.shared_classes.count(bus_class->name) && !entry->pinned) {
    registry_.Pin(entry);
    shared_[bus_class] = entry;
  }
  registry_.AddReference(caller, entry);
  return entry->path;
}

int BusAdapter::OnCreateInstance(sd_bus_message* message, void* userdata, sd_bus_error*) try {
  auto* adapter = static_cast<BusAdapter*>(userdata);
  const char* name = nullptr;
  int r = sd_bus_message_read_basic(message, 's', &name);
  if (r < 0) return r;
  const BusClass* bus_class = adapter->ClassNamed(name);
  if (bus_class == nullptr) {
    return sd_bus_reply_method_errorf(message, BusErrorName(adapter->error_prefix_, CLASS_E_CLASSNOTAVAILABLE).c_str(),
                                      "No class named \"%s\"", name);
  }
  // A shared object that exists adds nothing: it is never refused.
  ComPtr<ComObject> shared;
  auto found = adapter->shared_.find(bus_class);
  if (found != adapter->shared_.end()) shared = found->second->object;
  return adapter->Dispatch(message, std::make_unique<CreateCall>(adapter->classes_, bus_class, shared),
                           CallMode::kPool, FailureReply::kError, 0, !shared);
} catch (const std::bad_alloc&) {
  return -ENOMEM;
}

int BusAdapter::OnRelease(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* entry = static_cast<ObjectRegistry::Entry*>(userdata);
  auto* adapter = static_cast<BusAdapter*>(entry->owner);
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr || !adapter->registry_.Release(sender, entry)) {
    return sd_bus_reply_method_errorf(message, BusErrorName(adapter->error_prefix_, E_INVALIDARG).c_str(),
                                      "The caller holds no reference on this object");
  }
  return sd_bus_reply_method_return(message, nullptr);
}

void BusAdapter::CallerGone(const std::string& name) {
  FailWaiting(name, -ECONNRESET);
  registry_.CallerLeft(name);
  auto caller = callers_.find(name);
  if (caller != callers_.end()) {
    if (caller->second.known) {
      callers_.erase(caller);
    } else {
      caller->second.left = true;  // gone once its uid's answer came
    }
  }
}

int BusAdapter::OnNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  if (g_drop_name_owner_changed.load(std::memory_order_relaxed)) return 0;
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (name[0] == ':' && new_owner[0] == '\0') static_cast<BusAdapter*>(userdata)->CallerGone(name);
  return 0;
}

void BusAdapter::WatchCallers() {
  int enabled = SD_EVENT_OFF;
  if (caller_check_due_ != nullptr && sd_event_source_get_enabled(caller_check_due_, &enabled) >= 0 &&
      enabled != SD_EVENT_OFF) {
    return;
  }
  ArmOneShot(event_, &caller_check_due_, kCallerCheckMicroseconds, &BusAdapter::OnCallerCheckDue, this);
}

// ListNames rather than GetNameOwner per caller: one small question and one
// answer however many callers there are, all from one moment of the bus.
int BusAdapter::StartCallerCheck(std::promise<int>* answered) {
  std::set<std::string, std::less<>> asked;
  auto ask_about = [&asked](const std::string& caller) {
    if (caller.starts_with(':')) asked.insert(caller);
  };
  for (const std::string& caller : registry_.Callers()) ask_about(caller);
  for (const auto& [caller, identity] : callers_) ask_about(caller);
  if (asked.empty()) {
    if (answered != nullptr) answered->set_value(0);
    return 0;
  }
  auto check = caller_checks_.insert(caller_checks_.end(), CallerCheck{this, std::move(asked), nullptr, answered});
  int r = sd_bus_call_method_async(bus_, &check->asking, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "ListNames", &BusAdapter::OnCallerCheckAnswer, &*check,
                                   nullptr);
  if (r < 0) caller_checks_.erase(check);
  return r < 0 ? r : 1;
}

int BusAdapter::OnCallerCheckDue(sd_event_source*, uint64_t, void* userdata) {
  auto* adapter = static_cast<BusAdapter*>(userdata);
  // One question at a time: its answer can wait behind large messages.
  bool asking = std::any_of(adapter->caller_checks_.begin(), adapter->caller_checks_.end(),
                            [](const CallerCheck& check) { return check.answered == nullptr; });
  int r = -ENOMEM;
  try {
    if (!asking) r = adapter->StartCallerCheck(nullptr);
  } catch (const std::bad_alloc&) {
  }
  // With nobody to ask about, the next call arms the check again.
  if (asking || r != 0) adapter->WatchCallers();
  return 0;
}

int BusAdapter::OnCallerCheckAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* check = static_cast<CallerCheck*>(userdata);
  BusAdapter* adapter = check->adapter;
  int r = 0;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    int error = sd_bus_message_get_errno(reply);
    r = error > 0 ? -error : -EIO;  // an error never counts as an answer
  } else {
    r = StrikeOffNamesOnBus(reply, &check->asked);
  }
  // The bus never gives a unique name again: a caller known when asking and
  // not on the bus when it answered has left for good. A caller that came
  // after the question is not among those asked about.
  if (r >= 0) {
    for (const std::string& caller : check->asked) adapter->CallerGone(caller);
  }
  if (check->answered != nullptr) check->answered->set_value(r);
  check->asking = sd_bus_slot_unref(check->asking);
  adapter->caller_checks_.remove_if([check](const CallerCheck& other) { return &other == check; });
  return 0;
}

int BusAdapter::FindObject(sd_bus*, const char* path, const char*, void* userdata, void** found,
                           sd_bus_error*) {
  auto* slot = static_cast<ClassSlot*>(userdata);
  ObjectRegistry::Entry* entry = slot->adapter->registry_.Find(path);
  if (entry == nullptr || entry->bus_class != slot->bus_class) return 0;
  *found = entry;
  return 1;
}

int BusAdapter::ListObjects(sd_bus*, const char*, void* userdata, char*** nodes, sd_bus_error*) try {
  auto* slot = static_cast<ClassSlot*>(userdata);
  std::vector<std::string> paths = slot->adapter->registry_.Paths(slot->bus_class);
  char** list = static_cast<char**>(calloc(paths.size() + 1, sizeof(char*)));
  if (list == nullptr) return -ENOMEM;
  for (size_t i = 0; i < paths.size(); ++i) {
    list[i] = strdup(paths[i].c_str());
    if (list[i] == nullptr) {
      for (size_t j = 0; j < i; ++j) free(list[j]);
      free(list);
      return -ENOMEM;
    }
  }
  *nodes = list;
  return 1;
} catch (const std::bad_alloc&) {
  return -ENOMEM;
}

ScopedNameOwnerChangedDropped::ScopedNameOwnerChangedDropped()
    : ScopedTestSeam([](bool drop) { return g_drop_name_owner_changed.exchange(drop); }, true) {}

}  // namespace platform::bus
