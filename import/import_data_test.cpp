/*
 * Runs whole imports from a temporary device folder, mounted as a fake volume, into a temporary
 * storage folder, and checks the notifications and the files left behind. The fixture registers a
 * fresh user with a master shared by the tests and finds the device by a scan; Import then starts
 * a run, polls until it is idle and empties the queue. Where the order of storage calls or a cut
 * run matters, a recording wrapper around the storage logs or refuses the calls. Expected stored
 * files come from the file host's own functions, and both trees are made comparable before they
 * are matched.
 */
#include "import/import_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "common/auto_cs_lock.h"
#include "common/guid_string.h"
#include "common/path_utils.h"
#include "filehost/piece_scan.h"
#include "filehost/stored_file_layout.h"
#include "filehost/upload_storage.h"
#include "filehost/version_metadata.h"
#include "host/user.h"
#include "host/work_folder.h"
#include "host/zav_master.h"
#include "import/import_storage.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "testing/fake_volumes.h"
#include "testing/test_folder.h"
#include "testing/transfer_client.h"

namespace {

using platform::ComPtr;
using ::testing::ElementsAre;

// A notification as a plain value, so that whole lists compare with ==. The tests fill it by
// position, so type, text and integer have to keep this order.
struct Note {
  DataImportNotificationType type;
  std::string text;
  int64_t integer;
  bool operator==(const Note&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show notes readably when a
// comparison fails.
void PrintTo(const Note& note, std::ostream* out) {
  *out << "{" << note.type << ", \"" << note.text << "\", " << note.integer << "}";
}

// The master every test of this program imports for.
CZAVMaster* TestMaster() {
  // The lambda's own reference goes when it returns. The extra AddRef keeps the master alive,
  // without which the returned pointer would dangle.
  static CZAVMaster* master = [] {
    ComPtr<CZAVMaster> created;
    platform::CreateObject(&created);
    created->AddRef();  // kept for the whole process
    return created.get();
  }();
  return master;
}

// Builds a 20-byte block header: the 12-character tag, four zero bytes and the payload length with
// its lowest byte first. A length of 1000 ends the header with the bytes E8 03 00 00.
std::string Header(uint32_t payload_length) {
  std::string header = "{MFO_BSH:01}";
  header.append(4, '\0');
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(payload_length >> (8 * i)));
  return header;
}

std::string Block(size_t payload_length, char fill) {
  return Header(payload_length) + std::string(payload_length, fill);
}

// The first term alone repeats every 256 bytes, and 131072 is a multiple of 256, so the pieces of
// a file would start alike. The second term sets them apart: the pieces at 0, 131072 and 262144
// start with the byte values 0, 134 and 12, so pieces that are swapped or doubled show up.
std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
  return bytes;
}

// The storage calls of an import in order, with the notifications queued
// before each; after `writes_before_stop` file writes every call fails and
// touches nothing, as if the process had stopped there. Calls of `failing`
// fail alone.
struct StorageLog {
  struct Event {
    std::string op;  // exists, mkdir, delete, write, rename, sync, syncfs, notify
    std::vector<std::string> files;
    std::vector<std::string> folders;
  };
  // Writer threads, the commit and the import thread all log here. RecordingStorage holds the lock
  // across the real call too, so the order of events is the order in which the calls took effect.
  std::mutex lock;
  std::vector<Event> events;
  // Has to be set before a recorded run starts, as each storage call empties this object's
  // notification queue into the log.
  CImportData* import = nullptr;
  int writes_before_stop = -1;  // never stops
  bool stopped = false;
  std::string failing;

  // Gives the index of the first matching event at or after `from`, or SIZE_MAX when there is
  // none. Callers compare such indexes to prove that one step came before another.
  size_t Find(const std::string& op, const std::function<bool(const Event&)>& match,
              size_t from = 0) const {
    for (size_t i = from; i < events.size(); ++i) {
      if (events[i].op == op && match(events[i])) return i;
    }
    return SIZE_MAX;
  }
};

// Passes each call on to the real storage after Enter has logged it, or answers with an error and
// leaves the disk alone when Enter refuses it.
class RecordingStorage : public ImportStorage {
 public:
  RecordingStorage(std::unique_ptr<ImportStorage> real, StorageLog* log)
      : real_(std::move(real)), log_(log) {}

  platform::Result<bool> Exists(const std::string& path) override {
    std::lock_guard<std::mutex> hold(log_->lock);
    if (!Enter("exists", {path}, {})) return Stopped();
    return real_->Exists(path);
  }
  platform::Status CreateFolder(const std::string& path) override {
    std::lock_guard<std::mutex> hold(log_->lock);
    if (!Enter("mkdir", {path}, {})) return Stopped();
    return real_->CreateFolder(path);
  }
  platform::Status DeleteTree(const std::string& path) override {
    std::lock_guard<std::mutex> hold(log_->lock);
    if (!Enter("delete", {path}, {})) return Stopped();
    return real_->DeleteTree(path);
  }
  platform::Status WriteNewFile(const std::string& path, std::span<const uint8_t> bytes) override {
    std::lock_guard<std::mutex> hold(log_->lock);
    // With a count of 2, the first two writes lower it to 0 and go through, and the third finds 0
    // and stops everything. The decrement then leaves -1, which the first test skips, as it does
    // for a log that never stops.
    if (log_->writes_before_stop >= 0 && log_->writes_before_stop-- == 0) log_->stopped = true;
    if (!Enter("write", {path}, {})) return Stopped();
    return real_->WriteNewFile(path, bytes);
  }
  platform::Status RenameToNewName(const std::string& from, const std::string& to) override {
    std::lock_guard<std::mutex> hold(log_->lock);
    if (!Enter("rename", {from, to}, {})) return Stopped();
    return real_->RenameToNewName(from, to);
  }
  platform::Status Sync(const std::vector<std::string>& files,
                        const std::vector<std::string>& folders) override {
    std::lock_guard<std::mutex> hold(log_->lock);
    if (!Enter("sync", files, folders)) return Stopped();
    return real_->Sync(files, folders);
  }
  platform::Status SyncFileSystem() override {
    std::lock_guard<std::mutex> hold(log_->lock);
    if (!Enter("syncfs", {}, {})) return Stopped();
    return real_->SyncFileSystem();
  }

