// End-to-end test: the built program on a private dbus-daemon, driven over
// the bus only, as the administration program and the relay drive it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "filehost/escape_xml_text.h"
#include "filehost/stored_file_layout.h"
#include "host/sync_action.h"
#include "host/sync_actions_database.h"
#include "interfaces/zav_serve_lib.h"
#include "platform/file_system.h"
#include "platform/time.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"
#include "testing/running_host.h"
#include "testing/sha1_of.h"

namespace {

using testing_bus::BusAdmin;
using testing_bus::HistoryRow;
using testing_bus::NewUser;
using testing_frames::Answer;
using testing_frames::BusFileHostClient;
using testing_frames::FileHostConnection;
using testing_frames::SyncActionRow;

constexpr size_t kPiece = 64 * 1024;

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

struct SampleFile {
  std::string path;  // as the client names it
  std::string bytes;
};

// Of 0 bytes, 1 byte, one piece and many pieces (the last one short), with
// names holding spaces, non-ASCII and "&".
std::vector<SampleFile> SampleFiles() {
  return {
      {"empty file.txt", ""},
      {"ein Byte \xC3\xA4.txt", RandomBytes(1, 1)},
      {"Reports & Notes\\one piece.bin", RandomBytes(kPiece, 2)},
      {"Reports & Notes\\\xC3\x9Cnic\xC3\xB6"
       "de \xE6\x97\xA5\xE6\x9C\xAC\\many pieces & more.bin",
       RandomBytes(5 * kPiece + 777, 3)},
  };
}

int64_t TotalSize(const std::vector<SampleFile>& files) {
  int64_t total = 0;
  for (const SampleFile& file : files) total += static_cast<int64_t>(file.bytes.size());
  return total;
}

int64_t PieceCount(const std::string& bytes) {
  return static_cast<int64_t>((bytes.size() + kPiece - 1) / kPiece);
}

std::vector<int32_t> EventIds(const std::vector<HistoryRow>& rows) {
  std::vector<int32_t> ids;
  for (const HistoryRow& row : rows) ids.push_back(row.event_id);
  return ids;
}

class ZavserveEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.ready());
    ASSERT_TRUE(host_.Register());
    ASSERT_TRUE(host_.Start()) << Output();
    ReadHostId();
    storage_ = host_.root() + "/storage";
  }

  void ReadHostId() {
    std::optional<std::string> id = admin_.HostId();
    ASSERT_TRUE(id && !id->empty());
    host_id_ = *id;
  }

  std::string Output() const {
    std::string text;
    if (platform::Result<std::string> text_read = platform::ReadWholeFile(host_.output_path());
        text_read.ok()) {
      text = std::move(text_read).value();
    }
    return text;
  }

  std::unique_ptr<FileHostConnection> Connect(const std::string& user_id) {
    auto connection = std::make_unique<FileHostConnection>(host_.address(), user_id);
    EXPECT_FALSE(connection->file_host.empty());
    return connection;
  }

  // Logs in with `password`, activating the account with `access_id` first
  // when one is given.
  void LogIn(BusFileHostClient& client, const std::string& name, const std::string& password,
             const std::string& access_id = "") {
    Answer answer = client.Login(host_id_, name, password, access_id);
    ASSERT_EQ(answer.header_status, 0u) << client.bus_error() << answer.text;
    ASSERT_EQ(answer["status"], "0");
    ASSERT_EQ(answer["sessionid"].size(), 36u) << answer.text;
  }

  // Uploads every file in pieces and checks each finalize's answer.
  static std::vector<std::string> UploadAll(BusFileHostClient& client, const std::vector<SampleFile>& files,
                                            bool with_client_section = false) {
    std::vector<std::string> fids;
    for (const SampleFile& file : files) {
      std::string section;
      if (with_client_section) {
        section = "<c><fsize>" + std::to_string(file.bytes.size()) +
                  "</fsize><creationdate>131</creationdate><modificationdate>132</modificationdate></c>";
      }
      Answer done = client.Upload(file.path, file.bytes, kPiece, section);
      EXPECT_EQ(done.header_status, 0u) << file.path << ": " << done.text;
      EXPECT_EQ(done["fs"], std::to_string(file.bytes.size())) << file.path;
      EXPECT_EQ(done.Number("totalpieces"), PieceCount(file.bytes)) << file.path;
      EXPECT_EQ(done["hash"], Sha1Of(file.bytes)) << file.path;
      EXPECT_EQ(done["fid"].size(), 36u) << file.path;
      fids.push_back(done["fid"]);
    }
    return fids;
  }

  // Downloads each file (the sync version `fids` names, when given) and
  // compares bytes and digest.
  static void ExpectDownloads(BusFileHostClient& client, const std::vector<SampleFile>& files,
                              const std::vector<std::string>& fids = {}) {
    for (size_t i = 0; i < files.size(); ++i) {
      testing_frames::Download got = client.DownloadFile(files[i].path, fids.empty() ? "" : fids[i]);
      ASSERT_TRUE(got.complete) << files[i].path << ": " << got.initialize.text;
      EXPECT_EQ(got.initialize.Number("totalpieces"), PieceCount(files[i].bytes)) << files[i].path;
      EXPECT_EQ(got.initialize["hash"], Sha1Of(files[i].bytes)) << files[i].path;
      EXPECT_EQ(got.bytes.size(), files[i].bytes.size()) << files[i].path;
      EXPECT_TRUE(got.bytes == files[i].bytes) << files[i].path;
      EXPECT_EQ(Sha1Of(got.bytes), Sha1Of(files[i].bytes)) << files[i].path;
    }
  }

  using Listing = std::vector<std::string>;
  // The stored files and the folders of each folder, as the client sees them.
  static std::map<std::string, std::pair<Listing, Listing>> Tree(BusFileHostClient& client,
                                                                 const std::vector<std::string>& folders) {
    std::map<std::string, std::pair<Listing, Listing>> tree;
    for (const std::string& folder : folders) {
      Answer failure;
      tree[folder] = {client.List("GetFileInfo", folder, &failure),
                      client.List("GetFolderInfo", folder, &failure)};
      EXPECT_EQ(failure.text, "") << folder;
    }
    return tree;
  }

  // The sample files' tree, as every story uploads it.
  static std::map<std::string, std::pair<Listing, Listing>> SampleTree() {
    return {
        {"", {{"ein Byte \xC3\xA4.txt", "empty file.txt"}, {"Reports & Notes"}}},
        {"Reports & Notes",
         {{"one piece.bin"},
          {"\xC3\x9Cnic\xC3\xB6"
           "de \xE6\x97\xA5\xE6\x9C\xAC"}}},
        {"Reports & Notes\\\xC3\x9Cnic\xC3\xB6"
         "de \xE6\x97\xA5\xE6\x9C\xAC",
         {{"many pieces & more.bin"}, {}}},
    };
  }
  static std::vector<std::string> SampleFolders() {
    std::vector<std::string> folders;
    for (const auto& [folder, lists] : SampleTree()) folders.push_back(folder);
    return folders;
  }

  // Hands out the member's queued actions (up to one answer's worth) without
  // acknowledging them; the transaction id goes to `transaction`.
  static std::vector<SyncActionRow> Queued(BusFileHostClient& member, std::string* transaction = nullptr) {
    Answer answer = member.SyncDatabase("", true);
    EXPECT_EQ(answer.header_status, 0u) << answer.text;
    std::vector<SyncActionRow> rows = testing_frames::SyncActionRows(answer);
    EXPECT_EQ(answer.Number("count"), static_cast<int64_t>(rows.size()));
    if (transaction != nullptr) *transaction = answer["transaction"];
    return rows;
  }

  std::vector<HistoryRow> History() {
    std::optional<std::vector<HistoryRow>> rows = admin_.History();
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<HistoryRow>{});
  }

  RunningHost host_{ZAVSERVE_PROGRAM};
  BusAdmin admin_{host_.admin()};
  std::string host_id_;
  std::string storage_;
};

