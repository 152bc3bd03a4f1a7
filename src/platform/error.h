#pragma once
// The platform's exception base, and the one thrower of system-call failures. Every handler in
// the system catches this type and looks only at the message; the message text is GBK like every
// text inside the system.

#include <stdexcept>
#include <string>

namespace ab {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_{std::runtime_error::what()};
};

// A text that does not convert to the requested type (the platform's conversion error).
class ConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A missing XML element or attribute where one is required.
class XmlError : public Exception {
 public:
  using Exception::Exception;
};

// A failing file-system operation; the message names the path and the system's reason.
class IoError : public Exception {
 public:
  using Exception::Exception;
};

// Throws IoError "<what> \"<path>\": <the system's reason for err>"; the path, the file system's
// UTF-8, goes into the message as GBK like every text inside.
[[noreturn]] void ThrowIoError(const std::string& what, const std::string& path, int err);
// Throws IoError "<what>: <the system's reason for err>" for a failure that names no path.
[[noreturn]] void ThrowIoError(const std::string& what, int err);

}  // namespace ab
