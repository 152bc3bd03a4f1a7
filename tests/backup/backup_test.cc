// The backup subsystem: the parallel zlib compressor, the file sink, the purge, DoBackup against
// the real server, and the check of backup files.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_check.h"
#include "backup/backup_writer.h"
#include "backup/restore_drill.h"
#include "backup/file_sink.h"
#include "backup/zlib_sink.h"
#include "config/config_file.h"
#include "config/connection_registry.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/db/script_runner.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/log.h"
#include "support/sinks.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/zlib_data.h"

namespace ab {
namespace {

using testing::FailingSink;
using testing::RunUnprivileged;
using testing::StringSink;
using testing::ZlibCompressed;
using testing::TempDir;
using testing::TestDatabase;

// Text shaped like a dump: INSERT rows with names, amounts and dates, varied but compressible.
std::string GeneratedText(size_t size) {
  // Builds the text row by row and cuts it to exactly `size` bytes at the end, so a row may be
  // left half written.
  std::string text;
  // A fixed seed, so every run makes the same text and a failing case can be repeated.
  uint64_t x = 88172645463325252ull;
  // An xorshift step with shifts 13, 7 and 17; it yields a new 64-bit value for each row.
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // Five name prefixes, picked by r % 5 and followed by r % 977, so names repeat often enough to
  // compress well without being one repeated row.
  static const char* const kNames[] = {"\xD5\xC5\xC8\xFD", "\xC0\xEE\xCB\xC4", "\xCD\xF5\xCE\xE5",
                                       "\xD5\xD4\xC1\xF9", "\xB3\xC2\xC6\xDF"};
  while (text.size() < size) {
    uint64_t r = next();
    // Every field comes from the same r through different moduli and shifts, so rows vary while
    // keeping the fixed INSERT and date shape that deflate finds matches in.
    text += "INSERT INTO `membercard` VALUES (" + std::to_string(r % 1000000) + ",'" +
            kNames[r % 5] + std::to_string(r % 977) + "'," + std::to_string((r >> 20) % 10000) +
            "." + std::to_string((r >> 8) % 100) + ",'2024-0" + std::to_string(1 + r % 9) + "-1" +
            std::to_string(r % 10) + " 10:" + std::to_string(10 + r % 50) + ":00');\r\n";
  }
  // Truncates the last row so the length is exact; 3 MiB + 12345, for example, leaves a partial
  // block after the last full one.
  text.resize(size);
  return text;
}

// What Inflate found: the inflated text, whether it was exactly one complete stream, and zlib's
// message when it was not.
struct Inflated {
  bool one_stream = false;  // ended with Z_STREAM_END exactly at the last byte
  std::string text;
  std::string error;
};

// Inflates the whole of `packed` as one zlib stream, 64 KiB of output at a time, and reports
// whether the stream ended exactly at the last input byte.
Inflated Inflate(const std::string& packed) {
  Inflated r;
  z_stream s{};
  inflateInit(&s);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  s.avail_in = static_cast<uInt>(packed.size());
  // The output window is reused on every round; only the part zlib filled is appended to the
  // result.
  std::string buf(1 << 16, '\0');
  int rc;
  // Loops while inflate returns Z_OK. Z_STREAM_END ends it, and so does any error, such as
  // Z_BUF_ERROR on truncated input.
  do {
    s.next_out = reinterpret_cast<Bytef*>(buf.data());
    s.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&s, Z_NO_FLUSH);
    // buf.size() - avail_out is the number of bytes inflate wrote this round, taken even on the
    // round that fails.
    r.text.append(buf.data(), buf.size() - s.avail_out);
  } while (rc == Z_OK);
  // Bytes left after Z_STREAM_END, such as a second stream appended to the first, make this false
  // even though the text inflated.
  r.one_stream = rc == Z_STREAM_END && s.avail_in == 0;
  // Takes zlib's own message when it set one, otherwise the numeric return code as text.
  if (rc != Z_STREAM_END) r.error = s.msg ? s.msg : std::to_string(rc);
  inflateEnd(&s);
  return r;
}

// The reference: the text deflated by plain zlib at level 9 in a single stream.
std::string SingleStreamLevel9(const std::string& text) { return ZlibCompressed(text, 9); }

// Reads the zlib trailer, the big-endian Adler-32 of the uncompressed data in the last four bytes;
// `packed` must hold at least four bytes.
uint32_t Trailer(const std::string& packed) {
  const auto* b = reinterpret_cast<const unsigned char*>(packed.data() + packed.size() - 4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Compresses `text`, appended in pieces of varying size.
std::string Compress(const std::string& text, CompressorOptions options) {
  // The sink the compressor writes into; it keeps the bytes and records whether Finish reached it.
  StringSink out;
  {
    // The options brace is given in the order thread count, block size and level, as the tests'
    // loop variables show.
    ZlibSink zlib(out, options);
    // Appends begin at one byte and change size every time, so pieces cross block boundaries at
    // many offsets.
    size_t pos = 0, step = 1;
    while (pos < text.size()) {
      size_t n = std::min(text.size() - pos, step);
      zlib.Append(std::string_view(text).substr(pos, n));
      pos += n;
      // Sizes stay between 1 and 20011 and go 1, 8, 57, 400, 2801, 19608, 17191 and so on (137256
      // % 20011 + 1 = 17191).
      step = step * 7 % 20011 + 1;
    }
    // Finish is called before the ZlibSink is destroyed, and the block closes before `out` is
    // checked, so whatever the destructor does has already happened.
    zlib.Finish();
  }
  EXPECT_TRUE(out.finished) << "the sink written into is finished too";
  return out.data;
}

// Tries every mix of thread count and block size, including 5000-byte blocks that do not divide
// the input, and checks the header, the trailer and a round trip.
TEST(ZlibSinkTest, EveryThreadCountAndBlockSizeGivesOneStreamOfTheInput) {
  // An input that is not a multiple of any tested block size, so the last block is always partial.
  const std::string text = GeneratedText(3 * 1024 * 1024 + 12345);
  // adler32(0, nullptr, 0) gives the checksum's initial value, and the text is then folded into it
  // in one call.
  const uint32_t adler =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), text.size());
  for (int threads : {1, 2, 3, 8}) {
    for (size_t block : {size_t{1024 * 1024}, size_t{128 * 1024}, size_t{5000}}) {
      std::string packed = Compress(text, {threads, block, 9});
      std::string where = std::to_string(threads) + " threads, blocks of " + std::to_string(block);
      // Two header bytes plus the four-byte trailer make six, so Trailer below never reads before
      // the start.
      ASSERT_GE(packed.size(), 6u) << where;
      // 0x78 is the zlib CMF byte for deflate with a 32 KiB window.
      EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78) << where;
      // RFC 1950 requires CMF * 256 + FLG to be a multiple of 31.
      EXPECT_EQ(
          (static_cast<unsigned char>(packed[0]) * 256 + static_cast<unsigned char>(packed[1])) %
              31,
          0)
          << where;
      // The trailer must be the checksum of the whole input, not of one block, or inflate would
      // reject the stream.
      EXPECT_EQ(Trailer(packed), adler) << where;
      Inflated r = Inflate(packed);
      // one_stream fails if the blocks were written as separate streams or if bytes follow the
      // end.
      EXPECT_TRUE(r.one_stream) << where << ": " << r.error;
      EXPECT_TRUE(r.text == text) << where << ": the inflated text differs";
    }
  }
}

