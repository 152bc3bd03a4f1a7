// The daily card-type change job against its set-based floor, for bench/daily_change/run.sh.
//
//   bench_daily_change PORT HOME [CARDS]
//
// On the MariaDB server at 127.0.0.1:PORT (root, the sandbox password) it generates a shop of
// CARDS member cards (default 120000) over six card types whose regulations hold account rules
// with downward moves, 30 % of the cards without any activity during the past year and a year of
// card-log and expense rows (plus older history) for the others, once, in the database
// ab_daily_src. Then, in each of AB_BENCH_ROUNDS rounds (default 3), three contenders each run on
// a fresh copy of that database, in an order that rotates from round to round:
//
//   job          ScheduleService::autoChangeCardTypes() through the data layer, whose thread
//                connection opens ab_daily_job (HOME/Config.xml is written for it);
//   floor        the same moves on ab_daily_floor as set-based statements: per account rule with
//                a downward move one INSERT ... SELECT of the type-45 card-log rows and one
//                UPDATE ... JOIN of the same selection, in the job's order, in one transaction;
//   floor, once  the same on ab_daily_once with each move's selection run only once, into a
//                temporary table that the INSERT and the UPDATE join by primary key.
//
// Every copy is read through once by the job's selection statements before its contender runs
// (that is also the time the selection alone takes). After each round the three databases must
// hold the same cards moved and the same type-45 rows, and the job's cards (checksums included)
// and rows must be those of the first round.
//
// It prints the machine (cores, load, server version, the job's connection, the round trip of a
// trivial statement measured in the same run), the median, range and spread of each contender
// and the ratio of the medians, the statements the job sent, its CPU and the server's CPU during
// it, and, when the server runs with performance_schema, the server's own account of the last
// job's statements. Generation and copies are not timed. Exit status 0 when every check holds.
//
// The floors' checksum is a stand-in (see ChecksumPlaceholder): the checksums of the floors'
// databases are not compared.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "config/connection_registry.h"
#include "config/des_cipher.h"
#include "diag/operator_context.h"
#include "notify/schedule_service.h"
#include "platform/datetime.h"
#include "platform/db/connection.h"
#include "platform/file.h"
#include "platform/text.h"
#include "rules/account_rule.h"
#include "rules/register_storers.h"
#include "rules/rule.h"

