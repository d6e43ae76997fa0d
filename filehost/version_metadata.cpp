// Building, saving and loading a version's metadata file.
#include "filehost/version_metadata.h"

#include <cerrno>

#include "filehost/stored_file_layout.h"

// The && chain does the work as well as the checking: children are added from left to right, which
// fixes their order in the file, and the first refused value ends it. After false the document may
// hold only some of them and should be dropped.
bool BuildVersionMetadata(const VersionMetadata& values, NvXml::CXmlDocument* document) {
  if (!document->CreateNew("xmlRoot", "", "")) return false;
  auto root = document->GetRootElement();
  return root->AddChild("version")->SetInt(1) && root->AddChild("uid")->SetString(values.uid) &&
         root->AddChild("totalpieces")->SetInt64(values.total_pieces) &&
         root->AddChild("fsize")->SetInt64(values.file_size) &&
         root->AddChild("creationdate")->SetInt64(values.creation_date) &&
         root->AddChild("hash")->SetString(values.hash);
}

// Works on a document of its own and touches no file. The size limit is not applied here but in
// SaveVersionMetadata.
platform::Result<std::string> FormatVersionMetadata(const VersionMetadata& values) {
  NvXml::CXmlDocument document;
  if (!BuildVersionMetadata(values, &document)) {
    return platform::Status::Failed("format metadata", values.uid, "the document cannot be built");
  }
  return document.SerialiseFormatted("UTF-16");
}

platform::Status SaveVersionMetadata(const NvXml::CXmlDocument& document,
                                     const platform::ConfinedRoot& root, const std::string& folder,
                                     const std::string& fid) {
  // Everything is serialised in memory first, so a failure here or at the size check comes before
  // the existing file is touched.
  platform::Result<std::string> bytes = document.SerialiseFormatted("UTF-16");
  if (!bytes.ok()) return bytes.status();
  // Never one the host would then refuse to read.
  if (bytes->size() > kMaxVersionMetadataBytes) {
    return platform::Status::FromErrno("save version metadata",
                                       root.path() + VersionMetadataPath(folder, fid), EFBIG);
  }
  // ReplaceFile takes the path relative to the root; the full path above serves only the failure
  // text.
  return root.ReplaceFile(VersionMetadataPath(folder, fid), *bytes);
}

platform::Status LoadVersionMetadata(const platform::ConfinedRoot& root, const std::string& folder,
                                     const std::string& fid, NvXml::CXmlDocument* document) {
  // A second name could make it another user's file, or one outside the root.
  std::string path = VersionMetadataPath(folder, fid);
  platform::Result<std::string> bytes =
      root.ReadFile(path, platform::HardLinks::kSole, kMaxVersionMetadataBytes);
  if (!bytes.ok()) return bytes.status();
  // The caller's document is touched only once the whole file has been read within the limit.
  if (!document->LoadUnicodeBytes(*bytes)) {
    return platform::Status::Failed("read version metadata", root.path() + path,
                                    "the file cannot be loaded");
  }
  return platform::Status::Ok();
}

bool IsDeletionVersion(const platform::ConfinedRoot& root, const std::string& folder,
                       const std::string& fid) {
  NvXml::CXmlDocument document;
  // A version that cannot be loaded is reported as no deletion, so false alone does not prove that
  // content exists.
  if (!LoadVersionMetadata(root, folder, fid, &document).ok()) return false;
  NvXml::CXmlNodePtr values = document.GetRootElement();
  // The default of -1 keeps a missing number from passing as zero: without "fsize" the comparison
  // is -1 == 0 and the answer is false. A client section makes even an empty file an ordinary
  // version.
  return values->GetChild("totalpieces", 0)->GetInt64(-1) == 0 &&
         values->GetChild("fsize", 0)->GetInt64(-1) == 0 &&
         values->GetChild("hash", 0)->GetString() == kEmptyFileHash &&
         !values->GetChild("client", 0)->HasNode();
}
