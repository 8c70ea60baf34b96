// The payload format: the offset formula, the magic, and the record reader on
// valid, damaged and truncated archives, in process and as a user sees it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sfx/archive.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

// Copies every character, embedded NULs included, because the string's size bounds the copy;
// std::string("TeW3.20", 8) gives 8 bytes ending in 0.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Puts the 8-byte payload magic before the records. Positions the reader reports then start at 8,
// and check_payload_magic must be called before the first header is read.
std::vector<uint8_t> with_magic(const std::vector<uint8_t>& records) {
  std::vector<uint8_t> out;
  pack_magic(out);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// The method byte is written as given, even values the reader rejects (0xA4, 'Z'). The stored
// bytes are the text as is whatever the method, and the stored size is its length, so tests can
// skip exactly that many bytes.
std::vector<uint8_t> record(uint8_t method, const PackMember& m, const std::string& stored) {
  std::vector<uint8_t> out;
  pack_raw_member(out, method, m, static_cast<uint32_t>(stored.size()), 0, bytes_of(stored));
  return out;
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Overwrites a little-endian 16-bit field in a record that is already built. The header then
// claims a name or path length that differs from the bytes that follow.
void set_u16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The cases trace offset = (u16 at byte 4 − 1) × 512 + u16 at byte 2. First case: (235 − 1) × 512
// + 167 = 119975. ELF case: bytes 2–3 give 17996 and bytes 4–5 give 258, so 257 × 512 + 17996 =
// 149580.
TEST(PayloadOffset, ComputedFromTheTwoHeaderFields) {
  const struct {
    uint8_t header[6];
    uint32_t offset;
  } cases[] = {
      {{'M', 'Z', 167, 0, 235, 0}, 119975},
      {{'M', 'Z', 0, 2, 1, 0}, 512},
      {{'M', 'Z', 0, 0, 1, 0}, 0},
      {{0x7F, 'E', 'L', 'F', 2, 1}, 149580},  // what every 64-bit ELF stub yields
  };
  for (const auto& c : cases) EXPECT_EQ(payload_offset_from_header(c.header), c.offset);
}

// Five codes plus the end code 256 make six 12-bit codes, so 9 bytes. 0x041 and 0xABC share the
// first three: 0x04, then the low nibble 1 with the high nibble A gives 0x1A, then 0xBC.
TEST(ArchiveWriter, CodesPackTwoPerThreeBytesEndingWithTheEndCode) {
  const std::vector<uint16_t> codes = {0x041, 0xABC, 0x100, 0xFFF, 0x123};
  const std::vector<uint8_t> packed = pack_codes(codes);
  ASSERT_EQ(packed.size(), 9u);
  // Unpacked as the decoder does: b0 x 16 + (b1 >> 4), then (b1 & 15) x 256 + b2.
  std::vector<uint16_t> unpacked;
  for (size_t i = 0; i < packed.size(); i += 3) {
    unpacked.push_back(static_cast<uint16_t>(packed[i] * 16 + (packed[i + 1] >> 4)));
    unpacked.push_back(static_cast<uint16_t>((packed[i + 1] & 0x0F) * 256 + packed[i + 2]));
  }
  EXPECT_EQ(unpacked, (std::vector<uint16_t>{0x041, 0xABC, 0x100, 0xFFF, 0x123, 256}));
  EXPECT_EQ(packed[0], 0x04);
  EXPECT_EQ(packed[1], 0x1A);
  EXPECT_EQ(packed[2], 0xBC);
}

// Layout checked here: 0x0E marker, method, name length, path length, date, time, u32 original
// size, u32 stored size, u32 attributes, and the CRC-16 of the original data at 22. That makes a
// 24-byte header. Name and path follow, each NUL-terminated: 5 + 1 + 2 + 1 = 9 bytes here. Three
// thousand equal bytes shrink, so automatic picks 'T'.
TEST(ArchiveWriter, MemberRecordsAndTheChoiceOfMethod) {
  PackMember text = member("T.TXT", std::string(3000, 'a'), "D\\", 0x21, 0x1234, 0x5678);
  std::vector<uint8_t> out;
  EXPECT_EQ(pack_member(out, text, PackMethod::automatic), 'T');
  ASSERT_GT(out.size(), 24u + 6 + 3);
  EXPECT_EQ(out[0], 0x0E);
  EXPECT_EQ(out[1], 'T');
  const auto u16 = [&](size_t at) { return out[at] | out[at + 1] << 8; };
  const auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16); };
  EXPECT_EQ(u16(2), 5);
  EXPECT_EQ(u16(4), 2);
  EXPECT_EQ(u16(6), 0x1234);
  EXPECT_EQ(u16(8), 0x5678);
  EXPECT_EQ(u32(10), 3000u);
  EXPECT_EQ(u32(14), out.size() - 24 - 6 - 3);
  EXPECT_LT(u32(14), 3000u);
  EXPECT_EQ(u32(18), 0x21u);
  EXPECT_EQ(u16(22), crc16_update(0, text.data.data(), text.data.size()));
  EXPECT_EQ(std::string(out.begin() + 24, out.begin() + 33), std::string("T.TXT\0D\\\0", 9));

  // Data that does not get smaller is stored as it is.
  std::vector<uint8_t> noise(300);
  // A fixed-seed linear congruential sequence gives 300 bytes that don't shrink, and the run is
  // the same every time. R.BIN has an empty path, so the record is 24 + 6 + 300 bytes: a zero path
  // length adds no path bytes, not even a NUL.
  uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  PackMember random = member("R.BIN", "");
  random.data = noise;
  out.clear();
  EXPECT_EQ(pack_member(out, random, PackMethod::automatic), 'A');
  EXPECT_EQ(out.size(), 24u + 6 + noise.size());
  EXPECT_TRUE(std::equal(noise.begin(), noise.end(), out.end() - 300));
}

