// Tests of UploadPiece and UploadFinalize: the stored files they leave, their
// statuses, versions and pruning, cancels, concurrency and a killed host; and
// what they share with the downloads: where a request frame may end and what
// a refusal echoes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/file_log.h"
#include "common/guid_string.h"
#include "filehost/client_path.h"
#include "filehost/piece_scan.h"
#include "filehost/sync_resync.h"
#include "filehost/version_index.h"
#include "host/stored_date.h"
#include "platform/folder_tree.h"
#include "platform/write_faults.h"
#include "testing/captured_log.h"
#include "testing/held_write_lock.h"
#include "testing/placeholder_fids.h"
#include "testing/reporting_child.h"
#include "testing/sha1_of.h"
#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

// Clients of the transfer fixture call the host's handlers and check both the answers and what is
// left in storage. Alice uploads archive files, which hold one version; bob and carol share a sync
// group, where a file's marker holds an index of versions and a finished upload by one is queued
// as an action for the other. The usual path is piece 0 with an empty fid, further pieces under
// the fid from the answer, then a finalize that declares size and piece count. Afterwards a test
// compares the stored folder, the usage counters, carol's queue and the recorded history.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";

// The metadata file as the host writes it; `client` holds the lines of the
// client element, if any.
std::string MetadataFile(const std::string& uid, int64_t pieces, int64_t size,
                         const std::string& date, const std::string& hash,
                         const std::string& client = "") {
  // Tests compare the whole file with this text, so element order, indentation and newlines all
  // count. A `client` argument has to bring its own two-space indent and closing newline, since it
  // is inserted as it stands between the hash and the closing root tag.
  return Utf16File(std::string(kDeclaration) + "<xmlRoot>\n  <version>1</version>\n  <uid>" + uid +
                   "</uid>\n  <totalpieces>" + std::to_string(pieces) +
                   "</totalpieces>\n  <fsize>" + std::to_string(size) +
                   "</fsize>\n  <creationdate>" + date + "</creationdate>\n  <hash>" + hash +
                   "</hash>\n" + client + "</xmlRoot>\n");
}

// The creationdate written into a metadata file.
std::string CreationDate(const std::string& file) {
  // The first two bytes, the byte order mark, are cut off before the text is decoded, so the file
  // must hold at least those two. The 14 below is the length of the opening tag, which moves the
  // start from the tag to its value.
  std::string text = platform::Utf16ToUtf8(platform::LeBytesToUtf16(file.substr(2)));
  size_t start = text.find("<creationdate>") + 14;
  return text.substr(start, text.find("</creationdate>") - start);
}

// The list is taken by value, so the caller's copy keeps its order. Folder listings are compared
// with both sides sorted, which leaves the order in which the system returns names out of the
// result.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

using UploadTest = TransferTest;

TEST_F(UploadTest, ArchiveUploadWritesTheStoredFile) {
  // Taken ahead of the first piece, this is the lower bound for the creation date checked further
  // down.
  platform::FileTime before = platform::CurrentFileTime();
  // Index 0 with an empty fid starts an upload, and the host picks the fid. Its 36 characters are
  // the length of a GUID written with hyphens.
  Answer first = alice_client_.UploadPiece("\\docs\\report.txt", "", 0, Bytes("abc"));
  std::string fid = first["fid"];
  ASSERT_EQ(fid.size(), 36u);
  EXPECT_EQ(first.text, "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n"
                        "  <version>1</version>\r\n  <status>0</status>\r\n  <br>3</br>\r\n"
                        "  <fid>" + fid + "</fid>\r\n  <deviceid>dev-1</deviceid>\r\n</payload>");
  // Piece 2 goes ahead of piece 1, and piece 1 names the file without the leading backslash. Both
  // must land in the same stored file, or the finalize below would find a piece missing.
  EXPECT_EQ(alice_client_.UploadPiece("\\docs\\report.txt", fid, 2, Bytes("fgh"))["status"], "0");
  EXPECT_EQ(alice_client_.UploadPiece("docs\\report.txt", fid, 1, Bytes("de"))["br"], "2");

  // The declared size is 3 + 2 + 3 = 8 bytes in 3 pieces. The path, the fid and both numbers have
  // to agree with what was stored for the answer to be 0.
  Answer done = alice_client_.UploadFinalize("\\docs\\report.txt", fid, 8, 3,
                                             "<qorserve><syncid>s-1</syncid></qorserve>");
  EXPECT_EQ(done.text, "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n"
                       "  <version>1</version>\r\n  <status>0</status>\r\n  <fs>8</fs>\r\n"
                       "  <totalpieces>3</totalpieces>\r\n"
                       "  <hash>425AF12A0743502B322E93A015BCF868E324D56A</hash>\r\n"
                       "  <fid>" + fid + "</fid>\r\n  <deviceid>dev-1</deviceid>\r\n</payload>");

  std::string folder = AliceFolder("docs/report.txt");
  EXPECT_EQ(Sorted(Names(folder)),
            Sorted({kStoredFileMarker, fid + ".xml", fid + "_0.dat", fid + "_1.dat",
                    fid + "_2.dat"}));
  // An archive file's marker stays empty. For a sync file the same marker name holds the version
  // index.
  EXPECT_EQ(Read(folder + kStoredFileMarker), "");
  EXPECT_EQ(Read(folder + fid + "_1.dat"), "de");
  std::string metadata = Read(folder + fid + ".xml");
  // The date is the one part of the metadata that cannot be known beforehand, so it is read from
  // the file, checked against the clock on both sides, and then put into the expected text.
  std::string date = CreationDate(metadata);
  EXPECT_GE(std::stoll(date), before);
  EXPECT_LE(std::stoll(date), platform::CurrentFileTime());
  EXPECT_EQ(metadata, MetadataFile(kAliceId, 3, 8, date, "425AF12A0743502B322E93A015BCF868E324D56A",
                                   "  <client>\n    <qorserve>\n      <syncid>s-1</syncid>\n"
                                   "    </qorserve>\n  </client>\n"));

  EXPECT_EQ(alice_->StorageUsed, 8u);
  EXPECT_EQ(alice_->BandwidthUsed, 8u);
  EXPECT_TRUE(alice_->StatsDirty);
  // File times count units of 100 nanoseconds, so dividing by 10,000,000 compares whole seconds
  // and ignores any finer part that the two stored forms may not share.
  EXPECT_EQ(StoredTimeFromDate(FieldOf(alice_, &CUser::LastWriteAccess)) / 10000000,
            std::stoll(date) / 10000000);
  // Three pieces and one finalize leave a single history event, so pieces record none of their
  // own.
  EXPECT_EQ(RecordedEventIds(master_->HistoryLog), std::vector<int64_t>{ENID_FileUploaded});
}

// A finalize answers and stores the same whether the digest followed the
// pieces as they arrived or the pieces are read back.
// A file at the longest path a client may send is stored and served, though
// the names the host puts inside its folder make paths longer than one
// system call takes.
TEST_F(UploadTest, AFileAtTheLongestPathIsStoredAndServed) {
  // Sixteen folders of 254 letters and a separator make 16 * 255 = 4080 bytes, and 16 more letters
  // reach 4096. Each name stays under the usual 255-byte limit for one path component, so it is
  // the total length that is put to the test.
  std::string path;
  for (int i = 0; i < 16; ++i) path += std::string(254, 'a' + i) + "\\";
  path += std::string(16, 'z');
  ASSERT_EQ(path.size(), kMaxPathBytes);
  // The same path goes through an archive user and a sync user, whose files lie under different
  // roots and take different routes to a version.
  for (const auto& [client, user] : {std::pair{&alice_client_, alice_.get()},
                                     std::pair{&bob_client_, bob_.get()}}) {
    Answer stored = Upload(*client, path, {"abc", "de"});
    ASSERT_EQ(stored.header_status, 0u) << FieldOf(user, &CUser::FriendlyName);
    // A sync user's download has to name the version it wants, while an archive file has just the
    // one, so alice sends an empty block.
    std::string version = user->UserType == UT_Sync ? "<v><fid>" + stored["fid"] + "</fid></v>" : "";
    EXPECT_EQ(client->DownloadInitialize(path, "", version)["hash"], stored["hash"]);
    Answer piece = client->DownloadPiece(path, stored["fid"], 1);
    EXPECT_EQ(piece.header_status, 0u);
    EXPECT_EQ(std::string(piece.trailing.begin(), piece.trailing.end()), "de");
  }
}

