/*
 * Splits an SQL script into statements and sends them one by one on a connection. ScriptReader
 * reads the file in 256 KiB pieces, inflating it when its first two bytes form a zlib header, and
 * can keep marks (a text offset plus a copy of the inflater state) from which another reader of
 * the same file can resume mid-stream. StatementSplitter is fed those pieces and keeps only the
 * unreturned statement in its buffer. Its Next runs a four-state scan (normal text, quote, line
 * comment, block comment) and emits a Statement when the delimiter appears in normal text.
 * RunScriptFile, on one thread or for a setup script, pulls statements through a ReadAhead over a
 * StatementSource, sends each one and reports whole percents against the file size.
 */
#include "platform/db/script_runner.h"

#include <fcntl.h>
#include <mysqld_error.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/db/script_stream.h"
#include "platform/error.h"
#include "platform/gbk.h"
#include "platform/text.h"

namespace ab::db {
namespace {

// Serves both as "no statement begun" for start_ and as the not-found result of std::string::find.
constexpr size_t kNone = std::string::npos;
// The size of each read from the file and of each inflated output piece.
constexpr size_t kChunk = 256 * 1024;
// CharLength's answer when the character's second byte has not arrived yet.
constexpr size_t kNeedMore = 0;

// Every control byte and the space count as blank, CR included; bytes from 0x80 up never do.
bool IsBlank(unsigned char c) { return c <= 0x20; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// StatementSplitter

StatementSplitter::StatementSplitter(bool gbk) : gbk_(gbk), start_(kNone) {}

// dropped_ starts at the place's offset, so Here() keeps counting script offsets; the buffer
// starts empty, so the caller must feed the script from exactly that offset.
StatementSplitter::StatementSplitter(const Place& place) : gbk_(place.gbk), start_(kNone) {
  dropped_ = place.offset;
  delimiter_ = place.delimiter;
  line_ = place.line;
  number_ = place.number;
}

// dropped_ + pos_ is the script offset of the scan position; right after Next returned a
// statement, pos_ sits just past its delimiter.
StatementSplitter::Place StatementSplitter::Here() const {
  return {dropped_ + pos_, line_, number_, delimiter_, gbk_};
}

// Compacting before appending keeps the buffer down to the unreturned statement plus the new
// bytes.
void StatementSplitter::Feed(std::string_view bytes) {
  Compact();
  buffer_.append(bytes);
}

void StatementSplitter::Finish() { finished_ = true; }

// Keeps from start_ once statement text has begun, else from pos_, because blanks and comments
// already passed are never needed again. Example: start_ 10, pos_ 40 erases 10 bytes, dropped_
// grows by 10, pos_ becomes 30 and start_ 0.
void StatementSplitter::Compact() {
  size_t keep = start_ != kNone ? start_ : pos_;
  if (keep == 0) return;
  buffer_.erase(0, keep);
  dropped_ += keep;
  pos_ -= keep;
  if (start_ != kNone) start_ = 0;
}

// Compares without reading past the buffer; `need_more` tells that the answer waits for input.
bool StatementSplitter::StartsWith(size_t at, std::string_view text, bool ignore_case,
                                   bool* need_more) const {
  *need_more = false;
  // Running off the buffer before any mismatch means the answer waits for input, unless Finish was
  // called.
  for (size_t k = 0; k < text.size(); ++k) {
    if (at + k >= buffer_.size()) {
      *need_more = !finished_;
      return false;
    }
    char c = buffer_[at + k];
    if (ignore_case ? Lower(c) != Lower(text[k]) : c != text[k]) return false;
  }
  return true;
}

// 2 for a whole GBK two-byte character at `at`, 0 when its second byte has not arrived yet,
// else 1.
size_t StatementSplitter::CharLength(size_t at) const {
  // Without GBK, or for a byte that cannot lead a GBK character, every byte is one character.
  if (!gbk_ || !IsGbkLead(static_cast<unsigned char>(buffer_[at]))) return 1;
  // A lead byte at the very end stands alone once Finish was called.
  if (at + 1 >= buffer_.size()) return finished_ ? 1 : 0;
  // A lead byte followed by a non-trail byte counts as one byte, so the next byte is read on its
  // own.
  return IsGbkTrail(static_cast<unsigned char>(buffer_[at + 1])) ? 2 : 1;
}

// A "DELIMITER xx" line before any statement text sets the delimiter, as the mysql client does.
bool StatementSplitter::TryDelimiterCommand(size_t at, bool* need_more) {
  // Example: "DELIMITER $$\n" sets the delimiter to "$$"; at least one space or tab must follow
  // the keyword.
  if (!StartsWith(at, "delimiter", true, need_more)) return false;
  // 9 is the length of "delimiter".
  size_t after = at + 9;
  if (after >= buffer_.size()) {
    *need_more = !finished_;
    return false;
  }
  char sep = buffer_[after];
  if (sep != ' ' && sep != '\t') return false;
  // The whole line must be buffered before it is taken, since everything up to its newline is
  // consumed.
  size_t eol = buffer_.find('\n', after);
  if (eol == kNone) {
    if (!finished_) {
      *need_more = true;
      return false;
    }
    eol = buffer_.size();
  }
  size_t b = after;
  while (b < eol && (buffer_[b] == ' ' || buffer_[b] == '\t')) ++b;
  size_t e = b;
  while (e < eol && !IsBlank(static_cast<unsigned char>(buffer_[e]))) ++e;
  // With no word after the keyword, this is not a command, and the line is read as statement text.
  if (e == b) return false;
  delimiter_ = buffer_.substr(b, e - b);
  // Only the first word becomes the delimiter; the rest of the line is skipped, and its newline is
  // counted.
  pos_ = eol < buffer_.size() ? eol + 1 : eol;
  if (eol < buffer_.size()) ++line_;
  return true;
}

namespace {

// Byte classes for the splitter's fast scans.
enum : uint16_t {
  // Bit flags, so one table lookup tests a byte against several classes at once.
  kNl = 1,
  kHash = 2,
  kDash = 4,
  kSlash = 8,
  kSingle = 16,
  kDouble = 32,
  kBack = 64,
  kBackslash = 128,
  kLead = 256,
  kTrail = 512,
};

// Built at compile time; a byte can hold several bits, e.g. '\\' (0x5C) is both kBackslash and
// kTrail, and 0x81 to 0xFE are both lead and trail.
struct ByteClasses {
  uint16_t of[256] = {};
  constexpr ByteClasses() {
    of[static_cast<unsigned char>('\n')] |= kNl;
    of[static_cast<unsigned char>('#')] |= kHash;
    of[static_cast<unsigned char>('-')] |= kDash;
    of[static_cast<unsigned char>('/')] |= kSlash;
    of[static_cast<unsigned char>('\'')] |= kSingle;
    of[static_cast<unsigned char>('"')] |= kDouble;
    of[static_cast<unsigned char>('`')] |= kBack;
    of[static_cast<unsigned char>('\\')] |= kBackslash;
    for (int c = 0x81; c <= 0xFE; ++c) of[c] |= kLead;
    for (int c = 0x40; c <= 0x7E; ++c) of[c] |= kTrail;
    for (int c = 0x80; c <= 0xFE; ++c) of[c] |= kTrail;
  }
};
constexpr ByteClasses kClass;

// Only the three quote characters reach it; any other character would map to kBack.
uint16_t QuoteClass(char quote) {
  return quote == '\'' ? kSingle : quote == '"' ? kDouble : kBack;
}

}  // namespace

// Trailing blanks are trimmed without going below start_; ++number_ numbers statements from 1, and
// clearing start_ and has_text_ lets the next one begin fresh.
Statement StatementSplitter::Emit(size_t end) {
  while (end > start_ && IsBlank(static_cast<unsigned char>(buffer_[end - 1]))) --end;
  Statement s{buffer_.substr(start_, end - start_), ++number_, start_line_};
  start_ = kNone;
  has_text_ = false;
  return s;
}

// The fast scans below skip the bytes that cannot end or change anything in the current state
// (the bulk of a script: the values inside INSERTs); every other byte goes the careful way.
std::optional<Statement> StatementSplitter::Next() {
  for (;;) {
    const size_t n = buffer_.size();
    // After Finish, leftover text is the last statement even without a delimiter, and the state
    // resets so an unclosed quote or comment does not carry over.
    if (pos_ >= n) {
      if (finished_ && has_text_) {
        state_ = State::kNormal;
        return Emit(n);
      }
      return std::nullopt;
    }
    Step step;
    switch (state_) {
      case State::kLineComment:
        step = InLineComment();
        break;
      case State::kBlockComment:
        step = InBlockComment();
        break;
      case State::kQuote:
        step = InQuote();
        break;
      case State::kNormal:
      default:
        step = InNormalText();
        break;
    }
    if (step.kind == Step::kWait) return std::nullopt;
    if (step.kind == Step::kEnd) return Emit(step.end);
  }
}

StatementSplitter::Step StatementSplitter::InLineComment() {
  const size_t n = buffer_.size();
  // A line comment runs to the newline, so one memchr passes over it.
  const void* nl = std::memchr(buffer_.data() + pos_, '\n', n - pos_);
  if (nl == nullptr) {
    // With no newline yet, everything is consumed and the state stays kLineComment for the next
    // Feed.
    pos_ = n;
    return {Step::kGo};
  }
  pos_ = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1;
  ++line_;
  state_ = State::kNormal;
  return {Step::kGo};
}

StatementSplitter::Step StatementSplitter::InBlockComment() {
  const size_t n = buffer_.size();
  const char c = buffer_[pos_];
  // A '*' at the buffer's end waits, since the '/' that closes the comment may come in the next
  // piece.
  if (c == '*') {
    if (pos_ + 1 >= n) {
      if (!finished_) return {Step::kWait};
      ++pos_;
      return {Step::kGo};
    }
    if (buffer_[pos_ + 1] == '/') {
      pos_ += 2;
      state_ = State::kNormal;
      return {Step::kGo};
    }
  }
  if (c == '\n') ++line_;
  ++pos_;
  return {Step::kGo};
}

template <bool kStopAtDelimiter>
void StatementSplitter::SkipPlain(uint16_t stop) {
  const size_t n = buffer_.size();
  const unsigned char* b = reinterpret_cast<const unsigned char*>(buffer_.data());
  // With GBK, lead bytes stop the plain branch so a lead+trail pair is passed whole; a lead at the
  // buffer's end or before a non-trail byte breaks out for CharLength to decide.
  const uint16_t lead = gbk_ ? kLead : 0;
  stop |= lead;
  const unsigned char d0 = static_cast<unsigned char>(delimiter_[0]);
  size_t p = pos_;
  while (p < n) {
    const unsigned char c = b[p];
    // kStopAtDelimiter is a template constant, so the quote scan pays nothing for this check.
    if (kStopAtDelimiter && c == d0) break;
    const uint16_t f = kClass.of[c];
    if (!(f & stop)) {
      ++p;
    } else if (f & kNl) {
      ++line_;
      ++p;
    } else if ((f & lead) && p + 1 < n && (kClass.of[b[p + 1]] & kTrail)) {
      p += 2;  // a whole GBK character: its trail byte may look like a quote or a backslash
    } else {
      break;
    }
  }
  pos_ = p;
}

StatementSplitter::Step StatementSplitter::InQuote() {
  const size_t n = buffer_.size();
  // Bytes that can neither end the quote nor start an escape are passed over.
  SkipPlain<false>(QuoteClass(quote_) | kNl | (quote_ != '`' ? kBackslash : 0));
  // The whole piece was inside the quote; the next piece continues it in kQuote.
  if (pos_ >= n) return {Step::kGo};
  const char c = buffer_[pos_];
  size_t len = CharLength(pos_);
  if (len == kNeedMore) return {Step::kWait};
  if (len == 2) {
    pos_ += 2;
    return {Step::kGo};
  }
  // A backslash swallows the next character, a whole GBK character when it is one, so '\'' inside
  // '…' does not close the quote; an escaped newline still counts as a line.
  if (c == '\\' && quote_ != '`') {
    if (pos_ + 1 >= n) {
      if (!finished_) return {Step::kWait};
      ++pos_;
      return {Step::kGo};
    }
    size_t next = CharLength(pos_ + 1);
    if (next == kNeedMore) return {Step::kWait};
    if (buffer_[pos_ + 1] == '\n') ++line_;
    pos_ += 1 + next;
    return {Step::kGo};
  }
  // A doubled quote such as 'it''s' works without a special case: the first quote closes, then
  // normal text reopens a quote at the second.
  if (c == quote_) state_ = State::kNormal;
  ++pos_;
  return {Step::kGo};
}

StatementSplitter::Step StatementSplitter::InNormalText() {
  const size_t n = buffer_.size();
  // SkipPlain runs only once a statement has text; before that, each byte is checked for a
  // DELIMITER command and for where the text starts.
  if (has_text_) {
    // Inside a statement, bytes that can start nothing (and are not the delimiter's first) are
    // passed over.
    SkipPlain<true>(kNl | kHash | kDash | kSlash | kSingle | kDouble | kBack);
    if (pos_ >= n) return {Step::kGo};
  }

  auto mark_text = [&]() {
    if (!has_text_) {
      has_text_ = true;
      start_ = pos_;
      start_line_ = line_;
    }
  };
  bool more = false;
  const char c = buffer_[pos_];
  // The delimiter is checked first; with no text before it (";;" or a lone ";"), it is dropped,
  // and no empty statement is emitted.
  if (StartsWith(pos_, delimiter_, false, &more)) {
    size_t end = pos_;
    pos_ += delimiter_.size();
    if (has_text_) return {Step::kEnd, end};
    return {Step::kGo};
  }
  // The delimiter's first bytes end the buffer: wait to see the rest.
  if (more) return {Step::kWait};
  if (IsBlank(static_cast<unsigned char>(c))) {
    if (c == '\n') ++line_;
    ++pos_;
    return {Step::kGo};
  }
  if (c == '#') {
    state_ = State::kLineComment;
    ++pos_;
    return {Step::kGo};
  }
  // "--" starts a comment only before a blank or at the script's end, so "a--1" stays text.
  if (c == '-' && StartsWith(pos_, "--", false, &more)) {
    if (pos_ + 2 >= n && !finished_) return {Step::kWait};
    if (pos_ + 2 >= n || IsBlank(static_cast<unsigned char>(buffer_[pos_ + 2]))) {
      state_ = State::kLineComment;
      pos_ += 2;
      return {Step::kGo};
    }
  } else if (more) {
    return {Step::kWait};
  }
  if (c == '/' && StartsWith(pos_, "/*", false, &more)) {
    if (pos_ + 3 >= n && !finished_) return {Step::kWait};
    char third = pos_ + 2 < n ? buffer_[pos_ + 2] : 0;
    char fourth = pos_ + 3 < n ? buffer_[pos_ + 3] : 0;
    if (third != '!' && !(third == 'M' && fourth == '!')) {
      state_ = State::kBlockComment;
      pos_ += 2;
      return {Step::kGo};
    }
    // A versioned comment is SQL for the server: it is part of the statement.
    mark_text();
    pos_ += 2;
    return {Step::kGo};
  } else if (more) {
    return {Step::kWait};
  }
  // Only before any statement text, so a word beginning with d inside a statement is never taken
  // as a command.
  if (!has_text_ && (c == 'd' || c == 'D')) {
    if (TryDelimiterCommand(pos_, &more)) return {Step::kGo};
    if (more) return {Step::kWait};
  }
  // The opening quote marks the text, so a statement may begin with a quoted name.
  if (c == '\'' || c == '"' || c == '`') {
    mark_text();
    state_ = State::kQuote;
    quote_ = c;
    ++pos_;
    return {Step::kGo};
  }
  // A lead byte at the buffer's end waits, so a GBK pair is never split between pieces.
  size_t len = CharLength(pos_);
  if (len == kNeedMore) return {Step::kWait};
  mark_text();
  pos_ += len;
  return {Step::kGo};
}

std::optional<std::string> SetNamesCharset(std::string_view statement) {
  std::string_view s = statement;
  if (s.substr(0, 3) == "/*!") {
    s.remove_prefix(3);
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') s.remove_prefix(1);
  }
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  // At least 10 bytes must remain, enough for "set", a blank, "names" and one more byte.
  std::string head = LowerCase(s.substr(0, 10));
  if (head.size() < 10 || head.substr(0, 3) != "set" ||
      !IsBlank(static_cast<unsigned char>(head[3]))) {
    return std::nullopt;
  }
  s.remove_prefix(3);
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  if (LowerCase(s.substr(0, 5)) != "names" || s.size() < 6 ||
      !IsBlank(static_cast<unsigned char>(s[5]))) {
    return std::nullopt;
  }
  s.remove_prefix(5);
  while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  if (!s.empty() && (s.front() == '\'' || s.front() == '"' || s.front() == '`')) s.remove_prefix(1);
  size_t n = 0;
  while (n < s.size() && ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z') ||
                          (s[n] >= '0' && s[n] <= '9') || s[n] == '_')) {
    ++n;
  }
  if (n == 0) return std::nullopt;
  return LowerCase(s.substr(0, n));
}

// ---------------------------------------------------------------------------------------------
// ScriptError

ScriptError::ScriptError(const DbError& cause, const Statement& statement, std::string table)
    : DbError(cause.message(), cause.code(), cause.kind()),
      number_(statement.number),
      line_(statement.line),
      excerpt_(statement.text.substr(0, 200)),
      table_(std::move(table)) {}

// ---------------------------------------------------------------------------------------------
// ScriptReader

struct ScriptReader::Inflater {
  // Zero-initialised, so inflateInit uses zlib's default allocators; `open` tells whether
  // inflateEnd is owed.
  z_stream strm{};
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&strm);
  }
  // A copy of `from`'s state, which stays untouched (inflateCopy only reads it).
  void CopyFrom(const Inflater& from) {
    // The cast is needed because inflateCopy's source parameter is not const.
    if (inflateCopy(&strm, const_cast<z_stream*>(&from.strm)) != Z_OK) {
      throw IoError("Cannot copy the state of inflating");
    }
    open = true;
  }
};

