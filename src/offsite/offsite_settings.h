#pragma once
// The settings of the off-site copies: section Offsite of Config.xml.
//
//   Remote          an rclone path "NAME:FOLDER", or an absolute local folder (a mounted USB
//                   disk or network share); empty: off-site copies are off
//   RcloneConfig    rclone's configuration file (default <home>/rclone.conf)
//   Days            retention on the remote in days (default, and for a text that is no whole
//                   number above 0: the local retention, SaveDays/Days with its start-up rule)
//   BandwidthLimit  rclone's --bwlimit text ("1M", "08:00,512k 19:00,off"); empty: no limit
//
// Config.xml holds GBK text; paths on disk and rclone's arguments are UTF-8: the conversion
// happens at the edge, in FileSystemPath/ConfigText, which are Config.xml's path conversions
// (PathFromConfigText/ConfigTextFromPath): a text that does not convert raises ConvertError
// rather than naming another place.

#include <cstdint>
#include <string>

namespace ab {

class TConfigFile;

struct OffsiteSettings {
  std::string remote;           // UTF-8; empty: off
  std::string remote_text;      // GBK, as in Config.xml (for messages)
  std::string rclone_config;    // UTF-8 file path
  int32_t days = 2;
  std::string bandwidth_limit;  // UTF-8
  std::string rclone_program = "rclone";
  bool enabled() const { return !remote.empty(); }
};

// Config.xml text (GBK) -> a path on disk (UTF-8), and back; throw ConvertError.
std::string FileSystemPath(const std::string& config_text);
std::string ConfigText(const std::string& file_system_path);

// The local retention as the service applies it: SaveDays/Days, 2 when missing or below 1.
int32_t LocalRetentionDays(TConfigFile& config);

// Reads section Offsite (and SaveDays for the default retention). Leaves the current section
// selected as it found none: callers select what they need.
OffsiteSettings ReadOffsiteSettings(TConfigFile& config);

// "" when `remote` (UTF-8) is usable, else why not. Usable: empty; an absolute local folder; or
// NAME:PATH where NAME is an rclone remote name (letters, digits, "_", ".", "+", "@", "-" and
// blanks, not starting with "-" or a blank) — never an on-the-fly ":backend" or a "NAME,option"
// form, which would let the text set rclone's options. No control characters anywhere.
std::string CheckRemote(const std::string& remote);
// "" when `limit` (UTF-8) may be handed to rclone as --bwlimit's value: no control characters,
// not starting with "-". rclone judges the syntax.
std::string CheckBandwidthLimit(const std::string& limit);

// True when `text` holds a byte below 0x20 or DEL: such texts are refused in every setting that
// reaches rclone's arguments or its configuration file.
bool HasControlCharacters(const std::string& text);

// `base` joined with `name`: "NAME:" + name, "NAME:dir" + "/" + name, "/folder" + "/" + name.
std::string RemoteJoin(const std::string& base, const std::string& name);

}  // namespace ab
