#pragma once
// The byte classes of GBK, the character set of every text inside the system. A character is one
// byte below 0x80, or a lead byte 0x81-0xFE followed by a trail byte; a trail byte may be an ASCII
// byte (0x40-0x7E, among them "\" and "`"), so a scan for ASCII delimiters must step over whole
// characters.

#include <cstddef>
#include <string_view>

namespace ab {

constexpr bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
constexpr bool IsGbkTrail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
}

// The number of bytes of the character that starts at `s[i]` (i < s.size()): 2 for a lead byte
// with any byte after it, else 1. A lead byte at the end of `s` counts as one byte.
constexpr size_t GbkCharLength(std::string_view s, size_t i) {
  return IsGbkLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

}  // namespace ab