// Parallel blocks lose matches across block boundaries; this bounds that loss at 1% of one level-9
// stream.
TEST(ZlibSinkTest, TheParallelStreamIsWithinOnePercentOfASingleLevel9Stream) {
  const std::string text = GeneratedText(8 * 1024 * 1024);
  const std::string single = SingleStreamLevel9(text);
  // One thread with block size 0 must give bytes identical to zlib's own stream, not merely an
  // equivalent one.
  EXPECT_EQ(Compress(text, {1, 0, 9}), single) << "one thread is one plain deflate stream";
  for (int threads : {2, 4}) {
    for (size_t block : {size_t{1024 * 1024}, size_t{128 * 1024}}) {
      size_t size = Compress(text, {threads, block, 9}).size();
      // Compared as doubles so that 1.01 times the size is not truncated.
      EXPECT_LE(static_cast<double>(size), 1.01 * static_cast<double>(single.size()))
          << threads << " threads, blocks of " << block << ": " << size << " against "
          << single.size();
    }
  }
}

// The second header byte holds the level bits, so the parallel stream has to copy zlib's header
// for each level from 1 to 9.
TEST(ZlibSinkTest, TheParallelStreamHeaderIsTheOneZlibWritesAtTheSameLevel) {
  const std::string text = GeneratedText(300 * 1024);
  for (int level = 1; level <= 9; ++level) {
    // The first two bytes of zlib's own stream are the CMF and FLG bytes for that level.
    const std::string reference = ZlibCompressed(text, level).substr(0, 2);
    // Two threads and 128 KiB blocks on a 300 KiB input give three blocks, so the parallel path is
    // taken.
    const std::string packed = Compress(text, {2, 128 * 1024, level});
    EXPECT_EQ(packed.substr(0, 2), reference) << "level " << level;
    EXPECT_EQ(Inflate(packed).text, text) << "level " << level;
  }
}

// With no Append at all, Finish still has to write a header, an empty final block and the Adler-32
// of nothing.
TEST(ZlibSinkTest, AnEmptyInputIsAValidStream) {
  for (int threads : {1, 2}) {
    Inflated r = Inflate(Compress("", {threads, 1024 * 1024, 9}));
    EXPECT_TRUE(r.one_stream) << threads << " threads: " << r.error;
    EXPECT_EQ(r.text, "");
  }
}

// The sink fails part of the way through a 4 MiB input; the IoError must come out of Append or
// Finish, and the stream must then refuse more input.
TEST(ZlibSinkTest, AFailingSinkStopsTheStreamWithItsError) {
  const std::string text = GeneratedText(4 * 1024 * 1024);
  for (int threads : {1, 2}) {
    // Its constructor argument and its error text come from the test support; this test relies
    // only on the text containing "No space left".
    FailingSink out(3);
    std::string message;
    {
      ZlibSink zlib(out, {threads, 128 * 1024, 9});
      try {
        for (size_t pos = 0; pos < text.size(); pos += 4096) {
          zlib.Append(std::string_view(text).substr(pos, 4096));
        }
        zlib.Finish();
      } catch (const IoError& e) {
        message = e.message();
      }
      // Called after the failure is caught; a stream that has failed throws again rather than
      // queuing more work.
      EXPECT_THROW(zlib.Append("more"), IoError) << "a failed stream takes no more input";
    }
    // The message thrown is the sink's own error, for one thread and for two alike.
    EXPECT_NE(message.find("No space left"), std::string::npos) << threads << " threads";
    // The failure stops the stream before Finish is passed on to the sink.
    EXPECT_FALSE(out.finished);
  }
}

