// The parallel restore of a backup: one thread reads the script ahead of everyone (the scout),
// finds where each table's section begins and hands it out as a checkpoint; each worker reads
// its table's statements again from there on a reader of its own and runs them on its own
// connection; the connection of the caller runs what stays in script order. Memory holds the
// marks of the sections not yet started, the read-ahead of each reader and the statements kept
// for after the tables, each bounded.
//
// Order. The statements before the first table run before any table's; a table's statements
// run in their order on one connection; the statements kept for after the tables run after
// every table's, in script order, with no table loading meanwhile (an ALTER DATABASE there
// changes what a trigger created at the same time would record).
//
// Session. Each connection's session is brought to the script's state where a section begins:
// the scout follows which statement last set each session variable; a connection runs the ones
// whose text differs from what it ran itself (and what they set again after them), and a
// connection that set a variable the script had not set there yet begins afresh.

#include <mysqld_error.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/db/dump_writer.h"
#include "platform/db/script_stream.h"
#include "platform/db/statement_roles.h"
#include "platform/text.h"

namespace ab::db {
namespace {

constexpr size_t kWorkerAhead = 4 << 20;      // statements each worker reads ahead, at most
constexpr size_t kWorkersAhead = 32 << 20;    // ... and all of them together, at most
constexpr size_t kMainAhead = 8 << 20;        // statements waiting for the caller's connection
constexpr size_t kPendingSections = 64;       // sections found and not yet started
constexpr size_t kKeptForAfter = 16 << 20;    // statements kept for after the tables

using RewriteFn = std::function<void(std::string&)>;

// A statement that sets the session, as the session model keeps it.
struct Setting {
  uint64_t number = 0;
  uint64_t line = 0;
  std::string text;  // as it runs (rewritten)
  std::vector<std::string> variables;
};
using SettingPtr = std::shared_ptr<const Setting>;

// A session as statements of the script left it: for each variable the statement that set it
// last.
class Session {
 public:
  void Apply(const SettingPtr& setting) {
    for (const auto& v : setting->variables) by_variable_[v] = setting;
  }

  // The statements, in script order, that bring a session in this state to `target`; nullopt
  // when this state has a variable that `target` has not (only a new session forgets it).
  std::optional<std::vector<SettingPtr>> StepsTo(const Session& target) const {
    for (const auto& [variable, setting] : by_variable_) {
      if (target.by_variable_.count(variable) == 0) return std::nullopt;
    }
    std::map<uint64_t, SettingPtr> chosen;
    for (const auto& [variable, setting] : target.by_variable_) {
      auto own = by_variable_.find(variable);
      if (own == by_variable_.end() || own->second->text != setting->text) {
        chosen.emplace(setting->number, setting);
      }
    }
    // A chosen statement sets its other variables too; where a later one set them last in the
    // script, that one runs again after it.
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [number, setting] : std::map<uint64_t, SettingPtr>(chosen)) {
        for (const auto& v : setting->variables) {
          const SettingPtr& last = target.by_variable_.at(v);
          if (last != setting && chosen.emplace(last->number, last).second) grew = true;
        }
      }
    }
    std::vector<SettingPtr> steps;
    for (const auto& [number, setting] : chosen) steps.push_back(setting);
    return steps;
  }

  std::vector<SettingPtr> All() const { return *Session().StepsTo(*this); }

 private:
  std::map<std::string, SettingPtr> by_variable_;
};

// One table's section of the script.
struct Section {
  size_t index = 0;  // in the order found
  std::string table;
  Checkpoint start;
  std::shared_ptr<const Session> session;  // the script's session where it begins
  RewriteFn rewrite;                       // the rewriter's state where it begins
  uint64_t first = 0;                      // the number of its first statement
  uint64_t begin = 0;                      // the file position where it begins
  // Set by the scout under the lock:
  uint64_t bytes = 0;  // its statements' text found so far, by which sections are handed out
  bool ended = false;
  uint64_t last = 0;  // the number of its last statement, once ended
  uint64_t end = 0;   // the file position of its end, once ended
};

// A statement for the caller's connection.
struct Queued {
  Statement statement;
  uint64_t position = 0;  // the file position of its end
  uint64_t previous = 0;  // ... and of the end of the statement before it
  SettingPtr setting;     // when it sets the session
  // Before it, the session is brought to this state (the first statement after a section).
  std::shared_ptr<const Session> session;
  bool tables = false;  // no statement: the tables load here
};

struct Shared {
  Shared(const std::string& script_path, const ScriptOptions& script_options)
      : path(script_path), options(script_options) {}

