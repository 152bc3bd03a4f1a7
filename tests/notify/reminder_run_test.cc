// The reminder selections and runs against the real database, sending through the test gateway
// library with the real dynamic loader.

#include "notify/reminder_run.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/base64.h"
#include "diag/operator_context.h"
#include "notify/schedule_service.h"
#include "notify/sms_gateway.h"
#include "platform/datetime.h"
#include "platform/home.h"
#include "platform/text.h"
#include "rules/register_storers.h"
#include "support/daily_fixtures.h"
#include "support/fake_ui.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::FakeUi;

// Matching ignores ASCII letter case, so every spelling of the pattern is replaced.
TEST(ReplaceIgnoringCaseTest, ReplacesEveryOccurrenceInAnyLetterCase) {
  EXPECT_EQ(ReplaceIgnoringCase("[member],[MEMBER]![Member]", "[MEMBER]", "x"), "x,x!x");
  // Scanning resumes after each inserted text, so a replacement containing the pattern is neither
  // matched again nor expanded further.
  EXPECT_EQ(ReplaceIgnoringCase("[SEX]", "[SEX]", "[SEX][SEX]"), "[SEX][SEX]")
      << "the text put in is not scanned again";
  // 0xC5 0x5B is a GBK character whose trail byte is "["; it must not start a match.
  EXPECT_EQ(ReplaceIgnoringCase("\xC5[MEMBER]", "[MEMBER]", "x"), "\xC5[MEMBER]");
}

// Each test uses a registry-reached test database whose home is also the program directory, so
// Sent can read the fake gateway's calls from there. The clock is fixed near a year's end so
// windows cross New Year.
class ReminderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.UseThroughRegistry();
    SetProgramDir(db_.home().path());
    clock_.Set(EncodeDate(2024, 12, 30) + EncodeTime(11, 0, 0));
    // The two smsParam values are present in every test; each test adds only the switches and
    // templates it needs.
    Param("smsParam", 0, "shop");
    Param("smsParam", 1, "pw");
  }
  // The script variable and the encoding flag are process-wide, so they are reset here to keep one
  // test's gateway replies or decoding out of the next.
  void TearDown() override {
    ::unsetenv("FAKE_SMS_SCRIPT");
    contactNumberEncoding = false;
  }
  void Param(const std::string& name, int sys_id, const std::string& value) {
    db_.admin().Execute("INSERT INTO SysParam (PName, SysId, PValue) VALUES (:p0, :p1, :p2)",
                        {name, sys_id, value});
  }
  // A kind's row 0 holds its switch and row 1 its number of days. The switched-off test shows that
  // both "False" and "0" leave a kind off.
  void SwitchOn(const std::string& kind, int days) {
    Param(kind, 0, "True");
    Param(kind, 1, std::to_string(days));
  }
  // A member with extended information and one card; `birthday` "" for none.
  void Member(int id, const std::string& name, const std::string& sex, const std::string& phone,
              const std::string& birthday, int cards = 1) {
    db_.admin().Execute("INSERT INTO MemberInfo (id, realName, sex) VALUES (:p0, :p1, :p2)",
                        {id, name, sex});
    // NULLIF turns an empty birthday into NULL, so "" means no birthday rather than an invalid
    // date.
    db_.admin().Execute(
        "INSERT INTO MemberExInfo (id, telephone, birthday) VALUES (:p0, :p1, NULLIF(:p2, ''))",
        {id, phone, birthday});
    // Each card yields one more text for its member, as the member with two cards shows.
    for (int i = 0; i < cards; ++i) {
      db_.admin().Execute("INSERT INTO MemberCard (memberId, serial) VALUES (:p0, :p1)",
                          {id, "C" + std::to_string(id) + "-" + std::to_string(i)});
    }
  }
  std::vector<std::string> Sent() { return testing::FakeGatewayCalls(db_.home().path()); }
  // Fresh schedule and gateway objects run the three kinds in a fixed order, so Sent lists
  // birthday, insurance and maintenance texts in that order.
  void RunAll() {
    ScheduleService schedule(clock_);
    SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
    ReminderRuns runs(ui_, gateway, schedule);
    runs.BirthdayRun();
    runs.InsuranceRun();
    runs.MaintenanceRun();
  }

  testing::TestDatabase db_;
  FakeUi ui_;
  FakeClock clock_;
};

