// rclone's side of the off-site copies: the settings' checks, remote paths, the answers of real
// rclone runs read back, and the configuration written by `offsite setup`.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "offsite/offsite_settings.h"
#include "offsite/rclone.h"
#include "offsite/rclone_setup.h"
#include "platform/error.h"
#include "support/temp_dir.h"

namespace ab {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

// Each case says whether CheckRemote accepts the text, an empty answer meaning usable. The empty
// text, a named remote with any path, and an absolute local folder with any content pass. A text
// starting with a dash, space or colon is refused, as is a name with a comma, a slash or a space
// right before the colon, a relative folder, or any tab or line break.
TEST(CheckRemoteTest, RefusesEveryTextThatCouldSetRclonesOptions) {
  struct Case {
    const char* remote;
    bool usable;
  } cases[] = {
      {"", true},
      {"nas:backups", true},
      {"nas:", true},
      {"my nas.2+@x-y:folder/sub", true},
      {"/media/usb/autobackup", true},
      {"/srv/a:b/--dry-run $(touch x)", true},  // a local folder: the text is one argument
      {"nas:--delete-before", true},            // the path part follows "--"
      {"--config=/tmp/evil:x", false},
      {"-nas:x", false},
      {" nas:x", false},
      {"nas :x", false},
      {":local:/tmp", false},                   // an on-the-fly backend
      {":sftp,host=evil:x", false},
      {"nas,type=local:/tmp", false},           // a connection string overriding options
      {"nas/sub:x", false},
      {"relative/folder", false},
      {"nas:x\n--dry-run", false},
      {"nas:x\ty", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckRemote(c.remote).empty(), c.usable) << "\"" << c.remote << "\"";
  }
}

// CheckBandwidthLimit also answers with an empty text when it accepts, so a timetable with spaces
// passes while a leading dash or a trailing line break is refused.
TEST(CheckRemoteTest, ABandwidthLimitIsOneValueThatStartsWithNoDash) {
  EXPECT_EQ(CheckBandwidthLimit(""), "");
  EXPECT_EQ(CheckBandwidthLimit("1M"), "");
  EXPECT_EQ(CheckBandwidthLimit("08:00,512k 19:00,off"), "");
  EXPECT_NE(CheckBandwidthLimit("--dry-run"), "");
  EXPECT_NE(CheckBandwidthLimit("1M\n"), "");
}

// In these cases a slash is added only when the base ends in neither ':' nor '/', so a bare remote
// root joins as "nas:a.bak".
TEST(RemoteJoinTest, JoinsWithOneSlashOrNone) {
  EXPECT_EQ(RemoteJoin("nas:", "a.bak"), "nas:a.bak");
  EXPECT_EQ(RemoteJoin("nas:dir", "a.bak"), "nas:dir/a.bak");
  EXPECT_EQ(RemoteJoin("nas:dir/", "a.bak"), "nas:dir/a.bak");
  EXPECT_EQ(RemoteJoin("/mnt/usb", "a.bak"), "/mnt/usb/a.bak");
}

TEST(RcloneCallTest, EveryRemoteTextComesAfterTheEndOfOptions) {
  OffsiteSettings s;
  // The path part looks like an option, so the checks below pass only if the remote text travels
  // as an argument after "--".
  s.remote = "nas:--dry-run";
  s.rclone_config = "/home/x/rclone.conf";
  s.bandwidth_limit = "08:00,512k 19:00,off";
  Rclone rclone(s);
  for (const RcloneCall& call : {rclone.CopyTo("/b/2024-03-15_09-05.bak", "2024-03-15_09-05.bak"),
                                 rclone.List(), rclone.DeleteFile("x.bak"), rclone.Cat("x.bak")}) {
    // Every call must hold a "--" separator, and the words before it are counted from argv[1],
    // past the program itself.
    auto end = std::find(call.argv.begin(), call.argv.end(), "--");
    ASSERT_NE(end, call.argv.end());
    int words = 0;
    for (auto it = call.argv.begin() + 1; it != end; ++it) {
      // Any argument not starting with "--" counts as a word, so exactly one may remain before the
      // separator: the subcommand.
      if (it->rfind("--", 0) != 0) ++words;
    }
    EXPECT_EQ(words, 1) << "only options and the subcommand before \"--\"";
    // rfind from position 0 is a starts-with test, so both a bare remote and a path joined onto it
    // pass.
    EXPECT_EQ(call.argv.back().rfind("nas:--dry-run", 0), 0u) << call.argv.back();
  }
  // Only the copy is checked for the limit, which must arrive as a single "--bwlimit=" argument
  // with its spaces intact, and for "--checksum".
  RcloneCall copy = rclone.CopyTo("/b/a.bak", "a.bak");
  EXPECT_NE(std::find(copy.argv.begin(), copy.argv.end(), "--bwlimit=08:00,512k 19:00,off"),
            copy.argv.end());
  EXPECT_NE(std::find(copy.argv.begin(), copy.argv.end(), "--checksum"), copy.argv.end());
}

TEST(RcloneAnswerTest, ReadsTheListingOfARealRcloneRun) {
  TempDir dir;
  dir.Write("2024-03-15_09-05.bak", "12345");
  dir.Write("notes.txt", "");
  // The "sub" folder is made only after lsjson has run, so the listing must hold exactly the two
  // files written above.
  CommandResult r = RunCommand("rclone --config=/dev/null lsjson --no-mimetype -- " +
                               ShellQuote(dir.path()) + " ; mkdir " + ShellQuote(dir.File("sub")));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<RemoteEntry> entries = ParseListing(r.out);
  ASSERT_EQ(entries.size(), 2u) << r.out;
  std::map<std::string, int64_t> sizes;
  for (const RemoteEntry& e : entries) {
    sizes[e.name] = e.size;
    // mod_time is kept as rclone's text, and its leading "20" shows that a year was read rather
    // than an empty field.
    EXPECT_EQ(e.mod_time.substr(0, 2), "20") << e.mod_time;
    EXPECT_FALSE(e.is_dir);
  }
  EXPECT_EQ(sizes["2024-03-15_09-05.bak"], 5);
  EXPECT_EQ(sizes["notes.txt"], 0);
  // Text that is not a JSON listing throws, as does an entry with only a size, while an empty JSON
  // array gives no entries.
  EXPECT_THROW(ParseListing("Transferred: 1 file"), Exception);
  EXPECT_THROW(ParseListing("[{\"Size\":1}]"), Exception);
  EXPECT_TRUE(ParseListing("[]").empty());
}

TEST(RcloneAnswerTest, NamesWhatWentWrongFromRclonesOwnMessages) {
  TempDir dir;
  dir.Write("empty.conf", "");
  // With --use-json-log rclone writes its log on standard error as JSON, which RcloneFailure has
  // to turn back into a plain message.
  std::string base = "rclone --config=" + ShellQuote(dir.File("empty.conf")) + " --use-json-log ";
  // A remote missing from the configuration: a fatal start-up error, written without JSON.
  CommandResult missing = RunCommand(base + "lsjson -- nosuch:x");
  EXPECT_NE(missing.status, 0);
  // A missing section fails before JSON logging starts, so the message must be found in plain text
  // and start after the time stamp is dropped.
  EXPECT_NE(RcloneFailure(missing.err, missing.status).find("didn't find section in config file"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(RcloneFailure(missing.err, missing.status).rfind("Failed to create file system", 0), 0u)
      << "without Go's time stamp";
  // A folder that does not exist: an error logged as JSON, and exit code 3.
  CommandResult absent = RunCommand(base + "lsjson -- " + ShellQuote(dir.File("none")));
  EXPECT_EQ(absent.status, kRcloneDirectoryNotFound);
  std::string why = RcloneFailure(absent.err, absent.status);
  EXPECT_NE(why.find("directory not found"), std::string::npos) << why;
  // The "level" key belongs to the JSON line, so its absence shows that only the message field was
  // kept.
  EXPECT_EQ(why.find("\"level\""), std::string::npos) << "the message, not the JSON: " << why;
  // With no error text the exit status alone chooses the message, and 5 gives one about a
  // temporary error.
  EXPECT_NE(RcloneFailure("", 5).find("temporary error"), std::string::npos);
}

TEST(RcloneSetupTest, ObscuresSecretsSoThatRcloneRevealsThemAgain) {
  // The secrets mix spaces, non-ASCII text, quotes, shell syntax and a leading dash. Each obscured
  // form must not contain the secret, and rclone reveal must return it exactly, followed by the
  // newline it prints.
  for (std::string secret : {"s3cr3t", "带 空格 and \"quotes\" $(x)", "-starts-with-dash"}) {
    std::string obscured = ObscureSecret("rclone", secret);
    EXPECT_EQ(obscured.find(secret), std::string::npos);
    CommandResult r = RunCommand("rclone reveal -- " + ShellQuote(obscured));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, secret + "\n");
  }
}

TEST(RcloneSetupTest, PlansTheCommonRemotesWithObscuredSecrets) {
  auto obscure = [](const std::string& s) { return "OBSCURED(" + s + ")"; };
  RemoteSetup sftp;
  sftp.kind = RemoteSetup::Kind::kSftp;
  sftp.host = "nas.local";
  sftp.port = 2222;
  sftp.user = "shop";
  sftp.password = "pw";
  sftp.folder = "backups";
  sftp.passphrase = "long phrase";
  ASSERT_EQ(CheckRemoteSetup(sftp), "");
  RemotePlan plan = PlanRemote(sftp, obscure);
  // Rendering onto an empty configuration gives just the planned sections, each ending in a blank
  // line.
  std::string text = ReplaceSections("", plan.sections);
  EXPECT_EQ(text,
            "[offsite]\ntype = sftp\nhost = nas.local\nuser = shop\nport = 2222\n"
            "pass = OBSCURED(pw)\n\n"
            "[offsite-crypt]\ntype = crypt\nremote = offsite:backups\n"
            "password = OBSCURED(long phrase)\n\n");
  // A passphrase adds a crypt section over "offsite:backups", and the plan's remote then points at
  // the crypt root.
  EXPECT_EQ(plan.remote, "offsite-crypt:");

  RemoteSetup s3;
  s3.kind = RemoteSetup::Kind::kS3;
  s3.provider = "Alibaba";
  s3.endpoint = "oss-cn-hangzhou.aliyuncs.com";
  s3.access_key = "AK";
  s3.secret_key = "SK";
  s3.bucket = "shop";
  s3.folder = "/autobackup";
  ASSERT_EQ(CheckRemoteSetup(s3), "");
  plan = PlanRemote(s3, obscure);
  // The bucket and the folder join with the folder's leading slash dropped, and with no passphrase
  // there is only one section.
  EXPECT_EQ(plan.remote, "offsite:shop/autobackup");
  EXPECT_EQ(plan.sections.size(), 1u);

  // With no kind set and an absolute folder, the folder itself is the remote and no section is
  // written.
  RemoteSetup local;
  local.folder = "/media/usb/备份";
  ASSERT_EQ(CheckRemoteSetup(local), "");
  plan = PlanRemote(local, obscure);
  EXPECT_EQ(plan.remote, "/media/usb/备份");
  EXPECT_TRUE(plan.sections.empty());

  // Each bad copy changes one field of a valid setup, so the refusal can only come from that
  // field.
  RemoteSetup bad = sftp;
  bad.host = "-oProxyCommand=touch /tmp/x";
  EXPECT_NE(CheckRemoteSetup(bad), "");
  bad = sftp;
  bad.name = "--config";
  EXPECT_NE(CheckRemoteSetup(bad), "");
  bad = sftp;
  bad.password = "pw\n[evil]";
  EXPECT_NE(CheckRemoteSetup(bad), "") << "a line break would add lines to rclone's file";
  bad = local;
  bad.folder = "relative";
  EXPECT_NE(CheckRemoteSetup(bad), "");
}

TEST(RcloneSetupTest, ReplacesOnlyItsOwnSectionsOfAnExistingConfiguration) {
  std::string before =
      "# mine\n[other]\ntype = local\n\n[offsite]\ntype = sftp\npass = old\n\n[offsite-crypt]\n"
      "type = crypt\n\n[zeta]\ntype = s3\n";
  // The old "offsite" section is removed and the new one appended at the end. Comments, other
  // sections and their order stay, and so does "offsite-crypt", though the new plan leaves it out.
  std::string after = ReplaceSections(before, {{"offsite", {{"type", "local"}}}});
  EXPECT_EQ(after,
            "# mine\n[other]\ntype = local\n\n[offsite-crypt]\ntype = crypt\n\n[zeta]\ntype = s3\n\n"
            "[offsite]\ntype = local\n\n");
}

}  // namespace
}  // namespace ab
