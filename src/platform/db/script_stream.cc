/*
 * Turns a script file into a stream of statements, each paired with an estimate of how many file
 * bytes had been read by its end. StatementSource pulls pieces from the reader, strips a setup
 * script's BOM or converts its GBK text, and feeds the splitter. On each statement it drops a CR
 * before a LF, and for a backup a SET NAMES switches GBK splitting. ReadAhead runs a
 * StatementSource on its own thread behind a byte-bounded queue that one consumer drains through
 * Next.
 */
#include "platform/db/script_stream.h"

#include <algorithm>

#include "platform/gbk.h"
#include "platform/text.h"

namespace ab::db {

// A dump writes a line break inside an object's text (a routine body) as CR LF, a CR of the
// text itself kept before that, and gets the text back byte for byte.
void DropCrBeforeLf(std::string& text) {
  // Compaction starts at the first CR LF, since nothing before it moves; out trails i by the CRs
  // dropped so far. Example: "a\r\r\nb" becomes "a\r\nb", keeping the text's own CR.
  size_t cr = text.find("\r\n");
  if (cr == std::string::npos) return;
  size_t out = cr;
  for (size_t i = cr; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  text.resize(out);
}

// A piece is converted only up to its last complete character. For example, "ab" followed by a
// lead byte converts "ab" and carries the lead byte, which the next piece completes. With last
// set, the whole carry is converted, a lone lead byte included.
std::string GbkToUtf8::Convert(std::string_view piece, bool last) {
  carry_.append(piece);
  size_t whole = carry_.size();
  if (!last) {
    size_t i = 0;
    while (i < carry_.size()) {
      unsigned char c = static_cast<unsigned char>(carry_[i]);
      if (IsGbkLead(c)) {
        if (i + 1 >= carry_.size()) {
          whole = i;
          break;
        }
        i += 2;
      } else {
        ++i;
      }
    }
  }
  std::string out = utf8(std::string_view(carry_).substr(0, whole));
  carry_.erase(0, whole);
  return out;
}

StatementSource::StatementSource(const std::string& path, bool setup, bool gbk)
    : reader_(path), setup_(setup), splitter_(gbk) {}

StatementSource::StatementSource(const std::string& path, const Checkpoint& from)
    : reader_(path, *from.mark), setup_(false), splitter_(from.place) {
  // The reader restarts at the mark, which lies before the checkpoint. skip_ is the text between
  // the two, and Feed drops it from the first pieces it reads.
  skip_ = from.place.offset - ScriptReader::TextOffset(*from.mark);
  first_ = false;
}

bool StatementSource::Next(Statement* statement, uint64_t* position) {
  for (;;) {
    if (auto s = splitter_.Next()) {
      if (!setup_) {
        if (auto cs = SetNamesCharset(s->text)) splitter_.SetGbk(*cs == "gbk");
      }
      DropCrBeforeLf(s->text);
      *statement = std::move(*s);
      *position = Position();
      return true;
    }
    if (done_) return false;
    Feed();
  }
}

void StatementSource::Feed() {
  file_before_ = reader_.consumed();
  std::string_view piece = reader_.Read();
  file_after_ = reader_.consumed();
  const bool last = piece.empty();
  if (skip_ > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(skip_, piece.size()));
    piece.remove_prefix(n);
    skip_ -= n;
  }
  if (setup_ && first_ && piece.substr(0, 3) == "\xEF\xBB\xBF") {
    bom_ = true;
    piece.remove_prefix(3);
  }
  first_ = false;
  if (setup_ && !bom_) {
    std::string text = decoder_.Convert(piece, last);
    splitter_.Feed(text);
    piece_length_ = text.size();
  } else {
    splitter_.Feed(piece);
    piece_length_ = piece.size();
  }
  if (last) {
    splitter_.Finish();
    done_ = true;
  }
}

uint64_t StatementSource::Position() const {
  if (piece_length_ == 0) return file_after_;
  size_t unused = std::min(splitter_.pending(), piece_length_);
  // Example: a piece of 400 file bytes (1000 to 1400) that fed 800 bytes of text, with 200 still
  // pending in the splitter, gives 1000 + 400 * 600 / 800 = 1300.
  return file_before_ + (file_after_ - file_before_) * (piece_length_ - unused) / piece_length_;
}

ReadAhead::ReadAhead(StatementSource& source, size_t ahead)
    : source_(source), ahead_(ahead), thread_([this] { Produce(); }) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  space_.notify_all();
  thread_.join();
}

bool ReadAhead::Next(Statement* statement, uint64_t* position) {
  std::unique_lock<std::mutex> lock(mutex_);
  items_.wait(lock, [&] { return !queue_.empty() || finished_; });
  // The error is raised only after every statement queued before it has been taken.
  if (queue_.empty()) {
    if (error_) std::rethrow_exception(error_);
    return false;
  }
  *statement = std::move(queue_.front().statement);
  *position = queue_.front().position;
  queued_ -= statement->text.size();
  queue_.pop_front();
  space_.notify_one();
  return true;
}

void ReadAhead::Produce() {
  try {
    Statement s;
    uint64_t position = 0;
    while (source_.Next(&s, &position)) {
      std::unique_lock<std::mutex> lock(mutex_);
      // An empty queue always takes one item, so a statement longer than ahead_ still passes. Its
      // size in queued_ then holds the producer back until the consumer drains it.
      space_.wait(lock, [&] { return stop_ || queued_ < ahead_ || queue_.empty(); });
      if (stop_) return;
      queued_ += s.text.size();
      queue_.push_back({std::move(s), position});
      items_.notify_one();
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  items_.notify_one();
}

}  // namespace ab::db
