// UTF-8, UTF-16LE, Latin-1 and ANSI code page conversions.
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// Stands in for input that cannot be decoded. It lies below 0x10000, so it takes one UTF-16 unit
// and three UTF-8 bytes.
constexpr char32_t kReplacement = 0xFFFD;

// Picks the shortest form for `cp` and does no checking: callers pass at most 0x10FFFF and have
// dealt with surrogates already. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `pos`, advancing it; malformed input gives
// U+FFFD and consumes one byte.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  // Plain char may be signed, and a negative value would upset the comparisons and shifts below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra;
  char32_t cp;
  // The smallest code point that needs a sequence of this length. C0 AF decodes to 0x2F, below
  // 0x80, and is refused as overlong.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte with no lead (80..BF), or F8..FF, which start no sequence.
    ++pos;
    return kReplacement;
  }
  // The last continuation byte must lie inside the text: for E2 82 at position 0, 0 + 2 >= 2, so
  // it is cut short.
  if (pos + extra >= s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      // Skipping only the lead byte keeps a good character behind it: C3 41 gives U+FFFD and then
      // "A".
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += extra + 1;
  return cp;
}

// Returns nullopt only when `strict` is set; Utf16ToUtf8 relies on that.
std::optional<std::string> Utf16ToUtf8Impl(std::u16string_view in, bool strict) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t unit = in[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      // The low half is used up too; left in place, the next turn would take it for a lone
      // surrogate.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (strict) return std::nullopt;
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// Guards g_code_page, which is read and replaced only under this lock.
std::mutex g_code_page_mutex;
std::string g_code_page = "CP1252";

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, pos);
    if (cp >= 0x10000) {
      // What is left fits in 20 bits, ten for each half: U+1F600 leaves 0xF600, which splits into
      // D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16) {
  return Utf16ToUtf8Impl(utf16, true);
}

// The dereference holds because the non-strict path has no nullopt return.
std::string Utf16ToUtf8(std::u16string_view utf16) { return *Utf16ToUtf8Impl(utf16, false); }

std::string Utf16ToLeBytes(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 2);
  for (char16_t unit : utf16) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::u16string LeBytesToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Written as i + 1 because size() - 1 would wrap around for empty input.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned casts a low byte such as AC could be sign-extended and overwrite the
    // high byte.
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  // The cast keeps E9 as U+00E9, written as C3 A9, rather than a negative value turned into a huge
  // code point.
  for (char c : latin1) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

// Counts with the same decoder as Utf8ToUtf16, so malformed bytes count as the replacements they
// would become.
size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < utf8.size()) units += DecodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
  return units;
}

bool IsValidUtf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // DecodeUtf8 moves `pos`, so the start is kept to look at the bytes it consumed.
    size_t start = pos;
    // A replacement character is valid only when it was written as one.
    if (DecodeUtf8(bytes, pos) == kReplacement && bytes.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

std::string ToValidUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  // The way through UTF-16 does the repair: decoding puts in U+FFFD, and encoding writes it back
  // as ordinary text.
  return Utf16ToUtf8(Utf8ToUtf16(bytes));
}

// Returns a copy made under the lock, so a later SetAnsiCodePage cannot change it in the caller's
// hands.
std::string AnsiCodePage() {
  std::lock_guard<std::mutex> hold(g_code_page_mutex);
  return g_code_page;
}

// The name is not checked here; an unknown one shows up as nullopt from Utf8ToAnsi.
void SetAnsiCodePage(const std::string& iconv_name) {
  std::lock_guard<std::mutex> hold(g_code_page_mutex);
  g_code_page = iconv_name;
}

std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  // The Windows code pages are ASCII supersets: plain ASCII needs no conversion.
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(utf8);
  iconv_t cd = iconv_open(AnsiCodePage().c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[256];
  size_t pos = 0;
  while (pos < utf8.size()) {
    // Convert one character at a time so an unmappable one becomes "?" alone.
    char32_t cp = DecodeUtf8(utf8, pos);
    std::string one;
    // Encoding the decoded character again means iconv gets well-formed UTF-8 even where the input
    // was malformed.
    AppendUtf8(one, cp);
    char* in = one.data();
    size_t in_left = one.size();
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    if (iconv(cd, &in, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
      // Puts the descriptor back in its initial state, so the failed character does not affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out.push_back('?');
    } else {
      out.append(buffer, out_ptr - buffer);
    }
  }
  iconv_close(cd);
  return out;
}

char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char AsciiToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  // Folding keeps each byte's length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

}  // namespace platform
