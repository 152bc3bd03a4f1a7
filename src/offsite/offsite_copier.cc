/*
 * Copies local backups to an rclone remote as a state machine over step_. StartRound takes the
 * home lock and starts a listing; CallEnded dispatches each finished rclone child by step; Listed
 * decides what to copy; CopyNext copies one file at a time and then queues remote deletions, which
 * DeleteNext runs one at a time; Finish or Fail ends the round. Poll advances the running child,
 * or starts a wanted round once no retry is pending, and RunRound drives the same machine while
 * waiting on the child. reached_ and on_remote_ belong to known_remote_ and are persisted by
 * SaveKnown and read back by LoadKnown, so BackupPurged can tell whether a purged name ever
 * reached the remote.
 */
#include "offsite/offsite_copier.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "backup/backup_writer.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home_lock.h"
#include "platform/log.h"
#include "platform/subprocess.h"
#include "platform/text.h"

namespace ab {
namespace {

// DateTime counts in days, so each timeout and delay in seconds is scaled by this before it is
// added to the clock's time.
constexpr double kSecond = 1.0 / 86400.0;
// A round that finds the lock held elsewhere waits this long without counting a failure.
constexpr double kLockRetrySeconds = 60;
// Bound on status_.purged_uncopied; the oldest name is dropped first, while the count keeps
// growing.
constexpr size_t kPurgedKept = 100;
// First line of the state file; LoadKnown skips it like every other line starting with '#'.
constexpr char kStateHeader[] = "# AutoBackup: backups that reached the off-site remote";

// Sorting key of a backup name: its date, then the name.
bool Older(const std::string& a, const std::string& b) {
  // A name without a parseable date sorts as if dated 0; equal dates fall back to name order, so
  // the order is strict.
  auto da = BackupNameDate(a).value_or(0), db = BackupNameDate(b).value_or(0);
  return da != db ? da < db : a < b;
}

// Formats the next-attempt time in Fail's log text.
std::string Clock24(DateTime t) { return FormatDateTime("yyyy-mm-dd hh:nn", t); }

// The backup writer opens a relative folder from the working directory; rclone must get the
// same folder, and as an absolute path, so that a ":" in it never reads as a remote name.
std::string AbsoluteFolder(std::string folder) {
  // A relative folder gets the working directory in front ("backups/" under /srv becomes
  // "/srv/backups"); if getcwd fails it stays relative.
  if (!folder.empty() && folder[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) folder = std::string(cwd) + "/" + folder;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

OffsiteCopier::OffsiteCopier(SettingsSource settings, FolderSource folder, const Clock& clock,
                             Paths paths)
    : settings_source_(std::move(settings)),
      folder_source_(std::move(folder)),
      clock_(clock),
      paths_(std::move(paths)) {
  // Loaded at once, so BackupPurged knows the reached names before the first round lists the
  // remote.
  LoadKnown();
}

OffsiteCopier::~OffsiteCopier() {
  // The check only chooses whether to log; the reset below happens either way.
  if (call_ && !call_->finished()) {
    Log(LogLevel::kWarning, "Off-site copy of " + current_ + " stopped: the service ends");
  }
  call_.reset();  // terminates and reaps a running rclone
}

bool OffsiteCopier::Enabled() const { return settings_source_().enabled(); }

void OffsiteCopier::RequestRound() { wanted_ = true; }

// While a child runs, a tenth of a second ahead; while a round is between steps, now; with nothing
// wanted, 0; otherwise the later of now and the pending retry time.
DateTime OffsiteCopier::NextWake() const {
  DateTime now = clock_.Now();
  if (call_) return now + 0.1 * kSecond;
  if (step_ != Step::kIdle) return now;
  if (!wanted_) return 0;
  return std::max(now, status_.next_attempt);
}

void OffsiteCopier::Poll() {
  if (call_) {
    if (!call_->Poll()) {
      // Before the deadline Poll returns at once and checks again on a later call.
      if (clock_.Now() < call_deadline_) return;
      call_->Terminate(500);
      call_.reset();
      Fail(gbk("rclone did not finish in time and was stopped (") + current_ + ")");
      return;
    }
    CallEnded();
    return;
  }
  if (step_ == Step::kIdle && wanted_ &&
      (status_.next_attempt == 0 || clock_.Now() >= status_.next_attempt)) {
    StartRound();
  }
}

void OffsiteCopier::Say(const std::string& text, bool info_log) {
  if (info_log) Log(LogLevel::kInfo, text);
  if (progress_) progress_(text);
}

void OffsiteCopier::StartRound() {
  // Cleared first, so a RequestRound during this round makes another round follow it.
  wanted_ = false;
  OffsiteSettings s = settings_source_();
  status_.enabled = s.enabled();
  status_.remote = s.remote_text;
  // Turning copies off forgets the failure count and any pending retry, so a later round starts
  // afresh.
  if (!s.enabled()) {
    status_.next_attempt = 0;
    status_.failures = 0;
    return;
  }
  // Only per-round state is reset; reached_, on_remote_ and known_remote_ carry over between
  // rounds.
  round_error_.clear();
  copied_ = 0;
  remote_.clear();
  to_copy_.clear();
  to_delete_.clear();
  current_.clear();
  std::string problem = CheckRemote(s.remote);
  if (problem.empty()) problem = CheckBandwidthLimit(s.bandwidth_limit);
  if (!problem.empty()) {
    // A refused setting goes through Fail, so it is logged, counted and retried on the backoff
    // schedule like any other failed round.
    step_ = Step::kListing;
    Fail(gbk("Offsite settings in Config.xml refused: " + problem + " (Remote \"") + s.remote_text +
         "\")");
    return;
  }
  try {
    lock_ = std::make_unique<HomeLock>(paths_.lock_file);
  } catch (const LockedError& e) {
    // In the foreground a held lock only sets the round error: no failure is counted and no retry
    // is scheduled here.
    if (foreground_) {
      round_error_ = gbk("another AutoBackup process (pid ") + std::to_string(e.holder()) +
                     gbk(") is copying to the off-site remote now; try again later");
      return;
    }
    Log(LogLevel::kInfo, gbk("Off-site copies: another process is copying now (pid ") +
                             std::to_string(e.holder()) + "); trying again in a minute");
    wanted_ = true;
    status_.next_attempt = clock_.Now() + kLockRetrySeconds * kSecond;
    return;
  } catch (const Exception& e) {
    step_ = Step::kListing;
    Fail(e.message());
    return;
  }
  // An empty config file is created, with mode 0600, only when none exists.
  if (!FileExists(s.rclone_config)) {
    try {
      WriteFileAtomic(s.rclone_config, "", 0600);
    } catch (const Exception&) {
      // rclone runs with defaults without the file; a local-folder remote needs nothing more.
    }
  }
  // The folder is read afresh each round, so a changed backup folder applies to the next round.
  folder_ = AbsoluteFolder(folder_source_());
  // The settings move into rclone_; later steps read them through rclone_->settings().
  rclone_ = std::make_unique<Rclone>(std::move(s));
  step_ = Step::kListing;
  current_.clear();
  StartCall(rclone_->List(), kCallTimeoutSeconds);
}

void OffsiteCopier::StartCall(const RcloneCall& call, double timeout_seconds) {
  Subprocess::Options options;
  options.argv = call.argv;
  options.input = call.input;
  options.own_process_group = !foreground_;
  try {
    call_ = Subprocess::Start(std::move(options));
  } catch (const Exception& e) {
    // A child that cannot start fails the round; call_ stays empty, so Poll does not wait on it.
    Fail(e.message() + gbk(" (off-site copies need rclone: install the Debian package rclone)"));
    return;
  }
  call_deadline_ = clock_.Now() + timeout_seconds * kSecond;
}

void OffsiteCopier::CallEnded() {
  // call_ is emptied first because the next step may start a new child into call_; the finished
  // one is released when this method returns.
  std::unique_ptr<Subprocess> call = std::move(call_);
  int code = call->exit_code();
  switch (step_) {
    case Step::kListing:
      if (code == 0) {
        Listed(call->output());
      } else if (code == kRcloneDirectoryNotFound) {
        Listed("[]");  // the remote folder is made by the first copy
      } else {
        Fail(gbk("Cannot list the off-site remote \"") + status_.remote + "\": " +
             gbk(RcloneFailure(call->error_output(), code)));
      }
      return;
    case Step::kCopying: {
      if (code != 0) {
        Fail(gbk("Off-site copy of ") + current_ + gbk(" to \"") + status_.remote +
             "\" failed: " + gbk(RcloneFailure(call->error_output(), code)));
        return;
      }
      // The front is the file just copied, because CopyNext always copies the front entry.
      Local done = to_copy_.front();
      to_copy_.erase(to_copy_.begin());
      ++copied_;
      reached_.insert(done.name);
      on_remote_.insert(done.name);
      // Added to the listing, so the retention pass after the last copy treats it as on the remote
      // and can pick it as the newest.
      remote_.push_back({done.name, done.size, "", false});
      status_.last_copied = done.name;
      status_.last_copied_at = clock_.Now();
      // Saved after each copy, so what already reached the remote is on record even if the round
      // fails later.
      SaveKnown();
      Say(gbk("Off-site copy of ") + done.name + " (" + std::to_string(done.size) +
          gbk(" bytes) to \"") + status_.remote + "\" done");
      CopyNext();
      return;
    }
    case Step::kDeleting:
      // 4: the file is gone already, which is what was wanted.
      if (code != 0 && code != 4) {
        Fail(gbk("Cannot delete ") + current_ + gbk(" on the off-site remote: ") +
             gbk(RcloneFailure(call->error_output(), code)));
        return;
      }
      on_remote_.erase(current_);  // it reached the remote; its retention is over there
      Say(gbk("Off-site retention: ") + current_ + gbk(" deleted on the remote"));
      // The front entry is removed only after a successful delete.
      to_delete_.erase(to_delete_.begin());
      DeleteNext();
      return;
    case Step::kIdle:
      return;
  }
}

std::vector<OffsiteCopier::Local> OffsiteCopier::LocalBackups(const std::string& folder,
                                                              int32_t remote_days) const {
  std::vector<Local> found;
  // A folder that cannot be read gives no local backups.
  std::optional<std::vector<std::string>> names = FolderEntries(folder);
  if (!names) return found;
  // Backups older than the remote's retention are left out, since the remote would delete them at
  // once.
  const int64_t cutoff = RetentionCutoff(remote_days, clock_);
  for (const std::string& name : *names) {
    if (!BackupNameDate(name) || OutlivedRetention(name, cutoff)) continue;
    struct stat st;
    if (::stat(JoinPath(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({name, static_cast<int64_t>(st.st_size)});
  }
  // Oldest first, so copies start with the oldest backup.
  std::sort(found.begin(), found.end(),
            [](const Local& a, const Local& b) { return Older(a.name, b.name); });
  return found;
}

void OffsiteCopier::Listed(const std::string& json) {
  try {
    // An answer that cannot be parsed fails the round before any state changes.
    remote_ = ParseListing(json);
  } catch (const Exception& e) {
    Fail(e.message());
    return;
  }
  // The names of the remote are UTF-8; backup names are ASCII, so they compare as they stand.
  std::set<std::string> on_remote;
  for (const RemoteEntry& r : remote_) {
    // Only non-directory entries with a backup name count as being on the remote.
    if (!r.is_dir && BackupNameDate(r.name)) on_remote.insert(r.name);
  }
  // What reached this remote before and is still here locally stays reached, even when the
  // remote's shorter retention deleted it there since; names gone on both sides are dropped.
  std::set<std::string> reached;
  const std::vector<Local> local = LocalBackups(folder_, rclone_->settings().days);
  // Earlier reached names carry over only when the state belongs to this same remote; a changed
  // remote starts from its listing alone.
  if (known_remote_ == rclone_->settings().remote) {
    for (const std::string& name : reached_) {
      if (FileExists(JoinPath(folder_, name))) reached.insert(name);
    }
  }
  reached.insert(on_remote.begin(), on_remote.end());
  for (const Local& l : local) {
    // The name and the size must both match. Example: local 1000 bytes against remote 600 bytes is
    // no match, so the name loses its marks and is queued.
    auto same = std::find_if(remote_.begin(), remote_.end(), [&](const RemoteEntry& r) {
      return !r.is_dir && r.name == l.name && r.size == l.size;
    });
    if (same == remote_.end()) {
      // A part-written or different file of that name does not count.
      if (on_remote.count(l.name) != 0) reached.erase(l.name);
      on_remote.erase(l.name);
      to_copy_.push_back(l);
    }
  }
  reached_ = std::move(reached);
  on_remote_ = std::move(on_remote);
  known_remote_ = rclone_->settings().remote;
  SaveKnown();
  if (!to_copy_.empty()) {
    Say(std::to_string(to_copy_.size()) + gbk(" backup(s) to copy to the off-site remote \"") +
        status_.remote + "\"");
  }
  // Moves on to copying even when nothing is queued, so the retention pass always runs.
  step_ = Step::kCopying;
  CopyNext();
}

void OffsiteCopier::CopyNext() {
  if (to_copy_.empty()) {
    // The remote retention: the local purge's name rule, never the newest backup there.
    const int64_t cutoff = RetentionCutoff(rclone_->settings().days, clock_);
    std::string newest;
    for (const RemoteEntry& r : remote_) {
      // The newest dated backup on the remote is exempt from deletion, even when it outlived the
      // retention.
      if (!r.is_dir && BackupNameDate(r.name) && (newest.empty() || Older(newest, r.name))) {
        newest = r.name;
      }
    }
    for (const RemoteEntry& r : remote_) {
      if (!r.is_dir && r.name != newest && OutlivedRetention(r.name, cutoff)) {
        to_delete_.push_back(r.name);
      }
    }
    std::sort(to_delete_.begin(), to_delete_.end(), Older);
    // remote_ can hold a name twice, once from the listing and once appended after a file of a
    // differing size was copied again, so each name is deleted once.
    to_delete_.erase(std::unique(to_delete_.begin(), to_delete_.end()), to_delete_.end());
    step_ = Step::kDeleting;
    DeleteNext();
    return;
  }
  const Local& next = to_copy_.front();
  current_ = next.name;
  const std::string path = JoinPath(folder_, next.name);
  // A backup purged locally since the listing is dropped from the queue without a call.
  if (!FileExists(path)) {
    // Purged locally since the listing; nothing left to send.
    to_copy_.erase(to_copy_.begin());
    CopyNext();
    return;
  }
  Say(gbk("Copying ") + next.name + gbk(" to the off-site remote \"") + status_.remote + "\"",
      false);
  // Example: 81920 bytes get 600 + 81920 / 8192 = 610 seconds.
  StartCall(rclone_->CopyTo(path, next.name),
            kCallTimeoutSeconds + static_cast<double>(next.size) / kCopyBytesPerSecond);
}

void OffsiteCopier::DeleteNext() {
  if (to_delete_.empty()) {
    Finish();
    return;
  }
  // current_ names the file for the failure and progress texts.
  current_ = to_delete_.front();
  StartCall(rclone_->DeleteFile(current_), kCallTimeoutSeconds);
}

void OffsiteCopier::Finish() {
  step_ = Step::kIdle;
  current_.clear();
  // Releases the lock, so another process may start its round.
  lock_.reset();
  if (status_.failures > 0) {
    Log(LogLevel::kInfo, gbk("Off-site remote \"") + status_.remote + gbk("\" reachable again"));
  }
  // A finished round clears the failure count and the retry, so the next failure starts again at
  // one minute.
  status_.failures = 0;
  status_.next_attempt = 0;
  status_.last_error.clear();
  SaveKnown();
}

void OffsiteCopier::Fail(const std::string& reason) {
  step_ = Step::kIdle;
  call_.reset();
  lock_.reset();
  round_error_ = reason;
  ++status_.failures;
  status_.last_error = reason;
  status_.last_error_at = clock_.Now();
  // failures 1 gives index 0, a delay of 1 minute; failures 7 gives min(7, 5) - 1 = 4, a delay of
  // 60 minutes.
  int index = std::min(status_.failures, static_cast<int>(std::size(kBackoffMinutes))) - 1;
  status_.next_attempt = clock_.Now() + kBackoffMinutes[index] * 60 * kSecond;
  // Keeps a round wanted, so Poll starts the retry once next_attempt has passed.
  wanted_ = true;
  std::string text = reason + " (" + std::to_string(status_.failures) +
                     gbk(" failed round(s) in a row; the local backups are not affected");
  // Foreground runs leave out the next-attempt time in the text.
  if (!foreground_) text += gbk("; next attempt at ") + Clock24(status_.next_attempt);
  text += ")";
  Log(LogLevel::kError, text);
  // The progress callback hears only the bare reason, not the counters.
  if (progress_) progress_(reason);
}

void OffsiteCopier::BackupPurged(const std::string& name) {
  OffsiteSettings s = settings_source_();
  if (!s.enabled()) return;
  // A name that reached this same remote is just forgotten, since it is no longer local.
  if (known_remote_ == s.remote && reached_.count(name) != 0) {
    reached_.erase(name);
    SaveKnown();
    return;
  }
  // Anything else counts as lost, also when the state belongs to another remote.
  ++status_.purged_uncopied_count;
  status_.purged_uncopied.push_back(name);
  if (status_.purged_uncopied.size() > kPurgedKept) {
    status_.purged_uncopied.erase(status_.purged_uncopied.begin());
  }
  Log(LogLevel::kWarning, gbk("BACKUP LOST OFF-SITE: the local purge deleted ") + name +
                              gbk(", which never reached the off-site remote \"") +
                              s.remote_text + gbk("\"; no copy of it is left anywhere"));
}

OffsiteCopier::RoundResult OffsiteCopier::RunRound(const ProgressFn& progress) {
  RoundResult result;
  // A running background child is dropped and the round starts over in the foreground.
  if (call_) {
    call_.reset();
    step_ = Step::kIdle;
  }
  foreground_ = true;
  progress_ = progress;
  // Kept, so a foreground failure cannot bring a pending background retry forward.
  const DateTime retry_before = status_.next_attempt;
  status_.next_attempt = 0;
  wanted_ = true;
  StartRound();
  // Wait blocks on the child between polls; Poll then ends the call or enforces its deadline.
  while (step_ != Step::kIdle) {
    if (call_) call_->Wait(200);
    Poll();
  }
  // Success needs no round error and copies being on.
  result.ok = round_error_.empty() && Enabled();
  if (!result.ok && result.ok != Enabled()) {
    // The background keeps its own schedule: a retry that was pending stays pending.
    wanted_ = true;
    status_.next_attempt = std::max(status_.next_attempt, retry_before);
  }
  result.copied = copied_;
  result.error = round_error_;
  // When copies are off, this text replaces any other error.
  if (!Enabled()) result.error = gbk("off-site copies are off (Config.xml, section Offsite, Remote)");
  progress_ = nullptr;
  foreground_ = false;
  return result;
}

// Lists synchronously with its own Rclone and child, without the lock or any round state.
std::vector<RemoteEntry> OffsiteCopier::ListRemote() {
  OffsiteSettings s = settings_source_();
  if (!s.enabled()) throw Exception("off-site copies are off (Config.xml, section Offsite, Remote)");
  std::string problem = CheckRemote(s.remote);
  if (!problem.empty()) throw Exception(gbk(problem));
  Rclone rclone(s);
  Subprocess::Options options;
  RcloneCall call = rclone.List();
  options.argv = call.argv;
  options.own_process_group = false;
  std::unique_ptr<Subprocess> p;
  try {
    p = Subprocess::Start(std::move(options));
  } catch (const Exception& e) {
    throw Exception(e.message() + gbk(" (install the Debian package rclone)"));
  }
  DateTime deadline = clock_.Now() + kCallTimeoutSeconds * kSecond;
  while (!p->Wait(200)) {
    if (clock_.Now() >= deadline) {
      p->Terminate();
      throw Exception("rclone did not list the remote in time");
    }
  }
  // A missing remote folder lists as empty.
  if (p->exit_code() == kRcloneDirectoryNotFound) return {};
  if (p->exit_code() != 0) throw Exception(gbk(RcloneFailure(p->error_output(), p->exit_code())));
  return ParseListing(p->output());
}

OffsiteStatus OffsiteCopier::Status() const {
  OffsiteStatus s = status_;
  OffsiteSettings settings = settings_source_();
  s.enabled = settings.enabled();
  s.remote = settings.remote_text;
  s.busy = Busy();
  // current is shown only while a copy runs, not during listing or deletion.
  s.current = step_ == Step::kCopying ? current_ : "";
  s.waiting.clear();
  if (s.enabled) {
    std::string folder = AbsoluteFolder(folder_source_());
    // on_remote_ counts only for the same remote; otherwise every retained local backup shows as
    // waiting.
    bool same_remote = known_remote_ == settings.remote;
    for (const Local& l : LocalBackups(folder, settings.days)) {
      if (!same_remote || on_remote_.count(l.name) == 0) s.waiting.push_back(l.name);
    }
  }
  return s;
}

void OffsiteCopier::LoadKnown() {
  reached_.clear();
  on_remote_.clear();
  known_remote_.clear();
  // A missing state file leaves all three empty, so nothing counts as reached.
  if (paths_.state_file.empty() || !FileExists(paths_.state_file)) return;
  std::string text;
  try {
    text = ReadFile(paths_.state_file);
  } catch (const Exception& e) {
    Log(LogLevel::kWarning, e.message());
    return;
  }
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (first) {
      // The first non-comment line names the remote; without the "remote " prefix known_remote_
      // stays empty, and that line is still consumed.
      known_remote_ = line.rfind("remote ", 0) == 0 ? line.substr(7) : "";
      first = false;
      continue;
    }
    reached_.insert(line);
  }
  // Until the first listing, every reached name is taken to be on the remote.
  on_remote_ = reached_;  // until the first listing tells
}

void OffsiteCopier::SaveKnown() {
  // Nothing is written until a listing has set known_remote_.
  if (paths_.state_file.empty() || known_remote_.empty()) return;
  std::string text = std::string(kStateHeader) + "\nremote " + known_remote_ + "\n";
  for (const std::string& name : reached_) text += name + "\n";
  try {
    // A write failure is only logged; the sets in memory stay as they are.
    WriteFileAtomic(paths_.state_file, text, 0600);
  } catch (const Exception& e) {
    Log(LogLevel::kWarning, gbk("Cannot record the off-site state: ") + e.message());
  }
}

}  // namespace ab