TEST_F(UploadTest, PiecesInOrderOrNotGiveTheSameVersion) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, std::string>> pieces;  // as sent
    bool followed;  // the digest followed them up to the finalize
  };
  // A running digest can take bytes only in file order and cannot give any back. Piece 2 straight
  // after piece 0, or piece 1 sent twice, therefore ends the following, and the hash has to come
  // from the stored pieces. In the last case "de" replaces "XY"; were "XY" kept, the hash would
  // differ.
  const Case cases[] = {
      {"in order", {{0, "abc"}, {1, "de"}, {2, "fgh"}}, true},
      {"out of order", {{0, "abc"}, {2, "fgh"}, {1, "de"}}, false},
      {"a piece sent again", {{0, "abc"}, {1, "XY"}, {2, "fgh"}, {1, "de"}}, false},
  };
  const std::string hash = "425AF12A0743502B322E93A015BCF868E324D56A";  // of "abcdefgh"
  for (bool sync : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sync ? ", sync" : ", archive"));
      TransferClient& client = sync ? bob_client_ : alice_client_;
      // Each case has a file name of its own, because an archive path that already exists refuses
      // another first piece.
      std::string file = std::string("v ") + c.name;
      std::string fid;
      // The fid is still empty for the first piece, which is index 0 in every case, and the host's
      // answer fills it in for the rest.
      for (const auto& [index, bytes] : c.pieces) {
        Answer piece = client.UploadPiece(file, fid, index, Bytes(bytes));
        ASSERT_EQ(piece["status"], "0") << piece.text;
        if (index == 0) fid = piece["fid"];
      }
      // This shows which way the hash will be computed. Without it, both ways giving the same hash
      // would hide a digest that was dropped too early or kept too long.
      EXPECT_EQ(host_.upload_digests().Follows(fid), c.followed);
      Answer done = client.UploadFinalize(file, fid, 8, 3);
      // A finalize drops the digest's state whether or not it was still following, so nothing
      // stays behind for a finished fid.
      EXPECT_FALSE(host_.upload_digests().Follows(fid));
      ASSERT_EQ(done["status"], "0") << done.text;
      EXPECT_EQ(done["hash"], hash);
      EXPECT_EQ(done["fs"], "8");
      EXPECT_EQ(done["totalpieces"], "3");
      std::string folder = sync ? GroupFolder(file) : AliceFolder(file);
      std::string metadata = Read(folder + fid + ".xml");
      // The creation date is copied from the file under test, so this compares everything else:
      // uploader, counts, hash and the absence of a client element.
      EXPECT_EQ(metadata, MetadataFile(sync ? kBobId : kAliceId, 3, 8, CreationDate(metadata), hash));
    }
  }
}

TEST_F(UploadTest, SyncUploadsKeepTwoVersionsAndQueueForTheOtherMembers) {
  // The folder belongs to the group rather than to bob, so what he stores here is also what carol
  // downloads.
  std::string folder = GroupFolder("a.txt");
  std::string fid1 = Upload(bob_client_, "\\a.txt", {"v1"},
                            "<qorserve><syncid>s-1</syncid><creationdate>11</creationdate>"
                            "<modificationdate>12</modificationdate><fsize>2</fsize></qorserve>")["fid"];
  // This upload carries no client section, the first a full one and the third an empty one. The
  // three cases show up again in carol's actions below.
  std::string fid2 = Upload(bob_client_, "\\a.txt", {"v2", "2"})["fid"];
  // The index lists versions from oldest to newest, the order that decides which one is pruned
  // next.
  EXPECT_EQ(Read(folder + kStoredFileMarker), IndexFile({fid1, fid2}));
  Answer third = Upload(bob_client_, "\\a.txt", {"v333"}, "<qorserve/>");
  ASSERT_EQ(third["status"], "0") << third.text;
  std::string fid3 = third["fid"];

  // The oldest version is gone; the counters keep its size.
  EXPECT_EQ(Read(folder + kStoredFileMarker), IndexFile({fid2, fid3}));
  EXPECT_EQ(Sorted(Names(folder)), Sorted({kStoredFileMarker, fid2 + ".xml", fid2 + "_0.dat",
                                           fid2 + "_1.dat", fid3 + ".xml", fid3 + "_0.dat"}));
  // 2 bytes of "v1", 3 of "v2" and "2", and 4 of "v333" make 9. Pruning the first version gives
  // its 2 bytes back to neither counter.
  EXPECT_EQ(bob_->StorageUsed, 9u);
  EXPECT_EQ(bob_->BandwidthUsed, 9u);
  // Fields missing from the client section are added to the stored copy.
  std::string metadata = Read(folder + fid3 + ".xml");
  EXPECT_EQ(metadata, MetadataFile(kBobId, 1, 4, CreationDate(metadata),
                                   "0F92CB6D7A803D6768CD493E431BDCF585F2840D",
                                   "  <client>\n    <qorserve>\n      <syncid/>\n"
                                   "      <creationdate>0</creationdate>\n"
                                   "      <modificationdate>0</modificationdate>\n"
                                   "      <fsize>0</fsize>\n    </qorserve>\n  </client>\n"));

  // The uploader already has the file, so the action goes to the other members and not into bob's
  // own queue.
  EXPECT_TRUE(QueuedActions(kBobId).empty());
  std::map<std::string, SyncAction> queued;
  // Keying by fid folds duplicates together, so three entries mean three different versions. The
  // pruned version's action is among them, because pruning leaves queues alone.
  for (const SyncAction& action : QueuedActions(kCarolId)) queued[action.FileId] = action;
  ASSERT_EQ(queued.size(), 3u);
  const SyncAction& with_client = queued[fid1];
  EXPECT_EQ(with_client.ActionType, SAT_FileStored);
  EXPECT_EQ(with_client.SyncId, "s-1");
  EXPECT_EQ(with_client.SourceName, "a.txt");
  EXPECT_EQ(with_client.Filesize, 2u);
  EXPECT_EQ(with_client.CreateDate, 11u);
  EXPECT_EQ(with_client.ModifyDate, 12u);
  for (const std::string& fid : {fid2, fid3}) {
    // With no syncid from the client, either because the section is missing or because it is
    // empty, the host puts in a timestamp. Filesize is 0 although 3 and 4 bytes were stored,
    // because the action takes it from the client section and not from the pieces.
    EXPECT_EQ(queued[fid].SyncId.size(), 18u);  // a UTC timestamp
    EXPECT_EQ(queued[fid].Filesize, 0u);
  }

  // A client's retry of the last finalize stores and counts nothing again.
  Answer retry = bob_client_.UploadFinalize("\\a.txt", fid3, 4, 1);
  // The fid is already listed, which is how a repeat differs from a new version. It gets the same
  // status and hash as the first time.
  EXPECT_EQ(retry["status"], "0");
  EXPECT_EQ(retry["hash"], "0F92CB6D7A803D6768CD493E431BDCF585F2840D");
  EXPECT_EQ(Read(folder + kStoredFileMarker), IndexFile({fid2, fid3}));
  EXPECT_EQ(bob_->StorageUsed, 9u);
  EXPECT_EQ(QueuedActions(kCarolId).size(), 3u);

  // Pruning never takes the files of a version the index still lists.
  ASSERT_TRUE(AppendVersionToIndex(GroupRoot(), "a.txt/", fid2).ok());
  // The index now reads fid2, fid3, fid2. This upload appends fid4 and drops the oldest entry, the
  // first fid2. Its files have to stay because the later entry still names them.
  std::string fid4 = Upload(bob_client_, "\\a.txt", {"v4"})["fid"];
  EXPECT_EQ(Read(folder + kStoredFileMarker), IndexFile({fid3, fid2, fid4}));
  EXPECT_TRUE(platform::PathExists(folder + fid2 + ".xml"));
  EXPECT_TRUE(platform::PathExists(folder + fid2 + "_1.dat"));
}

