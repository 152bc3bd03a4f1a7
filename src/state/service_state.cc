/*
 * Converts a ServiceState to and from the JSON text of state.json, and keeps that file. Each area
 * has one Write and one Read, and each touches only its own member of the document. Writing starts
 * from the stored_json text the state was read from, so members this code does not write survive a
 * rewrite. Reading falls back to defaults for missing or mistyped members. Times pass through
 * FormatIsoTime and ParseIsoTime, and texts are converted between GBK and UTF-8 at this boundary.
 * StateFile::Update holds an exclusive lock on state.lock for the whole read-change-write, while
 * Read takes no lock.
 */
#include "state/service_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace ab {
namespace {

using Json = nlohmann::ordered_json;

// Written as "version" on every save; nothing here checks it when reading.
constexpr int kFormatVersion = 1;

// The member `key` of `parent` as an object, made one when it is missing or of another type.
Json& Area(Json& parent, const char* key) {
  // operator[] adds a missing member as null; a value of another type, such as a number typed in
  // by hand, is replaced by an empty object so the writes can index into it.
  Json& a = parent[key];
  if (!a.is_object()) a = Json::object();
  return a;
}

// 0 means "not known yet" and is stored as null; GetTime turns null back into 0.
Json Time(DateTime value) { return value == 0 ? Json(nullptr) : Json(FormatIsoTime(value)); }
// The structs hold GBK and the file holds UTF-8.
Json Text(const std::string& gbk_text) { return utf8(gbk_text); }
// File-system paths and file names are UTF-8 already.
Json Path(const std::string& path) { return path; }

// Readers: a member that is missing or of another type gives the default, so that a file
// edited by hand, or written by another version, still reads.
const Json* Member(const Json& object, const char* key) {
  // Lets every getter take any Json value, arrays and scalars included, and treat it as having no
  // members.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
DateTime GetTime(const Json& object, const char* key) {
  const Json* v = Member(object, key);
  if (v == nullptr || !v->is_string()) return 0;
  // A string that is not a valid ISO time also reads as 0.
  return ParseIsoTime(v->get<std::string>()).value_or(0);
}
std::string GetString(const Json& object, const char* key) {
  const Json* v = Member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}
std::string GetText(const Json& object, const char* key) { return gbk(GetString(object, key)); }
std::string GetPath(const Json& object, const char* key) { return GetString(object, key); }
template <typename T>
T GetNumber(const Json& object, const char* key) {
  const Json* v = Member(object, key);
  // Integer, unsigned and floating JSON numbers all pass; get<T> converts the value to T.
  return v != nullptr && v->is_number() ? v->get<T>() : T{};
}
bool GetBool(const Json& object, const char* key) {
  const Json* v = Member(object, key);
  // Only a JSON true gives true; the string "true" or the number 1 read as false.
  return v != nullptr && v->is_boolean() && v->get<bool>();
}
const Json& Sub(const Json& object, const char* key) {
  // Static, so the returned reference outlives the call; a missing area then reads every member as
  // its default.
  static const Json kEmpty = Json::object();
  const Json* v = Member(object, key);
  return v != nullptr && v->is_object() ? *v : kEmpty;
}

void Write(Json& doc, const ServiceInfo& s) {
  Json& a = Area(doc, "service");
  a["first_seen"] = Time(s.first_seen);
  a["started"] = Time(s.started);
  a["stopped"] = Time(s.stopped);
  a["pid"] = s.pid;
}
void Read(const Json& doc, ServiceInfo& s) {
  const Json& a = Sub(doc, "service");
  s.first_seen = GetTime(a, "first_seen");
  s.started = GetTime(a, "started");
  s.stopped = GetTime(a, "stopped");
  s.pid = GetNumber<int32_t>(a, "pid");
}

void Write(Json& doc, const BackupState& b) {
  Json& a = Area(doc, "backup");
  Json& ok = Area(a, "last_success");
  ok["file"] = Path(b.last_file);
  ok["time"] = Time(b.last_success_time);
  ok["bytes"] = b.last_bytes;
  // Kept to a tenth of a second, e.g. 12.34 is stored as 12.3.
  ok["seconds"] = std::round(b.last_seconds * 10) / 10;
  Json& failed = Area(a, "last_failure");
  failed["time"] = Time(b.failure_time);
  failed["reason"] = Text(b.failure_reason);
  a["consecutive_failures"] = b.consecutive_failures;
  a["next_due"] = Time(b.next_due);
}
void Read(const Json& doc, BackupState& b) {
  const Json& a = Sub(doc, "backup");
  const Json& ok = Sub(a, "last_success");
  b.last_file = GetPath(ok, "file");
  b.last_success_time = GetTime(ok, "time");
  b.last_bytes = GetNumber<uint64_t>(ok, "bytes");
  b.last_seconds = GetNumber<double>(ok, "seconds");
  const Json& failed = Sub(a, "last_failure");
  b.failure_time = GetTime(failed, "time");
  b.failure_reason = GetText(failed, "reason");
  b.consecutive_failures = GetNumber<int32_t>(a, "consecutive_failures");
  b.next_due = GetTime(a, "next_due");
}

void Write(Json& doc, const DailyState& d) {
  Json& a = Area(doc, "daily");
  a["time"] = Time(d.time);
  a["cards_moved"] = d.cards_moved;
  Json& texts = Area(a, "texts");
  texts["birthday"] = d.birthday_texts;
  texts["insurance"] = d.insurance_texts;
  texts["maintenance"] = d.maintenance_texts;
  a["result"] = Text(d.result);
  a["error"] = Text(d.error);
}
void Read(const Json& doc, DailyState& d) {
  const Json& a = Sub(doc, "daily");
  d.time = GetTime(a, "time");
  d.cards_moved = GetNumber<int32_t>(a, "cards_moved");
  const Json& texts = Sub(a, "texts");
  d.birthday_texts = GetNumber<int32_t>(texts, "birthday");
  d.insurance_texts = GetNumber<int32_t>(texts, "insurance");
  d.maintenance_texts = GetNumber<int32_t>(texts, "maintenance");
  d.result = GetText(a, "result");
  d.error = GetText(a, "error");
}

void Write(Json& doc, const OffsiteState& o) {
  Json& a = Area(doc, "offsite");
  a["enabled"] = o.enabled;
  Json& copied = Area(a, "last_copied");
  copied["file"] = Path(o.last_copied_file);
  copied["time"] = Time(o.last_copied_time);
  a["files_waiting"] = o.files_waiting;
  Json& failed = Area(a, "last_failure");
  failed["time"] = Time(o.failure_time);
  failed["reason"] = Text(o.failure_reason);
  // Rebuilt as a new array on each write, so the list in the stored text is replaced, not merged.
  Json purged = Json::array();
  for (const auto& name : o.purged_never_copied) purged.push_back(Path(name));
  a["purged_never_copied"] = std::move(purged);
  a["purged_never_copied_count"] = o.purged_never_copied_count;
}
void Read(const Json& doc, OffsiteState& o) {
  const Json& a = Sub(doc, "offsite");
  o.enabled = GetBool(a, "enabled");
  const Json& copied = Sub(a, "last_copied");
  o.last_copied_file = GetPath(copied, "file");
  o.last_copied_time = GetTime(copied, "time");
  o.files_waiting = GetNumber<int32_t>(a, "files_waiting");
  const Json& failed = Sub(a, "last_failure");
  o.failure_time = GetTime(failed, "time");
  o.failure_reason = GetText(failed, "reason");
  // Cleared first so the vector holds only what this file lists; entries that are not strings are
  // dropped.
  o.purged_never_copied.clear();
  if (const Json* purged = Member(a, "purged_never_copied"); purged && purged->is_array()) {
    for (const Json& name : *purged) {
      if (name.is_string()) o.purged_never_copied.push_back(name.get<std::string>());
    }
  }
  o.purged_never_copied_count = GetNumber<int32_t>(a, "purged_never_copied_count");
}

void Write(Json& doc, const DrillState& d) {
  Json& a = Area(doc, "drill");
  a["time"] = Time(d.time);
  a["file"] = Path(d.file);
  a["passed"] = d.passed;
  a["detail"] = Text(d.detail);
}
void Read(const Json& doc, DrillState& d) {
  const Json& a = Sub(doc, "drill");
  d.time = GetTime(a, "time");
  d.file = GetPath(a, "file");
  d.passed = GetBool(a, "passed");
  d.detail = GetText(a, "detail");
}

void Write(Json& doc, const std::map<std::string, IncidentState>& incidents) {
  Json& a = Area(doc, "alerts");
  // Writes only the kinds in the map; kinds in the stored text that the map lacks remain as they
  // were.
  for (const auto& [kind, i] : incidents) {
    Json& k = Area(a, kind.c_str());
    k["open_since"] = Time(i.open_since);
    k["reason"] = Text(i.reason);
    k["texted"] = Time(i.texted);
    k["last_attempt"] = Time(i.last_attempt);
    k["last_alert"] = Time(i.last_alert);
    k["recovered"] = Time(i.recovered);
  }
}
void Read(const Json& doc, std::map<std::string, IncidentState>& incidents) {
  // Only object-valued members of "alerts" become incidents, each keyed by its member name.
  incidents.clear();
  const Json& a = Sub(doc, "alerts");
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (!it.value().is_object()) continue;
    IncidentState& i = incidents[it.key()];
    i.open_since = GetTime(*it, "open_since");
    i.reason = GetText(*it, "reason");
    i.texted = GetTime(*it, "texted");
    i.last_attempt = GetTime(*it, "last_attempt");
    i.last_alert = GetTime(*it, "last_alert");
    i.recovered = GetTime(*it, "recovered");
  }
}

// Reads exactly `count` digits with no sign, and moves pos only on success; e.g. "2024-03" at pos
// 0 with count 4 gives 2024 and pos 4.
bool ReadDigits(const std::string& s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Moves past one expected character; pos stays put when it does not match.
bool Expect(const std::string& s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Serialises the holders of <home>/state.lock for the duration of one update.
class UpdateLock {
 public:
  // O_CREAT lets the first writer create the lock file; O_CLOEXEC keeps child processes from
  // inheriting the descriptor.
  explicit UpdateLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (!fd_) ThrowIoError("Cannot open", path, errno);
    // flock waits until no other holder remains; a call interrupted by a signal is retried rather
    // than reported.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ThrowIoError("Cannot lock", path, errno);
    }
  }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

std::string FormatIsoTime(DateTime value) {
  // 0 is "unknown" and gives an empty string; Time writes that case as null instead.
  if (value == 0) return "";
  DateParts p = DecodeDateTime(value);
  // The offset is the one the local zone has at that moment, so summer and winter times each get
  // their own.
  time_t t = static_cast<time_t>(std::floor(UnixFromLocalDateTime(value)));
  std::tm local{};
  ::localtime_r(&t, &local);
  // tm_gmtoff is in seconds east of UTC; e.g. 28800 gives 480 minutes, printed as "+08:00", and
  // -19800 prints as "-05:30".
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", p.year, p.month,
                p.day, p.hour, p.minute, p.second, sign, offset / 60, offset % 60);
  return buf;
}

std::optional<DateTime> ParseIsoTime(const std::string& s) {
  size_t pos = 0;
  DateParts p;
  if (!ReadDigits(s, pos, 4, p.year) || !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, p.month) ||
      !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, p.day)) {
    return std::nullopt;
  }
  // Either 'T' or a space may separate the date from the time.
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!ReadDigits(s, pos, 2, p.hour) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, p.minute) ||
      !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, p.second)) {
    return std::nullopt;
  }
  // Fractional seconds are skipped, not rounded.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  }
  // Ranges are checked only after all fields are read; a leap second of 60 is refused.
  if (!IsValidDate(p.year, p.month, p.day) || p.hour > 23 || p.minute > 59 || p.second > 59) {
    return std::nullopt;
  }
  // With no offset the fields are already local time.
  if (pos == s.size()) return EncodeDateTime(p);  // local time
  long offset_minutes = 0;
  // "Z" counts only when it ends the text.
  if (s[pos] == 'Z' && pos + 1 == s.size()) {
    offset_minutes = 0;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int hours = 0, minutes = 0;
    if (!ReadDigits(s, pos, 2, hours)) return std::nullopt;
    // The colon in the offset is optional, so "+0800" and "+08:00" both read.
    if (pos < s.size() && s[pos] == ':') ++pos;
    if (!ReadDigits(s, pos, 2, minutes) || pos != s.size()) return std::nullopt;
    offset_minutes = sign * (hours * 60L + minutes);
  } else {
    return std::nullopt;
  }
  // The fields are a time at `offset_minutes` east of UTC; day numbers count from 1899-12-30.
  constexpr double kUnixEpochDay = 25569;
  // The day number minus 25569 gives days since 1970-01-01, as if the fields were UTC; subtracting
  // the offset gives Unix seconds, e.g. "1970-01-01T08:00:00+08:00" gives 28800 - 28800 = 0.
  double unix = (EncodeDateTime(p) - kUnixEpochDay) * 86400.0 - offset_minutes * 60.0;
  // Rounded so that floating-point error cannot drop a second.
  return LocalDateTimeFromUnix(std::round(unix));
}

