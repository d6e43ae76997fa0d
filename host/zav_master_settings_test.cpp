// Tests of the settings file: defaults, bad values, unreadable files, round trips.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/file_log.h"
#include "common/xml_document.h"
#include "host/zav_master.h"
#include "platform/file_system.h"
#include "testing/master_counts.h"
#include "testing/test_folder.h"

namespace {

using platform::ComPtr;

// Each test puts a settings file into a temporary folder, or lets OpenSettingsFile make one, and
// then drives a master through opening, loading and saving it. The order matters: opening sets the
// path and replaces a file that does not parse, loading fills the members and writes the file
// back, and saving is refused before a load. Results are checked both in the members and in the
// file, which FileElements reads with a document of its own. A second master on the same folder
// plays the part of a restart.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { master_ = NewMaster(); }

  // The master gets the data folder and a settings mutex but loads nothing. Without the mutex
  // AcquireSettingsDocument returns null, and both load and save fail. The creation is checked
  // with EXPECT because ASSERT cannot be used in a function that returns a value.
  ComPtr<CZAVMaster> NewMaster() {
    ComPtr<CZAVMaster> master;
    EXPECT_EQ(platform::CreateObject(&master), S_OK);
    master->DataFolder = folder_.path();
    master->SettingsMutex.store(std::make_shared<platform::CriticalSection>());
    return master;
  }

  // The content goes to disk as given, well-formed or not, so damaged files can be set up too.
  void WriteFile(const std::string& content) {
    ASSERT_TRUE(platform::ReplaceFileAtomically(folder_ / "zavs.xml", content).ok());
  }

  // The texts of the root's children, in file order, as "name=text".
  std::vector<std::string> FileElements() {
    // A separate document shows what is on disk, not what the master holds in memory.
    NvXml::CXmlDocument document;
    std::vector<std::string> elements;
    // A missing or damaged file gives an empty list, the same as a root without children.
    if (!document.LoadFile(folder_ / "zavs.xml")) return elements;
    NvXml::CXmlNodesPtr children = document.GetRootElement()->SelectNodes("*");
    for (int i = 0; i < children->GetCount(); ++i) {
      NvXml::CXmlNodePtr child = children->GetItem(i);
      std::string name = child->GetXml();
      // The name ends at the first ">", "/" or space. In "<Paused>1</Paused>" that is position 7,
      // so six characters from position 1 give "Paused"; the slash covers an empty element such as
      // "<HostUrl/>".
      name = name.substr(1, name.find_first_of(">/ ") - 1);
      std::string text;
      child->GetText(&text);
      elements.push_back(name + "=" + text);
    }
    return elements;
  }

  // Declared first so that the folder outlives the master that works in it.
  TestFolder folder_;
  ComPtr<CZAVMaster> master_;
};

TEST_F(SettingsFileTest, AnEmptyRootGetsEveryDefaultAndAKeptHostId) {
  WriteFile("<?xml version=\"1.0\"?><xmlRoot/>");
  ASSERT_TRUE(master_->OpenSettingsFile());
  ASSERT_TRUE(master_->LoadSettings());
  std::string id = TextsOf(master_).HostId;
  EXPECT_EQ(id.size(), 36u);
  // The load itself has written these: reading a missing element adds it with its default, and
  // releasing the document saves it. Version is 0 because a load does not set it to 1.
  EXPECT_EQ(FileElements(),
            (std::vector<std::string>{"Version=0", "Diagnostics=0", "Offline=0", "Paused=0",
                                      "Shutdown=1", "StorageFolder=", "HostId=" + id, "HostUrl=",
                                      "HostName=", "EventMask=7271"}));
  EXPECT_EQ(master_->EventMask.load(), 7271u);
  EXPECT_TRUE(master_->CleanShutdown);
  EXPECT_FALSE(master_->Diagnostics || master_->Paused || master_->Offline);

  // The id written at the load is the one the next start finds.
  ComPtr<CZAVMaster> next = NewMaster();
  // The file parses now, so opening leaves it as it is.
  ASSERT_TRUE(next->OpenSettingsFile());
  ASSERT_TRUE(next->LoadSettings());
  EXPECT_EQ(TextsOf(next).HostId, id);

  // A save builds the document anew and puts 1 in Version, which tells its file from one written
  // back by a load.
  ASSERT_TRUE(master_->SaveSettings());
  EXPECT_EQ(FileElements().front(), "Version=1");
}