  const std::string path;
  const ScriptOptions& options;

  std::mutex mutex;
  std::condition_variable changed;
  // From the scout:
  std::deque<Queued> main;  // for the caller's connection, in order
  size_t main_bytes = 0;
  std::vector<Queued> after;  // kept for after the tables, in order
  size_t after_bytes = 0;
  std::vector<std::shared_ptr<Section>> pending;
  bool sections_over = false;  // no more sections will be found
  bool scan_over = false;      // the scout has stopped
  uint64_t scanned = 0;        // the number of the last statement the scout has placed
  std::exception_ptr read_error;
  // From the caller's thread:
  bool tables_open = false;
  bool quit = false;  // the run is over
  // From every thread:
  int running = 0;
  bool stop = false;  // a failure: everyone stops
  std::exception_ptr failure;
  uint64_t failure_number = 0;
  uint64_t ran = 0;
  uint64_t done = 0;  // file bytes whose statements have run

  void Fail(std::exception_ptr error, uint64_t number) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure || number < failure_number) {
      failure = error;
      failure_number = number;
    }
    stop = true;
    changed.notify_all();
  }
};

bool Deferrable(const StatementClass& c) {
  return c.role == StatementRole::kSession || c.role == StatementRole::kAlterDatabase ||
         c.role == StatementRole::kTrigger ||
         (c.role == StatementRole::kTableData && c.table.empty());
}

bool BelongsTo(const StatementClass& c, const std::string& table) {
  switch (c.role) {
    case StatementRole::kSession:
      return true;
    case StatementRole::kTableStart:
    case StatementRole::kTrigger:
      return SameTable(c.table, table);
    case StatementRole::kTableData:
      return c.table.empty() || SameTable(c.table, table);
    default:
      return false;
  }
}

