// Member extraction: methods and sizes, stamps, the CRC check, the update
// test, replacing files through a temporary file, and the fatal stops.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host.h"
#include "pack/pack.h"
#include "service/service_state.h"
#include "sfx/archive.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint16_t DATE_2001_02_03 = (21 << 9) | (2 << 5) | 3;
constexpr uint16_t TIME_04_05_06 = (4 << 11) | (5 << 5) | 3;

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A name and a number; built by appending, which g++ 12's overlap warning
// does not misread.
std::string numbered(const char* name, size_t number) {
  std::string text = name;
  text += std::to_string(number);
  return text;
}

std::vector<uint8_t> patterned(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i / 7) ^ (i % 13));
  return data;
}

PackMember make_member(const std::string& name, const std::vector<uint8_t>& data,
                       uint16_t date = DATE_2001_02_03, uint16_t time = TIME_04_05_06,
                       uint32_t attributes = 0) {
  PackMember m;
  m.name = name;
  m.date = date;
  m.time = time;
  m.attributes = attributes;
  m.data = data;
  return m;
}

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    map_drive_x(dir.path().c_str());
    ASSERT_EQ(allocate_work_areas(), WorkAreas::ready);
    run.program = SfxProgram::fixpack;
    run.update_only = false;
    run.replace_existing = false;
    run.quiet = true;
    run.dest_drive = "X:";
    run.end_record_seen = false;
    make_dirs(dir / "out");
    pack_magic(archive);
  }
  void TearDown() override {
    if (run.payload_file != HOST_NO_FILE) {
      EXPECT_EQ(host_close(run.payload_file), HOST_OK);
    }
    run.payload_file = HOST_NO_FILE;
    unsetenv("VEMO_DRIVE_X");
  }

  // Writes the archive built so far (with its end record) and opens it.
  void open_archive() {
    pack_end(archive);
    write_file(dir / "archive.vek", archive);
    uint32_t action = 0;
    ASSERT_EQ(host_open("X:\\archive.vek", HOST_OPEN_IF_EXISTS, HOST_ACCESS_READ | HOST_DENY_WRITE,
                        0, &run.payload_file, &action),
              HOST_OK);
    ASSERT_EQ(check_payload_magic(run.payload_file), 0);
  }

  // Reads the next record and extracts it into out\, capturing the console.
  int extract_next(std::string* output = nullptr, const std::string& target_name = "") {
    EXPECT_EQ(read_member_header(run.member, run.payload_file), 1);
    const std::string target =
        "X:\\out\\" + (target_name.empty() ? run.member.name : target_name);
    testing::internal::CaptureStdout();
    const int result = extract_member(target);
    host_console_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    if (output) *output = out;
    EXPECT_FALSE(host_cleanup_registered(run.partial_output));
    return result;
  }

  // Nothing but the expected files in out\: no temporary file left over.
  std::vector<std::string> out_names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string out_file(const std::string& name) { return read_file(dir / ("out/" + name)); }

  TempDir dir;
  std::vector<uint8_t> archive;
};

// Both methods at the sizes that matter for the one transfer buffer; the
// archive stands at the next record afterwards, also after the decoder read
// ahead.
TEST_F(Extraction, EveryMethodAndBlockSize) {
  const size_t sizes[] = {0, 1, BUFFER_SIZE, BUFFER_SIZE + 1};
  for (PackMethod method : {PackMethod::stored, PackMethod::compressed}) {
    for (size_t size : sizes) {
      pack_member(archive, make_member(numbered("M", size), patterned(size)), method);
      pack_member(archive, make_member(numbered("NEXT", size), bytes_of("sentinel")),
                  PackMethod::stored);
    }
  }
  open_archive();
  for (PackMethod method : {PackMethod::stored, PackMethod::compressed}) {
    for (size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + (method == PackMethod::stored ? " stored" : " compressed"));
      ASSERT_EQ(extract_next(), 0);
      const std::vector<uint8_t> data = patterned(size);
      EXPECT_TRUE(out_file(numbered("M", size)) == std::string(data.begin(), data.end()));
      ASSERT_EQ(extract_next(), 0);
      EXPECT_EQ(out_file(numbered("NEXT", size)), "sentinel");
    }
  }
  EXPECT_EQ(read_member_header(run.member, run.payload_file), 0);
  EXPECT_EQ(out_names().size(), 8u);  // the second method replaced the first
}

