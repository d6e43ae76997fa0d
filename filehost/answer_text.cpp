// Formatting answer texts.
#include "filehost/answer_text.h"

// Builds the answer in one growing string: the constructor writes the head, and each later call
// appends one element, in call order.
AnswerText::AnswerText(uint32_t status) {
  text_ = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<payload>\r\n  <version>1</version>";
  AddNumber("status", status);
}

AnswerText& AnswerText::AddNumber(std::string_view name, int64_t value) {
  return AddText(name, std::to_string(value));
}

AnswerText& AnswerText::AddText(std::string_view name, std::string_view text) {
  // The line break leads, because the text so far ends without one.
  text_.append("\r\n  <").append(name).append(">");
  text_.append(text).append("</").append(name).append(">");
  return *this;
}
