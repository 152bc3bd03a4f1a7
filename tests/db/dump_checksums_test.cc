// The checksum trailer of a dump: its lines read back, and its checksums against the server's
// own CRC32() over the documented row bytes, which is computed without any of our code.

#include "platform/db/dump_checksums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/connection.h"
#include "platform/db/dump_writer.h"
#include "platform/text.h"
#include "support/dump_fixture.h"
#include "support/sinks.h"
#include "support/test_database.h"

namespace ab {
namespace {

using db::ChecksumTrailer;
using db::ChecksumTrailerParser;
using testing::TestDatabase;

// Feeds every "-- " line of `script` to a parser, as the backup check does.
std::optional<ChecksumTrailer> ReadTrailer(const std::string& script) {
  // Lines go to the parser in script order with 1-based numbers; last() is read only once every
  // line has been fed, and an empty result means no complete block was found.
  ChecksumTrailerParser parser;
  size_t pos = 0;
  uint64_t number = 1;
  while (pos < script.size()) {
    size_t eol = script.find('\n', pos);
    // The line excludes its '\n' but keeps a '\r' from a CR LF end, so the parser sees lines
    // ending in '\r' in the CR LF case and in every dump.
    std::string line = script.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    // rfind with position 0 is a prefix test: only lines beginning "-- " are fed.
    if (line.rfind("-- ", 0) == 0) parser.Line(line, number);
    // A final line without '\n' ends the loop instead of searching again from npos + 1.
    pos = eol == std::string::npos ? script.size() : eol + 1;
    ++number;
  }
  if (!parser.last()) return std::nullopt;
  return parser.last()->trailer;
}

// The documented SQL form, run by the server: count and sum of CRC32 over the row bytes.
db::TableChecksum ServerChecksum(db::Connection& c, const std::string& table) {
  std::string parts;
  // Generated columns are left out, and columns come in ordinal order so that the concatenation
  // follows the table's column order.
  for (auto q = c.OpenQuery(
           "SELECT COLUMN_NAME, DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
           "DATABASE() AND TABLE_NAME = :p0 AND IS_GENERATED <> 'ALWAYS' "
           "ORDER BY ORDINAL_POSITION",
           {table});
       !q->Eof(); q->Next()) {
    std::string col = db::QuoteName(q->RawAt(0));
    // FLOAT values enter through a DOUBLE cast, so their bytes are those of the DOUBLE text form.
    if (LowerCase(q->RawAt(1)) == "float") col = "CAST(" + col + " AS DOUBLE)";
    std::string b = "CAST(" + col + " AS BINARY)";
    // Each value becomes its byte length, ':' and its bytes, and NULL becomes 'N'; rows ('ab','c')
    // and ('a','bc') give "2:ab1:c" and "1:a2:bc", which differ, and NULL gives "N" while '' gives
    // "0:".
    parts += std::string(parts.empty() ? "" : ", ") + "IFNULL(CONCAT(LENGTH(" + b + "), ':', " +
             b + "), 'N')";
  }
  // A fixed UTC zone makes TIMESTAMP values render as the same bytes whatever the server's own
  // zone is.
  c.Execute("SET SESSION time_zone='+00:00', sql_mode=''");
  // SUM over no rows is NULL, so COALESCE gives 0 for an empty table, matching an entry with 0
  // rows and sum 0.
  auto q = c.OpenQuery("SELECT COUNT(*), COALESCE(SUM(CRC32(CONCAT(" + parts + "))), 0) FROM " +
                       db::QuoteName(table));
  return {table, std::stoull(q->RawAt(0)), std::stoull(q->RawAt(1))};
}

TEST(ChecksumTrailerTest, EveryTableAndObjectReadsBackFromItsLines) {
  ChecksumTrailer t;
  t.version = 1;
  // Names holding a backquote, a NUL byte, a newline and a GBK trail byte that equals '`' exercise
  // both the quoted and the hexadecimal forms of the lines.
  t.tables = {{"CardType", 12, 51515151515},
              {"\xBB\xE1\xD4\xB1\x81\x60", 0, 0},  // GBK, the last character ending in "`"
              {"a`b", 1, 7},
              {std::string("new\nline\0", 9), 2, 3}};
  t.objects = {{"view", "v`1"}, {"trigger", "\xD5\x5C"}, {"function", "f"},
               {"procedure", "p"}, {"package-body", "pk"}, {"event", "e"}};
  std::string text = db::FormatChecksumTrailer(t);
  for (size_t eol = text.find('\n'); eol != std::string::npos; eol = text.find('\n', eol + 1)) {
    EXPECT_EQ(text[eol - 1], '\r') << "every line ends in CR LF";
  }
  auto back = ReadTrailer(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->version, 1);
  EXPECT_EQ(back->tables, t.tables) << text;
  EXPECT_EQ(back->objects, t.objects) << text;
}

// A block counts only from its header line through its end line with every line in between well
// formed; a single bad line voids the whole block.
TEST(ChecksumTrailerTest, OnlyACompleteWellFormedBlockCounts) {
  const struct {
    const char* lines;
    bool read;
    const char* why;
  } cases[] = {
      {"-- AutoBackup checksums 1\n-- table `t` rows 1 crc32-sum 2\n-- end of checksums\n", true,
       "a block"},
      {"-- AutoBackup checksums 1\n-- table `t` rows 1 crc32-sum 2\n", false, "no end line"},
      {"-- AutoBackup checksums 1\n-- table `t` rows x crc32-sum 2\n-- end of checksums\n", false,
       "a count that is no number"},
      {"-- AutoBackup checksums 1\n-- table `t rows 1 crc32-sum 2\n-- end of checksums\n", false,
       "an open backquote"},
      {"-- AutoBackup checksums 1\n-- table `t` rows 1 crc32-sum 2 x\n-- end of checksums\n",
       false, "something after the sum"},
      {"-- AutoBackup checksums 1\n-- widget `w`\n-- end of checksums\n", false,
       "an object kind of no known sort"},
      {"-- AutoBackup checksums 1\n-- view X'7'\n-- end of checksums\n", false, "odd hex"},
      {"-- AutoBackup checksums 1\r\n-- view X'76'\r\n-- end of checksums\r\n", true,
       "CR LF line ends and a hex name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadTrailer(c.lines).has_value(), c.read) << c.why;
  }
  // A version the parser does not know still comes back as a block, with its version and no
  // tables, so a caller can tell it apart from no block at all.
  auto newer = ReadTrailer("-- AutoBackup checksums 2\n-- tables as a tree\n-- end of checksums\n");
  ASSERT_TRUE(newer) << "a newer format is a block of its own kind";
  EXPECT_EQ(newer->version, 2);
  EXPECT_TRUE(newer->tables.empty());
}

// Opens conn_ on the test database before each test.
class DumpChecksumsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_.SetSettings(db_.settings());
    conn_.Open();
  }
  TestDatabase db_;
  db::Connection conn_;
};

TEST_F(DumpChecksumsTest, TheTrailerHoldsTheServersOwnChecksumOfEveryTable) {
  testing::CreateEveryKindFixture(db_);
  db_.Exec("CREATE TABLE NoKey (a INT, b VARCHAR(3)) DEFAULT CHARSET=gbk");
  db_.Exec("INSERT INTO NoKey VALUES (1, 'x'), (1, 'x'), (NULL, ''), (2, NULL)");
  testing::StringSink script;
  // DumpDatabase both writes the trailer into the script and returns it; the two must agree.
  db::ChecksumTrailer returned = db::DumpDatabase(conn_, script);
  auto trailer = ReadTrailer(script.data);
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->tables, returned.tables);
  EXPECT_EQ(trailer->objects, returned.objects);

