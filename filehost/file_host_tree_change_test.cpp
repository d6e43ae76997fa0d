// Tests of DeleteFile, DeleteFolder, RenameFile and RenameFolder for archive
// and sync users, with the actions they queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "common/file_utils.h"
#include "filehost/client_path.h"
#include "filehost/rename_intent.h"
#include "filehost/sync_resync.h"
#include "filehost/version_index.h"
#include "platform/folder_tree.h"
#include "platform/time.h"
#include "platform/unsynced_changes.h"
#include "platform/write_faults.h"
#include "testing/reporting_child.h"
#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

class TreeChangeTest : public TransferTest {
 protected:
  Answer Send(TransferClient& client, CUser* user, TransferClient::Handler handler,
              const std::string& elements) {
    return client.Call(handler,
                       RequestFrame(client.Xml(elements), FieldOf(user, &CUser::SessionKey)));
  }
  Answer Alice(TransferClient::Handler handler, const std::string& elements) {
    return Send(alice_client_, alice_.get(), handler, elements);
  }
  Answer Bob(TransferClient::Handler handler, const std::string& elements) {
    return Send(bob_client_, bob_.get(), handler, elements);
  }
  // Bob's request while the sync-action queue cannot be written: cut between
  // the change and the queueing. A rename records its intent first, so the
  // writes fail only once its source `moved` is gone.
  Answer BobWithoutQueue(TransferClient::Handler handler, const std::string& elements,
                         const std::string& moved = "") {
    std::string source = GroupFolder(moved);
    platform::ScopedWriteFaults faults([&](const std::string& path) {
      return path.find("syncactions.db") != std::string::npos &&
             (moved.empty() || !IsDirectory(source));
    });
    return Bob(handler, elements);
  }
  // The index of a stored file of the sync group.
  std::vector<std::string> Index(const std::string& path) {
    std::vector<std::string> fids;
    EXPECT_TRUE(ReadVersionIndex(GroupRoot(), path + "/", &fids)) << path;
    return fids;
  }
  void ExpectAction(const SyncAction& action, int32_t type, const std::string& source,
                    const std::string& target, const std::string& file_id) {
    EXPECT_EQ(action.ActionType, type);
    EXPECT_EQ(action.SourceName, source);
    EXPECT_EQ(action.TargetName, target);
    EXPECT_EQ(action.FileId, file_id);
    EXPECT_EQ(action.SyncId.size(), 18u);
    EXPECT_EQ(action.Filesize + action.CreateDate + action.ModifyDate, 0u);
  }
};