// With umask 0 the mode on disk is exactly what Create is given; an existing file keeps no old
// bytes.
TEST(FileSinkTest, ANewFileHasExactlyTheModeAndAnOldOneIsEmptied) {
  TempDir dir;
  dir.Write("f.bak", "old contents");
  // Clears the umask for the Create call only and restores it at once, so other tests keep the
  // process's mask.
  mode_t old_mask = ::umask(0);
  auto sink = FileSink::Create(dir.File("f.bak"), 0600);
  ::umask(old_mask);
  sink->Append("new");
  sink->Finish();
  EXPECT_EQ(dir.Read("f.bak"), "new");
  struct stat st;
  ASSERT_EQ(::stat(dir.File("f.bak").c_str(), &st), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// While one FileSink holds the file, a second Create on the same path fails, and the first
// writer's bytes are not disturbed.
TEST(FileSinkTest, AFileBeingWrittenCannotBeOpenedByASecondWriter) {
  TempDir dir;
  auto first = FileSink::Create(dir.File("f"), 0600);
  first->Append("abc");
  // The failed second Create must neither truncate nor replace the file the first sink is writing.
  EXPECT_THROW(FileSink::Create(dir.File("f"), 0600), IoError);
  first->Finish();
  EXPECT_EQ(dir.Read("f"), "abc");
}

// ---------------------------------------------------------------------------------------------
// Retention

std::set<std::string> Entries(const std::string& folder) {
  // The names in a folder, without "." and "..", as a sorted set.
  std::set<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  // A folder that cannot be opened reads as empty, so a folder that was never created compares
  // equal to an empty set.
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  ::closedir(d);
  return names;
}

// Seconds default to 0, and the last field of the encoded date is always left 0.
DateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
  return EncodeDateTime({year, month, day, hour, minute, second, 0});
}

// A name is taken as a backup by its leading date and its extension; the date decides whether it
// goes. Unreadable dates, other extensions and hidden temporary files stay.
TEST(PurgeTest, OnlyTheDateCharactersAndTheExtensionDecide) {
  TempDir dir;
  for (const char* name :
       {"2024-03-13_10-00.bak", "2024-03-14_10-00.BAK", "notes.txt", "2024-03-1x_10-00.bak",
        "2024-03-01_backup-copy.bak", "2024-03-15_09-05.bak", "2024-03-12_10-00.bak.txt",
        ".2024-03-01_10-00.bak.partial", "2023-12-31_23-59.bak"}) {
    dir.Write(name, "x");
  }
  // A folder with a backup's name; it cannot be deleted like a file, and the purge has to go on
  // past it.
  ASSERT_EQ(::mkdir(dir.File("2024-03-02_10-00.bak").c_str(), 0755), 0);
  // With 2 days kept on 15 March, backups dated the 14th and the 15th stay and the 13th and
  // earlier go, whatever the time in the name.
  FakeClock clock(At(2024, 3, 15, 10, 0));

  PurgeOldBackups(dir.path(), 2, clock);

  // "2024-03-01_backup-copy.bak" and "2023-12-31_23-59.bak" are gone: past the date, the rest of
  // the name is not checked.
  EXPECT_EQ(Entries(dir.path()),
            (std::set<std::string>{"2024-03-14_10-00.BAK", "notes.txt", "2024-03-1x_10-00.bak",
                                   "2024-03-15_09-05.bak", "2024-03-12_10-00.bak.txt",
                                   ".2024-03-01_10-00.bak.partial", "2024-03-02_10-00.bak"}))
      << "13 March and earlier go; a folder cannot be deleted and the listing goes on";
}

// The callback gets each deleted name once; a second report of the same name fails the insert
// check.
TEST(PurgeTest, TellsTheNameOfEachBackupItDeletedAndNoOther) {
  TempDir dir;
  for (const char* name : {"2024-03-13_10-00.bak", "2024-03-14_10-00.bak", "notes.txt",
                           "2024-03-01_backup-copy.bak"}) {
    dir.Write(name, "x");
  }
  ASSERT_EQ(::mkdir(dir.File("2024-03-02_10-00.bak").c_str(), 0755), 0);
  std::set<std::string> told;
  // The folder named like a backup fails to delete, so it is neither removed nor reported.
  PurgeOldBackups(dir.path(), 2, FakeClock(At(2024, 3, 15, 10, 0)),
                  [&](const std::string& name) { EXPECT_TRUE(told.insert(name).second) << name; });
  EXPECT_EQ(told, (std::set<std::string>{"2024-03-13_10-00.bak", "2024-03-01_backup-copy.bak"}))
      << "a folder that could not be deleted is not reported";
}

// Days count by calendar date: at 09:10 on the 15th with 1 day kept, 23:59 on the 14th goes and
// 00:00 on the 15th stays.
TEST(PurgeTest, ARetentionOfOneDayKeepsOnlyTodaysBackups) {
  TempDir dir;
  for (const char* name :
       {"2024-03-14_23-59.bak", "2024-03-15_00-00.bak", "2024-03-15_09-05.bak"}) {
    dir.Write(name, "x");
  }
  PurgeOldBackups(dir.path(), 1, FakeClock(At(2024, 3, 15, 9, 10)));
  EXPECT_EQ(Entries(dir.path()),
            (std::set<std::string>{"2024-03-15_00-00.bak", "2024-03-15_09-05.bak"}));
}

// A missing folder raises IoError. This differs from the case further below, where the folder
// exists but cannot be listed.
TEST(PurgeTest, AFolderThatCannotBeListedRaises) {
  TempDir dir;
  EXPECT_THROW(PurgeOldBackups(dir.File("missing"), 2, FakeClock(At(2024, 3, 15, 9, 10))), IoError);
}

// A temporary backup left by a crash is removed. The one an open FileSink is writing stays, and so
// do hidden files that are not of the temporary form.
TEST(StaleFilesTest, AnAbandonedTemporaryFileGoesAndOneBeingWrittenStays) {
  TempDir dir;
  // TemporaryBackupName("2024-03-14_10-00") gives a hidden name ending ".bak.partial", as the
  // expected set below shows for the later stamp.
  dir.Write(TemporaryBackupName("2024-03-14_10-00"), "crashed");
  dir.Write(".hidden", "x");
  dir.Write(".2024-03-14_10-00.bak", "x");
  // Kept open until the end of the test so that the file is still being written when the cleanup
  // runs.
  auto running = FileSink::Create(dir.File(TemporaryBackupName("2024-03-15_09-05")), 0600);
  RemoveStaleBackupFiles(dir.path());
  // ".2024-03-14_10-00.bak" has no ".partial" ending and stays.
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".hidden", ".2024-03-14_10-00.bak",
                                                        ".2024-03-15_09-05.bak.partial"}));
}

