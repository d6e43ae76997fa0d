// Tests of the bus adapter with the generated method tables, on a private
// dbus-daemon, with gMock objects behind the paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/zav_serve_lib.h"
#include "interfaces/zav_serve_lib_bus.h"
#include "interfaces/zav_serve_lib_mocks.h"
#include "platform/dbus/bus_adapter.h"
#include "platform/object_model/call_context.h"
#include "testing/private_bus.h"
#include "testing/raw_bus_client.h"

namespace {

// The fault seam: while armed, every allocation through operator new of at
// least the given size fails, on any thread (sd-bus allocates with malloc).
std::atomic<size_t> g_failing_allocation_size{SIZE_MAX};

class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(size_t from) { g_failing_allocation_size = from; }
  ~FailLargeAllocations() { Disarm(); }
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
  static void Disarm() { g_failing_allocation_size = SIZE_MAX; }
};

}  // namespace

// Out of line, so that the compiler does not pair a new it sees with the free below.
[[gnu::noinline]] void* operator new(size_t size) {
  if (size >= g_failing_allocation_size.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, size_t) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using platform::ComObject;
using platform::ComPtr;
using platform::CreateObject;
using platform::bus::BusAdapter;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgPointee;

constexpr char kMasterInterface[] = "com.caldrin.ZAVServe.IZAVMaster";
constexpr char kUserInterface[] = "com.caldrin.ZAVServe.IUser";
constexpr char kFileHostInterface[] = "com.caldrin.ZAVServe.IFileHost";
constexpr char kLimitsExceeded[] = "org.freedesktop.DBus.Error.LimitsExceeded";

MATCHER_P(BytesAre, bytes, "") { return std::ranges::equal(arg, bytes); }

// A factory that keeps what it made, so tests can reach the objects behind paths.
template <class T>
class RecordingFactory final : public platform::ClassFactory {
 public:
  HRESULT CreateInstance(ComPtr<ComObject>* object) override {
    ComPtr<T> created;
    HRESULT hr = CreateObject(&created);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> hold(lock_);
    made_.push_back(created);
    *object = created;
    return S_OK;
  }
  ComPtr<T> Made(size_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    return index < made_.size() ? made_[index] : ComPtr<T>();
  }

 private:
  std::mutex lock_;
  std::vector<ComPtr<T>> made_;
};

// One reply or error of a call.
struct Reply {
  sd_bus_message* message = nullptr;
  std::string error;
  Reply() = default;
  Reply(Reply&& other) noexcept : message(std::exchange(other.message, nullptr)), error(std::move(other.error)) {}
  Reply& operator=(Reply&& other) noexcept {
    std::swap(message, other.message);
    std::swap(error, other.error);
    return *this;
  }
  ~Reply() { sd_bus_message_unref(message); }
};

class BusAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    ASSERT_EQ(CreateObject(&master_), S_OK);
    auto users = std::make_unique<RecordingFactory<NiceMock<MockIUser>>>();
    auto hosts = std::make_unique<RecordingFactory<NiceMock<MockIFileHost>>>();
    users_ = users.get();
    hosts_ = hosts.get();
    classes_.Register(CLSID_User, std::move(users));
    classes_.Register(CLSID_FileHost, std::move(hosts));
  }

  void StartAdapter(size_t call_threads = 4, platform::bus::BusOptions options = {}) {
    options.names = names_;
    options.kind = platform::bus::BusKind::kAddress;
    if (options.address.empty()) options.address = bus_.address();
    options.call_threads = call_threads;
    options.shared_classes = {"ZAVMaster", "FileHost"};
    options.caller_left = [this](const std::string& caller) {
      std::lock_guard<std::mutex> hold(left_lock_);
      callers_left_.push_back(caller);
    };
    adapter_ = std::make_unique<BusAdapter>(classes_, kBusClasses, options);
    ASSERT_GE(adapter_->Start(), 0);
    master_path_ = adapter_->ExportPinned(master_.get(), "ZAVMaster");
    ASSERT_EQ(master_path_, "/com/caldrin/ZAVServe/obj/ZAVMaster/1");
    ASSERT_GE(adapter_->RequestName(), 0);
  }

  void TearDown() override {
    if (adapter_) adapter_->Stop();
  }

  // Calls `member`; `append` fills in the arguments.
  template <class Append>
  Reply Call(sd_bus* client, const std::string& path, const char* interface, const char* member,
             Append append) {
    Reply result;
    sd_bus_message* call = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_message_new_method_call(client, &call, kTypeLibraryBusName, path.c_str(), interface,
                                             member),
              0);
    append(call);
    if (sd_bus_call(client, call, 0, &error, &result.message) < 0) result.error = error.name ? error.name : "?";
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return result;
  }
  Reply Call(sd_bus* client, const std::string& path, const char* interface, const char* member) {
    return Call(client, path, interface, member, [](sd_bus_message*) {});
  }

  // Sends a DownloadPiece for `user` without waiting: `on_reply` takes its
  // answer when the client processes its bus.
  void DownloadAsync(sd_bus* client, const std::string& path, const char* user, sd_bus_message_handler_t on_reply,
                     void* data, uint64_t timeout_usec) {
    sd_bus_message* call = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(client, &call, kTypeLibraryBusName, path.c_str(), kFileHostInterface,
                                             "DownloadPiece"),
              0);
    sd_bus_message_append(call, "si", user, 1);
    sd_bus_message_append_array(call, 'y', "", 0);
    EXPECT_GE(sd_bus_call_async(client, nullptr, call, on_reply, data, timeout_usec), 0);
    sd_bus_message_unref(call);
  }

  std::string Create(sd_bus* client, const char* class_name) {
    Reply reply = Call(client, names_.FactoryPath(), names_.FactoryInterface().c_str(), "CreateInstance",
                       [&](sd_bus_message* m) { sd_bus_message_append(m, "s", class_name); });
    const char* path = nullptr;
    if (!reply.error.empty() || sd_bus_message_read(reply.message, "o", &path) < 0) return reply.error;
    return path;
  }

  const platform::bus::BusNames names_{kTypeLibraryBusName};
  PrivateBus bus_;
  platform::ClassTable classes_;
  ComPtr<NiceMock<MockIZAVMaster>> master_;
  RecordingFactory<NiceMock<MockIUser>>* users_ = nullptr;
  RecordingFactory<NiceMock<MockIFileHost>>* hosts_ = nullptr;
  std::unique_ptr<BusAdapter> adapter_;
  std::string master_path_;
  std::mutex left_lock_;
  std::vector<std::string> callers_left_;
};

