/*
 * Checks how the SMS gateway splits the library's answer into items, and how SendShortMessage
 * turns each answer, a blank password, a missing library or one without its entry point into a
 * boolean result and at most one error box. Before each test the fixture points the program
 * directory at a test home and stores the account and password in SysParam. A fake library reads
 * the answer it should give from FAKE_SMS_ANSWER and appends one line per call to a file in the
 * home, which Calls() reads back.
 */
#include "notify/sms_gateway.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/home.h"
#include "platform/text.h"
#include "support/fake_ui.h"
#include "support/test_database.h"

namespace ab {
namespace {

using testing::FakeUi;

// Blank-only input yields no items. Quotes keep blanks inside one item, and a doubled quote inside
// quotes stands for one quote. A slash right at the end yields a trailing empty item, which
// trailing blanks do not.
TEST(SplitGatewayAnswerTest, ItemsAreSeparatedBySlashesBlanksAndControlCharacters) {
  struct Case {
    const char* answer;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"   \r\n", {}},
      {"0", {"0"}},
      {"0/ok", {"0", "ok"}},
      {"-2/x", {"-2", "x"}},
      {" 7 detail\tmore", {"7", "detail", "more"}},
      {"\"a b\"/c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"0/", {"0", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitGatewayAnswer(c.answer), c.items) << c.answer;
}

// A quoted part is one item and ends at its closing quote; what follows it starts the next item.
TEST(SplitGatewayAnswerTest, AQuotedItemEndsAtItsClosingQuote) {
  struct Case {
    const char* answer;
    std::vector<std::string> items;
  } cases[] = {
      {"\"0\"x", {"0", "x"}},
      {"\"-1\"0/ok", {"-1", "0", "ok"}},
      {"\"a b\"c d", {"a b", "c", "d"}},
      {"\"0\"\"x\"", {"0\"x"}},
  };
  // In the last case the doubled quote is read as an escaped quote, so the item does not end
  // there.
  for (const auto& c : cases) EXPECT_EQ(SplitGatewayAnswer(c.answer), c.items) << c.answer;
}

class SmsGatewayTest : public ::testing::Test {
 protected:
  // SysId 0 is the account and SysId 1 the password: the first recorded call starts with them, and
  // blanking SysId 1 is reported as a missing password.
  void SetUp() override {
    db_.UseThroughRegistry();
    SetProgramDir(db_.home().path());
    db_.Exec("INSERT INTO SysParam (PName, SysId, PValue) VALUES ('smsParam', 0, 'shop'), "
             "('smsParam', 1, 'pw')");
  }
  void TearDown() override { ::unsetenv("FAKE_SMS_ANSWER"); }
  // The fake library creates this file only when it is called, so Read throws when there were no
  // calls and the result is then empty.
  std::string Calls() {
    try {
      return db_.home().Read("fake-sms-calls");
    } catch (...) {
      return "";
    }
  }

  testing::TestDatabase db_;
  FakeUi ui_;
};

TEST_F(SmsGatewayTest, EveryAnswerOfTheResultTable) {
  struct Case {
    const char* answer;
    bool sent;
    const char* message;  // UTF-8; "" for no message box
  } cases[] = {
      {"0", true, ""},
      {"0/ok", true, ""},
      {"-1", false, "发送短信失败:当前账号余额不足！"},
      {"-2/x", false, "发送短信失败:短信帐号不存在！"},
      {"-3", false, "发送短信失败:短信平台密码错误！"},
      {"7", false, "发送短信失败:错误号7"},
      {"abc", false, "发送短信失败:错误号abc"},
      {"", false, "发送短信失败:确认是否正确联接到网络！"},
      {"<null>", false, "发送短信失败:确认是否正确联接到网络！"},
  };
  // One gateway serves all nine cases, so the library stays loaded between calls and the log
  // collects one line per case.
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  for (const auto& c : cases) {
    // Cleared for each case, so the size check counts only this answer's box.
    ui_.boxes.clear();
    ::setenv("FAKE_SMS_ANSWER", c.answer, 1);
    EXPECT_EQ(gateway.SendShortMessage(gbk("生日快乐"), "13800138000"), c.sent) << c.answer;
    if (*c.message == '\0') {
      EXPECT_TRUE(ui_.boxes.empty()) << c.answer;
      continue;
    }
    ASSERT_EQ(ui_.boxes.size(), 1u) << c.answer;
    EXPECT_EQ(ui_.boxes[0].text, c.message);
    EXPECT_EQ(ui_.boxes[0].caption, "短信失败");
    EXPECT_EQ(ui_.boxes[0].icon, MsgIcon::kError);
    EXPECT_EQ(ui_.boxes[0].buttons, MsgButtons::kOk);
  }
  std::string calls = Calls();
  // Even the failing answers reached the library, so nine answers leave nine lines.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 9);
  EXPECT_EQ(calls.substr(0, calls.find('\n')), "shop|pw|13800138000|" + gbk("生日快乐") + "|0|0")
      << "account, password, number, text and the two reserved zeros";
}

TEST_F(SmsGatewayTest, AQuotedCodeFollowedByTextIsReadAsThatCode) {
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  ::setenv("FAKE_SMS_ANSWER", "\"0\"x", 1);
  // The quoted 0 is the first item and the x a second item, so this is a success.
  EXPECT_TRUE(gateway.SendShortMessage("x", "1"));
  EXPECT_TRUE(ui_.boxes.empty());
  ::setenv("FAKE_SMS_ANSWER", "\"-1\"0", 1);
  // The first item is the quoted -1, so the balance message appears even though a 0 follows it.
  EXPECT_FALSE(gateway.SendShortMessage("x", "1"));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "发送短信失败:当前账号余额不足！");
}

TEST_F(SmsGatewayTest, MissingPasswordIsReportedBeforeTheLibraryIsLoaded) {
  db_.Exec("UPDATE SysParam SET PValue='' WHERE SysId=1");
  SmsGateway gateway(ui_, AB_FAKE_WINSMS_SO);
  EXPECT_FALSE(gateway.SendShortMessage("x", "1"));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "请确认短信帐号是否己设置 ！");
  EXPECT_EQ(ui_.boxes[0].caption, "短信失败");
  // The password check comes first: the library is never loaded and no call is recorded.
  EXPECT_FALSE(gateway.loaded());
  EXPECT_EQ(Calls(), "");
}

TEST_F(SmsGatewayTest, AMissingLibraryIsReportedOnEveryCall) {
  SmsGateway gateway(ui_, db_.home().File("no-such-winsms.so"));
  EXPECT_FALSE(gateway.SendShortMessage("x", "1"));
  // A failed load is not remembered, so the second call tries again and shows a second box under
  // its own caption.
  EXPECT_FALSE(gateway.SendShortMessage("x", "1"));
  ASSERT_EQ(ui_.boxes.size(), 2u);
  for (const auto& box : ui_.boxes) {
    EXPECT_EQ(box.text, "未能加载短信接口文件winsms.dll ！");
    EXPECT_EQ(box.caption, "提示");
  }
}

TEST_F(SmsGatewayTest, ALibraryWithoutTheEntryPointIsReportedAsNotLoaded) {
  SmsGateway gateway(ui_, AB_NO_ENTRY_WINSMS_SO);
  EXPECT_FALSE(gateway.SendShortMessage("x", "1"));
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text, "未能加载短信接口文件winsms.dll ！");
  EXPECT_FALSE(gateway.loaded());
}

TEST_F(SmsGatewayTest, TheLibraryInTheHomeIsFoundAndFindsItsHome) {
  std::string link = db_.home().File("winsms.so");
  // The symlink gives the default library name in the home, where the constructor without a path
  // looks through the program directory.
  ASSERT_EQ(::symlink(AB_FAKE_WINSMS_SO, link.c_str()), 0);
  SmsGateway gateway(ui_);
  ::setenv("FAKE_SMS_ANSWER", "0", 1);
  EXPECT_TRUE(gateway.SendShortMessage("x", "1"));
  EXPECT_NE(Calls(), "") << "the library wrote into the exported AUTOBACKUP_HOME";
  gateway.Release();
  EXPECT_FALSE(gateway.loaded());
}

}  // namespace
}  // namespace ab
