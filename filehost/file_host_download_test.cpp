// Tests of DownloadInitialize and DownloadPiece: round trips of uploaded
// files for archive and sync users, and the statuses of both requests.
#include <gtest/gtest.h>

#include "filehost/file_host_request.h"
#include "filehost/piece_answer.h"
#include "filehost/version_index.h"
#include "platform/object_model/call_context.h"
#include "testing/captured_log.h"
#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

using DownloadTest = TransferTest;

// The bytes that follow an answer's text, as a string, so that pieces can be joined and compared
// with the uploaded literals.
std::string Piece(const Answer& answer) {
  return std::string(answer.trailing.begin(), answer.trailing.end());
}

TEST_F(DownloadTest, ArchiveFileComesBackPieceByPiece) {
  std::string fid = Upload(alice_client_, "\\d\\f.bin", {"abc", "de", "fgh"},
                           "<qorserve><syncid>s</syncid><x a=\"1\">y</x></qorserve>")["fid"];
  // Cleared after the upload, so that the true found at the end of the test comes from the
  // downloads.
  alice_->StatsDirty = false;
  Answer init = alice_client_.DownloadInitialize("\\d\\f.bin", "qorserve");
  // Compared whole, to pin the order of the elements and their indentation too. The client element
  // holds what stood inside qorserve at the upload, without the qorserve tags themselves.
  EXPECT_EQ(init.text, "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n"
                       "  <version>1</version>\r\n  <status>0</status>\r\n"
                       "  <fid>" + fid + "</fid>\r\n  <totalpieces>3</totalpieces>\r\n"
                       "  <hash>425AF12A0743502B322E93A015BCF868E324D56A</hash>\r\n"
                       "  <deviceid>dev-1</deviceid>\r\n"
                       "  <client>\r\n  <syncid>s</syncid><x a=\"1\">y</x>\r\n  </client>\r\n"
                       "</payload>");
  std::string whole;
  for (int index = 0; index < 3; ++index) {
    // Named without the leading backslash used above: both spellings reach the same file.
    Answer piece = alice_client_.DownloadPiece("d\\f.bin", fid, index);
    EXPECT_EQ(piece.header_status, 0u);
    EXPECT_EQ(piece["status"], "0");
    EXPECT_EQ(piece["index"], std::to_string(index));
    whole += Piece(piece);
  }
  EXPECT_EQ(whole, "abcdefgh");
  // The pieces are 3 + 2 + 3 = 8 bytes, counted once on the way up and once on the way down. The
  // text around them is not counted.
  EXPECT_EQ(alice_->BandwidthUsed, 16u);  // up and down
  EXPECT_TRUE(alice_->StatsDirty);
  // One event for the upload and one for the download, however many piece requests each took.
  EXPECT_EQ(RecordedEventIds(master_->HistoryLog),
            (std::vector<int64_t>{ENID_FileUploaded, ENID_FileDownloaded}));
}

TEST_F(DownloadTest, SyncMembersFetchTheVersionTheyName) {
  std::string fid1 = Upload(bob_client_, "a.txt", {"v1"})["fid"];
  std::string fid2 = Upload(bob_client_, "a.txt", {"v2", "2"})["fid"];
  // The third upload is what prunes fid1. The second version stays and can still be fetched by its
  // id.
  Upload(bob_client_, "a.txt", {"v333"});

  // Carol did not upload the file, and a newer version exists: the fid in the block alone decides
  // which one she gets.
  Answer init = carol_client_.DownloadInitialize("a.txt", "", "<v><fid>" + fid2 + "</fid></v>");
  EXPECT_EQ(init["status"], "0");
  EXPECT_EQ(init["fid"], fid2);
  EXPECT_EQ(init["totalpieces"], "2");
  EXPECT_EQ(init["hash"], "96F1EE98B323BD5DA0619A38C50D797A8FA85F46");
  // Uploaded without a client block, so only the line break and indentation on either side of the
  // empty content remain.
  EXPECT_EQ(init["client"], "\r\n  \r\n  ");
  EXPECT_EQ(Piece(carol_client_.DownloadPiece("a.txt", fid2, 0)) +
                Piece(carol_client_.DownloadPiece("a.txt", fid2, 1)),
            "v22");

  // The pruned version is gone, and so are its pieces.
  Answer pruned = carol_client_.DownloadInitialize("a.txt", "", "<v><fid>" + fid1 + "</fid></v>");
  // The refusal still echoes the fid that was asked for, unlike the archive user's 108 in the next
  // test, where the request named none.
  EXPECT_EQ(pruned["status"], "108");
  EXPECT_EQ(pruned["fid"], fid1);
  EXPECT_EQ(carol_client_.DownloadPiece("a.txt", fid1, 0).header_status, 110u);
}

