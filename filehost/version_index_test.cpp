/*
 * Runs the version index functions against a real marker file in a test folder and compares the
 * bytes they leave behind. The expected bytes come from literal UTF-16 text or from the XML
 * document classes, so the streamed reading and writing is held to what the document writer and
 * parser do. The fixture owns the folder and the opened root, and its two helpers bypass the index
 * functions to plant or fetch the marker's raw content. Each test then drives the index through
 * its public calls alone and checks results, outputs and file together.
 */
#include "filehost/version_index.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/xml_document.h"
#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"
#include "testing/placeholder_fids.h"
#include "testing/test_folder.h"
#include "testing/utf16_file.h"

namespace {

// Three different ids, so that a wrong order or a wrong entry shows in a comparison.
constexpr char kFidA[] = "0a8f3c52-1d6e-4b7a-9c21-5e4f3a2b1c0d";
constexpr char kFidB[] = "1b9e4d63-2e7f-4c8b-8d32-6f5e4b3c2d1e";
constexpr char kFidC[] = "2c0f5e74-3f80-4d9c-9e43-7a6f5c4d3e2f";

// Enough version ids to take an index past the size the host parses whole.
std::vector<std::string> ManyFids() { return PlaceholderFids(12000); }

// The document writer and parser, which the host used on indexes before it
// streamed them: what they wrote of `texts`, and what they read of `bytes`.
std::string DocumentIndex(const std::vector<std::string>& texts) {
  NvXml::CXmlDocument index;
  // EXPECT rather than ASSERT, here and in the next helper: a fatal assertion needs a function
  // returning void.
  EXPECT_TRUE(index.CreateNew("files", "", ""));
  for (const auto& text : texts) {
    EXPECT_TRUE(index.GetRootElement()->AddChild("file")->SetText(text));
  }
  return index.SerialiseFormatted("UTF-16").value();
}

std::vector<std::string> DocumentEntries(const std::string& bytes) {
  NvXml::CXmlDocument index;
  EXPECT_TRUE(index.LoadUnicodeBytes(bytes));
  NvXml::CXmlNodesPtr entries = index.GetRootElement()->SelectNodes("file");
  // The count is raised to at least 0 before the cast, since a negative one would become a huge
  // size_t. An entry whose text GetText does not set stays an empty string.
  std::vector<std::string> texts(static_cast<size_t>(std::max(entries->GetCount(), 0)));
  for (size_t i = 0; i < texts.size(); ++i) {
    entries->GetItem(static_cast<int32_t>(i))->GetText(&texts[i]);
  }
  return texts;
}

// Where two files' bytes part; npos when they are the same.
size_t Mismatch(const std::string& a, const std::string& b) {
  // The four-iterator form stops at the end of the shorter string, so a prefix is reported as a
  // difference at its length: "abc" and "abcd" give 3. Comparing this number with npos keeps a
  // failure message short where the strings themselves are large.
  auto [in_a, in_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (in_a == a.end() && in_b == b.end()) return std::string::npos;
  return static_cast<size_t>(in_a - a.begin());
}

class VersionIndexTest : public ::testing::Test {
 protected:
  std::string Marker() const {
    std::string content;
    // A marker that cannot be read gives an empty string, the same as an empty marker. A test that
    // needs to tell the two apart has to ask PathExists.
    if (platform::Result<std::string> content_read =
            platform::ReadWholeFile(folder_ / kStoredFileMarker);
        content_read.ok()) {
      content = std::move(content_read).value();
    }
    return content;
  }
  void WriteMarker(const std::string& content) {
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(platform::ReplaceFileAtomically(folder_ / kStoredFileMarker, content).ok());
  }

  // Must be declared before root_, whose initializer uses its path: members are initialized in the
  // order of declaration.
  TestFolder folder_;
  platform::ConfinedRoot root_ = std::move(platform::ConfinedRoot::Open(folder_.path())).value();
};

TEST_F(VersionIndexTest, WritesTheIndexFormat) {
  ASSERT_TRUE(CreateVersionIndex(root_, "").ok());
  // A root without entries is a single empty element. The first append below has to turn it into
  // an opening and a closing line around the entry.
  EXPECT_EQ(Marker(), Utf16File("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<files/>\n"));

  ASSERT_TRUE(AppendVersionToIndex(root_, "", kFidA).ok());
  ASSERT_TRUE(AppendVersionToIndex(root_, "", kFidB).ok());
  EXPECT_EQ(Marker(), Utf16File(std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                                            "<files>\n"
                                            "  <file>") + kFidA + "</file>\n"
                                "  <file>" + kFidB + "</file>\n"
                                "</files>\n"));
}

TEST_F(VersionIndexTest, KeepsEntriesOldestFirst) {
  ASSERT_TRUE(CreateVersionIndex(root_, "").ok());
  // Appending goes to the end and popping takes from the front, so A, B, C has C as the last
  // version and gives up A first, leaving B, C.
  ASSERT_TRUE(AppendVersionsToIndex(root_, "", {kFidA, kFidB, kFidC}).ok());
  EXPECT_EQ(CountVersions(root_, ""), 3);
  std::string fid;
  ASSERT_TRUE(GetLastVersionId(root_, "", &fid));
  EXPECT_EQ(fid, kFidC);

  ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
  EXPECT_EQ(fid, kFidA);
  std::vector<std::string> fids;
  ASSERT_TRUE(ReadVersionIndex(root_, "", &fids));
  EXPECT_EQ(fids, (std::vector<std::string>{kFidB, kFidC}));

  ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
  // The two pops remove B and then C; the second overwrites the output of the first, so C is what
  // remains in fid.
  ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
  EXPECT_EQ(fid, kFidC);
  // A sentinel: with no entries left both calls return false and must not write to their output.
  fid = "unchanged";
  EXPECT_FALSE(PopOldestVersion(root_, "", &fid));
  EXPECT_FALSE(GetLastVersionId(root_, "", &fid));
  EXPECT_EQ(fid, "unchanged");
  EXPECT_EQ(CountVersions(root_, ""), 0);
}

// Small, and past the size the host parses whole, an index is read and
// written as the document parser and writer did, byte for byte, with entries
// the writer escapes or the parser reads otherwise than written (white space
// alone as empty).
TEST_F(VersionIndexTest, ReadsAndWritesAsTheDocumentWriterAtAnySize) {
  // These cover escaped characters, a four-byte UTF-8 sequence that needs two UTF-16 units,
  // control characters, and a line feed inside an entry, which rules out finding entries by lines.
  // The last one is what GetLastVersionId must return below.
  const std::vector<std::string> unusual = {
      "",   "a<b>c&d\re", "\xC3\xA9\xF0\x9D\x84\x9E", "\x7F\xC2\x85", " \t", "two\nlines",
      "\"'", "]]>"};
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "large" : "small");
    std::vector<std::string> texts = large ? ManyFids() : std::vector<std::string>();
    texts.insert(texts.end(), unusual.begin(), unusual.end());
    std::string written = DocumentIndex(texts);
    // Makes sure each pass is on its intended side of the limit; otherwise both could take the
    // same way through the code unnoticed.
    ASSERT_EQ(written.size() > kMaxParsedIndexBytes, large);
    WriteMarker(written);
    std::vector<std::string> fids;
    ASSERT_TRUE(ReadVersionIndex(root_, "", &fids));
    EXPECT_EQ(fids, DocumentEntries(written));
    // Entries that read as empty still count, so the number is that of the texts written.
    EXPECT_EQ(CountVersions(root_, ""), static_cast<int>(texts.size()));
    std::string fid;
    ASSERT_TRUE(GetLastVersionId(root_, "", &fid));
    EXPECT_EQ(fid, "]]>");

