#pragma once
// The service manager seam over systemd's notification protocol (sd_notify of libsystemd):
// READY=1, STATUS=…, WATCHDOG=1 and STOPPING=1 go to $NOTIFY_SOCKET. Without NOTIFY_SOCKET every
// call does nothing. Watchdog pings go out only when the manager asked for them ($WATCHDOG_USEC,
// and $WATCHDOG_PID naming this process when set), at most four times per watchdog period,
// however often Watchdog() is called.
//
// The variables stay in this process's environment (sd_notify reads them at every call); the
// programs the service launches do not inherit them (LaunchProcess leaves them out), so that the
// local database server never speaks for the service.

#include <cstdint>

#include "platform/service_manager.h"

namespace ab {

class SystemdNotifier : public ServiceManager {
 public:
  SystemdNotifier();

  void Ready() override;
  void Status(const std::string& utf8_text) override;
  void Watchdog() override;
  void Stopping() override;

 private:
  uint64_t watchdog_usec_ = 0;   // 0: no watchdog
  uint64_t last_ping_usec_ = 0;  // on the monotonic clock
};

}  // namespace ab