TEST_F(ZavserveEndToEndTest, ArchiveUserStoresListsDownloadsRenamesAndDeletesWithTheHistoryTheMaskAllows) {
  // The fresh host has recorded its start, and only that.
  std::vector<HistoryRow> history = History();
  ASSERT_EQ(EventIds(history), std::vector<int32_t>{ENID_Startup});
  EXPECT_EQ(history[0].source, EST_System);

  // Logins and uploads are recorded, downloads not (yet), logouts not at all.
  ASSERT_TRUE(admin_.SetEventEnabled(ENID_FileUploaded, true));
  ASSERT_TRUE(admin_.SetEventEnabled(ENID_UserLogout, false));
  std::string alice = admin_.AddUser({"alice & co", "ACT-7731", storage_, UT_Archive, ""});
  ASSERT_FALSE(alice.empty());
  auto connection = Connect(alice);
  BusFileHostClient& client = connection->client;

  // A login with the wrong password is refused; the activation code sets one.
  EXPECT_NE(client.Login(host_id_, "alice & co", "not yet", "").header_status, 0u);
  LogIn(client, "alice & co", "p\xC3\xA4ss word", "ACT-7731");

  std::vector<SampleFile> files = SampleFiles();
  UploadAll(client, files);
  EXPECT_EQ(Tree(client, SampleFolders()), SampleTree());
  ExpectDownloads(client, files);
  Answer stats = client.Request("GetStats", "");
  ASSERT_EQ(stats.header_status, 0u) << stats.text;
  EXPECT_EQ(stats.Number("ub"), TotalSize(files));

  // Downloads are recorded once the mask takes them.
  ASSERT_TRUE(admin_.SetEventEnabled(ENID_FileDownloaded, true));
  ExpectDownloads(client, {files[3]});

  // An archive file is renamed, never over another; a folder is renamed
  // and the tree below goes with it; deletions take files and folders.
  Answer renamed =
      client.Request("RenameFile", "<file>ein Byte \xC3\xA4.txt</file><newfile>empty file.txt</newfile>");
  EXPECT_EQ(renamed.header_status, 301u);
  renamed = client.Request(
      "RenameFile",
      "<file>ein Byte \xC3\xA4.txt</file><newfile>Reports &amp; Notes\\one &amp; only.txt</newfile>");
  EXPECT_EQ(renamed.header_status, 0u) << renamed.text;
  Answer folder = client.Request(
      "RenameFolder",
      "<folder>Reports &amp; Notes</folder><newfolder>Archiv 2026 &amp; \xC3\xA4lter</newfolder>");
  EXPECT_EQ(folder.header_status, 0u) << folder.text;
  EXPECT_EQ(folder["existed"], "1");
  const std::string moved = "Archiv 2026 & \xC3\xA4lter";
  ExpectDownloads(client,
                  {{moved + "\\one & only.txt", files[1].bytes},
                   {moved + files[3].path.substr(std::string("Reports & Notes").size()), files[3].bytes}});
  Answer deleted =
      client.Request("DeleteFile", "<file>" + EscapeXmlText(moved + "\\one piece.bin") + "</file>");
  EXPECT_EQ(deleted.header_status, 0u) << deleted.text;
  EXPECT_EQ(deleted["existed"], "1");
  EXPECT_EQ(client.DownloadInitialize(moved + "\\one piece.bin", "c").header_status, 108u);
  Answer gone = client.Request("DeleteFolder", "<folder>" + EscapeXmlText(moved) + "</folder>");
  EXPECT_EQ(gone.header_status, 0u) << gone.text;
  EXPECT_EQ(gone["existed"], "1");
  EXPECT_EQ(Tree(client, {""}),
            (std::map<std::string, std::pair<Listing, Listing>>{{"", {{"empty file.txt"}, {}}}}));

  // After the logout the session is gone (and the mask keeps logouts out
  // of the history).
  EXPECT_EQ(client.Logout().header_status, 0u);
  EXPECT_EQ(client.Request("GetStats", "").header_status, 107u);
  LogIn(client, "alice & co", "p\xC3\xA4ss word");
  EXPECT_EQ(client.Request("GetStats", "").header_status, 0u);

  // The history: the start, the login (the refused one is no event), an
  // upload per file, only the three downloads after the mask took them (the
  // one of a deleted file found nothing), no logout, the second login.
  history = History();
  std::vector<int32_t> expected = {
      ENID_Startup,      ENID_UserLogin,      ENID_FileUploaded,   ENID_FileUploaded,   ENID_FileUploaded,
      ENID_FileUploaded, ENID_FileDownloaded, ENID_FileDownloaded, ENID_FileDownloaded, ENID_UserLogin};
  ASSERT_EQ(EventIds(history), expected);
  for (size_t i = 1; i < history.size(); ++i) {
    EXPECT_EQ(history[i].source, EST_User) << i;
    EXPECT_EQ(history[i].strings[0], alice) << i;
  }
}

