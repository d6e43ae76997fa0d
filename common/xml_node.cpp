// Node handles: finding and making child elements, text and typed values.
#include "common/xml_node.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "common/xml_nodes.h"
#include "common/xml_tree.h"

namespace NvXml {

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed, so
// this matches isspace in the C locale without depending on the locale in force.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return i;
}

// Leading white space, an optional sign, then the decimal digits up to the
// first other character; a value beyond [lowest, highest] saturates.
int64_t ReadDecimalInteger(std::string_view text, int64_t lowest, int64_t highest) {
  size_t i = SkipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The largest magnitude the sign allows. Negating `lowest` directly would overflow, so 1 is
  // added before and after: for INT32_MIN this gives 2147483647 + 1 = 2147483648, while a positive
  // number stops at 2147483647.
  uint64_t limit = negative ? static_cast<uint64_t>(-(lowest + 1)) + 1
                            : static_cast<uint64_t>(highest);
  uint64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // The test comes before the multiplication, so `magnitude` never passes `limit`. With limit
    // 2147483647, magnitude 214748364 and digit 8, (2147483647 - 8) / 10 is 214748363, so the
    // result saturates; digit 7 would still fit. Once at the limit it stays there however many
    // digits follow.
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // The magnitude of INT64_MIN has no positive int64_t counterpart to negate, so reaching the
  // limit, exactly or by saturation, answers `lowest` directly.
  return magnitude == limit ? lowest : -static_cast<int64_t>(magnitude);
}

// from_chars gives no value for a number beyond double; like strtod, answer
// infinity when its magnitude is too large and zero when it is too small.
double OutOfRangeValue(std::string_view number) {
  // `number` is the unsigned text that from_chars matched. The aim is only to learn on which side
  // of 1 the value lies, since a number out of range is either huge or tiny.
  size_t e = number.find_first_of("eE");
  std::string_view mantissa = number.substr(0, e);
  // Clamping the exponent to 2^40 either way leaves room to add `scale` below without overflow,
  // even when the text carries an exponent of very many digits.
  int64_t exponent =
      e == std::string_view::npos ? 0 : ReadDecimalInteger(number.substr(e + 1), -(1LL << 40), 1LL << 40);
  size_t point = std::min(mantissa.find('.'), mantissa.size());
  size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros is zero whatever its exponent. Returning here also keeps npos out of the
  // subtractions below.
  if (first == std::string_view::npos) return 0.0;
  // Counts where the first non-zero digit stands relative to the point: "1e999" gives 1, so 999 +
  // 1 > 0 means infinity; "0.001" gives -(4 - 1 - 1) = -2. A long run of digits without an
  // exponent is judged by this count alone.
  int64_t scale = first < point ? static_cast<int64_t>(point - first)
                                : -static_cast<int64_t>(first - point - 1);
  return exponent + scale > 0 ? HUGE_VAL : 0.0;
}

// Leading white space, then the longest start that is a decimal number with
// optional sign, point and exponent; 0 without one.
double ReadDecimalDouble(std::string_view text) {
  size_t i = SkipBlanks(text);
  bool negative = false;
  // from_chars accepts no plus sign, so the sign is taken off here and put back at the end.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  // A digit must come next, directly or after a point. Since from_chars would itself accept a
  // minus, this check also makes "+-5" read as 0.
  bool starts_number = !rest.empty() && (IsDigit(rest[0]) ||
                                         (rest[0] == '.' && rest.size() > 1 && IsDigit(rest[1])));
  if (!starts_number) return 0.0;  // also keeps "inf" and "nan" out
  double value = 0.0;
  // The longest valid start is taken: "1e" gives 1 because the exponent has no digits, and "0x10"
  // gives 0 because this format knows no hexadecimal prefix.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value,
                                      std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // On this error `value` is untouched but `end` still marks the end of the matched number, so
    // trailing characters stay out of the estimate.
    value = OutOfRangeValue(rest.substr(0, static_cast<size_t>(end - rest.data())));
  }
  return negative ? -value : value;
}

// printf's "%.20f" and "%e", without its dependence on the C locale.
std::string FormatDouble(double value, std::chars_format format, int precision) {
  char buffer[400];  // "%.20f" of the largest double takes 331
  // to_chars writes no terminating null, so the string is built from the returned end pointer.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, format, precision);
  return std::string(buffer, result.ptr);
}

}  // namespace

bool IsXmlText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      // A null byte is refused here too, which lets SetText hand accepted text to libxml2 as a C
      // string without losing its tail.
      if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') return false;
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length. A continuation byte (0x80 to 0xBF) in lead position
    // gets 0 and is refused, as is a sequence cut off by the end of the text.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
    // The shift leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82
    // AC starts with 0x2, then becomes 0x82 and finally 0x20AC.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // The smallest code that needs each length, indexed by length. It refuses overlong forms: C0
    // 80 decodes to 0, which is below 0x80.
    static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code == 0xFFFE || code == 0xFFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

// The handle shares ownership of the tree, while the node is a plain pointer that is usable only
// as long as the tree lives.
CXmlNode::CXmlNode(std::shared_ptr<XmlTree> tree, _xmlNode* node)
    : tree_(std::move(tree)), node_(node) {}