TEST_F(UploadTest, RetriedFinalizeAnnouncesAListedVersionThatNoQueueHolds) {
  // A host killed after the version reached the index but before its action
  // was queued: the version is listed, no member heard of it, and the client,
  // never answered, sends the finalize again.
  std::string fid = bob_client_.UploadPiece("\\k.txt", "", 0, Bytes("kept"))["fid"];
  ASSERT_EQ(bob_client_.UploadFinalize("\\k.txt", fid, 4, 1)["status"], "0");
  // Emptying carol's table leaves the state a kill would have left: version listed, action
  // missing.
  ASSERT_TRUE(
      master_->SyncActionsDatabase
          .Execute("DELETE FROM [" + CSyncActionsDatabase::GetUserTableName(kCarolId) + "];")
          .ok());
  ASSERT_TRUE(QueuedActions(kCarolId).empty());

  // The retry finds the version in the index and must still look into the queue. Had it stopped at
  // the index, carol would not hear of the file.
  EXPECT_EQ(bob_client_.UploadFinalize("\\k.txt", fid, 4, 1)["status"], "0");
  std::vector<SyncAction> queued = QueuedActions(kCarolId);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].ActionType, SAT_FileStored);
  EXPECT_EQ(queued[0].FileId, fid);
  EXPECT_EQ(queued[0].SourceName, "k.txt");
  // Stored and counted once all the same; while a queue holds the action a
  // further retry adds none.
  EXPECT_EQ(Read(GroupFolder("k.txt") + kStoredFileMarker), IndexFile({fid}));
  // "kept" is 4 bytes, counted by the first finalize and not again by the retry that queued the
  // action.
  EXPECT_EQ(bob_->StorageUsed, 4u);
  EXPECT_EQ(bob_client_.UploadFinalize("\\k.txt", fid, 4, 1)["status"], "0");
  EXPECT_EQ(QueuedActions(kCarolId).size(), 1u);
}

TEST_F(UploadTest, FirstPieceLimitPauseAndExistingFile) {
  // Usage equal to the limit still lets a first piece in, and only going past it refuses: 10 of 10
  // is accepted, 11 of 10 is not.
  alice_->StorageLimit = 10;
  alice_->StorageUsed = 10;
  EXPECT_EQ(alice_client_.UploadPiece("a", "", 0, Bytes("x"))["status"], "0");
  alice_->StorageUsed = 11;
  // The pause is switched on while the user is also over the limit, so the 303 below shows that
  // the limit is checked ahead of the pause. The refusal still reports the 2 bytes received and
  // the fid as sent.
  master_->Paused = true;
  Answer refused = alice_client_.UploadPiece("b", "old", 0, Bytes("xy"));
  EXPECT_EQ(refused["status"], "303");
  EXPECT_EQ(refused["br"], "2");
  EXPECT_EQ(refused["fid"], "old");
  // With usage back under the limit the pause is the one obstacle left, and it answers 500 to
  // archive and sync users alike.
  alice_->StorageUsed = 0;
  EXPECT_EQ(alice_client_.UploadPiece("b", "", 0, Bytes("x"))["status"], "500");
  EXPECT_EQ(bob_client_.UploadPiece("b", "", 0, Bytes("x"))["status"], "500");
  // A refused first piece must not leave a folder behind. For an archive path, a folder with a
  // marker would make the client's next try look like an existing file.
  EXPECT_FALSE(platform::PathExists(AliceFolder("b")));
  EXPECT_FALSE(platform::PathExists(GroupFolder("b")));

  // Later pieces go on while paused, not while a cancel is asked for.
  std::string fid = std::string(36, 'f');
  master_->Paused = false;
  // The pause now lies on the user and not on the host. The piece has index 1, so it counts as
  // part of an upload already under way, and its made-up fid is accepted although the host did not
  // hand it out.
  alice_->ManuallyPaused = true;
  EXPECT_EQ(alice_client_.UploadPiece("a", fid, 1, Bytes("y"))["status"], "0");
  alice_->CancelRequested = true;
  EXPECT_EQ(alice_client_.UploadPiece("a", fid, 2, Bytes("y"))["status"], "500");
  alice_->CancelRequested = false;
  // A cancel asked for on the whole host stops later pieces just as one asked for on the user
  // does, so each flag is tried with the other one cleared.
  master_->CancelRequested = true;
  EXPECT_EQ(alice_client_.UploadPiece("a", fid, 2, Bytes("y"))["status"], "500");
  master_->CancelRequested = false;
  alice_->ManuallyPaused = false;

  // An archive file exists from its first piece on; a sync file gains a version.
  std::vector<std::string> before = Names(AliceFolder("a"));
  // The file exists through its first piece alone, with no finalize. The leading backslash makes
  // no difference, and the refusal must leave the folder as it was.
  Answer again = alice_client_.UploadPiece("\\a", "mine", 0, Bytes("z"));
  EXPECT_EQ(again["status"], "301");
  EXPECT_EQ(again["fid"], "mine");
  EXPECT_EQ(Names(AliceFolder("a")), before);
  std::string first = Upload(bob_client_, "s", {"1"})["fid"];
  // Piece 0 starts a new upload even when it names the fid of a finished version. The host gives
  // it another fid, or the finished version's piece would be overwritten.
  Answer second = bob_client_.UploadPiece("s", first, 0, Bytes("2"));
  EXPECT_EQ(second["status"], "0");
  EXPECT_NE(second["fid"], first);
  // The second upload has one piece stored but no finalize, so it is not yet a version and the
  // count stays at 1.
  EXPECT_EQ(CountVersions(GroupRoot(), "s/"), 1);
}

TEST_F(UploadTest, RefusedRequestsWriteNothing) {
  std::string fid = alice_client_.UploadPiece("f", "", 0, Bytes("a"))["fid"];
  std::vector<std::string> before = Names(AliceFolder("f"));
  // A fid becomes part of file names inside the stored folder, so an empty one, a parent
  // reference, either separator and a wildcard are each turned down. An empty fid is valid for
  // piece 0, but not for the piece 1 sent here.
  for (const std::string& bad_fid : {std::string(""), std::string(".."), std::string("a/b"),
                                     std::string("x\\y"), std::string("*")}) {
    EXPECT_EQ(alice_client_.UploadPiece("f", bad_fid, 1, Bytes("b"))["status"], "107") << bad_fid;
    EXPECT_EQ(alice_client_.UploadFinalize("f", bad_fid, 1, 1)["status"], "107") << bad_fid;
  }
  // From alice's folder this path would climb to the storage root. The next one goes down into an
  // existing folder first, so checking just the start of the path would not catch it.
  EXPECT_EQ(alice_client_.UploadPiece("..\\g", "", 0, Bytes("a"))["status"], "107");
  EXPECT_EQ(alice_client_.UploadPiece("f\\..\\..\\g", fid, 1, Bytes("a"))["status"], "107");
  EXPECT_EQ(alice_client_.UploadFinalize("..\\f", fid, 1, 1)["status"], "107");
  EXPECT_EQ(Names(AliceFolder("f")), before);
  // Both climbing paths lead here: one step up from alice's folder, or two steps up from "f", and
  // then "g".
  EXPECT_FALSE(platform::PathExists(storage_.path() + "g"));

  // A frame that ends inside the gap carries no piece.
  std::vector<uint8_t> cut = RequestFrame(
      alice_client_.Xml("<file>f</file><fid>" + fid + "</fid><index>1</index>"),
      FieldOf(alice_, &CUser::SessionKey));
  // Three bytes are one short of the 4-byte gap between a request's text and its block. The frame
  // is otherwise valid, with the right key and a usable fid.
  cut.insert(cut.end(), 3, 0);
  EXPECT_EQ(alice_client_.Call(&CFileHost::UploadPiece, cut)["status"], "107");

  // The session stays as it was and only the user's type changes. Pieces and finalizes answer this
  // with different statuses, and neither may touch the folder or the counter.
  alice_->UserType = 2;
  Answer piece = alice_client_.UploadPiece("h", "", 0, Bytes("a"));
  EXPECT_EQ(piece["status"], "101");
  EXPECT_EQ(alice_client_.UploadFinalize("f", fid, 1, 1)["status"], "99999");
  EXPECT_EQ(Names(AliceFolder("f")), before);
  EXPECT_EQ(alice_->StorageUsed, 0u);
}