TEST_F(ReminderTest, BirthdaysAcrossNewYearGetTheirOwnNamesAndFormsOfAddress) {
  // Three days of lead from the fixed day reach across New Year. Members 3 and 4 sit one day past
  // each end of that window and get nothing.
  SwitchOn("smsBirthday", 3);
  // The expected texts show [member] replaced by the name and [SEX] by a form of address, with an
  // empty sex read as the male one. [COMPANY] comes out empty.
  Param("msg_template_birthday", 0, gbk("[member][SEX]生日快乐[COMPANY]"));
  Member(1, gbk("张三"), gbk("男"), "13800000001", "1980-12-30");
  Member(2, gbk("李四"), gbk("女"), "13800000002", "1990-01-03");
  Member(3, gbk("王五"), "", "13800000003", "1985-01-04");   // one day too late
  Member(4, gbk("赵六"), gbk("女"), "13800000004", "1975-12-29");  // one day too early
  Member(5, gbk("孙七"), gbk("女"), "13800000005", "");      // no birthday
  Member(6, gbk("周八"), gbk("女"), "0", "1980-12-31");       // no usable number
  Member(7, gbk("吴九"), "", "13800000007", "2000-01-01", 2);  // two cards
  RunAll();
  // Sent is sorted because the order of members within a run is not part of what is checked.
  std::vector<std::string> sent = Sent();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"13800000001 张三先生生日快乐",
                                            "13800000002 李四女士生日快乐",
                                            "13800000007 吴九先生生日快乐",
                                            "13800000007 吴九先生生日快乐"}));
  // No message box appears, and at least one processed event per text shows the run yields to the
  // interface between sends.
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_GE(ui_.pending_events_processed, 4);
}

TEST_F(ReminderTest, SwitchedOffKindsCallNoGateway) {
  Param("smsBirthday", 0, "False");
  Param("smsBirthday", 1, "30");
  Param("smsInsure", 0, "0");
  Member(1, "a", "", "13800000001", "1980-12-30");
  RunAll();
  EXPECT_TRUE(Sent().empty());
  ScheduleService schedule(clock_);
  std::string kept = "kept";
  // With the kind off, SelectBirthdays returns null and leaves its template argument untouched.
  // Both day fields stay -1.
  EXPECT_EQ(schedule.SelectBirthdays(kept), nullptr);
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(schedule.birthdayDays, -1);
  EXPECT_EQ(schedule.maintainDays, -1);
}

TEST_F(ReminderTest, InsuranceAndMaintenanceTextsCarryTheCarAndTheDueDate) {
  SwitchOn("smsInsure", 2);
  SwitchOn("smsMaintain", 0);
  Member(1, gbk("张三"), gbk("男"), "13800000001", "");
  db_.Exec("INSERT INTO CarInfo (id, memberId, brand, carNo, maintainDate) VALUES "
           "(10, 1, 'Audi', 'A-123', '2024-12-31')");
  db_.admin().Execute(
      "INSERT INTO Insurance (carId, name, provider, deadline) VALUES (10, :p0, :p1, "
      "'2025-01-02')",
      {gbk("交强险"), gbk("平安")});
  RunAll();
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // Due dates appear as year/month/day with slashes and no leading zeros. A space separates the
  // name from the form of address.
  EXPECT_EQ(sent[0],
            "13800000001 尊敬的张三 先生您好！提醒您：您的爱车Audi(A-123)所购买的平安交强险即将于"
            "2025/1/2到期，请注意提前购买！");
  EXPECT_EQ(sent[1],
            "13800000001 尊敬的张三 先生您好！提醒您：您的爱车Audi(A-123)下次保养日期2024/12/31即将到来"
            "，请注意提前安排时间！");
}

TEST_F(ReminderTest, AnInsuranceRowWithoutCarOrMemberIsStillSelected) {
  SwitchOn("smsInsure", 5);
  // Car 99 does not exist, yet the row is selected with an empty realName and a NULL telephone.
  db_.Exec("INSERT INTO Insurance (carId, name, deadline) VALUES (99, 'orphan', '2024-12-31')");
  ScheduleService schedule(clock_);
  std::string tmpl;
  auto rows = schedule.SelectInsuranceDue(tmpl);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->RowCount(), 1u);
  EXPECT_EQ(rows->AsString("ICCategory"), "orphan");
  EXPECT_EQ(rows->AsString("realName"), "");
  EXPECT_TRUE(rows->IsNull("telephone"));
  RunAll();
  // The run skips a row that has no telephone, so nothing is sent.
  EXPECT_TRUE(Sent().empty()) << "no telephone, no text";
}

TEST_F(ReminderTest, AFailedSendEndsItsRunAndTheNextRunStillStarts) {
  SwitchOn("smsBirthday", 0);
  SwitchOn("smsMaintain", 0);
  for (int i = 1; i <= 5; ++i) {
    Member(i, "m" + std::to_string(i), "", "1380000000" + std::to_string(i), "1980-12-30");
  }
  db_.Exec("INSERT INTO CarInfo (memberId, brand, carNo, maintainDate) VALUES "
           "(1, 'VW', 'B-1', '2024-12-30')");
  ::setenv("FAKE_SMS_SCRIPT", "0;-1;0", 1);
  RunAll();
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 3u) << "two birthday texts tried, then the maintenance run";
  EXPECT_NE(sent[2].find("VW(B-1)"), std::string::npos) << sent[2];
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "发送短信失败:当前账号余额不足！");
}

