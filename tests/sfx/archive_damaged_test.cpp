// Damaged archives end to end: a self-extractor cut at every byte, method
// bytes flipped, lengths near and past every limit, stored sizes past the
// end of the file, compressed members whose stream never ends.  Each run
// must end with its documented message and exit code, every member it
// wrote must be whole, and nothing may appear outside the destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "sfx/archive.h"
#include "tests/support/reliability_fixture.h"
#include "tests/support/test_support.h"

namespace {

using reliability::BuiltArchive;
using reliability::member;
using reliability::RecordLayout;

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;         // start-up, or invalid record in the selected walk
constexpr int EXIT_NOT_ALL = 250;      // the walk ended, but a member was not extracted
constexpr int EXIT_CANCELLED = 255;    // -1: invalid record in the all-members walk
constexpr int EXIT_COPY_STOPPED = 99;  // the stored copy's fatal stop
constexpr int EXIT_FIX_PACK_DAMAGED = 252;

const char OWN_PATH[] = "C:\\BIN\\FIX.EXE";
const std::string OUT_OF_SYNC =
    std::string("VEK010E -> ") + OWN_PATH + ", is not an archive, or is out of sync. VEK cancelled\n";
const std::string INVALID_HEADER = std::string("VEK011E -> Invalid header in archive -> ") +
                                   OWN_PATH + "\n           You may need a newer version of VEK\n";
const char MAGIC_ERROR[] = "Error 1 in archive header record, extract cancelled\n";
const char WALK_ERROR[] = "Error 3 in archive header record, extract cancelled\n";
const char CANCELLED[] = "\nextract cancelled\n";
const char COMPLETED[] = "\nArchive processing completed\n";
const char SHORT_READ_STOP[] =
    "\n\nABEND-(CPYNOPK)-Read failed, RetCode = 38, Archive program terminated\n";

std::string crc_error(const std::string& name) {
  return "ERROR: File " + name + " fails CRC check, extract cancelled\n";
}

// Three members: stored, compressed below SUB\, stored below SUB\DEEP\.
BuiltArchive sample_archive() {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "line " + std::to_string(i) + " of the second member\n";
  return reliability::build_archive({
      {member("ONE.TXT", "the first member, stored as it is\n"), PackMethod::stored},
      {member("TWO.DAT", text, "SUB\\"), PackMethod::compressed},
      {member("THREE.TXT", "third one\n", "SUB\\DEEP\\"), PackMethod::stored},
  });
}

// Destination path of a member as the extraction with -d lays it out.
std::string destination_of(const RecordLayout& record) {
  std::string path = record.path + record.name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Drive C: with the self-extractor in C:\BIN (found along PATH) and the
// destination C:\DEST as the current directory.
class DamagedArchive : public testing::Test {
 protected:
  TempDir drive;

  void SetUp() override {
    if (!file_exists(bin_path("sfx-plain"))) GTEST_SKIP() << "sfx-plain is not built";
  }

  // With a file-size limit (KiB, 0 for none) the stub runs under a shell
  // that set it.
  ProcessResult run_plain(const std::vector<uint8_t>& archive, std::vector<std::string> args,
                          int file_size_limit_kib = 0) {
    remove_tree(drive / "DEST");
    make_dirs(drive / "DEST");
    make_dirs(drive / "BIN");
    write_file(drive / "BIN/FIX.EXE", reliability::with_stub(archive));
    ProcessOptions options;
    options.argv0 = "FIX.EXE";
    options.cwd = drive / "DEST";
    options.env["VEMO_DRIVE_C"] = drive.path();
    options.env["PATH"] = drive / "BIN";
    options.unset_env = {"VEMO_BOOT_DRIVE", "TMP", "TEMP"};
    options.timeout_seconds = 60;
    if (file_size_limit_kib == 0) return run_process(bin_path("sfx-plain"), args, options);
    options.argv0.clear();
    args.insert(args.begin(), {"-c",
                               "ulimit -f " + std::to_string(file_size_limit_kib) +
                                   " && exec -a FIX.EXE \"$0\" \"$@\"",
                               bin_path("sfx-plain")});
    return run_process("/bin/bash", args, options);
  }

  // Nothing but the stub lies outside the destination, and the stub is
  // unchanged.
  void expect_nothing_outside(const std::vector<uint8_t>& archive) {
    std::map<std::string, std::string> files = reliability::files_under(drive.path());
    std::map<std::string, std::string> outside;
    for (const auto& [path, content] : files)
      if (path.compare(0, 5, "DEST/") != 0) outside[path] = content;
    const std::vector<uint8_t> stub = reliability::with_stub(archive);
    EXPECT_EQ(outside, (std::map<std::string, std::string>{
                           {"BIN/FIX.EXE", std::string(stub.begin(), stub.end())}}));
    EXPECT_TRUE(reliability::temporary_files_under(drive.path()).empty());
  }

  std::map<std::string, std::string> extracted() { return reliability::files_under(drive / "DEST"); }
};

// The run's expected ending when the file ends at `cut` (offset into the
// archive of the first missing byte), and which member the cut damages.
struct CutExpectation {
  int exit_code = EXIT_DONE;
  std::vector<std::string> messages;  // must appear in the output
  int damaged = -1;     // record whose data the cut falls into
  int whole_before = 0;  // members before this index are extracted whole
};

CutExpectation expectation_for(const BuiltArchive& archive, size_t cut, bool selected) {
  CutExpectation e;
  const int count = static_cast<int>(archive.records.size());
  if (cut < sizeof(PAYLOAD_MAGIC)) {
    e.exit_code = EXIT_FAILED;
    e.messages = {MAGIC_ERROR};
    return e;
  }
  if (cut == archive.bytes.size()) {
    e.messages = {COMPLETED};
    e.whole_before = count;
    return e;
  }
  // The file ends inside a record's header, name or path, or where a record
  // (or the end record) should begin: the reader finds the walk out of sync.
  e.exit_code = selected ? EXIT_FAILED : EXIT_CANCELLED;
  if (selected)
    e.messages = {OUT_OF_SYNC + WALK_ERROR};
  else
    e.messages = {OUT_OF_SYNC, CANCELLED};
  e.whole_before = count;
  for (int i = 0; i < count; ++i) {
    const RecordLayout& r = archive.records[i];
    if (cut < r.start || cut >= r.data_end) continue;
    e.whole_before = i;
    if (cut < r.data_start) break;
    e.damaged = i;
    if (r.method == METHOD_STORED) {
      e.exit_code = EXIT_COPY_STOPPED;
      e.messages = {SHORT_READ_STOP};
    }
    // A compressed member decodes what arrived, fails its check (or, cut in
    // its last code group, may still come out whole), and the walk then
    // finds the file's end where the next record should be.
    break;
  }
  return e;
}

TEST_F(DamagedArchive, CutAtEveryByte) {
  const BuiltArchive archive = sample_archive();
  for (bool selected : {false, true}) {
    for (size_t cut = 0; cut <= archive.bytes.size(); ++cut) {
      SCOPED_TRACE((selected ? "selected walk, cut at " : "all members, cut at ") +
                   std::to_string(cut));
      const std::vector<uint8_t> bytes(archive.bytes.begin(),
                                       archive.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      std::vector<std::string> args = {"-d"};
      if (selected) args.push_back("*.*");
      const ProcessResult r = run_plain(bytes, args);
      const CutExpectation e = expectation_for(archive, cut, selected);
      ASSERT_EQ(r.exit_code, e.exit_code) << r.out;
      for (const std::string& message : e.messages)
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;

      const std::map<std::string, std::string> files = extracted();
      for (int i = 0; i < static_cast<int>(archive.records.size()); ++i) {
        const RecordLayout& record = archive.records[i];
        const auto found = files.find(destination_of(record));
        if (i < e.whole_before) {
          ASSERT_NE(found, files.end()) << record.name;
          EXPECT_EQ(found->second, record.content);
        } else if (i == e.damaged && record.method == METHOD_COMPRESSED && found != files.end()) {
          EXPECT_EQ(found->second, record.content) << "a damaged member was left in part";
        } else {
          EXPECT_EQ(found, files.end()) << record.name;
        }
      }
      if (e.damaged >= 0 && archive.records[e.damaged].method == METHOD_COMPRESSED &&
          files.count(destination_of(archive.records[e.damaged])) == 0) {
        EXPECT_NE(r.out.find(crc_error(archive.records[e.damaged].name)), std::string::npos);
      }
      expect_nothing_outside(bytes);
    }
  }
}

struct MethodCase {
  const char* what;
  int record;
  uint8_t method;
  int exit_code;
  std::string message;
  std::vector<std::string> extracted;  // members extracted whole; the others are absent
};

TEST_F(DamagedArchive, FlippedMethodBytes) {
  const BuiltArchive archive = sample_archive();
  const std::vector<MethodCase> cases = {
      {"stored member marked unsupported", 0, METHOD_UNSUPPORTED, EXIT_NOT_ALL,
       "Unknown compression code in Archive for file: ONE.TXT\n", {"TWO.DAT", "THREE.TXT"}},
      {"stored member marked compressed", 0, METHOD_COMPRESSED, EXIT_NOT_ALL, crc_error("ONE.TXT"),
       {"TWO.DAT", "THREE.TXT"}},
      {"compressed member marked stored", 1, METHOD_STORED, EXIT_NOT_ALL, crc_error("TWO.DAT"),
       {"ONE.TXT", "THREE.TXT"}},
      {"compressed member marked unsupported", 1, METHOD_UNSUPPORTED, EXIT_NOT_ALL,
       "Unknown compression code in Archive for file: TWO.DAT\n", {"ONE.TXT", "THREE.TXT"}},
      // A method byte of 0 is the end record: nothing after it is read.
      {"first member marked as the end", 0, METHOD_END, EXIT_DONE, COMPLETED, {}},
      {"second member marked as the end", 1, METHOD_END, EXIT_DONE, COMPLETED, {"ONE.TXT"}},
      {"lower-case method letter", 0, 'a', EXIT_CANCELLED, INVALID_HEADER, {}},
      {"method byte 0xA4", 1, 0xA4, EXIT_CANCELLED, INVALID_HEADER, {"ONE.TXT"}},
      {"record marker as method", 2, 0x0E, EXIT_CANCELLED, INVALID_HEADER, {"ONE.TXT", "TWO.DAT"}},
      {"method byte 0xFF", 2, 0xFF, EXIT_CANCELLED, INVALID_HEADER, {"ONE.TXT", "TWO.DAT"}},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = archive.bytes;
    bytes[archive.records[c.record].start + 1] = c.method;
    const ProcessResult r = run_plain(bytes, {"-d"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    std::map<std::string, std::string> expected;
    for (const RecordLayout& record : archive.records)
      for (const std::string& name : c.extracted)
        if (record.name == name) expected[destination_of(record)] = record.content;
    EXPECT_EQ(extracted(), expected);
    expect_nothing_outside(bytes);
  }
}

// A record edited in place: offset from the record marker, and the value.
struct FieldEdit {
  size_t offset;
  uint32_t value;
  int width;  // 2 or 4 bytes
};

struct LimitCase {
  const char* what;
  std::vector<std::pair<PackMember, PackMethod>> members;
  int record;  // the record edited
  std::vector<FieldEdit> edits;
  int exit_code;
  std::string message;
  std::vector<std::string> extracted;  // names of the members extracted whole
};

std::string long_path(size_t length) {
  // Components of 203 characters and a backslash: long, but each fits a
  // host file name.
  std::string path;
  while (path.size() + 204 <= length) path += std::string(203, 'P') + "\\";
  path += std::string(length - path.size() - 1, 'Q') + "\\";
  return path;
}

TEST_F(DamagedArchive, LengthsAndSizesNearTheLimits) {
  const std::string data = "member data\n";
  const auto stored = [&](const std::string& name, const std::string& path = "") {
    return std::make_pair(member(name, data, path), PackMethod::stored);
  };
  const auto compressed = [&](const std::string& name) {
    return std::make_pair(member(name, data + data + data), PackMethod::compressed);
  };
  using reliability::FIELD_NAME_LENGTH;
  using reliability::FIELD_PATH_LENGTH;
  using reliability::FIELD_STORED_SIZE;
  const std::string name_256(MAX_MEMBER_NAME, 'N');
  const std::string name_257(MAX_MEMBER_NAME + 1, 'N');
  const std::string path_4096 = long_path(MAX_MEMBER_PATH);
  const std::string path_4097 = long_path(MAX_MEMBER_PATH + 1);

  const std::vector<LimitCase> cases = {
      // The longest name a record may hold is read; the host cannot make a
      // file of that name, so the member is skipped with the host's code.
      {"name of 256 characters", {stored(name_256), stored("NEXT.TXT")}, 0, {}, EXIT_NOT_ALL,
       " * * * Unable to create file: 'C:\\DEST\\" + name_256 + "', (Vemo rc=206) skipping extract\n",
       {"NEXT.TXT"}},
      {"name of 257 characters", {stored("FIRST.TXT"), stored(name_257)}, 1, {}, EXIT_CANCELLED,
       INVALID_HEADER, {"FIRST.TXT"}},
      {"negative name length", {stored("FIRST.TXT"), stored("X.TXT")}, 1,
       {{FIELD_NAME_LENGTH, 0xFFFF, 2}}, EXIT_CANCELLED, INVALID_HEADER, {"FIRST.TXT"}},
      {"path of 4096 characters", {stored("F.TXT", path_4096), stored("NEXT.TXT")}, 0, {},
       EXIT_NOT_ALL, "skipping extract\n", {"NEXT.TXT"}},
      {"path of 4097 characters", {stored("F.TXT", path_4097)}, 0, {}, EXIT_CANCELLED,
       INVALID_HEADER, {}},
      {"negative path length", {stored("F.TXT", "SUB\\")}, 0, {{FIELD_PATH_LENGTH, 0x8000, 2}},
       EXIT_CANCELLED, INVALID_HEADER, {}},
      // The name runs on into the data: the member fails its check and the
      // walk loses its place.
      {"name length past the name", {stored("ONE.TXT"), stored("TWO.TXT")}, 0,
       {{FIELD_NAME_LENGTH, 9, 2}}, EXIT_CANCELLED, crc_error("ONE.TXT") + OUT_OF_SYNC, {}},
      // More stored data than the original size declares: the member is
      // damaged before anything is copied, and the walk then finds the end
      // of the file where a record should be.
      {"stored size past the end of the file", {stored("FIRST.TXT"), stored("LAST.TXT")}, 1,
       {{FIELD_STORED_SIZE, static_cast<uint32_t>(data.size() + 1000), 4}}, EXIT_CANCELLED,
       crc_error("LAST.TXT") + OUT_OF_SYNC, {"FIRST.TXT"}},
      {"largest stored size", {stored("ONLY.TXT")}, 0, {{FIELD_STORED_SIZE, 0xFFFFFFFF, 4}},
       EXIT_CANCELLED, crc_error("ONLY.TXT") + OUT_OF_SYNC, {}},
      // The decoder stops at the stream's own end code: the member is whole,
      // and the walk then finds the end of the file where a record should be.
      {"compressed size past the end of the file", {stored("FIRST.TXT"), compressed("LAST.DAT")}, 1,
       {{FIELD_STORED_SIZE, 100000, 4}}, EXIT_CANCELLED, OUT_OF_SYNC, {"FIRST.TXT", "LAST.DAT"}},
      {"unsupported member past the end of the file", {stored("FIRST.TXT"), stored("LAST.TXT")}, 1,
       {{1, METHOD_UNSUPPORTED, 1}, {FIELD_STORED_SIZE, 100000, 4}}, EXIT_CANCELLED,
       "Unknown compression code in Archive for file: LAST.TXT\n" + OUT_OF_SYNC, {"FIRST.TXT"}},
      {"stored size short of the data", {stored("ONE.TXT"), stored("TWO.TXT")}, 0,
       {{FIELD_STORED_SIZE, 4, 4}}, EXIT_CANCELLED, crc_error("ONE.TXT") + OUT_OF_SYNC, {}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const BuiltArchive archive = reliability::build_archive(c.members);
    std::vector<uint8_t> bytes = archive.bytes;
    for (const FieldEdit& edit : c.edits) {
      const size_t at = archive.records[c.record].start + edit.offset;
      if (edit.width == 1)
        bytes[at] = static_cast<uint8_t>(edit.value);
      else if (edit.width == 2)
        reliability::put_u16(bytes, at, static_cast<uint16_t>(edit.value));
      else
        reliability::put_u32(bytes, at, edit.value);
    }
    const ProcessResult r = run_plain(bytes, {"-d"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    std::map<std::string, std::string> expected;
    for (const RecordLayout& record : archive.records)
      for (const std::string& name : c.extracted)
        if (record.name == name) expected[destination_of(record)] = record.content;
    std::map<std::string, std::string> files = extracted();
    EXPECT_EQ(files, expected);
    expect_nothing_outside(bytes);
  }
}

// The listing walks the same records without reading data: a stored size
// past the end lists the member, reports the lost place, and still ends
// with the totals, but not with 0: they are not the archive's.
TEST_F(DamagedArchive, ListingOfSizesPastTheEnd) {
  BuiltArchive archive = reliability::build_archive(
      {{member("A.TXT", "aaaa"), PackMethod::stored}, {member("B.TXT", "bbbb"), PackMethod::stored}});
  reliability::put_u32(archive.bytes, archive.records[0].start + reliability::FIELD_STORED_SIZE,
                       0xFFFFFFF0);
  const ProcessResult r = run_plain(archive.bytes, {"-l"});
  EXPECT_EQ(r.exit_code, EXIT_FAILED);
  EXPECT_NE(r.out.find("A.TXT\n" + OUT_OF_SYNC), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("B.TXT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      Totals\n"), std::string::npos) << r.out;
  EXPECT_TRUE(extracted().empty());
}

// A compressed member whose code stream has no end code: when its stored
// data are used up the member is damaged (the decoder never reads on into
// whatever follows), it fails as its check would, and the walk goes on from
// the member's stored size.
TEST_F(DamagedArchive, CompressedStreamThatNeverEnds) {
  const std::string text = "never ending";
  std::vector<uint16_t> codes(text.begin(), text.end());
  const std::vector<uint8_t> stream = pack_codes(codes);  // no end code
  const uint16_t crc = crc16_update(0, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  for (bool last : {false, true}) {
    SCOPED_TRACE(last ? "last member" : "followed by another member");
    std::vector<uint8_t> bytes;
    pack_magic(bytes);
    pack_member(bytes, member("FIRST.TXT", "first\n"), PackMethod::stored);
    pack_raw_member(bytes, METHOD_COMPRESSED, member("ENDLESS.TXT", ""),
                    static_cast<uint32_t>(text.size()), crc, stream);
    if (!last) pack_member(bytes, member("AFTER.TXT", "after\n"), PackMethod::stored);
    pack_end(bytes);
    const ProcessResult r = run_plain(bytes, {"-d"});
    EXPECT_EQ(r.exit_code, EXIT_NOT_ALL) << r.out;
    EXPECT_NE(r.out.find(crc_error("ENDLESS.TXT")), std::string::npos) << r.out;
    std::map<std::string, std::string> expected = {{"FIRST.TXT", "first\n"}};
    if (!last) expected["AFTER.TXT"] = "after\n";
    EXPECT_EQ(extracted(), expected);
    expect_nothing_outside(bytes);
  }
}

// Members whose data do not fit their record: more output than the
// original size declares (which the free-space test trusted), codes wanted
// beyond the stored data (a stream without an end code reading on into the
// next record), or less output than declared.  The member is damaged, told as a failed check;
// nothing of it stays, and the next member comes out whole.  Where a small
// size is declared, a file-size limit of 64 KiB shows that nothing near the
// bomb's real size is written: a write past it would fail and stop the run.
TEST_F(DamagedArchive, MembersThatGoBeyondTheirRecord) {
  const std::string zeros(2 << 20, '\0');
  struct Case {
    const char* what;
    PackMethod method;  // of the bomb, built from `data`
    std::string data;
    uint32_t declared;  // its record's original size
    bool empty_stored_data;  // compressed, with no stored data at all
    int limit_kib;      // file-size limit of the run, 0 for none
  };
  const std::vector<Case> cases = {
      {"2 MiB of output declared as 10 bytes", PackMethod::compressed, zeros, 10, false, 64},
      {"2 MiB of output declared one byte short", PackMethod::compressed, zeros,
       static_cast<uint32_t>(zeros.size() - 1), false, 0},
      {"stored data longer than the declared size", PackMethod::stored, std::string(1000, 's'), 10,
       false, 0},
      {"compressed member with no stored data", PackMethod::compressed, "", 1, true, 0},
      // Data that end before the declared size, with the CRC of what is
      // there: as damaged as data that go beyond it (unvek -t says so too).
      {"stored data shorter than the declared size", PackMethod::stored, std::string(1000, 's'), 2000,
       false, 0},
      {"compressed data that end before the declared size", PackMethod::compressed,
       std::string(1000, 'c'), 1001, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes;
    pack_magic(bytes);
    pack_member(bytes, member("FIRST.TXT", "first\n"), PackMethod::stored);
    const size_t bomb = bytes.size();
    if (c.empty_stored_data)
      pack_raw_member(bytes, METHOD_COMPRESSED, member("BOMB.DAT", ""), c.declared, 0, {});
    else
      pack_member(bytes, member("BOMB.DAT", c.data), c.method);
    reliability::put_u32(bytes, bomb + reliability::FIELD_STORED_SIZE - 4, c.declared);
    pack_member(bytes, member("AFTER.TXT", "after\n"), PackMethod::stored);
    pack_end(bytes);
    const ProcessResult r = run_plain(bytes, {"-d"}, c.limit_kib);
    EXPECT_EQ(r.exit_code, EXIT_NOT_ALL) << r.out;
    EXPECT_NE(r.out.find(crc_error("BOMB.DAT")), std::string::npos) << r.out;
    EXPECT_EQ(extracted(), (std::map<std::string, std::string>{{"FIRST.TXT", "first\n"},
                                                               {"AFTER.TXT", "after\n"}}));
    expect_nothing_outside(bytes);
  }
}

// A fix pack cut anywhere in its product members, run over an installed
// product: the fix pack's test finds the damage before anything is written,
// so the product keeps every old file, and nothing is left in the work
// directory but the fix pack.
TEST_F(DamagedArchive, FixPackCutInsideTheProductMembers) {
  if (!file_exists(bin_path("sfx-fixpack"))) GTEST_SKIP() << "sfx-fixpack is not built";
  std::string text;
  for (int i = 0; i < 10; ++i) text += "new library line " + std::to_string(i) + "\n";
  const BuiltArchive archive = reliability::build_archive({
      {member("svcinst.lis", "installAbsolute:C:\\PROD\npreinstallBackup:no\n"), PackMethod::stored},
      {member("A.TXT", "new a\n"), PackMethod::stored},
      {member("B.DAT", text, "LIB\\"), PackMethod::compressed},
      {member("C.TXT", "new c\n"), PackMethod::stored},
  });
  const std::map<std::string, std::string> old_files = {
      {"A.TXT", "old a\n"}, {"LIB/B.DAT", "old b\n"}, {"C.TXT", "old c\n"}};
  const size_t first_product_byte = archive.records[1].start;
  for (size_t cut = first_product_byte; cut <= archive.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    remove_tree(drive / "PROD");
    remove_tree(drive / "WORK");
    make_dirs(drive / "WORK");
    for (const auto& [path, content] : old_files) {
      make_dirs(std::filesystem::path(drive / ("PROD/" + path)).parent_path().string());
      write_file(drive / ("PROD/" + path), content);
    }
    const std::vector<uint8_t> bytes(archive.bytes.begin(),
                                     archive.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    write_file(drive / "WORK/FIX.EXE", reliability::with_stub(bytes));
    ProcessOptions options;
    options.argv0 = "FIX.EXE";
    options.cwd = drive / "WORK";
    options.env["VEMO_DRIVE_C"] = drive.path();
    options.unset_env = {"VEMO_BOOT_DRIVE", "TMP", "TEMP"};
    options.timeout_seconds = 60;
    const ProcessResult r = run_process(bin_path("sfx-fixpack"), {}, options);

    const bool whole = cut == archive.bytes.size();
    EXPECT_EQ(r.exit_code, whole ? EXIT_DONE : EXIT_FIX_PACK_DAMAGED) << r.out;
    if (!whole) {
      EXPECT_NE(r.out.find("The fix pack C:\\WORK\\FIX.EXE is damaged; it has not been applied and "
                           "nothing has been changed.\n"),
                std::string::npos)
          << r.out;
    }

    // The extraction writes the service list member into the product too.
    const std::map<std::string, std::string> product = reliability::files_under(drive / "PROD");
    for (size_t i = 1; i < archive.records.size(); ++i) {
      const RecordLayout& record = archive.records[i];
      const std::string path = destination_of(record);
      ASSERT_EQ(product.count(path), 1u) << path << "\n" << r.out;
      EXPECT_EQ(product.at(path), whole ? record.content : old_files.at(path)) << path;
    }
    if (!whole) {
      EXPECT_EQ(reliability::files_under(drive / "WORK"),
                (std::map<std::string, std::string>{{"FIX.EXE", read_file(drive / "WORK/FIX.EXE")}}));
    }
    EXPECT_EQ(reliability::files_under(drive / "WORK").count("svcinst.lis"), 0u);
    EXPECT_TRUE(reliability::temporary_files_under(drive.path()).empty());
  }
}

}  // namespace
