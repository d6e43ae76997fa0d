// The version index as the host writes it: its lines, read and written through a buffer.
#include "filehost/version_index_form.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/xml_node.h"
#include "platform/text.h"

namespace {

constexpr size_t kBlockBytes = 65536;

constexpr size_t kMaxLiteral = 48;

// `ascii` as UTF-16LE bytes, after the byte-order mark when asked.
struct Literal {
  char bytes[2 * kMaxLiteral] = {};
  size_t size = 0;
  constexpr explicit Literal(std::string_view ascii, bool with_bom = false) {
    if (with_bom) {
      bytes[size++] = '\xFF';
      bytes[size++] = '\xFE';
    }
    for (char c : ascii) {
      bytes[size++] = c;
      bytes[size++] = '\0';
    }
  }
  constexpr std::string_view view() const { return {bytes, size}; }
};

constexpr Literal kHead("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n", true);
constexpr Literal kEmptyRoot("<files/>\n");
constexpr Literal kRootStart("<files>\n");
constexpr Literal kRootEnd("</files>\n");
constexpr Literal kEmptyEntry("  <file/>\n");
constexpr Literal kEntryStart("  <file>");
constexpr Literal kEntryEnd("</file>\n");

struct Escape {
  char character;
  Literal bytes;
};
// What the XML writer escapes in text.
constexpr Escape kEscapes[] = {
    {'<', Literal("&lt;")}, {'>', Literal("&gt;")}, {'&', Literal("&amp;")}, {'\r', Literal("&#13;")}};

// The ASCII characters text is written with as they are.
bool WrittenAsItIs(char c) {
  return (c >= ' ' && c != '<' && c != '>' && c != '&') || c == '\t' || c == '\n';
}

bool IsBlank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

const Escape* EscapeOf(char c) {
  for (const Escape& escape : kEscapes) {
    if (escape.character == c) return &escape;
  }
  return nullptr;
}

// The escape whose bytes start `bytes`; nullptr for none.
const Escape* EscapeAt(std::string_view bytes) {
  for (const Escape& escape : kEscapes) {
    if (bytes.starts_with(escape.bytes.view())) return &escape;
  }
  return nullptr;
}

// The bytes of an entry's escaped text; false for text XML cannot hold.
bool EncodeText(std::string_view text, std::string* bytes) {
  bytes->clear();
  bool checked = false;
  for (size_t at = 0; at < text.size();) {
    char c = text[at];
    if (WrittenAsItIs(c)) {
      *bytes += c;
      *bytes += '\0';
      ++at;
      continue;
    }
    if (const Escape* escape = EscapeOf(c); escape != nullptr) {
      *bytes += escape->bytes.view();
      ++at;
      continue;
    }
    // Beyond ASCII, or a control character that the check refuses.
    if (!checked && !NvXml::IsXmlText(text)) return false;
    checked = true;
    size_t end = at;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    *bytes += platform::Utf16ToLeBytes(platform::Utf8ToUtf16(text.substr(at, end - at)));
    at = end;
  }
  return true;
}

// The text of an entry's escaped bytes as the XML reader gives it, which
// drops text of white space alone; nullopt when the writer never makes them.
std::optional<std::string> DecodeText(std::string_view bytes) {
  auto unit_at = [bytes](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  // The usual text, ASCII written as it is, first.
  std::string text(bytes.size() / 2, '\0');
  size_t at = 0;
  for (; at < bytes.size() && bytes[at + 1] == '\0' && WrittenAsItIs(bytes[at]); at += 2) {
    text[at / 2] = bytes[at];
  }
  text.resize(at / 2);
  while (at < bytes.size()) {
    uint32_t code = unit_at(at);
    if (code >= 0x80) {
      // A run beyond ASCII; a surrogate alone, or no character of XML, ends it all.
      size_t end = at;
      for (; end < bytes.size() && (code = unit_at(end)) >= 0x80; end += 2) {
        if (code == 0xFFFE || code == 0xFFFF) return std::nullopt;
      }
      std::optional<std::string> run =
          platform::Utf16ToUtf8Strict(platform::LeBytesToUtf16(bytes.substr(at, end - at)));
      if (!run) return std::nullopt;
      text += *run;
      at = end;
      continue;
    }
    auto c = static_cast<char>(code);
    const Escape* escape = c == '&' ? EscapeAt(bytes.substr(at)) : nullptr;
    if (WrittenAsItIs(c)) {
      text += c;
    } else if (escape != nullptr) {
      text += escape->character;
      at += escape->bytes.size - 2;
    } else {
      return std::nullopt;
    }
    at += 2;
  }
  if (IsBlank(text)) text.clear();
  return text;
}

// The offset of the first "<" unit of `bytes` at or after the unit at `from`;
// without one, the offset of the first unit not searched (the last byte of an
// odd count is half a unit).
size_t FindLessThan(std::string_view bytes, size_t from) {
  while (from + 1 < bytes.size()) {
    const void* hit = std::memchr(bytes.data() + from, '<', bytes.size() - 1 - from);
    if (hit == nullptr) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
    if (at % 2 == 0 && bytes[at + 1] == '\0') return at;
    from = at % 2 == 0 ? at + 2 : at + 1;
  }
  return bytes.size() & ~size_t{1};
}

}  // namespace

IndexFormReader::IndexFormReader(platform::File* file, uint64_t max_bytes, std::string shown)
    : file_(file), max_bytes_(max_bytes), shown_(std::move(shown)) {}

IndexFormReader::IndexFormReader(std::string bytes)
    : file_ended_(true), buffer_(std::move(bytes)) {}

bool IndexFormReader::Fill(size_t count) {
  while (buffer_.size() - at_ < count && !file_ended_) {
    buffer_.erase(0, at_);
    at_ = 0;
    size_t held = buffer_.size();
    buffer_.resize(held + kBlockBytes);
    platform::Result<size_t> got = file_->Read(buffer_.data() + held, kBlockBytes);
    buffer_.resize(held + (got.ok() ? *got : 0));
    if (!got.ok()) {
      status_ = got.status();
      part_ = Part::kOver;
      return false;
    }
    file_ended_ = *got == 0;
    bytes_read_ += *got;
    // Grown since its size was checked.
    if (bytes_read_ > max_bytes_) {
      status_ = platform::Status::FromErrno("read", shown_, EFBIG);
      part_ = Part::kOver;
      return false;
    }
  }
  return true;
}

bool IndexFormReader::Take(std::string_view literal) {
  if (!Fill(literal.size()) || buffer_.size() - at_ < literal.size() ||
      std::memcmp(buffer_.data() + at_, literal.data(), literal.size()) != 0) {
    return false;
  }
  at_ += literal.size();
  return true;
}

bool IndexFormReader::Fail(std::string_view why) {
  if (part_ != Part::kOver) {
    status_ = platform::Status::Failed("read version index", shown_, std::string(why),
                                       platform::Status::Kind::kCorruption);
    part_ = Part::kOver;
  }
  return false;
}

bool IndexFormReader::ReadText(std::string* text) {
  // The text ends at the first "<" unit: the writer escapes every other.
  size_t length = 0;
  for (;;) {
    std::string_view unread = std::string_view(buffer_).substr(at_);
    length = FindLessThan(unread, length);
    if (length > kMaxIndexEntryBytes) return Fail("an entry longer than the host writes");
    if (length + 1 < unread.size()) break;
    if (file_ended_) return Fail("the file ends inside an entry");
    if (!Fill(unread.size() + 1)) return false;
  }
  std::optional<std::string> decoded = DecodeText(std::string_view(buffer_).substr(at_, length));
  at_ += length;
  if (length == 0 || !decoded || !Take(kEntryEnd.view())) {
    return Fail("an entry the host does not write");
  }
  *text = std::move(*decoded);
  return true;
}

bool IndexFormReader::Next(std::string* text) {
  if (part_ == Part::kHead) {
    if (!Take(kHead.view())) return Fail("no declaration of the host's form");
    if (Take(kEmptyRoot.view())) {
      part_ = Part::kEnd;
    } else if (Take(kRootStart.view())) {
      part_ = Part::kEntries;
    } else {
      return Fail("no root of the host's form");
    }
  }
  if (part_ == Part::kEntries) {
    if (Take(kEmptyEntry.view())) {
      text->clear();
      return true;
    }
    if (Take(kEntryStart.view())) return ReadText(text);
    if (!Take(kRootEnd.view())) return Fail("a line the host does not write");
    part_ = Part::kEnd;
  }
  if (part_ == Part::kEnd) {
    if (!Fill(1)) return false;
    if (buffer_.size() > at_) return Fail("bytes after the root");
    part_ = Part::kOver;
  }
  return false;
}

IndexFormWriter::IndexFormWriter(platform::File* file, uint64_t max_bytes, std::string shown)
    : file_(file), max_bytes_(max_bytes), shown_(std::move(shown)) {
  (void)Put(kHead.view());
}

platform::Status IndexFormWriter::Put(std::string_view bytes) {
  size_ += bytes.size();
  if (size_ > max_bytes_) return platform::Status::FromErrno("write version index", shown_, EFBIG);
  if (file_ == nullptr) return platform::Status::Ok();
  buffer_ += bytes;
  return buffer_.size() >= kBlockBytes ? Flush() : platform::Status::Ok();
}

platform::Status IndexFormWriter::Flush() {
  platform::Status written = file_->Write(buffer_.data(), buffer_.size());
  buffer_.clear();
  return written;
}

platform::Status IndexFormWriter::Add(std::string_view text) {
  if (!text.empty() && !EncodeText(text, &encoded_)) {
    return platform::Status::Failed("write version index", shown_, "an entry XML cannot hold");
  }
  if (!text.empty() && encoded_.size() > kMaxIndexEntryBytes) {
    return platform::Status::FromErrno("write version index", shown_, EFBIG);
  }
  platform::Status put = has_entries_ ? platform::Status::Ok() : Put(kRootStart.view());
  has_entries_ = true;
  if (text.empty()) return put.ok() ? Put(kEmptyEntry.view()) : put;
  if (put.ok()) put = Put(kEntryStart.view());
  if (put.ok()) put = Put(encoded_);
  return put.ok() ? Put(kEntryEnd.view()) : put;
}

platform::Status IndexFormWriter::Finish() {
  platform::Status put = Put(has_entries_ ? kRootEnd.view() : kEmptyRoot.view());
  if (!put.ok() || file_ == nullptr) return put;
  return Flush();
}