// A latch the blocked calls wait on.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST_F(BusAdapterTest, ValuesTravelWithTheirWrittenFlags) {
  StartAdapter();
  BusConnection client(bus_.address());
  ASSERT_TRUE(client);
  EXPECT_CALL(*master_, get_UserCount(_)).WillOnce(DoAll(SetArgPointee<0>(3u), Return(S_OK)));
  EXPECT_CALL(*master_, get_Diagnostics(_)).WillOnce(DoAll(SetArgPointee<0>(VARIANT_TRUE), Return(S_OK)));
  EXPECT_CALL(*master_, put_Diagnostics(VARIANT_TRUE)).WillOnce(Return(S_OK));
  EXPECT_CALL(*master_, GetIPFilteredAddressRangeAtIndex(2u, static_cast<IPFilterType>(77), _, _))
      .WillOnce(DoAll(SetArgPointee<2>("10.0.0.1"), Return(S_OK)));  // the end stays unwritten
  EXPECT_CALL(*master_, GetStorageFolderWithLeastFreeSpace(_, _, _))
      .WillOnce(DoAll(SetArgPointee<0>(uint64_t{1} << 40), SetArgPointee<2>(""), Return(S_OK)));

  int written = 0, flag = 0;
  uint32_t count = 0;
  Reply reply = Call(client.get(), master_path_, kMasterInterface, "get_UserCount");
  ASSERT_GE(sd_bus_message_read(reply.message, "bu", &written, &count), 0);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(count, 3u);

  reply = Call(client.get(), master_path_, kMasterInterface, "get_Diagnostics");
  ASSERT_GE(sd_bus_message_read(reply.message, "bb", &written, &flag), 0);
  EXPECT_EQ(flag, 1);
  reply = Call(client.get(), master_path_, kMasterInterface, "put_Diagnostics",
               [](sd_bus_message* m) { sd_bus_message_append(m, "b", 1); });
  EXPECT_EQ(reply.error, "");

  // An enumeration value outside the enumeration passes.
  reply = Call(client.get(), master_path_, kMasterInterface, "GetIPFilteredAddressRangeAtIndex",
               [](sd_bus_message* m) { sd_bus_message_append(m, "ui", 2u, 77); });
  int start_written = 0, end_written = 1;
  const char *start = nullptr, *end = nullptr;
  ASSERT_GE(sd_bus_message_read(reply.message, "bsbs", &start_written, &start, &end_written, &end), 0);
  EXPECT_EQ(start_written, 1);
  EXPECT_STREQ(start, "10.0.0.1");
  EXPECT_EQ(end_written, 0);
  EXPECT_STREQ(end, "");

  // An empty text written is written; a number left alone is not.
  reply = Call(client.get(), master_path_, kMasterInterface, "GetStorageFolderWithLeastFreeSpace");
  int total_written = 0, used_written = 1, folder_written = 0;
  uint64_t total = 0, used = 7;
  const char* folder = nullptr;
  ASSERT_GE(sd_bus_message_read(reply.message, "btbtbs", &total_written, &total, &used_written, &used,
                                &folder_written, &folder),
            0);
  EXPECT_EQ(total_written, 1);
  EXPECT_EQ(total, uint64_t{1} << 40);
  EXPECT_EQ(used_written, 0);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(folder_written, 1);
}

TEST_F(BusAdapterTest, FailuresBecomeBusErrorsButFileHostAnswersEmpty) {
  StartAdapter();
  BusConnection client(bus_.address());
  EXPECT_CALL(*master_, FlushSettings()).WillOnce(Return(E_INVALIDARG));
  EXPECT_CALL(*master_, ForceCancel()).WillOnce(Return(E_OUTOFMEMORY));
  EXPECT_CALL(*master_, ClearAllHistoryEvents()).WillOnce(Return(static_cast<HRESULT>(0x80070005u)));
  EXPECT_EQ(Call(client.get(), master_path_, kMasterInterface, "FlushSettings").error,
            "com.caldrin.ZAVServe.Error.E_INVALIDARG");
  EXPECT_EQ(Call(client.get(), master_path_, kMasterInterface, "ForceCancel").error,
            "org.freedesktop.DBus.Error.NoMemory");
  EXPECT_EQ(Call(client.get(), master_path_, kMasterInterface, "ClearAllHistoryEvents").error,
            "com.caldrin.ZAVServe.Error.HRESULT_80070005");
  EXPECT_EQ(Create(client.get(), "NoSuchClass"), "com.caldrin.ZAVServe.Error.CLASS_E_CLASSNOTAVAILABLE");

  std::string host_path = Create(client.get(), "FileHost");
  ComPtr<NiceMock<MockIFileHost>> host = hosts_->Made(0);
  ASSERT_TRUE(host);
  EXPECT_CALL(*host, GetStats("u1", 1, BytesAre(std::vector<uint8_t>{1, 2}), _)).WillOnce(Return(E_FAIL));
  Reply reply = Call(client.get(), host_path, kFileHostInterface, "GetStats", [](sd_bus_message* m) {
    sd_bus_message_append(m, "si", "u1", 1);
    const uint8_t payload[] = {1, 2};
    sd_bus_message_append_array(m, 'y', payload, sizeof(payload));
  });
  ASSERT_EQ(reply.error, "");
  int written = 1;
  const void* data = nullptr;
  size_t size = 1;
  ASSERT_GE(sd_bus_message_read(reply.message, "b", &written), 0);
  ASSERT_GE(sd_bus_message_read_array(reply.message, 'y', &data, &size), 0);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(size, 0u);

  // A call whose arguments do not match the method never reaches the object.
  EXPECT_EQ(Call(client.get(), master_path_, kMasterInterface, "put_Diagnostics",
                 [](sd_bus_message* m) { sd_bus_message_append(m, "s", "yes"); })
                .error,
            "org.freedesktop.DBus.Error.InvalidArgs");
}

