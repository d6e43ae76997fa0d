// The version index: a UTF-16 XML file with one "file" element per version.
#include "filehost/version_index.h"

#include <algorithm>
#include <cerrno>

#include "common/xml_document.h"
#include "filehost/stored_file_layout.h"

namespace {

constexpr char kRootName[] = "files";
constexpr char kEntryName[] = "file";

std::string IndexPath(const std::string& folder) { return folder + kStoredFileMarker; }

bool LoadIndex(const platform::ConfinedRoot& root, const std::string& folder,
               NvXml::CXmlDocument* index) {
  platform::Result<std::string> bytes =
      root.ReadFile(IndexPath(folder), platform::HardLinks::kAny, kMaxVersionIndexBytes);
  return bytes.ok() && index->LoadUnicodeBytes(*bytes) && index->GetRootElement()->HasNode();
}

// The bytes of the index, never more than the host reads back.
platform::Result<std::string> Serialise(const platform::ConfinedRoot& root,
                                        const std::string& folder,
                                        const NvXml::CXmlDocument& index) {
  platform::Result<std::string> bytes = index.SerialiseFormatted("UTF-16");
  if (bytes.ok() && bytes->size() > kMaxVersionIndexBytes) {
    return platform::Status::FromErrno("save version index", root.path() + IndexPath(folder), EFBIG);
  }
  return bytes;
}

platform::Status SaveIndex(const platform::ConfinedRoot& root, const std::string& folder,
                           const NvXml::CXmlDocument& index) {
  platform::Result<std::string> bytes = Serialise(root, folder, index);
  if (!bytes.ok()) return bytes.status();
  return root.ReplaceFile(IndexPath(folder), *bytes);
}

NvXml::CXmlNodesPtr Entries(const NvXml::CXmlDocument& index) {
  return index.GetRootElement()->SelectNodes(kEntryName);
}

std::string EntryText(const NvXml::CXmlNodePtr& entry) {
  std::string text;
  entry->GetText(&text);
  return text;
}

platform::Status LoadAndAppend(const platform::ConfinedRoot& root, const std::string& folder,
                               const std::vector<std::string>& fids, NvXml::CXmlDocument* index) {
  if (!LoadIndex(root, folder, index)) {
    return platform::Status::Failed("append to version index", root.path() + IndexPath(folder),
                                    "the index cannot be loaded");
  }
  auto root_element = index->GetRootElement();
  for (const auto& fid : fids) {
    if (!root_element->AddChild(kEntryName)->SetText(fid)) {
      return platform::Status::Failed("append to version index", root.path() + IndexPath(folder),
                                      "the entry cannot be added");
    }
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Status CreateVersionIndex(const platform::ConfinedRoot& root,
                                    const std::string& folder) {
  platform::Result<platform::EntryInfo> marker = root.Stat(IndexPath(folder));
  if (marker.ok() && marker->is_regular) return platform::Status::Ok();
  if (marker.ok()) {
    return platform::Status::Failed("create version index", root.path() + IndexPath(folder),
                                    "a marker that is no file is there");
  }
  if (!platform::IsAbsent(marker.status())) return marker.status();
  NvXml::CXmlDocument index;
  if (!index.CreateNew(kRootName, "", "")) {
    return platform::Status::Failed("create version index", root.path() + IndexPath(folder),
                                    "no document");
  }
  return SaveIndex(root, folder, index);
}

bool ReadVersionIndex(const platform::ConfinedRoot& root, const std::string& folder,
                      std::vector<std::string>* fids) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(root, folder, &index)) return false;
  auto entries = Entries(index);
  fids->clear();
  for (int32_t i = 0; i < entries->GetCount(); ++i) fids->push_back(EntryText(entries->GetItem(i)));
  return true;
}

platform::Status AppendVersionToIndex(const platform::ConfinedRoot& root,
                                      const std::string& folder, const std::string& fid) {
  return AppendVersionsToIndex(root, folder, {fid});
}

platform::Status AppendVersionsToIndex(const platform::ConfinedRoot& root,
                                       const std::string& folder,
                                       const std::vector<std::string>& fids) {
  NvXml::CXmlDocument index;
  if (platform::Status appended = LoadAndAppend(root, folder, fids, &index); !appended.ok()) {
    return appended;
  }
  return SaveIndex(root, folder, index);
}

platform::Status CheckVersionsFit(const platform::ConfinedRoot& root, const std::string& folder,
                                  const std::vector<std::string>& fids) {
  NvXml::CXmlDocument index;
  if (platform::Status appended = LoadAndAppend(root, folder, fids, &index); !appended.ok()) {
    return appended;
  }
  platform::Result<std::string> bytes = Serialise(root, folder, index);
  return bytes.ok() ? platform::Status::Ok() : bytes.status();
}

bool PopOldestVersion(const platform::ConfinedRoot& root, const std::string& folder,
                      std::string* fid) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(root, folder, &index)) return false;
  auto oldest = index.GetRootElement()->GetChild(kEntryName, 0);
  if (!oldest->HasNode()) return false;
  std::string text = EntryText(oldest);
  oldest->Remove();
  if (!SaveIndex(root, folder, index).ok()) return false;
  *fid = text;
  return true;
}

int CountVersions(const platform::ConfinedRoot& root, const std::string& folder) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(root, folder, &index)) return 0;
  return std::max(Entries(index)->GetCount(), 0);
}

bool GetLastVersionId(const platform::ConfinedRoot& root, const std::string& folder,
                      std::string* fid) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(root, folder, &index)) return false;
  auto entries = Entries(index);
  if (entries->GetCount() <= 0) return false;
  std::string text = EntryText(entries->GetItem(entries->GetCount() - 1));
  if (text.empty()) return false;
  *fid = text;
  return true;
}
