/*
 * Sorts one SQL statement of a script into a role: a session setting with the variables it sets, a
 * database statement, the start or data of a named table, a trigger on a table, or anything else.
 * A Lexer yields tokens, skipping comments and reading versioned-comment markers as blanks, and
 * keeps GBK two-byte characters whole. Classify dispatches on the first keyword to a per-statement
 * reader that consumes tokens and falls back to Other at anything unexpected. Look-ahead copies
 * the lexer as a probe, so the original is consumed only when a token is taken. EXECUTE IMMEDIATE
 * X'…' is decoded and classified one level deep.
 */
#include "platform/db/statement_roles.h"

#include <optional>

#include "platform/text.h"

namespace ab::db {
namespace {

// Every control byte counts as a blank, as does the space.
bool IsBlank(unsigned char c) { return c <= 0x20; }
bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
// The trail range holds 0x5C (backslash) and 0x60 (backquote), so quoted text must step over a
// pair before testing for those.
bool IsGbkTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }
// Any byte from 0x80 up is part of a word, so non-ASCII names lex as single words.
bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The hexadecimal statement text of "EXECUTE IMMEDIATE X'…'" decoded up to this many bytes:
// enough for the head of any INSERT with its column list, which is all the reading looks at.
constexpr size_t kDecodedHead = 64 * 1024;

// kEnd is given only at the end of a complete text. kBad marks an unclosed quote or name, or the
// end of a truncated text, so a cut statement is never read as finished.
enum class Kind { kEnd, kWord, kName, kString, kSymbol, kBad };

struct Token {
  Kind kind = Kind::kEnd;
  std::string_view raw;  // as written
  std::string name;      // kWord and kName: the name itself (backquotes and doubled ones gone)
  // The raw text is lowercased, so keyword must be lowercase. A backquoted name is kName and never
  // matches a keyword.
  bool Is(std::string_view keyword) const {
    return kind == Kind::kWord && raw.size() == keyword.size() && LowerCase(raw) == keyword;
  }
  bool IsSymbol(char c) const { return kind == Kind::kSymbol && raw.size() == 1 && raw[0] == c; }
};

// Tokens of one statement, comments skipped; a versioned comment's markers are blanks.
class Lexer {
 public:
  Lexer(std::string_view text, bool gbk, bool truncated)
      : text_(text), gbk_(gbk), truncated_(truncated) {}