// Reads the whole script once, placing every statement: into the caller's queue, into a table's
// section, or among those kept for after the tables.
void Scout(Shared& sh, bool gbk, Session model) {
  RewriteFn rewrite = sh.options.rewrite_statement;
  enum class Part { kBefore, kTables, kAfter } part = Part::kBefore;
  std::shared_ptr<Section> section;
  size_t sections = 0;
  bool keeping = false;  // a run of statements kept for after the tables is open
  Statement s;
  uint64_t placed = 0;    // the number of the last statement placed
  uint64_t previous = 0;  // the file position of its end
  uint64_t position = 0;
  auto end_section = [&] {
    if (!section) return;
    std::lock_guard<std::mutex> lock(sh.mutex);
    section->ended = true;
    section->last = placed;
    section->end = previous;
    section = nullptr;
    sh.changed.notify_all();
  };
  auto to_main = [&](Queued q) {
    std::unique_lock<std::mutex> lock(sh.mutex);
    sh.changed.wait(lock, [&] {
      return sh.stop || sh.quit || sh.main_bytes < kMainAhead || sh.main.empty();
    });
    sh.main_bytes += q.statement.text.size();
    sh.main.push_back(std::move(q));
    sh.changed.notify_all();
  };
  try {
    StatementSource source(sh.path, false, gbk);
    source.reader().KeepMarks();
    StatementSplitter::Place before = source.Here();
    bool serial = false;
    for (;;) {
      const bool read_as_gbk = source.gbk();
      if (!source.Next(&s, &position)) break;
      StatementClass c = ClassifyStatement(s.text, read_as_gbk);
      // A section begins with a table's first statement: its copy of the rewriter has not seen
      // that one yet. The rows of the section being read are rewritten by its copy alone; every
      // other statement by this one, in order.
      RewriteFn at_start;
      if (rewrite && c.role == StatementRole::kTableStart) at_start = rewrite;
      const bool row_of_section = part == Part::kTables && section &&
                                  c.role == StatementRole::kTableData &&
                                  BelongsTo(c, section->table);
      if (rewrite && !row_of_section) rewrite(s.text);
      SettingPtr setting;
      if (c.role == StatementRole::kSession) {
        setting = std::make_shared<Setting>(Setting{s.number, s.line, s.text, c.variables});
      }
      auto queued = [&](std::shared_ptr<const Session> session) {
        Queued q;
        q.statement = s;
        q.position = position;
        q.previous = previous;
        q.setting = setting;
        q.session = std::move(session);
        return q;
      };
      auto start_section = [&] {
        auto next = std::make_shared<Section>();
        next->table = c.table;
        next->start = {source.reader().MarkAt(before.offset), before};
        next->session = std::make_shared<Session>(model);
        next->rewrite = std::move(at_start);
        next->first = s.number;
        next->begin = previous;
        next->bytes = s.text.size();
        next->index = sections++;
        std::unique_lock<std::mutex> lock(sh.mutex);
        sh.changed.wait(lock, [&] {
          return sh.stop || sh.quit || sh.pending.size() < kPendingSections;
        });
        sh.pending.push_back(next);
        sh.changed.notify_all();
        section = next;
        keeping = false;
      };

      if (part == Part::kBefore && !serial && c.role == StatementRole::kTableStart) {
        Queued marker;
        marker.tables = true;
        to_main(std::move(marker));
        part = Part::kTables;
        start_section();
      } else if (part == Part::kBefore) {
        // Before the tables only what the sections' sessions follow may run, or all of the
        // script runs in order here.
        if (c.role != StatementRole::kSession && c.role != StatementRole::kDatabase &&
            c.role != StatementRole::kAlterDatabase) {
          serial = true;
        }
        to_main(queued(nullptr));
      } else if (part == Part::kTables) {
        if (c.role == StatementRole::kTableStart &&
            !(section && SameTable(c.table, section->table))) {
          end_section();
          start_section();
        } else if (section && BelongsTo(c, section->table)) {
          std::lock_guard<std::mutex> lock(sh.mutex);
          section->bytes += s.text.size();
        } else if (Deferrable(c) && sh.after_bytes + s.text.size() <= kKeptForAfter) {
          end_section();
          Queued q = queued(keeping ? nullptr : std::make_shared<Session>(model));
          keeping = true;
          std::lock_guard<std::mutex> lock(sh.mutex);
          sh.after_bytes += q.statement.text.size();
          sh.after.push_back(std::move(q));
        } else {
          end_section();
          {
            std::lock_guard<std::mutex> lock(sh.mutex);
            sh.sections_over = true;
            sh.changed.notify_all();
          }
          part = Part::kAfter;
          to_main(queued(std::make_shared<Session>(model)));
        }
      } else {
        to_main(queued(nullptr));
      }

      if (setting) model.Apply(setting);
      before = source.Here();
      placed = s.number;
      previous = position;
      source.reader().DropMarksBefore(before.offset);
      std::lock_guard<std::mutex> lock(sh.mutex);
      sh.scanned = placed;
      sh.changed.notify_all();
      if (sh.stop || sh.quit) break;
    }
    end_section();
  } catch (...) {
    // Reading stopped at a fault: what was placed before it runs, then the caller reports it.
    // A section being read ends with the last statement placed.
    std::lock_guard<std::mutex> lock(sh.mutex);
    sh.read_error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(sh.mutex);
  sh.sections_over = true;
  sh.scan_over = true;
  sh.changed.notify_all();
}

// Runs a setting of the script's session; its errors are the script's.
void RunSetting(Connection& connection, const SettingPtr& setting, const std::string& table = {}) {
  try {
    SendStatement(connection, setting->text);
  } catch (const DbError& e) {
    if (e.code() != ER_EMPTY_QUERY) {
      throw ScriptError(e, {setting->text, setting->number, setting->line}, table);
    }
  }
}

class Worker {
 public:
  // `connection` is open.
  Worker(Shared& sh, std::unique_ptr<Connection> connection, size_t ahead)
      : sh_(sh), connection_(std::move(connection)), ahead_(ahead) {}

  void Run() {
    try {
      Prepare();
    } catch (...) {
      sh_.Fail(std::current_exception(), 0);
      return;
    }
    for (;;) {
      std::shared_ptr<Section> section;
      {
        std::unique_lock<std::mutex> lock(sh_.mutex);
        sh_.changed.wait(lock, [&] {
          return sh_.stop || sh_.quit ||
                 (sh_.tables_open && (!sh_.pending.empty() || sh_.sections_over));
        });
        if (sh_.stop || sh_.quit || sh_.pending.empty()) return;
        // The largest known first: the big tables start early and the small ones fill in.
        auto it = std::max_element(sh_.pending.begin(), sh_.pending.end(),
                                   [](const auto& a, const auto& b) {
                                     return a->bytes != b->bytes ? a->bytes < b->bytes
                                                                 : a->index > b->index;
                                   });
        section = *it;
        sh_.pending.erase(it);
        ++sh_.running;
        sh_.changed.notify_all();
      }
      Load(*section);
      std::lock_guard<std::mutex> lock(sh_.mutex);
      --sh_.running;
      sh_.changed.notify_all();
    }
  }

 private:
  // A new session: the rows come from a table that had the same unique keys.
  void Prepare() {
    session_ = Session();
    SendStatement(*connection_, "SET SESSION UNIQUE_CHECKS=0");
  }

  void Load(const Section& section) {
    uint64_t next = section.first;
    uint64_t credited = 0;
    auto credit = [&](uint64_t position, bool whole) {
      uint64_t span = 0;
      {
        std::lock_guard<std::mutex> lock(sh_.mutex);
        if (whole && section.ended) {
          span = section.end - section.begin;
        } else {
          span = position > section.begin ? position - section.begin : 0;
          if (section.ended) span = std::min(span, section.end - section.begin);
        }
        if (span > credited) {
          sh_.done += span - credited;
          credited = span;
          sh_.changed.notify_all();
        }
      }
    };
    try {
      auto steps = session_.StepsTo(*section.session);
      if (!steps) {
        connection_->Open();
        Prepare();
        steps = session_.StepsTo(*section.session);
      }
      for (const auto& setting : *steps) {
        RunSetting(*connection_, setting, section.table);
        session_.Apply(setting);
      }
      RewriteFn rewrite = section.rewrite;
      StatementSource source(sh_.path, section.start);
      // A section known to be small is read on this thread: reading ahead would read the
      // sections after it for nothing.
      std::optional<ReadAhead> ahead;
      {
        std::lock_guard<std::mutex> lock(sh_.mutex);
        if (!section.ended || section.bytes > ahead_) ahead.emplace(source, ahead_);
      }
      bool gbk = section.start.place.gbk;  // as the reader splits the statements
      Statement s;
      uint64_t position = 0;
      for (;;) {
        {
          // Whether statement `next` is still this section's: the scout knows once it has
          // placed it (or stopped before it, at a fault that ends this section).
          std::unique_lock<std::mutex> lock(sh_.mutex);
          sh_.changed.wait(lock, [&] {
            return sh_.stop || section.ended || sh_.scanned >= next || sh_.scan_over;
          });
          if (sh_.stop || (section.ended && next > section.last)) break;
          // The scout stopped at a fault before placing it: the section ends there.
          if (!section.ended && sh_.scan_over && next > sh_.scanned) break;
        }
        if (!(ahead ? ahead->Next(&s, &position) : source.Next(&s, &position))) break;
        if (rewrite) rewrite(s.text);
        try {
          SendStatement(*connection_, s.text);
        } catch (const DbError& e) {
          if (e.code() != ER_EMPTY_QUERY) throw ScriptError(e, s, section.table);
        }
        StatementClass c = ClassifyStatement(s.text, gbk);
        if (c.role == StatementRole::kSession) {
          session_.Apply(
              std::make_shared<Setting>(Setting{s.number, s.line, s.text, c.variables}));
        }
        if (auto cs = SetNamesCharset(s.text)) gbk = *cs == "gbk";
        ++next;
        {
          std::lock_guard<std::mutex> lock(sh_.mutex);
          ++sh_.ran;
        }
        credit(position, false);
      }
      // A section cut short by a statement kept for after the tables may have left its table
      // locked; no lock outlives the section.
      SendStatement(*connection_, "UNLOCK TABLES");
      credit(0, true);
    } catch (const ScriptError& e) {
      sh_.Fail(std::current_exception(), e.statement_number());
    } catch (...) {
      sh_.Fail(std::current_exception(), next);
    }
  }

  Shared& sh_;
  std::unique_ptr<Connection> connection_;
  const size_t ahead_;  // bytes of statements read ahead
  Session session_;
};

// Stops and joins every thread of the run, whatever way it ends.
class Threads {
 public:
  explicit Threads(Shared& sh) : sh_(sh) {}
  ~Threads() {
    {
      std::lock_guard<std::mutex> lock(sh_.mutex);
      sh_.quit = true;
      sh_.stop = true;
      sh_.changed.notify_all();
    }
    for (auto& t : threads_) t.join();
  }
  void Start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }

 private:
  Shared& sh_;
  std::vector<std::thread> threads_;
};

}  // namespace

