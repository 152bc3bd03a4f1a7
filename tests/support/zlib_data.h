#pragma once
// zlib streams made by zlib itself, the reference the compressor and the readers of compressed
// backups are checked against.

#include <string>

namespace ab::testing {

// `text` as one zlib stream (compress2) at `level`.
std::string ZlibCompressed(const std::string& text, int level = 9);

}  // namespace ab::testing
