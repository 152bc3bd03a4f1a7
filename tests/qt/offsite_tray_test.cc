// The tray program's off-site copies: "立即备份" writes a backup with the real services, and the
// copy reaches the off-site folder in the background while the event loop keeps running.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "config/config_file.h"
#include "offsite/offsite_copier.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "tray_fixture.h"

namespace ab {
namespace {

using testing::Child;

TEST(TrayOffsiteTest, TheBackupButtonsBackupIsCopiedOffSiteInTheBackground) {
  testing::TestDatabase db;
  db.UseThroughRegistry();
  SetProgramDir(db.home().path());
  testing::TempDir remote;
  TConfigFile& config = TConfigFile::GetInstance();
  config.SelectSection("Database");
  config.WriteString("BackupPath", gbk(db.home().File("backups")));
  config.SelectSection("Offsite");
  config.WriteString("Remote", gbk(remote.File("异地")));
  config.Save();

  FakeClock clock(45000.5);
  TrayApp app(config, clock, TrayServices(config, clock, false, ""), 10);
  ASSERT_TRUE(app.Start());
  ASSERT_NE(app.offsite(), nullptr);
  QTest::mouseClick(Child<QPushButton>(app.window(), "cxButton3"), Qt::LeftButton);

  std::string name;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.offsite()->Status().last_copied.empty(); }, 30000))
      << utf8(app.offsite()->Status().last_error);
  name = app.offsite()->Status().last_copied;
  EXPECT_EQ(ReadFile(remote.File("异地/" + name)), ReadFile(db.home().File("backups/" + name)));
  EXPECT_TRUE(app.offsite()->Status().waiting.empty());
}

}  // namespace
}  // namespace ab
