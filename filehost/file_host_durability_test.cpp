// Tests that every change answered as done is on the disk at its answer: the
// stored files and folders, the actions queued for the group and the rows of
// the administration.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/sync_group.h"
#include "host/work_folder.h"
#include "platform/unsynced_changes.h"
#include "testing/login_request.h"
#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

constexpr char kDaveId[] = "4d5e6f70-0000-4000-8000-00000000da7e";

class DurabilityTest : public TransferTest {
 protected:
  uint32_t Send(TransferClient& client, CUser* user, TransferClient::Handler handler,
                const std::string& elements) {
    return client
        .Call(handler, RequestFrame(client.Xml(elements), FieldOf(user, &CUser::SessionKey)))
        .header_status;
  }
  uint32_t Alice(TransferClient::Handler handler, const std::string& elements) {
    return Send(alice_client_, alice_.get(), handler, elements);
  }
  uint32_t Bob(TransferClient::Handler handler, const std::string& elements) {
    return Send(bob_client_, bob_.get(), handler, elements);
  }
  uint32_t Stored(TransferClient& client, const std::string& file) {
    return Upload(client, file, {"abc", "de"}).header_status;
  }
  // Carol's account waiting for activation, and the login that activates it.
  void AwaitActivation() {
    CAutoCsLock fields(&carol_->Lock);
    carol_->AccessId = "ACT-1";
    carol_->FriendlyPass.clear();
    carol_->SessionId.clear();
  }
  uint32_t ActivatingLogin() {
    ByteArray response;
    host_.Login("192.168.1.20", "client", kCarolId, 1,
                LoginPayload("7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f", "carol", "new-pass", "ACT-1"),
                &response);
    return ReadAnswer(response, "").header_status;
  }
};