// The reader in process, over an archive file on drive X:.
class RecordReader : public ::testing::Test {
 protected:
  // Each call writes a fresh archive and reopens it as X:\A.VEK, read-only and denying writes. It
  // resets the run state so that member fields and end_record_seen from an earlier loop case don't
  // carry over.
  void open(const std::vector<uint8_t>& archive) {
    write_file(dir / "A.VEK", archive);
    map_drive_x(dir.path().c_str(), "sfx_archive_test");
    run = RunState();
    run.own_path = "X:\\A.VEK";
    uint32_t action = 0;
    ASSERT_EQ(host_open(run.own_path, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW,
                        HOST_ACCESS_READ | HOST_DENY_WRITE, 0, &file, &action),
              HOST_OK);
    archive_take(file);
  }
  // Loop tests close their file and set it to HOST_NO_FILE themselves, so this only closes a file
  // that is still open and never closes one twice.
  void TearDown() override {
    if (file != HOST_NO_FILE) {
      EXPECT_EQ(host_close(file), HOST_OK);
    }
    unsetenv("VEMO_DRIVE_X");
  }
  uint64_t position() { return archive_position(file); }
  // Moves forward from the current position. The reader leaves the file at the first stored byte,
  // so skipping stored_size lands on the next record.
  void skip(uint32_t count) { EXPECT_EQ(archive_seek(file, position() + count), HOST_OK); }
  // As these tests use it, returns 1 for a member header, 0 for the end record and −1 for a bad or
  // truncated one.
  int read() { return read_member_header(run.member, file); }

  TempDir dir;
  HostFile file = HOST_NO_FILE;
};

TEST_F(RecordReader, ReadsEachFieldAndStopsAtTheStoredData) {
  PackMember plain = member("A.TXT", "", "", 0x21, 0x2CAD, 0x6938);
  PackMember deep = member("B.DAT", "", "SUB\\DIR\\", 0x04);
  std::vector<uint8_t> records = record('A', plain, "hello");
  append(records, record('T', deep, "xyz"));
  records.push_back(0x0E);
  records.push_back(0x00);
  open(with_magic(records));

  ASSERT_EQ(check_payload_magic(file), 0);
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(run.current_method, 'A');
  EXPECT_EQ(run.member.name, "A.TXT");
  EXPECT_EQ(run.member.name_length, 5);
  EXPECT_EQ(run.member.path_length, 0);
  EXPECT_EQ(run.member.path, "");
  EXPECT_EQ(run.member.date, 0x2CAD);
  EXPECT_EQ(run.member.time, 0x6938);
  EXPECT_EQ(run.member.original_size, 5u);
  EXPECT_EQ(run.member.stored_size, 5u);
  EXPECT_EQ(run.member.attributes, 0x21u);
  // 8 magic bytes, the 24-byte header, then "A.TXT" and its NUL; the empty path adds nothing.
  EXPECT_EQ(position(), 8u + 24 + 6);
  skip(run.member.stored_size);

  ASSERT_EQ(read(), 1);
  EXPECT_EQ(run.current_method, 'T');
  EXPECT_EQ(run.member.path, "SUB\\DIR\\");
  EXPECT_EQ(run.member.path_length, 8);
  EXPECT_EQ(run.member.name, "B.DAT");
  skip(run.member.stored_size);

  EXPECT_EQ(read(), 0);
  EXPECT_TRUE(run.end_record_seen);
}