// file_offset is the count of file bytes inflate had consumed; text_offset is the count of text
// bytes returned before this piece.
struct ScriptReader::Mark {
  uint64_t file_offset = 0;
  uint64_t text_offset = 0;
  std::unique_ptr<Inflater> inflater;  // nullptr for a plain file
};

ScriptReader::ScriptReader(const std::string& path) : path_(path) {
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_) ThrowIoError("Cannot open", path, errno);
  struct stat st;
  // A failed fstat leaves size_ at 0, which makes RunScriptFile skip its per-statement percents.
  if (::fstat(fd_.get(), &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  // Reads until two bytes are present or the file ends; the bytes stay in in_ to be returned or
  // inflated later. Example header: 0x78 0x9C gives 30876 = 31 × 996.
  while (in_.size() < 2 && Fill()) {
  }
  const unsigned char* b = reinterpret_cast<const unsigned char*>(in_.data());
  // A zlib header with a 32 KiB window and no preset dictionary; no SQL text starts so.
  compressed_ =
      in_.size() >= 2 && b[0] == 0x78 && (b[1] & 0x20) == 0 && ((b[0] << 8) | b[1]) % 31 == 0;
  if (compressed_) {
    inflater_ = std::make_unique<Inflater>();
    if (inflateInit(&inflater_->strm) != Z_OK) throw IoError("Cannot start inflating");
    inflater_->open = true;
  }
}

ScriptReader::ScriptReader(const std::string& path, const Mark& mark) : path_(path) {
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_) ThrowIoError("Cannot open", path, errno);
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  // in_ starts empty, so the first Fill reads from the mark's file offset.
  if (::lseek(fd_.get(), static_cast<off_t>(mark.file_offset), SEEK_SET) < 0) {
    ThrowIoError("Cannot read", path, errno);
  }
  consumed_ = mark.file_offset;
  text_offset_ = mark.text_offset;
  compressed_ = mark.inflater != nullptr;
  if (compressed_) {
    inflater_ = std::make_unique<Inflater>();
    inflater_->CopyFrom(*mark.inflater);
    // The reader that made the mark checks the whole stream; this one reads a part of it again.
    inflateValidate(&inflater_->strm, 0);
  }
}

