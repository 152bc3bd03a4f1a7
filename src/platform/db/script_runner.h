#pragma once
// Running an SQL script on a connection, statement by statement: a restore of a backup, and the
// setup dialog's creation of the membership database.
//
// A script file is plain text or exactly one zlib stream (RFC 1950) of it, told apart by its
// first two bytes; it is read and inflated as a stream, so memory holds one statement at a time
// whatever the size of the script. Statements end at the delimiter (";" unless a DELIMITER line
// changes it) outside quoted text ('…', "…" with backslash escapes, `…`), outside -- and #
// comments and /* … */ comments; /*!NNNNN … */ and /*M!…*/ comments are SQL for the server and
// are sent with the statement. Text between statements that holds only blanks and comments is
// not a statement. CR LF line ends are blanks like any other; RunScriptFile drops a CR right
// before a LF from the statements it runs, as the mariadb client does.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/connection.h"
#include "platform/unique_fd.h"

namespace ab::db {

// How the script's text reaches the server.
enum class ScriptEncoding {
  // The bytes go as they are: they are in the connection's character set (a backup).
  kConnection,
  // A setup script: GBK text, or UTF-8 when it starts with a UTF-8 byte-order mark (dropped);
  // sent as UTF-8, so the connection's character set must be utf8. Bytes that are no GBK
  // character become U+FFFD.
  kSetupScript,
};

struct Statement {
  std::string text;     // without its delimiter, the blanks and comments before it, trailing blanks
  uint64_t number = 0;  // 1 for the script's first statement
  uint64_t line = 0;    // the line its text starts on, 1 for the first line
};

// Splits a script fed in pieces of any size into statements. `gbk`: the text is GBK, whose
// two-byte characters may end in a byte that reads as a quote or a backslash alone.
class StatementSplitter {
 public:
  explicit StatementSplitter(bool gbk);

  void Feed(std::string_view bytes);
  // No more input: the text after the last delimiter is the last statement when it holds more
  // than blanks and comments.
  void Finish();
  // The next complete statement, or nullopt when more input is needed (after Finish: when the
  // script is done).
  std::optional<Statement> Next();
  // Changes how the text not yet returned is read, as a SET NAMES statement of the script does.
  void SetGbk(bool gbk) { gbk_ = gbk; }
  bool gbk() const { return gbk_; }

  // The place right after the last statement returned (its delimiter), with what the splitter
  // knows there; a splitter made from it and fed the script from that offset on returns the
  // same statements with the same numbers and lines. Valid right after Next returned one.
  struct Place {
    uint64_t offset = 0;  // bytes of the script before it
    uint64_t line = 1;
    uint64_t number = 0;  // statements before it
    std::string delimiter = ";";
    bool gbk = true;
  };
  Place Here() const;
  explicit StatementSplitter(const Place& place);
  // Bytes fed but not yet part of a returned statement or of the blanks and comments before it.
  size_t pending() const { return buffer_.size() - pos_; }

 private:
  enum class State { kNormal, kQuote, kLineComment, kBlockComment };
  // What one step of the scan came to: go on, wait for more input, or a statement ends at `end`.
  struct Step {
    enum Kind { kGo, kWait, kEnd } kind;
    size_t end = 0;
  };
  // One step in each state; each moves pos_ and may change state_.
  Step InLineComment();
  Step InBlockComment();
  Step InQuote();
  Step InNormalText();
  // The fast scan from pos_: passes over every byte whose class is not in `stop` (a GBK character
  // whole, counting lines) and, when asked, stops at the delimiter's first byte.
  template <bool kStopAtDelimiter>
  void SkipPlain(uint16_t stop);
  // The statement that began at start_ and ends at `end`, without trailing blanks.
  Statement Emit(size_t end);
  bool StartsWith(size_t at, std::string_view text, bool ignore_case, bool* need_more) const;
  size_t CharLength(size_t at) const;
  bool TryDelimiterCommand(size_t at, bool* need_more);
  void Compact();

  bool gbk_;
  bool finished_ = false;
  std::string buffer_;
  uint64_t dropped_ = 0;   // bytes of the script before buffer_
  size_t pos_ = 0;         // scanning position in buffer_
  size_t start_ = 0;       // start of the current statement's text; npos while none
  bool has_text_ = false;  // the current statement has more than blanks and comments
  State state_ = State::kNormal;
  char quote_ = 0;
  std::string delimiter_ = ";";
  uint64_t line_ = 1;
  uint64_t start_line_ = 1;
  uint64_t number_ = 0;
};

// The character set, in lower case, that a "SET NAMES cs" statement sets (also one inside a
// /*!…*/ comment); nullopt for any other statement.
std::optional<std::string> SetNamesCharset(std::string_view statement);

// The statement that failed, with the server's error. message() is the server's message.
class ScriptError : public DbError {
 public:
  ScriptError(const DbError& cause, const Statement& statement, std::string table = {});
  uint64_t statement_number() const { return number_; }
  uint64_t line() const { return line_; }
  // The statement's first 200 bytes.
  const std::string& excerpt() const { return excerpt_; }
  // The table whose load the statement belongs to in a parallel restore; "" otherwise.
  const std::string& table() const { return table_; }