TEST_F(RecordReader, NothingIsReadAfterTheEndRecord) {
  std::vector<uint8_t> records = {0x0E, 0x00};
  append(records, record('A', member("LATE.TXT", ""), "late"));
  open(with_magic(records));
  ASSERT_EQ(check_payload_magic(file), 0);
  EXPECT_EQ(read(), 0);
  // 8 magic bytes plus the two-byte end record 0E 00. The second read returns 0 again without
  // moving, so the record after the end is never reached.
  EXPECT_EQ(position(), 10u);
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(position(), 10u);
}

TEST_F(RecordReader, HeaderFieldsAreLittleEndian) {
  // 0E 54 07 00 00 00: a compressed member with a 7-character name, no path.
  std::vector<uint8_t> records(24, 0);
  const uint8_t start[] = {0x0E, 0x54, 0x07, 0x00, 0x00, 0x00};
  std::copy(start, start + sizeof start, records.begin());
  append(records, bytes_of(std::string("SEVEN.X") + '\0'));
  // No magic here: the reader starts straight at the first record, and check_payload_magic isn't
  // called.
  open(records);
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(run.current_method, 'T');
  EXPECT_EQ(run.member.name, "SEVEN.X");
  EXPECT_EQ(run.member.path, "");
}

TEST_F(RecordReader, InvalidMethodIsRecordedAndLeavesTheMemberAsItWas) {
  std::vector<uint8_t> records = record('P', member("KEEP.ME", ""), "");
  append(records, record(0xA4, member("BAD.ONE", ""), ""));
  open(records);
  ASSERT_EQ(read(), 1);
  EXPECT_EQ(run.current_method, 'P');
  // The bad method byte is kept in current_method, but the member fields still hold the previous
  // record's values.
  EXPECT_EQ(read(), -1);
  EXPECT_EQ(run.current_method, 0xA4);
  EXPECT_EQ(run.member.name, "KEEP.ME");
}

TEST_F(RecordReader, LengthsOutOfRangeAreInvalidHeaders) {
  const struct {
    uint16_t name_length;
    uint16_t path_length;
    int result;
  } cases[] = {
      {256, 0, 1},      {256, 4096, 1},     {257, 0, -1},
      {0xFFFF, 0, -1},  {0x8000, 0, -1},    {1, 4097, -1},
      {1, 0xFFFF, -1},  {1, 0x8000, -1},
  };
  for (const auto& c : cases) {
    // An out-of-range case writes a one-character name, so only the header claims the large
    // length.
    PackMember m = member(std::string(c.name_length <= 256 ? c.name_length : 1, 'N'), "");
    if (c.path_length <= 4096) m.path = std::string(c.path_length, 'P');
    std::vector<uint8_t> records = record('A', m, "data");
    set_u16(records, 2, c.name_length);
    set_u16(records, 4, c.path_length);
    // 8192 spare zero bytes mean an oversized length would still find data to read. A rejection
    // therefore comes from the range check, not from reaching the end of the file.
    records.resize(records.size() + 8192, 0);  // room the reader must not take
    open(records);
    EXPECT_EQ(read(), c.result) << c.name_length << " " << c.path_length;
    if (c.result == 1) {
      EXPECT_EQ(run.member.name.size(), c.name_length);
      EXPECT_EQ(run.member.path.size(), c.path_length);
    }
    EXPECT_EQ(host_close(file), HOST_OK);
    file = HOST_NO_FILE;
  }
}

TEST_F(RecordReader, FileEndingInsideARecordIsOutOfSync) {
  const std::vector<uint8_t> whole = record('A', member("NAME.TXT", ""), "");
  std::vector<uint8_t> with_path = record('A', member("N", "", "DIR\\"), "");
  const std::vector<std::vector<uint8_t>> cut = {
      {},                                                           // no record at all
      {0x0E},                                                       // marker only
      std::vector<uint8_t>(whole.begin(), whole.begin() + 10),      // inside the fixed header
      std::vector<uint8_t>(whole.begin(), whole.end() - 3),         // inside the name
      std::vector<uint8_t>(with_path.begin(), with_path.end() - 1), // inside the path
  };
  // Every cut, including an empty file, reads as −1 rather than as an end, and end_record_seen
  // stays false.
  for (size_t i = 0; i < cut.size(); ++i) {
    open(cut[i]);
    EXPECT_EQ(read(), -1) << "case " << i;
    EXPECT_FALSE(run.end_record_seen) << "case " << i;
    EXPECT_EQ(host_close(file), HOST_OK);
    file = HOST_NO_FILE;
  }
}

