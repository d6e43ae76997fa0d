// Dotted IPv4 parsing in the host's lenient rules, free of overflow.
#include "host/ip_address_parser.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

enum class Wildcard { kNone, kAsZero, kAs255 };

// The parts before each "." of the text with a "." appended: "1.2.3.4" has
// four, the empty text one empty part.
std::vector<std::string_view> SplitParts(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Leading blanks and one sign, then digits up to the first other character;
// no digits read as 0, values beyond the signed 32-bit range are clamped.
int32_t ReadPartNumber(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && IsBlank(part[i])) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    magnitude = std::min(magnitude * 10 + (part[i] - '0'), kLimit);
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

uint64_t SumParts(std::string_view text, Wildcard wildcard, bool need_four) {
  std::vector<std::string_view> parts = SplitParts(text);
  if (need_four && parts.size() < 4) return 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < parts.size() && i < 4; ++i) {
    int64_t value;
    if (wildcard != Wildcard::kNone && parts[i] == "*") {
      value = wildcard == Wildcard::kAs255 ? 255 : 0;
    } else {
      value = ReadPartNumber(parts[i]);
    }
    // Shifted as the unsigned bit pattern of the sign-extended value.
    sum += static_cast<uint64_t>(value) << (24 - 8 * i);
  }
  return sum;
}

}  // namespace

uint64_t ParseIPv4RangeStart(std::string_view text) {
  return SumParts(text, Wildcard::kAsZero, false);
}

uint64_t ParseIPv4RangeEnd(std::string_view text) {
  return SumParts(text, Wildcard::kAs255, false);
}

uint64_t ParseIPv4Address(std::string_view text) { return SumParts(text, Wildcard::kNone, true); }

std::string NormalizeIPv4Address(std::string_view text) {
  std::vector<std::string_view> parts = SplitParts(text);
  if (parts.size() != 4) return std::string();
  std::string clean;
  for (std::string_view part : parts) {
    int32_t value = part == "*" ? -1 : ReadPartNumber(part);
    if (value < -1 || value > 255) return std::string();
    if (!clean.empty()) clean += '.';
    clean += value == -1 ? std::string("*") : std::to_string(value);
  }
  return clean;
}
