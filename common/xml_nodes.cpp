// A list of selected nodes, snapshotted when it was selected.
#include "common/xml_nodes.h"

#include <utility>

#include "common/xml_tree.h"

namespace NvXml {

// Keeps the shared tree beside the raw node pointers, so the nodes stay allocated while the list
// lives; a null tree, not an empty vector, marks a handle without a list.
CXmlNodes::CXmlNodes(std::shared_ptr<XmlTree> tree, std::vector<_xmlNode*> nodes)
    : tree_(std::move(tree)), nodes_(std::move(nodes)) {}

int32_t CXmlNodes::GetCount() const {
  if (!HasList()) return -1;
  return static_cast<int32_t>(nodes_.size());
}

CXmlNodePtr CXmlNodes::GetItem(int32_t index) const {
  if (!HasList() || index < 0 || static_cast<size_t>(index) >= nodes_.size()) {
    return std::make_shared<CXmlNode>();
  }
  // Makes a new handle on each call, even for the same index.
  return std::make_shared<CXmlNode>(tree_, nodes_[static_cast<size_t>(index)]);
}

}  // namespace NvXml
