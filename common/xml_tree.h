// XmlTree: one libxml2 document shared by its wrapper and every handle into it.
#ifndef COMMON_XML_TREE_H_
#define COMMON_XML_TREE_H_

#include <libxml/tree.h>

#include <string>
#include <unordered_set>

namespace NvXml {

// Initialises libxml2 once per process and silences its error output on the
// calling thread. Every entry point that may reach libxml2 calls it first.
void PrepareXmlLibrary();

inline const xmlChar* AsXml(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

// A name without prefix that an element can carry.
inline bool IsNcName(const std::string& name) {
  return name.find('\0') == std::string::npos && xmlValidateNCName(AsXml(name), 0) == 0;
}

// Owns a document and the nodes taken out of it. Handles keep the tree alive,
// so a node they point to is never freed while they exist: nodes that leave
// the document are parked here and freed with it.
class XmlTree {
 public:
  explicit XmlTree(xmlDoc* doc) : doc_(doc) {}
  ~XmlTree();
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;

  xmlDoc* doc() const { return doc_; }
  // Takes ownership of `doc` in place of the current document, which must
  // not have handed out any node yet.
  void ReplaceDocument(xmlDoc* doc);

  // Unlinks `node` from its parent (if any) and keeps it until the tree goes.
  void Detach(xmlNode* node);
  // Keeps a node made for the document but not placed in it.
  void Adopt(xmlNode* node) { detached_.insert(node); }
  // Appends `child` (already unlinked, of this document) as the last child of
  // `parent`. Never merges text nodes, which would free one of them.
  static void LinkLast(xmlNode* parent, xmlNode* child);

 private:
  xmlDoc* doc_;
  std::unordered_set<xmlNode*> detached_;
};

}  // namespace NvXml

#endif  // COMMON_XML_TREE_H_