// One stored-file action as the other member must receive it.
struct ExpectedAction {
  int action;
  std::string source_name;
  std::string target_name;
  std::string fid;  // empty: any new version id
  int64_t size;
};

void ExpectActions(const std::vector<SyncActionRow>& rows, const std::vector<ExpectedAction>& expected) {
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].action, expected[i].action) << i;
    EXPECT_EQ(rows[i].source_name, expected[i].source_name) << i;
    EXPECT_EQ(rows[i].target_name, expected[i].target_name) << i;
    if (expected[i].fid.empty()) {
      EXPECT_EQ(rows[i].fid.size(), 36u) << i;
    } else {
      EXPECT_EQ(rows[i].fid, expected[i].fid) << i;
    }
    EXPECT_EQ(rows[i].size, expected[i].size) << i;
    EXPECT_FALSE(rows[i].sync_id.empty()) << i;
  }
}

std::vector<ExpectedAction> StoredActions(const std::vector<SampleFile>& files,
                                          const std::vector<std::string>& fids) {
  std::vector<ExpectedAction> actions;
  for (size_t i = 0; i < files.size(); ++i) {
    actions.push_back(
        {SAT_FileStored, files[i].path, "", fids[i], static_cast<int64_t>(files[i].bytes.size())});
  }
  return actions;
}