std::string StateToJson(const ServiceState& state) {
  Json doc = Json::object();
  // Parsed without exceptions; a stored text that is not an object is ignored and the write starts
  // from an empty object.
  if (!state.stored_json.empty()) {
    Json stored = Json::parse(state.stored_json, nullptr, false);
    if (stored.is_object()) doc = std::move(stored);
  }
  // "version" and the six areas are overwritten; other top-level members keep their place, since
  // ordered_json keeps insertion order.
  doc["version"] = kFormatVersion;
  Write(doc, state.service);
  Write(doc, state.backup);
  Write(doc, state.daily);
  Write(doc, state.offsite);
  Write(doc, state.drill);
  Write(doc, state.incidents);
  // With the replace handler, invalid UTF-8 in a string is written as U+FFFD instead of throwing;
  // the file ends with a newline.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

ServiceState StateFromJson(const std::string& json) {
  // A discarded value marks text that is not JSON; parse does not throw here.
  Json doc = Json::parse(json, nullptr, false);
  if (doc.is_discarded()) throw StateError("not JSON");
  if (!doc.is_object()) throw StateError("not a JSON object");
  ServiceState state;
  Read(doc, state.service);
  Read(doc, state.backup);
  Read(doc, state.daily);
  Read(doc, state.offsite);
  Read(doc, state.drill);
  Read(doc, state.incidents);
  // Kept so that StateToJson on this state later keeps the members this code does not read.
  state.stored_json = json;
  return state;
}

StateFile::StateFile(std::string path) : path_(std::move(path)) {}

StateFile StateFile::InHome() { return StateFile(ProgramDir() + "state.json"); }

bool StateFile::Exists() const { return FileExists(path_); }

ServiceState StateFile::Read() const {
  // A missing file gives the defaults, not an error.
  if (!Exists()) return ServiceState{};
  std::string text;
  try {
    text = ReadFile(path_);
  } catch (const IoError& e) {
    // Read errors become StateError, so callers catch a single type.
    throw StateError(e.message());
  }
  try {
    return StateFromJson(text);
  } catch (const StateError& e) {
    // The path is added here, because StateFromJson's messages do not name the file.
    throw StateError("\"" + path_ + "\" is damaged: " + e.message());
  }
}

ServiceState StateFile::Update(const std::function<void(ServiceState&)>& change) const {
  // The lock is taken before the read, so no other writer can change the file between this read
  // and the write.
  UpdateLock lock(DirName(path_) + "state.lock");
  ServiceState state;
  if (Exists()) {
    // An IoError here ends the update and the file stays as it was.
    std::string text = ReadFile(path_);  // a file that cannot be read is not replaced
    try {
      state = StateFromJson(text);
    } catch (const StateError& e) {
      std::string aside = path_ + ".damaged";
      Log(LogLevel::kWarning, "\"" + path_ + "\" is damaged (" + e.message() +
                                  "); it is kept as \"" + aside + "\" and the state starts afresh");
      // rename replaces any earlier .damaged file; if it fails the update throws and nothing is
      // written.
      if (::rename(path_.c_str(), aside.c_str()) != 0) {
        ThrowIoError("Cannot set aside", path_, errno);
      }
      state = ServiceState{};
    }
  }
  // `change` runs under the lock; stored_json is the text just read, or empty when the file was
  // missing or damaged.
  change(state);
  std::string json = StateToJson(state);
  WriteFileAtomic(path_, json, 0600);
  // Updated so that the returned state can go through StateToJson again without losing unknown
  // members.
  state.stored_json = std::move(json);
  return state;
}

}  // namespace ab