 private:
  // Logs the notifications queued so far, then the call; false once stopped.
  bool Enter(const std::string& op, std::vector<std::string> files,
             std::vector<std::string> folders) {
    // Notifications queued before this call are logged ahead of it, which is what lets a test
    // prove that a file was reported only after a certain sync. It also takes them off the queue,
    // so Import returns just those queued after the last storage call.
    for (;;) {
      ComPtr<IDataImportNotification> notification;
      log_->import->PopNextImportNotification(&notification);
      if (!notification) break;
      std::string text;
      notification->get_StringItem(&text);
      log_->events.push_back({"notify", {text}, {}});
    }
    // A refused call is not logged, so the events list only calls that reached the real storage.
    // An empty `failing` matches no operation.
    if (log_->stopped || op == log_->failing) return false;
    log_->events.push_back({op, std::move(files), std::move(folders)});
    return true;
  }
  static platform::Status Stopped() { return platform::Status::FromErrno("stopped", "", EIO); }

  std::unique_ptr<ImportStorage> real_;
  StorageLog* log_;
};

class ImportDataTest : public ::testing::Test {
 protected:
  // The user has to be in the master's list before a run looks for it, and the volume has to be
  // mounted before the scan. A new id for each test keeps users apart in the shared master.
  void SetUp() override {
    user_id_ = CreateGuidString();
    ASSERT_EQ(platform::CreateObject(&user_, TestMaster()), S_OK);
    {
      // The block gives the user's lock back before the master's list lock is taken below.
      CAutoCsLock fields(&user_->Lock);
      user_->Id = user_id_;
      user_->StorageFolder = storage_.path() + "store";
    }
    CZAVMaster* master = TestMaster();
    CAutoCsLock hold(&master->UsersLock);
    ASSERT_TRUE(master->Users.Add(user_.get()));

    FakeVolumes::Volume volume;
    volume.info.serial = "0xABCD";
    volume.info.label = "STICK";
    volume.total = 1 << 20;
    volumes_.Mount(device_.path(), volume);
    ASSERT_EQ(platform::CreateObject(&import_, TestMaster()), S_OK);
    import_->RescanDevices();
    ComPtr<IDevice> device;
    import_->GetDeviceAtIndex(0, &device);
    // GetDeviceAtIndex returns S_OK even when it finds nothing, so the pointer is what shows that
    // the scan listed the volume.
    ASSERT_TRUE(device);
    device->get_Id(&device_id_);
  }

  // The master lives for the whole process, so a user left in its list would still be there for
  // later tests, naming a storage folder of this one.
  void TearDown() override {
    CZAVMaster* master = TestMaster();
    CAutoCsLock hold(&master->UsersLock);
    master->Users.Remove(user_.get());
  }

  // The assertions leave only this helper: a failure is recorded, but the calling test goes on.
  // Files are opened as new ones, so tests that write a path again first remove what was there.
  void Write(const std::string& relative_path, const std::string& content) {
    std::string path = device_ / relative_path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    platform::Result<platform::File> file =
        platform::File::Open(path, platform::File::Mode::kCreateNew);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->Write(content.data(), content.size()).ok());
  }
  // Without this file at this place a run ends with DIT_Verify_Encryption_Failed before it imports
  // anything.
  void WriteCheckFile() { Write("QX/cache/" + user_id_ + ".xml", "<x/>"); }

  // Runs one import to its end and returns its notifications.
  std::vector<Note> Import(const std::string& device_id, const std::string& user_id) {
    // The state is already running when this returns, as it is set before the thread starts, so
    // WaitIdle cannot take the idle state from before the run for its end.
    import_->ImportDataFromDevice(device_id, user_id);
    WaitIdle();
    return PopAll();
  }
  std::vector<Note> Import() { return Import(device_id_, user_id_); }

  void WaitIdle() {
    // Polls for about ten seconds at most, 2000 rounds of 5 ms. After that the test is marked
    // failed but carries on, so its later expectations may fail as well.
    for (int i = 0; i < 2000; ++i) {
      ImportDataState state = ID_None;
      import_->get_ImportState(&state);
      if (state == ID_Idle) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the import did not end";
  }

  std::vector<Note> PopAll() {
    std::vector<Note> notes;
    for (;;) {
      // A new pointer is needed in each round. An empty queue leaves the argument untouched, so a
      // pointer kept from the round before would never read as null and the loop would not end.
      ComPtr<IDataImportNotification> notification;
      import_->PopNextImportNotification(&notification);
      if (!notification) return notes;
      Note note{};
      notification->get_Type(&note.type);
      notification->get_StringItem(&note.text);
      notification->get_IntegerItem(&note.integer);
      notes.push_back(note);
    }
  }

  // Ends in a slash, so that callers can append a relative path directly.
  std::string UserFolder() { return storage_.path() + "store/" + user_id_ + "/"; }
  // Every run's storage calls go to log_.
  void RecordStorage() {
    log_.import = import_.get();
    import_->SetStorageWrapperForTesting([this](std::unique_ptr<ImportStorage> real) {
      return std::make_unique<RecordingStorage>(std::move(real), &log_);
    });
  }
  // True for anything at the path, a plain folder as well as a stored file.
  bool Stored(const std::string& device_path) {
    return platform::PathExists(UserFolder() + device_path);
  }

  TestFolder device_;
  TestFolder storage_;
  FakeVolumes volumes_;
  std::string user_id_;
  std::string device_id_;
  ComPtr<CUser> user_;
  ComPtr<CImportData> import_;
  StorageLog log_;
};

// Every file below a folder, by relative path, with the version id and the
// creation date made comparable; metadata files read as UTF-8 text.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::regex fid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders are left out, so an empty work folder that an import leaves behind makes no
    // difference to a comparison with an uploaded tree.
    if (!entry.is_regular_file()) continue;
    std::string content;
    if (platform::Result<std::string> content_read = platform::ReadWholeFile(entry.path().string());
        content_read.ok()) {
      content = std::move(content_read).value();
    }
    std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (name.ends_with(".xml")) {
      // The first two bytes are dropped and the rest is decoded as little-endian UTF-16. For
      // content shorter than two bytes, as when the file could not be read, substr throws.
      content = platform::Utf16ToUtf8(platform::LeBytesToUtf16(content.substr(2)));
      // The creation date is the time of writing, so it differs between an import and the upload
      // it is compared with. The version id in the file name is random and is replaced below for
      // the same reason.
      content = std::regex_replace(content, std::regex("<creationdate>[0-9]+<"), "<creationdate>T<");
    }
    files[std::regex_replace(name, fid, "FID")] = content;
  }
  return files;
}