TEST_F(BusAdapterTest, PathsResolveToTheVeryObjects) {
  StartAdapter();
  BusConnection client(bus_.address());
  std::string user_path = Create(client.get(), "User");
  EXPECT_EQ(user_path, "/com/caldrin/ZAVServe/obj/User/1");
  ComPtr<NiceMock<MockIUser>> user = users_->Made(0);
  ASSERT_TRUE(user);

  // What each call received, told apart while the call runs.
  std::vector<std::string> received;
  EXPECT_CALL(*master_, AddUser(_)).WillRepeatedly(Invoke([&](IUser* added) {
    received.push_back(added == nullptr                               ? "null"
                       : added == static_cast<IUser*>(user.get())     ? "the user"
                       : platform::ObjectCast<MockIUser>(added) == nullptr ? "another kind"
                                                                       : "another user");
    return S_OK;
  }));
  for (const char* path : {user_path.c_str(), "/com/caldrin/ZAVServe/obj/User/99", master_path_.c_str(), "/"}) {
    EXPECT_EQ(Call(client.get(), master_path_, kMasterInterface, "AddUser",
                   [&](sd_bus_message* m) { sd_bus_message_append(m, "o", path); })
                  .error,
              "")
        << path;
  }
  // An unknown path and another class's object arrive as objects of another
  // kind; "/" as null.
  EXPECT_EQ(received, (std::vector<std::string>{"the user", "another kind", "another kind", "null"}));

  // The object handed back has the path it was created with.
  EXPECT_CALL(*master_, GetUserAtIndex(0u, _))
      .WillOnce(DoAll(SetArgPointee<1>(ComPtr<IUser>(user)), Return(S_OK)));
  EXPECT_CALL(*master_, GetUserAtIndex(1u, _)).WillOnce(Return(S_OK));
  const char* path = nullptr;
  Reply reply = Call(client.get(), master_path_, kMasterInterface, "GetUserAtIndex",
                     [](sd_bus_message* m) { sd_bus_message_append(m, "u", 0u); });
  ASSERT_GE(sd_bus_message_read(reply.message, "o", &path), 0);
  EXPECT_EQ(path, user_path);
  reply = Call(client.get(), master_path_, kMasterInterface, "GetUserAtIndex",
               [](sd_bus_message* m) { sd_bus_message_append(m, "u", 1u); });
  ASSERT_GE(sd_bus_message_read(reply.message, "o", &path), 0);
  EXPECT_STREQ(path, "/");

  // The shared classes: every caller gets the one object.
  std::string host = Create(client.get(), "FileHost");
  EXPECT_EQ(Create(client.get(), "FileHost"), host);
  EXPECT_EQ(Create(client.get(), "ZAVMaster"), master_path_);
}

TEST_F(BusAdapterTest, ReferencesGoWithReleaseAndWithTheCaller) {
  StartAdapter();
  size_t pinned = adapter_->ExportedCount();
  BusConnection client(bus_.address());
  std::string first = Create(client.get(), "User");
  std::string second = Create(client.get(), "User");
  EXPECT_EQ(adapter_->ExportedCount(), pinned + 2);

  EXPECT_EQ(Call(client.get(), first, names_.ObjectInterface().c_str(), "Release").error, "");
  EXPECT_EQ(adapter_->ExportedCount(), pinned + 1);
  // Released once, gone: the path names nothing now.
  EXPECT_EQ(Call(client.get(), first, kUserInterface, "SaveSettings").error,
            "org.freedesktop.DBus.Error.UnknownObject");
  // Another caller holds no reference it could release.
  BusConnection other(bus_.address());
  EXPECT_EQ(Call(other.get(), second, names_.ObjectInterface().c_str(), "Release").error,
            "com.caldrin.ZAVServe.Error.E_INVALIDARG");
  EXPECT_EQ(Call(client.get(), master_path_, names_.ObjectInterface().c_str(), "Release").error,
            "com.caldrin.ZAVServe.Error.E_INVALIDARG");

  // A caller that leaves drops what it held.
  client.Close();
  for (int wait = 0; wait < 200 && adapter_->ExportedCount() != pinned; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(adapter_->ExportedCount(), pinned);
  // Only the factory's record and this test hold the object now.
  ComPtr<NiceMock<MockIUser>> second_user = users_->Made(1);
  EXPECT_EQ(second_user->AddRef(), 3u);
  second_user->Release();
}

// A call runs knowing its caller, and the caller is announced once it left
// the bus, so that what was kept for it can go.
TEST_F(BusAdapterTest, CallsKnowTheirCallerWhichIsAnnouncedWhenItLeaves) {
  StartAdapter();
  BusConnection client(bus_.address());
  const char* unique = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(client.get(), &unique), 0);
  const std::string name = unique;
  std::string seen = "(not called)";
  EXPECT_CALL(*master_, OpenHistoryEventSearch(_)).WillOnce(Invoke([&](int64_t* handle) {
    seen = platform::CurrentCaller();
    *handle = 1;
    return S_OK;
  }));
  EXPECT_EQ(Call(client.get(), master_path_, kMasterInterface, "OpenHistoryEventSearch").error, "");
  EXPECT_EQ(seen, name);
  EXPECT_EQ(platform::CurrentCaller(), "");

  client.Close();
  std::vector<std::string> left;
  for (int wait = 0; wait < 500 && left.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> hold(left_lock_);
    left = callers_left_;
  }
  EXPECT_EQ(left, std::vector<std::string>{name});
}

