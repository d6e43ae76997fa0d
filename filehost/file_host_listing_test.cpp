// Tests of GetFileInfo and GetFolderInfo: the split by marker, paging,
// escaping and the refused requests.
#include <gtest/gtest.h>

#include <set>

#include "common/file_utils.h"
#include "filehost/escape_xml_text.h"
#include "platform/text.h"
#include "testing/transfer_fixture.h"
#include "testing/user_fields.h"

namespace testing_frames {
namespace {

// Asks for pages as Alice and builds her folders directly on the disk, without uploads, so that a
// test decides through the marker alone which subfolders count as stored files.
class ListingTest : public TransferTest {
 protected:
  // The index is the number of subfolders to skip, which is what the previous page returned as its
  // own index. The folder goes into the XML unescaped, so it must hold no markup characters.
  Answer List(TransferClient::Handler handler, const std::string& folder, int64_t index) {
    return alice_client_.Call(handler, RequestFrame(alice_client_.Xml(
                                                        "<folder>" + folder + "</folder><index>" +
                                                        std::to_string(index) + "</index>"),
                                                    FieldOf(alice_, &CUser::SessionKey)));
  }
  Answer Files(const std::string& folder, int64_t index) {
    return List(&CFileHost::GetFileInfo, folder, index);
  }
  Answer Folders(const std::string& folder, int64_t index) {
    return List(&CFileHost::GetFolderInfo, folder, index);
  }
  // A stored file is a folder with a marker inside. A failed ASSERT leaves only this helper, and
  // the calling test runs on.
  void MakeStoredFile(const std::string& path) {
    EXPECT_TRUE(CreateFolderPath(AliceFolder(path)).ok());
    ASSERT_TRUE(CreateStoredFileMarker(AliceRoot(), path + "/").ok());
  }
  void MakeFolder(const std::string& path) {
    EXPECT_TRUE(CreateFolderPath(AliceFolder(path)).ok());
  }
};

// Successful pages come in this one-line form, unlike the indented refusals.
std::string Head() { return "<?xml version=\"1.0\" encoding=\"utf-16\"?><payload>"; }
std::string Tail(int last, int64_t index) {
  return "<version>1</version><status>0</status><last>" + std::to_string(last) +
         "</last><index>" + std::to_string(index) + "</index></payload>";
}

TEST_F(ListingTest, StoredFilesAndFoldersAreCountedAlike) {
  MakeStoredFile("d/b.txt");
  MakeStoredFile("d/d.txt");
  // Sorted, the five are a, b.txt, c, d.txt, e, so an index of 2 passes over a and b.txt.
  for (const char* folder : {"d/a", "d/c", "d/e"}) MakeFolder(folder);
  // Neither a plain file nor a folder further down is a direct subfolder, so the count stays at 5.
  ASSERT_TRUE(platform::ReplaceFileAtomically(AliceFolder("d") + "plain.dat", "x").ok());
  MakeFolder("d/a/deeper");

  EXPECT_EQ(Files("\\d", 0).text, Head() + "<file>b.txt</file><file>d.txt</file>" + Tail(1, 5));
  EXPECT_EQ(Folders("d", 0).text,
            Head() + "<folder>a</folder><folder>c</folder><folder>e</folder>" + Tail(1, 5));
  // Past the end, and -1 taken as the largest count.
  for (int64_t index : {int64_t{5}, int64_t{-1}}) {
    // As an unsigned number -1 exceeds any count, so each entry is skipped but still counted.
    EXPECT_EQ(Files("d", index).text, Head() + Tail(1, 5));
    EXPECT_EQ(Folders("d", index).text, Head() + Tail(1, 5));
  }
  // Skipped entries count whichever kind they are.
  EXPECT_EQ(Folders("d", 2).text, Head() + "<folder>c</folder><folder>e</folder>" + Tail(1, 5));
  // A stored file holds no subdirectories; the root lists its one folder.
  EXPECT_EQ(Folders("d\\b.txt", 0).text, Head() + Tail(1, 0));
  EXPECT_EQ(Folders("", 0).text, Head() + "<folder>d</folder>" + Tail(1, 1));
}

TEST_F(ListingTest, RefusedRequestsAnswerInTheIndentedForm) {
  MakeFolder("d");
  std::string missing = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n"
                        "  <version>1</version>\r\n  <status>109</status>\r\n  <last>0</last>\r\n"
                        "  <index>0</index>\r\n</payload>";
  Answer answer = Files("nothere", 0);
  EXPECT_EQ(answer.header_status, 109u);
  EXPECT_EQ(answer.text, missing);
  // Climbing out of the root, or using a device name reserved by Windows, is answered 107 and not
  // as a missing folder.
  EXPECT_EQ(Folders("d\\..\\..", 0).header_status, 107u);
  EXPECT_EQ(Folders("d\\CON", 0).header_status, 107u);
  master_->Paused = true;
  EXPECT_EQ(Files("d", 0).header_status, 500u);
}

TEST_F(ListingTest, NamesAreEscapedAndUndecodableNamesCountedOnly) {
  MakeStoredFile("e/a&b<c>\"d'");
  // The byte FF never occurs in UTF-8. The name is left out but counted, hence an index of 3 with
  // two files listed.
  MakeStoredFile(std::string("e/b\xFF"));
  MakeStoredFile("e/c");
  EXPECT_EQ(Files("e", 0).text,
            Head() + "<file>a&amp;b&lt;c&gt;&quot;d&#39;</file><file>c</file>" + Tail(1, 3));
  EXPECT_EQ(EscapeXmlText(""), "");
  // A control character passes through unchanged.
  EXPECT_EQ(EscapeXmlText("x\x01&"), "x\x01&amp;");
}

TEST_F(ListingTest, PagesCoverTheFolderOnceAcrossTheirBoundaries) {
  // 1,000 stored files of 40-character names take about 53,000 units: two pages.
  std::set<std::string> expected;
  // Every third entry is a folder, which leaves 1,000 stored files. Each takes 6 + 40 + 7 = 53
  // units; with the head's 48, the 618th reaches 32,802 and ends the first page, leaving 382 for
  // the second.
  for (int i = 0; i < 1500; ++i) {
    char name[48];
    snprintf(name, sizeof name, "%04d-%035d", i, i);
    i % 3 == 0 ? MakeFolder(std::string("p/") + name) : MakeStoredFile(std::string("p/") + name);
    if (i % 3 != 0) expected.insert(name);
  }
  std::vector<std::string> listed;
  int64_t index = 0;
  int pages = 0;
  for (bool last = false; !last; ++pages) {
    Answer page = Files("p", index);
    ASSERT_EQ(page.header_status, 0u);
    last = page["last"] == "1";
    int64_t next = page.Number("index");
    // An index that did not grow would fetch the same page again.
    EXPECT_GT(next, index);
    index = next;
    if (!last) {
      // The entry that crosses the limit is still included, so a page that is not the last is
      // longer than it.
      EXPECT_GT(platform::Utf16Length(page.text), 0x8000u);
    }
    for (size_t at = page.text.find("<file>"); at != std::string::npos;
         at = page.text.find("<file>", at + 1)) {
      // Skips the 6 characters of the tag and takes the fixed 40 of the name.
      listed.push_back(page.text.substr(at + 6, 40));
    }
  }
  EXPECT_EQ(pages, 2);
  // The index counts the 500 folders too, though only files were listed.
  EXPECT_EQ(index, 1500);
  // Comparing with the sorted set shows that no name is lost, repeated or out of order across the
  // page boundary.
  EXPECT_EQ(listed, std::vector<std::string>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace testing_frames
