// NvXml::CXmlNode: a handle on one node of a document, with typed text values.
#ifndef COMMON_XML_NODE_H_
#define COMMON_XML_NODE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _xmlNode;

namespace NvXml {

// Whether `text` can stand as an element's text and be read back: valid
// UTF-8 of characters XML allows (no control character but tab, line feed
// and carriage return, no U+FFFE or U+FFFF).
bool IsXmlText(std::string_view text);

class XmlTree;
class CXmlNode;
class CXmlNodes;
using CXmlNodePtr = std::shared_ptr<CXmlNode>;
using CXmlNodesPtr = std::shared_ptr<CXmlNodes>;

// A handle without a node is an ordinary result: every operation on it fails
// quietly and every getter returns its default. Handles keep their document
// alive, so they may outlive the CXmlDocument that handed them out.
class CXmlNode {
 public:
  CXmlNode() = default;
  CXmlNode(std::shared_ptr<XmlTree> tree, _xmlNode* node);
  CXmlNode(const CXmlNode&) = delete;
  CXmlNode& operator=(const CXmlNode&) = delete;

  bool HasNode() const { return node_ != nullptr; }

  // Appends `child` with its subtree as the last child. A node of another
  // document is copied into this one.
  void AppendChild(const CXmlNode& child);
  // Takes this node with its subtree out of its parent.
  void Remove();
  // Replaces the whole content of the element by `text`, written as text.
  // Text that IsXmlText refuses is not written (false): a document holding
  // it could be saved but never loaded again.
  bool SetText(std::string_view text);

  // The first child element whose local name is `name`; when none and
  // `create` is non-zero, a new child element of that name appended last.
  CXmlNodePtr GetChild(std::string_view name, int32_t create);
  // A new child element of that name, always appended last.
  CXmlNodePtr AddChild(std::string_view name);
  // The nodes an XPath 1.0 query selects from this node, in document order.
  CXmlNodesPtr SelectNodes(const std::string& query);

  bool SetInt(int32_t value);
  bool SetInt64(int64_t value);
  bool SetDouble(double value);
  bool SetBool(bool value);
  bool SetString(std::string_view value);

  // The text of the node and every node below it. On a handle without a
  // node `text` is left as it was.
  bool GetText(std::string* text) const;

  // The getters write their default into an element whose text is empty.
  std::string GetString(const std::optional<std::string>& default_value = std::nullopt);
  int32_t GetInt(int32_t default_value);
  int64_t GetInt64(int64_t default_value);
  double GetDouble(double default_value);
  bool GetBool(bool default_value);

  // The node's markup: start tag, content, end tag.
  std::string GetXml() const;
  // The markup between the start tag and the end tag; an element written as
  // one empty-element tag comes back whole.
  std::string GetInnerXml() const;

 private:
  bool IsElement() const;
  CXmlNodePtr Wrap(_xmlNode* node) const;
  // A new element `name`, without prefix or namespace, appended last.
  _xmlNode* AppendNewElement(std::string_view name);
  // The text, or empty text when it cannot be read.
  std::string TextOrEmpty() const;

  std::shared_ptr<XmlTree> tree_;
  _xmlNode* node_ = nullptr;
};

}  // namespace NvXml

#endif  // COMMON_XML_NODE_H_