// Waits until the bus daemon no longer knows `name`.
bool GoneFromBus(sd_bus* client, const std::string& name) {
  for (int wait = 0; wait < 500; ++wait) {
    sd_bus_message* reply = nullptr;
    int has_owner = 1;
    int r = sd_bus_call_method(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name.c_str());
    if (r >= 0) r = sd_bus_message_read(reply, "b", &has_owner);
    sd_bus_message_unref(reply);
    if (r < 0) return false;
    if (!has_owner) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The bus daemon drops NameOwnerChanged when its queue towards the host is
// full. Asking it which callers are still on the bus finds those that left
// unannounced; the others keep what they hold.
TEST_F(BusAdapterTest, ConcurrentCheckOfCallersFindsThoseThatLeftUnannounced) {
  platform::bus::ScopedNameOwnerChangedDropped dropped;
  StartAdapter();
  size_t pinned = adapter_->ExportedCount();
  BusConnection leaving(bus_.address());
  BusConnection staying(bus_.address());
  const char* unique = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(leaving.get(), &unique), 0);
  const std::string leaving_name = unique;
  EXPECT_EQ(Create(leaving.get(), "User"), "/com/caldrin/ZAVServe/obj/User/1");
  EXPECT_EQ(Create(leaving.get(), "User"), "/com/caldrin/ZAVServe/obj/User/2");
  std::string kept = Create(staying.get(), "User");
  ASSERT_EQ(adapter_->ExportedCount(), pinned + 3);

  leaving.Close();
  ASSERT_TRUE(GoneFromBus(staying.get(), leaving_name));
  // The signal would have come before this call's answer: without it the
  // objects stay.
  EXPECT_EQ(Call(staying.get(), kept, kUserInterface, "SaveSettings").error, "");
  EXPECT_EQ(adapter_->ExportedCount(), pinned + 3);

  EXPECT_EQ(adapter_->CheckCallersNow(), 1);
  EXPECT_EQ(adapter_->ExportedCount(), pinned + 1);
  {
    std::lock_guard<std::mutex> hold(left_lock_);
    EXPECT_EQ(callers_left_, std::vector<std::string>{leaving_name});
  }
  // Only the factory's record and this test hold the leaving caller's objects.
  ComPtr<NiceMock<MockIUser>> user = users_->Made(0);
  EXPECT_EQ(user->AddRef(), 3u);
  user->Release();
  // The caller still on the bus kept its reference, and a second check
  // takes nothing more.
  EXPECT_EQ(adapter_->CheckCallersNow(), 1);
  EXPECT_EQ(Call(staying.get(), kept, names_.ObjectInterface().c_str(), "Release").error, "");
  EXPECT_EQ(adapter_->ExportedCount(), pinned);
}

// An error in place of the bus's answer (a timeout under load, a denial)
// says nothing about who left: everybody keeps what they hold.
TEST_F(BusAdapterTest, ConcurrentCheckOfCallersAnsweredWithAnErrorReleasesNobody) {
  TestFolder policy;
  std::ofstream(policy / "policy.conf")
      << "<busconfig><policy context=\"default\"><allow own=\"*\"/>"
         "<deny send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\""
         " send_member=\"ListNames\"/></policy></busconfig>\n";
  PrivateBus denying_bus(policy / "policy.conf");
  ASSERT_FALSE(denying_bus.address().empty());
  platform::bus::BusOptions options;
  options.address = denying_bus.address();
  platform::bus::ScopedNameOwnerChangedDropped dropped;
  StartAdapter(4, options);
  size_t pinned = adapter_->ExportedCount();
  BusConnection leaving(denying_bus.address());
  BusConnection staying(denying_bus.address());
  EXPECT_EQ(Create(leaving.get(), "User"), "/com/caldrin/ZAVServe/obj/User/1");
  EXPECT_EQ(Create(staying.get(), "User"), "/com/caldrin/ZAVServe/obj/User/2");
  leaving.Close();

  EXPECT_LT(adapter_->CheckCallersNow(), 0);
  EXPECT_EQ(adapter_->ExportedCount(), pinned + 2);
  std::lock_guard<std::mutex> hold(left_lock_);
  EXPECT_TRUE(callers_left_.empty());
}

// The object runs each call knowing the uid the bus gives for its caller;
// nobody's calls come from a child that became nobody.
TEST_F(BusAdapterTest, CallsRunWithTheirCallersUid) {
  TestFolder policy;
  std::ofstream(policy / "policy.conf")
      << "<busconfig><policy user=\"root\"><allow own=\"*\"/></policy></busconfig>\n";
  PrivateBus open_bus(policy / "policy.conf");
  ASSERT_FALSE(open_bus.address().empty());
  platform::bus::BusOptions options;
  options.address = open_bus.address();
  // The call reaches the workers and comes back only through the child, which
  // orders nothing between threads: the expectation is set before the workers
  // start, and what the call saw comes back through a promise.
  std::promise<std::optional<uid_t>> seen;
  EXPECT_CALL(*master_, CopyDiagnosticLogs(_)).WillOnce(Invoke([&](const std::string&) {
    seen.set_value(platform::CallerUid());
    return S_OK;
  }));
  StartAdapter(4, options);
  uid_t caller = getuid() == 0 ? 65534 : getuid();
  pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(caller) != 0 || setuid(caller) != 0)) {
      _exit(100);
    }
    BusConnection client(open_bus.address());
    int r = sd_bus_call_method(client.get(), kTypeLibraryBusName, master_path_.c_str(),
                               kMasterInterface, "CopyDiagnosticLogs", nullptr, nullptr, "s", "x");
    _exit(r >= 0 ? 0 : 101);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::future<std::optional<uid_t>> called = seen.get_future();
  ASSERT_EQ(called.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(called.get(), caller);
  EXPECT_EQ(platform::CallerUid(), std::nullopt);  // in-process: no caller
}

// The bus daemon tells a new caller's uid while the loop goes on; the calls
// that came meanwhile run afterwards, in the order they came, with the uid.
TEST_F(BusAdapterTest, CallsSentBeforeTheCallersUidIsKnownRunInOrderWithIt) {
  StartAdapter(1);
  std::mutex lock;
  std::vector<std::pair<std::string, std::optional<uid_t>>> seen;
  EXPECT_CALL(*master_, CopyDiagnosticLogs(_)).WillRepeatedly(Invoke([&](const std::string& folder) {
    std::lock_guard<std::mutex> hold(lock);
    seen.emplace_back(folder, platform::CallerUid());
    return S_OK;
  }));
  BusConnection client(bus_.address());
  constexpr int kCalls = 5;
  auto on_reply = [](sd_bus_message* reply, void* counts, sd_bus_error*) {
    auto* count = static_cast<int*>(counts);
    ++count[sd_bus_message_is_method_error(reply, nullptr) ? 1 : 0];
    return 0;
  };
  int counts[2] = {0, 0};  // answered, failed
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_GE(sd_bus_call_method_async(client.get(), nullptr, kTypeLibraryBusName, master_path_.c_str(),
                                       kMasterInterface, "CopyDiagnosticLogs", on_reply, counts, "s",
                                       std::to_string(i).c_str()),
              0);
  }
  while (counts[0] + counts[1] < kCalls) {
    int r = sd_bus_process(client.get(), nullptr);
    ASSERT_GE(r, 0);
    if (r == 0) {
      ASSERT_GE(sd_bus_wait(client.get(), 10'000'000), 0);
    }
  }
  EXPECT_EQ(counts[0], kCalls);
  EXPECT_EQ(counts[1], 0);
  std::vector<std::pair<std::string, std::optional<uid_t>>> expected;
  for (int i = 0; i < kCalls; ++i) expected.emplace_back(std::to_string(i), getuid());
  EXPECT_EQ(seen, expected);
}

