/*
 * Compresses into a buffer of compressBound bytes, the most compress2 can need, then trims it to
 * the size compress2 reports back.
 */
#include "support/zlib_data.h"

#include <zlib.h>

#include <stdexcept>

namespace ab::testing {

std::string ZlibCompressed(const std::string& text, int level) {
  uLongf size = compressBound(text.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(text.data()), text.size(), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  packed.resize(size);
  return packed;
}

}  // namespace ab::testing
