// IPv4 texts to numbers: range bounds with "*" parts, plain addresses, and the
// normalising check of the administration interface.
#ifndef HOST_IP_ADDRESS_PARSER_H_
#define HOST_IP_ADDRESS_PARSER_H_

#include <cstdint>
#include <string>
#include <string_view>

// Each of the first four dotted parts is added shifted left by 24, 16, 8 and
// 0 bits, without range checks: a part above 255 or below 0 spills into its
// neighbours, modulo 2^64. Missing parts add nothing.
// A part "*" counts as 0.
uint64_t ParseIPv4RangeStart(std::string_view text);
// A part "*" counts as 255.
uint64_t ParseIPv4RangeEnd(std::string_view text);
// No wildcard; 0 unless the text has at least four parts.
uint64_t ParseIPv4Address(std::string_view text);

// Four parts of -1 ("*") to 255, written back as "a.b.c.d" with "*" for -1;
// anything else gives the empty text.
std::string NormalizeIPv4Address(std::string_view text);

#endif  // HOST_IP_ADDRESS_PARSER_H_