// A stamp followed by "-before-restore" still counts as a temporary backup, but
// ".notes.bak.partial", which has no stamp, stays.
TEST(StaleFilesTest, TheTemporaryFileOfAnAbandonedSafetyBackupGoesToo) {
  TempDir dir;
  dir.Write(TemporaryBackupName("2024-03-14_10-00-before-restore"), "crashed");
  dir.Write(".notes.bak.partial", "x");
  RemoveStaleBackupFiles(dir.path());
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{".notes.bak.partial"}));
}

// The date prefix alone decides: the 13th goes and the 14th stays, whatever suffix follows the
// stamp.
TEST(PurgeTest, ASafetyBackupIsPurgedLikeAnyBackup) {
  TempDir dir;
  dir.Write("2024-03-13_10-00-before-restore.bak", "x");
  dir.Write("2024-03-14_10-00-before-restore-2.bak", "x");
  PurgeOldBackups(dir.path(), 2, FakeClock(At(2024, 3, 15, 10, 0)));
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"2024-03-14_10-00-before-restore-2.bak"}));
}

// ---------------------------------------------------------------------------------------------
// Restore drills

TEST(RestoreDrillTest, ADrillIsDueWhenNoneRanOrTheLastIsDaysOld) {
  // DateTime counts in days, so now - 7 is seven days earlier and 1.0 / 1440 is one minute.
  const DateTime now = At(2024, 3, 15, 10, 0);
  // A result with only its time set; DrillDue here reads only `when`.
  auto ran = [](DateTime when) {
    DrillResult r;
    r.when = when;
    return std::optional<DrillResult>(r);
  };
  // An interval of 0 turns drills off even when none ever ran. A last drill dated in the future is
  // due at once rather than waiting until that date.
  const struct {
    std::optional<DrillResult> last;
    int32_t days;
    bool due;
    const char* why;
  } cases[] = {
      {std::nullopt, 7, true, "never ran"},
      {std::nullopt, 0, false, "drills off"},
      {ran(now - 7), 7, true, "exactly seven days ago"},
      {ran(now - 7 + 1.0 / 1440), 7, false, "a minute short of seven days"},
      {ran(now - 1), 1, true, "daily"},
      {ran(now - 30), 0, false, "off, however old"},
      {ran(now + 3), 7, true, "in the future: the clock was put back"},
  };
  // Each case is checked against the same fixed `now`.
  for (const auto& c : cases) EXPECT_EQ(DrillDue(c.last, c.days, now), c.due) << c.why;
}

// SaveDrill writes one "key: value" line per field, and LastDrill reads them back; a missing file,
// or one it cannot parse, gives no result.
TEST(RestoreDrillTest, TheLastResultReadsBackAndAnUnreadableFileIsNone) {
  TempDir dir;
  // No file yet reads as no drill.
  EXPECT_FALSE(LastDrill(dir.File("last-drill.txt")));
  DrillResult r;
  // EncodeTime(0, 0, 1) adds one second, so the saved time must keep its seconds.
  r.when = At(2024, 3, 15, 12, 30) + EncodeTime(0, 0, 1);
  r.backup = "/home/备份/2024-03-15_12-25.bak";
  r.outcome = DrillResult::Outcome::kFailed;
  // The CR LF in the summary becomes one space in the file, so each field stays on its own line.
  r.summary = "1 of 16 tables differ\r\nfrom the backup's checksums";
  SaveDrill(dir.File("last-drill.txt"), r);
  // The path keeps its non-ASCII bytes unchanged.
  EXPECT_EQ(dir.Read("last-drill.txt"),
            "time: 2024-03-15 12:30:01\nbackup: /home/备份/2024-03-15_12-25.bak\n"
            "result: failed\nsummary: 1 of 16 tables differ from the backup's checksums\n");
  auto back = LastDrill(dir.File("last-drill.txt"));
  ASSERT_TRUE(back);
  // 0.1 / 86400 of a day is a tenth of a second, so the time reads back to the second.
  EXPECT_NEAR(back->when, r.when, 0.1 / 86400) << "to the second";
  EXPECT_EQ(back->backup, r.backup);
  EXPECT_EQ(back->outcome, DrillResult::Outcome::kFailed);
  // An empty file, a time that is not a date, 30 February and text with no keys are all rejected.
  for (const char* text : {"", "time: yesterday\n", "time: 2024-02-30 10:00:00\n", "garbage"}) {
    dir.Write("last-drill.txt", text);
    EXPECT_FALSE(LastDrill(dir.File("last-drill.txt"))) << text;
  }
}

