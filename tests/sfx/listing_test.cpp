// The contents listing, byte for byte: the short table with its totals (-l),
// the labelled blocks (-L), selected listings and sizes beyond the columns.
#include <gtest/gtest.h>

#include <cstring>

#include "sfx/listing.h"
#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

// The heading of an unselected listing names the stub as C:\FIX.EXE, the file each run writes onto
// the temporary drive C:.
const std::string HEADING =
    "Self Extracting File (C:\\FIX.EXE) Table of Contents\n"
    "Original_Sze  Meth %Sve   Stored_Size  --Date-- --Time-- Atr File Name\n";
// A selected listing differs only in the word Selected on the first line; the column line is the
// same.
const std::string SELECTED_HEADING =
    "Self Extracting File (C:\\FIX.EXE) Selected Table of Contents\n"
    "Original_Sze  Meth %Sve   Stored_Size  --Date-- --Time-- Atr File Name\n";
// Stands between the rows and the totals, even when no row is listed.
const std::string SEPARATOR = std::string(70, '\xCD') + "\n";

// A stored member whose sizes are equal, a compressed one in a directory, and
// one of the method nobody extracts, whose original size is 0.
std::vector<uint8_t> sample_archive() {
  std::vector<uint8_t> out;
  pack_magic(out);
  // Stored as is, so original and stored sizes are both 119,975; attribute 0x21 lists as R--, with
  // no column for the archive bit.
  pack_member(out, member("README.TXT", std::string(119975, 'r'), "", 0x21), PackMethod::stored);
  // Raw method 'T' lists as Cmpr: 1,000 bytes original and 600 stored, so 400 saved shows 40%;
  // 0x06 lists as -HS, and the directory joins the name.
  pack_raw_member(out, 'T', member("PROG.EXE", "", "BIN\\", 0x06, pack_date(2003, 12, 31), 0),
                  1000, 0x1234, std::vector<uint8_t>(600, 0x55));
  // Method 'P' lists as UNKN with 0% saved; a zero date shows as 0-00-80 in the table and as
  // December 0, 1980 in the long form.
  pack_raw_member(out, 'P', member("OLD.DAT", "", "", 0x00, 0, 0), 0, 0,
                  std::vector<uint8_t>(5, 0x0E));
  pack_end(out);
  return out;
}

class ListingTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Each call writes a fresh FIX.EXE over the last, so one test may list several archives in turn;
  // GetParam picks the stub that runs.
  ProcessResult list(const std::vector<uint8_t>& archive, const std::vector<std::string>& args) {
    write_file(drive / "FIX.EXE", self_extractor(archive));
    return run_stub(GetParam(), drive, args);
  }
  TempDir drive;
};

TEST_P(ListingTest, ShortListingWithTotals) {
  const ProcessResult r = list(sample_archive(), {"-l"});
  EXPECT_EQ(r.exit_code, 0);
  // Totals sum each column: 119,975 + 1,000 + 0 = 120,975 original and 119,975 + 600 + 5 = 120,580
  // stored; the 395 bytes saved show as 1%.
  EXPECT_EQ(r.out,
            HEADING +
                "     119,975  Asis   0%       119,975   5-13-98 13:09:48 R-- README.TXT\n"
                "       1,000  Cmpr  40%           600  12-31-03  0:00:00 -HS BIN\\PROG.EXE\n"
                "           0  UNKN   0%             5   0-00-80  0:00:00 --- OLD.DAT\n" +
                SEPARATOR +
                "     120,975         1%       120,580                              Totals\n");
}

TEST_P(ListingTest, LongListingHasNoHeadingOrTotals) {
  const ProcessResult r = list(sample_archive(), {"-L"});
  EXPECT_EQ(r.exit_code, 0);
  // Each member is five labelled lines and a blank one; sizes keep their commas, and a zero hour
  // is a blank.
  EXPECT_EQ(r.out,
            "      File Name: README.TXT\n"
            "      File Size: 119,975\n"
            "           Date: May 13, 1998\n"
            "           Time: 13:09:48\n"
            "File Attributes: R--\n"
            "\n"
            "      File Name: BIN\\PROG.EXE\n"
            "      File Size: 1,000\n"
            "           Date: December 31, 2003\n"
            "           Time:  0:00:00\n"
            "File Attributes: -HS\n"
            "\n"
            "      File Name: OLD.DAT\n"
            "      File Size: 0\n"
            "           Date: December 0, 1980\n"
            "           Time:  0:00:00\n"
            "File Attributes: ---\n"
            "\n");
}