    ASSERT_TRUE(AppendVersionToIndex(root_, "", kFidA).ok());
    fids.push_back(kFidA);
    // The expectation is built from fids, the entries as read, not from texts: an entry of white
    // space alone was read as empty and goes back into the file as an empty one.
    EXPECT_EQ(Mismatch(Marker(), DocumentIndex(fids)), std::string::npos);
    ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
    EXPECT_EQ(fid, texts.front());
    // Mirrors the pop, so that the rest must have kept its order and bytes.
    fids.erase(fids.begin());
    EXPECT_EQ(Mismatch(Marker(), DocumentIndex(fids)), std::string::npos);
  }
}

TEST_F(VersionIndexTest, ReadsAnIndexWrittenElsewhere) {
  // The carriage returns and the empty entry spelled with two tags are not how the host writes an
  // index, yet one this small is accepted.
  WriteMarker(Utf16File(std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<files>\r\n"
                                    "  <file>") + kFidA + "</file>\r\n  <file></file>\r\n</files>\r\n"));
  EXPECT_EQ(CountVersions(root_, ""), 2);
  std::string fid;
  EXPECT_FALSE(GetLastVersionId(root_, "", &fid));  // the newest entry is empty
  ASSERT_TRUE(PopOldestVersion(root_, "", &fid));
  EXPECT_EQ(fid, kFidA);
  EXPECT_EQ(Marker(), DocumentIndex({""}));  // written back in the host's form
}

