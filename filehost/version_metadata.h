// The metadata file of one stored version: "xmlRoot" with its fixed children.
#ifndef FILEHOST_VERSION_METADATA_H_
#define FILEHOST_VERSION_METADATA_H_

#include <cstdint>
#include <string>

#include "common/xml_document.h"

struct VersionMetadata {
  std::string uid;  // the storing user's id
  int64_t total_pieces = 0;
  int64_t file_size = 0;
  int64_t creation_date = 0;  // FileTime, UTC
  std::string hash;
};

// A new document with root "xmlRoot" and version, uid, totalpieces, fsize,
// creationdate and hash in this order; a client section is appended after.
bool BuildVersionMetadata(const VersionMetadata& values, NvXml::CXmlDocument* document);
// The bytes of the version's UTF-16 metadata file for these values.
platform::Result<std::string> FormatVersionMetadata(const VersionMetadata& values);
// Writes the document as the version's UTF-16 metadata file, replacing it
// atomically and durably.
platform::Status SaveVersionMetadata(NvXml::CXmlDocument* document, const std::string& folder,
                                     const std::string& fid);

#endif  // FILEHOST_VERSION_METADATA_H_
