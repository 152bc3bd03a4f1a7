/*
 * Rewrites the statements of a dump script, one call at a time, so that a restore lands in another
 * database. Each call first lets Follow update the tracked SET NAMES character set and SQL_MODE
 * flags. Rewrite then tokenizes the statement under those flags, collects byte-range changes (the
 * statement's own database name, database-qualified names, an event's ENABLE) and splices them in
 * by position. A hex-encoded EXECUTE IMMEDIATE statement is decoded, rewritten once more and
 * re-encoded. The flags and the counters rewritten_ and created_ carry across calls, so one
 * instance must see the whole script in order.
 */
#include "platform/db/database_rename.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/db/dump_writer.h"
#include "platform/db/script_runner.h"
#include "platform/error.h"
#include "platform/gbk.h"
#include "platform/hex.h"
#include "platform/text.h"

namespace ab::db {
namespace {

// Hex-encoded statements are unwrapped one level only: inside a decoded statement, another EXECUTE
// IMMEDIATE X'…' takes the plain path.
constexpr int kMaxDepth = 1;

// Only ASCII letters fold; bytes 0x80 and above pass unchanged, so GBK and UTF-8 bytes always
// compare exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  if (!ignore_case) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(),
                        [](char x, char y) { return Lower(x) == Lower(y); });
  return it != text.end();
}

bool IsBlank(unsigned char c) { return c <= 0x20; }
// Bytes 0x80 and above belong to words, so an unquoted GBK or UTF-8 name stays one token.
bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

struct Token {
  enum Kind { kWord, kQuotedName, kString, kPunct };
  Kind kind;
  size_t begin, end;
  std::string name;  // a word's or a quoted name's text without its quotes
};