// Creating an index where a marker already exists reports success, so ok() does not mean that a
// new index was written.
TEST_F(VersionIndexTest, NeverReplacesAnExistingMarker) {
  WriteMarker("");  // an archive user's marker
  EXPECT_TRUE(CreateVersionIndex(root_, "").ok());
  EXPECT_EQ(Marker(), "");
}

TEST_F(VersionIndexTest, UnreadableIndexCountsAsAbsentAndStaysUnchanged) {
  // Past the size the host parses whole, only its own form is read.
  std::string large = DocumentIndex(ManyFids());
  std::string large_other_form = large;
  // Puts an XML comment just before the root's end tag. That tag and its line feed are 9
  // characters, 18 bytes; Utf16File adds a two-byte mark in front, hence the + 2 in the offset and
  // the substr(2).
  large_other_form.insert(large.size() - Utf16File("</files>\n").size() + 2,
                          Utf16File("<!-- -->").substr(2));
  // Drops the last 18 characters, 36 bytes: the final character of the last entry, its end tag and
  // line feed, and the root's end. Reading therefore gets through all earlier entries before it
  // meets the fault.
  std::string large_cut =
      large.substr(0, large.size() - Utf16File("9</file>\n</files>\n").size() + 2);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""},
               {"unclosed", Utf16File("<files>")},
               {"no UTF-16", "<files/>"},
               {"large in another form", large_other_form},
               {"large and cut in an entry", large_cut}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteMarker(c.content);
    std::string fid;
    std::vector<std::string> fids;
    EXPECT_FALSE(AppendVersionToIndex(root_, "", kFidA).ok());
    EXPECT_FALSE(PopOldestVersion(root_, "", &fid));
    EXPECT_FALSE(ReadVersionIndex(root_, "", &fids));
    // The count is 0 here just as for an index whose entries were all popped, so it cannot tell an
    // unreadable index from an empty one.
    EXPECT_EQ(CountVersions(root_, ""), 0);
    EXPECT_EQ(Mismatch(Marker(), c.content), std::string::npos);
  }
  ASSERT_TRUE(platform::RemoveFile(folder_ / kStoredFileMarker).ok());
  EXPECT_FALSE(AppendVersionToIndex(root_, "", kFidA).ok());
  // Appending must not create a missing marker. Marker() would not show the difference, hence the
  // look at the path itself.
  EXPECT_FALSE(platform::PathExists(folder_ / kStoredFileMarker));
}

}  // namespace