TEST_F(SettingsFileTest, UnusableValuesTakeTheirDefaults) {
  // The values try different cases: "true" is not read as true but "1" is, an empty element counts
  // as false, and "abc" is no number. Version, StorageFolder and HostUrl are missing.
  WriteFile(
      "<xmlRoot><Extra>kept</Extra><Diagnostics>true</Diagnostics><Paused>1</Paused>"
      "<Offline></Offline><EventMask>abc</EventMask><Shutdown>0</Shutdown>"
      "<HostId>my-id</HostId><HostName>h &amp; &lt;x&gt;</HostName></xmlRoot>");
  ASSERT_TRUE(master_->OpenSettingsFile());
  ASSERT_TRUE(master_->LoadSettings());
  EXPECT_FALSE(master_->Diagnostics);
  EXPECT_TRUE(master_->Paused);
  // A load copies Paused into CancelRequested, so a host that starts paused also starts with a
  // cancel set.
  EXPECT_TRUE(master_->CancelRequested);
  EXPECT_FALSE(master_->Offline);
  EXPECT_FALSE(master_->CleanShutdown);
  // The element exists but holds no number, which gives 0. The default 7271 is for a missing
  // element, as the empty root shows.
  EXPECT_EQ(master_->EventMask.load(), 0u);
  // Any text that is not empty is kept as the id; the GUID form is demanded just when an id is
  // rescued from a damaged file.
  EXPECT_EQ(TextsOf(master_).HostId, "my-id");
  EXPECT_EQ(TextsOf(master_).HostName, "h & <x>");
  std::vector<std::string> loaded = FileElements();
  EXPECT_EQ(loaded[0], "Extra=kept");  // written back as loaded
  // Reading "true" as a flag has also replaced the text in the document by 0, unlike the mask's
  // "abc" below.
  EXPECT_EQ(loaded[1], "Diagnostics=0");
  EXPECT_EQ(loaded[4], "EventMask=abc");  // until the next save

  ASSERT_TRUE(master_->SaveSettings());
  std::vector<std::string> saved = FileElements();
  // A save writes its own ten elements and nothing else, so Extra is gone.
  EXPECT_EQ(saved.size(), 10u);
  EXPECT_EQ(saved.back(), "EventMask=0");
  EXPECT_EQ(saved[7], "HostUrl=");
}

TEST_F(SettingsFileTest, HugeNumbersSaturate) {
  WriteFile("<xmlRoot><EventMask>99999999999999999999999</EventMask></xmlRoot>");
  ASSERT_TRUE(master_->OpenSettingsFile());
  ASSERT_TRUE(master_->LoadSettings());
  // The number is read as a signed 64-bit value and stops at its maximum before the cast to
  // unsigned.
  EXPECT_EQ(master_->EventMask.load(), static_cast<uint64_t>(INT64_MAX));
}