TEST_F(ZavserveEndToEndTest, SyncMemberReceivesDownloadsAndAcknowledgesEveryChangeOfTheOther) {
  std::string group = admin_.AddSyncGroup("Team & Co", storage_);
  ASSERT_FALSE(group.empty());
  std::string bob_id = admin_.AddUser({"bob", "ACT-B0B", storage_, UT_Sync, group});
  std::string carol_id = admin_.AddUser({"carol", "ACT-CA201", storage_, UT_Sync, group});
  ASSERT_FALSE(bob_id.empty());
  ASSERT_FALSE(carol_id.empty());
  auto bob_connection = Connect(bob_id);
  auto carol_connection = Connect(carol_id);
  BusFileHostClient& bob = bob_connection->client;
  BusFileHostClient& carol = carol_connection->client;
  LogIn(bob, "bob", "bob's secret", "ACT-B0B");
  LogIn(carol, "carol", "carol's secret", "ACT-CA201");

  // Bob stores the files; both see them in the group's one tree.
  std::vector<SampleFile> files = SampleFiles();
  std::vector<std::string> fids = UploadAll(bob, files, true);
  EXPECT_EQ(Tree(bob, SampleFolders()), SampleTree());
  EXPECT_EQ(Tree(carol, SampleFolders()), SampleTree());

  // Carol is told of each version; unacknowledged, the same actions come
  // again; she downloads each and acknowledges them. Bob hears nothing of
  // his own changes.
  std::string transaction;
  ExpectActions(Queued(carol, &transaction), StoredActions(files, fids));
  std::vector<SyncActionRow> again = Queued(carol, &transaction);
  ExpectActions(again, StoredActions(files, fids));
  ExpectDownloads(carol, files, fids);
  Answer acknowledged = carol.SyncDatabase(transaction, true);
  ASSERT_EQ(acknowledged.header_status, 0u) << acknowledged.text;
  EXPECT_EQ(acknowledged["count"], "0");
  EXPECT_TRUE(Queued(bob).empty());

  // Bob renames and deletes a file, then renames and deletes a folder.
  const std::string unicode =
      "\xC3\x9Cnic\xC3\xB6"
      "de \xE6\x97\xA5\xE6\x9C\xAC";
  struct Change {
    const char* member;
    std::string elements;
  } changes[] = {
      {"RenameFile",
       "<file>ein Byte \xC3\xA4.txt</file><newfile>Reports &amp; Notes\\ein Byte \xC3\xA4.txt</newfile>"},
      {"DeleteFile", "<file>empty file.txt</file>"},
      {"RenameFolder", "<folder>Reports &amp; Notes\\" + unicode + "</folder><newfolder>Neu &amp; " +
                           unicode + "</newfolder>"},
      {"DeleteFolder", "<folder>Neu &amp; " + unicode + "</folder>"},
  };
  for (const Change& change : changes) {
    Answer answer = bob.Request(change.member, change.elements);
    EXPECT_EQ(answer.header_status, 0u) << change.member << ": " << answer.text;
  }
  std::vector<SyncActionRow> rows = Queued(carol, &transaction);
  ExpectActions(
      rows, {
                {SAT_FileRenamed, files[1].path, "Reports & Notes\\" + files[1].path, fids[1], 0},
                {SAT_FileDeleted, files[0].path, "", "", 0},
                {SAT_FolderRenamed, "Reports & Notes\\" + unicode, "Neu & " + unicode, FolderActionFileId, 0},
                {SAT_FolderDeleted, "Neu & " + unicode, "", FolderActionFileId, 0},
            });
  ASSERT_EQ(rows.size(), 4u);
  // The deletion is a version of no bytes; the renamed file keeps its bytes.
  testing_frames::Download deletion = carol.DownloadFile(files[0].path, rows[1].fid);
  EXPECT_TRUE(deletion.complete) << deletion.initialize.text;
  EXPECT_EQ(deletion.initialize["hash"], kEmptyFileHash);
  EXPECT_EQ(deletion.bytes, "");
  ExpectDownloads(carol, {{"Reports & Notes\\" + files[1].path, files[1].bytes}}, {fids[1]});
  EXPECT_EQ(Tree(carol, {"", "Reports & Notes"}),
            (std::map<std::string, std::pair<Listing, Listing>>{
                {"", {{"empty file.txt"}, {"Reports & Notes"}}},
                {"Reports & Notes", {{"ein Byte \xC3\xA4.txt", "one piece.bin"}, {}}}}));
  EXPECT_EQ(carol.SyncDatabase(transaction, true)["count"], "0");

  // And the other way round: Carol's new file reaches Bob.
  SampleFile reply = {"Antwort & \xC3\xA9t\xC3\xA9.txt", RandomBytes(3 * kPiece + 1, 9)};
  std::vector<std::string> reply_fid = UploadAll(carol, {reply}, true);
  rows = Queued(bob, &transaction);
  ExpectActions(rows, StoredActions({reply}, reply_fid));
  ExpectDownloads(bob, {reply}, reply_fid);
  EXPECT_EQ(bob.SyncDatabase(transaction, true)["count"], "0");
  EXPECT_TRUE(Queued(carol).empty());
}