  Token Next() {
    SkipBlanks();
    Token t;
    if (pos_ >= text_.size()) {
      // Example: a decoded head cut at 64 KiB ends in kBad, so a reader that needs AtEnd refuses
      // it.
      t.kind = truncated_ ? Kind::kBad : Kind::kEnd;
      return t;
    }
    const size_t start = pos_;
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '`') {
      t.kind = Kind::kName;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) return Bad();
        unsigned char d = static_cast<unsigned char>(text_[pos_]);
        // A GBK pair is copied whole, so a 0x60 trail byte does not close the name.
        if (Pair(pos_)) {
          t.name.append(text_.substr(pos_, 2));
          pos_ += 2;
          continue;
        }
        ++pos_;
        if (d == '`') {
          if (pos_ < text_.size() && text_[pos_] == '`') {
            t.name += '`';
            ++pos_;
            continue;
          }
          break;
        }
        t.name += static_cast<char>(d);
      }
    } else if (c == '\'' || c == '"') {
      t.kind = Kind::kString;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) return Bad();
        unsigned char d = static_cast<unsigned char>(text_[pos_]);
        if (Pair(pos_)) {
          pos_ += 2;
        } else if (d == '\\') {
          // A backslash skips the byte it escapes. At the very end this leaves pos_ past the text,
          // and the loop's first check turns that into kBad.
          pos_ += 2;
        } else if (d == c) {
          // A doubled quote stands for one quote and does not end the string.
          ++pos_;
          if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) == c) {
            ++pos_;
            continue;
          }
          break;
        } else {
          ++pos_;
        }
      }
    } else if (IsWordByte(c)) {
      // Digits are word bytes, so a number lexes as a word; TableName refuses all-digit words.
      t.kind = Kind::kWord;
      while (pos_ < text_.size() && IsWordByte(static_cast<unsigned char>(text_[pos_]))) {
        pos_ += Pair(pos_) ? 2 : 1;
      }
      if (pos_ > text_.size()) return Bad();
      t.name = std::string(text_.substr(start, pos_ - start));
    } else {
      // A symbol is always a single byte, so ":=" arrives as ':' then '='.
      t.kind = Kind::kSymbol;
      ++pos_;
    }
    t.raw = text_.substr(start, pos_ - start);
    return t;
  }

  size_t position() const { return pos_; }
  std::string_view rest() const { return text_.substr(std::min(pos_, text_.size())); }

 private:
  // pos_ moves to the end, so after a kBad the lexer has nothing left to give.
  Token Bad() {
    pos_ = text_.size();
    Token t;
    t.kind = Kind::kBad;
    return t;
  }

  // A GBK two-byte character at `at`.
  bool Pair(size_t at) const {
    // A lead byte as the last byte of the text is not a pair and is read on its own.
    return gbk_ && IsGbkLead(static_cast<unsigned char>(text_[at])) && at + 1 < text_.size() &&
           IsGbkTrail(static_cast<unsigned char>(text_[at + 1]));
  }

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      std::string_view at = text_.substr(pos_);
      if (IsBlank(c)) {
        ++pos_;
      } else if (c == '#' || (at.substr(0, 2) == "--" && (at.size() == 2 || IsBlank(at[2])))) {
        size_t eol = text_.find('\n', pos_);
        pos_ = eol == std::string_view::npos ? text_.size() : eol + 1;
      } else if (at.substr(0, 3) == "/*!" || at.substr(0, 4) == "/*M!") {
        pos_ += at[2] == '!' ? 3 : 4;
        while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      } else if (at.substr(0, 2) == "/*") {
        // An unclosed comment runs to the end of the text.
        size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else if (at.substr(0, 2) == "*/") {
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  std::string_view text_;
  bool gbk_;
  bool truncated_;
  size_t pos_ = 0;
};

// Consumes the token it tests.
bool AtEnd(Lexer& lx) { return lx.Next().kind == Kind::kEnd; }

// A name in double quotes (ANSI_QUOTES; without it the server refuses the statement anyway).
bool DoubleQuotedName(Token& t) {
  // Example: "a""b" in double quotes becomes the name a"b; each doubled quote gives one.
  if (t.kind != Kind::kString || t.raw.size() < 2 || t.raw[0] != '"') return false;
  t.name.clear();
  for (size_t i = 1; i + 1 < t.raw.size(); ++i) {
    t.name += t.raw[i];
    if (t.raw[i] == '"') ++i;
  }
  t.kind = Kind::kName;
  return true;
}

// An unqualified table name; nullopt for anything else (a qualified name included).
std::optional<std::string> TableName(Lexer& lx, Token t) {
  // t is a copy, so turning it into a name does not touch the caller's token.
  DoubleQuotedName(t);
  if (t.kind != Kind::kWord && t.kind != Kind::kName) return std::nullopt;
  if (t.kind == Kind::kWord && IsDigit(t.raw[0]) &&
      t.raw.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  Lexer probe = lx;
  // A following '.' means a qualified name like db.t, which is refused.
  if (probe.Next().IsSymbol('.')) return std::nullopt;
  return t.name;
}

// Skips a user name of DEFINER = …: 'u'@'h', `u`@`h`, u@h, CURRENT_USER[()].
bool SkipUser(Lexer& lx) {
  // Example: 'u'@'h' reads as a string, then '@', then a string; a bare name without '@' is
  // accepted as well.
  Token t = lx.Next();
  if (t.Is("current_user")) {
    Lexer probe = lx;
    if (probe.Next().IsSymbol('(')) {
      lx.Next();
      return lx.Next().IsSymbol(')');
    }
    return true;
  }
  if (t.kind != Kind::kWord && t.kind != Kind::kName && t.kind != Kind::kString) return false;
  Lexer probe = lx;
  if (probe.Next().IsSymbol('@')) {
    lx.Next();
    Token h = lx.Next();
    return h.kind == Kind::kWord || h.kind == Kind::kName || h.kind == Kind::kString;
  }
  return true;
}

StatementClass Other() { return {}; }

StatementClass Session(std::vector<std::string> variables) {
  StatementClass c;
  c.role = StatementRole::kSession;
  c.variables = std::move(variables);
  return c;
}

StatementClass Table(StatementRole role, std::string table) {
  StatementClass c;
  c.role = role;
  c.table = std::move(table);
  return c;
}

// The same list serves SET NAMES, SET CHARSET and SET CHARACTER SET.
const std::vector<std::string>& CharsetVariables() {
  static const std::vector<std::string> v = {"character_set_client", "character_set_connection",
                                             "character_set_results", "collation_connection"};
  return v;
}

StatementClass ClassifySet(Lexer& lx) {
  // The probe leaves lx untouched, so the assignment loop below rereads the first token.
  Lexer probe = lx;
  Token first = probe.Next();
  if (first.Is("names")) return Session(CharsetVariables());
  if (first.Is("charset")) return Session(CharsetVariables());
  if (first.Is("character")) {
    if (probe.Next().Is("set")) return Session(CharsetVariables());
    return Other();
  }
  std::vector<std::string> variables;
  for (;;) {
    Token t = lx.Next();
    std::string name;
    // SESSION or LOCAL is dropped; a GLOBAL or PERSIST assignment makes the whole statement Other.
    if (t.Is("session") || t.Is("local")) t = lx.Next();
    if (t.IsSymbol('@')) {
      Token u = lx.Next();
      if (u.IsSymbol('@')) {
        // @@name, @@session.name, @@local.name
        Token v = lx.Next();
        if (v.kind != Kind::kWord && v.kind != Kind::kName) return Other();
        Lexer dot = lx;
        if (dot.Next().IsSymbol('.')) {
          if (!v.Is("session") && !v.Is("local")) return Other();
          lx.Next();
          v = lx.Next();
          if (v.kind != Kind::kWord && v.kind != Kind::kName) return Other();
        }
        name = LowerCase(v.name);
      } else if (u.kind == Kind::kWord || u.kind == Kind::kName || u.kind == Kind::kString) {
        // A quoted user variable keeps its quotes: @'X' is recorded as "@'x'".
        name = "@" + LowerCase(u.kind == Kind::kString ? std::string(u.raw) : u.name);
      } else {
        return Other();
      }
    } else if (t.kind == Kind::kWord || t.kind == Kind::kName) {
      if (t.kind == Kind::kWord &&
          (t.Is("global") || t.Is("persist") || t.Is("password") || t.Is("role") ||
           t.Is("default") || t.Is("statement") || t.Is("transaction") || t.Is("names") ||
           t.Is("character") || t.Is("charset"))) {
        return Other();
      }
      name = LowerCase(t.name);
    } else {
      return Other();
    }
    Token eq = lx.Next();
    // Accepts both "=" and ":=", since the lexer gives ':' and '=' apart.
    if (eq.IsSymbol(':')) eq = lx.Next();
    if (!eq.IsSymbol('=')) return Other();
    variables.push_back(name);
    // The value: up to a comma outside parentheses.
    int depth = 0;
    for (;;) {
      Token v = lx.Next();
      if (v.kind == Kind::kBad) return Other();
      if (v.kind == Kind::kEnd) {
        if (depth != 0 || variables.empty()) return Other();
        return Session(std::move(variables));
      }
      if (v.IsSymbol('(')) ++depth;
      if (v.IsSymbol(')')) --depth;
      if (v.IsSymbol(',') && depth == 0) break;
    }
  }
}

// Only a single unqualified table counts; in "DROP TABLE a, b" the ',' after a makes it Other.
StatementClass ClassifyDrop(Lexer& lx) {
  Token t = lx.Next();
  if (t.Is("database") || t.Is("schema")) return Table(StatementRole::kDatabase, "");
  if (!t.Is("table")) return Other();
  t = lx.Next();
  if (t.Is("if")) {
    if (!lx.Next().Is("exists")) return Other();
    t = lx.Next();
  }
  auto name = TableName(lx, t);
  if (!name) return Other();
  Token after = lx.Next();
  if (after.Is("restrict") || after.Is("cascade")) after = lx.Next();
  if (after.kind != Kind::kEnd) return Other();
  return Table(StatementRole::kTableStart, *name);
}

StatementClass ClassifyCreate(Lexer& lx) {
  Token t = lx.Next();
  // OR REPLACE and a DEFINER clause may come before the object kind, in that order only.
  if (t.Is("or")) {
    if (!lx.Next().Is("replace")) return Other();
    t = lx.Next();
  }
  if (t.Is("definer")) {
    if (!lx.Next().IsSymbol('=') || !SkipUser(lx)) return Other();
    t = lx.Next();
  }
  if (t.Is("database") || t.Is("schema")) return Table(StatementRole::kDatabase, "");
  if (t.Is("trigger")) {
    t = lx.Next();
    if (t.Is("if")) {
      if (!lx.Next().Is("not") || !lx.Next().Is("exists")) return Other();
      t = lx.Next();
    }
    // The trigger's own name may be qualified; only the table after ON must be unqualified.
    DoubleQuotedName(t);
    if (t.kind != Kind::kWord && t.kind != Kind::kName) return Other();
    Lexer dot = lx;
    if (dot.Next().IsSymbol('.')) {
      lx.Next();
      t = lx.Next();
      DoubleQuotedName(t);
      if (t.kind != Kind::kWord && t.kind != Kind::kName) return Other();
    }
    Token when = lx.Next();
    if (!when.Is("before") && !when.Is("after")) return Other();
    Token what = lx.Next();
    if (!what.Is("insert") && !what.Is("update") && !what.Is("delete")) return Other();
    if (!lx.Next().Is("on")) return Other();
    auto name = TableName(lx, lx.Next());
    if (!name) return Other();
    return Table(StatementRole::kTrigger, *name);
  }
  if (!t.Is("table")) return Other();
  t = lx.Next();
  if (t.Is("if")) {
    if (!lx.Next().Is("not") || !lx.Next().Is("exists")) return Other();
    t = lx.Next();
  }
  auto name = TableName(lx, t);
  if (!name || !lx.Next().IsSymbol('(')) return Other();
  {
    // "CREATE TABLE t (LIKE s)" copies another table, so it is refused.
    Lexer probe = lx;
    if (probe.Next().Is("like")) return Other();
  }
  // The column list, then table options: nothing there may read another table.
  int depth = 1;
  for (;;) {
    Token v = lx.Next();
    if (v.kind == Kind::kBad) return Other();
    if (v.kind == Kind::kEnd) break;
    if (v.IsSymbol('(')) ++depth;
    if (v.IsSymbol(')')) --depth;
    // Example: "CREATE TABLE t (a int) SELECT 1" reaches SELECT at depth 0 and is Other; keywords
    // inside the parentheses are not checked.
    if (depth == 0 && (v.Is("select") || v.Is("like") || v.Is("as") || v.Is("ignore") ||
                       v.Is("replace") || v.Is("values"))) {
      return Other();
    }
  }
  if (depth != 0) return Other();
  return Table(StatementRole::kTableStart, *name);
}

// REPLACE takes the same path. Only the head up to "VALUES (" is read, which is why a truncated
// decoded head is enough; the INSERT … SELECT and INSERT … SET forms are Other.
StatementClass ClassifyInsert(Lexer& lx) {
  Token t = lx.Next();
  while (t.Is("low_priority") || t.Is("delayed") || t.Is("high_priority") || t.Is("ignore")) {
    t = lx.Next();
  }
  if (t.Is("into")) t = lx.Next();
  auto name = TableName(lx, t);
  if (!name) return Other();
  t = lx.Next();
  if (t.IsSymbol('(')) {
    for (;;) {
      t = lx.Next();
      if (t.kind == Kind::kEnd || t.kind == Kind::kBad) return Other();
      if (t.IsSymbol(')')) break;
      // The column list may hold only names and commas.
      if (t.kind != Kind::kWord && t.kind != Kind::kName && !t.IsSymbol(',')) return Other();
    }
    t = lx.Next();
  }
  if (!t.Is("values") && !t.Is("value")) return Other();
  if (!lx.Next().IsSymbol('(')) return Other();
  return Table(StatementRole::kTableData, *name);
}

// A single table only, with an alias taken only after AS. Example: "LOCK TABLES `t` WRITE" gives
// kTableData for "t".
StatementClass ClassifyLock(Lexer& lx) {
  Token t = lx.Next();
  if (!t.Is("tables") && !t.Is("table")) return Other();
  auto name = TableName(lx, lx.Next());
  if (!name) return Other();
  Token mode = lx.Next();
  if (mode.Is("as")) {
    lx.Next();
    mode = lx.Next();
  }
  if (mode.Is("low_priority")) mode = lx.Next();
  if (mode.Is("read")) {
    Lexer probe = lx;
    if (probe.Next().Is("local")) lx.Next();
  } else if (!mode.Is("write")) {
    return Other();
  } else {
    Lexer probe = lx;
    if (probe.Next().Is("concurrent")) lx.Next();
  }
  if (!AtEnd(lx)) return Other();
  return Table(StatementRole::kTableData, *name);
}

StatementClass ClassifyAlter(Lexer& lx) {
  Token t = lx.Next();
  // ALTER TABLE counts only as DISABLE KEYS or ENABLE KEYS, ending there.
  if (t.Is("database") || t.Is("schema")) return Table(StatementRole::kAlterDatabase, "");
  if (!t.Is("table")) return Other();
  auto name = TableName(lx, lx.Next());
  if (!name) return Other();
  Token what = lx.Next();
  if (!what.Is("disable") && !what.Is("enable")) return Other();
  if (!lx.Next().Is("keys") || !AtEnd(lx)) return Other();
  return Table(StatementRole::kTableData, *name);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a byte that is not a hexadecimal digit, and the caller refuses the literal.
  return -1;
}

StatementClass Classify(std::string_view text, bool gbk, bool truncated, bool nested);

// EXECUTE IMMEDIATE X'…' as the statement in the literal.
StatementClass ClassifyExecute(Lexer& lx, bool gbk) {
  if (!lx.Next().Is("immediate")) return Other();
  // Only blanks, not comments, may come between IMMEDIATE and the literal.
  std::string_view rest = lx.rest();
  size_t i = 0;
  while (i < rest.size() && IsBlank(static_cast<unsigned char>(rest[i]))) ++i;
  if (i + 2 > rest.size() || (rest[i] != 'X' && rest[i] != 'x') || rest[i + 1] != '\'') {
    return Other();
  }
  i += 2;
  std::string decoded;
  const size_t end = rest.find('\'', i);
  // An odd count of digits cannot be whole bytes, so it is refused.
  if (end == std::string_view::npos || (end - i) % 2 != 0) return Other();
  // After the literal only blanks may follow.
  for (size_t k = end + 1; k < rest.size(); ++k) {
    if (!IsBlank(static_cast<unsigned char>(rest[k]))) return Other();
  }
  // Example: a literal of 200000 digits decodes 131072 of them into 65536 bytes and is classified
  // as truncated.
  const size_t digits = std::min(end - i, 2 * kDecodedHead);
  decoded.reserve(digits / 2);
  for (size_t k = i; k < i + digits; k += 2) {
    int hi = HexDigit(rest[k]), lo = HexDigit(rest[k + 1]);
    if (hi < 0 || lo < 0) return Other();
    decoded += static_cast<char>(hi * 16 + lo);
  }
  // nested stops an EXECUTE inside the literal from being decoded in turn.
  return Classify(decoded, gbk, digits < end - i, true);
}

StatementClass Classify(std::string_view text, bool gbk, bool truncated, bool nested) {
  Lexer lx(text, gbk, truncated);
  Token t = lx.Next();
  // A statement must open with a word; a leading symbol or quoted text gives Other.
  if (t.kind != Kind::kWord) return Other();
  if (t.Is("set")) return ClassifySet(lx);
  if (t.Is("use")) {
    Token name = lx.Next();
    if ((name.kind != Kind::kWord && name.kind != Kind::kName) || !AtEnd(lx)) return Other();
    // USE is recorded as the pseudo-variable "use".
    return Session({"use"});
  }
  if (t.Is("drop")) return ClassifyDrop(lx);
  if (t.Is("create")) return ClassifyCreate(lx);
  if (t.Is("insert") || t.Is("replace")) return ClassifyInsert(lx);
  if (t.Is("lock")) return ClassifyLock(lx);
  if (t.Is("unlock")) {
    Token what = lx.Next();
    if ((what.Is("tables") || what.Is("table")) && AtEnd(lx)) {
      // UNLOCK TABLES is table data with no table name.
      return Table(StatementRole::kTableData, "");
    }
    return Other();
  }
  if (t.Is("alter")) return ClassifyAlter(lx);
  if (t.Is("execute") && !nested) return ClassifyExecute(lx, gbk);
  return Other();
}

}  // namespace

// The statement is taken as complete and at the top level.
StatementClass ClassifyStatement(std::string_view statement, bool gbk) {
  return Classify(statement, gbk, false, false);
}

bool SameTable(std::string_view a, std::string_view b) {
  // Sizes are compared first, so texts of different lengths are never lowercased.
  return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

}  // namespace ab::db