bool CXmlNode::IsElement() const { return node_ != nullptr && node_->type == XML_ELEMENT_NODE; }

CXmlNodePtr CXmlNode::Wrap(_xmlNode* node) const {
  // Lookups answer a handle without a node instead of a null pointer, so callers can chain calls
  // without checking.
  if (node == nullptr) return std::make_shared<CXmlNode>();
  return std::make_shared<CXmlNode>(tree_, node);
}

void CXmlNode::AppendChild(const CXmlNode& child) {
  if (!IsElement() || !child.HasNode()) return;
  xmlNode* source = child.node_;
  // Only kinds that can stand among an element's children pass. Attributes and document nodes, for
  // example, are turned away.
  switch (source->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      break;
    default:
      return;
  }
  if (child.tree_ != tree_) {
    // The other document may go first: take a copy into this one.
    xmlNode* copy = xmlDocCopyNode(source, tree_->doc(), 1);
    // The copy is recursive, and `child` keeps pointing at the original in its own document.
    if (copy != nullptr) XmlTree::LinkLast(node_, copy);
    return;
  }
  // The walk starts at this node itself, so appending a node to itself is caught along with
  // appending one of its ancestors. Linking either would make a cycle.
  for (xmlNode* up = node_; up != nullptr; up = up->parent) {
    if (up == source) return;  // a node cannot go below itself
  }
  // The node must leave its old siblings before it is linked again, or both places would refer to
  // it. If it already is a child here, it moves to the end.
  tree_->Detach(source);
  XmlTree::LinkLast(node_, source);
  // Namespaces declared above its old place must be declared again.
  if (source->type == XML_ELEMENT_NODE) xmlReconciliateNs(tree_->doc(), source);
}

void CXmlNode::Remove() {
  // A node already taken out has no parent, so a second call does nothing.
  if (!HasNode() || node_->parent == nullptr) return;
  tree_->Detach(node_);
}

bool CXmlNode::SetText(std::string_view text) {
  if (!HasNode() || (node_->type != XML_ELEMENT_NODE && node_->type != XML_ATTRIBUTE_NODE)) {
    return false;
  }
  // Checked before anything is touched, so refused text leaves the old content in place.
  if (!IsXmlText(text)) return false;
  // The copy supplies the terminating null that a string_view need not have, and stays valid if
  // `text` points into the content about to be replaced.
  std::string value(text);
  xmlNode* only = node_->children;
  // A lone text node is overwritten in place, so a handle held on that text node sees the new
  // text. Empty text takes the other path, which leaves no child at all and so yields an
  // empty-element tag.
  if (!value.empty() && only != nullptr && only == node_->last && only->type == XML_TEXT_NODE) {
    xmlNodeSetContent(only, AsXml(value));  // on a text node this takes the text as it is
    return true;
  }
  // Handles may still point into the old content, so it is parked, not freed.
  while (node_->children != nullptr) tree_->Detach(node_->children);
  if (value.empty()) return true;
  if (value.size() > INT_MAX) return false;
  xmlNode* node = xmlNewDocTextLen(tree_->doc(), AsXml(value), static_cast<int>(value.size()));
  if (node == nullptr) return false;
  XmlTree::LinkLast(node_, node);
  return true;
}

_xmlNode* CXmlNode::AppendNewElement(std::string_view name) {
  std::string local(name);
  // xmlNewDocNode does not check names, so one with a space, a colon or no characters has to be
  // stopped here or the markup could not be parsed again.
  if (!IsElement() || !IsNcName(local)) return nullptr;
  xmlNode* element = xmlNewDocNode(tree_->doc(), nullptr, AsXml(local), nullptr);
  if (element != nullptr) XmlTree::LinkLast(node_, element);
  return element;
}

CXmlNodePtr CXmlNode::GetChild(std::string_view name, int32_t create) {
  if (!HasNode()) return std::make_shared<CXmlNode>();
  // libxml2 keeps the local name apart from the prefix.
  for (xmlNode* child = node_->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(child->name)) {
      return Wrap(child);
    }
  }
  if (create == 0) return std::make_shared<CXmlNode>();
  // A refused name yields a null element, which Wrap turns into a handle without a node.
  return Wrap(AppendNewElement(name));
}

CXmlNodePtr CXmlNode::AddChild(std::string_view name) { return Wrap(AppendNewElement(name)); }