TEST_F(ZavserveEndToEndTest, UsersGroupsFilesQueuesAndHistorySurviveSigtermAndRestart) {
  ASSERT_TRUE(admin_.SetEventEnabled(ENID_FileUploaded, true));
  std::string alice_id = admin_.AddUser({"alice", "ACT-A11CE", storage_, UT_Archive, ""});
  std::string group = admin_.AddSyncGroup("Team & Co", storage_);
  std::string bob_id = admin_.AddUser({"bob", "ACT-B0B", storage_, UT_Sync, group});
  std::string carol_id = admin_.AddUser({"carol", "ACT-CA201", storage_, UT_Sync, group});
  std::vector<SampleFile> files = SampleFiles();
  std::vector<std::string> fids;
  std::vector<ExpectedAction> queued;
  {
    auto alice = Connect(alice_id);
    auto bob = Connect(bob_id);
    auto carol = Connect(carol_id);
    LogIn(alice->client, "alice", "alice's secret", "ACT-A11CE");
    LogIn(bob->client, "bob", "bob's secret", "ACT-B0B");
    LogIn(carol->client, "carol", "carol's secret", "ACT-CA201");
    UploadAll(alice->client, files);
    fids = UploadAll(bob->client, files, true);
    ASSERT_EQ(bob->client.Request("RenameFile", "<file>empty file.txt</file><newfile>leer.txt</newfile>")
                  .header_status,
              0u);
    queued = StoredActions(files, fids);
    queued.push_back({SAT_FileRenamed, "empty file.txt", "leer.txt", fids[0], 0});
    // Handed out to Carol but not acknowledged: still hers after the restart.
    ExpectActions(Queued(carol->client), queued);
  }
  std::vector<HistoryRow> before = History();

  // SIGTERM stops it cleanly; it comes back with the same id.
  EXPECT_EQ(host_.Terminate(), 0);
  // As a kill leaves a sync rename that had moved but not yet told the
  // group: the start tells it.
  const std::string group_root = storage_ + "/" + group + "/";
  ASSERT_TRUE(platform::RenameNoReplace(group_root + "leer.txt", group_root + "kurz.txt").ok());
  {
    CSyncActionsDatabase left;
    ASSERT_TRUE(left.Initialize(host_.data_folder() + "Cache", "syncactions.db").ok());
    ASSERT_TRUE(left.AddRenameIntent({bob_id, group_root, "leer.txt/", "kurz.txt/",
                                      SAT_FileRenamed, "leer.txt", "kurz.txt"})
                    .ok());
  }
  queued.push_back({SAT_FileRenamed, "leer.txt", "kurz.txt", fids[0], 0});
  ASSERT_TRUE(host_.Start()) << Output();
  std::string old_host_id = host_id_;
  ReadHostId();
  EXPECT_EQ(host_id_, old_host_id);

  // Users and group as the administrator made them.
  EXPECT_EQ(testing_bus::GetValue<uint32_t>(host_.admin(), testing_bus::kMasterPath,
                                            testing_bus::kMasterInterface, "get_UserCount", 'u'),
            3u);
  struct ExpectedUser {
    std::string id, name;
    int32_t type;
    std::string group;
  } users[] = {{alice_id, "alice", UT_Archive, ""},
               {bob_id, "bob", UT_Sync, group},
               {carol_id, "carol", UT_Sync, group}};
  for (const ExpectedUser& user : users) {
    std::string path = admin_.UserPath(user.id);
    ASSERT_FALSE(path.empty()) << user.name;
    using testing_bus::GetText;
    using testing_bus::kUserInterface;
    EXPECT_EQ(GetText(host_.admin(), path, kUserInterface, "get_FriendlyName"), user.name);
    EXPECT_EQ(GetText(host_.admin(), path, kUserInterface, "get_StorageFolder"), storage_);
    EXPECT_EQ(GetText(host_.admin(), path, kUserInterface, "get_SyncGroupId"), user.group);
    EXPECT_EQ(testing_bus::GetValue<int32_t>(host_.admin(), path, kUserInterface, "get_UserType", 'i'),
              user.type);
    EXPECT_EQ(testing_bus::GetValue<int>(host_.admin(), path, kUserInterface, "get_IsActivated", 'b'), 1);
  }
  std::string group_path = admin_.SyncGroupPath(group);
  ASSERT_FALSE(group_path.empty());
  EXPECT_EQ(
      testing_bus::GetText(host_.admin(), group_path, testing_bus::kSyncGroupInterface, "get_FriendlyName"),
      "Team & Co");

  // The activated accounts log in with their passwords; files and queue are there.
  auto alice = Connect(alice_id);
  auto bob = Connect(bob_id);
  auto carol = Connect(carol_id);
  LogIn(alice->client, "alice", "alice's secret");
  LogIn(bob->client, "bob", "bob's secret");
  LogIn(carol->client, "carol", "carol's secret");
  EXPECT_EQ(Tree(alice->client, SampleFolders()), SampleTree());
  ExpectDownloads(alice->client, files);
  EXPECT_EQ(alice->client.Request("GetStats", "").Number("ub"), TotalSize(files));
  std::vector<SampleFile> renamed = files;
  renamed[0].path = "kurz.txt";
  ExpectDownloads(bob->client, renamed, fids);
  std::string transaction;
  ExpectActions(Queued(carol->client, &transaction), queued);
  EXPECT_EQ(carol->client.SyncDatabase(transaction, true)["count"], "0");

  // The history kept its rows, then the clean stop and start; the mask
  // still takes uploads.
  std::vector<HistoryRow> after = History();
  ASSERT_GE(after.size(), before.size() + 2);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id) << i;
    EXPECT_EQ(after[i].event_id, before[i].event_id) << i;
  }
  EXPECT_EQ(after[before.size()].event_id, ENID_Shutdown);
  EXPECT_EQ(after[before.size() + 1].event_id, ENID_Startup);
  EXPECT_EQ(
      testing_bus::ReadWritten<int>(
          testing_bus::CallMethod(host_.admin(), testing_bus::kMasterPath, testing_bus::kMasterInterface,
                                  "get_EventNotificationEnabled", "i", ENID_FileUploaded),
          'b'),
      1);
  std::vector<int32_t> uploads_and_logins;
  for (const HistoryRow& row : before) {
    if (row.event_id == ENID_FileUploaded || row.event_id == ENID_UserLogin)
      uploads_and_logins.push_back(row.event_id);
  }
  EXPECT_EQ(std::count(uploads_and_logins.begin(), uploads_and_logins.end(), ENID_FileUploaded), 8);
  EXPECT_EQ(std::count(uploads_and_logins.begin(), uploads_and_logins.end(), ENID_UserLogin), 3);
}

