#pragma once
// `offsite setup`: the rclone remote for the common cases, written into rclone's configuration
// file, and a test of it.
//
//   sftp   a NAS or another PC over SSH: host, port, user, and a password or a key file; the
//          server's host key is recorded at setup (ssh-keyscan) and checked on every connection
//   s3     S3-compatible object storage (Alibaba OSS, Tencent COS, MinIO, ...): endpoint, access
//          key, secret key, bucket, optional region
//   local  a mounted USB disk or network share: an absolute folder
//
// With a passphrase the storage is wrapped in an rclone `crypt` remote NAME-crypt: file names
// and contents are encrypted before they leave the machine. Secrets that rclone keeps obscured
// (the SFTP password, the passphrase) are obscured by `rclone obscure`, fed through standard
// input. Every text is UTF-8.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "offsite/offsite_settings.h"

namespace ab {

class Clock;

struct RemoteSetup {
  enum class Kind { kSftp, kS3, kLocal };
  Kind kind = Kind::kLocal;
  std::string name = "offsite";  // the rclone remote's name
  std::string folder;            // sftp: folder on the server; s3: folder in the bucket; local: absolute folder
  std::string host;              // sftp
  int port = 22;
  std::string user;
  std::string password;          // sftp: a password, or
  std::string key_file;          // sftp: a private key file (without passphrase)
  std::string known_hosts_file;  // sftp: where the host key is recorded
  std::string provider = "Other";  // s3: rclone's provider name (Alibaba, TencentCOS, Minio, Other)
  std::string endpoint;          // s3
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string bucket;
  std::string passphrase;        // not empty: a crypt remote over the storage
};

using IniSection = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

struct RemotePlan {
  std::vector<IniSection> sections;  // to write into rclone's configuration
  std::string remote;                // Offsite/Remote
};

// "" when the setup is complete and safe to write, else what is wrong.
std::string CheckRemoteSetup(const RemoteSetup& setup);
// The configuration sections and the Remote for `setup`; `obscure` turns a secret into rclone's
// obscured form.
RemotePlan PlanRemote(const RemoteSetup& setup,
                      const std::function<std::string(const std::string&)>& obscure);
// `config_text` with the plan's sections replacing any of the same names (other sections and
// lines stay as they are).
std::string ReplaceSections(const std::string& config_text, const std::vector<IniSection>& sections);

// Runs `rclone obscure`; throws Exception when rclone cannot do it.
std::string ObscureSecret(const std::string& program, const std::string& secret);
// The host keys of an SSH server in known_hosts form (ssh-keyscan); throws Exception.
std::string ScanHostKeys(const std::string& host, int port);

// Writes a small file to the remote, lists it, reads it back and deletes it. "" when all four
// worked, else rclone's failure. `progress` hears each step.
std::string TestRemote(const OffsiteSettings& settings, const Clock& clock,
                       const std::function<void(const std::string&)>& progress = {});

}  // namespace ab
