/*
 * Turns a RemoteSetup into rclone configuration sections and the Offsite remote path, merges those
 * sections into an existing configuration text, and runs rclone or ssh-keyscan for the steps that
 * need a program. PlanRemote takes secret obscuring as a function, so ObscureSecret can be passed
 * in. Every external program runs through RunCall, which waits at most 120 s and leaves the exit
 * status to the caller.
 */
#include "offsite/rclone_setup.h"

#include <unistd.h>

#include <chrono>
#include <memory>

#include "offsite/rclone.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/subprocess.h"
#include "platform/unique_fd.h"

namespace ab {
namespace {

constexpr int kStepTimeoutMs = 120000;

// Runs a call in the foreground; throws Exception with the failure.
std::unique_ptr<Subprocess> RunCall(const RcloneCall& call) {
  Subprocess::Options options;
  options.argv = call.argv;
  options.input = call.input;
  options.own_process_group = false;
  std::unique_ptr<Subprocess> p = Subprocess::Start(std::move(options));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepTimeoutMs);
  // Polls with Wait(200) until the process ends or the deadline passes; on timeout the process is
  // terminated and the Exception names argv[0]. A non-zero exit is not an error here: callers read
  // exit_code(), output() and error_output() from the returned process.
  while (!p->Wait(200)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      p->Terminate();
      throw Exception("\"" + call.argv[0] + "\" did not finish within " +
                      std::to_string(kStepTimeoutMs / 1000) + " s");
    }
  }
  return p;
}

// Strips only trailing newlines, carriage returns and spaces: "abc \r\n" becomes "abc"; leading
// blanks stay.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

std::string CheckRemoteSetup(const RemoteSetup& s) {
  // Every text field is checked for control characters before any kind-specific rule.
  for (const std::string* v : {&s.name, &s.folder, &s.host, &s.user, &s.password, &s.key_file,
                               &s.known_hosts_file, &s.provider, &s.endpoint, &s.access_key,
                               &s.secret_key, &s.region, &s.bucket, &s.passphrase}) {
    if (HasControlCharacters(*v)) return "a setting holds control characters";
  }
  // CheckRemote's name rules are reused by checking "NAME:": "nas" passes, "-nas" and "my,nas" do
  // not.
  std::string name_problem = CheckRemote(s.name + ":");
  if (s.name.empty() || !name_problem.empty()) {
    return "the remote name must be letters, digits, _ . + @ - (not starting with -)";
  }
  switch (s.kind) {
    case RemoteSetup::Kind::kSftp:
      if (s.host.empty() || s.host[0] == '-') return "sftp needs a host name (not starting with -)";
      if (s.port < 1 || s.port > 65535) return "the port must be 1 to 65535";
      if (s.user.empty()) return "sftp needs a user name";
      // Exactly one of password and key file: both empty or both set is refused.
      if (s.password.empty() == s.key_file.empty()) return "sftp needs a password or a key file";
      break;
    case RemoteSetup::Kind::kS3:
      if (s.endpoint.empty() || s.access_key.empty() || s.secret_key.empty() || s.bucket.empty()) {
        return "s3 needs an endpoint, an access key, a secret key and a bucket";
      }
      if (s.bucket.find('/') != std::string::npos || s.bucket[0] == '-') {
        return "the bucket is a single name";
      }
      break;
    case RemoteSetup::Kind::kLocal:
      if (s.folder.empty() || s.folder[0] != '/') return "local needs an absolute folder";
      break;
  }
  return "";
}

RemotePlan PlanRemote(const RemoteSetup& s,
                      const std::function<std::string(const std::string&)>& obscure) {
  RemotePlan plan;
  std::string storage;  // the rclone path of the folder that holds the backups
  switch (s.kind) {
    case RemoteSetup::Kind::kSftp: {
      IniSection sec{s.name, {{"type", "sftp"}, {"host", s.host}, {"user", s.user},
                              {"port", std::to_string(s.port)}}};
      // Only the password is obscured; the key and known-hosts file paths are written as given.
      if (!s.password.empty()) sec.second.push_back({"pass", obscure(s.password)});
      if (!s.key_file.empty()) sec.second.push_back({"key_file", s.key_file});
      if (!s.known_hosts_file.empty()) {
        sec.second.push_back({"known_hosts_file", s.known_hosts_file});
      }
      plan.sections.push_back(sec);
      // Name "nas" and folder "backup" give "nas:backup"; an empty folder gives "nas:".
      storage = s.name + ":" + s.folder;
      break;
    }
    case RemoteSetup::Kind::kS3: {
      IniSection sec{s.name, {{"type", "s3"}, {"provider", s.provider.empty() ? "Other" : s.provider},
                              {"access_key_id", s.access_key}, {"secret_access_key", s.secret_key},
                              {"endpoint", s.endpoint}, {"acl", "private"}}};
      if (!s.region.empty()) sec.second.push_back({"region", s.region});
      plan.sections.push_back(sec);
      storage = s.name + ":" + s.bucket;
      if (!s.folder.empty()) {
        std::string f = s.folder;
        while (!f.empty() && f[0] == '/') f.erase(0, 1);
        if (!f.empty()) storage += "/" + f;
      }
      break;
    }
    case RemoteSetup::Kind::kLocal:
      // A local folder needs no configuration section; the absolute path itself is the remote.
      storage = s.folder;
      break;
  }
  if (s.passphrase.empty()) {
    plan.remote = storage;
    return plan;
  }
  std::string crypt = s.name + "-crypt";
  // With a passphrase a crypt section NAME-crypt wraps the storage path and Offsite/Remote becomes
  // "nas-crypt:"; for kLocal its remote is the absolute folder.
  plan.sections.push_back({crypt, {{"type", "crypt"}, {"remote", storage},
                                   {"password", obscure(s.passphrase)}}});
  plan.remote = crypt + ":";
  return plan;
}