// Only full "YYYY-MM-DD_HH-MM" names ending ".bak" count, with or without a suffix after the
// stamp; the newest is the greatest name, not the newest file on disk.
TEST(RestoreDrillTest, TheNewestBackupIsTheLatestStampOfTheBackupForm) {
  TempDir dir;
  // An empty folder has no newest backup.
  EXPECT_FALSE(NewestBackup(dir.path()));
  for (const char* name : {"2024-03-14_23-55.bak", "2024-03-15_09-05.bak", "2024-03-15_09-05-before-restore.bak",
                           "2024-03-15_backup-copy.bak", "2024-03-16_10-00.txt", "2024-03-1x_10-00.bak",
                           ".2024-03-16_10-00.bak.partial", "notes.bak"}) {
    dir.Write(name, "x");
  }
  // Called again for the name, so the folder is listed twice.
  ASSERT_TRUE(NewestBackup(dir.path()));
  // Within 09-05, ".bak" sorts after "-before-restore" because '.' (0x2E) is greater than '-'
  // (0x2D).
  EXPECT_EQ(BaseName(*NewestBackup(dir.path())), "2024-03-15_09-05.bak")
      << "of one minute, the name that sorts last";
  // A later minute wins even though its name carries the suffix.
  dir.Write("2024-03-15_09-06-before-restore.bak", "x");
  EXPECT_EQ(BaseName(*NewestBackup(dir.path())), "2024-03-15_09-06-before-restore.bak");
}

// RestoreDrillDays reads RestoreDrillDays in section Verify. A missing, empty, negative or
// non-numeric value gives 7, surrounding spaces are ignored, and 0 is kept.
TEST(RestoreDrillTest, TheDrillIntervalComesFromSectionVerify) {
  TempDir dir;
  // The configuration is a process-wide singleton, so the test resets it after each case and once
  // more at the end.
  TConfigFile& config = TConfigFile::GetInstance();
  const struct {
    const char* stored;  // nullptr: no key
    int32_t days;
  } cases[] = {{nullptr, 7}, {"", 7}, {"3", 3}, {" 14 ", 14}, {"0", 0}, {"-2", 7}, {"weekly", 7}};
  for (const auto& c : cases) {
    // Writes a minimal configuration with no Verify section at all when the case has no stored
    // value.
    dir.Write("Config.xml", std::string("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<SysConfig>") +
                                (c.stored ? std::string("<Verify><RestoreDrillDays>") + c.stored +
                                                "</RestoreDrillDays></Verify>"
                                          : std::string()) +
                                "</SysConfig>");
    // Reset with a path reloads from that file, so each case reads only its own value.
    config.Reset(dir.File("Config.xml"));
    EXPECT_EQ(RestoreDrillDays(config), c.days) << (c.stored ? c.stored : "(none)");
  }
  // Resets the singleton again so that later tests do not read this test's file.
  config.Reset();
}

// ---------------------------------------------------------------------------------------------
// DoBackup

class DoBackupTest : public ::testing::Test {
 protected:
  // Seeds the database with rows that are hard to dump: an escaped text value, a binary value, a
  // double near its largest value, a date of NOW() and a view. The backup folder is left uncreated
  // for DoBackup to make.
  void SetUp() override {
    // The binary image shows up in the expected script as X'00275C', so binary values are written
    // in hexadecimal.
    db_.Exec(
        "INSERT INTO CardType (name, price, image) VALUES ('\xD5\x5C', 0.1, x'00275C'), "
        "('b', 1e308, NULL)");
    db_.Exec("INSERT INTO MemberCard (serial, money, activeDate) VALUES ('1', 12.5, NOW())");
    // A view as well as tables: progress counts 17 objects, and the restore test reads the view
    // back.
    db_.Exec("CREATE VIEW Cards AS SELECT serial, money FROM MemberCard");
    db_.UseThroughRegistry();
    // A folder two levels under the temporary one that does not exist yet, so DoBackup has to
    // create the missing directories.
    folder_ = backups_.path() + "shop/backups";
    // Writes the folder into the Database section's BackupPath, where DoBackup reads it.
    SetFolder(folder_);
  }
  static void SetFolder(const std::string& folder) {
    TConfigFile& config = TConfigFile::GetInstance();
    config.SelectSection("Database");
    config.WriteString("BackupPath", folder);
  }
  // Runs DoBackup with the time fixed at `now`; that time alone decides the file name and what the
  // purge removes.
  static BackupResult Backup(DateTime now, const BackupProgressFn& progress = {}) {
    FakeClock clock(now);
    return DoBackup(2, progress, TConfigFile::GetInstance(), clock);
  }
  // The script inside a backup file.
  static std::string Script(const std::string& path) {
    // Reads the file whole, inflates it, and fails the test unless it is exactly one complete
    // stream.
    Inflated r = Inflate(ReadFile(path));
    EXPECT_TRUE(r.one_stream) << path << ": " << r.error;
    return r.text;
  }

  TestDatabase db_;
  TempDir backups_;
  std::string folder_;
};