// The tokens of a statement outside comments and blanks. A versioned comment's opener and its
// closer are skipped: what lies between is SQL for the server.
std::vector<Token> Tokenize(std::string_view s, bool gbk, bool ansi_quotes,
                            bool no_backslash_escapes) {
  std::vector<Token> tokens;
  const size_t n = s.size();
  size_t i = 0;
  auto char_length = [&](size_t at) -> size_t {
    return gbk ? GbkCharLength(s, at) : 1;
  };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    // "--" starts a comment only when a blank or the end follows it, so "5--3" stays an
    // expression.
    if (c == '#' || (c == '-' && i + 1 < n && s[i + 1] == '-' &&
                     (i + 2 >= n || IsBlank(static_cast<unsigned char>(s[i + 2]))))) {
      size_t eol = s.find('\n', i);
      i = eol == std::string_view::npos ? n : eol + 1;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      if (i + 2 < n && (s[i + 2] == '!' || (s[i + 2] == 'M' && i + 3 < n && s[i + 3] == '!'))) {
        i += s[i + 2] == '!' ? 3 : 4;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        continue;
      }
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
      continue;
    }
    if (c == '*' && i + 1 < n && s[i + 1] == '/') {
      i += 2;
      continue;
    }
    if (c == '`' || (c == '"' && ansi_quotes)) {
      const char q = static_cast<char>(c);
      Token t{Token::kQuotedName, i, n, {}};
      size_t j = i + 1;
      while (j < n) {
        size_t len = char_length(j);
        // A whole GBK character is copied at once, so a trail byte equal to the quote does not end
        // the name.
        if (len == 2) {
          t.name.append(s.substr(j, 2));
          j += 2;
          continue;
        }
        if (s[j] == q) {
          // A doubled quote stands for one quote in the name: `a``b` gives the name a`b.
          if (j + 1 < n && s[j + 1] == q) {
            t.name += q;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        t.name += s[j];
        ++j;
      }
      t.end = j;
      tokens.push_back(std::move(t));
      i = j;
      continue;
    }
    if (c == '\'' || c == '"') {
      const char q = static_cast<char>(c);
      size_t j = i + 1;
      while (j < n) {
        size_t len = char_length(j);
        if (len == 2) {
          j += 2;
          continue;
        }
        if (s[j] == '\\' && !no_backslash_escapes) {
          // A backslash consumes the next character, two bytes for a GBK one, unless
          // NO_BACKSLASH_ESCAPES is on.
          j += j + 1 < n ? 1 + char_length(j + 1) : 1;
          continue;
        }
        if (s[j] == q) {
          if (j + 1 < n && s[j + 1] == q) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      tokens.push_back({Token::kString, i, j, {}});
      i = j;
      continue;
    }
    if (IsWordByte(c)) {
      size_t j = i;
      while (j < n && IsWordByte(static_cast<unsigned char>(s[j]))) j += char_length(j);
      j = std::min(j, n);
      tokens.push_back({Token::kWord, i, j, std::string(s.substr(i, j - i))});
      i = j;
      continue;
    }
    tokens.push_back({Token::kPunct, i, i + 1, std::string(1, static_cast<char>(c))});
    ++i;
  }
  return tokens;
}

// Keywords match without regard to case and only as unquoted words, so a quoted `USE` is never
// taken for the keyword.
bool IsWord(const std::vector<Token>& t, size_t i, std::string_view word) {
  return i < t.size() && t[i].kind == Token::kWord && SameName(t[i].name, word, true);
}

bool IsPunct(const std::vector<Token>& t, size_t i, char c) {
  return i < t.size() && t[i].kind == Token::kPunct && t[i].name[0] == c;
}

bool IsName(const Token& t) {
  if (t.kind == Token::kQuotedName) return true;
  // A word starting with a digit is a number (1.5), not a name.
  return t.kind == Token::kWord && !(t.name[0] >= '0' && t.name[0] <= '9');
}

}  // namespace

DatabaseRename::DatabaseRename(std::string from, std::string to, Options options)
    : from_(std::move(from)), to_(std::move(to)), options_(options) {}

// Follow runs first, so a SET NAMES or SQL_MODE statement is itself tokenized under the state it
// sets.
void DatabaseRename::operator()(std::string& statement) {
  Follow(statement);
  Rewrite(statement, 0);
}

void DatabaseRename::Follow(const std::string& statement) {
  // gbk_ is set only for exactly "gbk" and utf8_ for any name starting with "utf8", such as
  // utf8mb4; any other character set clears both.
  if (auto cs = SetNamesCharset(statement)) {
    gbk_ = *cs == "gbk";
    utf8_ = cs->rfind("utf8", 0) == 0;
    return;
  }
  std::string_view head = std::string_view(statement).substr(0, 16);
  if ((head.substr(0, 3) == "/*!" || SameName(head.substr(0, 4), "SET ", true)) &&
      ContainsNoCase(statement, "SQL_MODE")) {
    ansi_quotes_ = ContainsNoCase(statement, "ANSI_QUOTES");
    no_backslash_escapes_ = ContainsNoCase(statement, "NO_BACKSLASH_ESCAPES");
  }
}

void DatabaseRename::Rewrite(std::string& statement, int depth) {
  // In a UTF-8 section the names go through utf8() so that they compare with, and are written in,
  // the script's bytes.
  const std::string from = utf8_ ? utf8(from_) : from_;
  const std::string to = utf8_ ? utf8(to_) : to_;

  // A statement the dump wrote as hexadecimal is rewritten as the text it stands for.
  constexpr std::string_view kHexForm = "EXECUTE IMMEDIATE X'";
  // The form must fill the whole statement up to its closing quote; when DecodeHex fails, the
  // statement falls through to the plain path.
  if (statement.size() > kHexForm.size() && statement.compare(0, kHexForm.size(), kHexForm) == 0 &&
      statement.back() == '\'' && depth < kMaxDepth) {
    auto inner = DecodeHex(
        std::string_view(statement).substr(kHexForm.size(), statement.size() - kHexForm.size() - 1));
    if (inner) {
      std::string text = *inner;
      Rewrite(text, depth + 1);
      // The statement is re-encoded only when the rewrite changed something, so an untouched one
      // keeps its exact bytes.
      if (text != *inner) statement = std::string(kHexForm) + HexDigits(text) + "'";
      return;
    }
  }

  const bool maybe_event = options_.disable_events && ContainsNoCase(statement, "EVENT");
  // Data statements without the name need no look (rows are most of a script); a statement that
  // may select, create, drop or alter a database always gets one, for the guard.
  const std::string_view head = std::string_view(statement).substr(0, 6);
  const bool definition = SameName(head.substr(0, 4), "USE ", true) ||
                          SameName(head.substr(0, 5), "DROP ", true) ||
                          SameName(head.substr(0, 6), "ALTER ", true) ||
                          SameName(head.substr(0, 6), "CREATE", true);
  // A statement is skipped only when it has no guarded prefix, no event, and no occurrence of from
  // even ignoring case; passing this test does not mean a change follows.
  if (!definition && !maybe_event && !ContainsNoCase(statement, from)) return;

  const std::vector<Token> t = Tokenize(statement, gbk_, ansi_quotes_, no_backslash_escapes_);
  struct Change {
    size_t begin, end;
    std::string text;
  };
  std::vector<Change> changes;
  // With "gbk", QuoteName copies two-byte characters whole and doubles backquotes, so the written
  // name reads back as to.
  const std::string quoted_to = QuoteName(to, gbk_ ? "gbk" : "");
  auto matches = [&](size_t i) {
    return i < t.size() && IsName(t[i]) && SameName(t[i].name, from, options_.ignore_case);
  };
  auto rename = [&](size_t i) {
    changes.push_back({t[i].begin, t[i].end, quoted_to});
    ++rewritten_;
  };

  // The database named by the statement itself.
  std::optional<size_t> own;
  // own is the token index of the database name: "DROP DATABASE IF EXISTS db" gives 4, and "CREATE
  // OR REPLACE SCHEMA IF NOT EXISTS db" gives 3 + 1 + 3 = 7.
  if (IsWord(t, 0, "USE")) {
    own = 1;
  } else if (IsWord(t, 0, "DROP") && (IsWord(t, 1, "DATABASE") || IsWord(t, 1, "SCHEMA"))) {
    own = IsWord(t, 2, "IF") && IsWord(t, 3, "EXISTS") ? 4 : 2;
  } else if (IsWord(t, 0, "ALTER") && (IsWord(t, 1, "DATABASE") || IsWord(t, 1, "SCHEMA"))) {
    own = 2;
  } else if (IsWord(t, 0, "CREATE")) {
    size_t k = IsWord(t, 1, "OR") && IsWord(t, 2, "REPLACE") ? 3 : 1;
    if (IsWord(t, k, "DATABASE") || IsWord(t, k, "SCHEMA")) {
      ++k;
      if (IsWord(t, k, "IF") && IsWord(t, k + 1, "NOT") && IsWord(t, k + 2, "EXISTS")) k += 3;
      own = k;
      if (matches(k)) created_ = true;
    }
  }
  if (own && matches(*own) && !IsPunct(t, *own + 1, '.')) {
    rename(*own);
  } else if (own && *own < t.size() && IsName(t[*own]) && !IsPunct(t, *own + 1, '.') &&
             !SameName(t[*own].name, to, options_.ignore_case) &&
             !(IsWord(t, 0, "USE") && SameName(t[*own].name, "mysql", true)) &&
             !(IsWord(t, 0, "ALTER") && t[*own].kind == Token::kWord &&
               (IsWord(t, *own, "COLLATE") || IsWord(t, *own, "CHARACTER") ||
                IsWord(t, *own, "CHARSET") || IsWord(t, *own, "DEFAULT") ||
                IsWord(t, *own, "COMMENT")))) {
    throw Exception("The script names the database `" + t[*own].name +
                    "`, neither its own nor the one it is restored into: a restore into another "
                    "database does not run it (" + statement.substr(0, 80) + ")");
  }

  // References qualified with the database: a name followed by "." that is not itself the
  // second or third part of a name.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    // A name preceded by "." is a later part, as db in t.`db`.x, and is left alone; in "db.t" the
    // db is renamed.
    if (matches(i) && IsPunct(t, i + 1, '.') && !(i > 0 && IsPunct(t, i - 1, '.'))) rename(i);
  }

  // CREATE … EVENT … ENABLE … DO: the first ENABLE before the body.
  if (maybe_event && IsWord(t, 0, "CREATE")) {
    size_t k = 1;
    while (k < t.size() && k < 12 && !IsWord(t, k, "EVENT")) ++k;
    if (IsWord(t, k, "EVENT")) {
      for (size_t i = k + 1; i < t.size() && !IsWord(t, i, "DO"); ++i) {
        // Only the first ENABLE before DO becomes DISABLE; the body after DO is untouched.
        if (IsWord(t, i, "ENABLE")) {
          changes.push_back({t[i].begin, t[i].end, "DISABLE"});
          break;
        }
      }
    }
  }

  if (changes.empty()) return;
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(statement.size() + changes.size() * quoted_to.size());
  size_t at = 0;
  for (const auto& c : changes) {
    // A change that starts inside a span already replaced is dropped, so overlapping entries
    // cannot write text twice.
    if (c.begin < at) continue;
    out.append(statement, at, c.begin - at);
    out += c.text;
    at = c.end;
  }
  out.append(statement, at, std::string::npos);
  statement = std::move(out);
}

}  // namespace ab::db
