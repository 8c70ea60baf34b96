// Extraction end to end: sfx-plain run on self-extractors the archive writer
// made, as a user runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "pack/pack.h"
#include "tests/support/reliability_fixture.h"
#include "tests/support/sfx_fixture.h"
#include "tests/support/test_support.h"

namespace {

using sfx_fixture::member;
using sfx_fixture::pack_date;
using sfx_fixture::pack_time;

std::string random_text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string repetitive_text(size_t size) {
  std::string s;
  while (s.size() < size) s += "Fix pack 4 for the product, file " + std::to_string(s.size()) + "\r\n";
  s.resize(size);
  return s;
}

void write_self_extractor(const TempDir& drive, const std::vector<uint8_t>& archive) {
  write_file(drive / "FIX.EXE", sfx_fixture::self_extractor(archive));
}

// Stamps as the host reads them back.
HostFileInfo stamps_of(const TempDir& drive, const std::string& vemo_path) {
  setenv("VEMO_DRIVE_C", drive.path().c_str(), 1);
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  host_init(1, argv);
  HostFileInfo info;
  EXPECT_EQ(host_query_path_info(vemo_path, info), HOST_OK) << vemo_path;
  unsetenv("VEMO_DRIVE_C");
  return info;
}

TEST(PlainExtraction, EveryMemberByteExactWithItsStamps) {
  TempDir drive;
  make_dirs(drive / "DEST");
  const std::string big = repetitive_text(1457664 + 1);
  const std::string noise = random_text(70000, 3);
  std::vector<PackMember> members = {
      member("README.TXT", "read me\r\n"),
      member("BIG.DAT", big, "DATA\\"),
      member("NOISE.BIN", noise, "DATA\\DEEP\\", 0x21, pack_date(2003, 12, 31),
             pack_time(23, 59, 58)),
      member("EMPTY", "", "DATA\\"),
      member("HIDDEN.SYS", "h", "\\ROOTED\\", 0x03),
  };
  std::vector<uint8_t> archive;
  pack_magic(archive);
  for (const auto& m : members) pack_member(archive, m, PackMethod::automatic);
  pack_end(archive);
  write_self_extractor(drive, archive);

  const ProcessResult r = sfx_fixture::run_stub("sfx-plain", drive, {"-d"}, "DEST", "..\\FIX.EXE");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Extracting: C:\\DEST\\DATA\\DEEP\\NOISE.BIN"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Number of files Extracted = 5\n\nArchive processing completed\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(drive / "DEST/README.TXT"), "read me\r\n");
  EXPECT_TRUE(read_file(drive / "DEST/DATA/BIG.DAT") == big);
  EXPECT_TRUE(read_file(drive / "DEST/DATA/DEEP/NOISE.BIN") == noise);
  EXPECT_EQ(read_file(drive / "DEST/DATA/EMPTY"), "");
  // A path from the root stays below the destination.
  EXPECT_EQ(read_file(drive / "DEST/ROOTED/HIDDEN.SYS"), "h");

  const HostFileInfo noise_info = stamps_of(drive, "C:\\DEST\\DATA\\DEEP\\NOISE.BIN");
  EXPECT_EQ(noise_info.write_date, pack_date(2003, 12, 31));
  EXPECT_EQ(noise_info.write_time, pack_time(23, 59, 58));
  EXPECT_EQ(noise_info.attributes & 0x37, 0x21u);
  EXPECT_EQ(stamps_of(drive, "C:\\DEST\\ROOTED\\HIDDEN.SYS").attributes & 0x37, 0x03u);
  EXPECT_EQ(stamps_of(drive, "C:\\DEST\\README.TXT").write_date, pack_date(1998, 5, 13));
}

// Members that fail are not counted, leave nothing behind, and the run goes
// on; members that would leave the destination are not written at all.
TEST(PlainExtraction, BadAndUnsafeMembersAreSkipped) {
  TempDir drive;
  make_dirs(drive / "DEST");
  std::vector<uint8_t> archive;
  pack_magic(archive);
  pack_member(archive, member("FIRST.TXT", "first"), PackMethod::stored);
  const std::string data = repetitive_text(5000);
  pack_raw_member(archive, 'T', member("BADCRC.TXT", ""), 5000, 0x1234,
                  lzw_compress(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  pack_member(archive, member("EVIL.TXT", "evil", "..\\"), PackMethod::stored);
  pack_member(archive, member("..", "dots"), PackMethod::stored);
  pack_raw_member(archive, 'P', member("PACKED.TXT", ""), 4, 0, {'p', 'p', 'p', 'p'});
  pack_member(archive, member("LAST.TXT", "last"), PackMethod::compressed);
  pack_end(archive);
  write_self_extractor(drive, archive);

  const ProcessResult r = sfx_fixture::run_stub("sfx-plain", drive, {"-d", "-q"}, "DEST",
                                                "..\\FIX.EXE");
  ASSERT_EQ(r.exit_code, 250) << r.out;  // the walk ended, but not every member came out
  EXPECT_EQ(r.out,
            "ERROR: File BADCRC.TXT fails CRC check, extract cancelled\n"
            " * * * Unsafe name in archive: '..\\EVIL.TXT', skipping extract\n"
            " * * * Unsafe name in archive: '..', skipping extract\n"
            "Unknown compression code in Archive for file: PACKED.TXT\n");
  EXPECT_EQ(read_file(drive / "DEST/FIRST.TXT"), "first");
  EXPECT_EQ(read_file(drive / "DEST/LAST.TXT"), "last");
  EXPECT_FALSE(file_exists(drive / "EVIL.TXT"));
  EXPECT_FALSE(file_exists(drive / "DEST/BADCRC.TXT"));
  EXPECT_FALSE(file_exists(drive / "DEST/PACKED.TXT"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(drive / "DEST"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"FIRST.TXT", "LAST.TXT"}));
}

// The plain stub replaces an existing file only when asked to.
TEST(PlainExtraction, ExistingFilesAreReplacedOnlyWithRorU) {
  TempDir drive;
  make_dirs(drive / "DEST");
  std::vector<uint8_t> archive;
  pack_magic(archive);
  pack_member(archive, member("A.TXT", "new a"), PackMethod::stored);
  pack_end(archive);
  write_self_extractor(drive, archive);

  write_file(drive / "DEST/A.TXT", "old a");
  ProcessResult r = sfx_fixture::run_stub("sfx-plain", drive, {}, "DEST", "..\\FIX.EXE");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            " * * * File exists: 'C:\\DEST\\A.TXT', use -r to replace it, skipping extract\n"
            "\nArchive processing completed\n");
  EXPECT_EQ(read_file(drive / "DEST/A.TXT"), "old a");

  // The member dates from 1998: -u leaves a newer file alone and replaces
  // an older one.
  r = sfx_fixture::run_stub("sfx-plain", drive, {"-u"}, "DEST", "..\\FIX.EXE");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(drive / "DEST/A.TXT"), "old a");
  const struct timeval year_1990[2] = {{631152000, 0}, {631152000, 0}};
  ASSERT_EQ(utimes((drive / "DEST/A.TXT").c_str(), year_1990), 0);
  r = sfx_fixture::run_stub("sfx-plain", drive, {"-u"}, "DEST", "..\\FIX.EXE");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(drive / "DEST/A.TXT"), "new a");