namespace ab {
namespace {

constexpr char kPassword[] = "907358";
constexpr char kSourceDb[] = "ab_daily_src";
constexpr char kJobDb[] = "ab_daily_job";
constexpr char kFloorDb[] = "ab_daily_floor";
constexpr char kFloorOnceDb[] = "ab_daily_once";

using Steady = std::chrono::steady_clock;

double Seconds(Steady::time_point since) {
  return std::chrono::duration<double>(Steady::now() - since).count();
}

// User plus system CPU seconds of this process so far.
double CpuSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

db::ConnectionSettings Server(unsigned port, const std::string& database) {
  db::ConnectionSettings s;
  s.server = "127.0.0.1";
  s.port = port;
  s.user = "root";
  s.password = kPassword;
  s.database = database;
  s.charset = "gbk";
  s.multi_statements = true;
  return s;
}

int64_t Count(db::Connection& c, const std::string& sql, const db::Params& params = {}) {
  auto q = c.OpenQuery(sql, params);
  if (q->Eof() || q->IsNullAt(0)) return 0;
  return std::stoll(q->RawAt(0));
}

std::string Text(db::Connection& c, const std::string& sql) {
  auto q = c.OpenQuery(sql);
  return q->Eof() ? std::string() : q->RawAt(0);
}

// --- the shop ------------------------------------------------------------------------------

struct Down {
  int32_t to = 0;
  bool by_number = false;
  int32_t number = 0;
  bool by_money = false;
  double money = 0;
  bool enabled = true;
  int32_t up = 0;  // an upward move as well, as a shop's rules have; the job ignores it
};

struct TypeSpec {
  int32_t id;
  const char* name;  // UTF-8
  int32_t level;
  std::vector<Down> rules;
};

// Six card types in ascending level; every rule moves down to a level already processed, so
// each card is moved at most once per run. The level-1 rule has only an upward move.
const std::vector<TypeSpec>& Shop() {
  static const std::vector<TypeSpec> shop = {
      {1, "普通卡", 1, {{.to = 0, .up = 2}}},
      {2, "银卡", 2, {{.to = 1, .by_number = true, .number = 2, .up = 3}}},
      {3, "金卡", 3, {{.to = 2, .by_money = true, .money = 300, .up = 4}}},
      {4, "白金卡", 4,
       {{.to = 3, .by_number = true, .number = 3, .by_money = true, .money = 800, .up = 5}}},
      {5, "钻石卡", 5,
       {{.to = 3}, {.to = 4, .by_number = true, .number = 3, .by_money = true, .money = 1000}}},
      {6, "至尊卡", 6, {{.to = 5, .by_money = true, .money = 2000, .enabled = false}}},
  };
  return shop;
}

std::string Regulation(const TypeSpec& type) {
  std::vector<AccountRule> rules;
  rules.reserve(type.rules.size());
  int n = 0;
  for (const Down& d : type.rules) {
    AccountRule& rule = rules.emplace_back(type.id, gbk("账户规则") + std::to_string(++n));
    rule.enableRule = d.enabled;
    rule.upMember = d.up;
    rule.bySumExpense = d.up > 0;
    rule.sumExpenseLimit = 5000.0 * type.level;
    rule.downMember = d.to;
    rule.byDownNumber = d.by_number;
    rule.downNuber = d.number;
    rule.byDownMoney = d.by_money;
    rule.downMoney = d.money;
  }
  std::vector<const Rule*> pointers;
  for (const auto& r : rules) pointers.push_back(&r);
  return WriteRegulation(pointers);
}

void LoadSchema(db::Connection& c) {
  std::string text = ReadFile(std::string(AB_SOURCE_DIR) + "/sql/membership.sql");
  std::string script;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    if (line.rfind("CREATE DATABASE", 0) == 0 || line.rfind("USE ", 0) == 0) continue;
    script += line + "\n";
  }
  c.Execute(script);
}

// A card is active when this is false: 30 % of the cards have had no activity for a year.
constexpr char kInactive[] = "CRC32(CONCAT('a', c.seq)) % 100 < 30";

void Generate(db::Connection& c, int cards) {
  const std::string n = std::to_string(cards);
  for (const TypeSpec& t : Shop()) {
    c.Execute("INSERT INTO CardType (id, name, level, price, deposit, regulation, state) VALUES "
              "(:p0, :p1, :p2, :p3, :p4, :p5, 0)",
              {t.id, gbk(t.name), t.level, 100.0 * t.level, 10.0 * t.level, Regulation(t)});
  }
  c.Execute(
      "INSERT INTO MemberCard (id, serial, password, cardCategoryId, cardTypeId, memberId, "
      "activeDate, activeSubbranchId, expenseNumber, rechargeMoney, money, totalIntegral, "
      "integral, presentTotal, present, checksum, lastRechargeDate, lastExpenseDate, "
      "description, state, useNumber, price, deposit) "
      "SELECT c.seq, CONCAT('VIP', LPAD(c.seq, 8, '0')), c.seq * 31 % 1000000, 1, 1 + c.seq % 6, "
      "c.seq, CURDATE() - INTERVAL 400 + c.seq % 2500 DAY, c.seq % 5, c.seq % 300, "
      "(c.seq * 7919 % 5000000) / 100, (c.seq * 104729 % 1000000) / 100, c.seq * 13 % 100000, "
      "c.seq * 7 % 50000, (c.seq % 1000) / 10, (c.seq % 500) / 10, "
      "CAST(CRC32(CONCAT('k', c.seq)) % 2147483647 AS CHAR), "
      "CURDATE() - INTERVAL 30 + c.seq % 900 DAY + INTERVAL 36000 SECOND, "
      "CURDATE() - INTERVAL 1 + c.seq % 800 DAY + INTERVAL 43200 SECOND, "
      "IF(c.seq % 9 = 0, 'lost and replaced', '0'), 0, c.seq % 40, 100 * (1 + c.seq % 5), "
      "10 * (c.seq % 3) FROM seq_1_to_" + n + " c");
  // A year of activity of the active cards: 1 to 7 card-log rows and 1 to 5 expenses each,
  // between 1 and 364 days before today, in opening hours.
  c.Execute(
      "INSERT INTO MemberCardLog (memberId, cardId, cardSerial, type, refrenceId, datetime, "
      "subbranchId, workstationId, operatorId, description) "
      "SELECT c.seq, c.seq, CONCAT('VIP', LPAD(c.seq, 8, '0')), 40 + (c.seq + j.seq) % 4, "
      "c.seq * 10 + j.seq, CURDATE() - INTERVAL 1 + CRC32(CONCAT('d', c.seq, '.', j.seq)) % 364 "
      "DAY + INTERVAL 28800 + CRC32(CONCAT('t', c.seq, '.', j.seq)) % 36000 SECOND, c.seq % 5, "
      "c.seq % 12, 1 + c.seq % 9, CONCAT('op ', j.seq) "
      "FROM seq_1_to_" + n + " c JOIN seq_1_to_7 j ON j.seq <= 1 + CRC32(CONCAT('l', c.seq)) % 7 "
      "WHERE NOT (" + kInactive + ")");
  c.Execute(
      "INSERT INTO MemberExpense (serial, memberId, memberCardId, cardSerial, sumMoney, rebate, "
      "totalMoney, deductions, integral, subbranchId, workstationId, operatorId, datetime, "
      "description) "
      "SELECT CONCAT('XF', c.seq, '-', j.seq), c.seq, c.seq, CONCAT('VIP', LPAD(c.seq, 8, '0')), "
      "20 + CRC32(CONCAT('m', c.seq, '.', j.seq)) % 600, 0.95, "
      "0.95 * (20 + CRC32(CONCAT('m', c.seq, '.', j.seq)) % 600), 0, "
      "(20 + CRC32(CONCAT('m', c.seq, '.', j.seq)) % 600) DIV 10, "
      "c.seq % 5, c.seq % 12, 1 + c.seq % 9, CURDATE() - INTERVAL 1 + "
      "CRC32(CONCAT('x', c.seq, '.', j.seq)) % 364 DAY + INTERVAL 28800 + "
      "CRC32(CONCAT('y', c.seq, '.', j.seq)) % 36000 SECOND, 'service' "
      "FROM seq_1_to_" + n + " c JOIN seq_1_to_5 j ON j.seq <= 1 + CRC32(CONCAT('e', c.seq)) % 5 "
      "WHERE NOT (" + kInactive + ")");
  // Older history of every card: two card-log rows and one expense 370 to 1469 days ago.
  c.Execute(
      "INSERT INTO MemberCardLog (memberId, cardId, cardSerial, type, refrenceId, datetime, "
      "subbranchId, workstationId, operatorId, description) "
      "SELECT c.seq, c.seq, CONCAT('VIP', LPAD(c.seq, 8, '0')), 40 + j.seq, 0, "
      "CURDATE() - INTERVAL 370 + CRC32(CONCAT('o', c.seq, '.', j.seq)) % 1100 DAY + INTERVAL "
      "40000 SECOND, c.seq % 5, c.seq % 12, 1 + c.seq % 9, 'old' "
      "FROM seq_1_to_" + n + " c JOIN seq_1_to_2 j");
  c.Execute(
      "INSERT INTO MemberExpense (serial, memberId, memberCardId, cardSerial, sumMoney, rebate, "
      "totalMoney, datetime, description) "
      "SELECT CONCAT('XO', c.seq), c.seq, c.seq, CONCAT('VIP', LPAD(c.seq, 8, '0')), 200, 1, 200, "
      "CURDATE() - INTERVAL 370 + CRC32(CONCAT('p', c.seq)) % 1100 DAY + INTERVAL 50000 SECOND, "
      "'old' FROM seq_1_to_" + n + " c");
}

// Copies every table of `from` into `to` (structure with its indexes, then the rows).
void CopyDatabase(db::Connection& c, const std::string& from, const std::string& to) {
  c.Execute("DROP DATABASE IF EXISTS `" + to + "`");
  c.Execute("CREATE DATABASE `" + to + "` DEFAULT CHARACTER SET gbk");
  std::vector<std::string> tables;
  auto q = c.OpenQuery(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = :p0", {from});
  for (; !q->Eof(); q->Next()) tables.push_back(q->RawAt(0));
  for (const std::string& t : tables) {
    c.Execute("CREATE TABLE `" + to + "`.`" + t + "` LIKE `" + from + "`.`" + t + "`");
    c.Execute("INSERT INTO `" + to + "`.`" + t + "` SELECT * FROM `" + from + "`.`" + t + "`");
  }
  for (const std::string& t : tables) c.Execute("ANALYZE TABLE `" + to + "`.`" + t + "`");
}

// --- the selection of the job, as the floor writes it --------------------------------------

// The selection of MemberCardDao::selectInactiveCards: FROM ... WHERE, with the markers of the
// two windows, the card type, the log-count and the expense limits in this order.
constexpr char kJoins[] =
    " LEFT JOIN (SELECT cardId, COUNT(cardId) AS cu FROM MemberCardLog"
    " WHERE datetime >= :p0 AND datetime <= :p1 GROUP BY cardId) ml ON ml.cardId = m.id"
    " LEFT JOIN (SELECT memberCardId, SUM(totalMoney) AS tmoney FROM MemberExpense"
    " WHERE datetime >= :p2 AND datetime <= :p3 GROUP BY memberCardId) me"
    " ON me.memberCardId = m.id";
const std::string kSelection = std::string(" FROM MemberCard m") + kJoins;
constexpr char kSelectionWhere[] =
    " m.cardTypeId = :p4 AND (ml.cu IS NULL OR ml.cu < :p5)"
    " AND (me.tmoney IS NULL OR me.tmoney < :p6)";

struct Move {
  int32_t from_type;
  int32_t to_type;
  int32_t max_log_count;
  double max_expense;
};

// The moves of the job in its order: card types by level, account rules in document order,
// those with a downward move.
std::vector<Move> Moves(db::Connection& c) {
  std::vector<std::pair<int32_t, std::string>> types;
  auto q = c.OpenQuery("SELECT id, regulation FROM CardType ORDER BY level");
  for (; !q->Eof(); q->Next()) types.emplace_back(q->AsInteger("id"), q->AsString("regulation"));
  std::vector<Move> moves;
  for (const auto& [id, regulation] : types) {
    std::optional<RuleList> rules = readRules(regulation);
    if (!rules) continue;
    for (const auto& rule : *rules) {
      if (rule->type != kAccountRuleType) continue;
      const auto& a = static_cast<const AccountRule&>(*rule);
      if (a.downMember <= 0) continue;
      moves.push_back({id, a.downMember, a.byDownNumber ? a.downNuber : 0,
                       a.byDownMoney ? a.downMoney : 0});
    }
  }
  return moves;
}

db::Params SelectionParams(const Move& m, DateTime from, DateTime to) {
  return {db::Value::Date(from), db::Value::Date(to), db::Value::Date(from), db::Value::Date(to),
          m.from_type, m.max_log_count, m.max_expense};
}

// A stand-in for CardChecksum: CRC-32 of the same balances and dates, folded to a non-negative
// 32-bit number as ChecksumOfCrc does, but over SQL's own number and date texts (not the
// system's FloatToStr and short date format), so its values differ from the job's. It costs what
// a checksum computed in the statement costs.
std::string ChecksumPlaceholder() {
  const std::string crc =
      "CRC32(CONCAT(" + std::to_string(checksumPrefix) +
      ", m.money, m.rechargeMoney, m.integral, m.totalIntegral, m.present, m.presentTotal,"
      " IFNULL(DATE_FORMAT(m.lastExpenseDate, '%Y/%c/%e'), ''),"
      " IFNULL(DATE_FORMAT(m.lastRechargeDate, '%Y/%c/%e'), '')))";
  return "CAST(IF(" + crc + " >= 2147483648, 4294967296 - " + crc + ", " + crc + ") AS CHAR)";
}

struct FloorResult {
  double seconds = 0;
  int64_t selected = 0;  // rows matched by the UPDATEs
  int64_t logged = 0;    // rows written by the INSERTs
  int statements = 0;
};

FloorResult Floor(db::Connection& c, DateTime from, DateTime to) {
  FloorResult r;
  auto start = Steady::now();
  c.StartTransaction();
  std::vector<Move> moves = Moves(c);
  r.statements += 1;
  const std::string insert =
      std::string("INSERT INTO MemberCardLog (memberId, cardId, cardSerial, type, refrenceId,"
                  " datetime, subbranchId, workstationId, operatorId, description)"
                  " SELECT m.memberId, m.id, m.serial, 45, 0, NOW(), -1, -1, -2,"
                  " (SELECT IFNULL(name, '') FROM CardType WHERE id = :p7)") +
      kSelection + " WHERE" + kSelectionWhere;
  const std::string update =
      std::string("UPDATE MemberCard m") + kJoins +
      " SET m.cardTypeId = :p7, m.useNumber = m.useNumber + 1, m.validity = NULL, m.checksum = " +
      ChecksumPlaceholder() + " WHERE" + kSelectionWhere;
  for (const Move& m : moves) {
    // The log rows first: they are dated now, after the window, so the UPDATE that follows
    // selects the same cards. The description's marker comes first in the text.
    r.logged += static_cast<int64_t>(c.Execute(
        insert, {m.to_type, db::Value::Date(from), db::Value::Date(to), db::Value::Date(from),
                 db::Value::Date(to), m.from_type, m.max_log_count, m.max_expense}));
    r.selected += static_cast<int64_t>(c.Execute(
        update, {db::Value::Date(from), db::Value::Date(to), db::Value::Date(from),
                 db::Value::Date(to), m.to_type, m.from_type, m.max_log_count, m.max_expense}));
    r.statements += 2;
  }
  c.Commit();
  r.seconds = Seconds(start);
  return r;
}

// The tighter floor: per move the selection is run once, into a temporary table of card ids,
// and the log rows and the card update join it by primary key (four statements a move).
FloorResult FloorOnce(db::Connection& c, DateTime from, DateTime to) {
  FloorResult r;
  auto start = Steady::now();
  c.StartTransaction();
  std::vector<Move> moves = Moves(c);
  r.statements += 1;
  const std::string select = std::string("CREATE TEMPORARY TABLE bench_selected (PRIMARY KEY (id))"
                                         " SELECT m.id") +
                             kSelection + " WHERE" + kSelectionWhere;
  const std::string insert =
      "INSERT INTO MemberCardLog (memberId, cardId, cardSerial, type, refrenceId, datetime,"
      " subbranchId, workstationId, operatorId, description)"
      " SELECT m.memberId, m.id, m.serial, 45, 0, NOW(), -1, -1, -2,"
      " (SELECT IFNULL(name, '') FROM CardType WHERE id = :p0)"
      " FROM bench_selected s JOIN MemberCard m ON m.id = s.id";
  const std::string update =
      "UPDATE MemberCard m JOIN bench_selected s ON s.id = m.id"
      " SET m.cardTypeId = :p0, m.useNumber = m.useNumber + 1, m.validity = NULL, m.checksum = " +
      ChecksumPlaceholder();
  for (const Move& m : moves) {
    c.Execute(select, SelectionParams(m, from, to));
    r.logged += static_cast<int64_t>(c.Execute(insert, {m.to_type}));
    r.selected += static_cast<int64_t>(c.Execute(update, {m.to_type}));
    c.Execute("DROP TEMPORARY TABLE bench_selected");
    r.statements += 4;
  }
  c.Commit();
  r.seconds = Seconds(start);
  return r;
}

// The job's own selection statements (MemberCardDao::selectInactiveCards's text), rows fetched
// into memory, on the untouched copy: the share of the job's time the server spends selecting.
// Every move is selected from the starting data, so a card that an earlier rule of the same card
// type would have moved is counted again.
std::pair<double, int64_t> SelectionOnly(db::Connection& c, DateTime from, DateTime to) {
  const std::string select =
      "SELECT m.* FROM MemberCard m \tLEFT JOIN (SELECT cardId,COUNT(cardId) AS cu FROM "
      "MemberCardLog \t\tWHERE datetime >= :p0 AND datetime <= :p1 GROUP BY cardId) ml \tON "
      "ml.cardId=m.id \tLEFT JOIN (SELECT memberCardId, SUM(totalMoney) AS tmoney FROM "
      "MemberExpense \t\tWHERE datetime >= :p2 AND datetime <= :p3 GROUP BY memberCardId) me "
      "\tON me.memberCardId=m.id \tWHERE  m.cardTypeId=:p4 \tAND (ml.cu IS NULL OR ml.cu < :p5) "
      "\tAND (me.tmoney IS NULL OR me.tmoney < :p6)";
  std::vector<Move> moves = Moves(c);
  int64_t rows = 0;
  auto start = Steady::now();
  for (const Move& m : moves) {
    rows += static_cast<int64_t>(c.OpenQuery(select, SelectionParams(m, from, to))->RowCount());
  }
  return {Seconds(start), rows};
}

int64_t GlobalStatus(db::Connection& c, const std::string& name) {
  auto q = c.OpenQuery("SHOW GLOBAL STATUS LIKE :p0", {name});
  return q->Eof() ? 0 : std::stoll(q->RawAt(1));
}

// How database `db` ended against the job's: the same cards moved and stored, the same type-45
// rows (card, member, serial, description and stamps; their times differ).
struct Check {
  int64_t cards = 0;
  int64_t differing = 0;  // cards whose (cardTypeId, useNumber) differ from the job's database
  int64_t log45 = 0;
  int64_t unmatched = 0;  // groups of type-45 rows of the job's database not found here
};

Check CompareWithJob(db::Connection& c, const std::string& db) {
  const std::string job = std::string("`") + kJobDb + "`.", other = "`" + db + "`.";
  auto grouped = [](const std::string& d) {
    return "(SELECT cardId, memberId, cardSerial, description, operatorId, subbranchId, "
           "workstationId, COUNT(*) AS n FROM " + d +
           "MemberCardLog WHERE type = 45 GROUP BY cardId, memberId, cardSerial, description, "
           "operatorId, subbranchId, workstationId)";
  };
  Check r;
  r.cards = Count(c, "SELECT COUNT(*) FROM " + other + "MemberCard");
  r.differing = Count(c, "SELECT COUNT(*) FROM " + job + "MemberCard x JOIN " + other +
                             "MemberCard y ON y.id = x.id WHERE x.cardTypeId <> y.cardTypeId OR "
                             "x.useNumber <> y.useNumber");
  r.log45 = Count(c, "SELECT COUNT(*) FROM " + other + "MemberCardLog WHERE type = 45");
  r.unmatched = Count(
      c, "SELECT COUNT(*) FROM " + grouped(job) + " x LEFT JOIN " + grouped(other) +
             " y ON y.cardId = x.cardId AND y.memberId = x.memberId AND y.cardSerial = "
             "x.cardSerial AND y.description = x.description AND y.operatorId = x.operatorId "
             "AND y.subbranchId = x.subbranchId AND y.workstationId = x.workstationId AND "
             "y.n = x.n WHERE y.cardId IS NULL");
  return r;
}

void UseThroughRegistry(const std::string& home, unsigned port) {
  std::string path = home + "/Config.xml";
  WriteFileAtomic(path,
                  "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<SysConfig><Database>"
                  "<Server>127.0.0.1</Server><Port>" + std::to_string(port) +
                      "</Port><UserName>root</UserName><Password>" +
                      DES_EncryptHex(kPassword, kCredentialKey) + "</Password><Database>" +
                      kJobDb + "</Database></Database></SysConfig>",
                  0600);
  ConnectionRegistry::Instance().ReleaseAllConnections();
  TConfigFile::GetInstance().Reset(path);
}

double Mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// --- figures -------------------------------------------------------------------------------

struct Spread {
  double median = 0, min = 0, max = 0;
  size_t n = 0;
};

Spread Of(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.n = v.size();
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// CPU seconds the server process has used so far, from /proc (its pid file names it); nullopt
// when the server is not a process of this machine that this user may read.
class ServerProcess {
 public:
  explicit ServerProcess(db::Connection& c) {
    std::ifstream pid_file(Text(c, "SELECT @@pid_file"));
    pid_file >> pid_;
  }
  std::optional<double> CpuSeconds() const {
    if (pid_ <= 0) return std::nullopt;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 .. 15 of stat; utime and stime are the 14th and 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

 private:
  long pid_ = 0;
};

// Microseconds of `n` round trips of a trivial statement on a connection like the job's.
std::vector<double> RoundTrips(unsigned port, int n) {
  db::Connection c(Server(port, ""));
  c.Open();
  c.Execute("DO 1");
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto start = Steady::now();
    c.Execute("DO 1");
    us.push_back(Seconds(start) * 1e6);
  }
  return us;
}

std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return buf;
}

// The job's database in a few numbers: its cards (type, use count, checksum) and its type-45
// rows without their times, each folded into a count and a sum of CRCs.
struct Fingerprint {
  int64_t cards = 0, card_crc = 0, rows = 0, row_crc = 0;
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint FingerprintOf(db::Connection& c, const std::string& db) {
  Fingerprint f;
  const std::string d = "`" + db + "`.";
  auto q = c.OpenQuery("SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', id, cardTypeId, useNumber, "
                       "IFNULL(checksum, 'NULL'), IFNULL(validity, 'NULL')))) FROM " + d +
                       "MemberCard");
  f.cards = std::stoll(q->RawAt(0));
  f.card_crc = std::stoll(q->RawAt(1));
  auto r = c.OpenQuery("SELECT COUNT(*), IFNULL(SUM(CRC32(CONCAT_WS('|', memberId, cardId, "
                       "cardSerial, refrenceId, subbranchId, workstationId, operatorId, "
                       "description))), 0) FROM " + d + "MemberCardLog WHERE type = 45");
  f.rows = std::stoll(r->RawAt(0));
  f.row_crc = std::stoll(r->RawAt(1));
  return f;
}

// --- the contenders ------------------------------------------------------------------------

struct JobRun {
  double seconds = 0;
  double cpu = 0;
  std::optional<double> server_cpu;
  int32_t selected = 0;
  int64_t statements = 0, executions = 0, prepares = 0;
  long peak_rss_kb = 0;
  std::vector<std::string> server_view;  // lines, when performance_schema is on
};

// The prepared statements of the job's connection as the server counted them, while the
// connection is still open, and the digests of the job's text statements.
std::vector<std::string> ServerView(db::Connection& admin) {
  std::vector<std::string> lines;
  // Rows of (count, seconds, rows, text).
  auto add = [&](const char* kind, db::Query& q) {
    for (; !q.Eof(); q.Next()) {
      double n = std::stod(q.RawAt(0)), s = std::stod(q.RawAt(1));
      char buf[512];
      std::snprintf(buf, sizeof buf, "  %-8s %8.0f x %7.1f us = %7.3f s  rows %9s  %s", kind, n,
                    n > 0 ? s * 1e6 / n : 0.0, s, q.RawAt(2).c_str(), q.RawAt(3).c_str());
      lines.emplace_back(buf);
    }
  };
  add("prepared",
      *admin.OpenQuery("SELECT COUNT_EXECUTE, SUM_TIMER_EXECUTE / 1e12, SUM_ROWS_AFFECTED, "
                       "REPLACE(REPLACE(LEFT(SQL_TEXT, 60), '\\t', ' '), '\\n', ' ') "
                       "FROM performance_schema.prepared_statements_instances "
                       "WHERE COUNT_EXECUTE > 0 ORDER BY SUM_TIMER_EXECUTE DESC LIMIT 8"));
  add("text", *admin.OpenQuery(
                  "SELECT COUNT_STAR, SUM_TIMER_WAIT / 1e12, SUM_ROWS_AFFECTED + SUM_ROWS_SENT, "
                  "LEFT(DIGEST_TEXT, 60) FROM "
                  "performance_schema.events_statements_summary_by_digest WHERE SCHEMA_NAME = :p0 "
                  "ORDER BY SUM_TIMER_WAIT DESC LIMIT 6",
                  {std::string(kJobDb)}));
  return lines;
}

JobRun RunJob(db::Connection& admin, const ServerProcess& server, const std::string& home,
              unsigned port, bool server_view) {
  JobRun r;
  UseThroughRegistry(home, port);
  ScheduleService schedule(RealClock());
  if (server_view) {
    admin.Execute("TRUNCATE performance_schema.events_statements_summary_by_digest");
  }
  int64_t questions = GlobalStatus(admin, "Questions");
  int64_t executions = GlobalStatus(admin, "Com_stmt_execute");
  int64_t prepares = GlobalStatus(admin, "Com_stmt_prepare");
  std::optional<double> server_before = server.CpuSeconds();
  double cpu_before = CpuSeconds();
  auto start = Steady::now();
  r.selected = schedule.autoChangeCardTypes();
  r.seconds = Seconds(start);
  r.cpu = CpuSeconds() - cpu_before;
  if (auto after = server.CpuSeconds(); after && server_before) {
    r.server_cpu = *after - *server_before;
  }
  // The three status queries count themselves once each.
  r.statements = GlobalStatus(admin, "Questions") - questions - 3;
  r.executions = GlobalStatus(admin, "Com_stmt_execute") - executions;
  r.prepares = GlobalStatus(admin, "Com_stmt_prepare") - prepares;
  r.peak_rss_kb = PeakRssKb();
  if (server_view) r.server_view = ServerView(admin);
  ConnectionRegistry::Instance().ReleaseAllConnections();
  return r;
}

// --- the run -------------------------------------------------------------------------------

int Run(unsigned port, const std::string& home, int cards, int rounds) {
  RegisterRuleStorers();
  db::Connection admin(Server(port, ""));
  admin.Open();
  ServerProcess server(admin);
  const std::string load_before = LoadAverage();

  std::fprintf(stderr, "generating %d cards in %s ...\n", cards, kSourceDb);
  auto gen_start = Steady::now();
  admin.Execute(std::string("DROP DATABASE IF EXISTS `") + kSourceDb + "`");
  admin.Execute(std::string("CREATE DATABASE `") + kSourceDb + "` DEFAULT CHARACTER SET gbk");
  {
    db::Connection src(Server(port, kSourceDb));
    src.Open();
    LoadSchema(src);
    Generate(src, cards);
    for (const char* t : {"CardType", "MemberCard", "MemberCardLog", "MemberExpense"}) {
      src.Execute(std::string("ANALYZE TABLE ") + t);
    }
  }
  std::fprintf(stderr, "generated in %.1f s\n", Seconds(gen_start));

  const DateTime to = DateOf(RealClock().Now());
  const DateTime from = to - 365;
  const std::string window = "datetime >= :p0 AND datetime <= :p1";
  const db::Params wp = {db::Value::Date(from), db::Value::Date(to)};
  db::Connection src(Server(port, kSourceDb));
  src.Open();
  int64_t active = cards - Count(src, "SELECT COUNT(*) FROM seq_1_to_" + std::to_string(cards) +
                                          " c WHERE " + kInactive);
  int64_t logs = Count(src, "SELECT COUNT(*) FROM MemberCardLog");
  int64_t logs_window = Count(src, "SELECT COUNT(*) FROM MemberCardLog WHERE " + window, wp);
  int64_t expenses = Count(src, "SELECT COUNT(*) FROM MemberExpense");
  int64_t expenses_window = Count(src, "SELECT COUNT(*) FROM MemberExpense WHERE " + window, wp);
  std::vector<Move> moves = Moves(src);

  std::vector<double> rtt = RoundTrips(port, 500);

  enum Contender { kJob, kFloor, kOnce };
  const char* kDatabase[] = {kJobDb, kFloorDb, kFloorOnceDb};
  std::vector<double> times[3], selection;
  std::vector<JobRun> jobs;
  FloorResult last_floor, last_once;
  std::optional<Fingerprint> first_job;
  bool same = true;
  std::vector<std::string> problems;
  std::vector<double> floor_server_cpu;
  std::optional<double> selection_server_cpu;  // of the last job copy's selection statements

  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      auto who = static_cast<Contender>((k + round) % 3);
      const std::string db = kDatabase[who];
      std::fprintf(stderr, "round %d: copying into %s ...\n", round + 1, db.c_str());
      CopyDatabase(admin, kSourceDb, db);
      db::Connection c(Server(port, db));
      c.Open();
      std::optional<double> server_before = server.CpuSeconds();
      auto [select_s, select_rows] = SelectionOnly(c, from, to);
      std::optional<double> server_after = server.CpuSeconds();
      if (who == kJob) {
        selection.push_back(select_s);
        if (server_before && server_after) selection_server_cpu = *server_after - *server_before;
      }
      std::fprintf(stderr, "round %d: %s ...\n", round + 1,
                   who == kJob ? "the job" : who == kFloor ? "the floor" : "the floor, once");
      if (who == kJob) {
        c.Close();
        bool server_view =
            round == rounds - 1 && Text(admin, "SELECT @@performance_schema") == "1";
        jobs.push_back(RunJob(admin, server, home, port, server_view));
        times[kJob].push_back(jobs.back().seconds);
      } else {
        std::optional<double> before = server.CpuSeconds();
        FloorResult f = who == kFloor ? Floor(c, from, to) : FloorOnce(c, from, to);
        std::optional<double> after = server.CpuSeconds();
        if (who == kFloor && before && after) floor_server_cpu.push_back(*after - *before);
        times[who].push_back(f.seconds);
        (who == kFloor ? last_floor : last_once) = f;
      }
    }
    // The round's check.
    const JobRun& job = jobs.back();
    int64_t log45 = Count(admin, std::string("SELECT COUNT(*) FROM `") + kJobDb +
                                     "`.MemberCardLog WHERE type = 45");
    for (auto [db, f] : {std::pair{kFloorDb, &last_floor}, std::pair{kFloorOnceDb, &last_once}}) {
      Check k = CompareWithJob(admin, db);
      if (!(k.cards == cards && k.differing == 0 && k.log45 == log45 && k.unmatched == 0 &&
            f->selected == job.selected && f->logged == log45)) {
        same = false;
        problems.push_back("round " + std::to_string(round + 1) + ": " + db + " differs: " +
                           std::to_string(k.differing) + " cards, " +
                           std::to_string(k.unmatched) + " row groups, " +
                           std::to_string(f->selected) + " selected against the job's " +
                           std::to_string(job.selected));
      }
    }
    Fingerprint fp = FingerprintOf(admin, kJobDb);
    if (!first_job) first_job = fp;
    if (!(fp == *first_job) || fp.rows != job.selected) {
      same = false;
      problems.push_back("round " + std::to_string(round + 1) +
                         ": the job's cards or rows differ from the first round's");
    }
  }

  // The moves of the last job against the untouched source.
  const std::string J = std::string("`") + kJobDb + "`.";
  const std::string S = std::string("`") + kSourceDb + "`.";
  int64_t moved = Count(admin, "SELECT COUNT(*) FROM " + J + "MemberCard x JOIN " + S +
                                   "MemberCard o ON o.id = x.id WHERE x.cardTypeId <> o.cardTypeId");
  int64_t stored = Count(admin, "SELECT COUNT(*) FROM " + J + "MemberCard x JOIN " + S +
                                    "MemberCard o ON o.id = x.id WHERE x.useNumber <> o.useNumber");
  std::map<std::pair<int, int>, int64_t> transitions;
  {
    auto q = admin.OpenQuery("SELECT o.cardTypeId, x.cardTypeId, COUNT(*) FROM " + J +
                             "MemberCard x JOIN " + S + "MemberCard o ON o.id = x.id WHERE "
                             "x.cardTypeId <> o.cardTypeId GROUP BY 1, 2 ORDER BY 1, 2");
    for (; !q->Eof(); q->Next()) {
      transitions[{std::stoi(q->RawAt(0)), std::stoi(q->RawAt(1))}] = std::stoll(q->RawAt(2));
    }
  }
  std::vector<double> rtt_after = RoundTrips(port, 500);
  rtt.insert(rtt.end(), rtt_after.begin(), rtt_after.end());
  const std::string version = Text(admin, "SELECT VERSION()");
  const std::string load_after = LoadAverage();

  // --- report ---
  const JobRun& job = jobs.back();
  Spread j = Of(times[kJob]), fl = Of(times[kFloor]), on = Of(times[kOnce]), se = Of(selection);
  double rtt_median = Of(rtt).median;
  std::printf("daily card-type change benchmark (%d rounds, this machine)\n", rounds);
  std::printf("machine: %u cores; load average %s before, %s after; server %s; the job's "
              "connection: TCP 127.0.0.1:%u\n",
              std::thread::hardware_concurrency(), load_before.c_str(), load_after.c_str(),
              version.c_str(), port);
  std::printf("round trip of a trivial statement (DO 1) on such a connection: median %.1f us, "
              "90th percentile %.1f us (%zu, before and after the rounds)\n",
              rtt_median, Percentile(rtt, 0.9), rtt.size());
  std::printf("shop: %d cards over %zu card types, %zu down moves; %lld active cards (%.0f %%)\n",
              cards, Shop().size(), moves.size(), static_cast<long long>(active),
              100.0 * static_cast<double>(active) / cards);
  std::printf("      card log %lld rows (%lld in the window), expenses %lld rows (%lld in the "
              "window); window %s .. %s\n",
              static_cast<long long>(logs), static_cast<long long>(logs_window),
              static_cast<long long>(expenses), static_cast<long long>(expenses_window),
              DateTimeToStr(from).c_str(), DateTimeToStr(to).c_str());
  std::printf("\n");
  std::printf("%-48s %8s %8s %8s %7s  %s\n", "seconds, each on a fresh copy", "median", "min",
              "max", "spread", "runs in order");
  auto row = [](const char* name, const Spread& s, const std::vector<double>& all) {
    std::string runs;
    for (double t : all) {
      char b[16];
      std::snprintf(b, sizeof b, " %.3f", t);
      runs += b;
    }
    std::printf("%-48s %8.3f %8.3f %8.3f %6.1f%% %s\n", name, s.median, s.min, s.max,
                s.median > 0 ? 100.0 * (s.max - s.min) / s.median : 0.0, runs.c_str());
  };
  row("job: ScheduleService::autoChangeCardTypes", j, times[kJob]);
  row("floor: per move INSERT...SELECT + UPDATE...JOIN", fl, times[kFloor]);
  row("floor, selection once: temp table + 2 a move", on, times[kOnce]);
  row("selection statements alone (the job's text)", se, selection);
  std::printf("\n");
  double ratio = j.median / fl.median;
  std::printf("ratio of medians job / floor: %.2f (target: 2.00 or less) -> %s\n", ratio,
              ratio <= 2.0 ? "met" : "missed");
  std::printf("ratio of medians job / floor with the selection once: %.2f\n",
              j.median / on.median);
  std::printf("job (last run): %d cards selected, %.0f cards/s; %lld statements (%.2f a card): "
              "%lld prepared executions, %lld prepares\n",
              job.selected, job.selected / job.seconds, static_cast<long long>(job.statements),
              job.selected ? static_cast<double>(job.statements) / job.selected : 0.0,
              static_cast<long long>(job.executions), static_cast<long long>(job.prepares));
  std::printf("     %.1f us a card outside the selection (median job - median selection); its "
              "own CPU %.2f s (%.1f us a card)",
              job.selected ? (j.median - se.median) * 1e6 / job.selected : 0.0, job.cpu,
              job.selected ? job.cpu * 1e6 / job.selected : 0.0);
  if (job.server_cpu) {
    std::printf(";\n     the server's CPU %.2f s", *job.server_cpu);
    if (selection_server_cpu && job.selected) {
      std::printf(", %.2f s of it for the selection statements alone, %.1f us a card outside it",
                  *selection_server_cpu,
                  (*job.server_cpu - *selection_server_cpu) * 1e6 / job.selected);
    }
  }
  std::printf(";\n     its statements x the median round trip: %.2f s; peak RSS %.1f MB\n",
              static_cast<double>(job.statements) * rtt_median / 1e6, Mb(job.peak_rss_kb));
  if (!floor_server_cpu.empty()) {
    std::printf("floor: the server's CPU %.2f s (median of %zu)\n", Of(floor_server_cpu).median,
                floor_server_cpu.size());
  }
  if (!job.server_view.empty()) {
    std::printf("\nthe server's account of the last job (performance_schema):\n");
    for (const auto& line : job.server_view) std::printf("%s\n", line.c_str());
  }
  std::printf("\n");
  std::printf("moves:");
  for (const auto& [k, v] : transitions) {
    std::printf(" %d->%d %lld", k.first, k.second, static_cast<long long>(v));
  }
  std::printf("\n");
  std::printf("job's database (last round): %lld cards moved, %lld stored, %d selected, %lld "
              "type-45 rows\n",
              static_cast<long long>(moved), static_cast<long long>(stored), job.selected,
              static_cast<long long>(first_job ? first_job->rows : 0));
  for (const auto& p : problems) std::printf("  %s\n", p.c_str());
  std::printf("check: %s\n",
              same ? "in every round the same cards moved and the same rows written in all three "
                     "databases, the job's checksums as in the first round"
                   : "MISMATCH");
  return same ? 0 : 1;
}

}  // namespace
}  // namespace ab

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT HOME [CARDS]\n", argv[0]);
    return 2;
  }
  try {
    int cards = argc > 3 ? std::atoi(argv[3]) : 120000;
    if (cards < 1) cards = 120000;
    const char* rounds_env = std::getenv("AB_BENCH_ROUNDS");
    int rounds = rounds_env ? std::atoi(rounds_env) : 3;
    if (rounds < 1) rounds = 3;
    return ab::Run(static_cast<unsigned>(std::atoi(argv[1])), argv[2], cards, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_daily_change: %s\n", e.what());
    return 1;
  }
}