TEST_F(BusAdapterTest, ByteArraysTravelWholeAndArriveUncopied) {
  StartAdapter();
  BusConnection client(bus_.address());
  std::string host_path = Create(client.get(), "FileHost");
  ComPtr<NiceMock<MockIFileHost>> host = hosts_->Made(0);
  std::vector<uint8_t> piece(1 << 20);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  ByteArray answer(piece.rbegin(), piece.rend());
  // No copy of the piece can be made on its way in: the handler reads it in
  // the message itself.
  FailLargeAllocations no_copies(piece.size() / 2);
  EXPECT_CALL(*host, UploadPiece("u1", 2, _, _)).WillOnce(Invoke([&](auto, auto, auto payload, auto response) {
    FailLargeAllocations::Disarm();
    EXPECT_TRUE(std::ranges::equal(payload, piece));
    *response = answer;
    return S_OK;
  }));
  Reply reply = Call(client.get(), host_path, kFileHostInterface, "UploadPiece", [&](sd_bus_message* m) {
    sd_bus_message_append(m, "si", "u1", 2);
    sd_bus_message_append_array(m, 'y', piece.data(), piece.size());
  });
  ASSERT_EQ(reply.error, "");
  int written = 0;
  const void* data = nullptr;
  size_t size = 0;
  ASSERT_GE(sd_bus_message_read(reply.message, "b", &written), 0);
  ASSERT_GE(sd_bus_message_read_array(reply.message, 'y', &data, &size), 0);
  EXPECT_EQ(written, 1);
  ASSERT_EQ(size, answer.size());
  EXPECT_EQ(std::memcmp(data, answer.data(), size), 0);
}

TEST_F(BusAdapterTest, ResultsThatCannotBeAllocatedAnswerOutOfMemoryAndServingGoesOn) {
  StartAdapter();
  BusConnection client(bus_.address());
  std::string user_path = Create(client.get(), "User");
  std::string host_path = Create(client.get(), "FileHost");
  ComPtr<NiceMock<MockIUser>> user = users_->Made(0);
  ComPtr<NiceMock<MockIFileHost>> host = hosts_->Made(0);
  const std::string name(1 << 20, 'n');
  ON_CALL(*user, get_FriendlyName(_)).WillByDefault(Invoke([&](std::string* value) {
    *value = name;
    return S_OK;
  }));
  ON_CALL(*host, GetStats(_, _, _, _))
      .WillByDefault(Invoke([&](auto, auto, auto, ByteArray* response) {
        response->assign(name.begin(), name.end());
        return S_OK;
      }));
  auto get_stats = [&] {
    return Call(client.get(), host_path, kFileHostInterface, "GetStats", [](sd_bus_message* m) {
      sd_bus_message_append(m, "si", "u1", 1);
      sd_bus_message_append_array(m, 'y', "", 0);
    });
  };
  {
    FailLargeAllocations failing(name.size() / 2);
    EXPECT_EQ(Call(client.get(), user_path, kUserInterface, "get_FriendlyName").error,
              "org.freedesktop.DBus.Error.NoMemory");
    // A file-host request that cannot make its answer answers empty.
    Reply reply = get_stats();
    int written = 1;
    const void* data = nullptr;
    size_t size = 1;
    ASSERT_EQ(reply.error, "");
    ASSERT_GE(sd_bus_message_read(reply.message, "b", &written), 0);
    ASSERT_GE(sd_bus_message_read_array(reply.message, 'y', &data, &size), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(size, 0u);
  }
  Reply reply = Call(client.get(), user_path, kUserInterface, "get_FriendlyName");
  int written = 0;
  const char* text = nullptr;
  ASSERT_GE(sd_bus_message_read(reply.message, "bs", &written, &text), 0) << reply.error;
  EXPECT_EQ(text, name);
  EXPECT_EQ(get_stats().error, "");
}

TEST_F(BusAdapterTest, ConcurrentLargeCallsPastTheBoundAreRefusedWhileSmallOnesGetThrough) {
  platform::bus::BusOptions options;
  options.max_unanswered_bytes = 1 << 20;
  StartAdapter(4, options);
  BusConnection admin(bus_.address());
  std::string host_path = Create(admin.get(), "FileHost");
  ComPtr<NiceMock<MockIFileHost>> host = hosts_->Made(0);
  Gate held;
  std::promise<void> entered;
  EXPECT_CALL(*host, UploadPiece("first", _, _, _)).WillOnce(Invoke([&](auto...) {
    entered.set_value();
    held.Wait();
    return S_OK;
  }));
  EXPECT_CALL(*host, UploadPiece("second", _, _, _)).WillOnce(Return(S_OK));
  EXPECT_CALL(*host, GetStats(_, _, _, _)).WillOnce(Return(S_OK));
  const std::vector<uint8_t> piece(768 << 10, 0x5A);
  auto upload = [&](sd_bus* client, const char* user) {
    return Call(client, host_path, kFileHostInterface, "UploadPiece", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "si", user, 1);
      sd_bus_message_append_array(m, 'y', piece.data(), piece.size());
    });
  };
  std::string first_error = "not answered";
  std::thread first([&] {
    BusConnection client(bus_.address());
    first_error = upload(client.get(), "first").error;
  });
  entered.get_future().wait();

  BusConnection second(bus_.address());
  EXPECT_EQ(upload(second.get(), "second").error, kLimitsExceeded);
  EXPECT_EQ(Call(second.get(), host_path, kFileHostInterface, "GetStats",
                 [](sd_bus_message* m) {
                   sd_bus_message_append(m, "si", "small", 1);
                   sd_bus_message_append_array(m, 'y', "1234", 4);
                 })
                .error,
            "");
  held.Open();
  first.join();
  EXPECT_EQ(first_error, "");
  // Answered, the first call holds nothing: the retry goes through.
  EXPECT_EQ(upload(second.get(), "second").error, "");
}

