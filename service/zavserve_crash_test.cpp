// Crash test: the built program killed with SIGKILL while 64 clients upload
// over the bus, then started again on the same data, round after round.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/xml_document.h"
#include "host/sync_actions_database.h"
#include "interfaces/zav_serve_lib.h"
#include "testing/bus_calls.h"
#include "testing/bus_file_host_client.h"
#include "testing/running_host.h"
#include "testing/sha1_of.h"

namespace {

using testing_bus::BusAdmin;
using testing_frames::Answer;
using testing_frames::FileHostConnection;

constexpr int kClients = 64;
constexpr int kGroups = 8;
// The kill points: uploads finalized in the round before SIGKILL. The first
// kill comes while most clients are still in their first upload.
constexpr int kKillAfter[] = {1, 16, 48, 96};

struct Group {
  std::string id;
  std::string writer_id, writer_name;
  std::string reader_id, reader_name;
};

std::string Password(const std::string& name) { return name + "'s secret"; }

// An upload the host answered 0 to at its finalize.
struct Stored {
  int group = 0;
  std::string folder;  // the client's folder
  std::string name;
  std::string bytes;
  size_t piece = 0;
  std::string fid;
};

// Each reader's queued actions, as (action, source name, file id).
using Queues = std::map<std::string, std::set<std::tuple<std::string, std::string, std::string>>>;

// A small file of 2 to 4 pieces of up to 8 KiB, the last one short.
std::pair<std::string, size_t> SmallFile(std::mt19937& random) {
  size_t piece = 1024 + random() % (7 * 1024);
  size_t pieces = 2 + random() % 3;
  std::string bytes(piece * (pieces - 1) + 1 + random() % piece, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return {std::move(bytes), piece};
}

// A read-only connection to a database file, so the files stay as the kill
// left them.
class ReadOnlyDatabase {
 public:
  explicit ReadOnlyDatabase(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~ReadOnlyDatabase() { sqlite3_close(db_); }
  ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
  ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

  // Each row's columns as text; nullopt when the statement failed.
  std::optional<std::vector<std::vector<std::string>>> Rows(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (db_ == nullptr || sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return std::nullopt;
    }
    std::vector<std::vector<std::string>> rows;
    int r;
    while ((r = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<std::string>& row = rows.emplace_back();
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(statement);
    if (r != SQLITE_DONE) return std::nullopt;
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

class ZavserveCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_id_ = host_.StartRegistered();
    ASSERT_FALSE(host_id_.empty());
    BusAdmin admin(host_.admin());
    ASSERT_TRUE(admin.SetEventEnabled(ENID_FileUploaded, true));
    std::string storage = host_.root() + "/storage";
    // Each group: a writer whom the clients log in as, and a reader who is
    // queued every change and never acknowledges.
    for (int g = 0; g < kGroups; ++g) {
      Group group;
      group.id = admin.AddSyncGroup("group " + std::to_string(g), storage);
      group.writer_name = "writer " + std::to_string(g);
      group.reader_name = "reader " + std::to_string(g);
      group.writer_id =
          admin.AddUser({group.writer_name, "ACT-W" + std::to_string(g), storage, UT_Sync, group.id});
      group.reader_id =
          admin.AddUser({group.reader_name, "ACT-R" + std::to_string(g), storage, UT_Sync, group.id});
      ASSERT_FALSE(group.id.empty() || group.writer_id.empty() || group.reader_id.empty());
      for (const auto& [id, name, code] : {std::tuple{group.writer_id, group.writer_name, "ACT-W"},
                                           std::tuple{group.reader_id, group.reader_name, "ACT-R"}}) {
        FileHostConnection activation(host_.address(), id);
        Answer login =
            activation.client.Login(host_id_, name, Password(name), std::string(code) + std::to_string(g));
        ASSERT_EQ(login.header_status, 0u) << login.text;
      }
      groups_.push_back(group);
    }
  }

  // Runs the clients and an administrator saving the settings until
  // `kill_after` uploads of this round are finalized, then kills the host.
  void UploadUntilKilled(int round, int kill_after) {
    std::atomic<int> finalized{0};
    std::atomic<int> running{kClients};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        Client(round, c, &finalized);
        --running;
      });
    }
    std::thread administrator([&] { SaveSettingsUntilKilled(round); });
    auto deadline = std::chrono::steady_clock::now() + RunningHost::kPatience;
    while (finalized < kill_after && running > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool reached = finalized >= kill_after;
    host_.Kill();
    for (std::thread& client : clients) client.join();
    administrator.join();
    ASSERT_TRUE(reached) << "round " << round << ": " << finalized << " uploads, " << running
                         << " clients left";
  }

  // One client: its own connection and FileHost object, logged in as its
  // group's writer, uploading files until a request fails.
  void Client(int round, int c, std::atomic<int>* finalized) {
    const Group& group = groups_[c % kGroups];
    FileHostConnection connection(host_.address(), group.writer_id);
    if (connection.file_host.empty()) return;
    if (connection.client.Login(host_id_, group.writer_name, Password(group.writer_name)).header_status != 0)
      return;
    std::mt19937 random(static_cast<uint32_t>(round * kClients + c));
    for (int n = 0;; ++n) {
      Stored file;
      file.group = c % kGroups;
      file.folder = "client " + std::to_string(c);
      file.name = "round " + std::to_string(round) + " file " + std::to_string(n) + " & \xC3\xBC.bin";
      auto [bytes, piece] = SmallFile(random);
      std::string finalize_fid;
      Answer done = connection.client.Upload(file.folder + "\\" + file.name, bytes, piece, "", &finalize_fid);
      file.bytes = std::move(bytes);
      file.piece = piece;
      std::lock_guard<std::mutex> hold(stored_lock_);
      if (done.header_status != 0) {
        // A finalize the kill left unanswered goes out again after the restart.
        file.fid = std::move(finalize_fid);
        if (!file.fid.empty()) unanswered_.push_back(std::move(file));
        return;
      }
      file.fid = done["fid"];
      stored_.push_back(std::move(file));
      ++*finalized;
    }
  }

  // Renames the host and saves the settings file over and over.
  void SaveSettingsUntilKilled(int round) {
    BusConnection connection(host_.address());
    if (!connection) return;
    testing_bus::AllowSlowCalls(connection.get());
    BusAdmin admin(connection.get());
    for (int n = 0;; ++n) {
      std::string name = "host " + std::to_string(round) + "." + std::to_string(n);
      if (!admin.Put(testing_bus::kMasterPath, testing_bus::kMasterInterface, "put_HostName", "s",
                     name.c_str()) ||
          !admin.Put(testing_bus::kMasterPath, testing_bus::kMasterInterface, "FlushSettings", "")) {
        return;
      }
    }
  }

  // The settings file as the host reads it: it parses and keeps the host id.
  void ExpectSettingsFileParses() {
    NvXml::CXmlDocument settings;
    ASSERT_TRUE(settings.LoadFile(host_.data_folder() + "zavs.xml"));
    EXPECT_EQ(settings.GetRootElement()->GetChild("HostId", 0)->GetString(), host_id_);
    for (const auto& entry : std::filesystem::directory_iterator(host_.data_folder())) {
      EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
    }
  }

  void ExpectDatabasesPassIntegrityCheck() {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(host_.data_folder() + "Cache")) {
      if (entry.path().extension() != ".db") continue;
      ReadOnlyDatabase database(entry.path());
      auto rows = database.Rows("PRAGMA integrity_check;");
      ASSERT_TRUE(rows.has_value()) << entry.path();
      EXPECT_EQ(*rows, (std::vector<std::vector<std::string>>{{"ok"}})) << entry.path();
      ++checked;
    }
    EXPECT_EQ(checked, 3);  // settings, history and sync actions
  }

  // Every reader's queue, read from the database file without changing it.
  Queues QueuedActions() {
    Queues queued;
    ReadOnlyDatabase database(host_.data_folder() + "Cache/syncactions.db");
    for (const Group& group : groups_) {
      std::string table = CSyncActionsDatabase::GetUserTableName(group.reader_id);
      auto rows = database.Rows("SELECT ActionType, SourceName, FileId FROM [" + table + "];");
      EXPECT_TRUE(rows.has_value()) << table;
      auto& actions = queued[group.reader_id];
      for (const auto& row : rows.value_or(std::vector<std::vector<std::string>>{})) {
        actions.emplace(row[0], row[1], row[2]);
      }
    }
    return queued;
  }

  // What the kill left: every finalized upload queued for its reader, every
  // action queued at an earlier kill still queued.
  void ExpectQueuesHold(const Queues& queued) {
    for (const auto& [reader, actions] : earlier_queued_) {
      const auto& now = queued.at(reader);
      EXPECT_TRUE(std::includes(now.begin(), now.end(), actions.begin(), actions.end())) << reader;
    }
    std::lock_guard<std::mutex> hold(stored_lock_);
    for (const Stored& file : stored_) {
      auto key = std::make_tuple(std::to_string(SAT_FileStored), file.folder + "\\" + file.name, file.fid);
      EXPECT_EQ(queued.at(groups_[file.group].reader_id).count(key), 1u) << file.folder << "\\" << file.name;
    }
  }

  // Sends each finalize the kill left unanswered again, as its client does
  // after reconnecting: all its pieces were stored, so it is answered 0 and
  // counts as any finalized upload from then on.
  void RetryUnansweredFinalizes() {
    std::vector<Stored> retried;
    {
      std::lock_guard<std::mutex> hold(stored_lock_);
      retried.swap(unanswered_);
    }
    std::vector<std::unique_ptr<FileHostConnection>> writers;
    for (const Group& group : groups_) {
      writers.push_back(std::make_unique<FileHostConnection>(host_.address(), group.writer_id));
      Answer login = writers.back()->client.Login(host_id_, group.writer_name, Password(group.writer_name));
      ASSERT_EQ(login.header_status, 0u) << login.text;
    }
    for (Stored& file : retried) {
      int64_t pieces = static_cast<int64_t>((file.bytes.size() + file.piece - 1) / file.piece);
      Answer done = writers[file.group]->client.UploadFinalize(
          file.folder + "\\" + file.name, file.fid, static_cast<int64_t>(file.bytes.size()), pieces);
      EXPECT_EQ(done.header_status, 0u) << file.folder << "\\" << file.name << ": " << done.text;
      EXPECT_EQ(done["fid"], file.fid);
      std::lock_guard<std::mutex> hold(stored_lock_);
      if (done.header_status == 0) stored_.push_back(std::move(file));
    }
  }

  // Every finalized upload of every round is listed and downloads
  // byte-identical, read by each group's reader on a thread of its own.
  void ExpectStoredFilesIntact() {
    std::vector<std::thread> readers;
    std::vector<std::vector<std::string>> failures(kGroups);
    for (int g = 0; g < kGroups; ++g) {
      readers.emplace_back([&, g] { failures[g] = CheckGroupFiles(g); });
    }
    for (std::thread& reader : readers) reader.join();
    for (int g = 0; g < kGroups; ++g) {
      for (const std::string& failure : failures[g]) ADD_FAILURE() << "group " << g << ": " << failure;
    }
  }

  std::vector<std::string> CheckGroupFiles(int g) {
    std::vector<std::string> failures;
    FileHostConnection connection(host_.address(), groups_[g].reader_id);
    Answer login =
        connection.client.Login(host_id_, groups_[g].reader_name, Password(groups_[g].reader_name));
    if (login.header_status != 0) return {"login: " + login.text};
    std::vector<Stored> files;
    {
      std::lock_guard<std::mutex> hold(stored_lock_);
      for (const Stored& file : stored_) {
        if (file.group == g) files.push_back(file);
      }
    }
    std::map<std::string, std::vector<std::string>> listings;
    for (const Stored& file : files) {
      auto listing = listings.find(file.folder);
      if (listing == listings.end()) {
        listing = listings.emplace(file.folder, connection.client.List("GetFileInfo", file.folder)).first;
      }
      const std::string path = file.folder + "\\" + file.name;
      if (std::find(listing->second.begin(), listing->second.end(), file.name) == listing->second.end()) {
        failures.push_back("not listed: " + path);
      }
      testing_frames::Download got = connection.client.DownloadFile(path, file.fid);
      if (!got.complete || got.bytes != file.bytes ||
          got.initialize["hash"] != Sha1Of(file.bytes)) {
        failures.push_back("download differs: " + path + " " + got.initialize.text);
      }
    }
    return failures;
  }

  RunningHost host_{ZAVSERVE_PROGRAM};
  std::string host_id_;
  std::vector<Group> groups_;
  std::mutex stored_lock_;
  std::vector<Stored> stored_;
  std::vector<Stored> unanswered_;
  Queues earlier_queued_;
};

TEST_F(ZavserveCrashTest, KilledWhileClientsUploadKeepsEveryAnsweredUploadAndQueuedAction) {
  for (int round = 0; round < static_cast<int>(std::size(kKillAfter)); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    UploadUntilKilled(round, kKillAfter[round]);
    if (HasFatalFailure()) return;

    // The files as the kill left them.
    ExpectSettingsFileParses();
    ExpectDatabasesPassIntegrityCheck();
    auto queued = QueuedActions();
    ExpectQueuesHold(queued);

    // Started again on the same data: nothing of it is lost.
    ASSERT_TRUE(host_.Start());
    EXPECT_EQ(BusAdmin(host_.admin()).HostId(), host_id_);
    ExpectSettingsFileParses();
    RetryUnansweredFinalizes();
    auto restarted = QueuedActions();
    for (const auto& [reader, actions] : queued) {
      EXPECT_TRUE(
          std::includes(restarted[reader].begin(), restarted[reader].end(), actions.begin(), actions.end()));
    }
    ExpectStoredFilesIntact();
    earlier_queued_ = std::move(queued);
  }
  // The last round's retried finalizes are queued too.
  ExpectQueuesHold(QueuedActions());
}

}  // namespace
