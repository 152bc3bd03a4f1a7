// The state file: its JSON form, times with their UTC offset, what a rewrite keeps, a damaged
// file, and the file's mode. The expected JSON is read back with the JSON library directly, not
// through the state module.

#include "state/service_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/datetime.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace ab {
namespace {

using Json = nlohmann::json;

// Builds a local DateTime as the date's serial plus the time of day; the tests compare such values
// within 0.5/86400, which is half a second when one day counts as 1.0.
DateTime At(int y, int mo, int d, int h, int mi, int s = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s);
}

// The shops' time zone, fixed for the tests: China Standard Time, UTC+8, no daylight saving.
class StateTest : public ::testing::Test {
 protected:
  // Saves the caller's TZ before replacing it. The POSIX form "CST-8" is eight hours east of UTC,
  // and tzset makes the C library read TZ again.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
  // Puts TZ back as it was, or removes it when it was unset, and calls tzset again, so later tests
  // in the same process do not inherit UTC+8.
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Empty when TZ was not set at all, which tells TearDown to unset it rather than set an empty
  // value.
  std::optional<std::string> saved_tz_;
};

TEST_F(StateTest, TimesCarryTheirUtcOffsetAndReadBackInAnyOffset) {
  EXPECT_EQ(FormatIsoTime(At(2024, 3, 15, 10, 5, 9)), "2024-03-15T10:05:09+08:00");
  EXPECT_EQ(FormatIsoTime(0), "");
  // A case whose local is nullopt must be rejected. For the others the offset is applied and the
  // time converted to UTC+8: 21:05:09-05:00 on the 14th is 02:05:09 UTC on the 15th, so 10:05:09
  // local.
  struct Case {
    const char* text;
    std::optional<DateTime> local;
  } cases[] = {
      {"2024-03-15T10:05:09+08:00", At(2024, 3, 15, 10, 5, 9)},
      {"2024-03-15T02:05:09Z", At(2024, 3, 15, 10, 5, 9)},
      {"2024-03-14T21:05:09-05:00", At(2024, 3, 15, 10, 5, 9)},
      {"2024-03-15T10:05:09+0800", At(2024, 3, 15, 10, 5, 9)},
      {"2024-03-15T10:05:09", At(2024, 3, 15, 10, 5, 9)},  // no offset: local time
      {"2024-03-15 10:05:09.250+08:00", At(2024, 3, 15, 10, 5, 9)},
      {"2024-02-30T10:05:09+08:00", std::nullopt},
      {"2024-03-15T24:00:00+08:00", std::nullopt},
      {"2024-03-15T10:05:09+8", std::nullopt},
      {"2024-03-15T10:05:09+08:00x", std::nullopt},
      {"2024-03-15", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<DateTime> got = ParseIsoTime(c.text);
    ASSERT_EQ(got.has_value(), c.local.has_value()) << c.text;
    if (got) {
      // Half a second of slack, so the case with ".250" still matches the whole second.
      EXPECT_NEAR(*got, *c.local, 0.5 / 86400) << c.text;
    }
  }
}

// Sets a value in every area, including a 64-bit size, a GBK message, a UTF-8 path and an alert,
// so a writer or reader that drops or mangles a field shows below.
ServiceState FullState() {
  ServiceState s;
  s.service = {At(2024, 3, 1, 8, 0), At(2024, 3, 15, 8, 0), At(2024, 3, 14, 23, 0), 4321};
  s.backup.last_file = "/srv/备份/2024-03-15_10-05.bak";  // a file-system path: UTF-8
  s.backup.last_success_time = At(2024, 3, 15, 10, 5, 30);
  s.backup.last_bytes = 123456789012ULL;
  // Written with one decimal: the JSON test expects 42.3 for 42.25.
  s.backup.last_seconds = 42.25;
  s.backup.failure_time = At(2024, 3, 15, 9, 5);
  s.backup.failure_reason = "Cannot write \"/srv/x\": No space left on device";
  s.backup.consecutive_failures = 0;
  s.backup.next_due = At(2024, 3, 15, 11, 5, 31);
  s.daily = {At(2024, 3, 15, 11, 0, 2), 3, 2, 1, 0, "partial", gbk("发送短信失败:当前账号余额不足！")};
  s.offsite.enabled = true;
  s.offsite.last_copied_file = "2024-03-15_09-05.bak";
  s.offsite.last_copied_time = At(2024, 3, 15, 9, 6);
  s.offsite.files_waiting = 1;
  s.offsite.purged_never_copied = {"2024-03-01_10-00.bak", "2024-03-02_10-00.bak"};
  // The count is stored as given, seven beside a list of two names, not taken from the list's
  // length.
  s.offsite.purged_never_copied_count = 7;
  s.drill = {At(2024, 3, 10, 3, 0), "2024-03-10_02-00.bak", true, "17 tables match"};
  s.incidents["backup"] = {At(2024, 3, 14, 9, 0), gbk("自动备份提醒：门店12已有27小时没有成功备份。"),
                           At(2024, 3, 14, 9, 0), At(2024, 3, 14, 9, 0), At(2024, 3, 14, 9, 0), 0};
  return s;
}

// Parses the output with the JSON library alone, so this checks the file's layout rather than the
// module's own reader.
TEST_F(StateTest, TheFileIsUtf8JsonWithOneObjectPerArea) {
  Json j = Json::parse(StateToJson(FullState()));
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["service"]["first_seen"], "2024-03-01T08:00:00+08:00");
  EXPECT_EQ(j["service"]["pid"], 4321);
  EXPECT_EQ(j["backup"]["last_success"]["file"], "/srv/备份/2024-03-15_10-05.bak");
  EXPECT_EQ(j["backup"]["last_success"]["time"], "2024-03-15T10:05:30+08:00");
  EXPECT_EQ(j["backup"]["last_success"]["bytes"], 123456789012ULL);
  EXPECT_DOUBLE_EQ(j["backup"]["last_success"]["seconds"].get<double>(), 42.3);
  EXPECT_EQ(j["backup"]["last_failure"]["reason"], "Cannot write \"/srv/x\": No space left on device");
  EXPECT_EQ(j["backup"]["consecutive_failures"], 0);
  EXPECT_EQ(j["backup"]["next_due"], "2024-03-15T11:05:31+08:00");
  EXPECT_EQ(j["daily"]["texts"], Json({{"birthday", 2}, {"insurance", 1}, {"maintenance", 0}}));
  EXPECT_EQ(j["daily"]["result"], "partial");
  EXPECT_EQ(j["daily"]["error"], "发送短信失败:当前账号余额不足！");
  EXPECT_EQ(j["offsite"]["purged_never_copied"][1], "2024-03-02_10-00.bak");
  EXPECT_EQ(j["offsite"]["purged_never_copied_count"], 7);
  EXPECT_EQ(j["drill"]["passed"], true);
  EXPECT_EQ(j["alerts"]["backup"]["reason"], "自动备份提醒：门店12已有27小时没有成功备份。");
  EXPECT_TRUE(j["alerts"]["backup"]["recovered"].is_null()) << "a time not known is null";
}