// Right after each answer of 0 (S_OK for the administration), no file or
// folder holds a change that no sync made durable, but for what may be kept so
// by design: the history log, whose last events a power loss may take; the
// work folders, which hold nothing in sight and are cleared at the next start;
// and the queue's commit of a sync rename, whose intent, synced before the
// move, has the next start tell the group when a power loss took the action.
TEST_F(DurabilityTest, NothingAnsweredWaitsForASync) {
  platform::ComPtr<CUser> dave;
  platform::CreateObject(&dave, master_);
  {
    CAutoCsLock fields(&dave->Lock);
    dave->Id = kDaveId;
    dave->FriendlyName = "dave";
    dave->StorageFolder = storage_.path();
  }
  platform::ComPtr<CSyncGroup> group;
  platform::CreateObject(&group, master_);
  const std::string history = CacheFolder() + "historylog.db";
  const std::vector<std::string> queue_log = {CacheFolder() + "syncactions.db-wal"};
  auto none = [] { return 0u; };
  struct Case {
    const char* name;
    std::function<uint32_t()> before;  // made without the seam
    std::function<uint32_t()> answer;
    std::vector<std::string> kept = {};  // may stay unsynced
  } cases[] = {
      {"sync finalize", none, [&] { return Stored(bob_client_, "n\\new.txt"); }},
      {"sync DeleteFile", [&] { return Stored(bob_client_, "d\\a.txt"); },
       [&] { return Bob(&CFileHost::DeleteFile, "<file>d\\a.txt</file>"); }},
      {"sync DeleteFolder", [&] { return Stored(bob_client_, "f\\a.txt"); },
       [&] { return Bob(&CFileHost::DeleteFolder, "<folder>f</folder>"); }},
      {"sync RenameFile", [&] { return Stored(bob_client_, "r\\a.txt"); },
       [&] { return Bob(&CFileHost::RenameFile, "<file>r\\a.txt</file><newfile>r\\b.txt</newfile>"); },
       queue_log},
      {"sync RenameFolder", none,
       [&] { return Bob(&CFileHost::RenameFolder, "<folder>r</folder><newfolder>s\\t</newfolder>"); },
       queue_log},
      {"archive DeleteFile", [&] { return Stored(alice_client_, "a.txt"); },
       [&] { return Alice(&CFileHost::DeleteFile, "<file>a.txt</file>"); }},
      {"archive DeleteFolder", [&] { return Stored(alice_client_, "d\\a.txt"); },
       [&] { return Alice(&CFileHost::DeleteFolder, "<folder>d</folder>"); }},
      {"archive RenameFile", [&] { return Stored(alice_client_, "r\\a.txt"); },
       [&] { return Alice(&CFileHost::RenameFile, "<file>r\\a.txt</file><newfile>r\\b.txt</newfile>"); }},
      {"archive RenameFolder", none,
       [&] { return Alice(&CFileHost::RenameFolder, "<folder>r</folder><newfolder>s\\t</newfolder>"); }},
      {"AddUser", none, [&] { return uint32_t(master_->AddUser(dave.get())); }},
      {"SaveSettings", [&] { return uint32_t(dave->put_Description("kept")); },
       [&] { return uint32_t(dave->SaveSettings()); }},
      {"activating Login", [&] { AwaitActivation(); return 0u; }, [&] { return ActivatingLogin(); }},
      {"IP range add", none, [&] {
         return uint32_t(master_->AddIPFilteredAddressRange(IPF_BlackList, "10.0.0.1", "10.0.0.9"));
       }},
      {"sync group add", [&] { return uint32_t(group->put_FriendlyName("team")); },
       [&] { return uint32_t(master_->AddSyncGroup(group.get())); }},
      {"sync group change", none, [&] { return uint32_t(group->put_FriendlyName("crew")); }},
      {"DeleteUser", none, [&] { return uint32_t(master_->DeleteUser(dave.get())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.before(), 0u);
    platform::ScopedUnsyncedChanges changes;
    ASSERT_EQ(c.answer(), 0u);
    std::vector<std::string> unsynced;
    for (const std::string& path : changes.Paths()) {
      bool work = path.ends_with(std::string("/") + kWorkFolderName) ||
                  path.find(std::string("/") + kWorkFolderName + "/") != std::string::npos;
      bool kept = std::find(c.kept.begin(), c.kept.end(), path) != c.kept.end();
      if (!work && !kept && !path.starts_with(history)) unsynced.push_back(path);
    }
    EXPECT_EQ(unsynced, std::vector<std::string>());
  }
}

// A sync rename's queue commit is left to a checkpoint, which is safe only
// with its intent on the disk before the move: the file system may keep the
// move and lose a log still waiting. So when the first sync after the move
// runs, nothing of the queue's database waits for one.
TEST_F(DurabilityTest, ASyncRenamesIntentIsDurableBeforeItsMove) {
  const std::string queue = CacheFolder() + "syncactions.db";
  struct Case {
    const char* name;
    const char* stored;
    std::function<uint32_t()> rename;
    std::string source;  // gone once moved
  } cases[] = {
      {"RenameFile", "r\\a.txt",
       [&] { return Bob(&CFileHost::RenameFile, "<file>r\\a.txt</file><newfile>r\\b.txt</newfile>"); },
       GroupFolder("r/a.txt")},
      {"RenameFolder", "f\\a.txt",
       [&] { return Bob(&CFileHost::RenameFolder, "<folder>f</folder><newfolder>g\\h</newfolder>"); },
       GroupFolder("f")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Stored(bob_client_, c.stored), 0u);
    bool moved = false;
    std::vector<std::string> waiting;
    platform::ScopedUnsyncedChanges changes([&](const std::string&) {
      if (!moved && !std::filesystem::exists(c.source)) {
        moved = true;
        for (const std::string& path : changes.Paths()) {
          if (path.starts_with(queue)) waiting.push_back(path);
        }
      }
      return false;
    });
    ASSERT_EQ(c.rename(), 0u);
    EXPECT_TRUE(moved);
    EXPECT_EQ(waiting, std::vector<std::string>());
  }
}

}  // namespace
}  // namespace testing_frames
