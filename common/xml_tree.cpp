// Shared libxml2 document ownership and the once-per-process library setup.
#include "common/xml_tree.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <mutex>
#include <vector>

namespace NvXml {

namespace {

void IgnoreError(void*, xmlError*) {}
void IgnoreGenericError(void*, const char*, ...) {}

}  // namespace

void PrepareXmlLibrary() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  // libxml2 keeps its error handlers per thread.
  thread_local bool silenced = false;
  if (!silenced) {
    xmlSetStructuredErrorFunc(nullptr, IgnoreError);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    silenced = true;
  }
}

XmlTree::~XmlTree() {
  // A parked node may since have been placed below another parked node, or
  // back into the document: free only the tops of parked subtrees.
  std::vector<xmlNode*> tops;
  for (xmlNode* node : detached_) {
    if (node->parent == nullptr) tops.push_back(node);
  }
  for (xmlNode* node : tops) xmlFreeNode(node);  // needs the document's dictionary
  if (doc_ != nullptr) xmlFreeDoc(doc_);
}

void XmlTree::ReplaceDocument(xmlDoc* doc) {
  if (doc_ != nullptr) xmlFreeDoc(doc_);
  doc_ = doc;
}

void XmlTree::Detach(xmlNode* node) {
  if (node->parent != nullptr) xmlUnlinkNode(node);
  detached_.insert(node);
}

void XmlTree::LinkLast(xmlNode* parent, xmlNode* child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last != nullptr) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

}  // namespace NvXml
