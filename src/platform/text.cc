/*
 * Converts text between UTF-8 and GBK through iconv, changes case and compares text without
 * touching GBK double-byte characters, and parses and formats numbers and booleans. Iconv owns one
 * conversion descriptor. ConvertOrReplace and ConvertEncoding each open one per call: the first
 * puts a replacement in place of bad input, and the second fails on it. The parsers come in pairs:
 * each Try form returns nullopt on bad text, and the plain form throws ConvertError with the text
 * quoted.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/error.h"
#include "platform/gbk.h"

namespace ab {
namespace {

class Iconv {
 public:
  // iconv_open takes the target first. from_utf8_ is set only for the exact spelling "UTF-8".
  Iconv(const char* from, const char* to)
      : cd_(iconv_open(to, from)), from_utf8_(std::strcmp(from, "UTF-8") == 0) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; an invalid or unconvertible sequence is written as `replacement` and its first
  // byte skipped, or fails the conversion when `replacement` is null.
  bool Convert(std::string_view in, std::string& out, const char* replacement) {
    // Resets the shift state, so each call starts fresh whatever an earlier call left behind.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char buf[4096];
    while (src_left > 0) {
      char* dst = buf;
      size_t dst_left = sizeof buf;
      // Each pass converts into the 4096-byte buffer and appends whatever was written; E2BIG only
      // means that the buffer filled, so the loop goes on.
      size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // Here errno is EILSEQ or EINVAL, that is, an invalid sequence or one cut off at the end of
      // `in`.
      if (replacement == nullptr) return false;
      out.append(replacement);
      // From UTF-8 the whole character is skipped, so a lead byte of 0xE4 skips 3 bytes. The clamp
      // keeps a truncated sequence at the end from stepping past `in`.
      size_t skip = from_utf8_ ? Utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
      if (skip > src_left) skip = src_left;
      src += skip;
      src_left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    size_t dst_left = sizeof buf;
    // The flush call with null input writes any closing shift sequence the target encoding needs.
    iconv(cd_, nullptr, nullptr, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    return true;
  }

 private:
  // An unconvertible UTF-8 character is replaced whole, not byte by byte.
  static size_t Utf8SequenceLength(unsigned char lead) {
    // Continuation bytes 0x80 to 0xBF fall through to 1, so a stray one is skipped alone.
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }

  iconv_t cd_;
  bool from_utf8_;
};

std::string ConvertOrReplace(std::string_view text, const char* from, const char* to,
                             const char* replacement) {
  std::string out;
  // Text with no byte of 0x80 or above comes back as it is, without opening iconv.
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(text);
  Iconv cv(from, to);
  // When iconv cannot open the pair, the text comes back unconverted.
  if (!cv.ok()) return std::string(text);
  out.reserve(text.size() * 3 / 2);
  // The result goes unchecked because Convert fails only when no replacement is given.
  cv.Convert(text, out, replacement);
  return out;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

std::string gbk(std::string_view utf8_text) {
  return ConvertOrReplace(utf8_text, "UTF-8", "GBK", "?");
}

std::string utf8(std::string_view gbk_text) {
  return ConvertOrReplace(gbk_text, "GBK", "UTF-8", "\xEF\xBF\xBD");
}

std::optional<std::string> ConvertEncoding(std::string_view text, const char* from,
                                           const char* to) {
  Iconv cv(from, to);
  if (!cv.ok()) return std::nullopt;
  std::string out;
  // Unlike gbk and utf8, a single invalid or unconvertible sequence fails the whole conversion.
  if (!cv.Convert(text, out, nullptr)) return std::nullopt;
  return out;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // 0xC0, 0xC1, 0x80 to 0xBF and anything above 0xF4 are refused as lead bytes.
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t follow;
    if (c < 0x80) {
      follow = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      follow = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      follow = 3;
    } else {
      return false;
    }
    // A sequence needs all its continuation bytes inside the text: for "\xE4\xB8" (size 2, follow
    // 2) the test 0 + 2 >= 2 fails it.
    if (i + follow >= text.size() && follow > 0) return false;
    for (size_t k = 1; k <= follow; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += follow + 1;
  }
  return true;
}

namespace {
template <typename F>
std::string MapAscii(std::string_view text, F f) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    // GBK trail bytes can fall in the ASCII letter range, so the whole double-byte character is
    // skipped instead of case-mapped.
    if (GbkCharLength(out, i) == 2) {
      ++i;  // GBK double-byte character: leave both bytes alone.
      continue;
    }
    out[i] = static_cast<char>(f(c));
  }
  return out;
}
}  // namespace

std::string LowerCase(std::string_view text) {
  return MapAscii(text, [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
}

std::string UpperCase(std::string_view text) {
  return MapAscii(text, [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; });
}

bool SameText(std::string_view a, std::string_view b) {
  // LowerCase(a) == LowerCase(b) without building either: looked up for every column of every row
  // read by name.
  if (a.size() != b.size()) return false;
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (GbkCharLength(a, i) == 2) {
      // A GBK character compares byte for byte; in b the same lead byte starts one as well.
      if (ca != cb || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (lower(ca) != lower(cb)) return false;
  }
  return true;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::optional<int64_t> TryStrToInt64(std::string_view text) {
  // Only leading spaces and tabs are skipped; a trailing blank makes the parse stop short, and the
  // text fails.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // Three hexadecimal prefixes are accepted: "$1F", "x1F" and "0x1F" all give 31.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  uint64_t value = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  // from_chars gets only the digits, since the sign and the prefix were consumed above.
  auto [ptr, ec] = std::from_chars(first, last, value, base);
  // The whole rest must be digits, so "12a" fails.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  // The magnitude must fit INT64_MAX whatever the sign, so the negation below cannot overflow.
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t v = static_cast<int64_t>(value);
  return negative ? -v : v;
}

std::optional<int32_t> TryStrToInt(std::string_view text) {
  auto v = TryStrToInt64(text);
  if (!v) return std::nullopt;
  // Any '$', 'x' or 'X' marks the text as hexadecimal, since in text that parsed only a prefix can
  // hold them.
  bool hex = text.find_first_of("$xX") != std::string_view::npos;
  // "$80000000" is 2147483648 and becomes INT32_MIN, while the same value written in decimal fails
  // the range check below.
  if (hex && *v >= 0 && *v <= 0xFFFFFFFFLL) {
    // A hexadecimal text fills all 32 bits: $FFFFFFFF is -1.
    return static_cast<int32_t>(static_cast<uint32_t>(*v));
  }
  if (*v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

int32_t StrToInt(std::string_view text) {
  auto v = TryStrToInt(text);
  if (!v) throw ConvertError(Quoted(text) + " is not a valid integer value");
  return *v;
}

int32_t StrToIntDef(std::string_view text, int32_t def) { return TryStrToInt(text).value_or(def); }

std::optional<double> TryStrToFloat(std::string_view text) {
  // Unlike the integer parser, this one trims blanks at both ends.
  std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  size_t start = i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // At least one digit is needed before or after the point: "5.", ".5" and "5" pass, and "."
  // fails.
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
    i = j;
  }
  // Text left after the number, as in "1.5x", fails here.
  if (i != t.size()) return std::nullopt;
  // The sign was read above and is applied at the end, since from_chars does not take a leading
  // '+'. A body such as ".5" becomes "0.5" below.
  std::string body = t.substr(start);
  if (body[0] == '.') body.insert(body.begin(), '0');
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // A value out of range, such as "1e400", gives nullopt rather than infinity.
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

double StrToFloat(std::string_view text) {
  auto v = TryStrToFloat(text);
  if (!v) throw ConvertError(Quoted(text) + " is not a valid floating point value");
  return *v;
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // Fifteen significant digits as printf's "%.14e" rounds them ([-]d.ddddddddddddddde[+-]XX);
  // to_chars gives the same digits without the stream machinery: every card checksum formats
  // six amounts.
  char buf[64];
  // For example, 1234.5 comes out as "1.23450000000000e+03".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string_view s(buf, static_cast<size_t>(end - buf));
  bool negative = s[0] == '-';
  if (negative) s.remove_prefix(1);
  size_t epos = s.find('e');
  char digits[16];
  size_t n = 0;
  digits[n++] = s[0];
  // The digits before and after the point join into one run of 15, so 1234.5 gives
  // "123450000000000".
  for (size_t i = 2; i < epos; ++i) digits[n++] = s[i];
  int exponent = 0;  // value = 0.digits * 10^exponent
  // from_chars does not take '+', so a positive exponent sign is skipped, while '-' is parsed with
  // the number.
  std::from_chars(s.data() + epos + (s[epos + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  // The exponent is raised by one so that the value reads 0.digits times ten to it: 1234.5 gets 4.
  // Trailing zeros then go, which leaves "12345".
  exponent += 1;
  while (n > 1 && digits[n - 1] == '0') --n;
  std::string out;
  out.reserve(32);
  if (negative) out += '-';
  // Outside this range the result is scientific with one leading digit: 1e20 gives "1E20" and
  // 0.00001 (exponent -4) gives "1E-5", while 0.0001 (exponent -3) stays fixed.
  if (exponent > 15 || exponent < -3) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'E';
    out += std::to_string(exponent - 1);
    return out;
  }
  // For example, 0.001 has exponent -2 and gives "0." plus two zeros plus "1", that is "0.001".
  if (exponent <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent), '0');
    out.append(digits, n);
    return out;
  }
  size_t whole = static_cast<size_t>(exponent);
  // Whole numbers pad with zeros: 1200 has the digits "12" and exponent 4 and gives "1200";
  // otherwise the point splits the digits, so "12345" gives "1234.5".
  if (whole >= n) {
    out.append(digits, n);
    out.append(whole - n, '0');
    return out;
  }
  out.append(digits, whole);
  out += '.';
  out.append(digits + whole, n - whole);
  return out;
}

std::optional<bool> TryStrToBool(std::string_view text) {
  // Numbers come first, so "0" and " 0.0 " give false and "2.5" gives true; after them, "true" and
  // "false" match in any case.
  if (auto number = TryStrToFloat(text)) return *number != 0;
  if (SameText(text, "true")) return true;
  if (SameText(text, "false")) return false;
  return std::nullopt;
}

bool StrToBool(std::string_view text) {
  auto v = TryStrToBool(text);
  if (!v) throw ConvertError(Quoted(text) + " is not a valid boolean value");
  return *v;
}

std::string BoolToStr(bool value) { return value ? "True" : "False"; }

std::string IntToStr(int64_t value) { return std::to_string(value); }

}  // namespace ab
