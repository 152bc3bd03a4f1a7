#pragma once
// Sinks for tests: one that keeps the bytes in memory, one that fails as a full disk would.

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/sink.h"

namespace ab::testing {

// Collects the bytes in memory.
class StringSink : public Sink {
 public:
  void Append(std::string_view bytes) override { data.append(bytes); }
  void Finish() override { finished = true; }

  std::string data;
  bool finished = false;
};

// Fails on the n-th Append, as a full disk would.
class FailingSink : public Sink {
 public:
  explicit FailingSink(int fail_at) : fail_at_(fail_at) {}
  void Append(std::string_view) override {
    if (++calls_ >= fail_at_) throw IoError("Cannot write \"x.bak\": No space left on device");
  }
  void Finish() override { finished = true; }
  bool finished = false;

 private:
  int fail_at_;
  int calls_ = 0;
};

}  // namespace ab::testing