TEST_F(Extraction, StampsDateTimeAndAttributes) {
  const uint32_t attributes = HOST_ATTR_READONLY | HOST_ATTR_HIDDEN | HOST_ATTR_ARCHIVE;
  pack_member(archive,
              make_member("STAMPED.TXT", bytes_of("data"), DATE_2001_02_03, TIME_04_05_06,
                          attributes),
              PackMethod::automatic);
  pack_member(archive, make_member("PLAIN.TXT", bytes_of("x"), 0x5A21, 0x8C40, 0),
              PackMethod::automatic);
  open_archive();
  ASSERT_EQ(extract_next(), 0);
  ASSERT_EQ(extract_next(), 0);

  HostFileInfo info;
  ASSERT_EQ(host_query_path_info("X:\\out\\STAMPED.TXT", info), HOST_OK);
  EXPECT_EQ(info.write_date, DATE_2001_02_03);
  EXPECT_EQ(info.write_time, TIME_04_05_06);
  EXPECT_EQ(info.attributes & 0x37, attributes);
  struct stat st;
  ASSERT_EQ(stat((dir / "out/STAMPED.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  ASSERT_EQ(host_query_path_info("X:\\out\\PLAIN.TXT", info), HOST_OK);
  EXPECT_EQ(info.write_date, 0x5A21);
  EXPECT_EQ(info.write_time, 0x8C40);
  EXPECT_EQ(info.attributes & 0x37, 0u);
}

TEST_F(Extraction, ExtractingLineUnlessQuiet) {
  pack_member(archive, make_member("A.TXT", bytes_of("a")), PackMethod::stored);
  pack_member(archive, make_member("B.TXT", bytes_of("b")), PackMethod::stored);
  open_archive();
  std::string out;
  run.quiet = false;
  ASSERT_EQ(extract_next(&out), 0);
  EXPECT_EQ(out, "Extracting: X:\\out\\A.TXT" + std::string(55 - 12, ' ') + "\n");
  run.quiet = true;
  ASSERT_EQ(extract_next(&out), 0);
  EXPECT_EQ(out, "");
}

// A member that fails its check leaves no file behind, and an existing file
// of that name exactly as it was; the next member is extracted as usual.
TEST_F(Extraction, BadMembersLeaveTheTargetAsItWas) {
  const std::vector<uint8_t> data = patterned(5000);
  const uint16_t good_crc = crc16_update(0, data.data(), data.size());
  std::vector<uint8_t> invalid_stream = pack_codes({65, 66, 3000, 256});
  const struct {
    const char* what;
    uint8_t method;
    std::vector<uint8_t> stored;
    uint16_t crc;
    const char* message;
  } cases[] = {
      {"stored, wrong crc", 'A', data, static_cast<uint16_t>(good_crc ^ 1),
       "ERROR: File BAD fails CRC check, extract cancelled\n"},
      {"compressed, wrong crc", 'T', lzw_compress(data.data(), data.size()),
       static_cast<uint16_t>(good_crc ^ 0x8000), "ERROR: File BAD fails CRC check, extract cancelled\n"},
      {"compressed, undefined code", 'T', invalid_stream, good_crc,
       "ERROR: File BAD fails CRC check, extract cancelled\n"},
      {"no extractor", 'P', data, good_crc, "Unknown compression code in Archive for file: BAD\n"},
  };
  for (bool existing : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (existing ? ", replacing" : ", new"));
      archive.clear();
      pack_magic(archive);
      pack_raw_member(archive, c.method, make_member("BAD", {}), static_cast<uint32_t>(data.size()),
                      c.crc, c.stored);
      pack_member(archive, make_member("GOOD", bytes_of("good")), PackMethod::stored);
      remove_tree(dir / "out");
      make_dirs(dir / "out");
      if (existing) write_file(dir / "out/BAD", "the installed file");
      open_archive();
      std::string out;
      EXPECT_EQ(extract_next(&out), 1);
      EXPECT_EQ(out, c.message);
      if (existing)
        EXPECT_EQ(out_file("BAD"), "the installed file");
      else
        EXPECT_FALSE(file_exists(dir / "out/BAD"));
      EXPECT_EQ(extract_next(), 0);
      EXPECT_EQ(out_file("GOOD"), "good");
      EXPECT_EQ(out_names(), existing ? std::vector<std::string>({"BAD", "GOOD"})
                                      : std::vector<std::string>({"GOOD"}));
      EXPECT_EQ(host_close(run.payload_file), HOST_OK);
      run.payload_file = HOST_NO_FILE;
    }
  }
}

// Only a member strictly newer than the file replaces it under -u; skipping
// prints nothing.
TEST_F(Extraction, UpdateTest) {
  const uint16_t date = DATE_2001_02_03, time = TIME_04_05_06;
  const struct {
    const char* what;
    uint16_t date;
    uint16_t time;
    bool replaced;
  } cases[] = {
      {"same stamp", date, time, false},
      {"two seconds later", date, static_cast<uint16_t>(time + 1), true},
      {"two seconds earlier", date, static_cast<uint16_t>(time - 1), false},
      {"a day earlier, later time", static_cast<uint16_t>(date - 1), 0xBF7D, false},
      {"a day later, earlier time", static_cast<uint16_t>(date + 1), 0, true},
      {"a year later", static_cast<uint16_t>(date + (1 << 9)), time, true},
  };
  for (const auto& c : cases)
    pack_member(archive, make_member("F.TXT", bytes_of(c.what), c.date, c.time),
                PackMethod::stored);
  open_archive();
  run.update_only = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "out/F.TXT", "old");
    HostFileInfo info;
    info.write_date = date;
    info.write_time = time;
    ASSERT_EQ(host_set_path_info("X:\\out\\F.TXT", info), HOST_OK);
    std::string out;
    EXPECT_EQ(extract_next(&out), c.replaced ? 0 : 1);
    EXPECT_EQ(out_file("F.TXT"), c.replaced ? c.what : "old");
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(read_member_header(run.member, run.payload_file), 0);
}

