// EscapeXmlText: names placed into the text of answer XML.
#ifndef FILEHOST_ESCAPE_XML_TEXT_H_
#define FILEHOST_ESCAPE_XML_TEXT_H_

#include <string>
#include <string_view>

// "&", "'", '"', "<" and ">" as "&amp;", "&#39;", "&quot;", "&lt;" and "&gt;";
// everything else, control characters included, as it stands.
std::string EscapeXmlText(std::string_view text);

#endif  // FILEHOST_ESCAPE_XML_TEXT_H_