TEST_F(DownloadTest, InitializeStatuses) {
  // One piece is sent and the upload never finished, so a fid exists but no version that could be
  // downloaded.
  std::string fid = alice_client_.UploadPiece("open", "", 0, Bytes("abc"))["fid"];
  Answer unfinished = alice_client_.DownloadInitialize("open", "");
  EXPECT_EQ(unfinished["status"], "108");
  EXPECT_EQ(unfinished["fid"], "");

  // With an .xml for the fid in place the file is found, and the answer moves from 108 to 300
  // because the text does not parse. For the sync user below, the same damage is answered 108.
  ASSERT_TRUE(platform::ReplaceFileAtomically(AliceFolder("open") + fid + ".xml", "not xml").ok());
  EXPECT_EQ(alice_client_.DownloadInitialize("open", "")["status"], "300");
  std::string sync_fid = Upload(bob_client_, "s", {"abc"})["fid"];
  ASSERT_TRUE(
      platform::ReplaceFileAtomically(GroupFolder("s") + sync_fid + ".xml", "not xml").ok());
  EXPECT_EQ(bob_client_.DownloadInitialize("s", "", "<v><fid>" + sync_fid + "</fid></v>")["status"],
            "108");

  // Four blocks that name no version: an empty one, one without a fid, one with an empty fid and
  // one that does not parse.
  for (const std::string& block : {std::string(), std::string("<v/>"), std::string("<v><fid/></v>"),
                                   std::string("not xml")}) {
    EXPECT_EQ(bob_client_.DownloadInitialize("s", "", block)["status"], "108") << block;
  }
  EXPECT_EQ(bob_client_.DownloadInitialize("s", "", "<v><fid>..</fid></v>")["status"], "107");
  EXPECT_EQ(bob_client_.DownloadInitialize("..\\s", "")["status"], "107");

  // A pause stops new downloads at their start, but a client that already holds a fid can go on
  // fetching pieces.
  bob_->ManuallyPaused = true;
  EXPECT_EQ(bob_client_.DownloadInitialize("s", "", "<v><fid>" + sync_fid + "</fid></v>")["status"],
            "500");
  EXPECT_EQ(bob_client_.DownloadPiece("s", sync_fid, 0).header_status, 0u);  // served while paused
  bob_->UserType = 2;
  // Lifted so that the status checked next is due to the user type and not to the pause.
  bob_->ManuallyPaused = false;
  EXPECT_EQ(bob_client_.DownloadInitialize("s", "")["status"], "99999");
  // Only Bob's finished upload is recorded. Alice's unfinished one, the refused initializations
  // and the piece served during the pause add nothing.
  EXPECT_EQ(RecordedEventIds(master_->HistoryLog),
            (std::vector<int64_t>{ENID_FileUploaded}));
}

TEST_F(DownloadTest, PieceStatusesAndSizes) {
  std::string big(65536, 'q');
  std::string fid = Upload(alice_client_, "f", {big, "t"})["fid"];
  // Reset after the upload, so that the counts below are of downloads alone.
  alice_->BandwidthUsed = 0;
  alice_->StatsDirty = false;

  // The file has pieces 0 and 1, so index 2 is just past the end. The 110 stands in the header
  // only, while the status in the text stays 0; a client must read the header to notice.
  Answer past = alice_client_.DownloadPiece("f", fid, 2);
  EXPECT_EQ(past.header_status, 110u);
  EXPECT_EQ(past["status"], "0");
  EXPECT_TRUE(past.trailing.empty());
  EXPECT_EQ(alice_->BandwidthUsed, 0u);
  EXPECT_FALSE(alice_->StatsDirty);

  Answer whole = alice_client_.DownloadPiece("f", fid, 0);
  // The text takes two bytes for each UTF-16 unit and 2 more. With the 12 and the 65536 of the
  // piece this gives the exact response size, so the piece travels as raw bytes, not expanded by
  // any encoding.
  size_t text_bytes = 2 * platform::Utf16Length(whole.text) + 2;
  EXPECT_EQ(alice_client_.last_response().size(), 12 + text_bytes + 65536);
  EXPECT_EQ(Piece(whole), big);
  EXPECT_EQ(alice_->BandwidthUsed, 65536u);

  alice_->CancelRequested = true;
  Answer cancelled = alice_client_.DownloadPiece("f", fid, 0);
  EXPECT_EQ(cancelled.header_status, 500u);
  EXPECT_EQ(cancelled["index"], "0");
  // Cleared so that the statuses below are those of the bad fids.
  alice_->CancelRequested = false;
  for (const std::string& bad : {std::string(".."), std::string(""), std::string("a/b")}) {
    EXPECT_EQ(alice_client_.DownloadPiece("f", bad, 0).header_status, 107u) << bad;
  }

  // A user of another type reads below its own id.
  alice_->UserType = 2;
  // DownloadInitialize answered this user type 99999 in the test above, yet a piece is served to
  // it.
  EXPECT_EQ(Piece(alice_client_.DownloadPiece("f", fid, 1)), "t");
}