TEST_F(TreeChangeTest, ArchiveUserDeletesAndRenamesStoredFiles) {
  ASSERT_EQ(Upload(alice_client_, "d\\a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(alice_client_, "d\\b.txt", {"de"}).header_status, 0u);

  EXPECT_EQ(Alice(&CFileHost::RenameFile, "<file>d\\a.txt</file><newfile>d\\b.txt</newfile>")
                .header_status, 301u);
  EXPECT_EQ(Alice(&CFileHost::RenameFile, "<file>d\\x.txt</file><newfile>d\\y.txt</newfile>")
                .header_status, 108u);
  // No folder is made for a target in a missing folder.
  EXPECT_EQ(Alice(&CFileHost::RenameFile, "<file>d\\a.txt</file><newfile>n\\a.txt</newfile>")
                .header_status, 300u);
  EXPECT_EQ(Alice(&CFileHost::RenameFile, "<file>d\\a.txt</file><newfile>..\\a.txt</newfile>")
                .header_status, 107u);
  Answer moved = Alice(&CFileHost::RenameFile, "<file>\\d\\a.txt</file><newfile>d\\c.txt</newfile>");
  EXPECT_EQ(moved.header_status, 0u);
  EXPECT_EQ(moved["existed"], "0");
  EXPECT_EQ(moved["deviceid"], "dev-1");
  EXPECT_TRUE(FolderHasIndexFile(AliceRoot(), "d/c.txt/"));
  EXPECT_FALSE(IsDirectory(AliceFolder("d/a.txt")));

  Answer deleted = Alice(&CFileHost::DeleteFile, "<file>d\\c.txt</file>");
  EXPECT_EQ(deleted.header_status, 0u);
  EXPECT_EQ(deleted["existed"], "1");
  EXPECT_FALSE(IsDirectory(AliceFolder("d/c.txt")));
  for (const char* file : {"d\\c.txt", ""}) {
    Answer missing = Alice(&CFileHost::DeleteFile, std::string("<file>") + file + "</file>");
    EXPECT_EQ(missing.header_status, 0u);
    EXPECT_EQ(missing["existed"], "0");
  }
  EXPECT_TRUE(IsDirectory(AliceFolder("d/b.txt")));

  EXPECT_EQ(Alice(&CFileHost::RenameFolder, "<folder>d</folder><newfolder>e\\f</newfolder>")["existed"], "1");
  EXPECT_TRUE(FolderHasIndexFile(AliceRoot(), "e/f/b.txt/"));
  Answer folder = Alice(&CFileHost::DeleteFolder, "<folder>e</folder>");
  EXPECT_EQ(folder.header_status, 0u);
  EXPECT_EQ(folder["existed"], "1");
  EXPECT_FALSE(IsDirectory(AliceFolder("e")));
  EXPECT_TRUE(QueuedActions(kBobId).empty());
  EXPECT_TRUE(QueuedActions(kCarolId).empty());
}

TEST_F(TreeChangeTest, SyncDeleteAddsADeletionVersionAndQueuesIt) {
  ASSERT_EQ(Upload(bob_client_, "d\\a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "d\\a.txt", {"abcd"}).header_status, 0u);
  std::vector<std::string> before = Index("d/a.txt");
  size_t queued = QueuedActions(kCarolId).size();

  Answer answer = Bob(&CFileHost::DeleteFile, "<file>\\d\\a.txt</file>");
  EXPECT_EQ(answer.header_status, 0u);
  EXPECT_EQ(answer["existed"], "0");
  std::vector<std::string> after = Index("d/a.txt");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), before);
  std::string metadata = Read(VersionMetadataPath(GroupFolder("d/a.txt"), after[2]));
  std::string text = platform::Utf16ToUtf8(platform::LeBytesToUtf16(metadata.substr(2)));
  EXPECT_NE(text.find("<totalpieces>0</totalpieces>\n  <fsize>0</fsize>"), std::string::npos);
  EXPECT_NE(text.find(std::string("<hash>") + kEmptyFileHash + "</hash>"), std::string::npos);
  EXPECT_EQ(text.find("<client>"), std::string::npos);
  EXPECT_EQ(ListVersionPieces(GroupRoot(), "d/a.txt/", before[1]).size(), 1u);

  std::vector<SyncAction> actions = QueuedActions(kCarolId);
  ASSERT_EQ(actions.size(), queued + 1);
  ExpectAction(actions.back(), SAT_FileDeleted, "d\\a.txt", "", after[2]);
  EXPECT_TRUE(QueuedActions(kBobId).empty());
}

TEST_F(TreeChangeTest, SyncDeleteThatCannotWriteQueuesNothing) {
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  size_t queued = QueuedActions(kCarolId).size();
  std::vector<std::string> before = Index("a.txt");
  Answer answer = [&] {
    platform::ScopedShortWrite nothing_written([](size_t) { return size_t{0}; });
    return Bob(&CFileHost::DeleteFile, "<file>a.txt</file>");
  }();
  EXPECT_EQ(answer.header_status, 300u);
  EXPECT_EQ(Index("a.txt"), before);
  EXPECT_EQ(QueuedActions(kCarolId).size(), queued);
}

TEST_F(TreeChangeTest, SyncRenameMovesOrMergesAndQueues) {
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "b.txt", {"de"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "b.txt", {"fg"}).header_status, 0u);
  std::vector<std::string> source = Index("a.txt");
  std::vector<std::string> target = Index("b.txt");
  size_t queued = QueuedActions(kCarolId).size();

  Answer merged = Bob(&CFileHost::RenameFile, "<file>a.txt</file><newfile>b.txt</newfile>");
  EXPECT_EQ(merged.header_status, 0u);
  EXPECT_FALSE(IsDirectory(GroupFolder("a.txt")));
  target.insert(target.end(), source.begin(), source.end());
  EXPECT_EQ(Index("b.txt"), target);

  EXPECT_EQ(Bob(&CFileHost::RenameFile, "<file>b.txt</file><newfile>c\\b.txt</newfile>")
                .header_status, 300u);
  EXPECT_EQ(Bob(&CFileHost::RenameFile, "<file>a.txt</file><newfile>c.txt</newfile>")
                .header_status, 108u);
  // Onto itself: nothing changes; onto a plain folder: refused before any move.
  EXPECT_EQ(Bob(&CFileHost::RenameFile, "<file>b.txt</file><newfile>\\b.txt\\</newfile>")
                .header_status, 0u);
  EXPECT_TRUE(CreateFolderPath(GroupFolder("plain")).ok());
  EXPECT_EQ(Bob(&CFileHost::RenameFile, "<file>b.txt</file><newfile>plain</newfile>")
                .header_status, 300u);
  EXPECT_EQ(Names(GroupFolder("plain")), std::vector<std::string>());
  EXPECT_EQ(Index("b.txt"), target);

  ASSERT_EQ(Bob(&CFileHost::RenameFile, "<file>b.txt</file><newfile>plain\\d.txt</newfile>")
                .header_status, 0u);
  EXPECT_EQ(Index("plain/d.txt"), target);

  std::vector<SyncAction> actions = QueuedActions(kCarolId);
  ASSERT_EQ(actions.size(), queued + 2);
  ExpectAction(actions[queued], SAT_FileRenamed, "a.txt", "b.txt", source.back());
  ExpectAction(actions[queued + 1], SAT_FileRenamed, "b.txt", "plain\\d.txt", source.back());
}

TEST_F(TreeChangeTest, SyncFolderChangesQueueAsTheyAreAsked) {
  ASSERT_EQ(Upload(bob_client_, "f\\a.txt", {"abc"}).header_status, 0u);
  EXPECT_TRUE(CreateFolderPath(GroupFolder("g")).ok());
  size_t queued = QueuedActions(kCarolId).size();

  EXPECT_EQ(Bob(&CFileHost::RenameFolder, "<folder>f</folder><newfolder>g</newfolder>")
                .header_status, 302u);
  Answer moved = Bob(&CFileHost::RenameFolder, "<folder>\\f</folder><newfolder>h\\i</newfolder>");
  EXPECT_EQ(moved.header_status, 0u);
  EXPECT_EQ(moved["existed"], "1");
  EXPECT_TRUE(FolderHasIndexFile(GroupRoot(), "h/i/a.txt/"));
  // A missing source: the target is made and the group told all the same.
  Answer made = Bob(&CFileHost::RenameFolder, "<folder>x</folder><newfolder>y\\z</newfolder>");
  EXPECT_EQ(made["existed"], "0");
  EXPECT_TRUE(IsDirectory(GroupFolder("y/z")));
  Answer gone = Bob(&CFileHost::DeleteFolder, "<folder>nothere</folder>");
  EXPECT_EQ(gone.header_status, 0u);
  EXPECT_EQ(gone["existed"], "0");
  EXPECT_EQ(Bob(&CFileHost::DeleteFolder, "<folder>h</folder>")["existed"], "1");
  EXPECT_FALSE(IsDirectory(GroupFolder("h")));

  std::vector<SyncAction> actions = QueuedActions(kCarolId);
  ASSERT_EQ(actions.size(), queued + 4);
  ExpectAction(actions[queued], SAT_FolderRenamed, "f", "h\\i", FolderActionFileId);
  ExpectAction(actions[queued + 1], SAT_FolderRenamed, "x", "y\\z", FolderActionFileId);
  ExpectAction(actions[queued + 2], SAT_FolderDeleted, "nothere", "", FolderActionFileId);
  ExpectAction(actions[queued + 3], SAT_FolderDeleted, "h", "", FolderActionFileId);

  // An empty folder names the whole root.
  Answer root = Bob(&CFileHost::DeleteFolder, "<folder></folder>");
  EXPECT_EQ(root["existed"], "1");
  EXPECT_FALSE(IsDirectory(GroupFolder("")));
  ExpectAction(QueuedActions(kCarolId).back(), SAT_FolderDeleted, "", "", FolderActionFileId);
}

// Ids handed out ahead of the clock (a resync gives one millisecond to each
// stored file) stay queued across a restart: the ids of the next run go on
// after them, so a chain of folder renames reaches the other member whole, once
// each and in order.
TEST_F(TreeChangeTest, RenamesAfterARestartQueueAfterEveryIdQueuedBefore) {
  // A clock standing still gives each id one millisecond past the last.
  platform::ScopedCurrentTime clock(platform::CurrentFileTime());
  for (const char* file : {"c0\\a.txt", "c0\\b.txt"}) {
    ASSERT_EQ(Upload(bob_client_, file, {"abc"}).header_status, 0u);
  }
  for (int resync = 0; resync < 3; ++resync) {
    ASSERT_TRUE(RebuildSyncDatabase(master_, carol_.get()).ok());
  }
  auto rename = [this](TransferClient& client, CUser* user, int from) {
    std::string elements = "<folder>c" + std::to_string(from) + "</folder><newfolder>c" +
                           std::to_string(from + 1) + "</newfolder>";
    return Send(client, user, &CFileHost::RenameFolder, elements).header_status;
  };
  // Enough after the restart to reach the ids of the renames before it.
  constexpr int kBefore = 4, kAfter = 16;
  for (int from = 0; from < kBefore; ++from) ASSERT_EQ(rename(bob_client_, bob_.get(), from), 0u);
  std::vector<SyncAction> before = QueuedActions(kCarolId);

  ScopedTimestampRestart new_process;
  platform::ComPtr<CZAVMaster> restarted = Restart();
  ASSERT_NE(restarted, nullptr);
  platform::ComPtr<CUser> bob = FindUser(restarted.get(), kBobId);
  ASSERT_NE(bob, nullptr);
  SetField(bob, &CUser::SessionId, FieldOf(bob_, &CUser::SessionId));
  SetField(bob, &CUser::SessionKey, FieldOf(bob_, &CUser::SessionKey));
  CFileHost host(restarted.get());
  TransferClient client(&host, bob.get());
  for (int from = kBefore; from < kAfter; ++from) ASSERT_EQ(rename(client, bob.get(), from), 0u);

  std::vector<SyncAction> after = QueuedActions(kCarolId);
  ASSERT_EQ(after.size(), before.size() + (kAfter - kBefore));
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].SyncId, before[i].SyncId) << i;
  for (int from = kBefore; from < kAfter; ++from) {
    ExpectAction(after[before.size() + (from - kBefore)], SAT_FolderRenamed,
                 "c" + std::to_string(from), "c" + std::to_string(from + 1), FolderActionFileId);
  }
}

