// CFileHost: GetFileInfo and GetFolderInfo, the pages of a folder's stored
// files and of its subfolders.
#include "filehost/answer_text.h"
#include "filehost/escape_xml_text.h"
#include "filehost/file_host.h"
#include "filehost/file_host_request.h"
#include "filehost/folder_listing_cache.h"
#include "filehost/stored_file_layout.h"
#include "host/work_folder.h"
#include "platform/text.h"

namespace {

// An answer ends at the first entry that takes it past this many UTF-16 units.
constexpr size_t kPageLimit = 0x8000;

constexpr char kListingHead[] = "<?xml version=\"1.0\" encoding=\"utf-16\"?><payload>";

enum class Listed { kStoredFiles, kFolders };

struct Page {
  std::string entries;  // the head and the listed elements
  bool last = true;
  uint64_t count = 0;
};

// One for the process, as CFileHost objects hold no state; pages 2..n of a
// folder find its listing here. Never destroyed, so no request outlives it.
FolderListingCache& SubfolderListings() {
  static FolderListingCache* const listings = new FolderListingCache;
  return *listings;
}

// Both listings count every subdirectory alike, so a client pages either one
// with the other's index; the sorted enumeration keeps positions stable. The
// host's work folder is no client's: not listed, not counted.
Page ListFolder(const platform::ConfinedRoot& folder, const std::string& path, uint64_t index,
                Listed listed) {
  Page page;
  page.entries = kListingHead;
  size_t units = platform::Utf16Length(page.entries);
  FolderListingCache::Names names = SubfolderListings().Subfolders(folder);
  if (!names) return page;
  const char* element = listed == Listed::kStoredFiles ? "file" : "folder";
  for (const auto& name : *names) {
    if (IsWorkFolder(path, name)) continue;
    ++page.count;
    if (index >= page.count) continue;
    // A client could not read back a name that UTF-16 cannot carry.
    if (!platform::IsValidUtf8(name)) continue;
    bool stored_file = SubfolderListings().IsStoredFile(folder, name);
    if (stored_file != (listed == Listed::kStoredFiles)) continue;
    std::string item = std::string("<") + element + ">" + EscapeXmlText(name) + "</" +
                       element + ">";
    page.entries += item;
    units += platform::Utf16Length(item);
    if (units > kPageLimit) {
      page.last = false;
      break;
    }
  }
  return page;
}

HRESULT List(CZAVMaster* master, const char* name, Listed listed, const std::string& user_id,
             int32_t version, std::span<const uint8_t> payload, ByteArray* response) {
  FileHostRequest request(master, name, user_id, version, payload);
  std::optional<Page> page;
  if (request.Begin(PauseTest::kPaused)) {
    auto index = static_cast<uint64_t>(request.Int64("index"));
    std::optional<std::string> path = request.PathBelowRoot(request.Text("folder"), true);
    const platform::ConfinedRoot* root = path ? request.Root(false) : nullptr;
    std::optional<platform::Result<platform::ConfinedRoot>> folder;
    if (root != nullptr) folder.emplace(root->OpenFolder(*path));
    if (path && !(folder && folder->ok())) request.Fail(kStatusFolderNotFound);
    if (request.status() == kStatusSuccess) page = ListFolder(folder->value(), *path, index, listed);
  }
  std::string answer;
  if (page) {
    answer = page->entries + "<version>1</version><status>0</status><last>" +
             (page->last ? "1" : "0") + "</last><index>" + std::to_string(page->count) +
             "</index></payload>";
  } else {
    answer = AnswerText(request.status()).AddNumber("last", 0).AddNumber("index", 0).Finish();
  }
  request.Finish(answer, response);
  return S_OK;
}

}  // namespace

HRESULT CFileHost::GetFileInfo(const std::string& UserId, int32_t PayloadVersion,
                               std::span<const uint8_t> Payload, ByteArray* Response) {
  return List(master_, "GetFileInfo", Listed::kStoredFiles, UserId, PayloadVersion, Payload, Response);
}

HRESULT CFileHost::GetFolderInfo(const std::string& UserId, int32_t PayloadVersion,
                                 std::span<const uint8_t> Payload, ByteArray* Response) {
  return List(master_, "GetFolderInfo", Listed::kFolders, UserId, PayloadVersion, Payload, Response);
}