// The plain stub replaces an existing file only with -r, or with -u for a
// newer member; the fix-pack stub always replaces.
TEST_F(Extraction, ReplaceRulesOfThePlainStub) {
  const struct {
    const char* what;
    SfxProgram program;
    bool replace;
    bool update;
    uint16_t member_date;
    bool replaced;
    const char* message;
  } cases[] = {
      {"plain", SfxProgram::plain, false, false, DATE_2001_02_03, false,
       " * * * File exists: 'X:\\out\\F.TXT', use -r to replace it, skipping extract\n"},
      {"plain -r", SfxProgram::plain, true, false, DATE_2001_02_03, true, ""},
      {"plain -u newer", SfxProgram::plain, false, true, DATE_2001_02_03 + 1, true, ""},
      {"plain -u older", SfxProgram::plain, false, true, DATE_2001_02_03 - 1, false, ""},
      {"unvek", SfxProgram::unvek, false, false, DATE_2001_02_03, false,
       " * * * File exists: 'X:\\out\\F.TXT', use -r to replace it, skipping extract\n"},
      {"fixpack", SfxProgram::fixpack, false, false, DATE_2001_02_03, true, ""},
  };
  for (const auto& c : cases)
    pack_member(archive, make_member("F.TXT", bytes_of(c.what), c.member_date),
                PackMethod::stored);
  pack_member(archive, make_member("NEW.TXT", bytes_of("new")), PackMethod::stored);
  open_archive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "out/F.TXT", "old");
    HostFileInfo info;
    info.write_date = DATE_2001_02_03;
    info.write_time = TIME_04_05_06;
    ASSERT_EQ(host_set_path_info("X:\\out\\F.TXT", info), HOST_OK);
    run.program = c.program;
    run.replace_existing = c.replace;
    run.update_only = c.update;
    std::string out;
    EXPECT_EQ(extract_next(&out), c.replaced ? 0 : 1);
    EXPECT_EQ(out_file("F.TXT"), c.replaced ? c.what : "old");
    EXPECT_EQ(out, c.message);
  }
  // A new file needs no option.
  run.program = SfxProgram::plain;
  run.replace_existing = run.update_only = false;
  EXPECT_EQ(extract_next(), 0);
  EXPECT_EQ(out_file("NEW.TXT"), "new");
}