// What an upload of `content` in the given pieces writes for an archive user.
void Upload(const std::string& storage, const std::string& folder, const std::string& uid,
            const std::string& content, const std::vector<size_t>& pieces) {
  // Goes through the file host's steps in order: the stored file is started, its pieces are
  // written, the pieces are scanned for their digest and the metadata is saved. The sizes in
  // `pieces` have to add up to the content's length, since the metadata takes its size from the
  // content and larger sums would read past its end.
  ASSERT_TRUE(platform::CreateFolders(storage).ok());
  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::Open(storage);
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(StartArchiveStoredFile(*root, folder), kStatusSuccess);
  std::string fid = CreateGuidString();
  size_t at = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto* bytes = reinterpret_cast<const uint8_t*>(content.data() + at);
    ASSERT_TRUE(WritePieceFile(*root, folder, fid, static_cast<int64_t>(i), {bytes, pieces[i]}).ok());
    at += pieces[i];
  }
  PieceScan scan;
  bool found = ScanPieceSet(*root, folder, fid, PieceDigest::kCompute, &scan);
  // A file without pieces has nothing to scan, so its metadata gets the fixed hash for empty
  // files.
  VersionMetadata metadata{uid, static_cast<int64_t>(pieces.size()),
                           static_cast<int64_t>(content.size()), platform::CurrentFileTime(),
                           found ? scan.digest : kEmptyFileHash};
  NvXml::CXmlDocument document;
  ASSERT_TRUE(BuildVersionMetadata(metadata, &document));
  ASSERT_TRUE(SaveVersionMetadata(document, *root, folder, fid).ok());
}

// The stored files a client finds below the user's folder, checked as a
// download reads them; an unreadable one is marked so.
std::vector<std::string> VisibleStoredFiles(const std::string& user_folder) {
  std::vector<std::string> found;
  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::Open(user_folder);
  if (!root.ok()) return found;
  // Held in a std::function because the lambda calls itself. Paths are relative to the user's
  // folder and end in a slash, except for the top, which is the empty string.
  std::function<void(const std::string&)> walk = [&](const std::string& folder) {
    platform::Result<std::vector<std::string>> names = root->ListSubfolders(folder);
    if (!names.ok()) return;
    for (const std::string& name : *names) {
      // Files still being put together in the work folder are not in place yet, so they do not
      // count as found.
      if (IsWorkFolder(folder, name)) continue;
      std::string path = folder + name + "/";
      // A folder without the index file is a plain folder and is searched further. One that has it
      // is a stored file, and the walk does not go into it.
      if (!FolderHasIndexFile(*root, path)) {
        walk(path);
        continue;
      }
      std::string fid;
      NvXml::CXmlDocument metadata;
      PieceScan scan;
      bool readable = FindVersionId(*root, path, &fid) &&
                      LoadVersionMetadata(*root, path, fid, &metadata).ok();
      if (readable) {
        NvXml::CXmlNodePtr values = metadata.GetRootElement();
        (void)ScanPieceSet(*root, path, fid, PieceDigest::kCompute, &scan);
        int64_t pieces = values->GetChild("totalpieces", 0)->GetInt64(-1);
        int64_t size = values->GetChild("fsize", 0)->GetInt64(-1);
        // The pieces on disk have to agree with the metadata in number, total size and hash. With
        // no pieces there is no scanned digest to compare, so the hash is left out then.
        readable = static_cast<int64_t>(scan.count) == pieces &&
                   static_cast<int64_t>(scan.total_size) == size &&
                   (pieces == 0 || scan.digest == values->GetChild("hash", 0)->GetString());
      }
      found.push_back(folder + name + (readable ? "" : " (unreadable)"));
    }
  };
  walk("");
  return found;
}

TEST_F(ImportDataTest, ScanListsEachVolumeOnceAndAnExchangedOneAgain) {
  TestFolder other;
  FakeVolumes::Volume volume;
  volume.info.serial = "uuid:1";
  volumes_.Mount(other.path(), volume);
  import_->RescanDevices();
  // The second scan without any change has to find both volumes listed already, so the count stays
  // at 2.
  import_->RescanDevices();
  int32_t count = 0;
  import_->get_DeviceCount(&count);
  ASSERT_EQ(count, 2);
  ComPtr<IDevice> second;
  import_->GetDeviceAtIndex(1, &second);
  std::string name;
  second->get_FriendlyName(&name);
  EXPECT_EQ(name, other.path() + " [NONE]");
  ComPtr<IDevice> first;
  import_->GetDeviceWithId(device_id_, &first);
  first->get_FriendlyName(&name);
  EXPECT_EQ(name, device_.path() + " [STICK]");

  // Same root, other serial: the scan adds a third entry and keeps the one for the volume that was
  // there before.
  volume.info.serial = "uuid:2";
  volumes_.Mount(other.path(), volume);
  import_->RescanDevices();
  import_->get_DeviceCount(&count);
  EXPECT_EQ(count, 3);

  // The pointer starts out non-null, so the check below can tell a lookup that leaves it alone
  // from one that clears it.
  ComPtr<IDevice> untouched = first;
  import_->GetDeviceAtIndex(3, &untouched);
  import_->GetDeviceWithId("no such id", &untouched);
  EXPECT_EQ(untouched, first);
}

TEST_F(ImportDataTest, OnlyTheCheckFileImportsNothing) {
  WriteCheckFile();
  // The cache folder at the top of QX is not imported, so there is no first file to open the
  // storage for, and not even the user's folder is made.
  EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                    Note{DIT_Imported_Final_count, "", 0}));
  EXPECT_FALSE(platform::PathExists(UserFolder()));
}

TEST_F(ImportDataTest, UnknownDeviceOrUserAndMissingCheckFileWriteNothing) {
  // An unknown device and an unknown user both end the run with code 1. A missing check file is
  // told apart by its own type, its path and code 2.
  EXPECT_THAT(Import("no device", user_id_), ElementsAre(Note{DIT_Import_Failed, "", 1}));
  EXPECT_THAT(Import(device_id_, "no user"), ElementsAre(Note{DIT_Import_Failed, "", 1}));
  // Gives the run something to import, so that only the missing check file can be what holds it
  // back.
  Write("QX/a.txt", "data");
  std::string check = device_.path() + "QX/cache/" + user_id_ + ".xml";
  EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Failed, check, 2}));
  // A link in place of the check file does not pass either.
  Write("elsewhere.xml", "<x/>");
  std::filesystem::create_directories(device_ / "QX/cache");
  // The link leads to a file that exists, so the failure is due to the link itself and not to a
  // missing target.
  ASSERT_EQ(symlink((device_ / "elsewhere.xml").c_str(), check.c_str()), 0);
  EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Failed, check, 2}));
  EXPECT_FALSE(platform::PathExists(storage_.path() + "store"));
}

