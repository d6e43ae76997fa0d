// Documents on libxml2: strict parsing, creation, and the two file forms.
#include "common/xml_document.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <openssl/evp.h>

#include <climits>
#include <utility>

#include "common/xml_tree.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace NvXml {

namespace {

// No recovery option is set, so malformed input fails instead of being repaired. The two NO flags
// silence libxml2's own reports, which leaves the return value of a load as the only sign of
// failure.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr char kUtf16Declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";

// Called for any document type declaration: ends the parse as a failure
// before anything it declares is read.
void RefuseDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* parser = static_cast<xmlParserCtxt*>(context);
  // Stopping alone does not mark the document as bad. Parse reads this flag afterwards, so it is
  // cleared here to keep a half-built document from being accepted.
  parser->wellFormed = 0;
  xmlStopParser(parser);
}

// The nodes a parse may still build, kept in the parser's private slot; the
// parse ends as a failure once they are spent.
struct NodeBudget {
  // Only Spend lowers this, after comparing, so it cannot wrap below zero.
  size_t left;
};

// Takes all of `nodes` or nothing: with 2 left, an element with two attributes asks for 3, is
// refused and ends the parse. Callers must build only on true.
bool Spend(void* context, size_t nodes) {
  auto* parser = static_cast<xmlParserCtxt*>(context);
  auto* budget = static_cast<NodeBudget*>(parser->_private);
  if (nodes <= budget->left) {
    budget->left -= nodes;
    return true;
  }
  parser->wellFormed = 0;
  xmlStopParser(parser);
  return false;
}

// An element pays for itself, its attributes and its namespace declarations in one charge, before
// libxml2 allocates any of them.
void CountedStartElement(void* context, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri,
                         int namespace_count, const xmlChar** namespaces, int attribute_count, int defaulted_count,
                         const xmlChar** attributes) {
  if (Spend(context, 1 + static_cast<size_t>(namespace_count) + static_cast<size_t>(attribute_count))) {
    xmlSAX2StartElementNs(context, name, prefix, uri, namespace_count, namespaces, attribute_count,
                          defaulted_count, attributes);
  }
}

// Text joins the text node before it; only a new one counts.
void CountedCharacters(void* context, const xmlChar* text, int length) {
  // `node` is the innermost open element. libxml2 may deliver one run of text in several calls,
  // for instance around "&amp;", and appends each to a preceding text node, so the later pieces
  // cost nothing.
  xmlNode* parent = static_cast<xmlParserCtxt*>(context)->node;
  bool joins = parent != nullptr && parent->last != nullptr && parent->last->type == XML_TEXT_NODE;
  if (joins || Spend(context, 1)) xmlSAX2Characters(context, text, length);
}

// Charged per call, with no test for joining as there is for text.
void CountedCData(void* context, const xmlChar* text, int length) {
  if (Spend(context, 1)) xmlSAX2CDataBlock(context, text, length);
}

// Comments outside the root element pass through here as well and draw on the same budget.
void CountedComment(void* context, const xmlChar* text) {
  if (Spend(context, 1)) xmlSAX2Comment(context, text);
}

void CountedInstruction(void* context, const xmlChar* target, const xmlChar* data) {
  if (Spend(context, 1)) xmlSAX2ProcessingInstruction(context, target, data);
}

// Removes blank text below `parent`, recursing into elements, so "<b> </b>" becomes "<b/>". The
// type test comes first because a blank CDATA section must stay.
void DropBlankText(xmlNode* parent) {
  xmlNode* child = parent->children;
  while (child != nullptr) {
    // Read before the child may be freed, since its link is gone afterwards.
    xmlNode* next = child->next;
    if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      DropBlankText(child);  // depth is bounded by libxml2's nesting limit
    }
    child = next;
  }
}

// Builds an element that is not linked anywhere; the caller must place it or hand it to the tree.
// Null means a name was refused or memory ran out.
xmlNode* NewElement(xmlDoc* doc, std::string_view name, std::string_view prefix,
                    std::string_view namespace_uri) {
  std::string local(name), prefix_text(prefix), uri(namespace_uri);
  if (!IsNcName(local)) return nullptr;
  // A prefix needs a URI to stand for. The reverse is allowed: a URI without a prefix becomes the
  // element's default namespace.
  if (!prefix_text.empty() && (!IsNcName(prefix_text) || uri.empty())) return nullptr;
  xmlNode* element = xmlNewDocNode(doc, nullptr, AsXml(local), nullptr);
  if (element == nullptr || uri.empty()) return element;
  xmlNs* ns = xmlNewNs(element, AsXml(uri), prefix_text.empty() ? nullptr : AsXml(prefix_text));
  if (ns == nullptr) {
    xmlFreeNode(element);
    return nullptr;
  }
  // xmlNewNs only declares the namespace on the element; without this call the element itself
  // would belong to none.
  xmlSetNs(element, ns);
  return element;
}