// How a sync rename is cut between its move and its group action.
enum class Cut {
  kWriteFault,  // the action database cannot be written: 300, then the client's retry
  kKill,        // the host is killed, then started again
};

// A rename cut once it shows done, before the group is told, then finished by
// the client's retry or by the next start: the retry is answered 0 either way,
// the group hears of it once, and a further retry is the client's mistake.
TEST_F(TreeChangeTest, CutSyncRenamesTellTheGroupOnce) {
  for (Cut cut : {Cut::kWriteFault, Cut::kKill}) {
    const std::string p = cut == Cut::kKill ? "k" : "w";
    SCOPED_TRACE(p);
    ASSERT_EQ(Upload(bob_client_, p + "a.txt", {"abc"}).header_status, 0u);
    ASSERT_EQ(Upload(bob_client_, p + "m.txt", {"de"}).header_status, 0u);
    ASSERT_EQ(Upload(bob_client_, p + "b.txt", {"fg"}).header_status, 0u);
    ASSERT_EQ(Upload(bob_client_, p + "f\\c.txt", {"hi"}).header_status, 0u);
    struct Case {
      const char* name;
      TransferClient::Handler handler;
      std::string elements;
      int32_t type;
      std::string source, target;  // client paths
      std::string file_id;
      uint32_t mistaken;  // the answer once the rename is finished
    } cases[] = {
        {"move", &CFileHost::RenameFile, "<file>" + p + "a.txt</file><newfile>" + p +
         "n.txt</newfile>", SAT_FileRenamed, p + "a.txt", p + "n.txt", Index(p + "a.txt").back(),
         108},
        {"merge", &CFileHost::RenameFile, "<file>\\" + p + "m.txt</file><newfile>" + p +
         "b.txt</newfile>", SAT_FileRenamed, p + "m.txt", p + "b.txt", Index(p + "m.txt").back(),
         108},
        {"folder", &CFileHost::RenameFolder, "<folder>" + p + "f</folder><newfolder>" + p +
         "g\\h</newfolder>", SAT_FolderRenamed, p + "f", p + "g\\h", FolderActionFileId, 302},
        // A missing source makes the target.
        {"made", &CFileHost::RenameFolder, "<folder>" + p + "x</folder><newfolder>" + p +
         "y\\z</newfolder>", SAT_FolderRenamed, p + "x", p + "y\\z", FolderActionFileId, 302},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string source = GroupFolder(c.source);
      std::string target = GroupFolder(c.target);
      std::replace(target.begin(), target.end(), '\\', '/');
      // The writes of the action database from the moment the rename shows
      // done.
      auto after_rename = [source, target](const std::string& path) {
        return path.find("syncactions.db") != std::string::npos && !IsDirectory(source) &&
               IsDirectory(target);
      };
      size_t queued = QueuedActions(kCarolId).size();
      if (cut == Cut::kWriteFault) {
        platform::ScopedWriteFaults faults(after_rename);
        EXPECT_EQ(Bob(c.handler, c.elements).header_status, 300u);
      } else {
        ReportingChild child([&](int report) {
          platform::ScopedWriteFaults killed_here([&](const std::string& path) {
            if (!after_rename(path)) return false;
            char reached = 1;
            if (write(report, &reached, 1) == 1) pause();
            _exit(1);
          });
          (void)Bob(c.handler, c.elements);
          _exit(1);
        });
        ASSERT_TRUE(child.started());
        char reached = 0;
        ASSERT_TRUE(child.Read(&reached, 1));
        ASSERT_TRUE(child.KillAndWait());
      }
      EXPECT_FALSE(IsDirectory(source));
      EXPECT_TRUE(IsDirectory(target));
      ASSERT_EQ(QueuedActions(kCarolId).size(), queued);

      // The next start, on the same files: what it settles is kept there.
      if (cut == Cut::kKill) SettleRenameIntents(Restart().get());
      Answer retry = Bob(c.handler, c.elements);
      EXPECT_EQ(retry.header_status, 0u);
      EXPECT_EQ(retry["existed"], "0");
      std::vector<SyncAction> actions = QueuedActions(kCarolId);
      ASSERT_EQ(actions.size(), queued + 1);
      ExpectAction(actions.back(), c.type, c.source, c.target, c.file_id);
      // Finished: nothing more to settle, and a further retry is a mistake.
      SettleRenameIntents(master_);
      EXPECT_EQ(Bob(c.handler, c.elements).header_status, c.mistaken);
      EXPECT_EQ(QueuedActions(kCarolId).size(), queued + 1);
    }
  }
  EXPECT_TRUE(QueuedActions(kBobId).empty());
  // An archive user has no group to tell: its retries are refused as before.
  ASSERT_EQ(Upload(alice_client_, "a.txt", {"abc"}).header_status, 0u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Alice(&CFileHost::RenameFolder, "<folder>a.txt</folder><newfolder>b</newfolder>")
                  .header_status, attempt == 0 ? 0u : 302u);
  }
}

