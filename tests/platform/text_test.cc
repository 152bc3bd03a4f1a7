/*
 * Checks the text helpers: GBK and UTF-8 conversion, ASCII case mapping and comparison that leave
 * the second byte of a two-byte GBK character alone, and the parsing and formatting of integers,
 * booleans and floats. Table-driven cases pin exact results, including empty and malformed input.
 * A repeatable generator compares FloatToStr against a reference built on printf's "%.15G" over
 * twenty thousand values. Failures come back as std::nullopt from the Try functions, as
 * ConvertError from the throwing ones, or as a fallback from StrToIntDef.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/error.h"

namespace ab {
namespace {

TEST(TextTest, GbkAndUtf8RoundTrip) {
  std::string g = gbk("尊敬的会员");
  EXPECT_EQ(g, "\xD7\xF0\xBE\xB4\xB5\xC4\xBB\xE1\xD4\xB1");
  EXPECT_EQ(utf8(g), "尊敬的会员");
  EXPECT_EQ(gbk("plain ascii"), "plain ascii");
}

TEST(TextTest, UnconvertibleCharactersDoNotThrow) {
  // In both directions a character with no counterpart becomes one substitute while its neighbours
  // survive, so bad input yields text rather than an exception.
  EXPECT_EQ(gbk("a\xF0\x9F\x98\x80" "b"), "a?b") << "an emoji has no GBK form";
  EXPECT_EQ(utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b") << "0xFF is no GBK lead byte";
}

TEST(TextTest, CaseMappingLeavesGbkTrailBytesAlone) {
  // 0xC4 0x61 is a GBK character whose trail byte is the ASCII code of "a".
  EXPECT_EQ(UpperCase("ab\xC4" "acd"), "AB\xC4" "aCD");
  EXPECT_EQ(LowerCase("RudUvivizUzevid"), "ruduvivizuzevid");
  EXPECT_TRUE(SameText("TRUE", "true"));
}

TEST(TextTest, SameTextIgnoresAsciiCaseButNeverGbkTrailBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"cardTypeId", "CARDTYPEID", true},
      {"id", "Id", true},
      {"id", "ids", false},
      {"", "", true},
      {"a", "b", false},
      {"\xC4" "a", "\xC4" "a", true},
      {"\xC4" "a", "\xC4" "A", false},    // the trail byte of one character, not a letter
      {"x\xC4" "ay", "X\xC4" "aY", true},
      {"\xC4", "\xC4", true},             // a lone lead byte at the end
      {"\xC4" "a", "\xC5" "a", false},
      {"\xFF" "A", "\xFF" "a", true},     // 0xFF leads no character
      {"A\xC4", "a\xC4", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameText(c.a, c.b), c.same) << "[" << c.a << "] [" << c.b << "]";
    // Every case must also agree with comparing lowercased copies, so SameText and LowerCase
    // follow one rule for which bytes are letters.
    EXPECT_EQ(SameText(c.a, c.b), LowerCase(c.a) == LowerCase(c.b)) << "as LowerCase sees it";
  }
}

// Accepted forms per the cases: one leading space, a sign, and hex after "$", "0x", "0X" or a bare
// "x". A trailing space, a fraction, a doubled sign and a prefix with no digits fail. Hex text is
// read as a 32-bit pattern, so "$FFFFFFFF" is -1, while decimal 2147483648 overflows and fails.
TEST(TextTest, WholeNumbers) {
  struct Case {
    const char* text;
    std::optional<int32_t> want;
  } cases[] = {
      {"12", 12},        {" 12", 12},          {"-3", -3},          {"+7", 7},
      {"$1F", 31},       {"0x1f", 31},         {"x10", 16},         {"0X10", 16},
      {"-$10", -16},     {"$FFFFFFFF", -1},    {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},              {"2147483648", std::nullopt},
      {"12 ", std::nullopt},                   {"12a", std::nullopt},
      {"", std::nullopt},  {" ", std::nullopt}, {"1.0", std::nullopt},
      {"$", std::nullopt}, {"--1", std::nullopt}, {"0x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryStrToInt(c.text), c.want) << "text: [" << c.text << "]";
  }
}

TEST(TextTest, StrToIntRaisesTheConversionError) {
  try {
    StrToInt("abc");
    FAIL() << "no error";
  } catch (const ConvertError& e) {
    EXPECT_EQ(e.message(), "'abc' is not a valid integer value");
  }
  // StrToIntDef catches the same failure and returns its fallback, here 9.
  EXPECT_EQ(StrToIntDef("abc", 9), 9);
}

TEST(TextTest, Booleans) {
  struct Case {
    const char* text;
    std::optional<bool> want;
  } cases[] = {
      {"1", true},    {"0", false},  {"0.0", false}, {"-2", true},        {"2.5", true},
      {"TRUE", true}, {"true", true}, {"False", false}, {"yes", std::nullopt},
      {"", std::nullopt}, {"on", std::nullopt},
  };
  // Numeric text is true unless it equals zero, so "0.0" is false and "-2" and "2.5" are true;
  // only true and false are accepted as words, in any case.
  for (const auto& c : cases) {
    EXPECT_EQ(TryStrToBool(c.text), c.want) << "text: [" << c.text << "]";
  }
  // BoolToStr capitalises, and the case-blind parse above reads its output back.
  EXPECT_EQ(BoolToStr(true), "True");
  EXPECT_EQ(BoolToStr(false), "False");
}

TEST(TextTest, FloatsInGeneralFormat) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {100, "100"},
      {100.5, "100.5"},
      {-0.25, "-0.25"},
      {16.65, "16.65"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1.5E-7"},
  };
  // Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints 0.3 and 1/3 prints fifteen
  // threes. The exponent form starts at 1E15 and below 0.0001: 123456789012345 stays plain and
  // 0.00001 becomes 1E-5.
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStr(c.value), c.text) << "value " << c.value;
  }
}

// FloatToStr is the general format with fifteen significant digits: printf's "%.15G" with the
// exponent written without '+' and leading zeros.
std::string GeneralFifteen(double v) {
  char buf[64];
  // %G writes the exponent form when the decimal exponent is below -4 or at least the precision of
  // 15, and drops trailing zeros.
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s = buf;
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  // For 1e-5 printf gives "1E-05": the mantissa is "1" and the exponent "-05", which loses its
  // sign to "05" and its zero to "5", giving "1E-5".
  std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
  bool negative = exponent[0] == '-';
  // C always writes a sign after the E, so the first character can be dropped unchecked.
  exponent = exponent.substr(1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "E" + (negative ? "-" : "") + exponent;
}

TEST(TextTest, FloatsAgreeWithPrintfsGeneralFormatAcrossMagnitudes) {
  // A fixed nonzero seed makes every run test the same values; the xorshift steps never turn a
  // nonzero state into zero.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    double v;
    // Even iterations reuse random 64-bit patterns as doubles, covering every magnitude including
    // subnormals; NaN and infinity are skipped.
    if (i % 2 == 0) {
      uint64_t bits = next();
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      // Amounts as a shop has them: cents, and values right at the rounding of the 15th digit.
      v = static_cast<double>(static_cast<int64_t>(next() % 2000000001) - 1000000000) / 100.0;
      // Only odd i reach here, so i % 6 is 1, 3 or 5: a third of the amounts shrink to tiny values
      // and a third move one representable step up, just off the exact cent.
      if (i % 6 == 1) v *= 1e-9;
      if (i % 6 == 3) v = std::nextafter(v, 1e300);
    }
    ASSERT_EQ(FloatToStr(v), GeneralFifteen(v)) << "bits of " << v;
    ++checked;
  }
  // Non-finite patterns are rare among random bits, so well over 19000 of the 20000 values must
  // actually be compared.
  EXPECT_GT(checked, 19000);
}

TEST(TextTest, FloatParsing) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"1.5", 1.5}, {" 2 ", 2.0}, {"-.5", -0.5}, {"3.", 3.0}, {"1E3", 1000.0},
      {"2.5e-1", 0.25}, {"abc", std::nullopt}, {"1,5", std::nullopt}, {"", std::nullopt},
      {"1e", std::nullopt}, {"inf", std::nullopt}, {"0x10", std::nullopt},
  };
  // Surrounding spaces are allowed, as are a missing leading or trailing digit; a comma, an
  // unfinished exponent, "inf" and hex text fail.
  for (const auto& c : cases) {
    EXPECT_EQ(TryStrToFloat(c.text), c.want) << "text: [" << c.text << "]";
  }
}

TEST(TextTest, FloatTextRoundTripsToFifteenDigits) {
  for (double v : {16.65, 1234.5678, -98765.4321, 0.125, 99999.99}) {
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so fifteen printed digits are enough
    // even where they do not restore every bit.
    EXPECT_DOUBLE_EQ(StrToFloat(FloatToStr(v)), v) << FloatToStr(v);
  }
}

TEST(TextTest, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("abc 中文"));
  EXPECT_FALSE(IsValidUtf8("\xD6\xD0"));  // GBK bytes
  EXPECT_FALSE(IsValidUtf8("\xE4\xB8"));  // truncated
}

}  // namespace
}  // namespace ab
