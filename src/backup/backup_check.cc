/*
 * Streams the decompressed script of a backup once. Each piece is scanned byte by byte for line
 * ends and for lines starting "-- ", which go to the checksum trailer parser, and is then fed to
 * the statement splitter. Of the split statements, all are counted but only the first 16 and the
 * last five are kept. At the end CheckStatements judges the kept ones, and the trailer is accepted
 * only where it lies among them.
 */
#include "backup/backup_check.h"

#include <deque>
#include <optional>
#include <vector>

#include "platform/db/dump_writer.h"
#include "platform/db/script_runner.h"
#include "platform/error.h"

namespace ab {
namespace {

// The five statements the script must begin with, in this order; the null entry accepts any SET
// NAMES through IsSetNames.
const char* const kConnectionSettings[] = {
    "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */",
    "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */",
    "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */",
    nullptr,  // "/*!40101 SET NAMES <charset> */"
    "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */",
};

const char* const kRestoringSettings[] = {
    "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */",
    "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */",
    "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */",
    "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */",
};

bool IsSetNames(const std::string& s) {
  const std::string prefix = "/*!40101 SET NAMES ";
  return s.size() > prefix.size() + 3 && s.compare(0, prefix.size(), prefix) == 0 &&
         s.compare(s.size() - 3, 3, " */") == 0 && s.find(' ', prefix.size()) == s.size() - 3;
}

// The name in backquotes at the start of `text`, "" when there is none.
std::string QuotedName(std::string_view text) { return db::ReadQuotedName(text).value_or(""); }

std::string Shorten(const std::string& s) { return s.size() > 80 ? s.substr(0, 80) + "..." : s; }

struct Numbered {
  std::string text;
  uint64_t line = 0;
};

// Trailer lines are short; a longer comment line is no part of one.
constexpr size_t kLongestTrailerLine = 4096;

std::optional<std::string> CheckStatements(const std::vector<std::string>& first,
                                           const std::deque<Numbered>& last, uint64_t count) {
  for (size_t i = 0; i < 5; ++i) {
    if (i >= first.size()) return "the script has fewer statements than its settings need";
    bool good = kConnectionSettings[i] ? first[i] == kConnectionSettings[i] : IsSetNames(first[i]);
    if (!good) {
      return "statement " + std::to_string(i + 1) +
             " is not the connection setting expected: " + Shorten(first[i]);
    }
  }
  size_t i = 5;
  while (i < first.size() && first[i].compare(0, 3, "/*!") == 0) ++i;
  if (i >= first.size() || first[i] != "USE mysql") {
    return "the connection settings are not followed by \"USE mysql;\"";
  }
  // With fewer than four kept statements, base below would wrap around.
  if (count < 9 || last.size() < 4) return "the script is too short";
  const size_t base = last.size() - 4;
  for (size_t k = 0; k < 4; ++k) {
    if (last[base + k].text != kRestoringSettings[k]) {
      return "the script does not end with the restoring settings (statement " +
             std::to_string(count - 3 + k) + ": " + Shorten(last[base + k].text) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace

// Only Exception is turned into a problem; other exceptions leave the function.
BackupCheck CheckBackupFile(const std::string& path) {
  BackupCheck check;
  try {
    db::ScriptReader reader(path);
    check.file_bytes = reader.size();
    if (!reader.compressed()) {
      check.problem = "the file is not a zlib stream";
      return check;
    }
    db::StatementSplitter splitter(true);
    std::vector<std::string> first;  // the statements up to "USE mysql" and a few more
    std::deque<Numbered> last;  // the last five statements
    bool started = false;
    bool header = false;
    char previous = 0;
    uint64_t bare_lf_line = 0, line = 1;
    db::ChecksumTrailerParser trailer;
    std::string comment;      // the current line while it may be a trailer line
    size_t column = 0;        // bytes of the current line seen so far
    bool capturing = false;
    bool prefix = false;      // the current line began with what it has of "-- "
    for (;;) {
      std::string_view piece = reader.Read();
      if (!started && !piece.empty()) {
        header = piece.substr(0, 2) == "--";
        started = true;
      }
      for (char c : piece) {
        if (c == '\n') {
          // Only the first bare LF is recorded. A file that begins with LF counts, since previous
          // starts at 0.
          if (previous != '\r' && bare_lf_line == 0) bare_lf_line = line;
          // The captured line, which still holds its CR, is handed over only when its LF arrives;
          // a last line without LF never reaches the trailer.
          if (capturing) trailer.Line(comment, line);
          ++line;
          column = 0;
          capturing = false;
          previous = c;
          continue;
        }
        // Capture starts only once all three of the first bytes match "-- ".
        if (column < 3) {
          if (column == 0) prefix = true;
          prefix = prefix && c == "-- "[column];
          if (column == 2 && prefix) {
            comment.assign("-- ");
            capturing = true;
          }
        } else if (capturing) {
          // A line past kLongestTrailerLine stops being captured and is never handed to the
          // trailer.
          if (comment.size() < kLongestTrailerLine) {
            comment += c;
          } else {
            capturing = false;
          }
        }
        ++column;
        previous = c;
      }
      check.script_bytes += piece.size();
      // An empty piece ends the stream. Finish releases the splitter's last statement, the loop
      // below drains it, and then the outer loop stops.
      if (piece.empty()) {
        splitter.Finish();
      } else {
        splitter.Feed(piece);
      }
      while (auto s = splitter.Next()) {
        ++check.statements;
        // SET NAMES switches the splitter's GBK mode, so later statements split as RunScriptFile
        // splits them.
        if (auto cs = db::SetNamesCharset(s->text)) splitter.SetGbk(*cs == "gbk");
        if (check.database.empty() && s->text.compare(0, 16, "CREATE DATABASE ") == 0) {
          check.database = QuotedName(std::string_view(s->text).substr(16));
        }
        if (first.size() < 16) first.push_back(s->text);
        last.push_back({std::move(s->text), s->line});
        if (last.size() > 5) last.pop_front();
      }
      if (piece.empty()) break;
    }
    // The first fault in this order is reported: header, then statements, then line ends.
    if (!header) {
      check.problem = "the script does not begin with header comments";
    } else if (auto problem = CheckStatements(first, last, check.statements)) {
      check.problem = *problem;
    } else if (bare_lf_line != 0) {
      check.problem = "line " + std::to_string(bare_lf_line) + " does not end in CR LF";
    } else {
      check.ok = true;
      const auto& block = trailer.last();
      if (block && last.size() == 5 && block->first_line > last[0].line &&
          block->last_line < last[1].line) {
        check.checksums = block->trailer;
      }
    }
  } catch (const Exception& e) {
    check.problem = e.message();
  }
  return check;
}

}  // namespace ab
