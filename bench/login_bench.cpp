// Logins per second on one thread: a whole CFileHost::Login (user lookup,
// chaining block, Rijndael-256 decipher, XML, answer) into an open session,
// among 1 and 1000 users.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "filehost/file_host.h"
#include "host/user.h"
#include "host/zav_master.h"
#include "testing/login_request.h"

namespace {

constexpr char kHostId[] = "7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f";
constexpr char kPassword[] = "correct horse battery staple";

CZAVMaster* Master() {
  static CZAVMaster* master = [] {
    auto* created = new CZAVMaster;
    created->AddRef();
    created->SetHostKey(kHostId);
    return created;
  }();
  return master;
}

// The user who logs in is the first of `count`, so the lookup, which walks
// from the last user added, passes all the others.
void FillUsers(CZAVMaster* master, int count) {
  CAutoCsLock users(&master->UsersLock);
  master->Users.RemoveAll();
  for (int i = 0; i < count; ++i) {
    platform::ComPtr<CUser> user;
    platform::CreateObject(&user, master);
    {
      CAutoCsLock fields(&user->Lock);
      user->Id = "user-id-" + std::to_string(i);
      user->FriendlyName = "user-" + std::to_string(i);
      user->FriendlyPass = kPassword;
    }
    master->Users.Add(user.get());
  }
}

void BM_Login(benchmark::State& state) {
  CZAVMaster* master = Master();
  FillUsers(master, static_cast<int>(state.range(0)));
  std::vector<uint8_t> request = testing_frames::LoginPayload(kHostId, "user-0", kPassword, "", "d");
  CFileHost host(master);
  for (auto _ : state) {
    ByteArray response;
    host.Login("10.0.0.1", "client", "user-id-0", 1, request, &response);
    benchmark::DoNotOptimize(response.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_Login)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
