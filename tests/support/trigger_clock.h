#pragma once
// A fake clock that runs an action once, on its n-th reading: a seam to inject a fault at a
// known point of a job that reads the clock as it goes (the card-type change reads it once per
// stored card).

#include <functional>
#include <utility>

#include "platform/clock.h"

namespace ab::testing {

class TriggerClock : public FakeClock {
 public:
  TriggerClock(DateTime now, int reading, std::function<void()> action)
      : FakeClock(now), reading_(reading), action_(std::move(action)) {}

  DateTime Now() const override {
    if (++readings_ == reading_ && action_) action_();
    return FakeClock::Now();
  }
  int readings() const { return readings_; }

 private:
  int reading_;
  std::function<void()> action_;
  mutable int readings_ = 0;
};

}  // namespace ab::testing
