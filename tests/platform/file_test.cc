/*
 * Checks the platform file helpers against throwaway folders: atomic writes and the modes they
 * leave, directory creation, read errors, path splitting and joining, and the reasons FileProblem
 * gives. Cases about refused access run their check through RunUnprivileged, because root could
 * read or write the files anyway, and first open the folder so that user can reach them.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "support/temp_dir.h"

namespace ab {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission, setuid, setgid and sticky bits, so the result compares with
  // plain octal modes.
  return st.st_mode & 07777;
}

TEST(FileTest, AtomicWriteCreatesWithTheGivenModeAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  WriteFileAtomic(dir.File("a.xml"), "one", 0600);
  EXPECT_EQ(dir.Read("a.xml"), "one");
  EXPECT_EQ(ModeOf(dir.File("a.xml")), 0600u);
  WriteFileAtomic(dir.File("a.xml"), "two", 0600);
  EXPECT_EQ(dir.Read("a.xml"), "two");
  // ls -A also lists hidden names, so a leftover temporary file of any name would show beside
  // a.xml.
  auto listing = testing::RunCommand("ls -A " + testing::ShellQuote(dir.path()));
  EXPECT_EQ(listing.out, "a.xml\n");
}

TEST(FileTest, AtomicWriteKeepsTheModeOfAReplacedFile) {
  testing::TempDir dir;
  dir.Write("c", "old");
  ::chmod(dir.File("c").c_str(), 0640);
  WriteFileAtomic(dir.File("c"), "new", 0600);
  // The existing file's mode wins over the 0600 given for new files.
  EXPECT_EQ(ModeOf(dir.File("c")), 0640u);
}

TEST(FileTest, AtomicWriteTakesTheClearedBitsOffAReplacedFileOnly) {
  testing::TempDir dir;
  dir.Write("shared", "old");
  ::chmod(dir.File("shared").c_str(), 0664);
  // The fourth argument clears bits only on a replaced file: 0664 & ~0177 = 0600, while a new file
  // keeps the 0640 asked for.
  WriteFileAtomic(dir.File("shared"), "new", 0640, 0177);
  EXPECT_EQ(ModeOf(dir.File("shared")), 0600u);
  EXPECT_EQ(dir.Read("shared"), "new");
  WriteFileAtomic(dir.File("fresh"), "x", 0640, 0177);
  EXPECT_EQ(ModeOf(dir.File("fresh")), 0640u) << "a new file gets the mode asked for";
}

TEST(FileTest, AtomicWriteRefusesAFileThatMayNotBeWritten) {
  testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  dir.Write("ro", "keep");
  ::chmod(dir.File("ro").c_str(), 0444);
  int refused = testing::RunUnprivileged([&] {
    try {
      WriteFileAtomic(dir.File("ro"), "lost", 0600);
    } catch (const IoError&) {
      return 1;
    }
    return 0;
  });
  EXPECT_EQ(refused, 1) << "a read-only file must make the write fail";
  EXPECT_EQ(dir.Read("ro"), "keep");
}

TEST(FileTest, AtomicWriteIntoAMissingFolderFailsCleanly) {
  testing::TempDir dir;
  EXPECT_THROW(WriteFileAtomic(dir.File("no/such/x"), "x", 0600), IoError);
}

TEST(FileTest, CreateDirectoriesMakesParentsAndAcceptsExisting) {
  testing::TempDir dir;
  CreateDirectories(dir.File("a/b/c"));
  EXPECT_TRUE(DirectoryExists(dir.File("a/b/c")));
  // A trailing slash on an existing folder is accepted, while a plain file in the way raises
  // IoError.
  EXPECT_NO_THROW(CreateDirectories(dir.File("a/b/c/")));
  dir.Write("plain", "");
  EXPECT_THROW(CreateDirectories(dir.File("plain/sub")), IoError);
}

TEST(FileTest, ReadFileReportsMissingFiles) {
  testing::TempDir dir;
  try {
    ReadFile(dir.File("missing"));
    FAIL();
  } catch (const IoError& e) {
    // The message must name the path, so the reader learns which file was missing.
    EXPECT_NE(e.message().find("missing"), std::string::npos) << e.message();
  }
}

TEST(FileTest, PathParts) {
  // DirName keeps the trailing slash and gives an empty text for a bare name.
  EXPECT_EQ(DirName("/a/b/c.xml"), "/a/b/");
  EXPECT_EQ(BaseName("/a/b/c.xml"), "c.xml");
  EXPECT_EQ(DirName("c.xml"), "");
}

TEST(FileTest, JoinPathPutsExactlyOneSlashBetweenFolderAndName) {
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/var/lib/autobackup/", "x.bak", "/var/lib/autobackup/x.bak"},  // the home, with its "/"
      {"/srv/backups", "x.bak", "/srv/backups/x.bak"},
      {"/", "x.bak", "/x.bak"},
      {"relative", "x.bak", "relative/x.bak"},
      {"", "x.bak", "x.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder;
}

TEST(FileTest, FileProblemSaysWhyAPathCannotBeReadAsAFile) {
  testing::TempDir dir;
  dir.Write("ok.bak", "x");
  dir.Write("secret.bak", "x");
  ::chmod(dir.File("secret.bak").c_str(), 0600);
  ::chmod(dir.path().c_str(), 0755);
  // An empty text means readable. A path through a plain file counts as missing, and the 0600 file
  // is read as another user, since root could read it.
  EXPECT_EQ(FileProblem(dir.File("ok.bak")), "");
  EXPECT_EQ(FileProblem(dir.File("missing.bak")), "no such file");
  EXPECT_EQ(FileProblem(dir.File("ok.bak/inner")), "no such file");
  EXPECT_EQ(FileProblem(dir.path()), "a folder, not a file");
  int unreadable = testing::RunUnprivileged([&] {
    return FileProblem(dir.File("secret.bak")) == "Permission denied" ? 1 : 0;
  });
  EXPECT_EQ(unreadable, 1) << "a file another user may not read";
}

}  // namespace
}  // namespace ab
