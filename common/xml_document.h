// NvXml::CXmlDocument: one XML document, its loading, creation and saving.
#ifndef COMMON_XML_DOCUMENT_H_
#define COMMON_XML_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml_node.h"
#include "common/xml_nodes.h"
#include "platform/status.h"

namespace NvXml {

inline constexpr size_t kNoNodeLimit = SIZE_MAX;

// Text is UTF-8 throughout. Failures are results (false, empty text, a handle
// without a node); nothing is logged. One thread at a time per document;
// separate documents may be used on separate threads.
//
// Parsing loads nothing from outside: no network, no external entity or DTD,
// and a document with a document type declaration is refused. Text that holds
// only white space is dropped from parsed documents.
class CXmlDocument {
 public:
  CXmlDocument() = default;
  ~CXmlDocument() { Close(); }
  CXmlDocument(const CXmlDocument&) = delete;
  CXmlDocument& operator=(const CXmlDocument&) = delete;

  // Discards the document unsaved; handles still held stay usable.
  void Close();
  // Starts a new, empty document; the loads and CreateNew call it first.
  bool CreateDomInstance();

  // Parses a file in the encoding its byte-order mark or declaration names.
  // FileName becomes the path once the file exists, also when parsing fails.
  bool LoadFile(const std::string& path);
  // Parses a file of FF FE and UTF-16LE text, as SaveFormatted writes it.
  bool LoadUnicodeFile(const std::string& path);
  // The same for bytes already read.
  bool LoadUnicodeBytes(std::string_view bytes);
  // Parses `text` up to its first NUL; a declared encoding is not applied
  // (the text is decoded already), but Save writes in it. Fails once the parse
  // would build more than `max_nodes` nodes (elements, attributes, namespace
  // declarations, texts, comments and instructions).
  bool LoadXml(std::string_view text, size_t max_nodes = kNoNodeLimit);
  // A document with an XML declaration and an empty root element.
  bool CreateNew(std::string_view root_name, std::string_view prefix,
                 std::string_view namespace_uri);

  // A new element of the document, not yet placed in it.
  CXmlNodePtr CreateElement(std::string_view name, std::string_view prefix,
                            std::string_view namespace_uri);
  CXmlNodePtr GetRootElement() const;

  // Writes the document in the encoding its declaration names (UTF-8 when it
  // names none) to `path`, or to FileName without one. Files are replaced
  // atomically; FileName becomes `path` on success.
  platform::Status Save(const std::optional<std::string>& path = std::nullopt);
  // Writes FF FE, then as UTF-16LE one declaration naming "UTF-16" and the
  // indented elements. "UTF-16" is the only encoding written.
  platform::Status SaveFormatted(const std::optional<std::string>& path, std::string_view encoding);
  // The bytes SaveFormatted writes, for a caller that writes them itself.
  platform::Result<std::string> SerialiseFormatted(std::string_view encoding) const;

  // Base64 without line breaks; both need a document. Decode accepts line
  // breaks, sets *count and, when `bytes` is given, fills it.
  std::string Base64Encode(const uint8_t* data, size_t count) const;
  bool Base64Decode(std::string_view text, std::vector<uint8_t>* bytes, size_t* count) const;

  bool HasDocument() const { return tree_ != nullptr; }
  const std::string& FileName() const { return file_name_; }

 private:
  bool Parse(std::string_view text, const char* encoding, int extra_options, size_t max_nodes);
  // Parses text that is already UTF-8 (LoadXml, LoadUnicodeFile).
  bool ParseDecoded(std::string_view text, size_t max_nodes);
  platform::Status WriteFile(const std::optional<std::string>& path, std::string_view bytes);

  std::shared_ptr<XmlTree> tree_;  // none without a document
  std::string file_name_;
};

// True when `path` is a regular file that can be opened for reading.
bool FileExists(const std::string& path);
// Replaces the file at `path` with `stream` atomically: a temporary file in
// the same folder, synced, renamed over it. When any step fails, the former
// file is left as it was.
platform::Status SaveStreamToFile(std::string_view stream, const std::string& path);

}  // namespace NvXml

#endif  // COMMON_XML_DOCUMENT_H_