// A bus daemon disconnects a connection that sends a message larger than it
// carries: such an answer is refused, the largest that fits goes out.
TEST_F(BusAdapterTest, AnswersLargerThanTheBusCarriesAreRefusedAndServingGoesOn) {
  constexpr uint64_t kMessage = 1 << 20;
  PrivateBus small_bus("", kMessage);
  platform::bus::BusOptions options;
  options.address = small_bus.address();
  options.max_message_bytes = kMessage;
  StartAdapter(4, options);
  BusConnection client(small_bus.address());
  std::string host_path = Create(client.get(), "FileHost");
  std::string user_path = Create(client.get(), "User");
  ComPtr<NiceMock<MockIFileHost>> host = hosts_->Made(0);
  ComPtr<NiceMock<MockIUser>> user = users_->Made(0);
  // The user id says how long an answer to make.
  ON_CALL(*host, GetStats(_, _, _, _))
      .WillByDefault(Invoke([](const std::string& bytes, auto, auto, ByteArray* response) {
        response->assign(std::stoull(bytes), 'a');
        return S_OK;
      }));
  ON_CALL(*user, get_FriendlyName(_)).WillByDefault(Invoke([&](std::string* value) {
    *value = std::string(kMessage, 'n');
    return S_OK;
  }));
  auto get_stats = [&](uint64_t bytes) {
    return Call(client.get(), host_path, kFileHostInterface, "GetStats", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "si", std::to_string(bytes).c_str(), 1);
      sd_bus_message_append_array(m, 'y', "", 0);
    });
  };
  const uint64_t largest = platform::bus::LargestReplyArray(kMessage);
  Reply fits = get_stats(largest);
  ASSERT_EQ(fits.error, "");
  const void* data = nullptr;
  size_t size = 0;
  ASSERT_GE(sd_bus_message_skip(fits.message, "b"), 0);
  ASSERT_GE(sd_bus_message_read_array(fits.message, 'y', &data, &size), 0);
  EXPECT_EQ(size, largest);
  const std::string too_large = "com.caldrin.ZAVServe.Error.AnswerTooLarge";
  EXPECT_EQ(get_stats(largest + 1).error, too_large);
  EXPECT_EQ(Call(client.get(), user_path, kUserInterface, "get_FriendlyName").error, too_large);
  EXPECT_EQ(get_stats(10).error, "");
}

// Answers count at their real size before they are made: a caller's calls
// whose answers are large do not all run at once, but as many as its share of
// the bound holds, however small its earlier answers were; the others wait
// and run when there is room, and an answer larger than the bound is refused.
TEST_F(BusAdapterTest, ConcurrentCallsWithLargeAnswersRunAsManyAsTheBoundHolds) {
  constexpr size_t kAnswer = 2 << 20;
  platform::bus::BusOptions options;
  options.max_unanswered_bytes = 4 * kAnswer;
  StartAdapter(8, options);
  BusConnection client(bus_.address());
  std::string host_path = Create(client.get(), "FileHost");
  ComPtr<NiceMock<MockIFileHost>> host = hosts_->Made(0);
  std::atomic<int> running{0}, most{0};
  // The user id names the answer's size, as a piece's file does.
  ON_CALL(*host, DownloadPiece(_, _, _, _))
      .WillByDefault(Invoke([&](const std::string& size, auto, auto, ByteArray* response) {
        size_t bytes = size == "small" ? 1 : size == "huge" ? 5 * kAnswer : kAnswer;
        if (!platform::ReserveAnswerBytes(bytes)) return S_OK;
        int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        response->assign(bytes, 'p');
        --running;
        return S_OK;
      }));
  auto download = [&](const char* size) {
    return Call(client.get(), host_path, kFileHostInterface, "DownloadPiece", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "si", size, 1);
      sd_bus_message_append_array(m, 'y', "", 0);
    });
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(download("small").error, "");
  constexpr int kCalls = 40;
  // The last calls wait for 39 answers of 2 MiB to pass the bus: on a loaded
  // machine under a sanitizer that takes longer than the bus's default timeout.
  constexpr uint64_t kTimeoutUsec = 120'000'000;
  struct Counts {
    int answered = 0, refused = 0, failed = 0;  // refused by the adapter, failed otherwise
    std::string failures;
  } counts;
  auto on_reply = [](sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* c = static_cast<Counts*>(data);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    const void* bytes = nullptr;
    size_t size = 0;
    if (error == nullptr && sd_bus_message_skip(reply, "b") >= 0 &&
        sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0 && size == kAnswer) {
      ++c->answered;
    } else if (error != nullptr && std::string(error->name) == kLimitsExceeded) {
      ++c->refused;
    } else {
      ++c->failed;
      c->failures += std::string(error != nullptr ? error->name : "an answer of " + std::to_string(size)) + " ";
    }
    return 0;
  };
  for (int i = 0; i < kCalls; ++i) DownloadAsync(client.get(), host_path, "large", on_reply, &counts, kTimeoutUsec);
  while (counts.answered + counts.refused + counts.failed < kCalls) {
    if (sd_bus_process(client.get(), nullptr) == 0) sd_bus_wait(client.get(), 100000);
  }
  EXPECT_EQ(counts.failed, 0) << counts.failures;
  EXPECT_GT(counts.answered, 0);
  EXPECT_GT(most, 0);
  EXPECT_LE(most, 4);
  EXPECT_EQ(download("huge").error, kLimitsExceeded);
  EXPECT_EQ(download("small").error, "");
}

