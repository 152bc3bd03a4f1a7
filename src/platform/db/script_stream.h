#pragma once
// The statements of a script file as the script runners read them, shared by the single-stream
// runner and the parallel restore; not part of the database layer's interface.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/db/script_runner.h"

namespace ab::db {

// A place in a script where a second reader can begin: a mark of the reader that found it and
// the splitter's place there.
struct Checkpoint {
  std::shared_ptr<const ScriptReader::Mark> mark;
  StatementSplitter::Place place;
};

// Drops a CR right before a LF, as the mariadb client drops it from the end of each line it reads.
void DropCrBeforeLf(std::string& text);

// GBK text to UTF-8 piece by piece; a lead byte at the end of a piece waits for its trail byte.
class GbkToUtf8 {
 public:
  std::string Convert(std::string_view piece, bool last);

 private:
  std::string carry_;
};

// The statements of a script file in order, each with the bytes of the file read up to its
// end: the file bytes consumed up to the piece that holds the end, plus the part of that
// piece's file bytes in proportion to the text used. A SET NAMES statement of a backup changes
// how the text after it is split; a CR right before a LF is dropped from every statement.
class StatementSource {
 public:
  // `setup`: a setup script (ScriptEncoding::kSetupScript), converted to UTF-8.
  StatementSource(const std::string& path, bool setup, bool gbk);
  // A backup's statements from `from` on.
  StatementSource(const std::string& path, const Checkpoint& from);

  uint64_t size() const { return reader_.size(); }

  // False at the end of the script. Throws IoError for a file that cannot be read.
  bool Next(Statement* statement, uint64_t* position);

  // Where the text after the last statement returned begins; gbk() tells how it is read.
  StatementSplitter::Place Here() const { return splitter_.Here(); }
  bool gbk() const { return splitter_.gbk(); }
  ScriptReader& reader() { return reader_; }

 private:
  void Feed();
  uint64_t Position() const;

  ScriptReader reader_;
  const bool setup_;
  StatementSplitter splitter_;
  GbkToUtf8 decoder_;
  uint64_t skip_ = 0;  // script bytes before the checkpoint still to be dropped
  bool first_ = true;
  bool bom_ = false;
  bool done_ = false;
  uint64_t file_before_ = 0, file_after_ = 0;
  size_t piece_length_ = 0;
};

// Reads, inflates and splits on a thread of its own, up to `ahead` bytes of statements ahead of
// the one the server is running, so that the server never waits for the client.
class ReadAhead {
 public:
  explicit ReadAhead(StatementSource& source, size_t ahead = 8 << 20);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next statement; false at the end. Rethrows what reading the script threw, in order.
  bool Next(Statement* statement, uint64_t* position);

 private:
  struct Item {
    Statement statement;
    uint64_t position;
  };
  void Produce();

  StatementSource& source_;
  const size_t ahead_;
  std::mutex mutex_;
  std::condition_variable items_, space_;
  std::deque<Item> queue_;
  size_t queued_ = 0;
  bool finished_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

// Sends one statement of a script as it is (its text holds no parameter markers). Every
// statement of a script goes to the server through here, on every connection.
inline void SendStatement(Connection& connection, const std::string& sql) {
  connection.ExecuteRaw(sql);
}

// RunScriptFile with options.threads > 1 for a backup (script_parallel.cc).
uint64_t RunScriptInParallel(Connection& connection, const std::string& path,
                             const ScriptOptions& options, const ScriptProgressFn& progress);

}  // namespace ab::db
