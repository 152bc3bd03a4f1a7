// The tray icon's tooltip tells the last backup's time, kept by the service monitor of a real
// start-up against the test server.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "backup/backup_writer.h"
#include "config/config_file.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "shell/service_monitor.h"
#include "support/test_database.h"
#include "tray_fixture.h"

namespace ab {
namespace {

using testing::Child;
using testing::Utf8;

TEST(TrayStatusTest, TheTooltipShowsTheLastBackupsTime) {
  testing::TestDatabase db;
  db.UseThroughRegistry();
  SetProgramDir(db.home().path());
  FakeClock clock(EncodeDate(2024, 3, 15) + EncodeTime(10, 0, 0));
  // The factory runs once the tray has its Ui. The fake backup hands the monitor a written file at
  // the fake clock's current time, and the tooltip's last-backup line is read from that monitor.
  ServicesFactory services = [&](Ui& ui) {
    ShellServices s;
    s.monitor = std::make_shared<ServiceMonitor>(
        ui, clock, TConfigFile::GetInstance(), StateFile::InHome(),
        [](const std::string&, const std::string&) { return std::nullopt; });
    s.do_backup = [&clock, monitor = s.monitor](int32_t, const std::function<void(int, int)>&) {
      BackupResult r;
      r.written = true;
      r.path = "/srv/backups/2024-03-15_10-07.bak";
      monitor->BackupEnded(r, clock.Now());
      return true;
    };
    return s;
  };
  TrayApp app(TConfigFile::GetInstance(), clock, services, 10);
  ASSERT_TRUE(app.Start());
  // Before any backup has ended, the tooltip shows 无 for the last backup.
  EXPECT_EQ(Utf8(app.tray().toolTip()), "自动备份\n最近备份：无");
  // The fake clock now reads 10:07:00, so the backup that the click starts is stamped 2024/3/15
  // 10:07:00 in the tooltip.
  clock.AdvanceSeconds(7 * 60);
  app.ShowMainWindow();
  QTest::mouseClick(Child<QPushButton>(app.window(), "cxButton3"), Qt::LeftButton);
  EXPECT_EQ(Utf8(app.tray().toolTip()), "自动备份\n最近备份：2024/3/15 10:07:00");
}

}  // namespace
}  // namespace ab