// The stored files an import writes are those an upload of the same bytes in
// the same pieces writes; names on the device match ignoring case.
TEST_F(ImportDataTest, ImportWritesWhatAnUploadWrites) {
  std::string raw = Pattern(300000);
  // Two blocks of 1020 and 520 bytes with their headers. The import cuts such a file at its block
  // borders and keeps the headers, hence the 1540 bytes reported below.
  std::string framed = Block(1000, 'a') + Block(500, 'b');
  // The folder names and the check file's name differ in case from those the import looks for.
  // Stored paths keep the device's spelling, which is why the notes below say qx.
  Write("qx/CACHE/" + platform::AsciiLower(user_id_) + ".XML", "<x/>");
  Write("qx/CACHE/not-imported.txt", "x");
  Write("qx/a.txt", raw);
  Write("qx/docs/framed.bin", framed);
  Write("qx/empty", "");
  // A folder named cache is skipped only directly below QX; deeper down it is imported like
  // others.
  Write("qx/sub/cache/kept.txt", "kept");

  // Subfolders come before the files of their folder, so docs and sub are reported ahead of a.txt.
  EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                    Note{DIT_Imported_File, "qx/docs/framed.bin", 1540},
                                    Note{DIT_Imported_File, "qx/sub/cache/kept.txt", 4},
                                    Note{DIT_Imported_File, "qx/a.txt", 300000},
                                    Note{DIT_Imported_File, "qx/empty", 0},
                                    Note{DIT_Imported_Final_count, "", 4}));

  std::string uploaded = storage_.path() + "uploaded/";
  // The 300000 bytes have no block headers and are cut every 131072 bytes, which leaves 37856 for
  // the last piece.
  Upload(uploaded, "qx/a.txt/", user_id_, raw, {131072, 131072, 37856});
  Upload(uploaded, "qx/docs/framed.bin/", user_id_, framed, {1020, 520});
  Upload(uploaded, "qx/empty/", user_id_, "", {});
  Upload(uploaded, "qx/sub/cache/kept.txt/", user_id_, "kept", {4});
  std::map<std::string, std::string> imported = Snapshot(UserFolder());
  // Each stored file has a marker and a metadata file besides its pieces: 5 for a.txt, 4 for
  // framed.bin, 2 for empty and 3 for kept.txt. The count also keeps two empty trees from passing
  // as equal.
  EXPECT_EQ(imported.size(), 14u);
  EXPECT_EQ(imported, Snapshot(uploaded));
}

TEST_F(ImportDataTest, ImportingTwiceTouchesNothingStored) {
  WriteCheckFile();
  Write("QX/a/one.txt", "1");
  Write("QX/b.txt", "2");
  ASSERT_EQ(Import().back(), (Note{DIT_Imported_Final_count, "", 2}));
  std::map<std::string, std::string> before = Snapshot(UserFolder());
  // The first file that exists already ends the run with code 3, so QX/b.txt is not mentioned at
  // all.
  EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                    Note{DIT_Import_Failed, "QX/a/one.txt", 3},
                                    Note{DIT_Import_Failed, "", 0}));
  EXPECT_EQ(Snapshot(UserFolder()), before);
}

// Each file is put together in the work folder, durable there before it is
// moved into place, and the move is durable before the file is reported:
// for a few files, synced one by one, and for more, with one flush of the
// file system. Nothing is ever written in place.
TEST_F(ImportDataTest, FilesAreMovedIntoPlaceWholeAndDurable) {
  RecordStorage();
  WriteCheckFile();
  // Three files stay below the batch's limit of 8 for syncing one by one, and 12 go past it. At
  // about 150000 bytes each, both rounds stay well under the limit of 8 MiB, so the number of
  // files makes the difference.
  for (int files : {3, 12}) {
    // Both sides are cleared for the second round: the paths are created anew on the device, and
    // files already stored would end the run with code 3.
    std::filesystem::remove_all(device_ / "QX/docs");
    std::filesystem::remove_all(UserFolder());
    log_.events.clear();
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
      paths.push_back("QX/docs/f" + std::to_string(i));
      Write(paths.back(), Pattern(150000 + i));
    }
    std::vector<Note> notes = Import();
    // The final count is queued after the last storage call, so it is still in the queue here
    // while earlier notes may have gone to the log.
    ASSERT_EQ(notes.back(), (Note{DIT_Imported_Final_count, "", files}));
    // Notifications queued after the last storage call.
    for (const Note& note : notes) log_.events.push_back({"notify", {note.text}, {}});

    const std::vector<StorageLog::Event>& events = log_.events;
    // A flush of the file system covers everything. A sync covers a path only if it names it
    // exactly once, and an empty argument means that path is not asked for.
    auto covers = [&](size_t sync, const std::string& file, const std::string& folder) {
      const StorageLog::Event& event = events[sync];
      if (event.op == "syncfs") return true;
      if (event.op != "sync") return false;
      return (file.empty() || std::count(event.files.begin(), event.files.end(), file) == 1) &&
             (folder.empty() || std::count(event.folders.begin(), event.folders.end(), folder) == 1);
    };
    // Looks strictly between the two events, so a sync counts only if it came after the first and
    // before the second.
    auto synced_between = [&](size_t after, size_t before, const std::string& file,
                              const std::string& folder) {
      for (size_t i = after + 1; i < before; ++i) {
        if (covers(i, file, folder)) return true;
      }
      return false;
    };
    for (const std::string& path : paths) {
      SCOPED_TRACE(path + " of " + std::to_string(files));
      // The second path of a rename is its target, so this finds the move that put the file's
      // folder in its place.
      size_t moved = log_.Find("rename", [&](const StorageLog::Event& event) {
        return event.files[1] == path;
      });
      ASSERT_NE(moved, SIZE_MAX);
      const std::string& staging = events[moved].files[0];
      EXPECT_TRUE(staging.starts_with(std::string(kWorkFolderName) + "/")) << staging;
      size_t last_write = 0;
      for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].op != "write") continue;
        const std::string& written = events[i].files[0];
        EXPECT_FALSE(written.starts_with(path + "/")) << written;
        if (!written.starts_with(staging + "/")) continue;
        EXPECT_LT(i, moved) << written;
        // The marker is left out of the check of single files. The staging folder that holds it is
        // still checked below.
        if (!written.ends_with(kStoredFileMarker)) {
          EXPECT_TRUE(synced_between(i, moved, written, "")) << written;
        }
        last_write = i;
      }
      // The folder itself has to be synced after the last write into it, so that the sync covers
      // the entries of all the files it holds.
      EXPECT_TRUE(synced_between(last_write, moved, "", staging));
      size_t reported = log_.Find("notify", [&](const StorageLog::Event& event) {
        return event.files[0] == path;
      });
      ASSERT_NE(reported, SIZE_MAX);
      // A move changes the entries of the parent folder, so QX/docs has to be synced after the
      // rename and before the file is reported.
      EXPECT_TRUE(synced_between(moved, reported, "", "QX/docs"));
    }
  }
}

