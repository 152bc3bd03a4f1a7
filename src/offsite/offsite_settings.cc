/*
 * Reads section Offsite of the configuration into an OffsiteSettings, turning each GBK text into a
 * UTF-8 path with FileSystemPath, and checks remote and bandwidth-limit texts before they reach
 * rclone's arguments; both checks refuse control characters first, and RemoteJoin builds one
 * file's remote path from the configured remote.
 */
#include "offsite/offsite_settings.h"

#include "config/config_file.h"
#include "platform/home.h"
#include "platform/text.h"

namespace ab {
namespace {

// Bytes allowed in an rclone remote name; any other byte, such as ',' or a non-ASCII byte, makes
// CheckRemote refuse the name.
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '+' || c == '@' || c == '-' || c == ' ';
}

}  // namespace

std::string FileSystemPath(const std::string& config_text) {
  return PathFromConfigText(config_text);
}
std::string ConfigText(const std::string& file_system_path) {
  return ConfigTextFromPath(file_system_path);
}

int32_t LocalRetentionDays(TConfigFile& config) {
  int32_t days = StrToIntDef(config.PeekString("SaveDays", "Days", ""), 2);
  // Any number below 1 falls back to 2: "0" or "-5" gives 2, "7" gives 7.
  return days < 1 ? 2 : days;
}

OffsiteSettings ReadOffsiteSettings(TConfigFile& config) {
  OffsiteSettings s;
  s.remote_text = Trim(config.PeekString("Offsite", "Remote", ""));
  s.remote = FileSystemPath(s.remote_text);
  std::string conf = Trim(config.PeekString("Offsite", "RcloneConfig", ""));
  s.rclone_config = conf.empty() ? ProgramDir() + "rclone.conf" : FileSystemPath(conf);
  // A relative RcloneConfig is taken from the program's folder: "conf/r.conf" becomes ProgramDir()
  // + "conf/r.conf".
  if (!s.rclone_config.empty() && s.rclone_config[0] != '/') {
    s.rclone_config = ProgramDir() + s.rclone_config;
  }
  int32_t days = StrToIntDef(config.PeekString("Offsite", "Days", ""), 0);
  // An empty Days reads as 0 and, like any value below 1, takes the local retention instead.
  s.days = days >= 1 ? days : LocalRetentionDays(config);
  s.bandwidth_limit = FileSystemPath(Trim(config.PeekString("Offsite", "BandwidthLimit", "")));
  return s;
}

std::string CheckRemote(const std::string& remote) {
  if (remote.empty()) return "";
  if (HasControlCharacters(remote)) return "the remote holds control characters";
  if (remote[0] == '/') return "";
  size_t colon = remote.find(':');
  const char* form =
      "an rclone remote NAME:FOLDER (NAME of letters, digits, _ . + @ - and blanks, not starting "
      "with - or a blank) or an absolute local folder";
  // ":s3:x" (colon at 0) and "nas" (no colon) are refused; only the text before the first colon is
  // checked, so "nas:a:b" passes with name "nas".
  if (colon == std::string::npos || colon == 0) return std::string("the remote must be ") + form;
  std::string name = remote.substr(0, colon);
  if (name[0] == '-' || name[0] == ' ' || name.back() == ' ') {
    return std::string("the remote must be ") + form;
  }
  for (char c : name) {
    if (!IsNameChar(c)) return std::string("the remote must be ") + form;
  }
  return "";
}

std::string CheckBandwidthLimit(const std::string& limit) {
  if (HasControlCharacters(limit)) return "the bandwidth limit holds control characters";
  if (!limit.empty() && limit[0] == '-') return "the bandwidth limit must not start with -";
  return "";
}

bool HasControlCharacters(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string RemoteJoin(const std::string& base, const std::string& name) {
  // "nas:" + "f.7z" gives "nas:f.7z", "nas:dir" gives "nas:dir/f.7z", and an empty base gives the
  // bare name.
  if (base.empty() || base.back() == ':' || base.back() == '/') return base + name;
  return base + "/" + name;
}

}  // namespace ab