// A call whose answer does not fit stops before making it, holding no
// thread, and runs again from the start once the answers before it are
// written. Its caller's later calls cannot run before it, so one that would
// hold its room is refused rather than taken to wait behind it for ever.
TEST_F(BusAdapterTest, ConcurrentCallWhoseAnswerDoesNotFitRunsAgainOnceItDoes) {
  constexpr size_t kMiB = 1 << 20;
  platform::bus::BusOptions options;
  options.max_unanswered_bytes = 8 * kMiB;
  StartAdapter(2, options);
  BusConnection first(bus_.address());
  BusConnection second(bus_.address());
  BusConnection third(bus_.address());
  std::string host_path = Create(first.get(), "FileHost");
  ComPtr<NiceMock<MockIFileHost>> host = hosts_->Made(0);
  Gate held;
  std::promise<void> entered;
  std::atomic<int> runs{0}, stopped{0};
  // The user id names the answer's size in MiB; the first caller's call
  // holds its room until the gate opens.
  ON_CALL(*host, DownloadPiece(_, _, _, _))
      .WillByDefault(Invoke([&](const std::string& size, int, auto, ByteArray* response) {
        size_t bytes = std::stoul(size) * kMiB;
        ++runs;
        if (!platform::ReserveAnswerBytes(bytes)) {
          ++stopped;
          return S_OK;
        }
        if (runs == 1) {
          entered.set_value();
          held.Wait();
        }
        response->assign(bytes, 'p');
        return S_OK;
      }));
  auto download = [&](sd_bus* client, const char* size) {
    return Call(client, host_path, kFileHostInterface, "DownloadPiece", [&](sd_bus_message* m) {
      sd_bus_message_append(m, "si", size, 1);
      sd_bus_message_append_array(m, 'y', "", 0);
    });
  };
  Reply large;
  std::thread waiting([&] { large = download(first.get(), "6"); });
  entered.get_future().wait();
  struct Later {
    bool answered = false;
    std::string error;
    size_t size = 0;
  } later;
  auto on_reply = [](sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* l = static_cast<Later*>(data);
    l->answered = true;
    const void* bytes = nullptr;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
      l->error = error->name;
    } else if (sd_bus_message_skip(reply, "b") < 0 || sd_bus_message_read_array(reply, 'y', &bytes, &l->size) < 0) {
      l->error = "unreadable";
    }
    return 0;
  };
  DownloadAsync(second.get(), host_path, "6", on_reply, &later, 60'000'000);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       stopped == 0 && std::chrono::steady_clock::now() < until;) {
    sd_bus_flush(second.get());
    std::this_thread::yield();
  }
  ASSERT_EQ(stopped, 1);
  // Taken, this upload would wait behind the download, and its request
  // would keep the download's answer from ever fitting.
  const std::vector<uint8_t> piece(5 * kMiB / 2, 0x5A);
  EXPECT_EQ(Call(second.get(), host_path, kFileHostInterface, "UploadPiece",
                 [&](sd_bus_message* m) {
                   sd_bus_message_append(m, "si", "6", 1);
                   sd_bus_message_append_array(m, 'y', piece.data(), piece.size());
                 })
                .error,
            kLimitsExceeded);
  // The waiting call holds no thread: another caller's call takes the one
  // the first call leaves.
  EXPECT_EQ(download(third.get(), "0").error, "");
  held.Open();
  waiting.join();
  while (!later.answered) {
    if (sd_bus_process(second.get(), nullptr) == 0) sd_bus_wait(second.get(), 100000);
  }
  EXPECT_EQ(later.error, "");
  EXPECT_EQ(later.size, 6 * kMiB);
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(runs, 4);
}

// Objects count by the user a caller runs as, over all its connections (the
// test's connections are all one user's); the shared objects that exist are
// handed out past either bound.
TEST_F(BusAdapterTest, PastTheBoundsOfObjectsOnlyTheSharedOnesAreHandedOutUntilOneIsReleased) {
  struct Bounds {
    uint64_t per_user;
    uint64_t all;
  };
  for (Bounds bounds : {Bounds{2, 100}, Bounds{100, 2}}) {
    SCOPED_TRACE(bounds.per_user);
    if (adapter_) adapter_->Stop();
    platform::bus::BusOptions options;
    options.max_objects_per_caller = bounds.per_user;
    options.max_objects = bounds.all;
    StartAdapter(4, options);
    BusConnection client(bus_.address());
    std::string file_host = Create(client.get(), "FileHost");
    std::string first = Create(client.get(), "User");
    EXPECT_EQ(first, "/com/caldrin/ZAVServe/obj/User/1");
    EXPECT_EQ(Create(client.get(), "User"), "/com/caldrin/ZAVServe/obj/User/2");
    EXPECT_EQ(Create(client.get(), "User"), kLimitsExceeded);
    BusConnection other(bus_.address());
    EXPECT_EQ(Create(other.get(), "User"), kLimitsExceeded);
    EXPECT_EQ(Create(other.get(), "FileHost"), file_host);
    EXPECT_EQ(Create(other.get(), "ZAVMaster"), master_path_);
    EXPECT_EQ(Call(client.get(), first, names_.ObjectInterface().c_str(), "Release").error, "");
    EXPECT_EQ(Create(other.get(), "User"), "/com/caldrin/ZAVServe/obj/User/3");
  }
}

// No method takes a descriptor, so the bus delivers no call that carries
// some: calls waiting for their turn cannot take the host past its limit of
// open files, which would cost it its connection.
TEST_F(BusAdapterTest, ConcurrentCallsCarryingDescriptorsNeverReachTheHost) {
  platform::bus::BusOptions options;
  std::atomic<bool> lost{false};
  options.bus_lost = [&] { lost = true; };
  StartAdapter(4, options);
  BusConnection client(bus_.address());
  std::string host_path = Create(client.get(), "FileHost");
  ComPtr<NiceMock<MockIFileHost>> host = hosts_->Made(0);
  Gate held;
  std::atomic<int> reached{0};
  std::promise<void> last;
  ON_CALL(*host, DownloadPiece(_, _, _, _)).WillByDefault(Invoke([&](const std::string& which, auto...) {
    if (which == "last") {
      last.set_value();
    } else {
      ++reached;
      held.Wait();
    }
    return S_OK;
  }));
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  rlimit lowered = files;
  lowered.rlim_cur = 512;  // fewer than the calls carry
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  RawBusClient raw(bus_.address());
  int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::vector<int> descriptors(16, descriptor);
  bool sent = raw && descriptor >= 0;
  for (int i = 0; i < 100 && sent; ++i) {
    sent = raw.CallWithDescriptors(kTypeLibraryBusName, host_path, kFileHostInterface, "DownloadPiece", "held", 1, "",
                                   descriptors);
  }
  close(descriptor);
  // The bus takes a connection's messages in order.
  sent = sent && raw.CallWithDescriptors(kTypeLibraryBusName, host_path, kFileHostInterface, "DownloadPiece", "last",
                                         1, "", {});
  bool delivered = sent && last.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  Reply stats = Call(client.get(), host_path, kFileHostInterface, "GetStats", [](sd_bus_message* m) {
    sd_bus_message_append(m, "si", "u", 1);
    sd_bus_message_append_array(m, 'y', "", 0);
  });
  held.Open();
  setrlimit(RLIMIT_NOFILE, &files);
  EXPECT_TRUE(sent);
  EXPECT_TRUE(delivered);
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(stats.error, "");
  EXPECT_FALSE(lost);
}

