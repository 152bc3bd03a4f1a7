#pragma once
// Off-site copies: every local backup also goes to an rclone remote, and the remote keeps its
// own retention.
//
// A round of copies: take <home>/offsite.lock (so that a service and an `offsite sync` never
// copy at once; a round that finds it held tries again a minute later), list the remote folder
// (lsjson), copy every local backup that is not there with the same size, oldest first
// (verified copyto), then delete on the remote the backups that outlived the remote retention
// by the local purge's name rule (OutlivedRetention), never the newest backup there. Whether a
// backup is still to be copied is judged from the remote's listing every round, so nothing is
// forgotten across restarts. Local backups the remote retention would delete at once are not
// sent.
//
// In the service the copier runs in the background: rclone is a child process, Poll() (called
// by the event loop) moves it on without ever waiting, each call is watched with a timeout on
// the service's clock, and a failed round is logged with rclone's own error and retried after
// 1, 5, 15 and 60 minutes, then hourly. A backup written meanwhile is picked up by the next
// round; while a retry is pending it waits for it.
//
// The backups known to have reached the remote (listings and copies; still there or deleted by
// the remote's retention since) are kept in <home>/offsite.state, so that the local purge can
// warn about a backup it deletes that never reached the remote (BackupPurged), also in a
// one-shot command and after a restart.
//
// User-interface thread only. Texts in OffsiteStatus and the log are GBK.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "offsite/offsite_settings.h"
#include "offsite/rclone.h"
#include "platform/clock.h"

namespace ab {

class HomeLock;
class Subprocess;

// What the status shows of the off-site copies.
struct OffsiteStatus {
  bool enabled = false;
  std::string remote;                 // as in Config.xml
  bool busy = false;                  // a round is running
  std::string current;                // the backup being copied now
  std::string last_copied;            // the last backup copied, and when
  DateTime last_copied_at = 0;
  std::vector<std::string> waiting;   // local backups not known to be on the remote, oldest first
  std::string last_error;             // why the last round failed ("" after a good round)
  DateTime last_error_at = 0;
  int failures = 0;                   // failed rounds in a row
  DateTime next_attempt = 0;          // when the next round is due after a failure (0: none)
  int purged_uncopied_count = 0;      // local backups purged before they reached the remote
  std::vector<std::string> purged_uncopied;  // their names, the last 100
};

class OffsiteCopier {
 public:
  struct Paths {
    std::string state_file;  // <home>/offsite.state
    std::string lock_file;   // <home>/offsite.lock
  };
  // Read at the start of every round, so that changed settings apply to the next one.
  using SettingsSource = std::function<OffsiteSettings()>;
  // The local backup folder, as a file-system path.
  using FolderSource = std::function<std::string()>;
  using ProgressFn = std::function<void(const std::string& gbk_text)>;

  // Timeouts of one rclone call on the clock: listing and deleting; copying takes this plus
  // one second per kCopyBytesPerSecond bytes of the file.
  static constexpr double kCallTimeoutSeconds = 600;
  static constexpr double kCopyBytesPerSecond = 8192;
  // Delays after the 1st, 2nd, 3rd, 4th and every later failed round, in minutes.
  static constexpr int kBackoffMinutes[] = {1, 5, 15, 60, 60};

  OffsiteCopier(SettingsSource settings, FolderSource folder, const Clock& clock, Paths paths);
  ~OffsiteCopier();  // a running rclone is stopped
  OffsiteCopier(const OffsiteCopier&) = delete;
  OffsiteCopier& operator=(const OffsiteCopier&) = delete;

  bool Enabled() const;
  // A round is wanted: at the service's start, and after every backup written. It starts at the
  // next Poll, unless one is running (then another follows it) or a retry is pending (then it
  // waits for the retry).
  void RequestRound();
  // The local purge deleted `name`: when off-site copies are on and the remote never had it,
  // a loud warning in the log and in the status.
  void BackupPurged(const std::string& name);

  // Moves the background work on; never blocks. Called by the event loop.
  void Poll();
  bool Busy() const { return step_ != Step::kIdle; }
  // When Poll has something to do next: soon while rclone runs; the retry time or now when a
  // round is wanted; 0 when nothing is.
  DateTime NextWake() const;

  struct RoundResult {
    bool ok = false;
    int copied = 0;
    std::string error;  // GBK
  };
  // Runs one whole round now, waiting for rclone (one-shot commands); `progress` hears what
  // happens. Any pending background round is taken over.
  RoundResult RunRound(const ProgressFn& progress = {});
  // The remote's files (foreground). Throws Exception with rclone's failure.
  std::vector<RemoteEntry> ListRemote();

  OffsiteStatus Status() const;

 private:
  enum class Step { kIdle, kListing, kCopying, kDeleting };
  struct Local {
    std::string name;
    int64_t size;
  };

  void StartRound();
  void StartCall(const RcloneCall& call, double timeout_seconds);
  void CallEnded();
  void Listed(const std::string& json);
  void CopyNext();
  void DeleteNext();
  void Finish();
  void Fail(const std::string& gbk_reason);
  void Say(const std::string& gbk_text, bool info_log = true);
  std::vector<Local> LocalBackups(const std::string& folder, int32_t remote_days) const;
  void LoadKnown();
  void SaveKnown();

  SettingsSource settings_source_;
  FolderSource folder_source_;
  const Clock& clock_;
  Paths paths_;

  Step step_ = Step::kIdle;
  bool wanted_ = false;
  bool foreground_ = false;
  ProgressFn progress_;
  std::unique_ptr<Rclone> rclone_;
  std::unique_ptr<HomeLock> lock_;
  std::unique_ptr<Subprocess> call_;
  DateTime call_deadline_ = 0;
  std::string folder_;
  std::vector<RemoteEntry> remote_;
  std::vector<Local> to_copy_;
  std::vector<std::string> to_delete_;
  std::string current_;
  int copied_ = 0;
  std::string round_error_;

  std::string known_remote_;          // the remote the two sets below belong to
  std::set<std::string> reached_;     // backups that reached the remote (the remote's own
                                      // retention may have deleted them since)
  std::set<std::string> on_remote_;   // backups on the remote as of the last listing and since
  OffsiteStatus status_;
};

}  // namespace ab
