// Request frames as a client builds them and answers as a client reads them, for tests.
#ifndef TESTING_REQUEST_FRAME_H_
#define TESTING_REQUEST_FRAME_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace testing_frames {

// `text` (UTF-8) as UTF-16LE with its NUL code unit, XORed with the repeating key.
inline std::vector<uint8_t> ScrambledText(std::string_view text, std::string_view key) {
  std::string bytes = platform::Utf16ToLeBytes(platform::Utf8ToUtf16(text));
  bytes.append(2, '\0');
  std::vector<uint8_t> out(bytes.begin(), bytes.end());
  for (size_t i = 0; i < out.size() && !key.empty(); ++i) {
    out[i] ^= static_cast<uint8_t>(key[i % key.size()]);
  }
  return out;
}

inline void AppendLe32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// Header, scrambled text and, when `trailing` is given, the 4-byte gap and the
// trailing bytes as they stand, written over `frame` (its capacity is kept).
inline void BuildRequestFrame(std::vector<uint8_t>* frame, std::string_view text,
                              std::string_view key, std::span<const uint8_t> trailing = {},
                              bool with_gap = false) {
  std::vector<uint8_t> body = ScrambledText(text, key);
  frame->assign({'z', 'a', 'v', 'p'});
  AppendLe32(frame, 0);
  AppendLe32(frame, static_cast<uint32_t>(body.size()));
  frame->insert(frame->end(), body.begin(), body.end());
  if (with_gap || !trailing.empty()) frame->insert(frame->end(), 4, 0);
  frame->insert(frame->end(), trailing.begin(), trailing.end());
}

inline std::vector<uint8_t> RequestFrame(std::string_view text, std::string_view key,
                                         std::span<const uint8_t> trailing = {},
                                         bool with_gap = false) {
  std::vector<uint8_t> frame;
  BuildRequestFrame(&frame, text, key, trailing, with_gap);
  return frame;
}

// A second XML text for UploadFinalize and DownloadInitialize: scrambled text
// with its NUL, then 4 bytes that are not scrambled.
inline std::vector<uint8_t> XmlBlock(std::string_view text, std::string_view key) {
  std::vector<uint8_t> block = ScrambledText(text, key);
  block.insert(block.end(), 4, 0);
  return block;
}

struct Answer {
  uint32_t header_status = 0;
  std::string text;               // unscrambled, UTF-8
  std::vector<uint8_t> trailing;  // the piece bytes of a DownloadPiece answer

  // The text of the first element `name`, or "<missing>".
  std::string operator[](std::string_view name) const {
    std::string open = "<" + std::string(name) + ">";
    size_t start = text.find(open);
    if (start == std::string::npos) return "<missing>";
    start += open.size();
    return text.substr(start, text.find("</" + std::string(name) + ">", start) - start);
  }
  int64_t Number(std::string_view name) const { return std::stoll((*this)[name]); }
};

// Reads an answer frame; an empty text when it is malformed.
inline Answer ReadAnswer(std::span<const uint8_t> frame, std::string_view key) {
  Answer answer;
  if (frame.size() < 12) return answer;
  auto le32 = [&](size_t at) {
    return uint32_t{frame[at]} | uint32_t{frame[at + 1]} << 8 | uint32_t{frame[at + 2]} << 16 |
           uint32_t{frame[at + 3]} << 24;
  };
  answer.header_status = le32(4);
  uint32_t n = le32(8);
  if (n < 2 || n > frame.size() - 12) return answer;
  std::string bytes(frame.begin() + 12, frame.begin() + 12 + n - 2);
  for (size_t i = 0; i < bytes.size() && !key.empty(); ++i) bytes[i] ^= key[i % key.size()];
  answer.text = platform::Utf16ToUtf8(platform::LeBytesToUtf16(bytes));
  answer.trailing.assign(frame.begin() + 12 + n, frame.end());
  return answer;
}

}  // namespace testing_frames

#endif  // TESTING_REQUEST_FRAME_H_