// A chain of folder renames reaches the other member whole and in order
// across a kill and a stop, also after a run whose ids ran ahead of the clock
// (a burst hands out one id per millisecond): the ids after a start go on
// after every id still queued.
TEST_F(ZavserveEndToEndTest, AChainOfFolderRenamesGoesOnInOrderAcrossAKillAndAStop) {
  std::string group = admin_.AddSyncGroup("Chain", storage_);
  std::string bob_id = admin_.AddUser({"bob", "ACT-B0B", storage_, UT_Sync, group});
  std::string carol_id = admin_.AddUser({"carol", "ACT-CA201", storage_, UT_Sync, group});
  std::vector<ExpectedAction> expected;
  int link = 0;
  auto rename_five = [&](const std::string& access_id) {
    auto bob = Connect(bob_id);
    LogIn(bob->client, "bob", "bob's secret", access_id);
    for (int i = 0; i < 5; ++i, ++link) {
      std::string from = "c" + std::to_string(link), to = "c" + std::to_string(link + 1);
      Answer answer = bob->client.Request(
          "RenameFolder", "<folder>" + from + "</folder><newfolder>" + to + "</newfolder>");
      ASSERT_EQ(answer.header_status, 0u) << answer.text;
      expected.push_back({SAT_FolderRenamed, from, to, FolderActionFileId, 0});
    }
  };
  rename_five("ACT-B0B");
  for (bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "killed" : "stopped");
    if (kill) {
      host_.Kill();
    } else {
      ASSERT_EQ(host_.Terminate(), 0);
    }
    {
      CSyncActionsDatabase left;
      ASSERT_TRUE(left.Initialize(host_.data_folder() + "Cache", "syncactions.db").ok());
      SyncAction ahead;
      ahead.ActionType = SAT_FolderRenamed;
      ahead.SyncId = FormatTimestampMilliseconds(platform::CurrentFileTime() / 10'000 + 60'000);
      ahead.FileId = FolderActionFileId;
      ahead.SourceName = ahead.TargetName = "ahead of the clock";
      ASSERT_TRUE(left.AddAction(carol_id, ahead).ok());
      expected.push_back({SAT_FolderRenamed, ahead.SourceName, ahead.TargetName, FolderActionFileId, 0});
    }
    ASSERT_TRUE(host_.Start()) << Output();
    rename_five("");
  }
  auto carol = Connect(carol_id);
  LogIn(carol->client, "carol", "carol's secret", "ACT-CA201");
  ExpectActions(Queued(carol->client), expected);
}

}  // namespace

