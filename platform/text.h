// Text conversions at the program's boundaries: UTF-8 inside, UTF-16LE, Latin-1
// and the ANSI code page where their bytes are observable.
#ifndef PLATFORM_TEXT_H_
#define PLATFORM_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16 code units. Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 code units to UTF-8. Strict: a lone surrogate gives nullopt.
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16);

// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// UTF-16 code units as little-endian bytes, and back (an odd last byte is ignored).
std::string Utf16ToLeBytes(std::u16string_view utf16);
std::u16string LeBytesToUtf16(std::string_view bytes);

// Each byte widened to the code unit of the same value.
std::string Latin1ToUtf8(std::string_view latin1);

// Number of UTF-16 code units the UTF-8 text takes.
size_t Utf16Length(std::string_view utf8);

// Whether the bytes are well-formed UTF-8 (file names need not be).
bool IsValidUtf8(std::string_view bytes);
// The bytes as valid UTF-8: each malformed sequence becomes U+FFFD.
std::string ToValidUtf8(std::string_view bytes);

// The ANSI code page setting (an iconv name, default "CP1252").
std::string AnsiCodePage();
void SetAnsiCodePage(const std::string& iconv_name);

// UTF-8 to the bytes of the ANSI code page; characters it cannot hold become "?".
// Plain ASCII is returned as it is; otherwise nullopt when iconv does not know
// the code page.
std::optional<std::string> Utf8ToAnsi(std::string_view utf8);

// ASCII-only case folding and comparison.
char AsciiToLower(char c);
char AsciiToUpper(char c);
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace platform

#endif  // PLATFORM_TEXT_H_