// An import cut anywhere, by a stop (nothing is written after it, as when the
// process is killed) inside a file or between files, or by a sync or a move
// into place that fails, leaves no stored file in place: nothing a client
// could list and not download. The next start clears the work folder, and the
// next import completes the files.
TEST_F(ImportDataTest, ACutImportLeavesNoStoredFileHalfMade) {
  WriteCheckFile();
  std::string raw = Pattern(300000);
  Write("QX/a.bin", raw);  // the marker, three pieces and the metadata
  Write("QX/b.txt", "b");
  import_->SetWritersForTesting(1);  // the writes in device order
  struct Cut {
    const char* name;
    int writes_before_stop;
    const char* failing;
  };
  // QX/a.bin takes five writes. After two, the third fails inside that file; after five, a.bin is
  // complete in the work folder and the first write for b.txt fails. A count of -1 never stops,
  // and the named operation fails each time instead.
  for (const Cut& cut : {Cut{"stop inside a file", 2, ""}, Cut{"stop between files", 5, ""},
                         Cut{"failing sync", -1, "sync"}, Cut{"failing move", -1, "rename"}}) {
    SCOPED_TRACE(cut.name);
    std::filesystem::remove_all(UserFolder());
    // The log outlives the round, and a stop stays in force until it is cleared. The counter is
    // set again too, as the round before has used it up.
    log_.stopped = false;
    log_.writes_before_stop = cut.writes_before_stop;
    log_.failing = cut.failing;
    RecordStorage();
    EXPECT_EQ(Import().back(), (Note{DIT_Import_Failed, "", 0}));
    // Holds also for the stop between files: a.bin was whole by then, but its batch had not been
    // moved into place.
    EXPECT_THAT(VisibleStoredFiles(UserFolder()), ::testing::IsEmpty());

    SetWorkFolderAside(storage_.path() + "store", user_id_);  // the next start
    // The start takes two steps, setting the work folder aside under another name and then
    // deleting it, so the checks below look for both names.
    ClearSetAsideWork(storage_.path() + "store", user_id_, nullptr);
    EXPECT_FALSE(platform::PathExists(UserFolder() + kWorkFolderName));
    EXPECT_FALSE(platform::PathExists(UserFolder() + kSetAsideWorkFolderName));
    // Without the wrapper the next run writes straight to the real storage, where nothing is
    // refused.
    import_->SetStorageWrapperForTesting(nullptr);
    EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                      Note{DIT_Imported_File, "QX/a.bin", 300000},
                                      Note{DIT_Imported_File, "QX/b.txt", 1},
                                      Note{DIT_Imported_Final_count, "", 2}));
  }
  std::string uploaded = storage_.path() + "uploaded/";
  Upload(uploaded, "QX/a.bin/", user_id_, raw, {131072, 131072, 37856});
  Upload(uploaded, "QX/b.txt/", user_id_, "b", {1});
  // Compares what the last round's second import left, since each round begins by removing the
  // user's folder.
  EXPECT_EQ(Snapshot(UserFolder()), Snapshot(uploaded));
}

// Whatever has a file's name already stays byte for byte as it is: a
// client's upload in progress (its marker and first piece), which the client
// then finalizes, or a client folder.
TEST_F(ImportDataTest, WhatHasTheNameStaysItsOwners) {
  WriteCheckFile();
  Write("QX/up.txt", "bytes the device holds");
  {
    // Gives the user a type and a session, so that the transfer client below can upload on its
    // behalf.
    CAutoCsLock fields(&user_->Lock);
    user_->FriendlyName = "client";
    user_->UserType = UT_Archive;
    user_->SessionId = user_->SessionKey = CreateGuidString();
  }
  CFileHost host(TestMaster());
  testing_frames::TransferClient client(&host, user_.get());
  std::string piece = "bytes a client sent";
  // The client sends its path with backslashes, and it names the same stored file as QX/up.txt on
  // the device.
  testing_frames::Answer first = client.UploadPiece(
      "QX\\up.txt", "", 0, {reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
  ASSERT_EQ(first.header_status, 0u);
  std::map<std::string, std::string> before = Snapshot(UserFolder());
  ASSERT_EQ(before.size(), 2u);  // the marker and the piece
  // Nothing is cleaned up between the rounds, because an import that meets a taken name is
  // expected to change nothing.
  for (int writers : {1, 4}) {
    import_->SetWritersForTesting(writers);
    EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                      Note{DIT_Import_Failed, "QX/up.txt", 3},
                                      Note{DIT_Import_Failed, "", 0}));
    EXPECT_EQ(Snapshot(UserFolder()), before);
  }
  // The client goes on with the version id from before the imports. This succeeds only if its
  // marker and piece are still there as it left them.
  testing_frames::Answer finalized =
      client.UploadFinalize("QX\\up.txt", first["fid"], static_cast<int64_t>(piece.size()), 1);
  EXPECT_EQ(finalized.header_status, 0u);
  EXPECT_EQ(finalized["hash"], "EEF4CF2FAF4643E270BB421F196E5F4ABB653B87");

  std::filesystem::remove_all(UserFolder() + "QX/up.txt");
  // This folder holds no marker, so it shows that the name alone counts as taken, whether or not a
  // stored file is behind it.
  std::filesystem::create_directories(UserFolder() + "QX/up.txt/client folder");
  EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                    Note{DIT_Import_Failed, "QX/up.txt", 3},
                                    Note{DIT_Import_Failed, "", 0}));
  EXPECT_TRUE(platform::IsDirectoryPath(UserFolder() + "QX/up.txt/client folder"));
}