namespace {

// A start that cannot load the product information is no start: the program
// answers SyncStartup with an error and ends non-zero, saying why.
TEST(ZavserveStartTest, AStartThatCannotLoadEndsTheProgramWithItsReason) {
  RunningHost host(ZAVSERVE_PROGRAM);
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(host.Register());
  // A key of the right length that does not unscramble the built file.
  ASSERT_TRUE(platform::WriteConfigValue(platform::ConfigScope::kMachine, kHostConfigKey,
                                         "ProductInfoKey", "0123456789abcdef"));
  EXPECT_FALSE(host.Start());
  EXPECT_EQ(host.WaitForEnd(), 1);
  std::string output = platform::ReadWholeFile(host.output_path()).value_or("");
  EXPECT_NE(output.find("missing settings: cannot load"), std::string::npos) << output;
  EXPECT_EQ(output.find("Service started/resumed"), std::string::npos) << output;
}

// Off the bus nobody can reach the host: it ends with a failure, for the
// service manager to start it again.
TEST(ZavserveStartTest, AHostThatLosesItsBusEndsWithAFailureAndSaysWhy) {
  PrivateBus bus;
  RunningHost host(ZAVSERVE_PROGRAM, bus.address());
  ASSERT_FALSE(host.StartRegistered().empty());
  bus.Stop();
  EXPECT_EQ(host.WaitForEnd(std::chrono::seconds(60)), 1);
  std::string output = platform::ReadWholeFile(host.output_path()).value_or("");
  EXPECT_NE(output.find("Lost the connection to the bus"), std::string::npos) << output;
}

}  // namespace
