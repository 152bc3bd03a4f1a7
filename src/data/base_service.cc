#include "data/base_service.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "config/connection_registry.h"
#include "data/base_dao.h"
#include "data/transaction_state.h"

namespace ab {
namespace {

struct Scope {
  int32_t depth = 0;
  bool lost = false;   // the transaction went with the link
  std::string reason;  // the error that met the lost link
};

std::mutex& MapMutex() {
  static std::mutex m;
  return m;
}

std::map<std::thread::id, Scope>& DepthMap() {
  static std::map<std::thread::id, Scope> map;
  return map;
}

enum class End { kNotOutermost, kOutermost, kOutermostLost };

End EndLevel(std::string* reason = nullptr) {
  std::lock_guard<std::mutex> lock(MapMutex());
  auto& map = DepthMap();
  auto it = map.find(std::this_thread::get_id());
  if (it == map.end()) return End::kNotOutermost;
  if (it->second.depth <= 1) {
    bool lost = it->second.lost;
    if (reason != nullptr) *reason = it->second.reason;
    map.erase(it);
    return lost ? End::kOutermostLost : End::kOutermost;
  }
  --it->second.depth;
  return End::kNotOutermost;
}

std::string LostTransactionMessage(const std::string& reason) {
  std::string message =
      "The transaction was rolled back when the connection to the server was lost";
  return reason.empty() ? message : message + " (" + reason + ")";
}

}  // namespace

bool ThreadTransactionLost() {
  std::lock_guard<std::mutex> lock(MapMutex());
  auto it = DepthMap().find(std::this_thread::get_id());
  return it != DepthMap().end() && it->second.lost;
}

std::string ThreadTransactionLostMessage() {
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(MapMutex());
    auto it = DepthMap().find(std::this_thread::get_id());
    if (it != DepthMap().end()) reason = it->second.reason;
  }
  return LostTransactionMessage(reason);
}

int32_t TransactionDepth() {
  std::lock_guard<std::mutex> lock(MapMutex());
  auto it = DepthMap().find(std::this_thread::get_id());
  return it == DepthMap().end() ? 0 : it->second.depth;
}

void InstallTransactionLostHook() {
  db::Connection::SetTransactionLostHook([](db::Connection& connection) {
    std::lock_guard<std::mutex> lock(MapMutex());
    auto it = DepthMap().find(std::this_thread::get_id());
    if (it == DepthMap().end() || it->second.lost) return;
    it->second.lost = true;
    it->second.reason = connection.last_error();
  });
}

void BaseService::BeginTransaction() {
  const std::thread::id id = std::this_thread::get_id();
  if (ThreadTransactionLost()) {
    // Inside a scope whose transaction is gone: count the level, start nothing.
    std::lock_guard<std::mutex> lock(MapMutex());
    ++DepthMap()[id].depth;
    return;
  }
  db::Connection& connection = ThreadConnection();
  if (!connection.InTransaction()) {
    // The level is counted before the transaction starts, so that nothing is started when the
    // map cannot take it, and taken back when the start fails.
    {
      std::lock_guard<std::mutex> lock(MapMutex());
      ++DepthMap()[id].depth;
    }
    try {
      connection.StartTransaction();
    } catch (...) {
      std::lock_guard<std::mutex> lock(MapMutex());
      auto it = DepthMap().find(id);
      if (it != DepthMap().end() && --it->second.depth <= 0) DepthMap().erase(it);
      throw;
    }
    return;
  }
  std::lock_guard<std::mutex> lock(MapMutex());
  auto it = DepthMap().find(id);
  if (it != DepthMap().end()) ++it->second.depth;
}

void BaseService::CommitTransaction() {
  std::string reason;
  switch (EndLevel(&reason)) {
    case End::kNotOutermost:
      return;
    case End::kOutermostLost:
      throw db::DbError(LostTransactionMessage(reason), 0, db::ErrorKind::kLostLink);
    case End::kOutermost:
      if (db::Connection* c = GetThreadConnection(false)) {
        try {
          c->Commit();
        } catch (...) {
          // A commit the server refused may leave the transaction open on the connection: it
          // must not be committed later by someone else's scope.
          try {
            c->Rollback();
          } catch (...) {
          }
          throw;
        }
      }
      return;
  }
}

void BaseService::RollbackTransaction() {
  if (EndLevel() != End::kOutermost) return;
  if (db::Connection* c = GetThreadConnection(false)) c->Rollback();
}

TransactionScope::TransactionScope(BaseService& service) : service_(service) {
  service_.BeginTransaction();
}

TransactionScope::~TransactionScope() {
  if (ended_) return;
  ended_ = true;
  try {
    service_.RollbackTransaction();
  } catch (...) {
    // The level is ended before the rollback reaches the server; an error of the server's
    // rollback cannot be reported from here, and the server drops the transaction with the link.
  }
}

void TransactionScope::Commit() {
  if (ended_) return;
  ended_ = true;
  service_.CommitTransaction();
}

void TransactionScope::Rollback() {
  if (ended_) return;
  ended_ = true;
  service_.RollbackTransaction();
}

}  // namespace ab
