// TransferTest: the fixture of the upload and download tests: an archive user
// and two members of one sync group, each with an open session.
#ifndef TESTING_TRANSFER_FIXTURE_H_
#define TESTING_TRANSFER_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/auto_cs_lock.h"
#include "filehost/file_host.h"
#include "filehost/stored_file_layout.h"
#include "host/sync_action.h"
#include "platform/confined_root.h"
#include "platform/file_system.h"
#include "testing/shared_master.h"
#include "testing/recorded_events.h"
#include "testing/test_folder.h"
#include "testing/transfer_client.h"
#include "testing/utf16_file.h"

namespace testing_frames {

// Sets up a three-user transfer scene on the shared master and gives tests the means to drive it
// and look at what it left behind. SetUp starts from the cleared master, sets its host identity
// and flags, lists the users with open sessions and binds a client to each. Requests then go from
// a client through host_ to the master's databases and the storage folder. The reading helpers
// look at that folder and at the queued actions directly, not through the host's answers.
inline constexpr char kAliceId[] = "1a2b3c4d-0000-4000-8000-00000000a11c";
inline constexpr char kBobId[] = "2b3c4d5e-0000-4000-8000-000000000b0b";
inline constexpr char kCarolId[] = "3c4d5e6f-0000-4000-8000-0000000ca201";
inline constexpr char kGroupId[] = "9f8e7d6c-0000-4000-8000-00000000960f";

// The span only views the string, so `text` must outlive its use; a temporary lasts until the end
// of the full expression that makes the call.
inline std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class TransferTest : public SharedMasterTest {
 protected:
  // The base call comes first because it empties the user list and zeroes EventMask; run later, it
  // would undo the steps below.
  void SetUp() override {
    SharedMasterTest::SetUp();
    {
      CAutoCsLock hold(&master_->SettingsLock);
      master_->HostId = "7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f";
    }
    master_->SetHostKey("7d2e4f06-9a1b-4c3d-b5e7-1f2a3c4d5e6f");
    // The base fixture's clearing doesn't touch these two flags, so a value left by an earlier
    // test is reset here.
    master_->Paused = master_->CancelRequested = false;
    master_->EventMask = ~uint64_t{0};
    // Alice has no sync group and her files are looked up under her own id, while bob and carol
    // share the folder named by kGroupId.
    alice_ = AddSessionUser(master_, kAliceId, "alice", UT_Archive, "", storage_.path(),
                            "aaaaaaaa-1111-4111-8111-111111111111");
    bob_ = AddSessionUser(master_, kBobId, "bob", UT_Sync, kGroupId, storage_.path(),
                          "bbbbbbbb-2222-4222-8222-222222222222");
    carol_ = AddSessionUser(master_, kCarolId, "carol", UT_Sync, kGroupId, storage_.path(),
                            "cccccccc-3333-4333-8333-333333333333");
    // Bound only now because the users didn't exist when the members were made; the clients hold
    // plain pointers, and alice_, bob_ and carol_ keep references to the users.
    alice_client_ = TransferClient(&host_, alice_.get());
    bob_client_ = TransferClient(&host_, bob_.get());
    carol_client_ = TransferClient(&host_, carol_.get());
  }

  // The stored-file folders of the archive user and of the sync group.
  std::string AliceFolder(const std::string& path) const {
    // A stored file is itself a folder: "docs/a.txt" gives the storage path, the id, then
    // "/docs/a.txt/".
    return storage_.path() + kAliceId + "/" + path + "/";
  }
  std::string GroupFolder(const std::string& path) const {
    return storage_.path() + kGroupId + "/" + path + "/";
  }

  // The storage roots of the archive user and of the sync group, for the
  // layout calls, which take a root and a stored-file folder below it.
  platform::ConfinedRoot AliceRoot() const { return OpenRoot(kAliceId); }
  platform::ConfinedRoot GroupRoot() const { return OpenRoot(kGroupId); }
  platform::ConfinedRoot OpenRoot(const std::string& leaf) const {
    platform::Result<platform::ConfinedRoot> root =
        platform::ConfinedRoot::Open(storage_.path() + leaf);
    // A non-fatal check, as gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_TRUE(root.ok()) << root.status().ToString();
    // A missing root reads as the storage folder, which holds no stored file.
    if (!root.ok()) root = platform::ConfinedRoot::Open(storage_.path());
    return std::move(root).value();
  }

  // A failed read marks the test failed and yields an empty string.
  static std::string Read(const std::string& path) {
    std::string content;
    platform::Result<std::string> content_read = platform::ReadWholeFile(path);
    EXPECT_TRUE(content_read.ok()) << content_read.status().ToString() << path;
    if (content_read.ok()) content = std::move(content_read).value();
    return content;
  }

  // A folder that can't be listed gives an empty list without failing the test, so an empty result
  // doesn't prove that the folder exists.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    if (platform::Result<std::vector<platform::DirEntry>> entries_read =
            platform::ListDirectory(folder, "*");
        entries_read.ok()) {
      entries = std::move(entries_read).value();
    }
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
  }

  // The version index as the host writes it.
  static std::string IndexFile(const std::vector<std::string>& fids) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    // No ids give the self-closed element; otherwise the ids follow in the order given, one per
    // line.
    if (fids.empty()) return Utf16File(text + "<files/>\n");
    text += "<files>\n";
    for (const auto& fid : fids) text += "  <file>" + fid + "</file>\n";
    return Utf16File(text + "</files>\n");
  }

  // Uploads `pieces` as one file and finalizes it; the finalize's answer.
  Answer Upload(TransferClient& client, const std::string& file,
                const std::vector<std::string>& pieces, const std::string& client_xml = "") {
    std::string fid;
    int64_t size = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      Answer piece = client.UploadPiece(file, fid, static_cast<int64_t>(i), Bytes(pieces[i]));
      EXPECT_EQ(piece.header_status, 0u) << piece.text;
      // The first piece goes out with an empty fid, and each later one carries the fid from the
      // answer before it. Pieces "abc" and "de" are sent as indexes 0 and 1, then finalized with
      // size 5 and count 2.
      fid = piece["fid"];
      size += static_cast<int64_t>(pieces[i].size());
    }
    return client.UploadFinalize(file, fid, size, static_cast<int64_t>(pieces.size()), client_xml);
  }

  // A failed query also returns an empty list, with no test failure.
  std::vector<SyncAction> QueuedActions(const std::string& user_id) {
    std::vector<SyncAction> actions;
    auto query = master_->SyncActionsDatabase.QueryActions(user_id);
    if (!query.ok()) return actions;
    SyncAction action;
    while (master_->SyncActionsDatabase.ReadNextAction(query->get(), user_id, nullptr, &action)) {
      actions.push_back(action);
    }
    master_->SyncActionsDatabase.FreeResult(std::move(query).value());
    return actions;
  }

  // Declared first, so destroyed last: the folder is removed after the clients, host_ and the user
  // references are gone.
  TestFolder storage_;
  platform::ComPtr<CUser> alice_, bob_, carol_;
  CFileHost host_{master_};
  TransferClient alice_client_{nullptr, nullptr};
  TransferClient bob_client_{nullptr, nullptr};
  TransferClient carol_client_{nullptr, nullptr};
};

}  // namespace testing_frames

#endif  // TESTING_TRANSFER_FIXTURE_H_