// Each mark copies the whole inflater state, window included, so a new reader can go on inflating
// from this point.
void ScriptReader::KeepMark() {
  auto mark = std::make_shared<Mark>();
  mark->text_offset = text_offset_;
  if (compressed_) {
    mark->file_offset = inflater_->strm.total_in;
    mark->inflater = std::make_unique<Inflater>();
    mark->inflater->CopyFrom(*inflater_);
  } else {
    mark->file_offset = consumed_;
  }
  marks_.push_back(std::move(mark));
}

// Marks are pushed as Read advances, so they are in ascending text_offset order, and the first
// found from the back is the latest one at or before `offset`.
std::shared_ptr<const ScriptReader::Mark> ScriptReader::MarkAt(uint64_t offset) const {
  for (auto it = marks_.rbegin(); it != marks_.rend(); ++it) {
    if ((*it)->text_offset <= offset) return *it;
  }
  return nullptr;
}

// marks_[0] stays while marks_[1] lies past `offset`, because marks_[0] is then MarkAt's answer.
// Example: marks at 0, 256K and 512K, offset 300K: only the mark at 0 goes.
void ScriptReader::DropMarksBefore(uint64_t offset) {
  while (marks_.size() >= 2 && marks_[1]->text_offset <= offset) marks_.pop_front();
}

