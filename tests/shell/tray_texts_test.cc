// What the tray says to the owner: the tooltip and the status line from the service's state, the
// Chinese of the system's error messages, and the rule that no box opens over another one.

#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "platform/text.h"
#include "shell/one_box_ui.h"
#include "shell/owner_text.h"
#include "shell/status_text.h"
#include "support/fake_ui.h"

namespace ab {
namespace {

using testing::FakeUi;

DateTime At(int h, int mi, int s = 0) { return EncodeDate(2024, 3, 15) + EncodeTime(h, mi, s); }

ServiceState GoodBackup() {
  ServiceState s;
  s.backup.last_success_time = At(10, 5);
  s.backup.last_bytes = 1258291;  // 1.2 MiB
  s.backup.next_due = At(10, 35);
  return s;
}

TEST(StatusTextTest, TheTooltipAndTheStatusLineTellTheLastAndTheNextBackup) {
  ServiceState none;
  EXPECT_EQ(utf8(TrayTipText(none)), "自动备份\n最近备份：无");
  EXPECT_EQ(utf8(StatusLineText(none)), "最近成功备份：无");

  ServiceState s = GoodBackup();
  EXPECT_EQ(utf8(TrayTipText(s)), "自动备份\n最近备份：2024/3/15 10:05:00\n下次备份：2024/3/15 10:35:00");
  EXPECT_EQ(utf8(StatusLineText(s)),
            "最近成功备份：2024/3/15 10:05:00（1.2 MB）\r\n下次备份：2024/3/15 10:35:00");
  EXPECT_FALSE(LastBackupFailed(s.backup));

  // Two runs failed since: both texts say so, with the reason in the owner's words.
  s.backup.failure_time = At(10, 35);
  s.backup.failure_reason = "Cannot write \"/srv/b/x.bak\": No space left on device";
  s.backup.consecutive_failures = 2;
  s.backup.next_due = At(11, 5);
  EXPECT_TRUE(LastBackupFailed(s.backup));
  EXPECT_EQ(utf8(TrayTipText(s)),
            "自动备份\n最近备份：2024/3/15 10:05:00\n下次备份：2024/3/15 11:05:00\n"
            "最近一次备份失败：磁盘已满（连续2次）");
  EXPECT_EQ(utf8(StatusLineText(s)),
            "最近成功备份：2024/3/15 10:05:00（1.2 MB）\r\n最近一次备份失败：磁盘已满（连续2次）\r\n"
            "下次备份：2024/3/15 11:05:00");

  // An open alert says it in the tooltip instead of the failure line.
  s.incidents["backup"].open_since = At(10, 35);
  s.incidents["backup"].reason = gbk("自动备份提醒：本店的自动备份已连续3次失败。");
  EXPECT_EQ(utf8(TrayTipText(s)),
            "自动备份\n最近备份：2024/3/15 10:05:00\n下次备份：2024/3/15 11:05:00\n"
            "自动备份提醒：本店的自动备份已连续3次失败。");

  // A good run after the failures ends the failure line.
  s.incidents.clear();
  s.backup.last_success_time = At(11, 5);
  s.backup.consecutive_failures = 0;
  EXPECT_FALSE(LastBackupFailed(s.backup));
  EXPECT_EQ(utf8(StatusLineText(s)),
            "最近成功备份：2024/3/15 11:05:00（1.2 MB）\r\n下次备份：2024/3/15 11:05:00");
}

TEST(StatusTextTest, TheStatusLineShowsTheOffsiteCopyOnceItIsSetUpAndAFailedDrill) {
  struct Case {
    bool enabled;
    DateTime copied;
    int32_t waiting;
    DateTime failed;
    const char* reason;
    const char* line;  // the off-site line, "" for none
  } cases[] = {
      {false, 0, 0, 0, "", ""},
      {true, 0, 0, 0, "", "异地备份：尚未复制"},
      {true, At(10, 6), 0, 0, "", "异地备份：已复制 2024/3/15 10:06:00"},
      {true, At(10, 6), 2, 0, "", "异地备份：2个备份等待复制"},
      {true, At(10, 6), 1, At(10, 36), "Failed to copy: quota exceeded",
       "异地备份：复制失败，异地存储空间已满，1个备份等待复制"},
  };
  for (const Case& c : cases) {
    ServiceState s = GoodBackup();
    s.offsite.enabled = c.enabled;
    s.offsite.last_copied_time = c.copied;
    s.offsite.files_waiting = c.waiting;
    s.offsite.failure_time = c.failed;
    s.offsite.failure_reason = c.reason;
    std::string expected = "最近成功备份：2024/3/15 10:05:00（1.2 MB）\r\n下次备份：2024/3/15 10:35:00";
    if (*c.line) expected += std::string("\r\n") + c.line;
    EXPECT_EQ(utf8(StatusLineText(s)), expected) << c.line;
  }

  ServiceState s = GoodBackup();
  s.drill.time = At(3, 0);
  s.drill.passed = true;
  EXPECT_EQ(utf8(StatusLineText(s)).find("演练"), std::string::npos) << "a passed drill is no news";
  s.drill.passed = false;
  EXPECT_NE(utf8(StatusLineText(s)).find("\r\n恢复演练失败：2024/3/15 3:00:00"), std::string::npos)
      << utf8(StatusLineText(s));
}

TEST(StatusTextTest, SizesAreGivenInUnitsOf1024) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 字节"},           {1023, "1023 字节"},        {1024, "1.0 KB"},
      {1536, "1.5 KB"},        {1048575, "1024.0 KB"},     {1048576, "1.0 MB"},
      {1258291, "1.2 MB"},     {1073741824, "1.00 GB"},    {5368709120, "5.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8(SizeText(c.bytes)), c.text) << c.bytes;
}

TEST(OwnerTextTest, TheSystemsErrorMessagesReachTheOwnerInChineseAndOthersAsTheyAre) {
  struct Case {
    const char* message;  // UTF-8
    const char* shown;
  } cases[] = {
      {"'x' is not a valid integer value", "'x' 不是有效的整数"},
      {"'' is not a valid integer value", "'' 不是有效的整数"},
      {"'1,5' is not a valid floating point value", "'1,5' 不是有效的数字"},
      {"'2024-13-01' is not a valid date and time", "'2024-13-01' 不是有效的日期时间"},
      {"No database connection", "没有数据库连接"},
      {"No connection to the membership database", "无法连接会员数据库"},
      {"Cannot write \"/srv/备份/x.bak\": No space left on device",
       "无法写入“/srv/备份/x.bak”：磁盘已满"},
      {"Cannot write \"/srv/b/x.bak\": Permission denied", "无法写入“/srv/b/x.bak”：没有权限"},
      {"Cannot create folder \"/srv/b\": Read-only file system",
       "无法创建目录“/srv/b”：只读文件系统"},
      {"Cannot create folder \"/srv/b\": Too many levels of symbolic links",
       "无法创建目录“/srv/b”：系统错误"},
      {"Another AutoBackup process (pid 4242) is working in this home (/srv/ab/)",
       "另一个自动备份程序（进程号 4242）正在使用本目录，请等它结束后再试"},
      {"Lost connection to server during query", "与数据库服务器的连接已中断"},
      {"MySQL server has gone away", "与数据库服务器的连接已中断"},
      {"Can't connect to server on '127.0.0.1' (111)", "无法连接数据库服务器"},
      {"Access denied for user 'root'@'localhost' (using password: YES)",
       "数据库拒绝登录，请检查用户名和密码"},
      {"Unknown database 'rudu'", "数据库不存在"},
      // Not the system's own: shown as it is.
      {"加载xml规则失败", "加载xml规则失败"},
      {"Something else: No database connection", "Something else: No database connection"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8(OwnerText(gbk(c.message))), c.shown) << c.message;
}

// A box asked for while another one is open (its event loop lets a timer handler run) opens
// when that one has closed; a question cannot wait and opens at once.
TEST(OneBoxAtATimeTest, AnOkBoxWaitsForTheOpenBoxAndAQuestionDoesNot) {
  FakeUi fake;
  OneBoxAtATime ui(fake);
  int nested = 0;
  MsgResult waited_answer = MsgResult::kCancel;
  fake.on_message_box = [&] {
    // Inside the first box only: the hourly work fails, then the lost link asks.
    if (nested++ > 0) return;
    EXPECT_EQ(ui.open(), 1);
    waited_answer = ui.MessageBox(gbk("没有数据库连接"), gbk("自动备份"), MsgButtons::kOk,
                                  MsgIcon::kError, Question::kGeneric);
    EXPECT_EQ(fake.boxes.size(), 1u) << "the error box waits";
    EXPECT_EQ(ui.waiting(), 1u);
    fake.answers.push_front(MsgResult::kYes);  // before the open box's own answer
    EXPECT_EQ(ui.MessageBox(gbk("重试吗"), gbk("错误"), MsgButtons::kYesNo, MsgIcon::kError,
                            Question::kLostLink),
              MsgResult::kYes);
  };
  fake.answers.push_back(MsgResult::kOk);
  EXPECT_EQ(ui.MessageBox(gbk("数据库连接失败"), gbk("数据库连接"), MsgButtons::kOkCancel,
                          MsgIcon::kError, Question::kStartupConnection),
            MsgResult::kOk);
  EXPECT_EQ(waited_answer, MsgResult::kOk) << "the waiting box's caller goes on at once";
  ASSERT_EQ(fake.boxes.size(), 3u);
  EXPECT_EQ(fake.boxes[0].caption, "数据库连接");
  EXPECT_EQ(fake.boxes[1].caption, "错误") << "the question was asked inside the open box";
  EXPECT_EQ(fake.boxes[2].text, "没有数据库连接") << "the error opened after the first box closed";
  EXPECT_EQ(ui.open(), 0);
  EXPECT_EQ(ui.waiting(), 0u);
}

// A fake whose folder chooser runs `during` while it is open, as a chooser's event loop runs
// timer handlers.
struct ChooserUi : FakeUi {
  std::function<void()> during;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start) override {
    if (during) during();
    return FakeUi::ChooseFolder(title, start);
  }
};

TEST(OneBoxAtATimeTest, ChoosersCountAsOpenBoxesAndWaitingBoxesOpenInTheirOrder) {
  ChooserUi fake;
  OneBoxAtATime ui(fake);
  auto error = [&](const char* text) {
    ui.MessageBox(gbk(text), gbk("自动备份"), MsgButtons::kOk, MsgIcon::kError, Question::kGeneric);
  };
  size_t boxes_during_chooser = 99;
  fake.during = [&] {
    error("一");
    error("二");
    boxes_during_chooser = fake.boxes.size();
  };
  // The first waiting box, once open, makes another one wait: behind the second.
  fake.on_message_box = [&] {
    if (fake.boxes.size() == 1) error("三");
  };
  fake.folder_answer = "/srv";
  EXPECT_EQ(ui.ChooseFolder(gbk("请选择备份文件存放目录"), "/"), "/srv");
  EXPECT_EQ(boxes_during_chooser, 0u) << "no box over the open chooser";
  ASSERT_EQ(fake.boxes.size(), 3u);
  EXPECT_EQ(fake.boxes[0].text, "一");
  EXPECT_EQ(fake.boxes[1].text, "二");
  EXPECT_EQ(fake.boxes[2].text, "三") << "asked inside the first waiting box: after the second";
  EXPECT_EQ(ui.open(), 0);
  EXPECT_EQ(ui.waiting(), 0u);
}

}  // namespace
}  // namespace ab