// Writes the whole document to memory and sets `out` only when every step succeeded, so a failure
// reaches no file.
bool Serialise(xmlDoc* doc, const char* encoding, int options, std::string* out) {
  xmlBuffer* buffer = xmlBufferCreate();
  if (buffer == nullptr) return false;
  bool ok = false;
  if (xmlSaveCtxt* save = xmlSaveToBuffer(buffer, encoding, options)) {
    ok = xmlSaveDoc(save, doc) >= 0;
    // Closing flushes what is still pending, so it must come before the buffer is read. It also
    // frees the save context, hence it runs first in the expression, even after a failed
    // xmlSaveDoc.
    ok = xmlSaveClose(save) >= 0 && ok;
  }
  if (ok) {
    // Copied by length because UTF-16 output contains zero bytes.
    out->assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                static_cast<size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return ok;
}

// The encoding that the XML declaration at the start of a well-formed `text`
// names; empty when there is no declaration or it names none.
std::string DeclaredEncoding(std::string_view text) {
  // White space must follow "<?xml", or an instruction such as "<?xml-stylesheet" would pass for a
  // declaration. The size test guards text[5].
  if (!text.starts_with("<?xml") || text.size() < 6 ||
      std::string_view(" \t\r\n").find(text[5]) == std::string_view::npos) {
    return "";
  }
  // Cutting at "?>" keeps the word "encoding" in the content from being found.
  std::string_view declaration = text.substr(0, text.find("?>"));
  size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return "";
  size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return "";
  // The closing quote must be the same character as the opening one: encoding='iso-8859-1' yields
  // iso-8859-1.
  size_t end = declaration.find(declaration[quote], quote + 1);
  if (end == std::string_view::npos) return "";
  return std::string(declaration.substr(quote + 1, end - quote - 1));
}

}  // namespace

// Drops only this object's share of the tree; node handles keep their own share, and with it their
// nodes.
void CXmlDocument::Close() {
  tree_.reset();
  file_name_.clear();
}

bool CXmlDocument::CreateDomInstance() {
  Close();
  PrepareXmlLibrary();
  xmlDoc* doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (doc == nullptr) return false;
  // A fresh tree for each document, so handles into the former one are not redirected to the new
  // content.
  tree_ = std::make_shared<XmlTree>(doc);
  return true;
}

// Needs a tree from CreateDomInstance. The tree is touched only after complete success, so a
// failed parse leaves the empty document in place.
bool CXmlDocument::Parse(std::string_view text, const char* encoding, int extra_options, size_t max_nodes) {
  // libxml2 takes the length as an int.
  if (text.size() > INT_MAX) return false;
  xmlParserCtxt* parser = xmlNewParserCtxt();
  if (parser == nullptr) return false;
  parser->sax->internalSubset = RefuseDocumentType;
  NodeBudget budget{max_nodes};
  // Without a limit libxml2's own handlers stay in place and no budget is attached; the counting
  // handlers must not run without one. The budget lives on this stack frame, which outlasts the
  // parser.
  if (max_nodes != kNoNodeLimit) {
    parser->_private = &budget;
    parser->sax->startElementNs = CountedStartElement;
    parser->sax->characters = CountedCharacters;
    // Blank text may be reported through this second handler, so it has to be counted too.
    parser->sax->ignorableWhitespace = CountedCharacters;
    parser->sax->cdataBlock = CountedCData;
    parser->sax->comment = CountedComment;
    parser->sax->processingInstruction = CountedInstruction;
  }
  xmlDoc* doc = xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), nullptr,
                                  encoding, kParseOptions | extra_options);
  // An undeclared namespace prefix leaves the document well-formed only as
  // plain XML; names would then keep their prefix.
  bool ok = doc != nullptr && parser->wellFormed && parser->nsWellFormed &&
            xmlDocGetRootElement(doc) != nullptr;
  // The parser's flags have been read by now. Freeing the parser does not free the document, which
  // is why the failure path below does so itself.
  xmlFreeParserCtxt(parser);
  if (!ok) {
    if (doc != nullptr) xmlFreeDoc(doc);
    return false;
  }
  // Done after the parse, so blank text has already been charged to the node budget.
  DropBlankText(xmlDocGetRootElement(doc));
  tree_->ReplaceDocument(doc);
  return true;
}

