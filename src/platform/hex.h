#pragma once
// Hexadecimal text of bytes: upper-case digits, two per byte, high nibble first, as the server's
// HEX() writes them and X'…' literals take them.

#include <optional>
#include <string>
#include <string_view>

namespace ab {

// Writes the 2 × bytes.size() digits of `bytes` at `out` and returns the end of what it wrote.
char* WriteHexDigits(char* out, std::string_view bytes);
// Appends the digits of `bytes` to `out`.
void AppendHexDigits(std::string& out, std::string_view bytes);
[[nodiscard]] std::string HexDigits(std::string_view bytes);

// Writes the SQL literal X'…' of `bytes` (no bytes give the empty string '') at `out`, which has
// room for 2 × bytes.size() + 3 bytes, and returns the end of what it wrote.
char* WriteHexLiteral(char* out, std::string_view bytes);
// Appends the SQL literal X'…' of `bytes` to `out`; no bytes give the empty string ''.
void AppendHexLiteral(std::string& out, std::string_view bytes);
[[nodiscard]] std::string HexLiteral(std::string_view bytes);

// The value of one digit (upper or lower case); -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of an even number of digits; nullopt for an odd count or a character that is no digit.
[[nodiscard]] std::optional<std::string> DecodeHex(std::string_view digits);

}  // namespace ab
