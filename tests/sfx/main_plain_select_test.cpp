// The plain self-extractor lists and extracts exactly the members that the
// names on its command line and in its '@' list file select, into the
// directories those names give.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "tests/support/test_support.h"

namespace {

// Text that the stub prints after a name it cannot parse, as the tests below expect it on standard
// output.
const std::string syntax_hook = "\n\xC0\xC4\xC4\xC4Record skipped, file name syntax error.\n";

PackMember member(const std::string& name, const std::string& path, const std::string& data) {
  PackMember m;
  m.name = name;
  m.path = path;
  // Every member gets the same fixed date, time and attribute words, so members differ only in
  // name, stored path and data.
  m.date = (18 << 9) | (5 << 5) | 13;
  m.time = (13 << 11) | (9 << 5) | 24;
  m.attributes = 0x20;
  m.data.assign(data.begin(), data.end());
  return m;
}

// Drive X: is a temporary directory; the stub FIX.EXE (an "MZ" header whose
// size fields point behind it, then the archive) sits in X:\WORK, which is
// also where the run starts.
class SelectSfx : public ::testing::Test {
 protected:
  // Two pages (1024 / 512) with a full last page of 512 bytes put the end of the header's image at
  // 2 * 512 = 1024, exactly where the archive appended after the zeroed stub begins.
  void SetUp() override {
    make_dirs(drive / "WORK");
    constexpr uint32_t archive_offset = 1024;
    std::vector<uint8_t> stub(archive_offset, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[2] = 512 & 0xFF;  // bytes in the last page
    stub[3] = 512 >> 8;
    stub[4] = archive_offset / 512;  // pages
    stub[5] = 0;
    pack_magic(stub);
    // Only e.txt carries a stored path, so the tests can tell where stored paths land with and
    // without -d.
    for (const PackMember& m : {member("a.txt", "", "alpha"), member("b.dat", "", "bravo"),
                                member("c.txt", "", "charlie"), member("d.bin", "", "delta"),
                                member("e.txt", "P\\", "echo")}) {
      pack_member(stub, m, PackMethod::stored);
    }
    pack_end(stub);
    write_file(drive / "WORK/FIX.EXE", stub);
  }

  ProcessResult run_stub(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.cwd = drive / "WORK";
    options.env["VEMO_DRIVE_X"] = drive.path();
    // Only X: is mapped: C: and the boot drive are unset so the test's environment cannot add
    // drives or hints.
    options.unset_env = {"VEMO_DRIVE_C", "VEMO_BOOT_DRIVE"};
    options.argv0 = "FIX.EXE";
    return run_process(bin_path("sfx-plain"), args, options);
  }

  // Every file on drive X: but the stub, as "DIR/NAME" with its contents.
  std::set<std::string> files_on_drive() {
    // Each entry joins path and contents with '=', so one set comparison checks both what was
    // written and where.
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = std::filesystem::relative(entry.path(), drive.path()).string();
      if (relative == "WORK/FIX.EXE") continue;
      out.insert(relative + "=" + read_file(entry.path().string()));
    }
    return out;
  }

  TempDir drive;
};

// Member lines of a short listing, by their name column.
std::vector<std::string> listed_names(const std::string& out) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    // Member lines are the long ones that are not a heading, a totals line or a rule whose first
    // byte is 0xCD; their name column starts at offset 61.
    if (line.size() > 61 && line.find("Totals") == std::string::npos &&
        line.find("Table of Contents") == std::string::npos && line.find("File Name") == std::string::npos &&
        static_cast<unsigned char>(line[0]) != 0xCD) {
      names.push_back(line.substr(61));
    }
    // Skips the newline; on a last line without one, end is the string's size, so start passes it
    // and the loop ends.
    start = end + 1;
  }
  return names;
}

TEST_F(SelectSfx, ListingShowsTheSelectedMembers) {
  const struct {
    std::vector<std::string> args;
    bool selected_heading;
    std::vector<std::string> names;
  } cases[] = {
      {{"-l", "*.TXT"}, true, {"a.txt", "c.txt", "P\\e.txt"}},
      {{"-l", "b.dat", "X:\\ELSEWHERE\\D.BIN"}, true, {"b.dat", "d.bin"}},
      {{"-l", "zz.zz"}, true, {}},
      // A name that yields no entry, here the stub's own, lists everything.
      {{"-l", "fix"}, false, {"a.txt", "b.dat", "c.txt", "d.bin", "P\\e.txt"}},
      // The list file is not read for a listing.
      {{"-l", "-@names.lst"}, false, {"a.txt", "b.dat", "c.txt", "d.bin", "P\\e.txt"}},
  };
  // The list file exists, so the "-@names.lst" case shows that a listing ignores it rather than
  // finding it missing.
  write_file(drive / "WORK/names.lst", "a.txt\n");
  for (const auto& c : cases) {
    const ProcessResult r = run_stub(c.args);
    EXPECT_EQ(r.exit_code, 0) << c.args[1];
    const std::string heading = std::string("Self Extracting File (X:\\WORK\\FIX.EXE) ") +
                                (c.selected_heading ? "Selected " : "") + "Table of Contents\n";
    EXPECT_EQ(r.out.substr(0, heading.size()), heading) << c.args[1];
    EXPECT_EQ(listed_names(r.out), c.names) << c.args[1];
  }
  // Listing writes nothing: the list file written above is the only file besides the stub.
  EXPECT_EQ(files_on_drive(), (std::set<std::string>{"WORK/names.lst=a.txt\n"}));
}

