/*
 * Sends systemd readiness, status, watchdog and stopping messages through sd_notify. The
 * constructor reads the watchdog period once. Watchdog() thins its pings on the monotonic clock to
 * at most one per quarter period.
 */
#include "app/console/systemd_notifier.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <string>

#include "platform/log.h"

namespace ab {
namespace {

uint64_t MonotonicUsec() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds are combined into microseconds, the unit sd_watchdog_enabled reports.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void Notify(const std::string& message) {
  // A manager that cannot be reached changes nothing for the service itself.
  sd_notify(0, message.c_str());
}

}  // namespace

SystemdNotifier::SystemdNotifier() {
  uint64_t usec = 0;
  // A result of 0 or below, or a failure, leaves watchdog_usec_ at 0, and Watchdog() then sends
  // nothing.
  if (sd_watchdog_enabled(0, &usec) > 0) watchdog_usec_ = usec;
}

void SystemdNotifier::Ready() { Notify("READY=1"); }

void SystemdNotifier::Status(const std::string& utf8_text) {
  Notify("STATUS=" + OneLine(utf8_text));
}

void SystemdNotifier::Watchdog() {
  if (watchdog_usec_ == 0) return;
  uint64_t now = MonotonicUsec();
  // The first call always pings, because last_ping_usec_ starts at 0. With a 20 s period, a call 4
  // s after the last ping is skipped (4 < 5) and one at 5 s goes out.
  if (last_ping_usec_ != 0 && now - last_ping_usec_ < watchdog_usec_ / 4) return;
  last_ping_usec_ = now;
  Notify("WATCHDOG=1");
}

void SystemdNotifier::Stopping() { Notify("STOPPING=1"); }

}  // namespace ab
