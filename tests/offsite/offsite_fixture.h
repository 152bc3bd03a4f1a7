#pragma once
// Test servers and helpers of the off-site tests: a free loopback port, the throwaway SFTP
// server of tests/support/sftp-server, and small file helpers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace ab::testing {

inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

inline std::string CurrentUser() {
  CommandResult r = RunCommand("id -un");
  std::string u = r.out;
  while (!u.empty() && u.back() == '\n') u.pop_back();
  return u;
}

// sshd on 127.0.0.1 with a throwaway host key and user key, for the test's life.
class SftpServer {
 public:
  SftpServer() : port_(FreePort()) { Up(); }
  ~SftpServer() { Down(); }
  SftpServer(const SftpServer&) = delete;
  SftpServer& operator=(const SftpServer&) = delete;

  void Up() {
    CommandResult r = RunCommand(std::string(AB_SOURCE_DIR) + "/tests/support/sftp-server up " +
                                 ShellQuote(dir_.File("sshd")) + " " + std::to_string(port_));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void Down() {
    RunCommand(std::string(AB_SOURCE_DIR) + "/tests/support/sftp-server down " +
               ShellQuote(dir_.File("sshd")));
  }
  int port() const { return port_; }
  std::string key_file() const { return dir_.File("sshd/user_key"); }
  std::string known_hosts() const { return dir_.File("sshd/known_hosts"); }
  // A folder on the server's disk, for the test to look at what arrived.
  std::string Folder(const std::string& name) const { return dir_.File(name); }
  // rclone's configuration section of a remote `name` on this server.
  std::string RcloneSection(const std::string& name) const {
    return "[" + name + "]\ntype = sftp\nhost = 127.0.0.1\nport = " + std::to_string(port_) +
           "\nuser = " + CurrentUser() + "\nkey_file = " + key_file() +
           "\nknown_hosts_file = " + known_hosts() + "\n\n";
  }

 private:
  TempDir dir_;
  int port_;
};

}  // namespace ab::testing
