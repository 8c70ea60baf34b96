// The selection list: completing names, the '@' list file, sorting and
// thinning the entries, and the path splitting they rest on.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "select/select.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/test_support.h"

namespace {

const std::string syntax_hook = "\n\xC0\xC4\xC4\xC4Record skipped, file name syntax error.\n";

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries() {
  Entries out;
  for (const FileSpec& spec : run.spec_list) out.emplace_back(spec.directory_prefix, spec.name_pattern);
  return out;
}

// Sorts and thins the list the way the driver does.
void sort_and_thin() {
  std::sort(run.spec_list.begin(), run.spec_list.end(),
            [](const FileSpec& a, const FileSpec& b) { return compare_file_specs(a, b) < 0; });
  remove_duplicate_specs();
}

class SelectFileSpec : public ::testing::Test {
 protected:
  void SetUp() override {
    map_drive_x(drive_x.path().c_str(), "select_file_spec_test");
    run.dest_drive = "C:";
    run.dest_dir = "\\WORK\\";
    run.base_name = "FIX";
    run.list_file_name.clear();
    run.spec_list.clear();
  }

  // Runs body and returns what it wrote to the console.
  template <typename Body>
  std::string console_of(Body body) {
    ::testing::internal::CaptureStdout();
    body();
    host_console_flush();
    return ::testing::internal::GetCapturedStdout();
  }

  // Writes the list file on drive X: and reads it through the '@' field.
  std::string read_list(const std::string& contents, int expected_result = 0) {
    write_file(drive_x / "names.lst", contents);
    run.list_file_name = "X:\\names.lst";
    return console_of([&] { EXPECT_EQ(add_file_spec(run.list_file_name, SpecSource::list_file), expected_result); });
  }

