#pragma once
// Where a stream of bytes goes: the dump writes its script into a Sink; a compressor is a Sink
// that writes into another one (a decorator); a file or a string ends the chain.
//
// Append may throw (a full disk, a failing compressor); once it has thrown, the sink is not used
// again except to be destroyed. Finish ends the output (decorators finish the sink they write
// into) and is called at most once. A sink is used from one thread at a time.

#include <string_view>

namespace ab {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Append(std::string_view bytes) = 0;
  virtual void Finish() {}
};

}  // namespace ab