// The storage root is no stored file: a piece or a finalize (a cancel too)
// naming it is refused before anything is written, and no member hears of it.
TEST_F(UploadTest, TheStorageRootIsNoStoredFile) {
  // Both roots hold a file before the refusals, so the listings compared at the end are not empty
  // and a removed entry would show as well as an added one.
  ASSERT_EQ(Upload(alice_client_, "kept.txt", {"k"}).header_status, 0u);
  ASSERT_EQ(Upload(bob_client_, "kept.txt", {"k"}).header_status, 0u);
  // Bob's upload has already queued an action for carol, so the check is that this number does not
  // grow.
  size_t queued = QueuedActions(kCarolId).size();
  std::vector<std::string> alice_root = Names(storage_.path() + kAliceId);
  std::vector<std::string> group_root = Names(storage_.path() + kGroupId);
  std::string fid = CreateGuidString();
  for (TransferClient* client : {&alice_client_, &bob_client_}) {
    // A lone separator and an empty name both come down to the root itself once the path is split.
    for (const char* root : {"\\", ""}) {
      SCOPED_TRACE(std::string(client == &bob_client_ ? "sync" : "archive") + " \"" + root + "\"");
      EXPECT_EQ(client->UploadPiece(root, "", 0, Bytes("a"))["status"], "107");
      EXPECT_EQ(client->UploadPiece(root, fid, 1, Bytes("b"))["status"], "107");
      EXPECT_EQ(client->UploadFinalize(root, fid, 2, 2)["status"], "107");
      // A finalize of 0 bytes and 0 pieces needs no earlier piece and creates a stored file by
      // itself, so it has to be refused on its path alone.
      EXPECT_EQ(client->UploadFinalize(root, "", 0, 0)["status"], "107");
      // The last argument asks for a cancel. A cancel may remove the whole folder of an unfinished
      // archive upload, which here would be the user's entire root.
      EXPECT_EQ(client->UploadFinalize(root, fid, 2, 2, "", 1)["status"], "107");
    }
  }
  EXPECT_EQ(Names(storage_.path() + kAliceId), alice_root);
  EXPECT_EQ(Names(storage_.path() + kGroupId), group_root);
  EXPECT_EQ(QueuedActions(kCarolId).size(), queued);
}

// A request that could carry a block may end right at its text (no block, or
// a piece of 0 bytes) or after the 4-byte gap; inside the gap it is bad.
TEST_F(UploadTest, RequestsEndingAtTheirTextCarryNoBlock) {
  // The file exists with a finished version, so a 108 below is about the missing version in the
  // request and not about a missing file.
  ASSERT_EQ(Upload(bob_client_, "s", {"abc"}).header_status, 0u);
  // Builds a frame from its text alone and then adds `extra` zero bytes: 0 ends at the text, 1 to
  // 3 end inside the gap, and 4 completes the gap with nothing after it.
  auto frame = [](const TransferClient& client, const std::string& elements, size_t extra) {
    std::vector<uint8_t> bytes = RequestFrame(client.Xml(elements), client.Session().key);
    bytes.insert(bytes.end(), extra, 0);
    return bytes;
  };
  for (size_t extra : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(extra);
    bool whole = extra == 0 || extra == 4;
    std::string name = "p" + std::to_string(extra);
    Answer piece = alice_client_.Call(&CFileHost::UploadPiece,
                                      frame(alice_client_, PieceElements(name, "", 0), extra));
    EXPECT_EQ(piece["status"], whole ? "0" : "107");
    EXPECT_EQ(piece["br"], "0");
    if (whole) {
      // A piece of 0 bytes is still stored as an empty file, so a later finalize can count it.
      EXPECT_EQ(Read(AliceFolder(name) + piece["fid"] + "_0.dat"), "");
    } else {
      EXPECT_FALSE(platform::PathExists(AliceFolder(name)));
    }

    // A second name keeps the finalize apart from the piece just sent. The request has no fid
    // element at all, which a file of 0 bytes allows, since no piece came before it to receive
    // one.
    name = "z" + std::to_string(extra);
    Answer empty_file = alice_client_.Call(
        &CFileHost::UploadFinalize,
        frame(alice_client_, "<file>" + name + "</file><fsize>0</fsize><totalpieces>0</totalpieces>",
              extra));
    EXPECT_EQ(empty_file["status"], whole ? "0" : "107");
    EXPECT_EQ(empty_file["hash"], whole ? kEmptyFileHash : "");
    EXPECT_EQ(platform::PathExists(AliceFolder(name)), whole);

    // A sync user's download names its version in the block: none is 108.
    Answer download = bob_client_.Call(&CFileHost::DownloadInitialize,
                                       frame(bob_client_, "<file>s</file>", extra));
    // A frame cut inside the gap fails as a bad request before the version is looked for, so 108
    // shows that the frame itself was accepted.
    EXPECT_EQ(download["status"], whole ? "108" : "107");
  }
}