CXmlNodesPtr CXmlNode::SelectNodes(const std::string& query) {
  if (!HasNode()) return std::make_shared<CXmlNodes>();
  PrepareXmlLibrary();
  xmlXPathContext* context = xmlXPathNewContext(tree_->doc());
  if (context == nullptr) return std::make_shared<CXmlNodes>();
  // Makes relative queries start at this node: "file" selects its own child elements, not those of
  // the root.
  context->node = node_;
  xmlXPathObject* result = xmlXPathEvalExpression(AsXml(query), context);
  CXmlNodesPtr list;
  // An empty node set still makes a list bound to the tree, with count 0. A malformed query or one
  // giving a number or string gets the default list, which reports -1.
  if (result != nullptr && result->type == XPATH_NODESET) {
    std::vector<xmlNode*> nodes;
    if (xmlNodeSet* set = result->nodesetval) {
      for (int i = 0; i < set->nodeNr; ++i) {
        // Namespace nodes are copies owned by the result, not nodes of the tree.
        if (set->nodeTab[i]->type != XML_NAMESPACE_DECL) nodes.push_back(set->nodeTab[i]);
      }
    }
    list = std::make_shared<CXmlNodes>(tree_, std::move(nodes));
  } else {
    list = std::make_shared<CXmlNodes>();
  }
  // Frees the result's own storage but not the tree nodes it pointed to, so the pointers already
  // gathered in the list stay valid.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return list;
}

bool CXmlNode::SetInt(int32_t value) { return SetText(std::to_string(value)); }
bool CXmlNode::SetInt64(int64_t value) { return SetText(std::to_string(value)); }
bool CXmlNode::SetDouble(double value) {
  // Twenty decimals are fixed, so a value much smaller than 1e-20 is written as zeros.
  return SetText(FormatDouble(value, std::chars_format::fixed, 20));
}
bool CXmlNode::SetBool(bool value) { return SetText(value ? "1" : "0"); }
bool CXmlNode::SetString(std::string_view value) { return SetText(value); }

bool CXmlNode::GetText(std::string* text) const {
  if (!HasNode()) return false;
  xmlNode* only = node_->children;
  if (node_->type == XML_ELEMENT_NODE && only != nullptr && only == node_->last &&
      only->type == XML_TEXT_NODE && only->content != nullptr) {
    text->assign(reinterpret_cast<const char*>(only->content));  // the usual case, no copy
    return true;
  }
  // Gathers the text of the whole subtree, CDATA included, into a new string that must be released
  // with xmlFree.
  xmlChar* content = xmlNodeGetContent(node_);
  if (content == nullptr) {
    text->clear();
    return false;
  }
  text->assign(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return true;
}

std::string CXmlNode::TextOrEmpty() const {
  std::string text;
  GetText(&text);
  return text;
}

std::string CXmlNode::GetString(const std::optional<std::string>& default_value) {
  std::string text = TextOrEmpty();
  if (!text.empty() || !default_value) return text;
  // The result is ignored on purpose of the contract: the default is returned even when it cannot
  // be stored, as on a handle without a node.
  SetText(*default_value);
  return *default_value;
}

int32_t CXmlNode::GetInt(int32_t default_value) {
  std::string text = TextOrEmpty();
  // Only empty text brings in the default. Text that is not a number, such as "abc" or a single
  // space, reads as 0 and is left unchanged.
  if (text.empty()) {
    SetInt(default_value);
    return default_value;
  }
  return static_cast<int32_t>(ReadDecimalInteger(text, INT32_MIN, INT32_MAX));
}

int64_t CXmlNode::GetInt64(int64_t default_value) {
  std::string text = TextOrEmpty();
  if (text.empty()) {
    SetInt64(default_value);
    return default_value;
  }
  return ReadDecimalInteger(text, INT64_MIN, INT64_MAX);
}

double CXmlNode::GetDouble(double default_value) {
  std::string text = TextOrEmpty();
  if (text.empty()) {
    // The default comes back as written, with seven significant digits.
    text = FormatDouble(default_value, std::chars_format::scientific, 6);
    SetText(text);
  }
  // Both paths parse text, so the first call and later ones agree: a default of 1.0 / 3 is stored
  // as "3.333333e-01" and returned as 0.3333333.
  return ReadDecimalDouble(text);
}

bool CXmlNode::GetBool(bool default_value) {
  std::string text = TextOrEmpty();
  if (text == "1") return true;
  if (text == "0") return false;
  // Unlike the number getters, this replaces any other text, not just empty text: "true" with a
  // default of false becomes "0".
  SetBool(default_value);
  return default_value;
}

std::string CXmlNode::GetXml() const {
  if (!HasNode()) return std::string();
  PrepareXmlLibrary();
  xmlBuffer* buffer = xmlBufferCreate();
  if (buffer == nullptr) return std::string();
  std::string markup;
  // Level 0 and format 0 add no indentation or line breaks, so the markup carries only the white
  // space the tree holds.
  if (xmlNodeDump(buffer, tree_->doc(), node_, 0, 0) >= 0) {
    markup.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                  static_cast<size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return markup;
}

std::string CXmlNode::GetInnerXml() const {
  std::string markup = GetXml();
  // The first '>' ends the start tag because libxml2 writes that character inside attribute values
  // as an entity. For "<empty/>" the last '<' is at 0, before the '>' at 7, so the whole markup is
  // returned.
  size_t open_end = markup.find('>');
  size_t close_start = markup.rfind('<');
  if (open_end != std::string::npos && close_start != std::string::npos && open_end > 0 &&
      close_start > open_end) {
    return markup.substr(open_end + 1, close_start - open_end - 1);
  }
  return markup;
}

}  // namespace NvXml