// A sync rename is told once to the group whose folder it was made in, all
// its members but the renamer, and never to another group: also when the
// renamer was moved to another group while the rename ran, or was moved or
// deleted before the client's retry or the next start finished it. A group
// its members left, or whose folder is gone, is told nothing.
TEST_F(TreeChangeTest, RenamesAreToldToTheGroupTheyWereMadeIn) {
  constexpr char kOtherGroupId[] = "5a6b7c8d-0000-4000-8000-0000000060a2";
  constexpr char kDaveId[] = "4d5e6f70-0000-4000-8000-00000000da7e";
  constexpr char kBobSession[] = "bbbbbbbb-2222-4222-8222-222222222222";
  ASSERT_EQ(FieldOf(bob_, &CUser::SessionId), kBobSession);
  platform::ComPtr<CUser> dave =
      AddSessionUser(master_, kDaveId, "dave", UT_Sync, kOtherGroupId, storage_.path(),
                     "dddddddd-4444-4444-8444-444444444444");
  auto move_bob = [&] { SetField(bob_, &CUser::SyncGroupId, kOtherGroupId); };
  enum class Finish {
    kAnswer,  // the request itself
    kRetry,   // the client's retry of the rename, cut before its group was told
    kStart,   // the next start, after such a cut
  };
  struct Case {
    const char* name;
    Finish finish;
    std::function<void()> meanwhile;  // once the rename shows done, before any group is told
    bool told;                        // carol hears of it
  } cases[] = {
      {"retried", Finish::kRetry, [] {}, true},
      {"settled", Finish::kStart, [] {}, true},
      {"renamer moved while it ran", Finish::kAnswer, move_bob, true},
      {"renamer moved", Finish::kStart, move_bob, true},
      {"renamer deleted", Finish::kStart,
       [&] { EXPECT_EQ(master_->DeleteUser(bob_.get()), S_OK); }, true},
      {"group left", Finish::kStart,
       [&] {
         move_bob();
         SetField(carol_, &CUser::SyncGroupId, kOtherGroupId);
       },
       false},
      {"group folder removed", Finish::kStart,
       [&] { std::filesystem::remove_all(GroupFolder("")); }, false},
  };
  // One case's failed assertion ends that case only.
  auto check = [&](const Case& c, int n) {
    if (FindUser(master_, kBobId) == nullptr) {
      bob_ = AddSessionUser(master_, kBobId, "bob", UT_Sync, kGroupId, storage_.path(),
                            kBobSession);
      bob_client_ = TransferClient(&host_, bob_.get());
    }
    SetField(bob_, &CUser::SyncGroupId, kGroupId);
    SetField(carol_, &CUser::SyncGroupId, kGroupId);
    const std::string source = "s" + std::to_string(n), target = "t" + std::to_string(n);
    ASSERT_TRUE(CreateFolderPath(GroupFolder(source)).ok());
    const std::string rename =
        "<folder>" + source + "</folder><newfolder>" + target + "</newfolder>";
    size_t queued = QueuedActions(kCarolId).size();

    if (c.finish == Finish::kAnswer) {
      // The first sync after the move runs it.
      bool ran = false;
      platform::ScopedUnsyncedChanges syncs([&](const std::string&) {
        if (!ran && !IsDirectory(GroupFolder(source))) {
          ran = true;
          c.meanwhile();
        }
        return false;
      });
      EXPECT_EQ(Bob(&CFileHost::RenameFolder, rename).header_status, 0u);
      EXPECT_TRUE(ran);
    } else {
      ASSERT_EQ(BobWithoutQueue(&CFileHost::RenameFolder, rename, source).header_status, 300u);
      c.meanwhile();
      if (c.finish == Finish::kRetry) {
        EXPECT_EQ(Bob(&CFileHost::RenameFolder, rename).header_status, 0u);
      } else {
        SettleRenameIntents(master_);
      }
    }

    std::vector<SyncAction> actions = QueuedActions(kCarolId);
    ASSERT_EQ(actions.size(), queued + (c.told ? 1 : 0));
    if (c.told) ExpectAction(actions.back(), SAT_FolderRenamed, source, target, FolderActionFileId);
    EXPECT_TRUE(QueuedActions(kDaveId).empty());
    EXPECT_TRUE(QueuedActions(kBobId).empty());
    EXPECT_TRUE(master_->SyncActionsDatabase.RenameIntents().value_or({RenameIntent{}}).empty());
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c, n++);
  }
}