// Refused after its elements were read (102, or 107 for the sid), a request's
// fid and index come back as sent; refused before, empty and 0.
TEST_F(UploadTest, RefusalsEchoTheElementsOnceDecoded) {
  // The copy keeps alice's key, so the frame still decodes and the refusal can rest on the name.
  // It differs from hers in the case of one letter, which shows that the comparison is
  // case-sensitive.
  ClientSession wrong_name = alice_client_.Session();
  wrong_name.user_name = "alicE";
  ClientSession wrong_sid = alice_client_.Session();
  // A well-formed session id that is not alice's, so the refusal comes from the comparison and not
  // from the id's shape.
  wrong_sid.session_id = "0f8c2a5e-3b1d-4c7a-9e6f-1a2b3c4d5e6f";
  // The payload element is left open. The text contains a fid, yet none may be echoed, because the
  // document as a whole does not parse.
  std::string not_xml = "<payload><fid>x</fid>";
  struct Case {
    const char* name;
    // The three frames of a case are built from the same session or the same broken text, so one
    // expected status fits all of them.
    std::vector<uint8_t> piece, finalize, download;
    const char* status;
    bool echoed;
  } cases[] = {
      {"wrong user name", UploadPieceFrame(wrong_name, "f", "fid-1", 5, Bytes("ab")),
       UploadFinalizeFrame(wrong_name, "f", "fid-1", 2, 1),
       DownloadPieceFrame(wrong_name, "f", "fid-1", 5), "102", true},
      {"wrong sid", UploadPieceFrame(wrong_sid, "f", "fid-1", 5, Bytes("ab")),
       UploadFinalizeFrame(wrong_sid, "f", "fid-1", 2, 1),
       DownloadPieceFrame(wrong_sid, "f", "fid-1", 5), "107", true},
      {"not XML", RequestFrame(not_xml, wrong_sid.key, Bytes("ab"), true),
       RequestFrame(not_xml, wrong_sid.key), RequestFrame(not_xml, wrong_sid.key), "107", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fid = c.echoed ? "fid-1" : "";
    Answer piece = alice_client_.Call(&CFileHost::UploadPiece, c.piece);
    EXPECT_EQ(piece["status"], c.status);
    EXPECT_EQ(piece["fid"], fid);
    // A refused piece reports 0 bytes received although two of the frames carry the 2 bytes of
    // "ab".
    EXPECT_EQ(piece["br"], "0");
    Answer finalize = alice_client_.Call(&CFileHost::UploadFinalize, c.finalize);
    EXPECT_EQ(finalize["status"], c.status);
    EXPECT_EQ(finalize["fid"], fid);
    Answer download = alice_client_.Call(&CFileHost::DownloadPiece, c.download);
    EXPECT_EQ(download["status"], c.status);
    EXPECT_EQ(download["fid"], fid);
    // The index is echoed as 5 when the elements could be read and falls back to 0 when they could
    // not.
    EXPECT_EQ(download["index"], c.echoed ? "5" : "0");
  }
  // None of the refused first steps may create the file they named.
  EXPECT_FALSE(platform::PathExists(AliceFolder("f")));
}

TEST_F(UploadTest, FinalizeRefusesPiecesThatDoNotMakeTheDeclaredFile) {
  for (TransferClient* client : {&alice_client_, &bob_client_}) {
    std::string file = client == &alice_client_ ? "x" : "y";
    // Pieces 0, 1 and 3 of 2 bytes each give 3 pieces and 6 bytes, with a hole at index 2. The
    // finalizes below each declare a different mismatch against this one state.
    std::string fid = client->UploadPiece(file, "", 0, Bytes("ab"))["fid"];
    client->UploadPiece(file, fid, 1, Bytes("cd"));
    client->UploadPiece(file, fid, 3, Bytes("ef"));  // piece 2 never came

    // The declared size is right and the count is not: 4 declared, 3 found. The answer reports the
    // numbers that were found, not those declared.
    Answer more = client->UploadFinalize(file, fid, 6, 4);
    EXPECT_EQ(more["status"], "111");
    EXPECT_EQ(more["fs"], "6");
    EXPECT_EQ(more["totalpieces"], "3");
    EXPECT_EQ(client->UploadFinalize(file, fid, 7, 3)["status"], "111");
    // Count and size match, but the file would lack its third piece.
    EXPECT_EQ(client->UploadFinalize(file, fid, 6, 3)["status"], "111");
    // No piece was stored under this fid. An archive finalize treats that as a mismatch, 111,
    // while a sync finalize answers 300.
    EXPECT_EQ(client->UploadFinalize(file, std::string(36, 'e'), 6, 3)["status"],
              client == &alice_client_ ? "111" : "300");

    // A single empty piece is refused at the finalize although the piece itself is accepted. A
    // file of 0 bytes is declared with 0 pieces instead.
    std::string empty = client->UploadPiece(file + "0", "", 0, Bytes(""))["fid"];
    EXPECT_EQ(client->UploadFinalize(file + "0", empty, 0, 1)["status"], "300");
  }
  EXPECT_EQ(Names(AliceFolder("x")).size(), 4u);  // marker and pieces, no metadata
  EXPECT_EQ(CountVersions(GroupRoot(), "y/"), 0);
  // Usage grows at a successful finalize and not with the pieces, so after refusals alone both
  // counters are still 0.
  EXPECT_EQ(alice_->StorageUsed + bob_->StorageUsed, 0u);
  EXPECT_TRUE(QueuedActions(kCarolId).empty());
  EXPECT_TRUE(RecordedEventIds(master_->HistoryLog).empty());
}

// A finalize of pieces other than declared answers 111 with what it found:
// their count and size, and the digest of pieces 0 to count - 1 in order, a
// missing one adding nothing. The client declares 2,500 bytes in 4 pieces.
TEST_F(UploadTest, AFinalizeOfOtherPiecesAnswersTheDigestOfThoseFound) {
  // 700 + 700 + 700 + 400 = 2,500 bytes, the size each finalize below declares. Different letters
  // make every piece change the digest in its own way.
  const std::vector<std::string> declared = {std::string(700, 'a'), std::string(700, 'b'),
                                             std::string(700, 'c'), std::string(400, 'd')};
  struct Case {
    const char* name;
    std::map<int64_t, std::string> sent;
  } cases[] = {
      {"one short", {{0, declared[0]}, {1, declared[1]}, {2, declared[2]}}},
      {"one of another size",
       {{0, declared[0]}, {1, std::string(699, 'b')}, {2, declared[2]}, {3, declared[3]}}},
      {"one more",
       {{0, declared[0]}, {1, declared[1]}, {2, declared[2]}, {3, declared[3]}, {4, "e"}}},
      {"one missing between", {{0, declared[0]}, {1, declared[1]}, {3, declared[3]}}},
  };
  for (TransferClient* client : {&alice_client_, &bob_client_}) {
    for (const Case& c : cases) {
      std::string file = std::string(client == &alice_client_ ? "a " : "b ") + c.name;
      SCOPED_TRACE(file);
      std::string fid;
      uint64_t size = 0;
      // The map runs in index order, so piece 0 goes first and its answer supplies the fid for the
      // others.
      for (const auto& [index, piece] : c.sent) {
        if (index == 0) fid = client->UploadPiece(file, "", 0, Bytes(piece))["fid"];
        if (index != 0) client->UploadPiece(file, fid, index, Bytes(piece));
        size += piece.size();
      }
      std::string digested;
      // The bound is the number of pieces found, not the highest index. With pieces 0, 1 and 3 the
      // count is 3, so indexes 0 to 2 are tried, 2 adds nothing and 3 is not reached. The size is
      // then 1,800 bytes but the digest covers 1,400.
      for (int64_t index = 0; index < static_cast<int64_t>(c.sent.size()); ++index) {
        if (c.sent.contains(index)) digested += c.sent.at(index);
      }
      Answer answer = client->UploadFinalize(file, fid, 2500, 4);
      EXPECT_EQ(answer["status"], "111");
      EXPECT_EQ(answer["fs"], std::to_string(size));
      EXPECT_EQ(answer["totalpieces"], std::to_string(c.sent.size()));
      EXPECT_EQ(answer["hash"], Sha1Of(digested));
    }
  }
}

TEST_F(UploadTest, ZeroLengthFilesGetAVersionWithoutPieces) {
  for (TransferClient* client : {&alice_client_, &bob_client_}) {
    // No piece comes first, so the finalize itself has to pick the fid, create the folder and
    // write the metadata.
    Answer answer = client->UploadFinalize("\\empty", "", 0, 0);
    EXPECT_EQ(answer["status"], "0");
    EXPECT_EQ(answer["fs"], "0");
    EXPECT_EQ(answer["totalpieces"], "0");
    EXPECT_EQ(answer["hash"], kEmptyFileHash);
    std::string fid = answer["fid"];
    EXPECT_EQ(fid.size(), 36u);
    std::string folder = client == &alice_client_ ? AliceFolder("empty") : GroupFolder("empty");
    // The version consists of its metadata and the marker, with no empty piece file beside them.
    EXPECT_EQ(Sorted(Names(folder)), Sorted({kStoredFileMarker, fid + ".xml"}));
  }
  EXPECT_EQ(CountVersions(GroupRoot(), "empty/"), 1);
  // One action stands for bob's file. Alice's archive upload is announced to nobody in the group.
  EXPECT_EQ(QueuedActions(kCarolId).size(), 1u);
}

TEST_F(UploadTest, AClientSectionPastTheTextBoundIsRefusedUnread) {
  // The bound still leaves room for the first piece and for the short section at the end. The 600
  // letters of the long section carry its request past it.
  master_->MaxRequestTextBytes = 1024;
  std::string fid = alice_client_.UploadPiece("f", "", 0, Bytes("a"))["fid"];
  std::vector<std::string> before = Names(AliceFolder("f"));
  std::string section = "<qorserve><syncid>" + std::string(600, 's') + "</syncid></qorserve>";
  EXPECT_EQ(alice_client_.UploadFinalize("f", fid, 1, 1, section)["status"], "107");
  EXPECT_EQ(Names(AliceFolder("f")), before);
  // The refusal left the uploaded piece alone, so the same fid can be finalized with a section
  // that fits.
  EXPECT_EQ(alice_client_.UploadFinalize("f", fid, 1, 1, "<qorserve><syncid>s</syncid></qorserve>")["status"], "0");
}

// Under raised request bounds a client section can make metadata larger than
// the host reads back: the finalize is refused and stores nothing.
TEST_F(UploadTest, AClientSectionMakingMetadataTooLargeIsRefused) {
  // The bound goes up to 16 MiB so that the request itself is accepted and the refusal has to come
  // from the size of the metadata.
  master_->MaxRequestTextBytes = 16 << 20;
  // Metadata is written as UTF-16, two bytes for each of these letters. Half the limit in letters
  // therefore fills it, and the elements around them take the file over.
  std::string section = "<qorserve><x>" + std::string(kMaxVersionMetadataBytes / 2, 's') +
                        "</x></qorserve>";
  for (TransferClient* client : {&alice_client_, &bob_client_}) {
    std::string fid = client->UploadPiece("f", "", 0, Bytes("a"))["fid"];
    std::string folder = client == &alice_client_ ? AliceFolder("f") : GroupFolder("f");
    std::vector<std::string> before = Names(folder);
    EXPECT_EQ(client->UploadFinalize("f", fid, 1, 1, section)["status"], "107");
    EXPECT_EQ(Names(folder), before);
    // Without the section the same upload finishes, so the refused finalize has taken neither the
    // pieces nor the fid out of use.
    EXPECT_EQ(client->UploadFinalize("f", fid, 1, 1)["status"], "0");
  }
  EXPECT_EQ(QueuedActions(kCarolId).size(), 1u);
}

TEST_F(UploadTest, FailedMetadataOrIndexWritesAnswer300AndQueueNothing) {
  // Each 300 logs the failure that caused it, whether a system call's or not.
  CapturedLog log;

  // A folder where the metadata file belongs cannot be replaced by it.
  std::string fid = alice_client_.UploadPiece("m", "", 0, Bytes("abc"))["fid"];
  // A rename cannot put a file in place of a folder, which makes the last step of writing the
  // metadata fail without any change of permissions.
  ASSERT_TRUE(platform::CreateFolder(AliceFolder("m") + fid + ".xml").ok());
  EXPECT_EQ(alice_client_.UploadFinalize("m", fid, 3, 1)["status"], "300");

  fid = bob_client_.UploadPiece("m", "", 0, Bytes("abc"))["fid"];
  ASSERT_TRUE(platform::CreateFolder(GroupFolder("m") + fid + ".xml").ok());
  EXPECT_EQ(bob_client_.UploadFinalize("m", fid, 3, 1)["status"], "300");
  // The blocking folder goes away so that the next finalize gets past its metadata and fails at
  // the index instead.
  ASSERT_TRUE(platform::RemoveFolder(GroupFolder("m") + fid + ".xml").ok());

  // An index that cannot be read takes no version; its metadata goes again.
  ASSERT_TRUE(platform::ReplaceFileAtomically(GroupFolder("m") + kStoredFileMarker, "broken").ok());
  // By now the metadata has been written, so the host has to take it back. Left there, it would
  // describe a version that the index does not list.
  EXPECT_EQ(bob_client_.UploadFinalize("m", fid, 3, 1)["status"], "300");
  EXPECT_FALSE(platform::PathExists(GroupFolder("m") + fid + ".xml"));

  // The counters are unsigned, so a sum of 0 means that each of them is 0. Nothing may be counted
  // before the version is stored for good.
  EXPECT_EQ(alice_->StorageUsed + bob_->StorageUsed + bob_->BandwidthUsed, 0u);
  EXPECT_TRUE(QueuedActions(kCarolId).empty());
  EXPECT_TRUE(RecordedEventIds(master_->HistoryLog).empty());
  std::string text = log.Text();
  // The log has to name the step and the path, since the client sees the same 300 for either
  // failure. The system's own error text is looked for next, and the index failure has a reason
  // that comes from no system call.
  EXPECT_NE(text.find("CFileHost::UploadFinalize - rename " + AliceFolder("m")), std::string::npos)
      << text;
  EXPECT_NE(text.find(fid + ".xml: Is a directory"), std::string::npos) << text;
  EXPECT_NE(text.find("CFileHost::UploadFinalize - append to version index " + GroupFolder("m") +
                      kStoredFileMarker + ": the index cannot be loaded"),
            std::string::npos)
      << text;

  // Once the index is sound again the same finalize goes through.
  ASSERT_TRUE(platform::RemoveFile(GroupFolder("m") + kStoredFileMarker).ok());
  // Removing the broken marker also takes away the index, so an empty one is made before the
  // retry. The upload's piece was untouched by the failures and is used again.
  ASSERT_TRUE(CreateVersionIndex(GroupRoot(), "m/").ok());
  EXPECT_EQ(bob_client_.UploadFinalize("m", fid, 3, 1)["status"], "0");
  EXPECT_EQ(QueuedActions(kCarolId).size(), 1u);
}

// The version is stored but the group's queues are full, or held by another
// connection: 300, and the client's retry queues the action, once.
TEST_F(UploadTest, AFinalizeWhoseActionCannotBeQueuedAnswers300AndItsRetryQueuesIt) {
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "full");
    std::string path = busy ? "b" : "q";
    std::string fid = bob_client_.UploadPiece(path, "", 0, Bytes("abc"))["fid"];
    // The queue keeps the first case's action, so each case is measured against its own starting
    // count.
    size_t before = QueuedActions(kCarolId).size();
    {
      // One of the two is filled in for each case, and both end with this block. The retries after
      // it then run against a database that can be written again.
      std::optional<platform::ScopedWriteFaults> faults;
      std::optional<HeldWriteLock> held;
      if (busy) {
        held.emplace(CacheFolder() + "syncactions.db");
      } else {
        // The match is on part of the path, so it also covers files beside the database whose
        // names extend its own.
        faults.emplace(
            [](const std::string& file) { return file.find("syncactions.db") != std::string::npos; });
      }
      EXPECT_EQ(bob_client_.UploadFinalize(path, fid, 3, 1)["status"], "300");
    }
    EXPECT_EQ(QueuedActions(kCarolId).size(), before);
    // The first retry finds the version listed and its action missing, and queues it. The second
    // finds the action there and must add nothing.
    for (int retry = 0; retry < 2; ++retry) {
      EXPECT_EQ(bob_client_.UploadFinalize(path, fid, 3, 1)["status"], "0");
      std::vector<SyncAction> queued = QueuedActions(kCarolId);
      ASSERT_EQ(queued.size(), before + 1);
      EXPECT_EQ(std::count_if(queued.begin(), queued.end(),
                              [&](const SyncAction& action) { return action.FileId == fid; }),
                1);
    }
  }
}