// The existence test comes before anything is discarded: a missing file leaves the current
// document and FileName untouched, while a file that exists but is malformed replaces them.
bool CXmlDocument::LoadFile(const std::string& path) {
  if (!FileExists(path)) return false;
  if (!CreateDomInstance()) return false;
  // Must follow CreateDomInstance, which clears the name.
  file_name_ = path;
  platform::Result<std::string> bytes = platform::ReadWholeFile(path);
  if (!bytes.ok()) return false;
  return Parse(*bytes, nullptr, 0, kNoNodeLimit);
}

bool CXmlDocument::LoadUnicodeFile(const std::string& path) {
  platform::Result<std::string> bytes = platform::ReadWholeFile(path);
  if (!bytes.ok()) {
    // Unlike LoadFile, a file that cannot be read still discards the former document.
    CreateDomInstance();
    return false;
  }
  return LoadUnicodeBytes(*bytes);
}

bool CXmlDocument::LoadUnicodeBytes(std::string_view bytes) {
  if (!CreateDomInstance() || bytes.size() < 2) return false;
  // The first two bytes are taken as the byte-order mark unseen.
  std::u16string units = platform::LeBytesToUtf16(bytes.substr(2));
  // Cuts at the first NUL. Without one, find returns npos and the minimum keeps the full size.
  units.resize(std::min(units.size(), units.find(u'\0')));
  // An unpaired surrogate fails the load here instead of being replaced.
  std::optional<std::string> text = platform::Utf16ToUtf8Strict(units);
  if (!text) return false;
  return ParseDecoded(*text, kNoNodeLimit);
}

bool CXmlDocument::LoadXml(std::string_view text, size_t max_nodes) {
  if (!CreateDomInstance()) return false;
  text = text.substr(0, text.find('\0'));
  return ParseDecoded(text, max_nodes);
}

bool CXmlDocument::ParseDecoded(std::string_view text, size_t max_nodes) {
  // The text is already decoded, whatever encoding its declaration names; the
  // name is kept all the same, for Save to write that encoding.
  if (!Parse(text, "UTF-8", XML_PARSE_IGNORE_ENC, max_nodes)) return false;
  xmlDoc* doc = tree_->doc();
  // The document owns this string and frees it with xmlFree, so the old one is released and the
  // new one must come from xmlStrdup.
  if (doc->encoding != nullptr) xmlFree(const_cast<xmlChar*>(doc->encoding));
  std::string declared = DeclaredEncoding(text);
  // Null makes Save fall back to UTF-8.
  doc->encoding = declared.empty() ? nullptr : xmlStrdup(AsXml(declared));
  return true;
}

// The former document is gone before the names are checked, so a refused name leaves an empty
// document without a root.
bool CXmlDocument::CreateNew(std::string_view root_name, std::string_view prefix,
                             std::string_view namespace_uri) {
  if (!CreateDomInstance()) return false;
  // The document's version "1.0" is its declaration.
  xmlNode* root = NewElement(tree_->doc(), root_name, prefix, namespace_uri);
  if (root == nullptr) return false;
  xmlDocSetRootElement(tree_->doc(), root);
  return true;
}

// Failure gives a handle without a node, not a null pointer, so callers can ask HasNode directly.
CXmlNodePtr CXmlDocument::CreateElement(std::string_view name, std::string_view prefix,
                                        std::string_view namespace_uri) {
  if (!tree_) return std::make_shared<CXmlNode>();
  xmlNode* element = NewElement(tree_->doc(), name, prefix, namespace_uri);
  if (element == nullptr) return std::make_shared<CXmlNode>();
  // An element without a parent cannot be reached from the document, so the tree has to be told of
  // it separately.
  tree_->Adopt(element);
  return std::make_shared<CXmlNode>(tree_, element);
}

CXmlNodePtr CXmlDocument::GetRootElement() const {
  xmlNode* root = tree_ ? xmlDocGetRootElement(tree_->doc()) : nullptr;
  if (root == nullptr) return std::make_shared<CXmlNode>();
  return std::make_shared<CXmlNode>(tree_, root);
}

// The name changes only after a successful write; after a failed one, a Save without a path still
// goes to the former file.
platform::Status CXmlDocument::WriteFile(const std::optional<std::string>& path,
                                         std::string_view bytes) {
  const std::string& target = path ? *path : file_name_;
  platform::Status written = SaveStreamToFile(bytes, target);
  if (written.ok() && path) file_name_ = *path;
  return written;
}