// Retries of one cut rename at once, and the start settling it meanwhile:
// one of them finds the intent under the root's lock, and the group hears of
// the rename once.
TEST_F(TreeChangeTest, ConcurrentRetriesOfACutRenameTellTheGroupOnce) {
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  ASSERT_TRUE(CreateFolderPath(GroupFolder("f")).ok());
  struct Case {
    TransferClient::Handler handler;
    const char* elements;
    const char* source;
  } cases[] = {
      {&CFileHost::RenameFile, "<file>a.txt</file><newfile>b.txt</newfile>", "a.txt"},
      {&CFileHost::RenameFolder, "<folder>f</folder><newfolder>g</newfolder>", "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_EQ(BobWithoutQueue(c.handler, c.elements, c.source).header_status, 300u);
    size_t queued = QueuedActions(kCarolId).size();
    std::atomic<int> answered_0{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        TransferClient client(&host_, bob_.get());
        if (Send(client, bob_.get(), c.handler, c.elements).header_status == 0) ++answered_0;
      });
    }
    threads.emplace_back([this] { SettleRenameIntents(master_); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(answered_0, 1);
    EXPECT_EQ(QueuedActions(kCarolId).size(), queued + 1);
  }
}

// A source gone with its target in place is a retry only of the rename the
// host recorded: every other such request is answered as a mistake and tells
// nobody.
TEST_F(TreeChangeTest, MistakenSyncRenamesTellNobody) {
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "b.txt", {"de"}).header_status, 0u);
  ASSERT_TRUE(CreateFolderPath(GroupFolder("made")).ok());
  // Leaves the intent of a.txt -> n.txt recorded.
  ASSERT_EQ(BobWithoutQueue(&CFileHost::RenameFile, "<file>a.txt</file><newfile>n.txt</newfile>",
                            "a.txt").header_status, 300u);
  std::vector<std::string> b_index = Index("b.txt");
  size_t queued = QueuedActions(kCarolId).size();
  struct Case {
    const char* name;
    TransferClient* client;
    CUser* user;
    TransferClient::Handler handler;
    const char* elements;
    uint32_t status;
  } cases[] = {
      {"file never stored", &bob_client_, bob_.get(), &CFileHost::RenameFile,
       "<file>never.txt</file><newfile>b.txt</newfile>", 108},
      {"folder never made", &bob_client_, bob_.get(), &CFileHost::RenameFolder,
       "<folder>nosrc2</folder><newfolder>made</newfolder>", 302},
      {"another source", &bob_client_, bob_.get(), &CFileHost::RenameFile,
       "<file>never.txt</file><newfile>n.txt</newfile>", 108},
      {"another target", &bob_client_, bob_.get(), &CFileHost::RenameFile,
       "<file>a.txt</file><newfile>b.txt</newfile>", 108},
      {"a folder's rename", &bob_client_, bob_.get(), &CFileHost::RenameFolder,
       "<folder>a.txt</folder><newfolder>n.txt</newfolder>", 302},
      {"another member", &carol_client_, carol_.get(), &CFileHost::RenameFile,
       "<file>a.txt</file><newfile>n.txt</newfile>", 108},
  };
  for (const Case& c : cases) {
    Answer answer = Send(*c.client, c.user, c.handler, c.elements);
    EXPECT_EQ(answer.header_status, c.status) << c.name;
    EXPECT_EQ(answer["existed"], "0") << c.name;
  }
  EXPECT_EQ(QueuedActions(kCarolId).size(), queued);
  EXPECT_TRUE(QueuedActions(kBobId).empty());
  EXPECT_EQ(Index("b.txt"), b_index);
  EXPECT_EQ(Names(GroupFolder("made")), std::vector<std::string>());
  // The recorded rename is still the client's to retry.
  EXPECT_EQ(Bob(&CFileHost::RenameFile, "<file>a.txt</file><newfile>n.txt</newfile>")
                .header_status, 0u);
  EXPECT_EQ(QueuedActions(kCarolId).size(), queued + 1);
}

// The start keeps the rename it settled for its user's next rename request
// only: that request, when it repeats the rename, is answered as its retry
// and tells nobody again; after any other, the repeat is a mistake again.
// Another member's request is neither.
TEST_F(TreeChangeTest, ARenameSettledAtStartAnswersItsUsersNextRequestOnly) {
  struct Case {
    const char* name;
    bool carols;  // the next request is carol's
    TransferClient::Handler handler;
    const char* source;
    const char* target;
    uint32_t status;   // its answer
    size_t told;       // the actions it queues for carol
    uint32_t retried;  // the answer to bob's retry after it
  } cases[] = {
      {"the retry", false, &CFileHost::RenameFile, "a.txt", "n.txt", 0, 0, 108},
      {"another member's", true, &CFileHost::RenameFile, "a.txt", "n.txt", 108, 0, 0},
      {"a folder's of the same names", false, &CFileHost::RenameFolder, "a.txt", "n.txt", 302,
       0, 108},
      {"another rename", false, &CFileHost::RenameFile, "b.txt", "c.txt", 0, 1, 108},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = "c" + std::to_string(n++);
    auto request = [&](TransferClient::Handler handler, const std::string& source,
                       const std::string& target) {
      const char* tag = handler == &CFileHost::RenameFile ? "file" : "folder";
      return "<" + std::string(tag) + ">" + p + source + "</" + tag + "><new" + tag + ">" + p +
             target + "</new" + tag + ">";
    };
    ASSERT_EQ(Upload(bob_client_, p + "a.txt", {"abc"}).header_status, 0u);
    ASSERT_EQ(Upload(bob_client_, p + "b.txt", {"de"}).header_status, 0u);
    const std::string cut = request(&CFileHost::RenameFile, "a.txt", "n.txt");
    size_t queued = QueuedActions(kCarolId).size();
    ASSERT_EQ(BobWithoutQueue(&CFileHost::RenameFile, cut, p + "a.txt").header_status, 300u);
    SettleRenameIntents(Restart().get());
    ASSERT_EQ(QueuedActions(kCarolId).size(), queued + 1);

    Answer next = Send(c.carols ? carol_client_ : bob_client_, c.carols ? carol_.get() : bob_.get(),
                       c.handler, request(c.handler, c.source, c.target));
    EXPECT_EQ(next.header_status, c.status);
    EXPECT_EQ(next["existed"], "0");
    EXPECT_EQ(Bob(&CFileHost::RenameFile, cut).header_status, c.retried);
    std::vector<SyncAction> actions = QueuedActions(kCarolId);
    EXPECT_EQ(actions.size(), queued + 1 + c.told);
    EXPECT_EQ(std::count_if(actions.begin(), actions.end(),
                            [&](const SyncAction& action) {
                              return action.ActionType == SAT_FileRenamed &&
                                     action.SourceName == p + "a.txt";
                            }),
              1);
  }
  EXPECT_TRUE(QueuedActions(kBobId).empty());
}

// The action and the removal of its intent are one commit, so an intent still
// recorded means the action was never queued: a rename cut while the queues
// still hold an equal earlier one is told all the same.
TEST_F(TreeChangeTest, ARepeatedRenameCutBeforeItsActionIsToldAgain) {
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  const std::string there = "<file>a.txt</file><newfile>b.txt</newfile>";
  size_t queued = QueuedActions(kCarolId).size();
  ASSERT_EQ(Bob(&CFileHost::RenameFile, there).header_status, 0u);
  ASSERT_EQ(Bob(&CFileHost::RenameFile, "<file>b.txt</file><newfile>a.txt</newfile>")
                .header_status, 0u);
  ASSERT_EQ(BobWithoutQueue(&CFileHost::RenameFile, there, "a.txt").header_status, 300u);
  EXPECT_EQ(Bob(&CFileHost::RenameFile, there).header_status, 0u);
  std::vector<SyncAction> actions = QueuedActions(kCarolId);
  ASSERT_EQ(actions.size(), queued + 3);
  ExpectAction(actions.back(), SAT_FileRenamed, "a.txt", "b.txt", Index("b.txt").back());
}

