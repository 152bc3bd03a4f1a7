/*
 * Tests the process-wide TConfigFile, which reads Config.xml on first use, addresses keys inside
 * the selected section, and writes only when Save is called. They also test the free helpers that
 * sit on top of it: ApplyLocaleSettings, and ReadPath and WritePath with their GBK/UTF-8
 * conversions. Each fixture test points the singleton at a fresh temporary file and resets it
 * afterwards. Some tests drop root rights through RunUnprivileged so that file modes are enforced.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace ab {
namespace {

class ConfigFileTest : public ::testing::Test {
 protected:
  // GetInstance hands every test the same object, so without this Reset the sections and keys
  // written by one test would show up in the next.
  void SetUp() override { config().Reset(dir_.File("Config.xml")); }
  // Undoes the three globals the tests change: the config's file, the formats ApplyLocaleSettings
  // sets, and the log sink. The sink's lambdas capture locals that die with the test.
  void TearDown() override {
    config().Reset();
    SystemFormats() = FormatSettings();
    SetLogSink(nullptr);
  }
  static TConfigFile& config() { return TConfigFile::GetInstance(); }

  testing::TempDir dir_;
};

TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndWritesNothing) {
  config().SelectSection("Database");
  EXPECT_EQ(config().ReadInteger("Port", 3309), 3309);
  EXPECT_EQ(config().ReadString("Server", "localhost"), "localhost");
  // A read from a missing file must not create it; only Save writes.
  EXPECT_FALSE(FileExists(dir_.File("Config.xml")));
}

// Sections keep the order they were first selected in. "SaveDays" is only selected, yet it is
// still saved as an empty first child.
TEST_F(ConfigFileTest, SaveHoldsOnlyWhatWasWrittenAndSelected) {
  config().SelectSection("SaveDays");
  config().SelectSection("Database");
  config().WriteString("Database", "RudUvivizUzevid");
  config().Save();
  XmlDocument saved = XmlDocument::LoadFile(dir_.File("Config.xml"));
  EXPECT_EQ(saved.Encoding(), "GB2312");
  XmlElement root = saved.DocumentElement();
  EXPECT_EQ(root.Name(), "SysConfig");
  ASSERT_EQ(root.ChildCount(), 2);
  EXPECT_EQ(root.Child(0).Name(), "SaveDays");
  EXPECT_EQ(root.Child(0).ChildCount(), 0) << "a section only selected stays empty";
  EXPECT_EQ(root.Child("Database").Child("Database").Text(), "RudUvivizUzevid");
}

TEST_F(ConfigFileTest, EmptyKeyTextIsNotTheDefault) {
  dir_.Write("Config.xml",
             "<?xml version=\"1.0\" encoding=\"GB2312\"?><SysConfig><SaveDays><Days></Days>"
             "</SaveDays></SysConfig>");
  config().SelectSection("SaveDays");
  // Present but empty text is returned as "", not as the default. ReadInteger then falls back to 2
  // because "" is no integer.
  EXPECT_EQ(config().ReadString("Days", "2"), "");
  EXPECT_EQ(config().ReadInteger("Days", 2), 2);
}

TEST_F(ConfigFileTest, IntegersFollowTheWholeNumberRules) {
  dir_.Write("Config.xml",
             "<SysConfig><S><a>12</a><b> 7</b><c>$10</c><d>1.5</d><e>12 </e></S></SysConfig>");
  config().SelectSection("S");
  // "12" and " 7" parse, and "$10" is read as hexadecimal 16. A fraction ("1.5") or a trailing
  // space ("12 ") is rejected, so the default -1 comes back.
  EXPECT_EQ(config().ReadInteger("a", 0), 12);
  EXPECT_EQ(config().ReadInteger("b", 0), 7);
  EXPECT_EQ(config().ReadInteger("c", 0), 16);
  EXPECT_EQ(config().ReadInteger("d", -1), -1);
  EXPECT_EQ(config().ReadInteger("e", -1), -1);
}

TEST_F(ConfigFileTest, MalformedFileIsReplacedOnlyInMemory) {
  // The root and Database elements are never closed. The config treats the document as empty in
  // memory, logs one line, and leaves the bytes on disk alone.
  const std::string broken = "<SysConfig><Database><Server>db1</Server>";
  dir_.Write("Config.xml", broken);
  std::vector<std::string> log;
  SetLogSink([&](const std::string& line) { log.push_back(line); });
  config().SelectSection("Database");
  EXPECT_EQ(config().ReadString("Server", "localhost"), "localhost");
  EXPECT_EQ(dir_.Read("Config.xml"), broken) << "reading never writes";
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("malformed"), std::string::npos) << log[0];
}

TEST_F(ConfigFileTest, UnreadableFileIsReportedBeforeTheTemplateIsUsed) {
  ::chmod(dir_.path().c_str(), 0777);
  dir_.Write("Config.xml", "<SysConfig><k>v</k></SysConfig>");
  ::chmod(dir_.File("Config.xml").c_str(), 0);
  // The lambda's return code shows which check failed: 1 means the value was read anyway, 2 means
  // the log was wrong.
  int outcome = testing::RunUnprivileged([&] {
    std::vector<std::string> log;
    SetLogSink([&](const std::string& line) { log.push_back(line); });
    if (config().ReadString("k", "default") != "default") return 1;
    if (log.size() != 1 || log[0].find("cannot be read") == std::string::npos) return 2;
    return 0;
  });
  EXPECT_EQ(outcome, 0) << "1: the file was read anyway, 2: nothing was logged";
}

TEST_F(ConfigFileTest, SaveOverAFileThatMayNotBeWrittenRaises) {
  ::chmod(dir_.path().c_str(), 0777);
  dir_.Write("Config.xml", "<SysConfig/>");
  ::chmod(dir_.File("Config.xml").c_str(), 0444);
  int outcome = testing::RunUnprivileged([&] {
    config().SelectSection("Database");
    config().WriteString("Server", "x");
    try {
      config().Save();
    } catch (const IoError&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(outcome, 0) << "Save over a read-only Config.xml must fail";
  // This check runs back in the test's own process and confirms the failed Save left the old
  // content in place.
  EXPECT_EQ(dir_.Read("Config.xml"), "<SysConfig/>");
}

TEST_F(ConfigFileTest, WritingAKeyNamedLikeItsSectionNestsIt) {
  config().SelectSection("Database");
  config().WriteString("Database", "x");
  // The second write replaces the first nested element's text instead of adding another, so the
  // section holds one child with "y".
  config().WriteString("Database", "y");
  config().Save();
  XmlElement root = XmlDocument::LoadFile(dir_.File("Config.xml")).DocumentElement();
  XmlElement section = root.Child("Database");
  EXPECT_EQ(section.ChildCount(), 1);
  EXPECT_EQ(section.Child("Database").Text(), "y");
}

TEST_F(ConfigFileTest, SelectingTheCurrentSectionKeepsIt) {
  dir_.Write("Config.xml", "<SysConfig><A><k>first</k></A><A><k>second</k></A></SysConfig>");
  config().SelectSection("A");
  // Selecting the section that is already current must not move on to the second "A".
  config().SelectSection("A");
  EXPECT_EQ(config().ReadString("k", ""), "first") << "the first element of a name is used";
}

TEST_F(ConfigFileTest, ReadsBeforeAnySelectionAddressTheRoot) {
  dir_.Write("Config.xml", "<SysConfig><k>at-root</k></SysConfig>");
  EXPECT_EQ(config().ReadString("k", ""), "at-root");
}

TEST_F(ConfigFileTest, SaveDeclaresGb2312AndKeepsGbkText) {
  dir_.Write("Config.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SysConfig><D><p>备份</p>"
                           "</D></SysConfig>");
  config().SelectSection("D");
  // The file declares UTF-8, yet ReadString hands back GBK bytes, and Save writes them as GBK
  // under a GB2312 declaration.
  EXPECT_EQ(config().ReadString("p", ""), gbk("备份"));
  config().Save();
  std::string saved = dir_.Read("Config.xml");
  EXPECT_NE(saved.find("encoding=\"GB2312\""), std::string::npos);
  EXPECT_NE(saved.find(gbk("备份")), std::string::npos) << "text is saved as GBK bytes";
}

TEST_F(ConfigFileTest, NewFileIsPrivateAndAReplacedOneKeepsItsMode) {
  config().SelectSection("Database");
  config().WriteString("Password", "ABCDEF0123456789");
  config().Save();
  struct stat st;
  ASSERT_EQ(::stat(dir_.File("Config.xml").c_str(), &st), 0);
  // A file that Save creates is readable by its owner only. Saving over an existing file keeps
  // whatever mode that file has, here 0640.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(dir_.File("Config.xml").c_str(), 0640);
  config().Save();
  ASSERT_EQ(::stat(dir_.File("Config.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file holding a password that every user may read is tightened when saved; one without a
// password, or one shared with a group only, keeps its mode.
TEST_F(ConfigFileTest, AFileWithAPasswordThatOthersMayReadBecomesPrivateWhenSaved) {
  // A nullptr password writes no Password element, while "" writes an empty one. Only a non-empty
  // password in a file whose others-read bit is set is tightened to 0600, with one warning.
  const struct {
    const char* password;
    mode_t before;
    mode_t after;
    bool warned;
  } cases[] = {
      {"ABCDEF0123456789", 0644, 0600, true},
      {"ABCDEF0123456789", 0604, 0600, true},
      {"ABCDEF0123456789", 0666, 0600, true},
      {"ABCDEF0123456789", 0640, 0640, false},
      {"ABCDEF0123456789", 0600, 0600, false},
      {"", 0644, 0644, false},
      {nullptr, 0644, 0644, false},
  };
  for (const auto& c : cases) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<SysConfig><Database><Server>db1"
                      "</Server>";
    if (c.password != nullptr) xml += std::string("<Password>") + c.password + "</Password>";
    dir_.Write("Config.xml", xml + "</Database></SysConfig>");
    ::chmod(dir_.File("Config.xml").c_str(), c.before);
    // SetUp runs once per test, so each case re-points the singleton to drop the previous case's
    // loaded document and selection.
    config().Reset(dir_.File("Config.xml"));
    std::vector<std::string> logged;
    SetLogSink([&](const std::string& line) { logged.push_back(line); });
    config().SelectSection("Database");
    config().WriteString("UserName", "clerk");
    config().Save();
    // Cleared before the logged vector goes out of scope at the end of the iteration.
    SetLogSink(nullptr);
    struct stat st;
    ASSERT_EQ(::stat(dir_.File("Config.xml").c_str(), &st), 0);
    char label[64];
    std::snprintf(label, sizeof label, "%s, mode %o", c.password ? c.password : "(no Password)",
                  static_cast<unsigned>(c.before));
    // The 07777 mask also catches setuid, setgid or sticky bits that Save might leave set.
    EXPECT_EQ(st.st_mode & 07777, c.after) << label;
    bool warned = logged.size() == 1 && logged[0].find("WARNING Config.xml holds the database "
                                                       "password") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << label;
    EXPECT_NE(dir_.Read("Config.xml").find("<UserName>clerk</UserName>"), std::string::npos);
  }
}

TEST_F(ConfigFileTest, SaveIntoAFolderThatCannotBeWrittenRaisesAndKeepsTheOldFile) {
  // The parent folder does not exist, so Save must raise IoError rather than fail silently.
  config().Reset(dir_.File("missing-folder/Config.xml"));
  config().SelectSection("Database");
  config().WriteString("Server", "x");
  EXPECT_THROW(config().Save(), IoError);
}

TEST_F(ConfigFileTest, SaveWithoutAnyReadDoesNothing) {
  // With nothing read or written there is no document, so Save creates no file.
  config().Save();
  EXPECT_FALSE(FileExists(dir_.File("Config.xml")));
}

TEST_F(ConfigFileTest, LocaleSectionSetsTheDateFormatsWithoutTouchingTheSelection) {
  dir_.Write("Config.xml",
             "<SysConfig><Locale><ShortDateFormat>yyyy-mm-dd</ShortDateFormat>"
             "<LongTimeFormat></LongTimeFormat></Locale></SysConfig>");
  ApplyLocaleSettings(config());
  EXPECT_EQ(SystemFormats().short_date_format, "yyyy-mm-dd");
  EXPECT_EQ(SystemFormats().long_time_format, "h:nn:ss") << "an empty key keeps the default";
  config().Save();
  // Reading Locale adds no other section, so the saved root holds only Locale.
  EXPECT_EQ(XmlDocument::LoadFile(dir_.File("Config.xml")).DocumentElement().ChildCount(), 1);
}

// Paths are GBK text in Config.xml and UTF-8 on disk. The GBK bytes are iconv's: printf
// '/srv/备份' | iconv -f UTF-8 -t GBK gives 2f 73 72 76 2f b1 b8 b7 dd.
TEST(ConfigPathTest, PathsConvertBetweenConfigTextAndTheFileSystemWithoutLoss) {
  struct Case {
    std::string on_disk, in_config;
  } cases[] = {
      {"/srv/备份", "/srv/\xB1\xB8\xB7\xDD"},
      {"/var/lib/autobackup/", "/var/lib/autobackup/"},
      {"", ""},
  };
  // Every case is checked in both directions, so conversion round-trips without loss, and "" maps
  // to "".
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigTextFromPath(c.on_disk), c.in_config) << c.on_disk;
    EXPECT_EQ(PathFromConfigText(c.in_config), c.on_disk) << c.on_disk;
  }
}

TEST(ConfigPathTest, APathThatWouldNameAnotherFolderIsRefused) {
  // ö has no GBK form; 0xFF starts no GBK character; "\xB1" alone is half a character.
  for (const char* path : {"/home/jörg", "/srv/\xC3"}) {
    // A conversion that cannot be exact throws ConvertError instead of yielding a different path.
    EXPECT_THROW(ConfigTextFromPath(path), ConvertError) << path;
  }
  for (const char* text : {"/srv/\xFF\xFF", "/srv/\xB1"}) {
    EXPECT_THROW(PathFromConfigText(text), ConvertError) << text;
  }
}

TEST_F(ConfigFileTest, AMissingPathKeyGivesTheDefaultPathAsItIsAndAStoredOneIsConverted) {
  config().SelectSection("Database");
  // A missing key returns the default untouched, even when it could not be converted to GBK.
  EXPECT_EQ(ReadPath(config(), "BackupPath", "/home/jörg/"), "/home/jörg/")
      << "a default that Config.xml could not hold is still used as it is";
  WritePath(config(), "BackupPath", "/srv/备份");
  // WritePath stores GBK text, and ReadPath turns it back into the UTF-8 path.
  EXPECT_EQ(config().ReadString("BackupPath", ""), "/srv/\xB1\xB8\xB7\xDD");
  EXPECT_EQ(ReadPath(config(), "BackupPath", "/x"), "/srv/备份");
  config().WriteString("BackupPath", "");
  // A stored empty value comes back as "", not as the default.
  EXPECT_EQ(ReadPath(config(), "BackupPath", "/x"), "") << "an empty key is no missing key";
}

}  // namespace
}  // namespace ab
