// Logins per second on one thread: a whole CFileHost::Login (user lookup,
// chaining block, Rijndael-256 decipher, XML, answer) into an open session,
// among 1 and 1000 users.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/rijndael_cipher.h"
#include "filehost/file_host.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "platform/text.h"

namespace {

constexpr char kHostId[] = "7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f";
constexpr char kPassword[] = "correct horse battery staple";

std::vector<uint8_t> LoginRequest() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-16\"?><payload><version>1</version><host>h</host>"
      "<user>user-0</user><pass>" + std::string(kPassword) +
      "</pass><aid></aid><deviceid>d</deviceid><flags>0</flags></payload>";
  std::string plain = platform::Utf16ToLeBytes(platform::Utf8ToUtf16(xml));
  plain.resize((plain.size() + 2 + 31) / 32 * 32, '\0');
  uint8_t chain[32];
  for (size_t i = 0; i < 32; ++i) chain[i] = kPassword[i % (sizeof(kPassword) - 1)];
  RijndaelCipher cipher;
  cipher.MakeKey(reinterpret_cast<const uint8_t*>(kHostId), chain, 32, 32);
  std::vector<uint8_t> request(plain.size());
  cipher.Encrypt(reinterpret_cast<const uint8_t*>(plain.data()), request.data(),
                 static_cast<int32_t>(plain.size()), RijndaelMode::kCbc);
  return request;
}

CZAVMaster* Master() {
  static CZAVMaster* master = [] {
    auto* created = new CZAVMaster;
    created->AddRef();
    created->HostIdAnsi = kHostId;
    PublishMaster(created);
    return created;
  }();
  return master;
}

// The user who logs in is the first of `count`, so the lookup, which walks
// from the last user added, passes all the others.
void FillUsers(CZAVMaster* master, int count) {
  ReleaseListItems(&master->Users, [](void* item) { static_cast<IUser*>(item)->Release(); });
  for (int i = 0; i < count; ++i) {
    auto* user = new CUser;
    user->AddRef();
    user->Id = "user-id-" + std::to_string(i);
    user->FriendlyName = "user-" + std::to_string(i);
    user->FriendlyPass = kPassword;
    master->Users.Add(static_cast<IUser*>(user));
  }
}

void BM_Login(benchmark::State& state) {
  CZAVMaster* master = Master();
  FillUsers(master, static_cast<int>(state.range(0)));
  std::vector<uint8_t> request = LoginRequest();
  CFileHost host;
  for (auto _ : state) {
    std::vector<uint8_t> response;
    host.Login("10.0.0.1", "client", "user-id-0", 1, request, &response);
    benchmark::DoNotOptimize(response.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_Login)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