// At start, each intent a killed run left is settled: one whose rename does
// not show done, or whose group folder is gone, is dropped and tells nobody;
// one that shows done is told, also when its user is gone.
TEST_F(TreeChangeTest, StartDropsTheIntentsOfRenamesThatDoNotShow) {
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "b.txt", {"de"}).header_status, 0u);
  size_t queued = QueuedActions(kCarolId).size();
  const std::string root = GroupRoot().path();
  auto intent = [&](const std::string& user, const std::string& in, const std::string& source,
                    const std::string& target, int32_t type) {
    RenameIntent recorded{user, in, source, target, type, source, target};
    EXPECT_TRUE(master_->SyncActionsDatabase.AddRenameIntent(recorded).ok());
  };
  ASSERT_TRUE(CreateFolderPath(GroupFolder("plain")).ok());
  intent(kBobId, root, "a.txt/", "c.txt/", SAT_FileRenamed);  // its source still there
  intent(kBobId, root, "x/", "plain/", SAT_FileRenamed);      // no stored file in place
  // Shows done, by a user deleted since.
  intent("4d5e6f70-0000-4000-8000-000000000d0e", root, "x/", "b.txt/", SAT_FileRenamed);
  intent(kBobId, storage_.path() + "9f8e7d6c-0000-4000-8000-00000000dead/", "x/", "b.txt/",
         SAT_FileRenamed);
  intent(kBobId, root, "q", "plain", SAT_FolderRenamed);  // shows done
  SettleRenameIntents(master_);
  EXPECT_TRUE(master_->SyncActionsDatabase.RenameIntents().value_or({RenameIntent{}}).empty());
  std::vector<SyncAction> actions = QueuedActions(kCarolId);
  ASSERT_EQ(actions.size(), queued + 2);
  ExpectAction(actions[queued], SAT_FileRenamed, "x/", "b.txt/", Index("b.txt").back());
  ExpectAction(actions.back(), SAT_FolderRenamed, "q", "plain", FolderActionFileId);
  EXPECT_TRUE(FolderHasIndexFile(GroupRoot(), "a.txt/"));
}

// A finalize or rename is answered 0 only once durable: no change it made
// below the storage folder waits for a sync when the answer goes out. A sync
// that fails answers 300 and tells nobody; the client's retry makes the
// change durable and tells the group once.
TEST_F(TreeChangeTest, FinalizesAndRenamesAreDurableWhenAnsweredAndRetriedWhenASyncFails) {
  const std::string storage = std::filesystem::canonical(storage_.path()).string() + "/";
  const std::string group = storage + kGroupId;
  std::string failing;  // the folder whose sync fails, while not empty
  platform::ScopedUnsyncedChanges changes([&](const std::string& path) { return path == failing; });
  auto unsynced = [&] {
    std::vector<std::string> below;
    for (const std::string& path : changes.Paths()) {
      if (path.starts_with(storage)) below.push_back(path);
    }
    return below;
  };
  // Uploads the file, or once it has an id sends its finalize again.
  auto finalize = [&](TransferClient& client, const std::string& file, std::string* fid) {
    if (!fid->empty()) return client.UploadFinalize(file, *fid, 5, 2);
    Answer done = Upload(client, file, {"abc", "de"});
    *fid = done["fid"];
    return done;
  };
  for (bool sync_fails : {false, true}) {
    const std::string p = sync_fails ? "f" : "s";
    std::string sync_fid, archive_fid;
    struct Case {
      const char* name;
      std::function<Answer()> request;
      std::string failing;
      bool told;  // the group hears of it
    } cases[] = {
        {"sync finalize", [&] { return finalize(bob_client_, p + "d\\new.txt", &sync_fid); },
         group + "/" + p + "d", true},
        {"archive finalize", [&] { return finalize(alice_client_, p + "d\\new.txt", &archive_fid); },
         storage + kAliceId + "/" + p + "d", false},
        {"file rename", [&] {
           return Bob(&CFileHost::RenameFile, "<file>" + p + "d\\new.txt</file><newfile>" + p +
                                                  "d\\moved.txt</newfile>");
         }, group + "/" + p + "d", true},
        {"folder rename", [&] {
           return Bob(&CFileHost::RenameFolder, "<folder>" + p + "d</folder><newfolder>" + p +
                                                    "e\\f</newfolder>");
         }, group + "/" + p + "e", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sync_fails ? ", a sync fails" : ""));
      size_t queued = QueuedActions(kCarolId).size();
      if (sync_fails) {
        failing = c.failing;
        EXPECT_EQ(c.request().header_status, 300u);
        failing.clear();
        EXPECT_EQ(QueuedActions(kCarolId).size(), queued);
      }
      EXPECT_EQ(c.request().header_status, 0u);
      EXPECT_EQ(unsynced(), std::vector<std::string>());
      EXPECT_EQ(QueuedActions(kCarolId).size(), queued + (c.told ? 1 : 0));
    }
  }
}