  // The trailer sits right before the four restoring lines.
  size_t end = script.data.find("-- end of checksums\r\n");
  ASSERT_NE(end, std::string::npos);
  // 21 is the length of "-- end of checksums\r\n" and 59 that of the SET statement, so the first
  // restoring line must follow the trailer directly.
  EXPECT_EQ(script.data.substr(end + 21, 59),
            "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;");

  std::vector<std::string> tables;
  // Every base table, views left out, must have exactly one trailer entry.
  for (auto q = conn_.OpenQuery("SHOW FULL TABLES WHERE Table_type <> 'VIEW'"); !q->Eof();
       q->Next()) {
    tables.push_back(q->RawAt(0));
  }
  ASSERT_EQ(trailer->tables.size(), tables.size());
  size_t rows = 0;
  for (const auto& t : trailer->tables) {
    // A separate connection per table, so that ServerChecksum's SET SESSION leaves conn_
    // untouched.
    db::Connection c(db_.settings());
    c.Open();
    EXPECT_EQ(t, ServerChecksum(c, t.table)) << utf8(t.table);
    rows += t.rows;
  }
  EXPECT_GT(rows, 20u) << "the fixture has rows to hash";
  // Rows that are equal count twice: the sum, unlike a XOR, does not cancel them.
  for (const auto& t : trailer->tables) {
    // Trailer names come back in lower case here, which is why "NoKey" is matched as "nokey".
    if (t.table == "nokey") {
      EXPECT_EQ(t.rows, 4u);
    }
  }

  // Object names are compared without letter case for the same reason.
  auto has = [&](const std::string& kind, const std::string& name) {
    for (const auto& o : trailer->objects) {
      if (o.kind == kind && LowerCase(o.name) == LowerCase(name)) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("view", "CardDoubled"));
  EXPECT_TRUE(has("view", "IntlView"));
  EXPECT_TRUE(has("trigger", "CardType_bi2"));
  EXPECT_TRUE(has("function", "f_double"));
  EXPECT_TRUE(has("procedure", "p_u8"));
  EXPECT_TRUE(has("event", "e_daily"));
}

TEST_F(DumpChecksumsTest, ARecomputationFindsAChangedRowAndOnlyThat) {
  testing::CreateEveryKindFixture(db_);
  testing::StringSink script;
  db::ChecksumTrailer dumped = db::DumpDatabase(conn_, script);
  // Right after the dump, ChecksumTable recomputes every table to the same entry.
  for (const auto& t : dumped.tables) EXPECT_EQ(db::ChecksumTable(conn_, t.table), t);

  // A change of 1e-9 in a DOUBLE still changes the row bytes and so the sum.
  db_.Exec("UPDATE Odd SET dbl = dbl + 1e-9 WHERE id = 2");
  db_.Exec("UPDATE Intl SET hidden = 'y' WHERE id = 4");  // an INVISIBLE column
  for (const auto& t : dumped.tables) {
    // Only these two tables were touched; every other entry must still match.
    bool changed = t.table == "odd" || t.table == "intl";
    EXPECT_EQ(db::ChecksumTable(conn_, t.table) == t, !changed) << t.table;
  }
}

}  // namespace
}  // namespace ab
