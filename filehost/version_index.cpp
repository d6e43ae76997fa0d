// The version index: a UTF-16 XML file with one "file" element per version.
#include "filehost/version_index.h"

#include "common/xml_document.h"
#include "filehost/stored_file_layout.h"
#include "platform/file_system.h"

namespace {

constexpr char kRootName[] = "files";
constexpr char kEntryName[] = "file";

std::string IndexPath(const std::string& folder) { return folder + kStoredFileMarker; }

bool LoadIndex(const std::string& folder, NvXml::CXmlDocument* index) {
  return index->LoadUnicodeFile(IndexPath(folder)) && index->GetRootElement()->HasNode();
}

platform::Status SaveIndex(const std::string& folder, NvXml::CXmlDocument* index) {
  return index->SaveFormatted(IndexPath(folder), "UTF-16");
}

NvXml::CXmlNodesPtr Entries(const NvXml::CXmlDocument& index) {
  return index.GetRootElement()->SelectNodes(kEntryName);
}

std::string EntryText(const NvXml::CXmlNodePtr& entry) {
  std::string text;
  entry->GetText(&text);
  return text;
}

}  // namespace

platform::Status CreateVersionIndex(const std::string& folder) {
  if (platform::PathExists(IndexPath(folder))) return platform::Status::Ok();
  NvXml::CXmlDocument index;
  if (!index.CreateNew(kRootName, "", "")) {
    return platform::Status::Failed("create version index", IndexPath(folder), "no document");
  }
  return SaveIndex(folder, &index);
}

bool ReadVersionIndex(const std::string& folder, std::vector<std::string>* fids) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(folder, &index)) return false;
  auto entries = Entries(index);
  fids->clear();
  for (int32_t i = 0; i < entries->GetCount(); ++i) fids->push_back(EntryText(entries->GetItem(i)));
  return true;
}

platform::Status AppendVersionToIndex(const std::string& folder, const std::string& fid) {
  return AppendVersionsToIndex(folder, {fid});
}

platform::Status AppendVersionsToIndex(const std::string& folder,
                                       const std::vector<std::string>& fids) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(folder, &index)) {
    return platform::Status::Failed("append to version index", IndexPath(folder),
                                    "the index cannot be loaded");
  }
  auto root = index.GetRootElement();
  for (const auto& fid : fids) {
    if (!root->AddChild(kEntryName)->SetText(fid)) {
      return platform::Status::Failed("append to version index", IndexPath(folder),
                                      "the entry cannot be added");
    }
  }
  return SaveIndex(folder, &index);
}

bool PopOldestVersion(const std::string& folder, std::string* fid) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(folder, &index)) return false;
  auto oldest = index.GetRootElement()->GetChild(kEntryName, 0);
  if (!oldest->HasNode()) return false;
  std::string text = EntryText(oldest);
  oldest->Remove();
  if (!SaveIndex(folder, &index).ok()) return false;
  *fid = text;
  return true;
}

int CountVersions(const std::string& folder) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(folder, &index)) return 0;
  return std::max(Entries(index)->GetCount(), 0);
}

bool GetLastVersionId(const std::string& folder, std::string* fid) {
  NvXml::CXmlDocument index;
  if (!LoadIndex(folder, &index)) return false;
  auto entries = Entries(index);
  if (entries->GetCount() <= 0) return false;
  std::string text = EntryText(entries->GetItem(entries->GetCount() - 1));
  if (text.empty()) return false;
  *fid = text;
  return true;
}