 private:
  uint64_t number_;
  uint64_t line_;
  std::string excerpt_;
  std::string table_;
};

// Reads a script file as text, inflating it when it is a zlib stream. A compressed file must be
// exactly one complete zlib stream with a good Adler-32 checksum; anything else (a damaged or
// truncated stream, bytes after its end) makes Read throw IoError once the fault is reached.
class ScriptReader {
 public:
  // A place where another reader of the same file can begin: the start of a piece that Read
  // returned, with the inflater's state there. Immutable; may be shared between threads.
  struct Mark;

  // Throws IoError when the file cannot be opened.
  explicit ScriptReader(const std::string& path);
  // A reader whose first piece begins at `mark` (a mark of a reader of the same file). It does
  // not compute the Adler-32 checksum: the reader that made the mark checks the stream.
  ScriptReader(const std::string& path, const Mark& mark);
  ~ScriptReader();
  ScriptReader(const ScriptReader&) = delete;
  ScriptReader& operator=(const ScriptReader&) = delete;

  // The next piece of the script's text, empty at the end; valid until the next call.
  std::string_view Read();
  bool compressed() const { return compressed_; }
  // Bytes of the file consumed so far, and the file's size.
  uint64_t consumed() const { return consumed_; }
  uint64_t size() const { return size_; }

  // From now on, keeps a mark at the start of every piece Read returns.
  void KeepMarks() { keep_marks_ = true; }
  // The latest mark kept at or before script offset `offset` (bytes of text from the start of
  // the script); nullptr when there is none.
  std::shared_ptr<const Mark> MarkAt(uint64_t offset) const;
  // Forgets the marks that MarkAt(o) with o >= `offset` would not return.
  void DropMarksBefore(uint64_t offset);
  // The script offset at which `mark` begins.
  static uint64_t TextOffset(const Mark& mark);

 private:
  struct Inflater;
  bool Fill();
  void KeepMark();

  std::string path_;
  UniqueFd fd_;
  uint64_t size_ = 0;
  uint64_t consumed_ = 0;
  bool compressed_ = false;
  bool eof_ = false;
  bool done_ = false;
  std::string in_;
  size_t in_pos_ = 0;
  std::string out_;
  std::unique_ptr<Inflater> inflater_;
  uint64_t text_offset_ = 0;  // script bytes returned so far
  bool keep_marks_ = false;
  std::deque<std::shared_ptr<const Mark>> marks_;
};

// Called with the share of the file whose statements have run, 0 to 100, on the calling thread:
// once with each whole percent, in order.
using ScriptProgressFn = std::function<void(int percent)>;

struct ScriptOptions {
  ScriptEncoding encoding = ScriptEncoding::kConnection;
  // Connections that load the tables of a backup at once (kConnection only). 1 (or less): every
  // statement runs in script order on the connection given.
  int threads = 1;
  // Applied to each statement's text just before it is sent (for example a DatabaseRename). It
  // may throw to stop the run: the statements before it in script order run, those after do not.
  // With one connection it is handed every statement in script order. With several, it is copied
  // (a copy must share no state with its original): one copy follows the script in order,
  // rewriting every statement that does not run in a table's section and following those that
  // do, except the rows loaded in a section (kTableData in statement_roles.h), which it is not
  // handed; each table's section is rewritten, in its order, by a copy made from that one where
  // the section begins. So its state may change with the statements that set the session, never
  // with a table's rows.
  std::function<void(std::string&)> rewrite_statement;
  // Asked on the calling thread before each statement it sends, and about every 100 ms while
  // the other connections load the tables. It may throw to stop the run: every connection stops
  // after its current statement, and RunScriptFile throws what it threw.
  std::function<void()> check_stop;
};

// Runs every statement of the script file on `connection` and returns how many ran. The text is
// split as GBK when the connection's character set is gbk, and from a SET NAMES statement of
// the script on as that statement says.
//
// With options.threads = N > 1 a backup's tables load on N connections of their own at once,
// opened with the settings of `connection` (without its default database) before any statement
// runs (as many as the server takes; none: the script runs as one stream): first the
// statements before the first table (the database's DROP, CREATE and USE, the session settings)
// run alone on `connection`; then each table's section (its DROP, CREATE, LOCK, INSERTs, UNLOCK
// and its triggers, the session settings among them), one table per connection at a time, the
// largest known first, each connection's session brought to the script's state where that
// table begins and UNIQUE_CHECKS off; then the rest in script order on `connection`: what the
// tables' sections held that concerns more than their table (ALTER DATABASE and what follows
// it there), the routines, views and events and the closing settings. A statement that fits
// none of this (see statement_roles.h) and everything after it runs in script order on
// `connection` after the tables; a script that sets the session in a way the runner does not
// follow before its first table runs whole on `connection`. Reading ahead is bounded: memory
// stays within some tens of megabytes whatever the size of the script. Progress counts the
// file's bytes whose statements have run, on the calling thread.
//
// Stops at the first statement the server refuses and throws ScriptError (an empty statement
// the server ignores, such as a /*!…*/ comment for a newer version, is no failure): with several
// connections, every one stops after its current statement, and the error names the table.
// Throws DbError when a connection cannot be opened, IoError for a file that cannot be read or a
// damaged compressed stream (the statements before the fault have run).
uint64_t RunScriptFile(Connection& connection, const std::string& path,
                       const ScriptOptions& options = {}, const ScriptProgressFn& progress = {});

}  // namespace ab::db