// A file that fails fails its folder: the rest of that folder follows it and
// nothing after the folder does, also where writers had written it already.
TEST_F(ImportDataTest, AFailedFileStopsTheFoldersAboveItAlsoWithConcurrentWriters) {
  WriteCheckFile();
  // The first block is whole, while the second header promises 1000 bytes and only 5 follow. The
  // file therefore fails after its first block has been read.
  Write("QX/a/bad.bin", Block(100, 't') + Header(1000) + "short");
  Write("QX/a/later.txt", "later");
  Write("QX/b/good.txt", "good");
  Write("QX/top.txt", "top");
  for (int writers : {1, 4}) {
    SCOPED_TRACE(writers);
    import_->SetWritersForTesting(writers);
    // Otherwise later.txt, stored in the first round, would end the second round with code 3.
    std::filesystem::remove_all(UserFolder());
    // QX/b and top.txt get no note at all, with one writer or with four: after the failed folder
    // the run has only its closing note left.
    EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                      Note{DIT_Import_Failed, "QX/a/bad.bin", 0},
                                      Note{DIT_Imported_File, "QX/a/later.txt", 5},
                                      Note{DIT_Import_Failed, "", 0}));
    EXPECT_THAT(VisibleStoredFiles(UserFolder()), ElementsAre("QX/a/later.txt"));
    // The work folder stays but has to be empty, so the failed file and those dropped after it
    // were deleted there.
    EXPECT_TRUE(std::filesystem::is_empty(UserFolder() + kWorkFolderName));
  }
}

// Folders are made once per run, also where they exist already, however many
// files they hold.
TEST_F(ImportDataTest, EachFolderIsMadeOnce) {
  WriteCheckFile();
  for (int i = 0; i < 500; ++i) {
    // Spreads the files over 20 folders, 25 in each. As a batch holds 256 files at most, the run
    // needs more than one, and a folder has to stay known from one batch to the next.
    Write("QX/f" + std::to_string(i % 20) + "/file" + std::to_string(i), "x");
  }
  // Folders f0 to f9 exist before the run and f10 to f19 do not; both kinds should see exactly one
  // call.
  for (int i = 0; i < 10; ++i) std::filesystem::create_directories(UserFolder() + "QX/f" + std::to_string(i));
  RecordStorage();
  EXPECT_EQ(Import().back(), (Note{DIT_Imported_Final_count, "", 500}));
  std::map<std::string, int> made;
  for (const StorageLog::Event& event : log_.events) {
    if (event.op == "mkdir") ++made[event.files[0]];
  }
  // The work folder, QX, 20 folders and 500 stored-file folders in the work folder.
  EXPECT_EQ(made.size(), 522u);
  for (const auto& [folder, times] : made) EXPECT_EQ(times, 1) << folder;
}

// A user without a folder of its own gets nothing written anywhere.
TEST_F(ImportDataTest, UserWithoutAFolderOfItsOwnIsRefused) {
  Write("QX/a.txt", "a");
  struct Case {
    std::string storage_folder;
    std::string id;
  };
  // An empty storage folder gives no place to put a user's folder. The other ids contain a
  // separator or name the storage folder or its parent, so joined to it they would not give a
  // folder directly below it.
  for (const Case& user : {Case{"", user_id_}, Case{storage_.path() + "store", "a/b"},
                           Case{storage_.path() + "store", ".."},
                           Case{storage_.path() + "store", "."}}) {
    SCOPED_TRACE("\"" + user.storage_folder + "\" \"" + user.id + "\"");
    {
      CAutoCsLock fields(&user_->Lock);
      user_->Id = user.id;
      user_->StorageFolder = user.storage_folder;
    }
    // The check file is there for each id, so the run cannot be ending for want of it; the code
    // below is 1 and not 2.
    Write("QX/cache/" + user.id + ".xml", "<x/>");
    EXPECT_THAT(Import(device_id_, user.id), ElementsAre(Note{DIT_Import_Failed, "", 1}));
  }
  EXPECT_FALSE(platform::PathExists(storage_.path() + "store"));
  // With an empty storage folder, the user's folder would come out directly below the root of the
  // file system.
  EXPECT_FALSE(platform::PathExists("/" + user_id_));
}

// A link planted in the user's storage, as the user's folder or deeper, is
// never written through: the files fail and nothing lands outside.
TEST_F(ImportDataTest, LinksInTheUserStorageAreNotFollowed) {
  WriteCheckFile();
  Write("QX/a.txt", "a");
  TestFolder outside;
  // The empty string makes the user's own folder the link, and QX makes it the first folder below.
  for (const std::string& planted : {std::string(""), std::string("QX")}) {
    SCOPED_TRACE("link at \"" + planted + "\"");
    std::filesystem::remove_all(storage_.path() + "store");
    std::string link = UserFolder() + planted;
    // The trailing slash has to go: with it, parent_path would name the link's own place, and
    // create_directories would make a folder where the link belongs.
    if (link.ends_with('/')) link.pop_back();
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    ASSERT_EQ(symlink(outside.path().c_str(), link.c_str()), 0);
    // The code is 0 and not 3: a link in the way is a failure of the file, not a name that is
    // taken.
    EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                      Note{DIT_Import_Failed, "QX/a.txt", 0},
                                      Note{DIT_Import_Failed, "", 0}));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  }
}

// A file or link planted in the work folder's place is removed, never
// followed, and the import goes on.
TEST_F(ImportDataTest, WhatIsPlantedInTheWorkFoldersPlaceIsRemoved) {
  WriteCheckFile();
  Write("QX/a.txt", "a");
  TestFolder outside;
  std::string work = UserFolder() + kWorkFolderName;
  // Puts first a plain file and then a link to another folder where the work folder belongs.
  const std::function<void()> plants[] = {
      [&] { ASSERT_TRUE(platform::File::Open(work, platform::File::Mode::kCreateNew).ok()); },
      [&] { ASSERT_EQ(symlink(outside.path().c_str(), work.c_str()), 0); },
  };
  for (const auto& plant : plants) {
    std::filesystem::remove_all(storage_.path() + "store");
    std::filesystem::create_directories(UserFolder());
    plant();
    EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                      Note{DIT_Imported_File, "QX/a.txt", 1},
                                      Note{DIT_Imported_Final_count, "", 1}));
    // Nothing was written through the link. The folder it led to was empty from the start, so a
    // single file in it would show.
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  }
}