TEST_P(ListingTest, EmptyArchiveAndUnmatchedSelection) {
  std::vector<uint8_t> empty;
  pack_magic(empty);
  pack_end(empty);
  const std::string zero_totals =
      "           0         0%             0                              Totals\n";
  // An archive without members still prints the heading, the separator and zero totals.
  ProcessResult r = list(empty, {"-l"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, HEADING + SEPARATOR + zero_totals);

  // A name that matches no member gives the selected heading and zero totals, with exit code 0.
  r = list(sample_archive(), {"-l", "NOSUCH.TXT"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, SELECTED_HEADING + SEPARATOR + zero_totals);
}

TEST_P(ListingTest, NamesSelectMembersByPatternOrWholeName) {
  // The pattern matches BIN\PROG.EXE despite case and directory, and old.dat matches OLD.DAT;
  // totals cover these two only: 600 + 5 = 605 stored, and 395 of 1,000 saved shows 40%.
  const ProcessResult r = list(sample_archive(), {"-l", "*.exe", "old.dat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            SELECTED_HEADING +
                "       1,000  Cmpr  40%           600  12-31-03  0:00:00 -HS BIN\\PROG.EXE\n"
                "           0  UNKN   0%             5   0-00-80  0:00:00 --- OLD.DAT\n" +
                SEPARATOR +
                "       1,000        40%           605                              Totals\n");
}

TEST_P(ListingTest, NameThatYieldsNoEntryListsEverything) {
  // The stub's own base name is dropped from the selection.
  const ProcessResult r = list(sample_archive(), {"-l", "fix"});
  EXPECT_EQ(r.exit_code, 0);
  // Only the start is compared: the plain heading shows that nothing was selected.
  EXPECT_EQ(r.out.substr(0, HEADING.size()), HEADING);
  EXPECT_NE(r.out.find("OLD.DAT"), std::string::npos);
}

TEST_P(ListingTest, SizesBeyondTheColumnsStayWhole) {
  // Original sizes add up past 32 bits; one member grew in compression.
  std::vector<uint8_t> out;
  pack_magic(out);
  // The largest 32-bit value; with the next member the original total reaches 7,294,967,395, and
  // 10 stored bytes show 100%.
  pack_raw_member(out, 'T', member("HUGE1", ""), 4294967295u, 0, std::vector<uint8_t>(10, 1));
  pack_raw_member(out, 'T', member("HUGE2", ""), 3000000000u, 0, std::vector<uint8_t>(10, 1));
  // Stored is larger than original: 50 bytes more than 100 show as -50%.
  pack_raw_member(out, 'T', member("GREW", ""), 100, 0, std::vector<uint8_t>(150, 1));
  pack_end(out);
  const ProcessResult r = list(out, {"-l"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            HEADING +
                "4,294,967,295  Cmpr 100%            10   5-13-98 13:09:48 --- HUGE1\n"
                "3,000,000,000  Cmpr 100%            10   5-13-98 13:09:48 --- HUGE2\n"
                "         100  Cmpr -50%           150   5-13-98 13:09:48 --- GREW\n" +
                SEPARATOR +
                "7,294,967,395       100%           170                              Totals\n");

  const ProcessResult l = list(out, {"-L", "HUGE1"});
  EXPECT_NE(l.out.find("      File Size: 4,294,967,295\n"), std::string::npos);
}

// Every listing test runs once for each stub.
INSTANTIATE_TEST_SUITE_P(BothStubs, ListingTest, ::testing::Values("sfx-plain", "sfx-fixpack"));

TEST(GroupDigits, CommasBetweenGroupsOfThree) {
  // Inputs are right-aligned in twelve columns; the blanks are dropped, and an empty input gives
  // an empty result.
  const struct {
    const char* number;
    const char* grouped;
  } cases[] = {
      {"           0", "0"},         {"         999", "999"},
      {"        1000", "1,000"},     {"      119975", "119,975"},
      {"     1234567", "1,234,567"}, {"  2147483647", "2,147,483,647"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Twenty bytes hold the longest case, 2,147,483,647, and its terminator.
    char buffer[20];
    EXPECT_STREQ(group_digits(c.number, buffer, sizeof buffer), c.grouped) << c.number;
  }
}

TEST(GroupDigits, NeverWritesPastTheBuffer) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // A size of 6 fits five characters and the terminator, so the leading digits go and the last
  // four keep their group: 8,901.
  const char* grouped = group_digits("12345678901", buffer, 6);
  EXPECT_STREQ(grouped, "8,901");
  // The two guard bytes past the given size keep their fill.
  EXPECT_EQ(buffer[6], '#');
  EXPECT_EQ(buffer[7], '#');
}

}  // namespace
