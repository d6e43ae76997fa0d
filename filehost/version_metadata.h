// The metadata file of one stored version: "xmlRoot" with its fixed children.
#ifndef FILEHOST_VERSION_METADATA_H_
#define FILEHOST_VERSION_METADATA_H_

#include <cstdint>
#include <string>

#include "common/xml_document.h"
#include "platform/confined_root.h"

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
// Writes the document as the version's UTF-16 metadata file in the stored-file
// folder `folder` below `root`, replacing it atomically and durably; EFBIG,
// and nothing written, when it would be larger than kMaxVersionMetadataBytes.
platform::Status SaveVersionMetadata(const NvXml::CXmlDocument& document,
                                     const platform::ConfinedRoot& root, const std::string& folder,
                                     const std::string& fid);
// Loads the version's metadata file; fails when it is missing, no regular
// file, larger than kMaxVersionMetadataBytes, has other hard links where they
// are refused, or does not parse.
platform::Status LoadVersionMetadata(const platform::ConfinedRoot& root, const std::string& folder,
                                     const std::string& fid, NvXml::CXmlDocument* document);

// Whether the version's metadata marks a deletion: no pieces, no bytes, the
// digest of no bytes and no client section. False when it cannot be loaded.
bool IsDeletionVersion(const platform::ConfinedRoot& root, const std::string& folder,
                       const std::string& fid);

#endif  // FILEHOST_VERSION_METADATA_H_
