// The archiver on its own: what it writes into the records, which files it
// takes, and how it fails.  Archives are read back here byte by byte.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/pack.h"
#include "sfx/archive.h"
#include "tests/support/file_facts.h"
#include "tests/support/test_support.h"

namespace {

// One archive member as parse_archive reads it back; path stays empty when the record stores none,
// and data holds the stored bytes exactly as written, compressed or not.
struct Record {
  uint8_t method = 0;
  std::string name;
  std::string path;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t original_size = 0;
  uint32_t stored_size = 0;
  uint32_t attributes = 0;
  uint16_t crc = 0;
  std::string data;
};

// Reads an unsigned little-endian value of width bytes starting at offset at, going from the
// highest byte down; for example, bytes 0x34 0x12 with width 2 give 0x1234. bytes.at throws when
// the value runs past the end.
uint32_t little(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
  return value;
}

// Every record of an archive; throws when the layout is broken anywhere.
std::vector<Record> parse_archive(const std::string& bytes) {
  // The archive starts with eight fixed bytes, the last of them a NUL; the explicit length 8 keeps
  // that NUL in the compared string.
  if (bytes.compare(0, 8, std::string("TeW3.20\0", 8)) != 0) throw std::runtime_error("no magic");
  std::vector<Record> records;
  size_t at = 8;
  for (;;) {
    // Each record, the end record included, begins with RECORD_MARKER followed by a method byte.
    if (static_cast<uint8_t>(bytes.at(at)) != RECORD_MARKER) throw std::runtime_error("no marker");
    Record r;
    r.method = static_cast<uint8_t>(bytes.at(at + 1));
    // The end record is just the marker and METHOD_END, and it must be the last two bytes of the
    // archive.
    if (r.method == METHOD_END) {
      if (at + 2 != bytes.size()) throw std::runtime_error("bytes after the end record");
      return records;
    }
    // The fixed header is 24 bytes: marker, method, name and path lengths, date, time, original
    // and stored sizes, attributes and a 16-bit CRC, all little-endian.
    const uint32_t name_length = little(bytes, at + 2, 2);
    const uint32_t path_length = little(bytes, at + 4, 2);
    r.date = static_cast<uint16_t>(little(bytes, at + 6, 2));
    r.time = static_cast<uint16_t>(little(bytes, at + 8, 2));
    r.original_size = little(bytes, at + 10, 4);
    r.stored_size = little(bytes, at + 14, 4);
    r.attributes = little(bytes, at + 18, 4);
    r.crc = static_cast<uint16_t>(little(bytes, at + 22, 2));
    at += 24;
    // The name and the optional path are each followed by a NUL that the lengths do not count; a
    // path length of 0 means no path bytes at all, not even the NUL.
    r.name = bytes.substr(at, name_length);
    if (bytes.at(at + name_length) != '\0') throw std::runtime_error("name not terminated");
    at += name_length + 1;
    if (path_length) {
      r.path = bytes.substr(at, path_length);
      if (bytes.at(at + path_length) != '\0') throw std::runtime_error("path not terminated");
      at += path_length + 1;
    }
    // Without this check, substr would quietly return a shorter data string for a truncated
    // archive instead of failing.
    if (at + r.stored_size > bytes.size()) throw std::runtime_error("data cut short");
    r.data = bytes.substr(at, r.stored_size);
    at += r.stored_size;
    records.push_back(r);
  }
}

// The CRC the records are expected to carry: crc16_update started from 0 over the file contents.
// An empty file gives whatever the update returns for zero bytes.
uint16_t crc_of(const std::string& bytes) {
  return crc16_update(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Drive D: is a temporary directory; the programs start in D:\WORK.
class VekTest : public ::testing::Test {
 protected:
  // The declaration order matters: drive is built from root and work from drive, so these three
  // members must stay in this order.
  TempDir root;
  std::string drive = root / "d";
  std::string work = drive + "/WORK";

  void SetUp() override { make_dirs(work); }

  // Runs the archiver with the D: drive mapped to the temporary directory through VEMO_DRIVE_D; an
  // empty cwd means the work directory.
  ProcessResult vek(const std::vector<std::string>& args, const std::string& cwd = "") {
    ProcessOptions options;
    options.cwd = cwd.empty() ? work : cwd;
    options.env["VEMO_DRIVE_D"] = drive;
    return run_process(bin_path("vek"), args, options);
  }
  // Parses the archive at a host path, so any layout error fails the test through an exception.
  std::vector<Record> archive(const std::string& host_path) {
    return parse_archive(read_file(host_path));
  }
};

// The list file names two files that exist and one that does not, plus a blank line. The missing
// file alone makes the exit code 1, while the other two are still archived.
TEST_F(VekTest, BackupCommandLineStoresPathsFromTheDriveRoot) {
  make_dirs(drive + "/PROD/bin");
  const std::string a = "a.exe contents\n", b = pattern_bytes(3000, 1) + std::string(3000, 'b');
  write_file(drive + "/PROD/a.exe", a);
  write_file(drive + "/PROD/bin/b.dll", b);
  const auto a_stamp = set_local_mtime(drive + "/PROD/a.exe", 2021, 6, 15, 13, 45, 30);
  const auto b_stamp = set_local_mtime(drive + "/PROD/bin/b.dll", 1999, 12, 31, 23, 59, 58);
  // The read-only b.dll is expected to carry attribute bit 0x01 and the writable a.exe not, as
  // checked below.
  chmod((drive + "/PROD/bin/b.dll").c_str(), 0444);
  // The installer writes its list in text mode; the new file is not there yet.
  write_file(work + "/svcbak.lst", "D:\\PROD\\a.exe\r\nD:\\PROD\\bin\\b.dll\r\n\r\nD:\\PROD\\new\\c.txt\r\n");

  const ProcessResult r = vek({"-Q", "-p", "-P", "-@", "D:\\WORK\\svcbak.lst", "D:\\WORK\\svcbak.vek"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "vek: D:\\PROD\\new\\c.txt: not found; not archived\n");
  EXPECT_EQ(r.out.find("VEK archiver"), std::string::npos) << "-Q prints no banner";

  const auto records = archive(work + "/svcbak.vek");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, "PROD\\");
  EXPECT_EQ(records[0].name, "a.exe");
  EXPECT_EQ(records[1].path, "PROD\\bin\\");
  EXPECT_EQ(records[1].name, "b.dll");
  EXPECT_EQ(std::make_pair(records[0].date, records[0].time), a_stamp);
  EXPECT_EQ(std::make_pair(records[1].date, records[1].time), b_stamp);
  EXPECT_EQ(records[0].attributes & 0x01u, 0u);
  EXPECT_EQ(records[1].attributes & 0x01u, 0x01u);
  EXPECT_EQ(records[0].original_size, a.size());
  EXPECT_EQ(records[1].original_size, b.size());
  EXPECT_EQ(records[0].crc, crc_of(a));
  EXPECT_EQ(records[1].crc, crc_of(b));
  EXPECT_EQ(records[1].method, METHOD_COMPRESSED);
  // Half of b repeats one byte, so compression is expected to shrink it below its original size.
  EXPECT_LT(records[1].stored_size, b.size());
  // No file whose name holds VEK may remain in the work directory after the run; the
  // case-sensitive find leaves svcbak.vek unaffected.
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    EXPECT_EQ(entry.path().filename().string().find("VEK"), std::string::npos) << entry.path();
  }
}

// Each case rewrites x.vek in the same work directory. With -p the inside file keeps its path from
// the work directory, while the file outside it is stored from the drive root. -P and -pP both
// store every path from the drive root, and with no option only the file name is kept.
TEST_F(VekTest, StoredPathDependsOnTheOption) {
  make_dirs(work + "/sub");
  make_dirs(drive + "/OTHER/deep");
  write_file(work + "/sub/in.txt", "inside");
  write_file(drive + "/OTHER/deep/out.txt", "outside");
  // Directories are stored as spelled on disk, whatever the spelling typed.
  struct Case {
    std::vector<std::string> options;
    std::string inside, outside;
  } cases[] = {
      {{}, "in.txt", "out.txt"},
      {{"-p"}, "sub\\in.txt", "OTHER\\deep\\out.txt"},
      {{"-P"}, "WORK\\sub\\in.txt", "OTHER\\deep\\out.txt"},
      {{"-pP"}, "WORK\\sub\\in.txt", "OTHER\\deep\\out.txt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // The outside file is typed as ..\other\DEEP\OUT.TXT but is expected back as
    // OTHER\deep\out.txt, the spelling on disk.
    args.insert(args.end(), {"x.vek", "sub\\in.txt", "..\\other\\DEEP\\OUT.TXT"});
    const ProcessResult r = vek(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto records = archive(work + "/x.vek");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path + records[0].name, c.inside);
    EXPECT_EQ(records[1].path + records[1].name, c.outside);
  }
}

TEST_F(VekTest, HiddenAndSystemAttributesAreStored) {
  write_file(work + "/h.sys", "hidden system file");
  const std::string value = "0x26";
  // The attribute value is given to the archiver as the text 0x26 in user.DOSATTRIB, and the
  // record must hold that number. Where the file system refuses extended attributes, the test is
  // skipped.
  if (setxattr((work + "/h.sys").c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) != 0) {
    GTEST_SKIP() << "no extended attributes here";
  }
  const ProcessResult r = vek({"-Q", "x.vek", "h.sys"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto records = archive(work + "/x.vek");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].attributes, 0x26u);
}

TEST_F(VekTest, WildcardsRecursionAndDirectories) {
  make_dirs(work + "/data/sub");
  write_file(work + "/data/a.txt", "a");
  write_file(work + "/data/b.txt", "b");
  write_file(work + "/data/c.log", "c");
  write_file(work + "/data/sub/d.txt", "d");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> members;
    std::string err;
    // Most cases write x.vek in the work directory; the last case names its own archive here so
    // that the archive lies inside the tree being walked.
    std::string archive = "x.vek";  // host path below the work directory
  } cases[] = {
      // A file named twice is archived once.
      {{"-Q", "-p", "x.vek", "data\\*.TXT", "DATA\\A.TXT"}, 0, {"data\\a.txt", "data\\b.txt"}, ""},
      {{"-Q", "-p", "x.vek", "data", "data\\c.log"}, 1, {"data\\c.log"},
       "vek: data: is a directory; not archived (use -r)\n"},
      {{"-Q", "-p", "-r", "x.vek", "data"}, 0,
       {"data\\a.txt", "data\\b.txt", "data\\c.log", "data\\sub\\d.txt"}, ""},
      {{"-Q", "-r", "x.vek", "d*"}, 0, {"a.txt", "b.txt", "c.log", "d.txt"}, ""},
      {{"-Q", "x.vek", "data\\*.zzz", "data\\c.log"}, 1, {"c.log"},
       "vek: data\\*.zzz: no file matches; nothing archived for it\n"},
      // The archive being written is never taken in.
      {{"-Q", "-p", "-r", "data\\sub\\x.vek", "data\\sub"}, 0, {"data\\sub\\d.txt"}, "", "data/sub/x.vek"},
  };
  for (const Case& c : cases) {
    // Several cases end with the same argument, so the trace identifies a case only roughly; the
    // message shown with the exit code adds the error output.
    SCOPED_TRACE(c.args.back());
    const ProcessResult r = vek(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> members;
    // Members are compared as path plus name in archive order. Without -p, as in the d* case, only
    // bare names are kept, even for files found by recursion.
    for (const Record& record : archive(work + "/" + c.archive)) members.push_back(record.path + record.name);
    EXPECT_EQ(members, c.members);
  }
}

TEST_F(VekTest, CompressesWhenSmallerAndStoresOtherwise) {
  const std::string text(20000, 'x');
  const std::string noise = pattern_bytes(5000, 7);
  write_file(work + "/text.txt", text);
  write_file(work + "/noise.bin", noise);
  write_file(work + "/empty.dat", "");
  // The same three files are archived twice: first with automatic choice, then with -0 placed
  // first to force storing.
  for (bool store_only : {false, true}) {
    std::vector<std::string> args = {"-Q", "x.vek", "text.txt", "noise.bin", "empty.dat"};
    if (store_only) args.insert(args.begin(), "-0");
    const ProcessResult r = vek(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto records = archive(work + "/x.vek");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].method, store_only ? METHOD_STORED : METHOD_COMPRESSED);
    if (!store_only) {
      // 20000 identical bytes are expected to compress to under 2000 bytes.
      EXPECT_LT(records[0].stored_size, text.size() / 10);
    }
    // The pattern bytes are expected to be stored even without -0, with their data unchanged; the
    // empty file is stored with a stored size of 0.
    EXPECT_EQ(records[1].method, METHOD_STORED);
    EXPECT_EQ(records[1].data, noise);
    EXPECT_EQ(records[2].method, METHOD_STORED);
    EXPECT_EQ(records[2].stored_size, 0u);
    const std::string contents[] = {text, noise, ""};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(records[i].original_size, contents[i].size());
      EXPECT_EQ(records[i].crc, crc_of(contents[i]));
    }
  }
}

TEST_F(VekTest, ListFileLinesMissingListAndOverlongLines) {
  write_file(work + "/one.txt", "1");
  write_file(work + "/two.txt", "2");
  write_file(work + "/files.lst",
             "one.txt\n   \n\n" + std::string(9000, 'z') + "\n  two.txt  \n");
  // Here the list file is attached to -@, while the second run passes it as a separate argument;
  // both forms must work.
  ProcessResult r = vek({"-Q", "-@files.lst", "x.vek"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "vek: line 4 of files.lst is longer than 8192 characters; not archived\n");
  auto records = archive(work + "/x.vek");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "one.txt");
  EXPECT_EQ(records[1].name, "two.txt");

  // A list that cannot be read is reported; the files named still go in.
  r = vek({"-Q", "-@", "none.lst", "x.vek", "two.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("vek: cannot open list file none.lst"), std::string::npos) << r.err;
  records = archive(work + "/x.vek");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "two.txt");
}

TEST_F(VekTest, RefusesMembersOf4GiBOrMore) {
  write_file(work + "/small.txt", "small");
  const int fd = open((work + "/huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // 0x100000000 is 4294967296 bytes, one more than a 32-bit size field can hold. The file is made
  // sparse by ftruncate, and the test is skipped where the file system cannot hold a file that
  // large.
  const bool sized = ftruncate(fd, 0x100000000LL) == 0;
  close(fd);
  if (!sized) GTEST_SKIP() << "no sparse 4 GiB file here";
  const ProcessResult r = vek({"-Q", "x.vek", "huge.bin", "small.txt"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "vek: huge.bin: 4294967296 bytes, 4 GiB or more; an archive member holds at most 4294967295 "
            "bytes; not archived\n");
  const auto records = archive(work + "/x.vek");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "small.txt");
}

TEST_F(VekTest, UsageHelpAndBadOptions) {
  write_file(work + "/f.txt", "f");
  ProcessResult r = vek({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  // rfind with position 0 checks that the output starts with the usage text.
  EXPECT_EQ(r.out.rfind("Usage: vek ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("-@ LIST"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"-x", "x.vek", "f.txt"}, "vek: invalid option -x\n"},
      {{"--store", "x.vek", "f.txt"}, "vek: invalid option --store\n"},
      {{}, "vek: no archive named\n"},
      {{"-p"}, "vek: no archive named\n"},
      {{"x.vek"}, "vek: no files to archive\n"},
      {{"-@"}, "vek: option -@ needs a list file\n"},
  };
  for (const Case& c : cases) {
    r = vek(c.args);
    // Every bad command line gives exit code 2, its own first line followed by the same usage
    // line, and no archive file.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.first_line + "Usage: vek [-r] [-p | -P] [-0] [-q] [-Q] [-@ LIST] ARCHIVE [FILE...]\n");
    EXPECT_FALSE(file_exists(work + "/x.vek"));
  }
}

TEST_F(VekTest, ProgressLinesAndQuiet) {
  write_file(work + "/text.txt", std::string(5000, 't'));
  write_file(work + "/tiny.txt", "t");
  // Without -Q the output starts with the banner, followed by one adding line per file and a
  // summary line.
  ProcessResult r = vek({"-p", "x.vek", "text.txt", "tiny.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("VEK archiver", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  adding: text.txt (compressed to "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  adding: tiny.txt (stored)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 files archived into D:\\WORK\\x.vek\n"), std::string::npos) << r.out;
  // With both -q and -Q nothing at all goes to standard output.
  r = vek({"-q", "-Q", "x.vek", "text.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(VekTest, UnwritableTargetLeavesNoArchive) {
  write_file(work + "/f.txt", "f");
  const ProcessResult r = vek({"-Q", "missing\\x.vek", "f.txt"});
  // The archive's directory does not exist, so the run ends with exit code 3; the error names the
  // target as its D: path, and the directory is not created.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("D:\\WORK\\missing\\x.vek"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(work + "/missing"));
}

// A full disk in the middle of the archive: the old archive stays as it was
// and no temporary file is left behind.
TEST_F(VekTest, FullDiskKeepsTheOldArchive) {
  const std::string small = drive + "/SMALL";
  make_dirs(small);
  // Mounting needs privileges the test may lack, and the test is skipped then. The mount is 64
  // KiB, so the first small archive fits and the second run is expected to fill it.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  struct Unmount {
    std::string path;
    // The destructor detaches the mount even when an ASSERT returns from the test early.
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  write_file(work + "/small.txt", "small");
  ProcessResult r = vek({"-Q", "D:\\SMALL\\x.vek", "small.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string before = read_file(small + "/x.vek");
  write_file(work + "/big.bin", pattern_bytes(200000, 3));
  r = vek({"-Q", "D:\\SMALL\\x.vek", "small.txt", "big.bin"});
  EXPECT_EQ(r.exit_code, 3);
  // The failed run must leave x.vek byte for byte as the first run wrote it and leave no other
  // file in the mount.
  EXPECT_EQ(r.err, "vek: cannot write D:\\SMALL\\x.vek: disk full; no archive written\n");
  EXPECT_EQ(read_file(small + "/x.vek"), before);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(small)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"x.vek"});
}

// Every input left out is named as given, in UTF-8, with its reason, and
// makes the exit code 1; what can be archived still is.
TEST_F(VekTest, EveryRefusalIsNamedWithItsReason) {
  const std::string data = work + "/data";
  make_dirs(data + "/sub/empty");
  make_dirs(work + "/elsewhere");
  write_file(data + "/README", "upper");
  write_file(data + "/readme", "lower");
  write_file(data + "/a:b", "colon");
  write_file(data + "/back\\slash", "backslash");
  write_file(data + "/caf\xC3\xA9.txt", "fits code page 850");
  write_file(data + "/euro\xE2\x82\xAC.txt", "does not fit");
  write_file(data + "/sub/kept.txt", "kept");
  write_file(work + "/elsewhere/target.txt", "target");
  ASSERT_EQ(symlink("../elsewhere/target.txt", (data + "/file.lnk").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere", (data + "/dir.lnk").c_str()), 0);
  ASSERT_EQ(symlink("..", (data + "/sub/up.lnk").c_str()), 0);
  ASSERT_EQ(symlink("self.lnk", (data + "/self.lnk").c_str()), 0);
  ASSERT_EQ(symlink("missing", (data + "/dangling.lnk").c_str()), 0);
  ASSERT_EQ(mkfifo((data + "/pipe").c_str(), 0644), 0);

  // data/README is reached both by the walk and by name, yet it is archived only once. Its
  // lowercase twin readme is the one refused.
  const ProcessResult r = vek({"-Q", "-q", "-p", "-r", "x.vek", "data", "data/README"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string unsafe =
      ": the extractor refuses a name holding '\\', '/' or ':' or named . or ..; not archived\n";
  // The refusals are expected in byte order of their paths, each named with / as found on disk.
  EXPECT_EQ(r.err,
            "vek: data/a:b" + unsafe +
                "vek: data/back\\slash" + unsafe +
                "vek: data/dangling.lnk: symbolic link to nothing; not archived\n"
                "vek: data/dir.lnk: symbolic link to a directory; not followed\n"
                "vek: data/euro\xE2\x82\xAC.txt: name not representable in code page 850; not archived\n"
                "vek: data/pipe: special file (device, pipe or socket); not archived\n"
                "vek: data/readme: same archive member as data/README but for letter case (the "
                "extractor's drives make them one file); not archived\n"
                "vek: data/self.lnk: symbolic link loop; not archived\n"
                "vek: data/sub/empty: empty directory; an archive holds files only, so it is not stored\n"
                "vek: data/sub/up.lnk: symbolic link to a directory; not followed\n");
  std::vector<std::string> members;
  for (const Record& record : archive(work + "/x.vek")) members.push_back(record.path + record.name);
  // The name café.txt is expected to be stored with its code page 850 byte, and file.lnk, the
  // third member, with the contents of its target.
  EXPECT_EQ(members, (std::vector<std::string>{"data\\README", "data\\caf\x82.txt", "data\\file.lnk",
                                               "data\\sub\\kept.txt"}));
  EXPECT_EQ(archive(work + "/x.vek")[2].data, "target") << "a link to a file is archived as the file";

  // Named on the command line, a link to a directory is followed; names
  // code page 850 lacks are refused as typed; two inputs that would make
  // one member are both named.
  write_file(work + "/other.txt", "other");
  make_dirs(work + "/two");
  write_file(work + "/two/other.txt", "other too");
  const ProcessResult named =
      vek({"-Q", "-q", "-r", "y.vek", "data/dir.lnk", "\xE2\x82\xAC.txt", "other.txt", "two/other.txt"});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err,
            "vek: \xE2\x82\xAC.txt: name not representable in code page 850; not archived\n"
            "vek: two/other.txt: same archive member as other.txt; not archived\n");
  members.clear();
  for (const Record& record : archive(work + "/y.vek")) members.push_back(record.path + record.name);
  EXPECT_EQ(members, (std::vector<std::string>{"target.txt", "other.txt"}));
}

// A link that leads to the archive being written is never read: the walk
// would otherwise read its own output until the disk is full.
// Named, the archive itself is refused with a word; met in a wildcard or a
// walk it is no input and passed over.
TEST_F(VekTest, NeverReadsItsOwnOutput) {
  write_file(work + "/a.txt", "a");
  // own.lnk points at VEK00000.TMP in the work directory, and old.lnk points at the existing
  // x.vek. Both must be recognised as the archive being written, as must X.VEK, which differs from
  // x.vek only in letter case.
  ASSERT_EQ(symlink("VEK00000.TMP", (work + "/own.lnk").c_str()), 0);
  ASSERT_EQ(symlink("x.vek", (work + "/old.lnk").c_str()), 0);
  write_file(work + "/x.vek", "previous archive");
  ProcessResult r = vek({"-Q", "-q", "x.vek", "a.txt", "own.lnk", "old.lnk", "X.VEK"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err,
            "vek: own.lnk: is the archive being written; not archived\n"
            "vek: old.lnk: is the archive being written; not archived\n"
            "vek: X.VEK: is the archive being written; not archived\n");
  auto records = archive(work + "/x.vek");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "a.txt");

  // The * also matches x.vek, own.lnk and old.lnk; met through a wildcard, these must be passed
  // over without a message and without raising the exit code.
  r = vek({"-Q", "-q", "x.vek", "*"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  records = archive(work + "/x.vek");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "a.txt");
}

// An archive that exists is never replaced by one holding nothing: not when
// its own name is all that was given, nor when every input went missing.
// Where none existed, the empty archive is written as before.
TEST_F(VekTest, AnArchiveIsNeverReplacedByAnEmptyOne) {
  write_file(work + "/a.txt", "a");
  // First an archive holding one file is made, so that each case below finds an existing archive
  // it must not replace.
  ASSERT_EQ(vek({"-Q", "-q", "self.vek", "a.txt"}).exit_code, 0);
  const std::string before = read_file(work + "/self.vek");
  write_file(work + "/empty.lst", "");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-Q", "self.vek", "self.vek"}, "vek: self.vek: is the archive being written; not archived\n"},
      {{"-Q", "self.vek", "gone.txt"}, "vek: gone.txt: not found; not archived\n"},
      {{"-Q", "-@", "empty.lst", "self.vek"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ProcessResult r = vek(c.args);
    // Each case leaves nothing to archive, so it must exit with 3, name the kept archive, print
    // nothing and leave its bytes unchanged.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, c.err + "vek: no file archived; D:\\WORK\\self.vek left as it was\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(read_file(work + "/self.vek") == before);
    // The search for VEK is case-sensitive, so it finds temporary files but not self.vek.
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      EXPECT_EQ(entry.path().filename().string().find("VEK"), std::string::npos) << entry.path();
    }
  }
  // With no archive there before, an empty list gives exit code 0 and an archive of just the magic
  // and the end record.
  const ProcessResult r = vek({"-Q", "-@", "empty.lst", "new.vek"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "0 files archived into D:\\WORK\\new.vek\n");
  EXPECT_TRUE(archive(work + "/new.vek").empty());
}

// A name holding '\' is refused however the walk meets it, also beside a
// directory whose file its name spells.
TEST_F(VekTest, ANameHoldingABackslashBesideItsLookAlike) {
  make_dirs(work + "/data/back");
  write_file(work + "/data/back\\slash.txt", "the name holds a backslash");
  write_file(work + "/data/back/slash.txt", "in the directory");
  // The walk is run once from the directory and once from a wildcard.
  for (const char* named : {"data", "data\\*"}) {
    SCOPED_TRACE(named);
    const ProcessResult r = vek({"-Q", "-q", "-r", "-p", "x.vek", named});
    EXPECT_EQ(r.exit_code, 1);
    // For "data", named[4] is the terminating NUL, so the message path is data/. For "data\\*" it
    // is the backslash, so it is data\.
    EXPECT_EQ(r.err, std::string("vek: ") + (named[4] ? "data\\" : "data/") +
                         "back\\slash.txt: the extractor refuses a name holding '\\', '/' or ':' or named . or "
                         "..; not archived\n");
    const auto records = archive(work + "/x.vek");
    ASSERT_EQ(records.size(), 1u);
    // The only member comes from the real file in data/back; the look-alike name must not shadow
    // it.
    EXPECT_EQ(records[0].path + records[0].name, "data\\back\\slash.txt");
    EXPECT_EQ(records[0].data, "in the directory");
  }
}

// With SOURCE_DATE_EPOCH set no member is dated later than it; earlier dates
// stay.  A value that is no number of seconds is refused.
TEST_F(VekTest, SourceDateEpochLimitsTheDates) {
  write_file(work + "/old.txt", "old");
  write_file(work + "/new.txt", "new");
  write_file(work + "/limit", "");
  const auto old_stamp = set_local_mtime(work + "/old.txt", 2001, 2, 3, 4, 5, 6);
  const auto new_stamp = set_local_mtime(work + "/new.txt", 2030, 7, 8, 9, 10, 12);
  // The limit file's modification time, read back by stat, becomes the epoch value, so the limit
  // is expressed in the same local time as the other two stamps.
  const auto limit_stamp = set_local_mtime(work + "/limit", 2024, 6, 1, 12, 0, 0);
  struct stat limit;
  ASSERT_EQ(stat((work + "/limit").c_str(), &limit), 0);
  // The process is run directly rather than through vek() so that environment variables can be
  // added.
  ProcessOptions options;
  options.cwd = work;
  options.env["VEMO_DRIVE_D"] = drive;
  ProcessResult r = run_process(bin_path("vek"), {"-Q", "-q", "x.vek", "old.txt", "new.txt"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto records = archive(work + "/x.vek");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::make_pair(records[1].date, records[1].time), new_stamp);

  options.env["SOURCE_DATE_EPOCH"] = std::to_string(limit.st_mtime);
  r = run_process(bin_path("vek"), {"-Q", "-q", "x.vek", "old.txt", "new.txt"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  records = archive(work + "/x.vek");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::make_pair(records[0].date, records[0].time), old_stamp);
  // The 2030 date is cut down to the limit, while the 2001 date is kept.
  EXPECT_EQ(std::make_pair(records[1].date, records[1].time), limit_stamp);

  // The empty string, a word, a negative number, a fraction and a value too large to be seconds
  // must each give exit code 2 and create no archive.
  for (const char* bad : {"", "soon", "-1", "12.5", "99999999999999999999"}) {
    options.env["SOURCE_DATE_EPOCH"] = bad;
    r = run_process(bin_path("vek"), {"-Q", "-q", "y.vek", "old.txt"}, options);
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_EQ(r.err, std::string("vek: SOURCE_DATE_EPOCH is not a number of seconds since 1970: ") + bad + "\n");
    EXPECT_FALSE(file_exists(work + "/y.vek"));
  }
}

// The archive may be named by its host path, as the other tools take it;
// the banner carries the version --version shows.
TEST_F(VekTest, HostPathOfTheArchiveAndTheVersion) {
  write_file(work + "/a.txt", "a");
  make_dirs(drive + "/OUT");
  ProcessResult r = vek({"x.vek", "a.txt"});  // as the old banner said, before its version
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ProcessResult version = vek({"--version"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "VEK archiver " + version.out.substr(4, version.out.size() - 5) + " for Vemo self-extractors\n");
  // The archive is named by its host path, is reported with its D: path, and the summary uses the
  // singular form for one file.
  r = vek({"-Q", drive + "/OUT/h.vek", "a.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "  adding: a.txt (stored)\n1 file archived into D:\\OUT\\h.vek\n");
  EXPECT_EQ(archive(drive + "/OUT/h.vek").size(), 1u);
}

// Files pass in blocks; the member written is the one the whole file in
// memory gives, byte for byte, compressed or stored as that would choose.
TEST_F(VekTest, MembersLargerThanABlockMatchTheWholeFileRecord) {
  const std::string text_part(2'500'000, 'x');
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text.txt", [] {
         std::string t;
         // The loop builds at least 3,000,000 bytes of numbered lines, with numbers repeating
         // every 977 lines, so the text compresses well.
         for (int i = 0; t.size() < 3'000'000; ++i) t += "line " + std::to_string(i % 977) + " of the text\n";
         return t;
       }()},
      {"random.bin", pattern_bytes(2'200'000, 5)},
      // Incompressible for its first blocks, then very compressible: the
      // whole still shrinks, so it is compressed.
      {"mixed.bin", pattern_bytes(1'500'000, 9) + text_part},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(work + "/" + c.name, c.bytes);
    const ProcessResult r = vek({"-Q", "-q", "x.vek", c.name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto records = archive(work + "/x.vek");
    ASSERT_EQ(records.size(), 1u);
    // The reference member takes its date, time and attributes from the written record, so only
    // the data handling and the method choice are compared.
    PackMember member;
    member.name = c.name;
    member.date = records[0].date;
    member.time = records[0].time;
    member.attributes = records[0].attributes;
    member.data.assign(c.bytes.begin(), c.bytes.end());
    std::vector<uint8_t> whole;
    pack_magic(whole);
    pack_member(whole, member, PackMethod::automatic);
    pack_end(whole);
    const std::string written = read_file(work + "/x.vek");
    // The whole archive written by vek must equal the one built with pack_magic, pack_member with
    // automatic choice and pack_end.
    EXPECT_TRUE(written == std::string(whole.begin(), whole.end()));
  }
}

}  // namespace