// The file is named after the minute of the fake clock, is private (mode 0600), is one zlib
// stream, and passes CheckBackupFile. Progress reports (0, 0) first, then each of the 17 objects
// against a maximum of 16.
TEST_F(DoBackupTest, ABackupIsOneZlibStreamOfTheScriptInAPrivateFileNamedAfterTheMinute) {
  std::vector<std::string> progress;
  // The progress callback takes the maximum first and the position second.
  BackupResult r = Backup(At(2024, 3, 15, 9, 5, 30), [&](int maximum, int position) {
    progress.push_back(std::to_string(position) + "/" + std::to_string(maximum));
  });
  ASSERT_TRUE(r.written) << r.error;
  EXPECT_EQ(r.path, folder_ + "/2024-03-15_09-05.bak");
  EXPECT_EQ(Entries(folder_), std::set<std::string>{"2024-03-15_09-05.bak"});
  struct stat st;
  ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
  // 0600 is checked with the process's normal umask, so DoBackup sets the mode itself.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the file holds every member's data";
  // file_bytes is the compressed size on disk, and script_bytes, checked below, is the size of the
  // inflated script.
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), r.file_bytes);

  std::string script = Script(r.path);
  // The reported script size matches the text inflated from the file.
  EXPECT_EQ(script.size(), r.script_bytes);
  EXPECT_NE(script.find("INSERT INTO `cardtype` VALUES (1,_gbk X'D55C',0,0.1,0,0,NULL,X'00275C'"),
            std::string::npos)
      << "a GBK text whose last byte reads as a backslash goes in hexadecimal";
  // The check also names the database the script recreates, which must be the test's own.
  BackupCheck check = CheckBackupFile(r.path);
  EXPECT_TRUE(check.ok) << check.problem;
  EXPECT_EQ(check.database, db_.name());

  // 16 membership tables and one view: (0, 0) first, then one report per object.
  std::vector<std::string> expected = {"0/0"};
  // Positions 0 to 16 against a maximum of 16: seventeen reports after the first "0/0".
  for (int i = 0; i < 17; ++i) expected.push_back(std::to_string(i) + "/16");
  EXPECT_EQ(progress, expected);
}

// Table checksums before the backup must equal those after the database is dropped and the backup
// file replayed.
TEST_F(DoBackupTest, ARestoredBackupGivesBackTheSameTables) {
  BackupResult r = Backup(At(2024, 3, 15, 9, 5));
  ASSERT_TRUE(r.written) << r.error;
  // Gathers the checksums of three tables into one string so a single comparison covers them all.
  auto sums = [&] {
    std::string all;
    for (const char* t : {"CardType", "MemberCard", "MemberInfo"}) {
      // RawAt(1) is the second column of CHECKSUM TABLE, the checksum itself.
      all += db_.admin().OpenQuery(std::string("CHECKSUM TABLE ") + t)->RawAt(1) + " ";
    }
    return all;
  };
  std::string expected = sums();
  // Drops the whole database, so nothing survives except what the script recreates.
  db_.Exec("DROP DATABASE `" + db_.name() + "`");
  // A separate connection replays the file, since the test connection's database is gone.
  db::Connection restorer(testing::ServerSettings());
  db::RunScriptFile(restorer, r.path);
  // Selects the database again on the test connection, whose default was dropped with it.
  db_.Exec("USE `" + db_.name() + "`");
  EXPECT_EQ(sums(), expected);
  // The view comes back and still finds the one member card.
  EXPECT_EQ(db_.Count("SELECT COUNT(*) FROM Cards"), 1);
}

// Both runs fall in 09:05, so the second writes to the same name and its dump replaces the first.
TEST_F(DoBackupTest, TwoRunsInOneMinuteLeaveOneFileHoldingTheLaterDump) {
  ASSERT_TRUE(Backup(At(2024, 3, 15, 9, 5, 1)).written);
  // A row that only the second dump can contain.
  db_.Exec("INSERT INTO CardType (name) VALUES ('later')");
  BackupResult second = Backup(At(2024, 3, 15, 9, 5, 59));
  ASSERT_TRUE(second.written) << second.error;
  // Still one file: the second run replaced the first rather than writing a second file beside it.
  EXPECT_EQ(Entries(folder_), std::set<std::string>{"2024-03-15_09-05.bak"});
  EXPECT_NE(Script(second.path).find("'later'"), std::string::npos);
}

// The backup's connection is killed part way through the dump. The run fails with an error and
// leaves neither a backup nor a temporary file, yet the purge has already run before the dump.
TEST_F(DoBackupTest, ADumpThatFailsHalfWayLeavesNoFileButThePurgeStands) {
  CreateDirectories(folder_);
  std::string old = folder_ + "/2024-03-01_10-00.bak";
  // An empty finished backup dated 1 March, old enough to be purged on 15 March.
  FileSink::Create(old, 0600)->Finish();
  // The server's id for the connection DoBackup will use, which KILL CONNECTION takes.
  unsigned long victim = GetThreadConnection(false)->ServerThreadId();
  bool killed = false;
  // Kills on the report of position 3, so some objects are already dumped when the connection
  // dies.
  BackupResult r = Backup(At(2024, 3, 15, 9, 5), [&](int, int position) {
    // The flag makes sure there is only one KILL, however many reports come afterwards.
    if (position == 3 && !killed) {
      killed = true;
      db_.Exec("KILL CONNECTION " + std::to_string(victim));
    }
  });
  EXPECT_TRUE(killed);
  EXPECT_FALSE(r.written);
  EXPECT_FALSE(r.error.empty());
  // The old backup has been deleted, which shows the purge ran before the dump failed.
  EXPECT_EQ(Entries(folder_), std::set<std::string>{}) << "no backup, no temporary file, and "
                                                          "the purged backup stays purged";
}