// Targets that cannot be written are reported as before, and the archive
// moves on to the next record.
TEST_F(Extraction, TargetsThatCannotBeWritten) {
  pack_member(archive, make_member("RO.TXT", bytes_of("new")), PackMethod::stored);
  pack_member(archive, make_member("F.TXT", bytes_of("new")), PackMethod::stored);
  pack_member(archive, make_member("BUSY.TXT", bytes_of("new")), PackMethod::stored);
  pack_member(archive, make_member("LAST", bytes_of("last")), PackMethod::compressed);
  open_archive();
  write_file(dir / "out/RO.TXT", "read-only");
  HostFileInfo info;
  info.attributes = HOST_ATTR_READONLY;
  ASSERT_EQ(host_set_path_info("X:\\out\\RO.TXT", info), HOST_OK);
  std::string out;
  EXPECT_EQ(extract_next(&out), 1);
  EXPECT_EQ(out, " * * * Unable to replace file: 'X:\\out\\RO.TXT',(Vemo rc=5) skipping extract\n");
  EXPECT_EQ(out_file("RO.TXT"), "read-only");

  EXPECT_EQ(read_member_header(run.member, run.payload_file), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(extract_member("X:\\missing\\F.TXT"), 1);
  host_console_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " * * * Unable to create file: 'X:\\missing\\F.TXT', (Vemo rc=3) skipping extract\n");

  // A file that another writer holds counts as new, and cannot be made.
  write_file(dir / "out/BUSY.TXT", "busy");
  HostFile writer = HOST_NO_FILE;
  uint32_t action = 0;
  ASSERT_EQ(host_open("X:\\out\\BUSY.TXT", HOST_OPEN_IF_EXISTS,
                      HOST_ACCESS_READWRITE | HOST_DENY_NONE, 0, &writer, &action),
            HOST_OK);
  EXPECT_EQ(extract_next(&out), 1);
  EXPECT_EQ(host_close(writer), HOST_OK);
  EXPECT_EQ(out,
            " * * * Unable to create file: 'X:\\out\\BUSY.TXT', (Vemo rc=32) skipping extract\n");
  EXPECT_EQ(out_file("BUSY.TXT"), "busy");

  EXPECT_EQ(extract_next(), 0);
  EXPECT_EQ(out_file("LAST"), "last");
  EXPECT_EQ(out_names(), std::vector<std::string>({"BUSY.TXT", "LAST", "RO.TXT"}));
}