TEST_F(SelectSfx, ExtractsTheSelectedMembersIntoTheNamedDirectories) {
  make_dirs(drive / "WORK/OUT");
  make_dirs(drive / "A");
  make_dirs(drive / "B");
  // OUT\B.DAT is taken relative to the start directory and the file keeps the member's own name
  // case, giving WORK/OUT/b.dat; the two c.txt entries name directories A and B.
  const ProcessResult r = run_stub({"a.txt", "OUT\\B.DAT", "X:\\A\\c.txt", "X:\\B\\c.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Number of files Extracted = 3\n"), std::string::npos) << r.out;
  // Of two entries for c.txt the one that sorts later wins.
  EXPECT_EQ(files_on_drive(), (std::set<std::string>{"WORK/a.txt=alpha", "WORK/OUT/b.dat=bravo",
                                                      "B/c.txt=charlie"}));
}

TEST_F(SelectSfx, ExtractsTheMembersThatTheListFileNames) {
  make_dirs(drive / "LST");
  // The line starting with '.' and the empty line select nothing, X:\LST\*.TXT sends all three
  // .txt members to LST, AB:C.DAT is reported as a syntax error, and the last line, with no line
  // end and spaces around its dot, still selects d.bin.
  write_file(drive / "WORK/names.lst",
             ". members for the LST directory\r\n"
             "\r\n"
             "X:\\LST\\*.TXT\r\n"
             "AB:C.DAT\r\n"
             "d . bin");
  // Names from the list file and from the command line are combined: b.dat comes only from the
  // command line.
  const ProcessResult r = run_stub({"-@names.lst", "b.dat"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("AB:C.DAT" + syntax_hook), std::string::npos) << r.out;
  EXPECT_EQ(files_on_drive(),
            (std::set<std::string>{"WORK/names.lst=" + read_file(drive / "WORK/names.lst"),
                                   "WORK/b.dat=bravo", "WORK/d.bin=delta", "LST/a.txt=alpha",
                                   "LST/c.txt=charlie", "LST/e.txt=echo"}));
}

TEST_F(SelectSfx, StoredPathsFollowTheEntrysDirectory) {
  const ProcessResult r = run_stub({"-d", "X:\\DEST\\e.txt", "c.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(files_on_drive(), (std::set<std::string>{"DEST/P/e.txt=echo", "WORK/c.txt=charlie"}));
}

TEST_F(SelectSfx, NamesThatMatchNoMemberExtractNothing) {
  // When no member matches, the run still succeeds and prints only the completion line.
  const ProcessResult r = run_stub({"zz.zz", "X:\\OTHER\\*.exe"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "\nArchive processing completed\n");
  EXPECT_EQ(files_on_drive(), std::set<std::string>{});
}

TEST_F(SelectSfx, EmptySelectionCancelsTheRun) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"FIX"}, "\nArchive processing cancelled\n"},
      {{"X:/a.txt"}, "X:/a.txt" + syntax_hook + "\nArchive processing cancelled, no files selected\n"},
      {{"-@nope.lst"},
       "File: X:\\WORK\\nope.lst, not found\n\nArchive processing cancelled, no files selected\n"},
      {{"-q", "-@nope.lst"}, "File: X:\\WORK\\nope.lst, not found\n"},
      {{"-q", "FIX"}, ""},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_stub(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  EXPECT_EQ(files_on_drive(), std::set<std::string>{});
}

// A missing list file leaves the names of the command line in force.
TEST_F(SelectSfx, MissingListFileKeepsTheCommandLineNames) {
  // The not-found report comes first, yet the run goes on with a.txt and exits with 0.
  const ProcessResult r = run_stub({"-@nope.lst", "a.txt"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string report = "File: X:\\WORK\\nope.lst, not found\n";
  EXPECT_EQ(r.out.substr(0, report.size()), report);
  EXPECT_EQ(files_on_drive(), (std::set<std::string>{"WORK/a.txt=alpha"}));
}

}  // namespace
