/*
 * Turns bytes into upper-case hex digits and X'…' literals through one precomputed table of digit
 * pairs, and decodes digit pairs back into bytes.
 */
#include "platform/hex.h"

namespace ab {
namespace {

// Both digits of every byte value: the dump writes every BLOB through here.
struct DigitPairs {
  // Byte b's two digits sit at digits[2*b] and digits[2*b+1]: 0xA7 puts 'A' at 334 and '7' at 335.
  char digits[512];
  DigitPairs() {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      digits[2 * b] = kDigits[b >> 4];
      digits[2 * b + 1] = kDigits[b & 15];
    }
  }
};
// Built once, so each byte costs two table reads instead of splitting nibbles.
const DigitPairs kPairs;

}  // namespace

char* WriteHexDigits(char* out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    *out++ = kPairs.digits[2 * c];
    *out++ = kPairs.digits[2 * c + 1];
  }
  return out;
}

void AppendHexDigits(std::string& out, std::string_view bytes) {
  size_t start = out.size();
  // The string is grown first and the digits are written straight into its buffer.
  out.resize(start + 2 * bytes.size());
  WriteHexDigits(out.data() + start, bytes);
}

std::string HexDigits(std::string_view bytes) {
  std::string out;
  AppendHexDigits(out, bytes);
  return out;
}

char* WriteHexLiteral(char* out, std::string_view bytes) {
  // Empty input gets no X, which gives the two-character empty string ''.
  if (!bytes.empty()) *out++ = 'X';
  *out++ = '\'';
  out = WriteHexDigits(out, bytes);
  *out++ = '\'';
  return out;
}

void AppendHexLiteral(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  // Reserves room for the longest case: the X, two quotes and the digits. The resize after the
  // write drops the unused byte of the empty case, where 3 bytes are reserved and 2 written.
  out.resize(start + 2 * bytes.size() + 3);
  char* end = WriteHexLiteral(out.data() + start, bytes);
  out.resize(static_cast<size_t>(end - out.data()));
}

std::string HexLiteral(std::string_view bytes) {
  std::string out;
  AppendHexLiteral(out, bytes);
  return out;
}

std::optional<std::string> DecodeHex(std::string_view digits) {
  // An odd count cannot split into whole bytes, so it fails before any digit is read.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = HexDigitValue(digits[i]), lo = HexDigitValue(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The high nibble comes first: "4F" gives 4 × 16 + 15 = 79.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace ab