// Finished members wait in a batch, their targets still free names.  A
// temporary file never takes the name of a waiting member or of its own
// member, and a member named like a waiting temporary file waits until that
// file has gone to its own name: each member ends in its own file, none is
// dropped as existing.
TEST_F(Extraction, TemporaryFilesNeverTakeAMembersName) {
  const auto temporary_name = [](unsigned number) {
    return host_temporary_path("X:\\out\\A.TXT", number).substr(std::string("X:\\out\\").size());
  };
  const std::vector<std::pair<std::string, std::string>> members = {
      {temporary_name(1), "held by the next member's first choice"},
      {"b.txt", "b"},
      {temporary_name(0), "the temporary file of the first, waiting"},
      {"c.txt", "c"},
      {temporary_name(4), "the temporary file of c.txt, waiting"},
  };
  for (const auto& [name, data] : members)
    pack_member(archive, make_member(name, bytes_of(data)), PackMethod::stored);
  open_archive();
  run.program = SfxProgram::plain;
  run.next_temp_number = 0;
  begin_member_batch();
  for (size_t i = 0; i < members.size(); ++i) {
    ASSERT_EQ(read_member_header(run.member, run.payload_file), 1);
    const std::string target = "X:\\out\\" + run.member.name;
    settle_members_before(target);
    testing::internal::CaptureStdout();
    EXPECT_EQ(extract_member(target), 0) << target;
    host_console_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << target;
  }
  end_member_batch();
  EXPECT_EQ(run.failed_count, 0);
  std::vector<std::string> names;
  for (const auto& [name, data] : members) {
    EXPECT_EQ(out_file(name), data) << name;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(out_names(), names);
}

// Only the file made for a waiting member is moved into place: a file that
// took its temporary file's name meanwhile stays where it is, and the
// member is not extracted.  A target made read-only while its member waits
// is not replaced, as it would not have been when the member began.
TEST_F(Extraction, WaitingMembersMoveOnlyWhatTheRunMade) {
  pack_member(archive, make_member("A.TXT", bytes_of("new a")), PackMethod::stored);
  pack_member(archive, make_member("RO.TXT", bytes_of("new ro")), PackMethod::stored);
  pack_member(archive, make_member("B.TXT", bytes_of("new b")), PackMethod::stored);
  open_archive();
  write_file(dir / "out/RO.TXT", "old ro");
  run.program = SfxProgram::fixpack;
  begin_member_batch();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(extract_next(), 0);
  std::vector<std::string> waiting;
  for (const std::string& name : out_names())
    if (name.compare(0, 3, "VEK") == 0) waiting.push_back(name);
  ASSERT_EQ(waiting.size(), 3u);
  // The first waits as the first temporary file: another file takes its name.
  const std::string foreign = dir / "foreign";
  write_file(foreign, "another's");
  ASSERT_EQ(rename(foreign.c_str(), (dir / ("out/" + waiting[0])).c_str()), 0);
  ASSERT_EQ(chmod((dir / "out/RO.TXT").c_str(), 0444), 0);
  testing::internal::CaptureStdout();
  end_member_batch();
  host_console_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " * * * Unable to create file: 'X:\\out\\A.TXT', (Vemo rc=5) skipping extract\n"
            " * * * Unable to replace file: 'X:\\out\\RO.TXT',(Vemo rc=5) skipping extract\n");
  EXPECT_EQ(run.failed_count, 2);
  EXPECT_EQ(out_names(), std::vector<std::string>({"B.TXT", "RO.TXT", waiting[0]}));
  EXPECT_EQ(out_file(waiting[0]), "another's");
  EXPECT_EQ(out_file("RO.TXT"), "old ro");
  EXPECT_EQ(out_file("B.TXT"), "new b");
}

// A replaced file is a new file moved over the old one: a reader holding the
// old file keeps reading the old data.  The new file keeps the old one's
// permission bits, execute bits too, whatever its name; its write bits
// follow the member's read-only attribute.  A new file gets the program
// bits of its name.
TEST_F(Extraction, ReplacesThroughANewFile) {
  pack_member(archive, make_member("TOOL.EXE", bytes_of("new tool")), PackMethod::stored);
  pack_member(archive, make_member("RUN.SH", bytes_of("new script")), PackMethod::stored);
  pack_member(archive, make_member("RO.SH", bytes_of("read-only"), DATE_2001_02_03, TIME_04_05_06, 0x01),
              PackMethod::stored);
  pack_member(archive, make_member("NEW.EXE", bytes_of("new")), PackMethod::stored);
  open_archive();
  write_file(dir / "out/tool.exe", "old tool");
  write_file(dir / "out/run.sh", "old script");
  write_file(dir / "out/ro.sh", "old");
  ASSERT_EQ(chmod((dir / "out/tool.exe").c_str(), 0640), 0);
  ASSERT_EQ(chmod((dir / "out/run.sh").c_str(), 0750), 0);
  ASSERT_EQ(chmod((dir / "out/ro.sh").c_str(), 0755), 0);
  const int old_reader = open((dir / "out/tool.exe").c_str(), O_RDONLY);
  ASSERT_GE(old_reader, 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(extract_next(), 0);
  // The existing spelling is kept, as replacing in place would.
  EXPECT_EQ(out_names(), std::vector<std::string>({"NEW.EXE", "ro.sh", "run.sh", "tool.exe"}));
  EXPECT_EQ(out_file("tool.exe"), "new tool");
  char buffer[16] = {};
  EXPECT_EQ(read(old_reader, buffer, sizeof buffer), 8);
  EXPECT_STREQ(buffer, "old tool");
  close(old_reader);
  const mode_t umask_now = umask(0);
  umask(umask_now);
  const std::pair<std::string, mode_t> modes[] = {
      {"out/tool.exe", 0640}, {"out/run.sh", 0750}, {"out/ro.sh", 0555}, {"out/NEW.EXE", 0777 & ~umask_now}};
  for (const auto& [name, mode] : modes) {
    struct stat st;
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

}  // namespace