TEST_F(RecordReader, MagicInAnyLetterCase) {
  const struct {
    std::string bytes;
    int result;
  } cases[] = {
      {std::string("TeW3.20", 8), 0},  {std::string("TEW3.20", 8), 0},
      {std::string("tew3.20", 8), 0},  {std::string("TeW3.21", 8), -1},
      {"TeW3.20X", -1},                {"TeW3", -1},
  };
  for (const auto& c : cases) {
    open(bytes_of(c.bytes));
    EXPECT_EQ(check_payload_magic(file), c.result) << c.bytes;
    EXPECT_EQ(host_close(file), HOST_OK);
    file = HOST_NO_FILE;
  }
}

// ---- as the user sees it --------------------------------------------------------

class DamagedArchive : public ::testing::Test {
 protected:
  // Wraps the archive in the self-extractor as FIX.EXE at the drive root and lists it by default.
  // The messages below name that file as C:\FIX.EXE.
  ProcessResult list(const std::vector<uint8_t>& archive, std::vector<std::string> args = {"-l"}) {
    write_file(drive / "FIX.EXE", self_extractor(archive));
    return run_stub("sfx-plain", drive, args);
  }
  TempDir drive;
};

const char* const VEK010E =
    "VEK010E -> C:\\FIX.EXE, is not an archive, or is out of sync. VEK cancelled\n";
const char* const VEK011E =
    "VEK011E -> Invalid header in archive -> C:\\FIX.EXE\n"
    "           You may need a newer version of VEK\n";

TEST_F(DamagedArchive, BadMagicStopsEvenTheHelpRequest) {
  std::vector<uint8_t> archive = stored_archive({member("A.TXT", "a")});
  // Byte 2 lies inside the magic, and 'x' is neither case of the letter expected there. The magic
  // check therefore comes before any argument is looked at.
  archive[2] = 'x';
  for (const auto& args : std::vector<std::vector<std::string>>{{"-l"}, {"-?"}, {}}) {
    const ProcessResult r = list(archive, args);
    EXPECT_EQ(r.out, "Error 1 in archive header record, extract cancelled\n");
    EXPECT_EQ(r.exit_code, 1);
  }
}

TEST_F(DamagedArchive, UpperCaseMagicIsAccepted) {
  std::vector<uint8_t> archive = stored_archive({member("A.TXT", "a")});
  // Only the case of a magic letter changes here, so the archive still lists and exits 0.
  archive[1] = 'E';
  const ProcessResult r = list(archive);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(" A.TXT\n"), std::string::npos);
}

TEST_F(DamagedArchive, ListingReportsTheRecordAndStillPrintsTotals) {
  std::vector<uint8_t> good = record('A', member("GOOD.TXT", ""), "good");
  const struct {
    std::vector<uint8_t> tail;
    std::string message;
  } cases[] = {
      {bytes_of("garbage"), VEK010E},
      {{}, VEK010E},  // the file ends where a record should begin
      {{0x0E}, VEK010E},
      {record('Z', member("Z.TXT", ""), "z"), VEK011E},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> records = good;
    append(records, c.tail);
    const ProcessResult r = list(with_magic(records));
    EXPECT_EQ(r.exit_code, 1);  // the totals are not the archive's
    const size_t member_line = r.out.find(" GOOD.TXT\n");
    const size_t message = r.out.find(c.message);
    const size_t totals = r.out.find("Totals\n");
    ASSERT_NE(member_line, std::string::npos) << r.out;
    ASSERT_NE(message, std::string::npos) << r.out;
    EXPECT_LT(member_line, message);
    EXPECT_LT(message, totals);
  }
}

TEST_F(DamagedArchive, OversizedNameIsAnInvalidHeader) {
  std::vector<uint8_t> records = record('A', member("N", ""), "");
  // A name length of 300 is over the 256 limit. The 400 padding bytes keep the file from ending
  // inside the name, so the message is VEK011E rather than VEK010E.
  set_u16(records, 2, 300);
  records.resize(records.size() + 400, 'n');
  const ProcessResult r = list(with_magic(records));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find(VEK011E), std::string::npos) << r.out;
}

}  // namespace