// Names the file host would refuse to a client, or that are not UTF-8, are
// skipped and reported like links; the report's path is valid UTF-8.
TEST_F(ImportDataTest, NamesClientsCannotUseAreSkipped) {
  WriteCheckFile();
  Write("QX/ok.txt", "ok");
  // Device names with and without an extension, forbidden and control characters, and a byte that
  // is not valid UTF-8. The last two put the refused name on a folder and a good name inside it.
  const std::vector<std::string> refused = {
      "QX/CON",          "QX/nul.txt", "QX/com1.log",      "QX/a:b",
      "QX/star*",        "QX/what?",   "QX/pipe|",         "QX/ctl\x01",
      "QX/latin\xE9.txt", "QX/AUX/in.txt", "QX/q<\x7F>/in.txt"};
  for (const std::string& path : refused) Write(path, "x");
  std::vector<Note> notes = Import();
  // The range below leaves out the first and the last note, which needs at least two, and the test
  // expects something between them.
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes.front(), (Note{DIT_Verify_Encryption_Complete, "", 0}));
  EXPECT_EQ(notes.back(), (Note{DIT_Import_Failed, "", 0}));
  // Sorted by text, so the test does not depend on the order in which the device lists these
  // names. A set would hide a path reported twice, which the size check further down catches.
  std::set<Note, bool (*)(const Note&, const Note&)> reported(
      notes.begin() + 1, notes.end() - 1,
      [](const Note& a, const Note& b) { return a.text < b.text; });
  std::set<Note, bool (*)(const Note&, const Note&)> expected(
      [](const Note& a, const Note& b) { return a.text < b.text; });
  expected.insert(Note{DIT_Imported_File, "QX/ok.txt", 2});
  for (std::string path : refused) {
    // A refused folder is reported once under its own path, and nothing in it is. Cutting the 7
    // characters of "/in.txt" turns QX/AUX/in.txt into QX/AUX.
    if (path.ends_with("/in.txt")) path.resize(path.size() - 7);  // the folder is reported
    // The same conversion that QueueNotification applies, so the path with the invalid byte
    // compares equal.
    expected.insert(Note{DIT_Import_Failed, platform::ToValidUtf8(path), 0});
  }
  EXPECT_TRUE(std::equal(reported.begin(), reported.end(), expected.begin(), expected.end()));
  EXPECT_EQ(reported.size(), notes.size() - 2);
  for (const Note& note : notes) EXPECT_TRUE(platform::IsValidUtf8(note.text)) << note.text;
  platform::Result<std::vector<platform::DirEntry>> stored =
      platform::ListDirectory(UserFolder() + "QX", "*");
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].name, "ok.txt");
}

// Files that cannot be imported fail alone, leave no stored folder behind and
// let their siblings through; links are never followed.
TEST_F(ImportDataTest, BadFilesFailAloneAndLeaveNothing) {
  WriteCheckFile();
  Write("QX/good.txt", "good");
  // The header announces 4294967295 bytes and a single one follows.
  Write("QX/huge.bin", Header(UINT32_MAX) + "x");
  // This block is complete, so it is its size of 200000 bytes that makes the file fail.
  Write("QX/oversized.bin", Block(200000, 'o'));
  Write("QX/truncated.bin", Block(100, 't') + Header(1000) + "short");
  Write("QX/back\\slash", "x");
  // Lies outside QX, so the import could get at it only through one of the links made below.
  Write("outside/secret.txt", "secret");
  ASSERT_EQ(symlink((device_ / "outside/secret.txt").c_str(), (device_ / "QX/file-link").c_str()), 0);
  ASSERT_EQ(symlink((device_ / "outside").c_str(), (device_ / "QX/folder-link").c_str()), 0);

  std::vector<Note> notes = Import();
  // Each link gets one note under its own name, and nothing below folder-link appears, so the walk
  // did not go into it. The good file between them is still imported, though the run as a whole
  // ends as failed.
  EXPECT_THAT(notes, ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                 Note{DIT_Import_Failed, "QX/back\\slash", 0},
                                 Note{DIT_Import_Failed, "QX/file-link", 0},
                                 Note{DIT_Import_Failed, "QX/folder-link", 0},
                                 Note{DIT_Imported_File, "QX/good.txt", 4},
                                 Note{DIT_Import_Failed, "QX/huge.bin", 0},
                                 Note{DIT_Import_Failed, "QX/oversized.bin", 0},
                                 Note{DIT_Import_Failed, "QX/truncated.bin", 0},
                                 Note{DIT_Import_Failed, "", 0}));
  std::vector<platform::DirEntry> stored;
  if (platform::Result<std::vector<platform::DirEntry>> stored_read =
          platform::ListDirectory(UserFolder() + "QX", "*.*");
      stored_read.ok()) {
    stored = std::move(stored_read).value();
  }
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "good.txt");
}

TEST_F(ImportDataTest, CancelDeletesTheCurrentFileAndStartsNoOther) {
  WriteCheckFile();
  // Makes 8 pieces of 131072 bytes, so the cancel after the first one comes with most of the file
  // still to be written.
  Write("QX/a/big.bin", Pattern(1 << 20));
  Write("QX/later.txt", "later");
  // Runs on the writer thread in the middle of a run. If the second start were let through, it
  // would replace the device and user ids and reset the cancel event, and the cancel would be
  // lost.
  import_->SetPieceWrittenHookForTesting([this] {
    import_->Cancel();
    // A second start while this one runs changes nothing.
    import_->ImportDataFromDevice("other", "other");
  });
  // The file being written is reported as failed and later.txt not at all. The closing note says
  // cancelled, not failed.
  EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                    Note{DIT_Import_Failed, "QX/a/big.bin", 0},
                                    Note{DIT_User_Cancelled, "", 0}));
  EXPECT_FALSE(Stored("QX/a/big.bin"));
  EXPECT_FALSE(Stored("QX/later.txt"));
  EXPECT_TRUE(Stored("QX/a"));  // only the file's own folder goes

  // The next start resets the cancel.
  import_->SetPieceWrittenHookForTesting(nullptr);
  // Leaves nothing from the cancelled run in the way, so that both files count as new.
  std::filesystem::remove_all(UserFolder());
  EXPECT_EQ(Import().back(), (Note{DIT_Imported_Final_count, "", 2}));
}