// With the server port set to 1 and cached connections dropped, no connection can be made; the
// result carries that exact error and nothing is written.
TEST_F(DoBackupTest, WithoutADatabaseConnectionTheDumpFailsAndLeavesNoFile) {
  TConfigFile& config = TConfigFile::GetInstance();
  config.SelectSection("Database");
  // Port 1 is set so that connecting fails.
  config.WriteString("Port", "1");
  // Without this, an open connection would be reused and the new port never tried.
  ConnectionRegistry::Instance().ReleaseAllConnections();
  BackupResult r = Backup(At(2024, 3, 15, 9, 5));
  EXPECT_FALSE(r.written);
  EXPECT_EQ(r.error, "No database connection");
  EXPECT_EQ(Entries(folder_), std::set<std::string>{});
}

// A temporary file from an earlier run is removed by DoBackup, so only the new backup is left.
TEST_F(DoBackupTest, TheLeftOverOfACrashedRunIsRemoved) {
  CreateDirectories(folder_);
  std::string stale = folder_ + "/" + TemporaryBackupName("2024-03-14_22-00");
  // The sink is destroyed at the end of this statement without Finish, so the file is no longer
  // being written when DoBackup runs.
  FileSink::Create(stale, 0600)->Append("half a backup");
  ASSERT_TRUE(Backup(At(2024, 3, 15, 9, 5)).written);
  EXPECT_EQ(Entries(folder_), std::set<std::string>{"2024-03-15_09-05.bak"});
}

// Both an uncreatable folder (a path under a read-only one) and an unwritable existing folder
// raise IoError before any progress is reported, and nothing is left behind.
TEST_F(DoBackupTest, AFolderThatCannotBeCreatedOrWrittenRaisesBeforeTheDump) {
  TempDir place;
  // The temporary folder must be searchable by the unprivileged child, which needs 0755.
  ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
  // 0555: the child can enter "locked" but cannot create anything in it.
  ASSERT_EQ(::mkdir(place.File("locked").c_str(), 0555), 0);
  // The first path needs directories created under "locked"; the second is "locked" itself, which
  // exists but cannot be written.
  for (const std::string& folder : {place.File("locked/new/backups"), place.File("locked")}) {
    SetFolder(folder);
    // Runs the backup as an unprivileged user, since a privileged one would ignore the 0555 mode;
    // the lambda's return value comes back as the status.
    int status = RunUnprivileged([&] {
      bool reported = false;
      try {
        (void)Backup(At(2024, 3, 15, 9, 5), [&](int, int) { reported = true; });
      } catch (const IoError&) {
        // Raising after progress was reported means the dump started before the folder was found
        // unusable.
        return reported ? 2 : 0;
      }
      return 1;
    });
    EXPECT_EQ(status, 0) << folder << ": 1 means no error was raised, 2 that the dump started";
    // Nothing was created inside "locked": no new directory, no temporary file.
    EXPECT_EQ(Entries(place.File("locked")), std::set<std::string>{}) << folder;
  }
}

