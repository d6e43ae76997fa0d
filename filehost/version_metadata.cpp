// Building and saving a version's metadata file.
#include "filehost/version_metadata.h"

#include "filehost/stored_file_layout.h"

bool BuildVersionMetadata(const VersionMetadata& values, NvXml::CXmlDocument* document) {
  if (!document->CreateNew("xmlRoot", "", "")) return false;
  auto root = document->GetRootElement();
  return root->AddChild("version")->SetInt(1) && root->AddChild("uid")->SetString(values.uid) &&
         root->AddChild("totalpieces")->SetInt64(values.total_pieces) &&
         root->AddChild("fsize")->SetInt64(values.file_size) &&
         root->AddChild("creationdate")->SetInt64(values.creation_date) &&
         root->AddChild("hash")->SetString(values.hash);
}

platform::Result<std::string> FormatVersionMetadata(const VersionMetadata& values) {
  NvXml::CXmlDocument document;
  if (!BuildVersionMetadata(values, &document)) {
    return platform::Status::Failed("format metadata", values.uid, "the document cannot be built");
  }
  return document.SerialiseFormatted("UTF-16");
}

platform::Status SaveVersionMetadata(NvXml::CXmlDocument* document, const std::string& folder,
                                     const std::string& fid) {
  return document->SaveFormatted(VersionMetadataPath(folder, fid), "UTF-16");
}
