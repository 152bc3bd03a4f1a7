/*
 * Builds IoError messages from the action, the system's text for errno and, when one is given, the
 * path in GBK.
 */
#include "platform/error.h"

#include <cstring>

#include "platform/text.h"

namespace ab {

void ThrowIoError(const std::string& what, const std::string& path, int err) {
  throw IoError(what + " \"" + gbk(path) + "\": " + std::strerror(err));
}

void ThrowIoError(const std::string& what, int err) {
  throw IoError(what + ": " + std::strerror(err));
}

}  // namespace ab
