/*
 * Keeps Config.xml as one process-wide XML document that is loaded on first use and falls back to
 * an empty SysConfig root, with a warning, when the file cannot be read or parsed. Reads and
 * writes use the selected section element, which is the root until SelectSection is called, while
 * the Peek functions read any section without changing the selection. Save writes the whole
 * document atomically in GB2312. The path helpers convert between the GBK text kept in the file
 * and UTF-8 paths, throwing ConvertError when a text cannot be converted.
 */
#include "config/config_file.h"

#include <optional>

#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/home.h"
#include "platform/log.h"
#include "platform/text.h"

namespace ab {
namespace {

constexpr char kTemplate[] = "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<SysConfig/>";

}  // namespace

TConfigFile& TConfigFile::GetInstance() {
  static TConfigFile instance;
  return instance;
}

const std::string& TConfigFile::FilePath() {
  // Unless Reset set a path, it is resolved on first use from the program directory.
  if (path_.empty()) path_ = ProgramDir() + "Config.xml";
  return path_;
}

// Discards the loaded document without saving it; the next access loads from the new path.
void TConfigFile::Reset(const std::string& path) {
  path_ = path;
  section_name_.clear();
  loaded_ = false;
  document_ = XmlDocument();
  root_ = XmlElement();
  section_ = XmlElement();
}

void TConfigFile::Load() {
  // The file is read only once, so later changes on disk are not seen until Reset.
  if (loaded_) return;
  const std::string& path = FilePath();
  bool parsed = false;
  if (FileExists(path)) {
    try {
      document_ = XmlDocument::Parse(ReadFile(path));
      parsed = true;
    } catch (const IoError& e) {
      Log(LogLevel::kWarning, "Config.xml cannot be read, starting from an empty configuration: " +
                                  e.message());
    } catch (const Exception& e) {
      Log(LogLevel::kWarning,
          "Config.xml is malformed, starting from an empty configuration: " + e.message());
    }
  }
  // The template has an empty root, so reads return their defaults and writes create elements.
  if (!parsed) document_ = XmlDocument::Parse(kTemplate);
  loaded_ = true;
  root_ = document_.DocumentElement();
  section_ = root_;
}

void TConfigFile::SelectSection(const std::string& name) {
  Load();
  // Repeating the current name does nothing; an empty name while nothing is selected leaves the
  // root selected.
  if (name == section_name_) return;
  section_name_ = name;
  section_ = root_.Child(name);
  // A missing section is created on selection, so selecting alone changes what Save writes.
  if (!section_) section_ = root_.AppendChild(name);
}

std::string TConfigFile::ReadString(const std::string& key, const std::string& def) {
  Load();
  XmlElement element = section_.Child(key);
  // A present but empty element yields empty text, not `def`.
  return element ? element.Text() : def;
}

bool TConfigFile::HasKey(const std::string& key) {
  Load();
  return static_cast<bool>(section_.Child(key));
}

int32_t TConfigFile::ReadInteger(const std::string& key, int32_t def) {
  return StrToIntDef(ReadString(key, ""), def);
}

void TConfigFile::WriteString(const std::string& key, const std::string& value) {
  Load();
  XmlElement element = section_.Child(key);
  if (!element) element = section_.AppendChild(key);
  element.SetText(value);
}

void TConfigFile::WriteInteger(const std::string& key, int32_t value) {
  WriteString(key, IntToStr(value));
}

void TConfigFile::Save() {
  // Nothing is written when the configuration was never loaded.
  if (!loaded_) return;
  document_.SetEncoding("GB2312");
  const std::string& path = FilePath();
  // The encrypted password is one fixed key away from the password itself: a file that holds
  // one and that every user of the machine may read (a copy, an editor, an old install) becomes
  // its owner's alone. A group the administrator gave access keeps it.
  mode_t clear = 0;
  if (!root_.Child("Database").Child("Password").Text().empty()) {
    std::optional<mode_t> mode = FileMode(path);
    // The mask is passed only when a password is stored and the file grants other users any
    // permission. For example, mode 0644 & 0007 = 4 selects 0177, while 0640 gives 0 and the group
    // keeps its access.
    if (mode && (*mode & 0007) != 0) clear = 0177;
  }
  WriteFileAtomic(path, document_.ToString(), 0600, clear);
  if (clear != 0) {
    Log(LogLevel::kWarning, "Config.xml holds the database password and was open to every user "
                            "of the machine: it is now its owner's only (mode 0600)");
  }
}

std::string TConfigFile::PeekString(const std::string& section, const std::string& key,
                                    const std::string& def) {
  Load();
  XmlElement element = root_.Child(section).Child(key);
  return element ? element.Text() : def;
}

bool TConfigFile::PeekHasKey(const std::string& section, const std::string& key) {
  Load();
  return static_cast<bool>(root_.Child(section).Child(key));
}

std::string PathFromConfigText(const std::string& text) {
  std::optional<std::string> path = ConvertEncoding(text, "GBK", "UTF-8");
  if (!path) {
    // Text that is not valid GBK throws instead of yielding a garbled path.
    throw ConvertError("The path \"" + text + "\" in Config.xml is not valid GBK text");
  }
  return *path;
}

std::string ConfigTextFromPath(const std::string& path) {
  std::optional<std::string> text =
      IsValidUtf8(path) ? ConvertEncoding(path, "UTF-8", "GBK") : std::nullopt;
  if (!text) {
    throw ConvertError("The path \"" + gbk(path) +
                       "\" has characters that Config.xml (GBK) cannot hold");
  }
  return *text;
}

std::string ReadPath(TConfigFile& config, const std::string& key, const std::string& default_path) {
  // An absent key gives the default, while a present but empty key is converted as text.
  if (!config.HasKey(key)) return default_path;
  return PathFromConfigText(config.ReadString(key, ""));
}

std::string PeekPath(TConfigFile& config, const std::string& section, const std::string& key,
                     const std::string& default_path) {
  if (!config.PeekHasKey(section, key)) return default_path;
  return PathFromConfigText(config.PeekString(section, key, ""));
}

void WritePath(TConfigFile& config, const std::string& key, const std::string& path) {
  config.WriteString(key, ConfigTextFromPath(path));
}

void ApplyLocaleSettings(TConfigFile& config) {
  FormatSettings& formats = SystemFormats();
  std::string date = config.PeekString("Locale", "ShortDateFormat", "");
  std::string time = config.PeekString("Locale", "LongTimeFormat", "");
  // Missing or empty values leave the system formats as they are.
  if (!date.empty()) formats.short_date_format = date;
  if (!time.empty()) formats.long_time_format = time;
}

}  // namespace ab