TEST_F(SettingsFileTest, AnUnreadableFileIsKeptAsideBeforeDefaultsAreWritten) {
  auto log = std::make_shared<CFileLog>();
  // Level 0 lets the report about the file through; its text is looked for at the end.
  log->Create(folder_ / "test.log", 0, false, false, false, false, false);
  g_pFileLog.store(log);
  // An empty file, one cut off inside a closing tag, plain text, and bytes that form no document.
  // None holds a HostId, so nothing is carried over to the new file.
  const std::string cases[] = {"", "<xmlRoot><Paused>1</Pau", "not xml", "\xFF\xFE<"};
  for (const std::string& content : cases) {
    // A folder for each case keeps the files set aside earlier out of the count of exactly one.
    // OpenSettingsFile builds its path from DataFolder at each call, so one master can serve all
    // cases.
    TestFolder data;
    master_->DataFolder = data.path();
    ASSERT_TRUE(platform::ReplaceFileAtomically(data / "zavs.xml", content).ok());
    ASSERT_TRUE(master_->OpenSettingsFile());
    std::vector<platform::DirEntry> entries;
    platform::Result<std::vector<platform::DirEntry>> entries_read =
        platform::ListDirectory(data.path(), "zavs.xml.unreadable-*");
    ASSERT_TRUE(entries_read.ok()) << entries_read.status().ToString();
    if (entries_read.ok()) entries = std::move(entries_read).value();
    ASSERT_EQ(entries.size(), 1u);
    std::string aside;
    platform::Result<std::string> aside_read = platform::ReadWholeFile(data / entries[0].name);
    ASSERT_TRUE(aside_read.ok()) << aside_read.status().ToString();
    if (aside_read.ok()) aside = std::move(aside_read).value();
    // The file is renamed, not rewritten, so its bytes must be unchanged, even when there are
    // none.
    EXPECT_EQ(aside, content);
    ASSERT_TRUE(master_->LoadSettings());
    EXPECT_EQ(master_->EventMask.load(), 7271u);
  }
  g_pFileLog.store(nullptr);
  std::string text;
  if (platform::Result<std::string> text_read = platform::ReadWholeFile(folder_ / "test.log");
      text_read.ok()) {
    text = std::move(text_read).value();
  }
  EXPECT_NE(text.find("is not well-formed XML; kept as"), std::string::npos);
}

TEST_F(SettingsFileTest, MembersSurviveASaveAndALoad) {
  ASSERT_TRUE(master_->OpenSettingsFile());
  ASSERT_TRUE(master_->LoadSettings());
  master_->Diagnostics = true;
  master_->Offline = true;
  master_->CleanShutdown = false;
  {
    // The text members are shared under SettingsLock. The block ends before the save, which takes
    // the lock itself.
    CAutoCsLock hold(&master_->SettingsLock);
    master_->DefaultStorageFolder = "/srv/st\u00f6rage";
    master_->HostId = "0f0e0d0c-0b0a-0908-0706-050403020100";
    // Set directly, so the suffix is part of the text; put_HostUrl would have added another.
    master_->HostUrl = "http://h/ZAVWebConnect";
    master_->HostName = "name \"quoted\"";
  }
  // The mask is saved as a signed number: all bits set become -1 in the file, and the cast at the
  // load turns that back into all bits. A conversion that stopped at the signed maximum would lose
  // the top bit.
  master_->EventMask = 0xFFFFFFFFFFFFFFFFull;
  ASSERT_TRUE(master_->SaveSettings());

  ComPtr<CZAVMaster> next = NewMaster();
  ASSERT_TRUE(next->OpenSettingsFile());
  ASSERT_TRUE(next->LoadSettings());
  EXPECT_TRUE(next->Diagnostics);
  EXPECT_TRUE(next->Offline);
  // Left unset on purpose between flags that are set, so a value read from the wrong element would
  // show.
  EXPECT_FALSE(next->Paused);
  EXPECT_FALSE(next->CleanShutdown);
  EXPECT_EQ(TextsOf(next).DefaultStorageFolder, TextsOf(master_).DefaultStorageFolder);
  EXPECT_EQ(TextsOf(next).HostId, TextsOf(master_).HostId);
  EXPECT_EQ(TextsOf(next).HostUrl, TextsOf(master_).HostUrl);
  EXPECT_EQ(TextsOf(next).HostName, TextsOf(master_).HostName);
  EXPECT_EQ(next->EventMask.load(), 0xFFFFFFFFFFFFFFFFull);
}

