// AnswerText: the common shape of an answer's XML text.
#ifndef FILEHOST_ANSWER_TEXT_H_
#define FILEHOST_ANSWER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

// The declaration, "<payload>", version 1 and the status, then the handler's
// elements, one per line indented by two spaces, and "</payload>"; lines are
// joined by CR LF, with none after the last.
class AnswerText {
 public:
  explicit AnswerText(uint32_t status);

  AnswerText& AddNumber(std::string_view name, int64_t value);
  // The text goes in as it stands: values a client sent come back to it unchanged.
  AnswerText& AddText(std::string_view name, std::string_view text);

  std::string Finish() const { return text_ + "\r\n</payload>"; }

 private:
  std::string text_;
};

#endif  // FILEHOST_ANSWER_TEXT_H_
