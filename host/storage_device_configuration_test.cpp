/*
 * Checks the written configuration file from outside: each test writes into a fresh TestFolder and
 * then looks at the bytes, size, name, owner or directory listing that results. The tests start
 * from one set of sample values and change only the field under test. The content test undoes the
 * encryption with a key and chaining block spelled out by hand, so a change in how they are filled
 * shows up as unreadable text. The refusal test also checks that a failed call leaves neither a
 * file nor a changed output path.
 */
#include "host/storage_device_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/rijndael_cipher.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "testing/test_folder.h"

namespace {

// The friendly name and access id are both shorter than 32 bytes, so key and chaining block each
// need the other text to be filled.
StorageDeviceConfiguration Values() {
  StorageDeviceConfiguration values;
  values.HostId = "0f0e0d0c-0b0a-0908-0706-050403020100";
  values.HostName = "host";
  values.HostUrl = "http://h/ZAVWebConnect";
  values.UserId = "11111111-2222-3333-4444-555555555555";
  values.FriendlyName = "alice";
  values.AccessId = "abc";
  return values;
}

// Decrypts the whole file in place and keeps the zero padding, so callers can check it. A failed
// read is recorded and leaves an empty buffer, because EXPECT does not stop the test.
std::string Decipher(const std::string& path, const std::string& key, const std::string& chain) {
  std::string bytes;
  platform::Result<std::string> bytes_read = platform::ReadWholeFile(path);
  EXPECT_TRUE(bytes_read.ok()) << bytes_read.status().ToString();
  if (bytes_read.ok()) bytes = std::move(bytes_read).value();
  RijndaelCipher cipher;
  auto* data = reinterpret_cast<uint8_t*>(bytes.data());
  EXPECT_TRUE(cipher.MakeKey(reinterpret_cast<const uint8_t*>(key.data()),
                             reinterpret_cast<const uint8_t*>(chain.data()), 32, 32));
  EXPECT_TRUE(cipher.Decrypt(data, data, static_cast<int32_t>(bytes.size()), RijndaelMode::kCbc));
  return bytes;
}

TEST(StorageDeviceConfigurationTest, WritesTheEncipheredTextUnderTheNamesKey) {
  TestFolder folder;
  std::string path;
  ASSERT_TRUE(WriteStorageDeviceConfigurationFile(Values(), folder.path(), std::nullopt, &path));
  EXPECT_EQ(path, folder / "alice_11111111-2222-3333-4444-555555555555.cfg");
  // Access id, then the name again and again; the chain the other way round.
  std::string plain = Decipher(path, "abcalicealicealicealicealicealic",
                               "aliceabcabcabcabcabcabcabcabcabc");
  // ASSERT, because the substr calls below rely on this length.
  ASSERT_EQ(plain.size(), 1024u);
  std::string text = StorageDeviceConfigurationText(Values());
  // The sample text is plain ASCII, so each byte becomes one two-byte UTF-16 unit and the byte
  // length is twice text.size().
  EXPECT_EQ(plain.substr(0, text.size() * 2), platform::Utf16ToLeBytes(platform::Utf8ToUtf16(text)));
  EXPECT_EQ(plain.substr(text.size() * 2), std::string(1024 - text.size() * 2, '\0'));
  EXPECT_NE(text.find("   <url>http://h/ZAVWebConnect</url>\r\n"), std::string::npos);
  // CR LF and the closing tag make 11 characters, so this also shows that no line break follows
  // the last line.
  EXPECT_EQ(text.substr(text.size() - 11), "\r\n</config>");

  // Again: the file is replaced.
  ASSERT_TRUE(WriteStorageDeviceConfigurationFile(Values(), folder.path(), std::nullopt, &path));
  std::vector<platform::DirEntry> files;
  platform::Result<std::vector<platform::DirEntry>> files_read =
      platform::ListDirectory(folder.path(), "*");
  ASSERT_TRUE(files_read.ok()) << files_read.status().ToString();
  if (files_read.ok()) files = std::move(files_read).value();
  // One entry means the second write took over the name and left no temporary file behind.
  EXPECT_EQ(files.size(), 1u);
}

TEST(StorageDeviceConfigurationTest, SizeIsTheTextWithItsNulRoundedUpPast1024) {
  StorageDeviceConfiguration values = Values();
  // The text is measured with an empty host name, which can then be filled to reach an exact
  // length. The empty name itself is never written, as the writer would refuse it.
  values.HostName.clear();
  size_t base = platform::Utf16Length(StorageDeviceConfigurationText(values));
  TestFolder folder;
  // 510 units are 1020 bytes, and with the 2 for the NUL 1022 still fit in 1024. 511 units reach
  // exactly 1024, which moves on to 2048.
  for (auto [units, size] : {std::pair<size_t, uint64_t>{510, 1024}, {511, 2048}}) {
    values.HostName = std::string(units - base, 'n');
    std::string path;
    ASSERT_TRUE(WriteStorageDeviceConfigurationFile(values, folder.path(), std::nullopt, &path));
    platform::Result<platform::FileInfo> written = platform::GetFileInfo(path);
    ASSERT_TRUE(written.ok()) << written.status().ToString();
    EXPECT_EQ(written->size, size) << units;
  }
}

TEST(StorageDeviceConfigurationTest, RefusesWhatItCannotWriteSafely) {
  TestFolder folder;
  // Serves twice: as a target that is not a folder, and as the one entry that may remain at the
  // end.
  ASSERT_TRUE(platform::ReplaceFileAtomically(folder / "a-file", "x").ok());
  struct Case { const char* what; StorageDeviceConfiguration values; std::string target; };
  std::vector<Case> cases;
  cases.push_back({"target is a file", Values(), folder / "a-file"});
  cases.push_back({"missing target", Values(), folder / "missing"});
  // Pointers to members let one loop empty each required text in turn while the others stay
  // filled.
  for (std::string StorageDeviceConfiguration::*text :
       {&StorageDeviceConfiguration::HostId, &StorageDeviceConfiguration::HostName,
        &StorageDeviceConfiguration::HostUrl, &StorageDeviceConfiguration::UserId}) {
    cases.push_back({"empty host text or id", Values(), folder.path()});
    cases.back().values.*text = "";
  }
  // The key can still be filled from "alice" alone, but the chaining block starts with those 5
  // bytes and has nothing to repeat.
  cases.push_back({"activated user, short name", Values(), folder.path()});
  cases.back().values.AccessId = "";
  // The reverse case: the chaining block fills from "abc", but the key has nothing to repeat after
  // it.
  cases.push_back({"no name, short access id", Values(), folder.path()});
  cases.back().values.FriendlyName = "";
  for (const Case& c : cases) {
    // A marker value, so that a write to the output path on failure is noticed.
    std::string path = "untouched";
    EXPECT_FALSE(WriteStorageDeviceConfigurationFile(c.values, c.target, std::nullopt, &path))
        << c.what;
    EXPECT_EQ(path, "untouched") << c.what;
  }
  std::vector<platform::DirEntry> files;
  platform::Result<std::vector<platform::DirEntry>> files_read =
      platform::ListDirectory(folder.path(), "*");
  ASSERT_TRUE(files_read.ok()) << files_read.status().ToString();
  if (files_read.ok()) files = std::move(files_read).value();
  EXPECT_EQ(files.size(), 1u);  // only a-file
}

TEST(StorageDeviceConfigurationTest, NameCharactersThatLeaveTheFolderAreReplaced) {
  TestFolder folder;
  StorageDeviceConfiguration values = Values();
  // The literal has 10 characters, so a length of 11 takes in its closing NUL as well. With the
  // NUL added after it, the line feed, 0x01 and two NULs give the four underscores in a row before
  // "w". The dots stay, harmless as a folder step once the slash is gone.
  values.FriendlyName = std::string("../x\\y:z\n\x01", 11) + std::string(1, '\0') + "w";
  std::string path;
  ASSERT_TRUE(WriteStorageDeviceConfigurationFile(values, folder.path(), std::nullopt, &path));
  EXPECT_EQ(path, folder / ".._x_y_z____w_11111111-2222-3333-4444-555555555555.cfg");
  EXPECT_TRUE(platform::IsRegularFile(path));
}

// A link planted under the file's name is replaced, never written through;
// the file goes to the administrator who asked, readable by nobody else.
TEST(StorageDeviceConfigurationTest, ReplacesALinkAndGivesTheFileToItsOwner) {
  TestFolder folder, outside;
  ASSERT_TRUE(platform::ReplaceFileAtomically(outside / "victim", "kept").ok());
  std::string name = "alice_11111111-2222-3333-4444-555555555555.cfg";
  // The link has exactly the name the writer will choose, so writing through it would change
  // "victim".
  ASSERT_EQ(symlink((outside / "victim").c_str(), (folder / name).c_str()), 0);
  std::optional<uid_t> owner;
  // Giving a file to another user normally needs root; otherwise no owner is named and the file
  // stays with the effective user.
  if (geteuid() == 0) owner = 65534;
  std::string path;
  ASSERT_TRUE(WriteStorageDeviceConfigurationFile(Values(), folder.path(), owner, &path));
  EXPECT_EQ(platform::ReadWholeFile(outside / "victim").value(), "kept");
  struct stat st;
  // lstat looks at the name itself; stat would follow a surviving link and report the file behind
  // it as regular.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, owner.value_or(geteuid()));
  EXPECT_EQ(st.st_size, 1024);
}

}  // namespace