uint64_t RunScriptInParallel(Connection& connection, const std::string& path,
                             const ScriptOptions& options, const ScriptProgressFn& progress) {
  Shared sh(path, options);
  const uint64_t size = ScriptReader(path).size();
  int reported = -1;
  // Every whole percent is reported, also where one statement spans several.
  auto report = [&](int percent) {
    if (!progress) return;
    while (reported < percent) progress(++reported);
  };
  auto percent_done = [&] {
    return size == 0 ? 0 : static_cast<int>(std::min<uint64_t>(99, sh.done * 100 / size));
  };

  // The workers' connections open before any statement runs. Where the server takes fewer, the
  // tables load on those it took; where it takes none, the script runs as one stream.
  ConnectionSettings settings = connection.settings();
  settings.database.clear();
  std::vector<std::unique_ptr<Worker>> workers;
  // Many connections share the memory for reading ahead, a statement each at least.
  const size_t ahead = std::min(kWorkerAhead, kWorkersAhead / static_cast<size_t>(options.threads));
  for (int i = 0; i < options.threads; ++i) {
    auto c = std::make_unique<Connection>(settings);
    try {
      c->Open();
    } catch (const DbError&) {
      break;
    }
    workers.push_back(std::make_unique<Worker>(sh, std::move(c), ahead));
  }
  if (workers.empty()) {
    ScriptOptions one = options;
    one.threads = 1;
    return RunScriptFile(connection, path, one, progress);
  }
  // The caller's default database is the script's until a USE of the script changes it.
  const std::string charset = LowerCase(connection.CharacterSet());
  Session session;  // of the caller's connection
  {
    auto q = connection.OpenQuery("SELECT DATABASE()");
    if (!q->Eof() && !q->IsNullAt(0)) {
      session.Apply(std::make_shared<Setting>(
          Setting{0, 0, "USE " + QuoteName(q->RawAt(0), charset), {"use"}}));
    }
  }
  report(0);
  {
    Threads threads(sh);
    threads.Start([&sh, gbk = charset == "gbk", session] { Scout(sh, gbk, session); });
    for (auto& w : workers) threads.Start([&w] { w->Run(); });

    auto run = [&](const Queued& q) {
      try {
        if (sh.options.check_stop) sh.options.check_stop();
        if (q.session) {
          auto steps = session.StepsTo(*q.session);
          for (const auto& setting : steps ? *steps : q.session->All()) {
            RunSetting(connection, setting);
            session.Apply(setting);
          }
        }
        try {
          SendStatement(connection, q.statement.text);
        } catch (const DbError& e) {
          if (e.code() != ER_EMPTY_QUERY) throw ScriptError(e, q.statement);
        }
        if (q.setting) session.Apply(q.setting);
      } catch (const ScriptError& e) {
        sh.Fail(std::current_exception(), e.statement_number());
        return false;
      } catch (...) {
        sh.Fail(std::current_exception(), q.statement.number);
        return false;
      }
      std::lock_guard<std::mutex> lock(sh.mutex);
      ++sh.ran;
      sh.done += q.position > q.previous ? q.position - q.previous : 0;
      return true;
    };
    // The next statement of the caller's queue; false at its end or on a failure.
    auto take = [&](Queued* q) {
      std::unique_lock<std::mutex> lock(sh.mutex);
      sh.changed.wait(lock, [&] { return sh.stop || !sh.main.empty() || sh.scan_over; });
      if (sh.stop || sh.main.empty()) return false;
      *q = std::move(sh.main.front());
      sh.main.pop_front();
      sh.main_bytes -= q->statement.text.size();
      sh.changed.notify_all();
      return true;
    };

    Queued q;
    bool tables = false;
    while (take(&q)) {
      if (q.tables) {
        tables = true;
        break;
      }
      if (!run(q)) break;
      report(percent_done());
    }
    if (tables) {
      std::unique_lock<std::mutex> lock(sh.mutex);
      sh.tables_open = true;
      sh.changed.notify_all();
      while (!sh.stop && !(sh.sections_over && sh.pending.empty() && sh.running == 0)) {
        sh.changed.wait_for(lock, std::chrono::milliseconds(100));
        const int percent = percent_done();
        lock.unlock();
        report(percent);
        if (sh.options.check_stop) {
          try {
            sh.options.check_stop();
          } catch (...) {
            sh.Fail(std::current_exception(), UINT64_MAX);
          }
        }
        lock.lock();
      }
      const bool stopped = sh.stop;
      lock.unlock();
      if (!stopped) {
        for (const Queued& later : sh.after) {
          if (!run(later)) break;
          report(percent_done());
        }
        while (take(&q)) {
          if (!run(q)) break;
          report(percent_done());
        }
      }
    }
  }
  if (sh.failure) std::rethrow_exception(sh.failure);
  if (sh.read_error) std::rethrow_exception(sh.read_error);
  report(100);
  return sh.ran;
}

}  // namespace ab::db
