#pragma once
// The seam to the service manager that supervises the process (systemd's notification protocol
// in the console front end). This base tells nobody anything: front ends and processes without a
// supervisor use it as it is.
//
// User-interface thread only. Watchdog() is called from the event loop and from the progress
// reports of long work, never from a thread of its own: a main loop that hangs must starve the
// watchdog, so that the supervisor restarts the service.

#include <string>

namespace ab {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The start-up is complete.
  virtual void Ready() {}
  // One line for the supervisor's status display (UTF-8).
  virtual void Status(const std::string& /*utf8_text*/) {}
  // The service is alive; cheap enough to call often (implementations limit the rate).
  virtual void Watchdog() {}
  // The exit sequence begins.
  virtual void Stopping() {}
};

}  // namespace ab