platform::Status CXmlDocument::Save(const std::optional<std::string>& path) {
  const std::string& target = path ? *path : file_name_;
  if (!tree_) return platform::Status::Failed("save", target, "no document");
  PrepareXmlLibrary();
  xmlDoc* doc = tree_->doc();
  // Text loaded through LoadXml with a declared "utf-16" is therefore written as UTF-16, although
  // it was parsed as UTF-8.
  const char* encoding = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
  std::string bytes;
  if (!Serialise(doc, encoding, 0, &bytes)) {
    return platform::Status::Failed("save", target, "the document cannot be written as text");
  }
  return WriteFile(path, bytes);
}

platform::Status CXmlDocument::SaveFormatted(const std::optional<std::string>& path,
                                             std::string_view encoding) {
  platform::Result<std::string> bytes = SerialiseFormatted(encoding);
  if (!bytes.ok()) return bytes.status();
  return WriteFile(path, *bytes);
}

platform::Result<std::string> CXmlDocument::SerialiseFormatted(std::string_view encoding) const {
  if (!tree_) return platform::Status::Failed("serialise", file_name_, "no document");
  if (!platform::EqualsIgnoreAsciiCase(encoding, "UTF-16")) {
    return platform::Status::Failed("serialise", file_name_, "UTF-16 is the only encoding written");
  }
  PrepareXmlLibrary();
  // The document's own declaration is left out and ours written in its place.
  std::string body;
  // Produced as UTF-8 so that the declaration can be put in front and both converted in one step.
  if (!Serialise(tree_->doc(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL, &body)) {
    return platform::Status::Failed("serialise", file_name_, "the document cannot be written as text");
  }
  // The mark is added as raw bytes, after the conversion and outside it.
  std::string bytes = "\xFF\xFE";
  bytes += platform::Utf16ToLeBytes(platform::Utf8ToUtf16(kUtf16Declaration + body));
  return bytes;
}

std::string CXmlDocument::Base64Encode(const uint8_t* data, size_t count) const {
  if (!tree_ || (data == nullptr && count > 0)) return std::string();
  std::string text;
  // Rounds up to whole groups: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  text.reserve((count + 2) / 3 * 4);
  constexpr size_t kChunk = 3 * 4096;  // whole groups of three, so no padding in between
  // One extra byte for the NUL that EVP_EncodeBlock appends but does not count in its result.
  unsigned char out[kChunk / 3 * 4 + 1];
  // 12289 bytes take two rounds, of 12288 and 1, giving 16384 + 4 characters; only the last round
  // can be padded.
  for (size_t done = 0; done < count; done += kChunk) {
    int length = EVP_EncodeBlock(out, data + done, static_cast<int>(std::min(kChunk, count - done)));
    if (length < 0) return std::string();
    text.append(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
  }
  return text;
}

// `count` and `bytes` are written only on success.
bool CXmlDocument::Base64Decode(std::string_view text, std::vector<uint8_t>* bytes,
                                size_t* count) const {
  if (!tree_ || text.size() > INT_MAX / 2) return false;
  EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
  if (context == nullptr) return false;
  // Room for three bytes per four characters and three to spare: "QUJD" gets 6, then shrinks to
  // the 3 decoded.
  std::vector<uint8_t> decoded(text.size() / 4 * 3 + 3);
  int length = 0, tail = 0;
  EVP_DecodeInit(context);
  // The update may hold back an unfinished part, which the final call writes behind the first
  // `length` bytes. Zero only signals the end of the data, so just negative results are errors.
  bool ok = EVP_DecodeUpdate(context, decoded.data(), &length,
                             reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size())) >= 0 &&
            EVP_DecodeFinal(context, decoded.data() + length, &tail) >= 0;
  EVP_ENCODE_CTX_free(context);
  if (!ok) return false;
  decoded.resize(static_cast<size_t>(length + tail));
  *count = decoded.size();
  if (bytes != nullptr) *bytes = std::move(decoded);
  return true;
}

// Opens the file as well, because a regular file may still be unreadable.
bool FileExists(const std::string& path) {
  if (!platform::IsRegularFile(path)) return false;
  return platform::File::Open(path, platform::File::Mode::kRead).ok();
}

platform::Status SaveStreamToFile(std::string_view stream, const std::string& path) {
  // Reached when a document that has no FileName is saved without a path.
  if (path.empty()) return platform::Status::Failed("save", path, "no file name");
  return platform::ReplaceFileAtomically(path, stream);
}

}  // namespace NvXml