// Compares the rewritten text of the read-back state with the original's, which catches any field
// that is lost, and then checks a few fields one by one.
TEST_F(StateTest, EveryFieldReadsBackAsItWasWritten) {
  ServiceState a = FullState();
  ServiceState b = StateFromJson(StateToJson(a));
  EXPECT_EQ(StateToJson(b), StateToJson(a));
  EXPECT_EQ(b.backup.last_file, a.backup.last_file);
  EXPECT_EQ(b.backup.last_bytes, a.backup.last_bytes);
  EXPECT_NEAR(b.backup.next_due, a.backup.next_due, 0.5 / 86400);
  EXPECT_EQ(b.daily.error, a.daily.error);
  EXPECT_EQ(b.offsite, a.offsite);
  EXPECT_EQ(b.incidents.at("backup").reason, a.incidents.at("backup").reason);
}

// A newer file with unknown members and members of the wrong type: "many" reads as 0 and
// "yesterday" as no time. The bytes beside the bad time still read as 10, so one bad member does
// not empty its object.
TEST_F(StateTest, MembersOfAnotherVersionSurviveARewriteAndWrongTypesReadAsDefaults) {
  testing::TempDir home;
  home.Write("state.json", R"({
    "version": 2,
    "backup": {"consecutive_failures": "many", "checksums": {"tables": 17},
               "last_success": {"time": "yesterday", "bytes": 10}},
    "offsite": {"enabled": true, "remote": "nas:backups"},
    "replication": {"lag": [1, 2, 3]}
  })");
  StateFile file(home.File("state.json"));
  ServiceState read = file.Read();
  EXPECT_EQ(read.backup.consecutive_failures, 0);
  EXPECT_EQ(read.backup.last_success_time, 0);
  EXPECT_EQ(read.backup.last_bytes, 10u);
  EXPECT_TRUE(read.offsite.enabled);

  // The rewrite changes only the field set here and writes the unknown members back next to the
  // known ones.
  file.Update([](ServiceState& s) { s.backup.consecutive_failures = 2; });
  Json j = Json::parse(home.Read("state.json"));
  EXPECT_EQ(j["backup"]["consecutive_failures"], 2);
  EXPECT_EQ(j["backup"]["checksums"]["tables"], 17);
  EXPECT_EQ(j["offsite"]["remote"], "nas:backups");
  EXPECT_EQ(j["offsite"]["enabled"], true);
  EXPECT_EQ(j["replication"]["lag"], Json({1, 2, 3}));
}

// Update returns the state it wrote; the file gets mode 0600, and the folder then holds only the
// state file and its lock.
TEST_F(StateTest, ANewFileIsPrivateAndWrittenWhole) {
  testing::TempDir home;
  StateFile file(home.File("state.json"));
  EXPECT_FALSE(file.Exists());
  EXPECT_EQ(file.Read().backup.last_success_time, 0) << "no file: the defaults";
  ServiceState written = file.Update([](ServiceState& s) { s.backup.consecutive_failures = 1; });
  EXPECT_EQ(written.backup.consecutive_failures, 1);
  struct stat st;
  ASSERT_EQ(::stat(home.File("state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto listing = testing::RunCommand("ls -A " + testing::ShellQuote(home.path()));
  // ls -A lists dot files too, so a hidden temporary file would also fail this.
  EXPECT_EQ(listing.out, "state.json\nstate.lock\n") << "no temporary file is left";
  EXPECT_EQ(file.Read().backup.consecutive_failures, 1);
}

// Unreadable text makes Read throw; Update keeps that text as state.json.damaged and writes its
// own state in place.
TEST_F(StateTest, ADamagedFileIsSetAsideNotLost) {
  testing::TempDir home;
  home.Write("state.json", "{\"backup\": {\"consecutive_fail");
  StateFile file(home.File("state.json"));
  EXPECT_THROW(file.Read(), StateError);
  file.Update([](ServiceState& s) { s.backup.consecutive_failures = 5; });
  EXPECT_EQ(home.Read("state.json.damaged"), "{\"backup\": {\"consecutive_fail");
  EXPECT_EQ(file.Read().backup.consecutive_failures, 5);
  // Valid JSON that is an array still throws.
  home.Write("state.json", "[1, 2]");
  EXPECT_THROW(file.Read(), StateError) << "a state is an object";
}

}  // namespace
}  // namespace ab