uint64_t ScriptReader::TextOffset(const Mark& mark) { return mark.text_offset; }

ScriptReader::~ScriptReader() = default;

// Appends the next piece of the file to in_; false at its end.
bool ScriptReader::Fill() {
  if (eof_) return false;
  // in_ is cleared only when fully consumed; otherwise new bytes are appended after the unread
  // ones, such as the header bytes from the constructor.
  if (in_pos_ > 0 && in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  size_t old = in_.size();
  in_.resize(old + kChunk);
  for (;;) {
    ssize_t n = ::read(fd_.get(), in_.data() + old, kChunk);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      in_.resize(old);
      ThrowIoError("Cannot read", path_, err);
    }
    in_.resize(old + static_cast<size_t>(n));
    if (n == 0) eof_ = true;
    return n > 0;
  }
}

std::string_view ScriptReader::Read() {
  if (!compressed_) {
    // The mark is taken before the offsets advance, so its text_offset is this piece's start.
    if (in_pos_ >= in_.size() && !Fill()) return {};
    if (keep_marks_) KeepMark();
    std::string_view piece(in_.data() + in_pos_, in_.size() - in_pos_);
    in_pos_ = in_.size();
    consumed_ += piece.size();
    text_offset_ += piece.size();
    return piece;
  }
  if (done_) return {};
  if (keep_marks_) KeepMark();
  z_stream& s = inflater_->strm;
  out_.resize(kChunk);
  s.next_out = reinterpret_cast<Bytef*>(out_.data());
  s.avail_out = static_cast<uInt>(out_.size());
  // Feeds input until inflate writes at least one byte; running out of file before the stream's
  // end means truncation.
  while (s.avail_out == out_.size()) {
    if (in_pos_ >= in_.size() && !Fill()) {
      throw IoError("The compressed script \"" + gbk(path_) +
                    "\" ends before its end: the file is truncated");
    }
    s.next_in = reinterpret_cast<Bytef*>(in_.data() + in_pos_);
    s.avail_in = static_cast<uInt>(in_.size() - in_pos_);
    int rc = inflate(&s, Z_NO_FLUSH);
    // Whatever inflate left in avail_in stays in in_ for the next call.
    in_pos_ = in_.size() - s.avail_in;
    consumed_ = s.total_in;
    if (rc == Z_STREAM_END) {
      done_ = true;
      // Bytes after the stream end are caught either still in in_ or by one more Fill.
      if (in_pos_ < in_.size() || Fill()) {
        throw IoError("The file \"" + gbk(path_) +
                      "\" holds bytes after the end of its zlib stream");
      }
      break;
    }
    // Z_BUF_ERROR only means no progress with the current buffers; the loop then feeds more input.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      throw IoError("The compressed script \"" + gbk(path_) +
                    "\" is damaged: " + (s.msg ? s.msg : "zlib error " + std::to_string(rc)));
    }
  }
  // out_ is trimmed to what inflate wrote and reused by the next Read, which ends the returned
  // view.
  out_.resize(out_.size() - s.avail_out);
  text_offset_ += out_.size();
  return out_;
}