// A deletion cut between the change and the queueing answers 300; the
// client's retry finds the file deleted or the folder gone, stores nothing,
// answers 0 and tells the group once.
TEST_F(TreeChangeTest, RetriedSyncDeletesTellTheGroupOnce) {
  ASSERT_EQ(Upload(bob_client_, "d\\a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "f\\c.txt", {"hi"}).header_status, 0u);
  struct Case {
    const char* name;
    TransferClient::Handler handler;
    const char* elements;
    int32_t type;
    const char* source;
    const char* stored_file;  // the file that keeps a deletion version, if any
    const char* cut_existed;
  } cases[] = {
      {"file", &CFileHost::DeleteFile, "<file>\\d\\a.txt</file>", SAT_FileDeleted, "d\\a.txt",
       "d/a.txt", "0"},
      {"folder", &CFileHost::DeleteFolder, "<folder>f</folder>", SAT_FolderDeleted, "f", nullptr,
       "1"},
      // Its retry finds no root at all.
      {"root", &CFileHost::DeleteFolder, "<folder></folder>", SAT_FolderDeleted, "", nullptr,
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t queued = QueuedActions(kCarolId).size();
    std::vector<std::string> before;
    if (c.stored_file) before = Index(c.stored_file);
    Answer cut = BobWithoutQueue(c.handler, c.elements);
    EXPECT_EQ(cut.header_status, 300u);
    EXPECT_EQ(cut["existed"], c.cut_existed);
    ASSERT_EQ(QueuedActions(kCarolId).size(), queued);
    std::string file_id = FolderActionFileId;
    if (c.stored_file) {
      std::vector<std::string> after = Index(c.stored_file);
      ASSERT_EQ(after.size(), before.size() + 1);
      file_id = after.back();
    } else {
      EXPECT_FALSE(IsDirectory(GroupFolder(c.source)));
    }

    for (int retry = 0; retry < 2; ++retry) {
      Answer answer = Bob(c.handler, c.elements);
      EXPECT_EQ(answer.header_status, 0u) << retry;
      EXPECT_EQ(answer["existed"], "0") << retry;
      // The first retry queues the action; while a queue holds it, none more.
      std::vector<SyncAction> actions = QueuedActions(kCarolId);
      ASSERT_EQ(actions.size(), queued + 1) << retry;
      ExpectAction(actions.back(), c.type, c.source, "", file_id);
      if (c.stored_file) {
        EXPECT_EQ(Index(c.stored_file).size(), before.size() + 1) << retry;
      }
    }
  }
  EXPECT_TRUE(QueuedActions(kBobId).empty());
}

// Deletions of one file at once: the first stores the deletion and the others
// find it stored, so one version and one action come of them.
TEST_F(TreeChangeTest, ConcurrentSyncDeletesOfOneFileStoreOneDeletion) {
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  size_t queued = QueuedActions(kCarolId).size();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      TransferClient client(&host_, bob_.get());
      EXPECT_EQ(Send(client, bob_.get(), &CFileHost::DeleteFile, "<file>a.txt</file>")
                    .header_status, 0u);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> fids = Index("a.txt");
  ASSERT_EQ(fids.size(), 2u);
  std::vector<SyncAction> actions = QueuedActions(kCarolId);
  ASSERT_EQ(actions.size(), queued + 1);
  ExpectAction(actions.back(), SAT_FileDeleted, "a.txt", "", fids.back());
}

// Only a file whose newest version is a deletion counts as deleted: a file
// stored again, or one of no bytes that the client described, gets a
// deletion version of its own.
TEST_F(TreeChangeTest, SyncDeleteOfAFileStoredSinceItsDeletionStoresANewOne) {
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Bob(&CFileHost::DeleteFile, "<file>a.txt</file>").header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"de"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "z.txt", {}, "<qorserve><syncid>s</syncid></qorserve>")
                .header_status, 0u);
  for (const char* file : {"a.txt", "z.txt"}) {
    SCOPED_TRACE(file);
    size_t queued = QueuedActions(kCarolId).size();
    std::vector<std::string> before = Index(file);
    Answer answer = Bob(&CFileHost::DeleteFile, std::string("<file>") + file + "</file>");
    EXPECT_EQ(answer.header_status, 0u);
    std::vector<std::string> after = Index(file);
    ASSERT_EQ(after.size(), before.size() + 1);
    // A client's sync id sorts after the timestamp of the deletion.
    std::vector<SyncAction> actions = QueuedActions(kCarolId);
    ASSERT_EQ(actions.size(), queued + 1);
    auto deleted = std::find_if(actions.begin(), actions.end(), [&](const SyncAction& action) {
      return action.FileId == after.back();
    });
    ASSERT_NE(deleted, actions.end());
    ExpectAction(*deleted, SAT_FileDeleted, file, "", after.back());
  }
}

// 301 and 302 are for a folder in the way; a regular file fails the move.
TEST_F(TreeChangeTest, RenamesOntoARegularFileAnswer300AndChangeNothing) {
  ASSERT_EQ(Upload(alice_client_, "d\\a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "d\\a.txt", {"abc"}).header_status, 0u);
  std::string alice_file = storage_.path() + kAliceId + "/plain";
  std::string group_file = storage_.path() + kGroupId + "/plain";
  for (const std::string& path : {alice_file, group_file}) {
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, "x").ok());
  }
  size_t queued = QueuedActions(kCarolId).size();
  const std::string file = "<file>d\\a.txt</file><newfile>plain</newfile>";
  const std::string folder = "<folder>d</folder><newfolder>plain</newfolder>";
  // A missing source would make the target, which a regular file holds.
  const std::string made = "<folder>nothere</folder><newfolder>plain</newfolder>";
  struct Case {
    const char* name;
    bool sync;
    TransferClient::Handler handler;
    const std::string& elements;
  } cases[] = {
      {"archive file", false, &CFileHost::RenameFile, file},
      {"archive folder", false, &CFileHost::RenameFolder, folder},
      {"sync file", true, &CFileHost::RenameFile, file},
      {"sync folder", true, &CFileHost::RenameFolder, folder},
      {"archive folder made", false, &CFileHost::RenameFolder, made},
      {"sync folder made", true, &CFileHost::RenameFolder, made},
  };
  for (const Case& c : cases) {
    Answer answer = c.sync ? Bob(c.handler, c.elements) : Alice(c.handler, c.elements);
    EXPECT_EQ(answer.header_status, 300u) << c.name;
  }
  EXPECT_TRUE(FolderHasIndexFile(AliceRoot(), "d/a.txt/"));
  EXPECT_TRUE(FolderHasIndexFile(GroupRoot(), "d/a.txt/"));
  EXPECT_EQ(Read(alice_file), "x");
  EXPECT_EQ(Read(group_file), "x");
  EXPECT_EQ(QueuedActions(kCarolId).size(), queued);
}

// A lone "\" is the empty client path: the root is never a stored file.
TEST_F(TreeChangeTest, DeletingTheEmptyPathChangesNothing) {
  ASSERT_EQ(Upload(alice_client_, "a.txt", {"abc"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "a.txt", {"abc"}).header_status, 0u);
  size_t queued = QueuedActions(kCarolId).size();
  for (const char* file : {"", "\\"}) {
    std::string elements = std::string("<file>") + file + "</file>";
    for (const Answer& answer :
         {Alice(&CFileHost::DeleteFile, elements), Bob(&CFileHost::DeleteFile, elements)}) {
      EXPECT_EQ(answer.header_status, 0u) << file;
      EXPECT_EQ(answer["existed"], "0") << file;
    }
  }
  EXPECT_EQ(Names(AliceFolder("")), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Names(GroupFolder("")), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(QueuedActions(kCarolId).size(), queued);
}

// A path the file system could not hold, or deeper than the setting allows,
// is refused before anything is made or queued.
TEST_F(TreeChangeTest, PathsPastTheBoundsAnswer107AndMakeAndQueueNothing) {
  master_->MaxPathDepth = 4;
  const std::string long_name(256, 'n');
  const std::string long_path = std::string(130000, 'p');
  struct Case {
    TransferClient::Handler handler;
    std::string elements;
    uint32_t status;
  } cases[] = {
      {&CFileHost::RenameFolder, "<folder>x</folder><newfolder>a\\b\\c\\d</newfolder>", 0},
      {&CFileHost::RenameFolder, "<folder>x</folder><newfolder>a\\b\\c\\d\\e</newfolder>", 107},
      {&CFileHost::RenameFolder, "<folder>x</folder><newfolder>" + long_name + "</newfolder>", 107},
      {&CFileHost::RenameFolder, "<folder>a\\b\\c\\d\\e</folder><newfolder>y</newfolder>", 107},
      {&CFileHost::DeleteFolder, "<folder>" + long_path + "</folder>", 107},
      {&CFileHost::DeleteFolder, "<folder>a\\" + long_name + "</folder>", 107},
      {&CFileHost::DeleteFile, "<file>a\\b\\c\\d\\e</file>", 107},
      {&CFileHost::RenameFile, "<file>a</file><newfile>" + long_name + "</newfile>", 107},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements.substr(0, 60));
    EXPECT_EQ(Bob(c.handler, c.elements).header_status, c.status);
  }
  EXPECT_EQ(bob_client_.UploadPiece("a\\" + long_name, "", 0, Bytes("x")).header_status, 107u);
  EXPECT_EQ(bob_client_.UploadPiece("a\\b\\c\\d\\e", "", 0, Bytes("x")).header_status, 107u);
  // Only the first rename made its folders and told the group.
  EXPECT_TRUE(IsDirectory(GroupFolder("a/b/c/d")));
  EXPECT_EQ(Names(GroupFolder("a/b/c/d")), std::vector<std::string>{});
  EXPECT_EQ(Names(GroupFolder("")), std::vector<std::string>{"a"});
  EXPECT_EQ(QueuedActions(kCarolId).size(), 1u);
}

// A rename that would carry a stored file past the depth or the length bound
// is refused before anything is made, moved, recorded or queued; one that
// brings it exactly to the bound is served. Each source holds s1\s2\f.bin.
TEST_F(TreeChangeTest, RenamesThatWouldCarryAFilePastTheBoundsAnswer107AndMoveNothing) {
  master_->MaxPathDepth = kDefaultMaxPathDepth;
  // Each target its own, so that no row meets what another one moved.
  auto deep = [](size_t components, char last) {
    std::string path;
    for (size_t i = 1; i < components; ++i) path += "d\\";
    return path + last;
  };
  auto long_path = [](size_t bytes, char filler) {  // components of 255 bytes but the last
    std::string path;
    while (path.size() < bytes) {
      if (!path.empty()) path += "\\";
      path += std::string(std::min<size_t>(255, bytes - path.size()), filler);
    }
    return path;
  };
  const size_t past_depth = kDefaultMaxPathDepth - 3 + 1;  // s1, s2 and f.bin below it
  const size_t past_bytes = kMaxPathBytes - std::string("\\s1\\s2\\f.bin").size() + 1;
  struct Case {
    bool sync;
    TransferClient::Handler handler;
    std::string target;
    uint32_t status;
  } cases[] = {
      {true, &CFileHost::RenameFolder, deep(past_depth, 'a'), 107},
      {false, &CFileHost::RenameFolder, deep(past_depth, 'b'), 107},
      {false, &CFileHost::RenameFolder, long_path(past_bytes, 'c'), 107},
      {true, &CFileHost::RenameFile, deep(past_depth, 'e'), 107},
      {false, &CFileHost::RenameFile, deep(past_depth, 'f'), 107},
      {true, &CFileHost::RenameFolder, deep(past_depth - 1, 'g'), 0},
      {false, &CFileHost::RenameFolder, long_path(past_bytes - 1, 'h'), 0},
  };
  // A file's rename makes no folder: the deep targets' folder is there.
  std::string parent = deep(past_depth - 1, 'd');
  std::replace(parent.begin(), parent.end(), '\\', '/');
  ASSERT_TRUE(platform::CreateFolders(AliceFolder(parent)).ok());
  ASSERT_TRUE(platform::CreateFolders(GroupFolder(parent)).ok());
  int row = 0;
  for (const Case& c : cases) {
    std::string source = "top" + std::to_string(row++);
    SCOPED_TRACE(source);
    TransferClient& client = c.sync ? bob_client_ : alice_client_;
    auto is_folder = [&](const std::string& client_path) {
      std::string path = client_path;
      std::replace(path.begin(), path.end(), '\\', '/');
      return (c.sync ? GroupRoot() : AliceRoot()).IsFolder(path);
    };
    const std::string file = "\\s1\\s2\\f.bin";
    ASSERT_EQ(Upload(client, source + file, {"abc"}).header_status, 0u);
    std::string version;
    if (c.sync) version = "<v><fid>" + Index(source + "/s1/s2/f.bin").back() + "</fid></v>";
    size_t queued = QueuedActions(kCarolId).size();
    std::string elements =
        c.handler == &CFileHost::RenameFolder
            ? "<folder>" + source + "</folder><newfolder>" + c.target + "</newfolder>"
            : "<file>" + source + "</file><newfile>" + c.target + "</newfile>";
    Answer renamed = Send(client, c.sync ? bob_.get() : alice_.get(), c.handler, elements);
    EXPECT_EQ(renamed.header_status, c.status);
    std::string kept = c.status == 0 ? c.target : source;
    EXPECT_EQ(client.DownloadInitialize(kept + file, "f.bin", version)["status"], "0");
    EXPECT_NE(is_folder(source), c.status == 0);
    EXPECT_EQ(is_folder(c.target), c.status == 0);
    if (c.sync) {
      EXPECT_EQ(QueuedActions(kCarolId).size(), queued + (c.status == 0 ? 1 : 0));
    }
  }
}

TEST_F(TreeChangeTest, SyncUserWithoutGroupAndOtherTypesAreRefused) {
  SetField(bob_, &CUser::SyncGroupId, "");
  EXPECT_EQ(Bob(&CFileHost::DeleteFolder, "<folder></folder>").header_status, 107u);
  EXPECT_EQ(Bob(&CFileHost::RenameFolder, "<folder>a</folder><newfolder>b</newfolder>")
                .header_status, 107u);
  EXPECT_TRUE(IsDirectory(storage_.path()));
  SetField(bob_, &CUser::SyncGroupId, kGroupId);
  bob_->UserType = 7;
  EXPECT_TRUE(CreateFolderPath(storage_.path() + kBobId + "/a/").ok());
  EXPECT_EQ(Bob(&CFileHost::DeleteFile, "<file>a</file>").header_status, 99999u);
  EXPECT_EQ(Bob(&CFileHost::RenameFile, "<file>a</file><newfile>b</newfile>").header_status,
            99999u);
  EXPECT_TRUE(IsDirectory(storage_.path() + kBobId + "/a/"));
}

}  // namespace
}  // namespace testing_frames
