// NvXml::CXmlNodes: a handle on a list of nodes selected from a document.
#ifndef COMMON_XML_NODES_H_
#define COMMON_XML_NODES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "common/xml_node.h"

namespace NvXml {

class CXmlNodes {
 public:
  CXmlNodes() = default;
  CXmlNodes(std::shared_ptr<XmlTree> tree, std::vector<_xmlNode*> nodes);
  CXmlNodes(const CXmlNodes&) = delete;
  CXmlNodes& operator=(const CXmlNodes&) = delete;

  bool HasList() const { return tree_ != nullptr; }
  // The number of nodes; -1 on a handle without a list.
  int32_t GetCount() const;
  // The node at `index`; a handle without a node outside the list.
  CXmlNodePtr GetItem(int32_t index) const;

 private:
  std::shared_ptr<XmlTree> tree_;
  std::vector<_xmlNode*> nodes_;
};

}  // namespace NvXml

#endif  // COMMON_XML_NODES_H_