// ---------------------------------------------------------------------------------------------
// RunScriptFile

uint64_t RunScriptFile(Connection& connection, const std::string& path,
                       const ScriptOptions& options, const ScriptProgressFn& progress) {
  const bool setup = options.encoding == ScriptEncoding::kSetupScript;
  // Setup scripts always run serially, whatever options.threads says.
  if (!setup && options.threads > 1) return RunScriptInParallel(connection, path, options, progress);
  StatementSource source(path, setup, !setup && LowerCase(connection.CharacterSet()) == "gbk");
  int reported = -1;
  // Every whole percent is reported, also where one statement spans several.
  auto report = [&](int percent) {
    if (!progress) return;
    while (reported < percent) progress(++reported);
  };
  report(0);
  uint64_t ran = 0;
  ReadAhead ahead(source);
  Statement statement;
  uint64_t position = 0;
  while (ahead.Next(&statement, &position)) {
    if (options.check_stop) options.check_stop();
    if (options.rewrite_statement) options.rewrite_statement(statement.text);
    try {
      SendStatement(connection, statement.text);
    } catch (const DbError& e) {
      // A statement the server calls empty is skipped but still counted in `ran`.
      if (e.code() != ER_EMPTY_QUERY) throw ScriptError(e, statement);
    }
    ++ran;
    // Example: position 512 KiB of a 2 MiB file reports 25; a size of 0 skips this, and 100 still
    // comes at the end.
    if (source.size() > 0) report(static_cast<int>(position * 100 / source.size()));
  }
  report(100);
  return ran;
}

}  // namespace ab::db