TEST_F(ImportDataTest, DeviceRemovedMidwayFailsWhatIsLeft) {
  WriteCheckFile();
  Write("QX/a/first.bin", Pattern(300000));
  Write("QX/b.txt", "b");
  import_->SetWritersForTesting(1);  // b.txt is read after first.bin
  // Removing a file on Linux takes away its name only, so first.bin can still be read to its end
  // through the open handle, while b.txt can no longer be opened.
  import_->SetPieceWrittenHookForTesting([this] {
    // Unplugged: the open file still reads, nothing else is there.
    std::filesystem::remove_all(device_ / "QX");
    volumes_.Unmount(device_.path());
  });
  EXPECT_THAT(Import(), ElementsAre(Note{DIT_Verify_Encryption_Complete, "", 0},
                                    Note{DIT_Imported_File, "QX/a/first.bin", 300000},
                                    Note{DIT_Import_Failed, "QX/b.txt", 0},
                                    Note{DIT_Import_Failed, "", 0}));
  EXPECT_FALSE(Stored("QX/b.txt"));
}

// Several writers at once: notifications keep the device's order, every file
// is what an upload writes, and an existing file cuts the run there, leaving
// nothing of the files written behind it.
TEST_F(ImportDataTest, ConcurrentWritersKeepTheDeviceOrder) {
  import_->SetWritersForTesting(4);
  WriteCheckFile();
  std::vector<Note> expected{{DIT_Verify_Encryption_Complete, "", 0}};
  std::map<std::string, std::string> contents;
  // Writes the file and notes down what is expected of it, so the calls have to follow the
  // device's order: folders first, then the files beside them by name.
  auto add = [&](const std::string& path, size_t size) {
    contents[path] = Pattern(size);
    Write(path, contents[path]);
    expected.push_back({DIT_Imported_File, path, static_cast<int64_t>(size)});
  };
  for (int folder = 0; folder < 3; ++folder) {
    for (int i = 0; i < 10; ++i) {
      std::string path = "QX/d" + std::to_string(folder) + "/f" + std::to_string(i);
      // The sizes run from 0 up to 377000 bytes, so files of no, one, two and three pieces are
      // mixed and the writers finish out of order.
      add(path, (folder * 10 + i) * 37000 % 400000);
    }
  }
  Write("outside.txt", "x");
  ASSERT_EQ(symlink((device_ / "outside.txt").c_str(), (device_ / "QX/link").c_str()), 0);
  // The link sorts before top.txt, so its failure has to keep that place although no writer ever
  // has it.
  expected.push_back({DIT_Import_Failed, "QX/link", 0});
  add("QX/top.txt", 5);
  expected.push_back({DIT_Import_Failed, "", 0});  // the link
  EXPECT_EQ(Import(), expected);
  std::string uploaded = storage_.path() + "uploaded/";
  for (const auto& [path, content] : contents) {
    std::vector<size_t> pieces;
    // Cuts the content the way the import does. An empty file goes through no round and gets no
    // pieces.
    for (size_t at = 0; at < content.size(); at += 131072) {
      pieces.push_back(std::min<size_t>(131072, content.size() - at));
    }
    Upload(uploaded, path + "/", user_id_, content, pieces);
  }
  EXPECT_EQ(Snapshot(UserFolder()), Snapshot(uploaded));

  // Only QX/d1/f2 stays stored, so the second run meets a taken name in the middle of the device's
  // order.
  for (const auto& [path, content] : contents) {
    if (path != "QX/d1/f2") std::filesystem::remove_all(UserFolder() + path);
  }
  std::vector<Note> notes = Import();
  // The first note, ten files of d0 and the first two of d1 make 13.
  expected.resize(13);  // up to QX/d1/f1
  expected.push_back({DIT_Import_Failed, "QX/d1/f2", 3});
  expected.push_back({DIT_Import_Failed, "", 0});
  EXPECT_EQ(notes, expected);
  // The files ahead of the taken name still become durable, although the run ends there.
  EXPECT_TRUE(Stored("QX/d1/f1"));
  // With four writers, f3 or f5 may have been written before the result for f2 was known. They
  // must then be dropped, as must files the walk had not reached.
  for (const char* dropped : {"QX/d1/f3", "QX/d1/f5", "QX/d2/f0", "QX/top.txt"}) {
    EXPECT_FALSE(Stored(dropped)) << dropped;
  }
}

TEST_F(ImportDataTest, ThreadThatCannotStartLeavesTheObjectIdle) {
  WriteCheckFile();
  {
    // Makes the thread start fail only within this block, so the import at the end of the test can
    // run.
    platform::ScopedThreadStartFailure no_thread;
    import_->ImportDataFromDevice(device_id_, user_id_);
  }
  ImportDataState state = ID_None;
  import_->get_ImportState(&state);
  EXPECT_EQ(state, ID_Idle);
  ComPtr<IDataImportNotification> untouched;
  // The failed start is silent: no run took place, so nothing was queued.
  import_->PopNextImportNotification(&untouched);
  EXPECT_FALSE(untouched);
  // The object accepts a new start, which shows that the state went back to idle for good.
  EXPECT_EQ(Import().back(), (Note{DIT_Imported_Final_count, "", 0}));
}

TEST_F(ImportDataTest, ConcurrentQueriesWhileImporting) {
  WriteCheckFile();
  for (int i = 0; i < 8; ++i) Write("QX/f" + std::to_string(i), Pattern(200000));
  import_->ImportDataFromDevice(device_id_, user_id_);
  std::vector<Note> notes;
  // The popper is the only one to touch `notes` until it is joined, so the vector needs no lock.
  std::thread popper([&] {
    for (int i = 0; i < 200; ++i) {
      std::vector<Note> more = PopAll();
      notes.insert(notes.end(), more.begin(), more.end());
    }
  });
  // Looks devices up and scans again while the run reads from the same device, so the device list
  // is used from two threads at once.
  for (int i = 0; i < 200; ++i) {
    ComPtr<IDevice> device;
    import_->GetDeviceWithId(device_id_, &device);
    uint64_t used = 0;
    device->get_UsedBytes(&used);
    import_->RescanDevices();
  }
  // The join comes before the last PopAll, so what is left in the queue is appended behind what
  // the popper took and the order is kept.
  popper.join();
  WaitIdle();
  std::vector<Note> rest = PopAll();
  notes.insert(notes.end(), rest.begin(), rest.end());
  // One note for the check file, eight for the files and the final count; none may be lost or
  // doubled between the two places that pop them.
  ASSERT_EQ(notes.size(), 10u);
  EXPECT_EQ(notes.back(), (Note{DIT_Imported_Final_count, "", 8}));
}

}  // namespace