TEST_F(SettingsFileTest, AFailedSaveOnReleaseIsLoggedWithItsReason) {
  auto log = std::make_shared<CFileLog>();
  log->Create(folder_ / "test.log", 0, false, false, false, false, false);
  g_pFileLog.store(log);
  ASSERT_TRUE(master_->OpenSettingsFile());
  // A document that was handed out keeps the settings mutex locked until ReleaseSettingsDocument,
  // so every successful acquire needs its release.
  NvXml::CXmlDocument* document = master_->AcquireSettingsDocument();
  ASSERT_NE(document, nullptr);
  // The data folder went away while the document was held.
  master_->SettingsFilePath = folder_ / "gone/zavs.xml";
  // The release saves to the path as it is now, not the one loaded from, and there is no folder
  // "gone". It returns the failure after closing the document and unlocking the mutex.
  EXPECT_TRUE(master_->ReleaseSettingsDocument(document).IsNotFound());
  g_pFileLog.store(nullptr);
  std::string text;
  platform::Result<std::string> text_read = platform::ReadWholeFile(folder_ / "test.log");
  ASSERT_TRUE(text_read.ok()) << text_read.status().ToString();
  if (text_read.ok()) text = std::move(text_read).value();
  // The report must name the path, and the system's reason after it, so the log alone explains the
  // failure.
  EXPECT_NE(text.find("ReleaseSettingsDocument - " + master_->SettingsFilePath +
                      " not saved: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

TEST_F(SettingsFileTest, WithoutTheSettingsMutexNothingIsWritten) {
  ASSERT_TRUE(master_->OpenSettingsFile());
  // OpenSettingsFile does not use this mutex, so the file exists already; loading and saving do
  // need it.
  master_->SettingsMutex.store(nullptr);  // before the engine starts, or after it stopped
  EXPECT_FALSE(master_->LoadSettings());
  // Refused because no load has succeeded, before the missing mutex is even noticed.
  EXPECT_FALSE(master_->SaveSettings());
  // The new file still has its bare root: the failed load added no defaults to it.
  EXPECT_EQ(FileElements().size(), 0u);
}

// Text the file could not be loaded with is refused by the setters, so a
// restart finds the same host id, mask and texts.
TEST_F(SettingsFileTest, TextsTheFileCannotHoldAreRefusedAndARestartKeepsAll) {
  ASSERT_TRUE(master_->OpenSettingsFile());
  ASSERT_TRUE(master_->LoadSettings());
  // Neither 0, the value from construction, nor the default 7271, so finding 5 after the restart
  // proves that it was saved.
  master_->EventMask = 5;
  ASSERT_EQ(master_->put_HostName("host"), S_OK);
  ASSERT_EQ(master_->put_HostUrl("http://h"), S_OK);
  ASSERT_EQ(master_->put_DefaultStorageFolder("/srv"), S_OK);
  // XML 1.0 allows neither of the two control characters, and the byte FF cannot occur in UTF-8.
  for (const std::string& bad : {std::string("a\x01"), std::string("\x1F"), std::string("\xFF")}) {
    EXPECT_EQ(master_->put_HostName(bad), E_INVALIDARG);
    EXPECT_EQ(master_->put_HostUrl(bad), E_INVALIDARG);
    EXPECT_EQ(master_->put_DefaultStorageFolder(bad), E_INVALIDARG);
  }
  // A relative folder would be taken below the host's working directory.
  for (const std::string& relative : {std::string("srv"), std::string("./srv"), std::string("~/srv")}) {
    EXPECT_EQ(master_->put_DefaultStorageFolder(relative), E_INVALIDARG);
  }
  // Succeeds with the good texts still in the members, since a refused setter returns before it
  // changes anything.
  ASSERT_EQ(master_->FlushSettings(), S_OK);

  ComPtr<CZAVMaster> next = NewMaster();
  ASSERT_TRUE(next->OpenSettingsFile());
  ASSERT_TRUE(next->LoadSettings());
  EXPECT_EQ(TextsOf(next).HostId, TextsOf(master_).HostId);
  EXPECT_EQ(next->EventMask.load(), 5u);
  EXPECT_EQ(TextsOf(next).HostName, "host");
  // The file holds the url with its suffix; get_HostUrl takes it off when asked.
  EXPECT_EQ(TextsOf(next).HostUrl, "http://h/ZAVWebConnect");
  EXPECT_EQ(TextsOf(next).DefaultStorageFolder, "/srv");
}

// A damaged file is kept aside and replaced by defaults, but the host id its
// text still holds is kept: every client's login key depends on it.
TEST_F(SettingsFileTest, ADamagedFileKeepsTheHostIdItStillHolds) {
  const std::string id = "0f0e0d0c-0b0a-0908-0706-050403020100";
  // In the first two cases the id stands whole between its tags, once with blanks around it that
  // are trimmed, while the damage lies elsewhere. In the third the text is not in GUID form, and
  // in the fourth the closing tag is cut off, so the end of the id is not certain.
  struct Case {
    std::string content;
    bool keeps_id;
  } cases[] = {
      {"<xmlRoot><HostId>" + id + "</HostId><HostName>a\x01</HostName></xmlRoot>", true},
      {"<xmlRoot><HostId> " + id + "\n</HostId><Paused>1</Pau", true},
      {"<xmlRoot><HostId>not-an-id</HostId><Paused>1</Pau", false},
      {"<xmlRoot><HostId>" + id + "</Host", false},
  };
  for (const Case& c : cases) {
    TestFolder data;
    ComPtr<CZAVMaster> master = NewMaster();
    master->DataFolder = data.path();
    ASSERT_TRUE(platform::ReplaceFileAtomically(data / "zavs.xml", c.content).ok());
    ASSERT_TRUE(master->OpenSettingsFile());
    ASSERT_TRUE(master->LoadSettings());
    EXPECT_EQ(TextsOf(master).HostId == id, c.keeps_id) << c.content;
    // Where no id could be kept the load creates one, so there is a full id either way.
    EXPECT_EQ(TextsOf(master).HostId.size(), 36u);
    // The id is all that is rescued; the other values start again from their defaults.
    EXPECT_EQ(master->EventMask.load(), 7271u);
  }
}

// Until the file was loaded the members hold their values from construction
// (no host id, mask 0): saving them would make the next load read them back.
TEST_F(SettingsFileTest, NothingIsSavedBeforeTheFirstLoad) {
  WriteFile("<xmlRoot><HostId>0f0e0d0c-0b0a-0908-0706-050403020100</HostId></xmlRoot>");
  // The file is well-formed, so opening keeps it, though it lacks most elements.
  ASSERT_TRUE(master_->OpenSettingsFile());
  // Had this save gone through, the id in the file would have been replaced by empty text and the
  // load would have made a new one.
  EXPECT_FALSE(master_->SaveSettings());
  ASSERT_TRUE(master_->LoadSettings());
  EXPECT_EQ(TextsOf(master_).HostId, "0f0e0d0c-0b0a-0908-0706-050403020100");
  // The mask is missing from the file and gets its default; 0 here would mean that the refused
  // save had written.
  EXPECT_EQ(master_->EventMask.load(), 7271u);
}

TEST_F(SettingsFileTest, ConcurrentFlushesWriteOneWholeFile) {
  ASSERT_TRUE(master_->OpenSettingsFile());
  ASSERT_TRUE(master_->LoadSettings());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Another thread may change the name between these two calls, so a flush can save a name that
    // is not its own. SettingsLock lets one save run at a time, which keeps the file whole.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        master_->put_HostName("host " + std::to_string(t));
        master_->FlushSettings();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> elements = FileElements();
  ASSERT_EQ(elements.size(), 10u);
  // Any thread may be the last to write, so the comparison stops after 14 characters, before the
  // thread's number. HostName is the ninth element a save writes.
  EXPECT_EQ(elements[8].substr(0, 14), "HostName=host ");
}

}  // namespace