// A folder the service's user may write but not read (mode 0333): its old backups cannot be
// found, but today's backup is made, and the log says why nothing was purged.
TEST_F(DoBackupTest, AFolderThatCanBeWrittenButNotListedIsBackedUpToWithAWarning) {
  // The parent prepares the folder with its old backup before taking read permission away, then
  // checks from outside what the child left.
  TempDir place;
  // Lets the unprivileged child pass through the temporary folder to "unlisted".
  ASSERT_EQ(::chmod(place.path().c_str(), 0755), 0);
  const std::string folder = place.File("unlisted");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  place.Write("unlisted/2001-01-01_10-00.bak", "old");
  // 0333 gives write and search but not read, so files can be created but the folder cannot be
  // listed.
  ASSERT_EQ(::chmod(folder.c_str(), 0333), 0);
  SetFolder(folder);
  // The child makes a connection of its own rather than share this process's.
  ConnectionRegistry::Instance().ReleaseAllConnections();
  // Return codes 1 to 3 tell which expectation failed inside the child.
  int status = RunUnprivileged([&] {
    std::string log;
    // Collects the child's log lines, so the warning can be searched for in the child.
    SetLogSink([&](const std::string& line) { log += line + "\n"; });
    BackupResult r;
    try {
      r = Backup(At(2024, 3, 15, 9, 5));
    } catch (const IoError&) {
      return 1;
    }
    // A backup that was not written counts as a failure even though nothing was raised.
    if (!r.written) return 2;
    // Both phrases are needed: one says why the listing failed, the other that no purge was done.
    if (log.find("Cannot list the folder") == std::string::npos ||
        log.find("no old backup was purged") == std::string::npos) {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: an error was raised, 2: no backup was written, 3: nothing was logged";
  EXPECT_TRUE(FileExists(folder + "/2024-03-15_09-05.bak"));
  // The 2001 backup is far past retention and still stays, because the purge could not see it.
  EXPECT_TRUE(FileExists(folder + "/2001-01-01_10-00.bak")) << "nothing can be purged unseen";
}

// Unlike a missing folder, one that exists but cannot be read gives exactly one WARNING log line
// and no exception, and its files stay.
TEST(PurgeTest, AFolderThatExistsButCannotBeListedIsTakenAsEmpty) {
  TempDir dir;
  // Opens the folder so the file can be written before read permission is taken away.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  dir.Write("2001-01-01_10-00.bak", "old");
  // 0333 again: the child can reach the folder but not list it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);
  int status = RunUnprivileged([&] {
    std::vector<std::string> log;
    SetLogSink([&](const std::string& line) { log.push_back(line); });
    try {
      PurgeOldBackups(dir.path(), 2, FakeClock(At(2024, 3, 15, 9, 10)));
    } catch (const IoError&) {
      return 1;
    }
    // Exactly one line, containing WARNING; any other log gives status 2.
    return log.size() == 1 && log[0].find("WARNING") != std::string::npos ? 0 : 2;
  });
  // Gives the folder back its read permission before the checks, so it can be listed again.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(status, 0) << "1: an error was raised, 2: not one warning in the log";
  EXPECT_TRUE(FileExists(dir.File("2001-01-01_10-00.bak")));
}

// ---------------------------------------------------------------------------------------------
// The check of backup files

TEST(BackupCheckTest, OnlyACompleteStreamOfABackupScriptPasses) {
  // Each case alters one thing in a valid script or its stream, and the problem text has to name
  // that fault; the good file also has its database, statement count and script size checked.
  TempDir dir;
  const std::string good =
      "-- dump\r\n"
      "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\r\n"
      "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\r\n"
      "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\r\n"
      "/*!40101 SET NAMES gbk */;\r\n"
      "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\r\n"
      "USE mysql;\r\nDROP DATABASE IF EXISTS `shop`;\r\nCREATE DATABASE `shop`;\r\n"
      "USE `shop`;\r\nINSERT INTO t VALUES ('\xD5\x5C;');\r\n"
      "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\r\n"
      "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\r\n"
      "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\r\n"
      "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\r\n";
  // Plain zlib at level 9, the same form DoBackup writes.
  const std::string packed = SingleStreamLevel9(good);
  std::string bad_check = packed;
  // Flipping the lowest bit of the last byte corrupts the Adler-32 trailer and nothing else.
  bad_check.back() ^= 1;
  // Cuts the script before the last restoring SET, so it ends one statement early.
  std::string no_end = good.substr(0, good.rfind("/*!40101 SET COLLATION"));
  std::string bare_lf = good;
  // 12 is the length of "USE mysql;\r\n"; only that line loses its CR.
  bare_lf.replace(bare_lf.find("USE mysql;\r\n"), 12, "USE mysql;\n");
  // An empty `problem` means the file must pass; since find("") is 0, the text match then holds
  // whatever the problem text is.
  struct Case {
    std::string name, bytes, problem;
  } cases[] = {
      {"good.bak", packed, ""},
      {"truncated.bak", packed.substr(0, packed.size() - 3), "truncated"},
      {"checksum.bak", bad_check, "incorrect data check"},
      {"trailing.bak", packed + packed, "bytes after the end"},
      {"plain.sql", good, "not a zlib stream"},
      {"no-end.bak", SingleStreamLevel9(no_end), "does not end with the restoring settings"},
      {"no-header.bak", SingleStreamLevel9(good.substr(9)), "header comments"},
      {"bare-lf.bak", SingleStreamLevel9(bare_lf), "does not end in CR LF"},
      {"names.bak",
       SingleStreamLevel9(good.substr(0, 9) +
                          good.substr(good.find("/*!40101 SET @OLD_CHARACTER_SET_RESULTS"))),
       "statement 1"},
  };
  // Every case is written to its own file and checked independently.
  for (const auto& c : cases) {
    dir.Write(c.name, c.bytes);
    BackupCheck check = CheckBackupFile(dir.File(c.name));
    EXPECT_EQ(check.ok, c.problem.empty()) << c.name << ": " << check.problem;
    // The problem only has to contain the expected words, not equal them.
    EXPECT_NE(check.problem.find(c.problem), std::string::npos) << c.name << ": " << check.problem;
  }
  BackupCheck check = CheckBackupFile(dir.File("good.bak"));
  EXPECT_EQ(check.database, "shop");
  // 14 counts the SET, USE, DROP, CREATE, INSERT and four restoring SET statements, not the "--
  // dump" comment; the ';' inside the INSERT's quoted text does not end a statement.
  EXPECT_EQ(check.statements, 14u);
  EXPECT_EQ(check.script_bytes, good.size());
  EXPECT_FALSE(CheckBackupFile(dir.File("missing.bak")).ok);
}

// A DELIMITER block is counted as one statement, a doubled backtick in the name is read as one,
// and the CREATE DATABASE options are accepted.
TEST(BackupCheckTest, DelimiterSectionsAndTheDatabasesDefaultsAreUnderstood) {
  TempDir dir;
  // "-- dump\r\n" stays as the first nine bytes, the header the check looks for.
  const std::string script =
      "-- dump\r\n"
      "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\r\n"
      "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\r\n"
      "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\r\n"
      "/*!40101 SET NAMES gbk */;\r\n"
      "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\r\n"
      "USE mysql;\r\nDROP DATABASE IF EXISTS `sh``op`;\r\n"
      "CREATE DATABASE `sh``op` /*!40100 DEFAULT CHARACTER SET gbk COLLATE gbk_bin */;\r\n"
      "USE `sh``op`;\r\n"
      "DELIMITER ;;\r\n"
      "CREATE PROCEDURE p()\r\nBEGIN\r\n  SELECT 1;\r\n  SELECT '\xD5\x5C;';\r\nEND;;\r\n"
      "DELIMITER ;\r\n"
      "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\r\n"
      "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\r\n"
      "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\r\n"
      "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\r\n";
  dir.Write("p.bak", SingleStreamLevel9(script));
  BackupCheck check = CheckBackupFile(dir.File("p.bak"));
  EXPECT_TRUE(check.ok) << check.problem;
  // The `` inside the quoted name reads back as a single backtick.
  EXPECT_EQ(check.database, "sh`op");
  // Five SETs, USE mysql, DROP, CREATE, USE, the procedure and four restoring SETs make 14; the
  // DELIMITER lines are not counted.
  EXPECT_EQ(check.statements, 14u) << "the procedure is one statement";
}

}  // namespace
}  // namespace ab