std::string ReplaceSections(const std::string& text, const std::vector<IniSection>& sections) {
  auto replaced = [&](const std::string& header) {
    for (const IniSection& s : sections) {
      if (header == "[" + s.first + "]") return true;
    }
    return false;
  };
  std::string out;
  bool skipping = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    std::string bare = Trimmed(line);
    while (!bare.empty() && bare[0] == ' ') bare.erase(0, 1);
    // A header is matched after trimming blanks on both ends, so "  [nas] " replaces section nas
    // but "[ nas ]" does not; lines of a replaced section are dropped up to the next header, and
    // lines before any header are kept.
    if (!bare.empty() && bare[0] == '[') skipping = replaced(bare);
    if (!skipping) out += line + "\n";
  }
  while (out.size() >= 2 && out.substr(out.size() - 2) == "\n\n") out.pop_back();
  if (!out.empty() && out != "\n") out += "\n";
  if (out == "\n") out.clear();
  // Replaced sections go at the end, not at their old place, each as "key = value" lines and a
  // blank line.
  for (const IniSection& s : sections) {
    out += "[" + s.first + "]\n";
    for (const auto& [key, value] : s.second) out += key + " = " + value + "\n";
    out += "\n";
  }
  return out;
}

std::string ObscureSecret(const std::string& program, const std::string& secret) {
  std::unique_ptr<Subprocess> p;
  try {
    // An Exception from RunCall, such as the timeout, gets an install hint; a finished run must
    // exit 0 and print exactly one non-empty line after trailing newlines are stripped.
    p = RunCall(Rclone::Obscure(program, secret));
  } catch (const Exception& e) {
    throw Exception(e.message() + " (install the Debian package rclone)");
  }
  std::string out = Trimmed(p->output());
  if (p->exit_code() != 0 || out.empty() || out.find('\n') != std::string::npos) {
    throw Exception("rclone obscure failed: " + RcloneFailure(p->error_output(), p->exit_code()));
  }
  return out;
}

std::string ScanHostKeys(const std::string& host, int port) {
  if (host.empty() || host[0] == '-') throw Exception("bad host name");
  std::unique_ptr<Subprocess> p;
  try {
    p = RunCall({{"ssh-keyscan", "-T", "10", "-p", std::to_string(port), "--", host}, ""});
  } catch (const Exception& e) {
    throw Exception(e.message() + " (install the Debian package openssh-client)");
  }
  std::string keys = p->output();
  // Exit 0 with no output is also a failure, since there is no key to record; the keys are
  // returned unchanged.
  if (p->exit_code() != 0 || keys.empty()) {
    throw Exception("cannot read the SSH host key of " + host + " port " + std::to_string(port) +
                    " (is the server reachable?)");
  }
  return keys;
}

std::string TestRemote(const OffsiteSettings& settings, const Clock& clock,
                       const std::function<void(const std::string&)>& progress) {
  auto say = [&](const std::string& t) {
    if (progress) progress(t);
  };
  std::string problem = CheckRemote(settings.remote);
  if (!problem.empty()) return problem;
  // The process id joins the clock value times 86400, truncated, so tests running at once in
  // different processes use different names.
  const std::string name = ".autobackup-test-" + std::to_string(::getpid()) + "-" +
                           std::to_string(static_cast<long long>(clock.Now() * 86400.0)) + ".txt";
  const std::string content = "AutoBackup off-site test " + name + "\n";
  char tmpl[] = "/tmp/autobackup-offsite-test-XXXXXX";
  // mkstemp replaces XXXXXX in tmpl, so local holds the real path; once it exists, Cleanup unlinks
  // it on every return and on exceptions.
  UniqueFd fd(::mkstemp(tmpl));
  if (!fd) return "cannot create a temporary file";
  std::string local = tmpl;
  struct Cleanup {
    std::string path;
    ~Cleanup() { ::unlink(path.c_str()); }
  } cleanup{local};
  bool wrote = true;
  try {
    WriteAll(fd.get(), content, local);
  } catch (const IoError&) {
    wrote = false;
  }
  // Close is checked as well as the write, so an error reported only at close also stops the test.
  if (!fd.Close() || !wrote) return "cannot write a temporary file";

  Rclone rclone(settings);
  try {
    say("writing " + name);
    auto p = RunCall(rclone.CopyTo(local, name));
    if (p->exit_code() != 0) return "writing failed: " + RcloneFailure(p->error_output(), p->exit_code());
    say("listing the remote folder");
    p = RunCall(rclone.List());
    if (p->exit_code() != 0) return "listing failed: " + RcloneFailure(p->error_output(), p->exit_code());
    bool listed = false;
    // The listing must show the name with exactly the content's byte count; the same name with
    // another size does not count.
    for (const RemoteEntry& e : ParseListing(p->output())) {
      if (e.name == name && e.size == static_cast<int64_t>(content.size())) listed = true;
    }
    if (!listed) return "the test file does not show in the remote's listing";
    say("reading it back");
    p = RunCall(rclone.Cat(name));
    if (p->exit_code() != 0) return "reading failed: " + RcloneFailure(p->error_output(), p->exit_code());
    if (p->output() != content) return "the file read back differs from the one written";
    say("deleting it");
    p = RunCall(rclone.DeleteFile(name));
    if (p->exit_code() != 0) return "deleting failed: " + RcloneFailure(p->error_output(), p->exit_code());
  } catch (const Exception& e) {
    return e.message();
  }
  return "";
}

}  // namespace ab