  write_file(drive / "DEST/A.TXT", "old a");
  r = sfx_fixture::run_stub("sfx-plain", drive, {"-r"}, "DEST", "..\\FIX.EXE");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(drive / "DEST/A.TXT"), "new a");
}

// Finished members wait to be moved into place together.  Whatever comes
// after them in the archive, and however the run ends, the files left are
// those that moving each member at once would leave: each waiting member is
// in place before a member goes to its name or below it, and before the run
// ends, also by a fatal stop.
TEST(PlainExtraction, WaitingMembersAreInPlaceBeforeTheyMatter) {
  struct Case {
    const char* what;
    std::vector<std::pair<PackMember, PackMethod>> members;
    bool end_record;
    size_t cut;  // bytes cut from the end of the archive
    std::vector<std::string> args;
    int exit_code;
    std::map<std::string, std::string> files;  // what DEST holds afterwards
    const char* output;  // a part of the output, if any
    const char* not_output = nullptr;  // a text the output must not hold
  };
  const auto stored = PackMethod::stored;
  const std::vector<Case> cases = {
      {"the same name twice, replacing",
       {{member("A.TXT", "first"), stored}, {member("a.txt", "second"), stored}},
       true, 0, {"-r"}, 0, {{"A.TXT", "second"}}, nullptr},
      {"the same name twice, not replacing",
       {{member("A.TXT", "first"), stored}, {member("a.txt", "second"), stored}},
       true, 0, {}, 0, {{"A.TXT", "first"}},
       " * * * File exists: 'C:\\DEST\\a.txt', use -r to replace it, skipping extract\n",
       "Extracting: C:\\DEST\\a.txt"},
      {"a file, then a member below its name",
       {{member("X", "a file"), stored}, {member("Y", "below", "X\\"), stored}},
       true, 0, {"-d"}, 250, {{"X", "a file"}}, nullptr},
      {"a damaged record after two members",
       {{member("A.TXT", "a"), stored}, {member("B.TXT", "b"), PackMethod::compressed}},
       false, 0, {"*.*"}, 1, {{"A.TXT", "a"}, {"B.TXT", "b"}}, "Error 3 in archive header record"},
      // Temporary files never take a name the run writes: a waiting
      // member's, nor does a member wait for one.
      {"a member named like a temporary file, then another, replacing",
       {{member("VEK00001.TXT", "first"), stored}, {member("b.txt", "second"), stored},
        {member("VEK00002.TXT", "third"), stored}},
       true, 0, {"-r"}, 0, {{"VEK00001.TXT", "first"}, {"b.txt", "second"}, {"VEK00002.TXT", "third"}},
       nullptr},
      {"a member, then one named like a temporary file",
       {{member("b.txt", "first"), stored}, {member("VEK00000.txt", "second"), stored},
        {member("VEK00001.txt", "third"), stored}},
       true, 0, {}, 0, {{"b.txt", "first"}, {"VEK00000.txt", "second"}, {"VEK00001.txt", "third"}},
       nullptr, "File exists"},
      {"an archive cut inside the third member",
       {{member("A.TXT", "a"), stored}, {member("B.TXT", "b"), stored},
        {member("C.TXT", std::string(5000, 'c')), stored}},
       false, 1000, {}, 99, {{"A.TXT", "a"}, {"B.TXT", "b"}}, "ABEND-(CPYNOPK)-Read failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir drive;
    make_dirs(drive / "DEST");
    std::vector<uint8_t> archive;
    pack_magic(archive);
    for (const auto& [m, method] : c.members) pack_member(archive, m, method);
    if (c.end_record)
      pack_end(archive);
    else if (c.cut == 0)
      archive.insert(archive.end(), {'n', 'o', ' ', 'r', 'e', 'c', 'o', 'r', 'd', 0, 0, 0});
    archive.resize(archive.size() - c.cut);
    write_self_extractor(drive, archive);

    const ProcessResult r = sfx_fixture::run_stub("sfx-plain", drive, c.args, "DEST", "..\\FIX.EXE");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_EQ(reliability::files_under(drive / "DEST"), c.files) << r.out;
    if (c.output) {
      EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
    }
    if (c.not_output) {
      EXPECT_EQ(r.out.find(c.not_output), std::string::npos) << r.out;
    }
  }
}

}  // namespace