TEST_F(UploadTest, CancelsRemoveOnlyUnfinishedUploads) {
  std::string fid = alice_client_.UploadPiece("c", "", 0, Bytes("abc"))["fid"];
  // The final 1 asks for a cancel, and the size and count of 0 need not match the stored piece.
  // With no finished version in it, the archive file goes away completely.
  EXPECT_EQ(alice_client_.UploadFinalize("c", fid, 0, 0, "", 1)["status"], "0");
  EXPECT_FALSE(platform::PathExists(AliceFolder("c")));
  std::vector<HistoryEvent> events = RecordedEvents(master_->HistoryLog);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventId, ENID_FileUploaded);
  // A cancel is recorded under the same event id as a finished upload, and this flag is what tells
  // the two apart.
  EXPECT_EQ(events[0].IntFlag2, 1);
  Upload(alice_client_, "c", {"abc"});
  // The path now holds a finished file, so a cancel, here with the fid of the upload cancelled
  // earlier, is refused. The three names left are marker, metadata and piece.
  EXPECT_EQ(alice_client_.UploadFinalize("c", fid, 0, 0, "", 1)["status"], "99999");
  EXPECT_EQ(Names(AliceFolder("c")).size(), 3u);

  // One finished version and two open uploads share the folder, which lets each cancel show what
  // it leaves of the others.
  std::string finished = Upload(bob_client_, "c", {"abc"})["fid"];
  std::string cancelled = bob_client_.UploadPiece("c", "", 0, Bytes("x"))["fid"];
  std::string other = bob_client_.UploadPiece("c", "", 0, Bytes("y"))["fid"];
  std::vector<std::string> before = Names(GroupFolder("c"));
  // For a sync file, cancelling a finished version answers 0 but removes nothing, unlike the
  // archive case above.
  EXPECT_EQ(bob_client_.UploadFinalize("c", finished, 3, 1, "", 1)["status"], "0");
  EXPECT_EQ(Names(GroupFolder("c")), before);
  // The fid in other letters names another upload: the finished version stays whole.
  std::string upper = finished;
  // Changing the letters' case makes a different fid. If the check for a finished version and the
  // removal of files compared fids differently, the finished version could lose its files here.
  for (char& c : upper) c = platform::AsciiToUpper(c);
  EXPECT_EQ(bob_client_.UploadFinalize("c", upper, 3, 1, "", 1)["status"], "0");
  EXPECT_EQ(Names(GroupFolder("c")), before);
  EXPECT_EQ(carol_client_.DownloadPiece("c", finished, 0).header_status, 0u);
  EXPECT_EQ(bob_client_.UploadFinalize("c", cancelled, 1, 1, "", 1)["status"], "0");
  EXPECT_FALSE(platform::PathExists(GroupFolder("c") + cancelled + "_0.dat"));
  EXPECT_TRUE(platform::PathExists(GroupFolder("c") + other + "_0.dat"));
  // One name fewer: the cancelled upload's single piece. The finished version's files and the
  // other open upload's piece are all still there.
  EXPECT_EQ(Names(GroupFolder("c")).size(), before.size() - 1);
  // Just the finished "abc" was counted, and the cancels neither added to that nor took from it.
  EXPECT_EQ(bob_->StorageUsed, 3u);
}

