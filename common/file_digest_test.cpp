#include "common/file_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/sha1_hasher.h"
#include "testing/test_folder.h"

namespace {

class FileDigestTest : public ::testing::Test {
 protected:
  std::string Path() const { return folder_ / "data.bin"; }
  platform::File Write(const std::string& content) {
    EXPECT_TRUE(platform::ReplaceFileAtomically(Path(), content).ok());
    platform::Result<platform::File> file =
        platform::File::Open(Path(), platform::File::Mode::kRead);
    // Every test here needs the file: nothing sensible follows without it.
    if (!file.ok()) {
      fprintf(stderr, "%s\n", file.status().ToString().c_str());
      abort();
    }
    return std::move(file).value();
  }
  TestFolder folder_;
};

TEST_F(FileDigestTest, EmptyFileGivesTheEmptyMessageDigest) {
  platform::File file = Write("");
  int percent = -1;
  EXPECT_EQ(HashFileSha1Hex(&file, &percent, nullptr),
            "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(percent, -1);
  ASSERT_TRUE(file.Seek(0).ok());
  EXPECT_EQ(HashFileHex(&file, kFileDigestMd5, nullptr, nullptr),
            "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(FileDigestTest, DigestsFromTheCurrentPositionAcrossSeveralReads) {
  // Three reads of up to 128 KiB, then the end; every byte differs from its
  // neighbours, so a lost, repeated or reordered read changes the digest.
  std::string content(300 * 1024, '\0');
  std::mt19937 generator(11);
  for (char& c : content) c = static_cast<char>(generator());
  platform::File file = Write(content);
  platform::Event cancel(platform::Event::Reset::kManual);
  int percent = -1;
  Sha1Hasher hasher;  // our own SHA-1, not OpenSSL's
  hasher.Update(content.data(), static_cast<uint32_t>(content.size()));
  hasher.Final();
  char expected[Sha1Hasher::kHexDigestSize];
  ASSERT_TRUE(hasher.GetHexDigest(expected));
  EXPECT_EQ(HashFileHex(&file, kFileDigestSha1, &percent, &cancel), expected);
  EXPECT_EQ(percent, 100);

  file = Write("xyzabc");
  ASSERT_TRUE(file.Seek(3).ok());
  EXPECT_EQ(HashFileHex(&file, kFileDigestMd5, &percent, nullptr),
            "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(percent, 50);
}

TEST_F(FileDigestTest, RefusalsGiveTheEmptyString) {
  platform::File file = Write("abc");
  platform::Event cancel(platform::Event::Reset::kManual, true);
  int percent = -1;
  EXPECT_EQ(HashFileHex(&file, kFileDigestSha1, &percent, &cancel), "");
  EXPECT_EQ(percent, -1);  // nothing was read
  EXPECT_EQ(HashFileHex(&file, 2, nullptr, nullptr), "");
  // The cancel left the position alone: the whole file is still there.
  EXPECT_EQ(HashFileSha1Hex(&file, nullptr, nullptr),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");

  platform::File closed = Write("abc");
  ASSERT_TRUE(closed.Close().ok());
  EXPECT_EQ(HashFileSha1Hex(&closed, nullptr, nullptr), "");
  EXPECT_EQ(HashFileSha1Hex(nullptr, nullptr, nullptr), "");
}

}  // namespace
