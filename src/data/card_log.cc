#include "data/card_log.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/error.h"

namespace ab {

MemberCardLogDao& MemberCardLogDao::Instance() {
  static MemberCardLogDao instance;
  return instance;
}

namespace {

constexpr char kInsertHead[] =
    "insert into membercardlog (memberId,cardId,cardSerial,type,\t\t\trefrenceId,datetime,"
    "subbranchId,workstationId,operatorId,description) \t\t\tvalues ";
constexpr size_t kColumns = 10;

// The insert statement of `rows` rows: the one-row statement followed by more value lists.
std::string InsertText(size_t rows) {
  std::string sql = kInsertHead;
  for (size_t r = 0; r < rows; ++r) {
    sql += r == 0 ? "(" : ",(";
    for (size_t c = 0; c < kColumns; ++c) {
      if (c > 0) sql += ',';
      sql += ":p" + std::to_string(r * kColumns + c);
    }
    sql += ')';
  }
  return sql;
}

// The statement of 2^k rows, k = 0 .. 6: every batch is cut into such sizes, so a handful of
// texts serve any number of rows and each is prepared once per session.
const std::string& InsertTextOfPowerOfTwo(size_t rows) {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (size_t n = 1; n <= MemberCardLogDao::kRowsPerInsert; n *= 2) t.push_back(InsertText(n));
    return t;
  }();
  size_t k = 0;
  while ((size_t{1} << k) < rows) ++k;
  return texts.at(k);
}

void AppendParams(const MemberCardLog& log, db::Params& params) {
  params.emplace_back(log.memberId);
  params.emplace_back(log.cardId);
  params.emplace_back(log.cardSerial);
  params.emplace_back(log.type);
  params.emplace_back(log.refrenceId);
  params.push_back(db::Value::Date(log.datetime));
  params.emplace_back(log.subbranchId);
  params.emplace_back(log.workstationId);
  params.emplace_back(log.operatorId);
  params.emplace_back(log.description);
}

}  // namespace

int32_t MemberCardLogDao::insert(const MemberCardLog& log) const {
  try {
    db::Params params;
    params.reserve(kColumns);
    AppendParams(log, params);
    return static_cast<int32_t>(ExecuteInsert(InsertTextOfPowerOfTwo(1), params));
  } catch (...) {
    // A card-log row is a record of a change, never a reason to stop the change.
    return 0;
  }
}

int32_t MemberCardLogDao::insertAll(const std::vector<MemberCardLog>& logs) const {
  int32_t written = 0;
  db::Params params;
  size_t at = 0;
  while (at < logs.size()) {
    size_t rows = kRowsPerInsert;
    while (rows > logs.size() - at) rows /= 2;
    if (rows == 1) {
      if (insert(logs[at]) > 0) ++written;
      ++at;
      continue;
    }
    params.clear();
    params.reserve(rows * kColumns);
    for (size_t i = at; i < at + rows; ++i) AppendParams(logs[i], params);
    bool stored = false;
    try {
      ExecuteInsert(InsertTextOfPowerOfTwo(rows), params);
      stored = true;
    } catch (const db::DbError& e) {
      // With the link gone or the transaction rolled back by a deadlock, a row written now would
      // land outside the transaction its card change belonged to; a lock wait would only repeat.
      if (e.lost_link() || e.kind() == db::ErrorKind::kDeadlock) return written;
    } catch (...) {
    }
    if (stored) {
      written += static_cast<int32_t>(rows);
    } else {
      // One bad row fails the whole statement, which then leaves nothing behind: the rows go one
      // by one, so that only the bad ones are missing.
      for (size_t i = at; i < at + rows; ++i) {
        if (insert(logs[i]) > 0) ++written;
      }
    }
    at += rows;
  }
  return written;
}

CardLogService& CardLogService::Instance() {
  static CardLogService instance;
  return instance;
}

MemberCardLogDao* CardLogService::GetDao() { return &MemberCardLogDao::Instance(); }

int32_t CardLogService::addAll(const std::vector<MemberCardLog>& logs) {
  if (logs.empty()) return 0;
  std::optional<TransactionScope> scope;
  try {
    scope.emplace(*this);
  } catch (const Exception&) {
    return 0;  // no scope was opened, so there is none to close
  }
  try {
    int32_t written = GetDao()->insertAll(logs);
    scope->Commit();
    return written;
  } catch (const Exception&) {
    scope->Rollback();
    return 0;
  }
}

int32_t CardLogService::add(const MemberCardLog* log) {
  std::optional<TransactionScope> scope;
  try {
    scope.emplace(*this);
  } catch (const Exception&) {
    return 0;  // no scope was opened, so there is none to close
  }
  try {
    int32_t id = log != nullptr ? GetDao()->insert(*log) : 0;
    scope->Commit();
    return id;
  } catch (const Exception&) {
    scope->Rollback();
    return 0;
  }
}

}  // namespace ab