TEST_F(UploadTest, ConcurrentFirstPiecesForOneArchivePath) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0}, stored{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while threads start. Each thread
    // has a client of its own, and they share the host and the user.
    threads.emplace_back([&, i] {
      TransferClient client(&host_, alice_.get());
      // Every thread reports in and then spins until all eight have done so. The first pieces are
      // thus sent close together, where a check for the file and its creation could overlap.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      std::string status =
          client.UploadPiece("same", "", 0, Bytes(std::string(1000, 'a' + i)))["status"];
      if (status == "0") ++stored;
      if (status == "301") ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  // Exactly one may win. Two winners would mean that two uploads both believed they had created
  // the file.
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(refused, kThreads - 1);
  EXPECT_EQ(Names(AliceFolder("same")).size(), 2u);  // the marker and one piece
}

TEST_F(UploadTest, ConcurrentSyncUploadsOfOneFileKeepTheIndexWhole) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      TransferClient client(&host_, bob_.get());
      for (int round = 0; round < 3; ++round) {
        // Lengths differ by thread and letters by round, so pieces from different uploads would
        // not pass for each other in the finalize's check of size.
        std::string piece(100 + i, static_cast<char>('a' + round));
        if (Upload(client, "shared", {piece, piece})["status"] == "0") ++stored;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored, kThreads * 3);
  std::vector<std::string> fids;
  ASSERT_TRUE(ReadVersionIndex(GroupRoot(), "shared/", &fids));
  // Eighteen uploads were stored, and each finalize past the second prunes the oldest entry, so
  // two stay listed however the threads took turns.
  ASSERT_EQ(fids.size(), 2u);
  // Exactly the listed versions keep their files.
  EXPECT_EQ(Sorted(Names(GroupFolder("shared"))),
            Sorted({kStoredFileMarker, fids[0] + ".xml", fids[0] + "_0.dat", fids[0] + "_1.dat",
                    fids[1] + ".xml", fids[1] + "_0.dat", fids[1] + "_1.dat"}));
  // All 18 versions were announced, including the 16 pruned since. A lost action would show here
  // even with a sound index.
  EXPECT_EQ(QueuedActions(kCarolId).size(), static_cast<size_t>(kThreads * 3));
}

// Two members of one group store and delete versions of one file at once,
// their storage folder spelled the same or reached through a link. The index
// starts with placeholders, so that every change of the run is still listed
// at the end: each finalize prunes one placeholder, a deletion prunes nothing.
TEST_F(UploadTest, ConcurrentMembersKeepEveryAnnouncedVersionInTheIndex) {
  constexpr int kChangesPerMember = 15;
  TestFolder links;
  // The link gives the same storage a second spelling. In the "linked" case, a lock chosen by the
  // path's text would not hold the two members apart.
  ASSERT_EQ(symlink(storage_.path().c_str(), (links / "store").c_str()), 0);
  // 30 placeholders are more than the run can prune. Bob finalizes 15 times, and carol 10 times
  // because every third of her changes is a deletion, so 25 go and 5 stay.
  std::vector<std::string> placeholders = PlaceholderFids(2 * kChangesPerMember);
  struct Case {
    std::string file;
    std::string carol_folder;
  };
  for (const Case& test : {Case{"same", storage_.path()}, Case{"linked", links / "store"}}) {
    SCOPED_TRACE(test.file);
    SetField(carol_, &CUser::StorageFolder, test.carol_folder);
    std::string folder = test.file + "/";
    ASSERT_TRUE(platform::CreateFolders(GroupFolder(test.file)).ok());
    ASSERT_TRUE(CreateVersionIndex(GroupRoot(), folder).ok());
    // The placeholders go in before the threads start, so they are the oldest entries and the
    // first to be pruned.
    ASSERT_TRUE(AppendVersionsToIndex(GroupRoot(), folder, placeholders).ok());

    std::mutex answered_mutex;
    std::vector<std::string> answered;  // fids of the finalizes answered 0
    auto member = [&](CUser* user, bool deletes) {
      TransferClient client(&host_, user);
      for (int i = 0; i < kChangesPerMember; ++i) {
        // For 15 changes this picks i = 2, 5, 8, 11 and 14, five deletions spread between the
        // uploads.
        if (deletes && i % 3 == 2) {
          Answer deleted = client.Call(
              &CFileHost::DeleteFile,
              RequestFrame(client.Xml("<file>" + test.file + "</file>"),
                           FieldOf(user, &CUser::SessionKey)));
          EXPECT_EQ(deleted.header_status, 0u) << deleted.text;
          continue;
        }
        Answer done = Upload(client, test.file, {std::string(50 + i, 'a' + i)});
        EXPECT_EQ(done.header_status, 0u) << done.text;
        // Both threads add to the one list, so the lock covers the append. The host calls
        // themselves stay outside it, or the members would no longer overlap.
        std::lock_guard<std::mutex> hold(answered_mutex);
        if (done.header_status == 0) answered.push_back(done["fid"]);
      }
    };
    std::thread bob(member, bob_.get(), false);
    std::thread carol(member, carol_.get(), true);
    bob.join();
    carol.join();

    // What each member announced to the other: its finalizes and deletions.
    std::vector<std::string> stored, deletions;
    for (const char* id : {kBobId, kCarolId}) {
      for (const SyncAction& action : QueuedActions(id)) {
        // The queues still hold actions from the earlier case, so they are filtered by the file's
        // name.
        if (action.SourceName != test.file) continue;
        (action.ActionType == SAT_FileStored ? stored : deletions).push_back(action.FileId);
      }
    }
    // The fids announced must be exactly those answered with success: none lost, none twice, none
    // announced for a failed finalize.
    EXPECT_EQ(Sorted(stored), Sorted(answered));
    EXPECT_EQ(deletions.size(), static_cast<size_t>(kChangesPerMember / 3));
    // One placeholder went for each finalize, oldest first, so the list starts after the first 25.
    // Deletions added entries of their own without pruning.
    std::vector<std::string> expected(
        placeholders.begin() + static_cast<ptrdiff_t>(answered.size()), placeholders.end());
    expected.insert(expected.end(), answered.begin(), answered.end());
    expected.insert(expected.end(), deletions.begin(), deletions.end());
    std::vector<std::string> fids;
    ASSERT_TRUE(ReadVersionIndex(GroupRoot(), folder, &fids));
    // Missing entries are counted first, which gives a short message when a change was lost. The
    // full comparison after it also catches extra or repeated entries.
    std::vector<std::string> unlisted;
    for (const std::string& fid : expected) {
      if (std::find(fids.begin(), fids.end(), fid) == fids.end()) unlisted.push_back(fid);
    }
    EXPECT_EQ(unlisted.size(), 0u) << "of " << expected.size() << " expected";
    EXPECT_EQ(Sorted(fids), Sorted(expected));
  }
}

// A file deleted and saved again, or saved through another name, for years:
// its index, grown past a megabyte by deletions and merges, still takes
// deletions, merges and uploads, and its newest version is served and found
// by the resync.
TEST_F(UploadTest, AnIndexGrownPastAMegabyteKeepsTakingVersions) {
  Answer first = Upload(bob_client_, "long", {"v1"});
  ASSERT_EQ(first.header_status, 0u) << first.text;
  std::vector<std::string> fids = PlaceholderFids(12000);
  // The one real version goes last, as the newest of 12,001 entries. The placeholders in front of
  // it stand for the file's long past.
  fids.push_back(first["fid"]);
  std::string index = IndexFile(fids);
  ASSERT_GT(index.size(), uint64_t{1} << 20);
  ASSERT_TRUE(platform::ReplaceFileAtomically(GroupFolder("long") + kStoredFileMarker, index).ok());
  // Deletions and renames have no helper here as uploads do, so their frames are put together from
  // the elements and bob's session key.
  auto send = [&](TransferClient::Handler handler, const std::string& elements) {
    return bob_client_.Call(handler, RequestFrame(bob_client_.Xml(elements),
                                                  FieldOf(bob_.get(), &CUser::SessionKey)));
  };

  EXPECT_EQ(send(&CFileHost::DeleteFile, "<file>long</file>").header_status, 0u);
  std::string deletion;
  // A deletion is itself a version at the end of the index. Its fid is kept to check its place
  // later.
  ASSERT_TRUE(GetLastVersionId(GroupRoot(), "long/", &deletion));
  // Saving through another name: the content is uploaded as "long.tmp" and renamed onto the
  // existing file, which adds its version to the index of "long" instead of replacing the file.
  ASSERT_EQ(Upload(bob_client_, "long.tmp", {"v2"}).header_status, 0u);
  EXPECT_EQ(send(&CFileHost::RenameFile, "<file>long.tmp</file><newfile>long</newfile>")
                .header_status,
            0u);
  Answer last = Upload(bob_client_, "long", {"v3-", "last"});
  ASSERT_EQ(last.header_status, 0u) << last.text;

  std::vector<std::string> listed;
  ASSERT_TRUE(ReadVersionIndex(GroupRoot(), "long/", &listed));
  // Three versions added, the oldest placeholder pruned.
  ASSERT_EQ(listed.size(), fids.size() + 2);
  // The first entry was pruned, so the old entries moved down by one: fids[1] to fids[12000] now
  // sit at 0 to 11999. The deletion follows at 12000, the merged version at 12001 and the last
  // upload at 12002.
  EXPECT_EQ(listed.front(), fids[1]);
  EXPECT_EQ(listed[fids.size() - 1], deletion);
  EXPECT_EQ(listed.back(), last["fid"]);
  std::vector<SyncAction> resync;
  CollectStoredFiles(GroupRoot(), "", kDefaultMaxPathDepth, &resync);
  // A single action comes back: the name used for the rename is gone, and "long" is reported
  // through its newest version alone.
  ASSERT_EQ(resync.size(), 1u);
  EXPECT_EQ(resync[0].FileId, last["fid"]);
  Answer served =
      bob_client_.DownloadInitialize("long", "", "<v><fid>" + last["fid"] + "</fid></v>");
  EXPECT_EQ(served.header_status, 0u) << served.text;
  // The hash covers both pieces joined, "v3-" and "last", and the piece fetched next is the second
  // of them.
  EXPECT_EQ(served["hash"], Sha1Of("v3-last"));
  Answer piece = bob_client_.DownloadPiece("long", last["fid"], 1);
  EXPECT_EQ(std::string(piece.trailing.begin(), piece.trailing.end()), "last");
}

// A version is whole when its metadata loads and its pieces digest to its hash.
void ExpectWholeVersion(const std::string& folder, const std::string& fid,
                        const std::string& hash) {
  // A fatal check in here ends this helper but not its caller, so a test goes on to the next
  // version after a broken one.
  NvXml::CXmlDocument metadata;
  ASSERT_TRUE(metadata.LoadUnicodeFile(folder + fid + ".xml")) << folder << fid;
  EXPECT_EQ(metadata.GetRootElement()->GetChild("hash", 0)->GetString(), hash);
  // The scan works from an opened root, so the version's own folder is opened and the path below
  // it is left empty.
  platform::Result<platform::ConfinedRoot> root = platform::ConfinedRoot::Open(folder);
  ASSERT_TRUE(root.ok()) << folder;
  PieceScan scan;
  ASSERT_TRUE(ScanPieceSet(*root, "", fid, PieceDigest::kCompute, &scan)) << folder << fid;
  EXPECT_EQ(scan.digest, hash);
  // A gap in the pieces would leave bytes that count towards the total but are not digested, so
  // the two numbers must match. The total is then held against the size in the metadata.
  EXPECT_EQ(scan.bytes_digested, scan.total_size);
  EXPECT_EQ(std::to_string(scan.total_size),
            metadata.GetRootElement()->GetChild("fsize", 0)->GetString());
}

TEST_F(UploadTest, KilledHostLeavesEveryFinalizedVersionWhole) {
  master_->EventMask = 0;
  std::string archive_root = storage_.path() + kAliceId + "/";
  std::string sync_root = storage_.path() + kGroupId + "/";
  // The index of the sync group's stored file `name`.
  auto index = [this](const std::string& name) {
    // Names come in without a slash and the index functions want the stored folder with one, so it
    // is added here for both uses below.
    std::vector<std::string> fids;
    ReadVersionIndex(GroupRoot(), name + "/", &fids);
    return fids;
  };
  // Uploads until killed, reporting each finalize answered 0 as
  // "<folder> <fid> <hash>".
  ReportingChild child([&](int report) {
    for (int n = 0;; ++n) {
      bool is_sync = n % 2 == 1;
      std::string file = "k" + std::to_string(n);
      std::vector<std::string> pieces;
      // Piece counts run from 1 to 4 and lengths grow with n, so the kill can fall into uploads of
      // different shapes. For n = 6 this makes archive file "k6" with three pieces of 65,542 bytes
      // filled with g, h and i.
      for (int i = 0; i <= n % 4; ++i) pieces.push_back(std::string(65536 + n, 'a' + (n + i) % 26));
      Answer done = Upload(is_sync ? bob_client_ : alice_client_, file, pieces);
      if (done["status"] != "0") continue;
      std::string line = (is_sync ? sync_root : archive_root) + file + "/ " + done["fid"] + " " +
                         done["hash"] + "\n";
      // The report goes out after the host's answer, so each line stands for a version the host
      // has promised to keep. A short write ends the child at once, without running exit handlers.
      if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
    }
  });
  ASSERT_TRUE(child.started());
  // Kill it at some point after its twentieth finished upload.
  std::string reported;
  // Waiting for 20 lines ensures that finished uploads of both kinds exist. The loop also ends if
  // the child stops early, and the count of versions at the end then fails.
  while (std::count(reported.begin(), reported.end(), '\n') < 20 && child.ReadSome(&reported)) {
  }
  // The child keeps uploading during these 7 milliseconds, so the kill comes at a point not tied
  // to a report.
  usleep(7000);
  EXPECT_TRUE(child.KillAndWait());
  // Lines written before the kill may still be waiting to be read, and they belong to versions
  // that were answered 0 as well.
  while (child.ReadSome(&reported)) {
  }

  // Every version the host answered 0 for is whole and, for sync, listed.
  std::istringstream lines(reported.substr(0, reported.rfind('\n') + 1));
  // The text was cut after its last newline because the kill may have split a line. With no
  // newline at all, npos + 1 wraps to 0 and nothing is parsed.
  std::string folder, fid, hash;
  int versions = 0;
  while (lines >> folder >> fid >> hash) {
    ++versions;
    ExpectWholeVersion(folder, fid, hash);
    if (folder.starts_with(sync_root)) {
      // For "k1" the folder is the sync root followed by "k1/", and dropping the slash gives back
      // the name. Each file was uploaded once, so its index must hold that single fid.
      std::string name = folder.substr(sync_root.size());
      EXPECT_EQ(index(name.substr(0, name.size() - 1)), std::vector<std::string>{fid});
    }
  }
  EXPECT_GE(versions, 20);
  // So is every version an index lists, also one the child had no time to report.
  for (const std::string& name : Names(sync_root)) {
    // An upload that was cut off before reaching the index lists nothing and is not held against
    // the host, so unfinished pieces may remain in a folder.
    for (const std::string& listed : index(name)) {
      NvXml::CXmlDocument metadata;
      ASSERT_TRUE(metadata.LoadUnicodeFile(sync_root + name + "/" + listed + ".xml"));
      // The expected hash comes from the version's own metadata, since no report gave one. This
      // checks that pieces and metadata were both in place before the version was listed.
      ExpectWholeVersion(sync_root + name + "/", listed,
                         metadata.GetRootElement()->GetChild("hash", 0)->GetString());
    }
  }
}

}  // namespace
}  // namespace testing_frames