  TempDir drive_x;
};

TEST_F(SelectFileSpec, CommandLineNamesAreCompleted) {
  const struct {
    const char* name;
    const char* directory;
    const char* pattern;
  } cases[] = {
      {"*.EXE", "C:\\WORK\\", "*.EXE"},        // bare: the destination directory
      {"D:*.EXE", "D:\\", "*.EXE"},            // drive only: that drive's root
      {"D:\\X\\*.EXE", "D:\\X\\", "*.EXE"},    // complete already
      {"SUB\\X.DAT", "C:SUB\\", "X.DAT"},      // relative directory on the destination drive
      {"\\TOP\\X.DAT", "C:\\TOP\\", "X.DAT"},  // rooted on the destination drive
      {"D:SUB\\X.DAT", "D:SUB\\", "X.DAT"},    // relative on another drive
      {"D:", "D:\\", ""},
      {"C:\\OUT\\", "C:\\OUT\\", ""},          // ends in a backslash: an empty pattern
  };
  for (const auto& c : cases) {
    run.spec_list.clear();
    const std::string output = console_of([&] { EXPECT_EQ(add_file_spec(c.name), 0); });
    EXPECT_EQ(output, "") << c.name;
    EXPECT_EQ(entries(), (Entries{{c.directory, c.pattern}})) << c.name;
  }
}

TEST_F(SelectFileSpec, BareNameAtTheRootOfTheDestination) {
  run.dest_dir = "\\";
  add_file_spec("x.dat");
  EXPECT_EQ(entries(), (Entries{{"C:\\", "x.dat"}}));
}

TEST_F(SelectFileSpec, NameEndingInBackslashSelectsNoMember) {
  add_file_spec("C:\\OUT\\");
  ASSERT_EQ(run.spec_list.size(), 1u);
  for (const char* member : {"a", "a.b", "OUT"}) {
    EXPECT_EQ(match_name(member, run.spec_list[0].name_pattern), 0) << member;
  }
}

TEST_F(SelectFileSpec, NameWithoutBackslashAfterCompletionIsRefused) {
  const std::string output = console_of([] { EXPECT_EQ(add_file_spec("C:/X.DAT"), 0); });
  EXPECT_EQ(output, "C:/X.DAT" + syntax_hook);
  EXPECT_TRUE(run.spec_list.empty());
}

// Names far beyond the original fixed buffers are kept whole.
TEST_F(SelectFileSpec, LongNamesAreKeptWhole) {
  const std::string directory = "D:\\" + std::string(5000, 'd') + "\\";
  const std::string pattern = std::string(300, 'p') + "." + std::string(300, 'e');
  add_file_spec(directory + pattern);
  add_file_spec(pattern);
  EXPECT_EQ(entries(), (Entries{{directory, pattern}, {"C:\\WORK\\", pattern}}));
}

// Only the '@' field itself opens the list file; the same text given as a
// name is a name.
TEST_F(SelectFileSpec, ListFileIsRecognisedByTheFieldNotTheText) {
  write_file(drive_x / "names.lst", "A.DAT\n");
  run.list_file_name = "X:\\names.lst";
  const std::string same_text = run.list_file_name;
  add_file_spec(same_text);
  EXPECT_EQ(entries(), (Entries{{"X:\\", "names.lst"}}));
}

TEST_F(SelectFileSpec, ListFileLines) {
  const std::string output = read_list(
      ". a comment line\n"
      "\n"
      "   \n"
      "A.DAT\n"
      "  B C . DAT  \r\n"                  // blanks removed, CR LF taken off
      "\tT.DAT\n"                          // tabs stay
      "D:E.DAT\n"                          // colon as second character
      ":F.DAT\n"                           // colon as first character
      "SUB\\G.DAT\n"
      "X:\\DIR\\H.DAT\n"
      "AB:C.DAT\n"                         // colon as third character
      "X:\\DIR\\I:J\n"                     // colon further on
      "D:/K.DAT\n"                         // no backslash after completion
      "  .also a comment after blanks\n"
      "L.DAT");                            // last line without a line end
  EXPECT_EQ(output, "AB:C.DAT" + syntax_hook + "X:\\DIR\\I:J" + syntax_hook + "D:/K.DAT" +
                        syntax_hook);
  EXPECT_EQ(entries(), (Entries{
                           {"C:\\WORK\\", "A.DAT"},
                           {"C:\\WORK\\", "BC.DAT"},
                           {"C:\\WORK\\", "\tT.DAT"},
                           {"D:\\", "E.DAT"},
                           {"\\", ":F.DAT"},
                           {"C:SUB\\", "G.DAT"},
                           {"X:\\DIR\\", "H.DAT"},
                           {"C:\\WORK\\", "L.DAT"},
                       }));
}

// A line is read in pieces of 160 characters, each piece a line of its own.
TEST_F(SelectFileSpec, ListFileLongLinesArriveInPieces) {
  const std::string piece_then_rest = std::string(158, ' ') + "AB" + "CD.DAT\n";
  const std::string exactly_one_piece = std::string(154, ' ') + "E.DAT" + " " + "\n";
  const std::string long_name = "X:\\" + std::string(400, 'n') + "\n";
  read_list(piece_then_rest + exactly_one_piece + long_name);
  EXPECT_EQ(entries(), (Entries{
                           {"C:\\WORK\\", "AB"},
                           {"C:\\WORK\\", "CD.DAT"},
                           {"C:\\WORK\\", "E.DAT"},
                           {"X:\\", std::string(157, 'n')},
                           {"C:\\WORK\\", std::string(160, 'n')},
                           {"C:\\WORK\\", std::string(83, 'n')},
                       }));
}

TEST_F(SelectFileSpec, ListFileNameIsCompletedInTheDestination) {
  run.dest_drive = "X:";
  run.dest_dir = "\\LISTS\\";
  make_dirs(drive_x / "LISTS");
  write_file(drive_x / "LISTS/names.lst", "A.DAT\n");
  run.list_file_name = "names.lst";
  EXPECT_EQ(add_file_spec(run.list_file_name, SpecSource::list_file), 0);
  EXPECT_EQ(entries(), (Entries{{"X:\\LISTS\\", "A.DAT"}}));
}

TEST_F(SelectFileSpec, MissingListFileIsReportedAndAddsNothing) {
  add_file_spec("KEEP.DAT");
  run.list_file_name = "X:nope.lst";
  const std::string output = console_of([] { EXPECT_EQ(add_file_spec(run.list_file_name, SpecSource::list_file), 1); });
  EXPECT_EQ(output, "File: X:\\nope.lst, not found\n");
  EXPECT_EQ(entries(), (Entries{{"C:\\WORK\\", "KEEP.DAT"}}));
}

TEST_F(SelectFileSpec, AppendKeepsTheDirectoryUpToItsLastBackslash) {
  append_file_spec("C:\\A\\B\\tail", "X.DAT");
  append_file_spec("no directory", "Y.DAT");
  EXPECT_EQ(entries(), (Entries{{"C:\\A\\B\\", "X.DAT"}, {"", "Y.DAT"}}));
}

TEST_F(SelectFileSpec, CompareIgnoresLetterCaseOnly) {
  auto compare = [](const char* dir_a, const char* name_a, const char* dir_b, const char* name_b) {
    return compare_file_specs(FileSpec{dir_a, name_a}, FileSpec{dir_b, name_b});
  };
  EXPECT_EQ(compare("C:\\A\\", "x.dat", "c:\\a\\", "X.DAT"), 0);
  EXPECT_LT(compare("C:\\A\\", "X.DAT", "C:\\B\\", "X.DAT"), 0);
  EXPECT_GT(compare("C:\\B\\", "X.DAT", "C:\\A\\", "X.DAT"), 0);
  // The joined texts are compared, not the fields one by one.
  EXPECT_GT(compare("C:\\", "AB", "C:\\A\\", "B"), 0);   // 'b' after '\'
  // A text that is the start of another comes first.
  EXPECT_LT(compare("C:\\", "X", "C:\\", "X.DAT"), 0);
  EXPECT_GT(compare("C:\\", "X.DAT", "C:\\", "X"), 0);
  // Bytes beyond ASCII sort after it and are not case-mapped.
  EXPECT_GT(compare("C:\\", "\x82", "C:\\", "Z"), 0);
  EXPECT_NE(compare("C:\\", "\x82", "C:\\", "\x90"), 0);
}

TEST_F(SelectFileSpec, SortedListLosesDuplicatesAndTheStubsOwnName) {
  const struct {
    std::vector<const char*> names;
    Entries expected;
  } cases[] = {
      // The same name twice leaves one entry.
      {{"X.DAT", "X.DAT"}, {{"C:\\WORK\\", "X.DAT"}}},
      // Equal patterns in two directories: the later directory in sorted
      // order keeps the member.
      {{"C:\\B\\X.DAT", "C:\\A\\X.DAT"}, {{"C:\\B\\", "X.DAT"}}},
      {{"C:\\A\\x.dat", "c:\\b\\X.DAT"}, {{"c:\\b\\", "X.DAT"}}},
      // The stub's own base name, in any case, wherever it sorts.
      {{"fix"}, {}},
      {{"A.DAT", "FiX", "Z.DAT"}, {{"C:\\WORK\\", "A.DAT"}, {"C:\\WORK\\", "Z.DAT"}}},
      {{"A.DAT", "C:\\ZZZ\\FIX"}, {{"C:\\WORK\\", "A.DAT"}}},
      {{"D:\\FIX", "A.DAT"}, {{"C:\\WORK\\", "A.DAT"}}},
      {{"FIX", "D:\\fix"}, {}},
      // Only the base name counts: the stub's full file name is a name.
      {{"FIX.EXE"}, {{"C:\\WORK\\", "FIX.EXE"}}},
      // Different names stay, in sorted order.
      {{"b.dat", "A.DAT", "C:\\Z\\c.dat"},
       {{"C:\\WORK\\", "A.DAT"}, {"C:\\WORK\\", "b.dat"}, {"C:\\Z\\", "c.dat"}}},
  };
  for (const auto& c : cases) {
    run.spec_list.clear();
    for (const char* name : c.names) add_file_spec(name);
    sort_and_thin();
    EXPECT_EQ(entries(), c.expected) << c.names.front();
  }
}

TEST_F(SelectFileSpec, OwnNameIsTakenFromAfterADirectoryOrDrive) {
  for (const char* base : {"C:\\TOOLS\\FIX", "C:FIX"}) {
    run.base_name = base;
    run.spec_list.clear();
    add_file_spec("fix");
    add_file_spec("A.DAT");
    sort_and_thin();
    EXPECT_EQ(entries(), (Entries{{"C:\\WORK\\", "A.DAT"}})) << base;
  }
}

TEST_F(SelectFileSpec, ThinningAnEmptyListDoesNothing) {
  remove_duplicate_specs();
  EXPECT_TRUE(run.spec_list.empty());
}

TEST(SelectPath, Split) {
  const struct {
    const char* text;
    PathParts parts;
  } cases[] = {
      {"C:\\DIR\\SUB\\NAME.EXT", {"C:", "\\DIR\\SUB\\", "NAME", ".EXT"}},
      {"C:NAME.EXT", {"C:", "", "NAME", ".EXT"}},
      {"DIR/SUB\\NAME", {"", "DIR/SUB\\", "NAME", ""}},
      {"a.tar.gz", {"", "", "a", ".tar.gz"}},
      {"C:\\D.X\\NAME", {"C:", "\\D.X\\", "NAME", ""}},
      {"\\", {"", "\\", "", ""}},
      {"C:", {"C:", "", "", ""}},
      {"C", {"", "", "C", ""}},
      {":X", {"", "", ":X", ""}},
      {".ext", {"", "", "", ".ext"}},
      {"", {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    const PathParts got = split_path(c.text);
    EXPECT_EQ(got.drive, c.parts.drive) << c.text;
    EXPECT_EQ(got.directory, c.parts.directory) << c.text;
    EXPECT_EQ(got.name, c.parts.name) << c.text;
    EXPECT_EQ(got.extension, c.parts.extension) << c.text;
  }
}

TEST(SelectPath, SplitKeepsLongPartsWhole) {
  const std::string directory = "\\" + std::string(1000, 'd') + "\\";
  const std::string name(600, 'n');
  const std::string extension = "." + std::string(600, 'e');
  const PathParts got = split_path("C:" + directory + name + extension);
  EXPECT_EQ(got.directory, directory);
  EXPECT_EQ(got.name, name);
  EXPECT_EQ(got.extension, extension);
}

TEST(SelectPath, MergeFillsEmptyPartsFromTheDefault) {
  EXPECT_EQ(merge_path("C:X.DAT", "\\WORK\\"), "C:\\WORK\\X.DAT");
  EXPECT_EQ(merge_path("C:X.DAT", "D:\\WORK\\Y.TXT"), "C:\\WORK\\X.DAT");
  EXPECT_EQ(merge_path("C:X", "D:\\WORK\\Y.TXT"), "C:\\WORK\\X.TXT");
  EXPECT_EQ(merge_path(".DAT", "D:\\WORK\\Y.TXT"), "D:\\WORK\\Y.DAT");
  EXPECT_EQ(merge_path("", "D:\\WORK\\Y.TXT"), "D:\\WORK\\Y.TXT");
  EXPECT_EQ(merge_path("C:\\A\\X.DAT", ""), "C:\\A\\X.DAT");
}

// The selection as the driver has it in a run started in X:\.
class SelectFromTheRoot : public testing::Test {
 protected:
  TempDir drive;

  void SetUp() override {
    map_drive_x(drive.path().c_str(), "FIX.EXE");
    run.dest_drive = "X:";
    run.dest_dir.assign(1, '\\');  // the root
    run.base_name = "FIX";
    run.spec_list.clear();
  }
  void TearDown() override { unsetenv("VEMO_DRIVE_X"); }
};

// A list file line holding a NUL byte ends there, as a C text does.  Kept
// whole, such names made the entries' order depend on the sort's path: a
// name and the same name followed by a NUL and more compared equal, while
// two such longer names did not.
TEST_F(SelectFromTheRoot, ListFileLinesEndAtANulByte) {
  using namespace std::string_literals;
  write_file(drive / "names.lst", "A\0B.TXT\r\nA.TXT\nA\0C.TXT\nX:\\D.TXT\0junk\n\0\nB\0"s);
  run.list_file_name = "X:\\names.lst";

  EXPECT_EQ(add_file_spec(run.list_file_name, SpecSource::list_file), 0);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const FileSpec& spec : run.spec_list) entries.emplace_back(spec.directory_prefix, spec.name_pattern);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"X:\\", "A"}, {"X:\\", "A.TXT"}, {"X:\\", "A"}, {"X:\\", "D.TXT"}, {"X:\\", "B"}}));

  std::stable_sort(run.spec_list.begin(), run.spec_list.end(),
                   [](const FileSpec& a, const FileSpec& b) { return compare_file_specs(a, b) < 0; });
  for (size_t i = 0; i + 1 < run.spec_list.size(); ++i)
    EXPECT_LE(compare_file_specs(run.spec_list[i], run.spec_list[i + 1]), 0) << i;
}

}  // namespace