TEST_F(BusAdapterTest, ConcurrentSlowCallsBlockNoOtherCaller) {
  // One call thread: a waiting SyncStartup must not hold it, and a slow
  // upload must not hold up the bus thread.
  StartAdapter(1);
  Gate startup;
  EXPECT_CALL(*master_, SyncStartup()).WillOnce(Invoke([&] {
    startup.Wait();
    return S_OK;
  }));
  EXPECT_CALL(*master_, get_UserCount(_)).WillRepeatedly(DoAll(SetArgPointee<0>(5u), Return(S_OK)));
  std::string waiter_error = "not called";
  std::thread waiter([&] {
    BusConnection client(bus_.address());
    waiter_error = Call(client.get(), master_path_, kMasterInterface, "SyncStartup").error;
  });
  BusConnection client(bus_.address());
  for (int i = 0; i < 3; ++i) {
    Reply reply = Call(client.get(), master_path_, kMasterInterface, "get_UserCount");
    EXPECT_EQ(reply.error, "");
  }
  startup.Open();
  waiter.join();
  EXPECT_EQ(waiter_error, "");
}

TEST_F(BusAdapterTest, ServedIntrospectionMatchesTheInterfaceFiles) {
  StartAdapter();
  BusConnection client(bus_.address());
  std::vector<std::pair<std::string, std::string>> objects = {
      {master_path_, "IZAVMaster"}, {Create(client.get(), "User"), "IUser"},
      {Create(client.get(), "FileHost"), "IFileHost"}};
  auto methods_of = [](const std::string& xml, const std::string& interface) {
    std::vector<std::string> found;
    xmlDoc* document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    for (xmlNode* node = document ? xmlDocGetRootElement(document)->children : nullptr; node; node = node->next) {
      xmlChar* name = xmlGetProp(node, reinterpret_cast<const xmlChar*>("name"));
      bool wanted = name != nullptr && interface == reinterpret_cast<const char*>(name);
      xmlFree(name);
      if (!wanted) continue;
      for (xmlNode* member = node->children; member; member = member->next) {
        if (member->type != XML_ELEMENT_NODE) continue;
        xmlChar* member_name = xmlGetProp(member, reinterpret_cast<const xmlChar*>("name"));
        std::string text = reinterpret_cast<const char*>(member->name) + std::string(" ") +
                           reinterpret_cast<const char*>(member_name);
        xmlFree(member_name);
        for (xmlNode* arg = member->children; arg; arg = arg->next) {
          if (arg->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(arg->name), "arg")) continue;
          for (const char* attribute : {"name", "type", "direction"}) {
            xmlChar* value = xmlGetProp(arg, reinterpret_cast<const xmlChar*>(attribute));
            text += std::string(" ") + (value ? reinterpret_cast<const char*>(value) : "-");
            xmlFree(value);
          }
        }
        found.push_back(text);
      }
    }
    xmlFreeDoc(document);
    return found;
  };
  for (const auto& [path, interface] : objects) {
    Reply reply = Call(client.get(), path, "org.freedesktop.DBus.Introspectable", "Introspect");
    const char* xml = nullptr;
    ASSERT_GE(sd_bus_message_read(reply.message, "s", &xml), 0) << reply.error;
    std::string full_name = "com.caldrin.ZAVServe." + interface;
    const char* file = nullptr;
    for (const auto& description : kBusInterfaces) {
      if (full_name == description.name) file = description.introspection;
    }
    ASSERT_NE(file, nullptr);
    std::vector<std::string> served = methods_of(xml, full_name);
    EXPECT_GT(served.size(), 2u);
    EXPECT_EQ(served, methods_of(file, full_name)) << interface;
    EXPECT_NE(std::string(xml).find("com.caldrin.ZAVServe.Object"), std::string::npos);
  }
  Reply reply = Call(client.get(), master_path_, "org.freedesktop.DBus.Introspectable", "Introspect");
  const char* xml = nullptr;
  ASSERT_GE(sd_bus_message_read(reply.message, "s", &xml), 0);
  EXPECT_EQ(methods_of(xml, "com.caldrin.ZAVServe._IZAVMasterEvents"),
            std::vector<std::string>{"signal ServiceShutdown"});
}

TEST_F(BusAdapterTest, SignalsReachListeners) {
  StartAdapter();
  BusConnection listener(bus_.address());
  int received = 0;
  ASSERT_GE(sd_bus_match_signal(
                listener.get(), nullptr, nullptr, master_path_.c_str(), "com.caldrin.ZAVServe._IZAVMasterEvents",
                "ServiceShutdown",
                [](sd_bus_message*, void* count, sd_bus_error*) {
                  ++*static_cast<int*>(count);
                  return 0;
                },
                &received),
            0);
  ASSERT_GE(adapter_->EmitSignal(master_path_, "com.caldrin.ZAVServe._IZAVMasterEvents", "ServiceShutdown"), 0);
  for (int wait = 0; wait < 100 && received == 0; ++wait) {
    while (sd_bus_process(listener.get(), nullptr) > 0) {
    }
    sd_bus_wait(listener.get(), 20000);
  }
  EXPECT_EQ(received, 1);
}

}  // namespace