TEST_F(ReminderTest, NamesAndNumbersAreDecodedWhenTheDatabaseStoresThemEncoded) {
  SwitchOn("smsBirthday", 0);
  contactNumberEncoding = true;
  // With encoding on, the name is stored Base64-encoded and decoded before sending. The number
  // comes out in the different form the expected prefix shows.
  Member(1, Base64Encode(gbk("张三")), "", "7654321", "1980-12-30");
  RunAll();
  std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].substr(0, 8), "7214263 ");
  EXPECT_NE(sent[0].find("张三"), std::string::npos) << sent[0];
}

TEST_F(ReminderTest, TheDailyWorkRunsTheCardTypeChangeFirst) {
  // The rule storers are registered before DailyWork. The unloadable '<Rules>' regulation makes
  // the card type change throw before any run sends.
  RegisterRuleStorers();
  SwitchOn("smsBirthday", 0);
  Member(1, "m", "", "13800000001", "1980-12-30");
  db_.Exec("INSERT INTO CardType (id, name, level, regulation) VALUES (1, 'bad', 1, '<Rules>')");
  ScheduleService schedule(clock_);
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  ReminderRuns runs(ui_, gateway, schedule);
  try {
    runs.DailyWork();
    FAIL() << "a broken regulation must end the daily work";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), gbk("加载xml规则失败"));
  }
  EXPECT_TRUE(Sent().empty()) << "the runs come after the job";
}

TEST_F(ReminderTest, TheDailyWorkCountsTheCardsMovedAndTheTextsSentPerKind) {
  RegisterRuleStorers();
  // Card 10 is set up by InactiveGoldCard. A cards_moved of 1 and its cardTypeId of 2 afterwards
  // show the card type change moved it.
  testing::InactiveGoldCard(db_, 10, 99);
  SwitchOn("smsBirthday", 0);
  SwitchOn("smsMaintain", 0);
  Member(1, "a", "", "13800000001", "1980-12-30");  // one card of its own
  Member(2, "b", "", "13800000002", "1980-12-31");
  db_.Exec("INSERT INTO CarInfo (memberId, brand, carNo, maintainDate) VALUES "
           "(1, 'VW', 'B-1', '2024-12-30'), (2, 'VW', 'B-2', '2024-12-30')");
  ::setenv("FAKE_SMS_SCRIPT", "0;0;0;-1", 1);  // the second maintenance text is refused
  ScheduleService schedule(clock_);
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  ReminderRuns runs(ui_, gateway, schedule);
  // Two birthday texts are sent, and one of the two maintenance texts is refused, so
  // maintenance_texts is 1 and send_failed is set. Sent still counts four calls because the
  // refused one was attempted.
  DailyWorkResult r = runs.DailyWork();
  EXPECT_EQ(r.cards_moved, 1);
  EXPECT_EQ(r.birthday_texts, 2);
  EXPECT_EQ(r.insurance_texts, 0);
  EXPECT_EQ(r.maintenance_texts, 1);
  EXPECT_TRUE(r.send_failed);
  EXPECT_EQ(Sent().size(), 4u);
  EXPECT_EQ(db_.Scalar("SELECT cardTypeId FROM MemberCard WHERE id=10"), "2");
}

TEST_F(ReminderTest, WorkThatEndsOnAnErrorStillTellsWhatItHadDone) {
  RegisterRuleStorers();
  testing::InactiveGoldCard(db_, 10, 99);
  SwitchOn("smsBirthday", 0);
  SwitchOn("smsInsure", 0);
  Member(1, "a", "", "13800000001", "1980-12-30");
  // After the first member the insurance table goes away: the insurance selection fails.
  ui_.on_process_events = [&] { db_.Exec("DROP TABLE IF EXISTS Insurance"); };
  ScheduleService schedule(clock_);
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  ReminderRuns runs(ui_, gateway, schedule);
  // DailyWork throws, yet done() keeps the counts from before the failure: one card moved, one
  // birthday text, no insurance text and no failed send.
  EXPECT_THROW(runs.DailyWork(), Exception);
  EXPECT_EQ(runs.done().cards_moved, 1);
  EXPECT_EQ(runs.done().birthday_texts, 1);
  EXPECT_EQ(runs.done().insurance_texts, 0);
  EXPECT_FALSE(runs.done().send_failed);
}

}  // namespace
}  // namespace ab