// A piece that is missing or cannot be read is answered 110 alike; the log
// tells why it could not be read, and says nothing of a missing one.
TEST_F(DownloadTest, AnUnreadablePieceIsAnsweredAsMissingAndItsCauseLogged) {
  std::string fid = Upload(alice_client_, "f", {"abc", "d"})["fid"];
  std::string piece = AliceFolder("f") + PieceFileName(fid, 1);
  // A folder in the piece's place keeps the name present while nothing can be read from it as a
  // file. That separates this case from index 2, where nothing exists under the name.
  ASSERT_TRUE(platform::RemoveFile(piece).ok());
  ASSERT_TRUE(platform::CreateFolder(piece).ok());
  CapturedLog log;
  EXPECT_EQ(alice_client_.DownloadPiece("f", fid, 2).header_status, 110u);
  EXPECT_EQ(log.Text().find(PieceFileName(fid, 2)), std::string::npos) << log.Text();
  EXPECT_EQ(alice_client_.DownloadPiece("f", fid, 1).header_status, 110u);
  EXPECT_NE(log.Text().find("CFileHost::DownloadPiece - open " + piece), std::string::npos)
      << log.Text();
}

// No answer is larger than the bus carries: a piece is stored only when its
// download answer, echoing the longest device id, still fits.
TEST_F(DownloadTest, PiecesAndTheirEchoesFitInAnAnswer) {
  master_->MaxAnswerBytes = 100'000;
  const uint64_t largest = LargestPieceBytes(master_->MaxAnswerBytes);
  // Makes sure the bound sets aside fewer than 10,000 of the 100,000 bytes for everything but the
  // piece.
  ASSERT_GT(largest, 90'000u);
  Answer over = alice_client_.UploadPiece("big", "", 0, Bytes(std::string(largest + 1, 'o')));
  EXPECT_EQ(over["status"], "107");
  EXPECT_EQ(over["br"], std::to_string(largest + 1));
  // The refused piece leaves nothing behind in the user's storage.
  EXPECT_TRUE(Names(AliceFolder("")).empty());
  std::string fid = Upload(alice_client_, "big", {std::string(largest, 'b')})["fid"];
  ASSERT_FALSE(fid.empty());

  // The request is written out here so that the length of its device id can be chosen freely.
  auto download = [&](size_t device_id_bytes) {
    std::string xml = "<payload><version>1</version><host>h</host><user>alice</user><sid>" + FieldOf(alice_, &CUser::SessionId) +
                      "</sid><deviceid>" + std::string(device_id_bytes, 'd') + "</deviceid><file>big</file><fid>" +
                      fid + "</fid><index>0</index></payload>";
    return alice_client_.Call(&CFileHost::DownloadPiece,
                              RequestFrame(xml, FieldOf(alice_, &CUser::SessionKey)));
  };
  // The worst case on both sides, the largest piece with the longest device id, must still fit the
  // bound.
  Answer longest = download(kMaxDeviceIdBytes);
  EXPECT_EQ(longest.header_status, 0u);
  EXPECT_EQ(longest.trailing.size(), largest);
  EXPECT_LE(alice_client_.last_response().size(), master_->MaxAnswerBytes);
  // One byte more is refused, and the id is not echoed, so it cannot lengthen the answer.
  Answer too_long = download(kMaxDeviceIdBytes + 1);
  EXPECT_EQ(too_long.header_status, 107u);
  EXPECT_EQ(too_long["deviceid"], "");
  EXPECT_TRUE(too_long.trailing.empty());

  // Stored under a larger bound: answered as a piece that cannot be read.
  master_->MaxAnswerBytes = largest;
  // The bound now equals the piece's own size, which leaves no room for the text even with an
  // empty device id.
  Answer unreadable = download(0);
  EXPECT_EQ(unreadable.header_status, 110u);
  EXPECT_TRUE(unreadable.trailing.empty());
}

// A piece's answer is counted at its real size before the piece is read: when
// the room is not granted, nothing is read and nothing answered.
TEST_F(DownloadTest, APiecesAnswerIsReservedAtItsSizeBeforeItIsRead) {
  std::string fid = Upload(alice_client_, "f", {std::string(100'000, 'r')})["fid"];
  // Records each size it is asked for and refuses until grant is set.
  struct Room final : platform::AnswerRoom {
    bool Reserve(uint64_t bytes) override {
      asked.push_back(bytes);
      return grant;
    }
    bool grant = false;
    std::vector<uint64_t> asked;
  } room;
  alice_->BandwidthUsed = 0;
  // Set up after the upload, so asked holds the sizes of the two downloads alone.
  platform::CallerScope scope(":1.5", std::nullopt, &room);
  alice_client_.DownloadPiece("f", fid, 0);
  EXPECT_TRUE(alice_client_.last_response().empty());
  EXPECT_EQ(alice_->BandwidthUsed, 0u);
  room.grant = true;
  EXPECT_EQ(alice_client_.DownloadPiece("f", fid, 0).trailing.size(), 100'000u);
  // Two equal entries: the refused request and the granted one each asked once, and for exactly
  // the size of the response that was then sent.
  EXPECT_EQ(room.asked, std::vector<uint64_t>(2, alice_client_.last_response().size()));
}

}  // namespace
}  // namespace testing_frames
