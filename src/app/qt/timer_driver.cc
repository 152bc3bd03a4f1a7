/*
 * Drives each ShellTimer with its own single-shot QTimer, which fires the handler when the timer
 * is due and then re-arms. Arm never waits longer than poll_ms, so changes to a ShellTimer's
 * enabled state or due time take effect within one poll.
 */
#include "app/qt/timer_driver.h"

#include <algorithm>
#include <cmath>

namespace ab {

TimerDriver::TimerDriver(Clock& clock, int poll_ms,
                         std::function<void(const std::exception&)> on_error)
    : clock_(clock), poll_ms_(std::max(poll_ms, 1)), on_error_(std::move(on_error)) {}

TimerDriver::~TimerDriver() = default;

void TimerDriver::Add(ShellTimer& timer, std::function<void()> handler) {
  auto entry = std::make_unique<Entry>();
  entry->timer = &timer;
  entry->handler = std::move(handler);
  entry->qtimer.setSingleShot(true);
  entry->qtimer.setTimerType(Qt::PreciseTimer);
  Entry* e = entry.get();
  // The lambda's context is the entry's own QTimer, so the connection ends when the entry is
  // destroyed.
  QObject::connect(&e->qtimer, &QTimer::timeout, &e->qtimer, [this, e] { Check(*e); });
  entries_.push_back(std::move(entry));
  Arm(*e);
}

void TimerDriver::Check(Entry& entry) {
  FireIfDue(*entry.timer, entry.handler, on_error_);
  Arm(entry);
}

void TimerDriver::Arm(Entry& entry) {
  int ms = poll_ms_;
  if (entry.timer->enabled()) {
    // Times are in days (86,400,000 ms each). For example, 0.5 s left gives 500 ms, capped at
    // poll_ms_; an overdue timer gives 0.
    double left = std::ceil((entry.timer->due() - clock_.Now()) * 86400000.0);
    ms = static_cast<int>(std::clamp(left, 0.0, static_cast<double>(poll_ms_)));
  }
  entry.qtimer.start(ms);
}

}  // namespace ab
