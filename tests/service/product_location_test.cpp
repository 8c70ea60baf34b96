// Product location: the level report from rundal, the path selection prompt
// and the installer profile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "service/service_state.h"
#include "service/text_utils.h"
#include "tests/support/child.h"
#include "tests/support/test_support.h"

namespace {

// Calls host_init again with a one-element argv; SetUp calls it after changing the current
// directory and environment, and TearDown calls it after restoring them, so each test runs against
// a host set up for the state it sees.
void reinit_host() {
  char name[] = "service_location_test";
  char* argv[] = {name, nullptr};
  host_init(1, argv);
}

// Runs body in a child with input as its standard input: for the prompt
// and the paths that end the process.
ProcessResult run_in_child(const std::string& input, const std::function<void()>& body) {
  // Only standard input is set here; the child otherwise uses default options and the environment
  // and directory that SetUp left in place.
  ChildOptions options;
  options.stdin_data = input;
  return run_in_child(body, options);
}

// One record of a level report.
std::string record(const std::string& level_file, const std::string& name,
                   const std::string& version_line, const std::string& more = "") {
  // A record is four newline-ended parts: level file, product name, version line and the optional
  // extra lines. With more empty, the record ends in an empty line, e.g. record("A", "B", "V 1")
  // gives "A\nB\nV 1\n\n".
  return level_file + "\n" + name + "\n" + version_line + "\n" + more + "\n";
}

// Text printed once several records match, with first as entry 1; callers append the "2.\t..."
// lines. It names SampleProduct and version 12, so it fits only tests that keep reset_state's
// product name and version.
std::string heading(const std::string& first) {
  return "\nThere are multiple matches for product\n'SampleProduct' with version '12'.\n"
         "RUNDAL files have been found at the following paths\n1.\t" +
         first + "\n";
}

// SEARCHING opens the output of every search_level_report call; PROMPT is printed before each
// attempt of select_level_path.
const char* const SEARCHING = "Searching for previously installed product.\n";
const char* const PROMPT =
    "Please select the number the path associated\nwith the product you wish to service\n";

// Drive D: is a temporary directory, also the boot drive; the work
// directory is D:\WORK, temporary files go to D:\TMP, and a rundal stand-in
// that prints D:\report.txt stands first in PATH.
class LocationTest : public ::testing::Test {
 protected:
  // getcwd with a null buffer allocates the string, hence the free. Directories, the rundal script
  // and the environment are all set before chdir and reinit_host, so the host starts with D:
  // mapped and TMP pointing at D:\TMP.
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    old_cwd_ = cwd;
    free(cwd);
    const char* path = getenv("PATH");
    old_path_ = path ? path : "";
    make_dirs(drive_ / "WORK");
    make_dirs(drive_ / "TMP");
    make_dirs(drive_ / "bin");
    make_dirs(drive_ / "VEMO/SYSTEM");
    // The report path sits in single quotes inside the script, so it still works if the temporary
    // directory's path holds blanks; report.txt starts empty and each test writes its own.
    write_file(drive_ / "bin/rundal", "#!/bin/sh\ncat '" + (drive_ / "report.txt") + "'\n");
    chmod((drive_ / "bin/rundal").c_str(), 0755);
    write_file(drive_ / "report.txt", "");
    setenv("PATH", (drive_ / "bin:" + old_path_).c_str(), 1);
    setenv("VEMO_DRIVE_D", drive_.path().c_str(), 1);
    setenv("VEMO_BOOT_DRIVE", "D", 1);
    setenv("TMP", "D:\\TMP", 1);
    ASSERT_EQ(chdir((drive_ / "WORK").c_str()), 0);
    reinit_host();
    reset_state();
  }
  // Puts back the directory and PATH, removes the three variables SetUp set, and initialises the
  // host again so later tests see the restored environment.
  void TearDown() override {
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("VEMO_DRIVE_D");
    unsetenv("VEMO_BOOT_DRIVE");
    unsetenv("TMP");
    reinit_host();
  }
  // Replaces the shared service_state with a default one and fills only what the searches read.
  // install_path starts as the work directory, so a search that finds nothing is seen by
  // install_path still being D:\WORK.
  void reset_state() {
    state = ServiceState();
    state.command_name = "FIX.EXE";
    state.work_directory = "D:\\WORK";
    state.install_path = state.work_directory;
    state.product_name = "SampleProduct";
    state.product_version = "12";
    list.assign(state.capacity, ServiceFileEntry());
  }
  // Runs the level-report search over this report; returns what it printed.
  std::string search(const std::string& report, int expected_result) {
    write_file(drive_ / "report.txt", report);
    int result = -1;
    std::string printed = captured([&] { result = search_level_report(state); });
    EXPECT_EQ(result, expected_result) << report;
    // TMP must be empty afterwards: the temporary file the report was sent to is removed whatever
    // the result.
    EXPECT_TRUE(std::filesystem::is_empty(drive_ / "TMP")) << "the report file stays behind";
    return printed;
  }
  void write_profile(const std::string& text) {
    write_file(drive_ / "VEMO/SYSTEM/QUMIS.INI", text);
  }

  TempDir drive_;
  std::string old_cwd_;
  std::string old_path_;
  // The installer's one record, which select_level_path reads as well.
  ServiceState& state = service_state;
  // File list handed to process_service_key; reset_state sizes it to state.capacity default
  // entries.
  ServiceFileList list;
};

// Only the second record matches. Blanks around its level file and name are trimmed, and extra
// words after the version number and extra lines do not stop the match. install_path becomes the
// level file's directory with "BIN\.." resolved, while level_paths keeps the text cut at the last
// backslash.
TEST_F(LocationTest, OneMatchingRecordSetsTheInstallPath) {
  std::string report = record("D:\\OTHER\\LEVEL.FIL", "OtherProduct", "Version 12") +
                       record("  D:\\PROD\\BIN\\..\\LEVEL.FIL  ", " SampleProduct\t",
                              "Version 12 extra words", "line four\nline five");
  EXPECT_EQ(search(report, 1), SEARCHING);
  EXPECT_EQ(state.install_path, "D:\\PROD");
  EXPECT_EQ(service_state.level_paths[0], "D:\\PROD\\BIN\\..");  // as cut, not normalized
  EXPECT_EQ(service_state.level_alternatives, 0);
  EXPECT_FALSE(service_state.level_multiple);
}

// The host's tool comes from the PATH's absolute directories only: files
// named like it in the current directory (where a downloaded fix pack runs)
// never run, not even through an empty or "." entry of the PATH.
TEST_F(LocationTest, PlantedRundalInTheCurrentDirectoryNeverRuns) {
  // Every planted script touches this file, so its existence would show that one ran.
  const std::string marker = drive_ / "planted.ran";
  for (const char* name : {"rundal.cmd", "rundal.bat", "rundal.com", "rundal.exe", "rundal"}) {
    write_file(drive_ / (std::string("WORK/") + name), "#!/bin/sh\ntouch '" + marker + "'\n");
    chmod((drive_ / (std::string("WORK/") + name)).c_str(), 0755);
  }
  setenv("PATH", (":.:WORK:" + drive_ / "bin:" + old_path_).c_str(), 1);
  EXPECT_EQ(search(record("D:\\PROD\\LEVEL", "SampleProduct", "Version 12"), 1), SEARCHING);
  EXPECT_EQ(state.install_path, "D:\\PROD");
  EXPECT_FALSE(file_exists(marker));
}

TEST_F(LocationTest, RecordsThatDoNotMatchAreIgnored) {
  state.minimum_version = "10";
  // Each report lacks a usable match: a name differing in case, a version above 12 or below the
  // minimum 10, a line without the Version word, a Version word without a number, a record cut
  // short, or no record at all.
  const std::string reports[] = {
      "",
      record("D:\\P\\L", "sampleproduct", "Version 12"),
      record("D:\\P\\L", "SampleProduct", "Version 13"),
      record("D:\\P\\L", "SampleProduct", "Version 09"),
      record("D:\\P\\L", "SampleProduct", "Release 12"),
      record("D:\\P\\L", "SampleProduct", "Version"),
      "D:\\P\\L\nSampleProduct\n",  // ends inside the record
  };
  for (const auto& report : reports) {
    reset_state();
    // reset_state clears minimum_version, so it is set again for each report.
    state.minimum_version = "10";
    EXPECT_EQ(search(report, 0), SEARCHING);
    EXPECT_EQ(state.install_path, "D:\\WORK");
    EXPECT_FALSE(service_state.level_multiple);
  }
}

TEST_F(LocationTest, VersionWordAndLastRecordWithoutEmptyLine) {
  // "Version12" with no blank still matches, and the last record needs neither its empty line nor
  // a final newline.
  EXPECT_EQ(search("D:\\P\\LEVEL\nSampleProduct\nVersion12", 1), SEARCHING);
  EXPECT_EQ(state.install_path, "D:\\P");
  reset_state();
  state.product_version = std::string(19, '9');
  search(record("D:\\Q\\LEVEL", "SampleProduct", "Version\t" + std::string(25, '9')), 1);
  EXPECT_EQ(state.install_path, "D:\\Q");  // the version counts by its first 19 characters
}

// Two equal matches leave the choice open: result 0, both paths printed and stored, and
// level_alternatives counts those beyond the first.
TEST_F(LocationTest, TwoExactMatchesAreListedForAChoice) {
  std::string report = record("D:\\PROD1\\LEVEL.FIL", "SampleProduct", "Version 12") +
                       record("D:\\PROD2\\LEVEL.FIL", "SampleProduct", "Version 12");
  EXPECT_EQ(search(report, 0), SEARCHING + heading("D:\\PROD1") + "2.\tD:\\PROD2\n");
  EXPECT_TRUE(service_state.level_multiple);
  EXPECT_EQ(service_state.level_alternatives, 1);
  EXPECT_EQ(service_state.level_paths[0], "D:\\PROD1");
  EXPECT_EQ(service_state.level_paths[1], "D:\\PROD2");
}

// With the minimum equal to the version, only version 12 fits, so the version 11 record is skipped
// without any message.
TEST_F(LocationTest, ExactModeWhenTheMinimumEqualsTheVersion) {
  state.minimum_version = "12";
  std::string report = record("D:\\OLD\\L", "SampleProduct", "Version 11") +
                       record("D:\\NEW\\L", "SampleProduct", "Version 12");
  EXPECT_EQ(search(report, 1), SEARCHING);
  EXPECT_EQ(state.install_path, "D:\\NEW");
}

// With a minimum below the version, any version from 10 to 12 fits. A later higher version
// replaces the earlier one and says so; in reverse order, the lower one after it is dropped
// without a message.
TEST_F(LocationTest, RangeModeANewerVersionSupersedes) {
  state.minimum_version = "10";
  std::string report = record("D:\\P11\\L", "SampleProduct", "Version 11") +
                       record("D:\\P12\\L", "SampleProduct", "Version 12");
  EXPECT_EQ(search(report, 1),
            std::string(SEARCHING) +
                "Version 12 at path D:\\P12\nsuperceeds version 11 at path D:\\P11\n");
  EXPECT_EQ(state.install_path, "D:\\P12");
  EXPECT_EQ(service_state.level_paths[0], "D:\\P12");

  reset_state();
  state.minimum_version = "10";
  report = record("D:\\P12\\L", "SampleProduct", "Version 12") +
           record("D:\\P11\\L", "SampleProduct", "Version 11");
  EXPECT_EQ(search(report, 1), SEARCHING);
  EXPECT_EQ(state.install_path, "D:\\P12");
}

// A11 and B11 are listed as a choice, then C12 supersedes A11, the first of that list, and resets
// level_alternatives to 0, so the result is 1.
TEST_F(LocationTest, ASupersedeStartsTheChoiceAfresh) {
  state.minimum_version = "10";
  std::string report = record("D:\\A11\\L", "SampleProduct", "Version 11") +
                       record("D:\\B11\\L", "SampleProduct", "Version 11") +
                       record("D:\\C12\\L", "SampleProduct", "Version 12");
  EXPECT_EQ(search(report, 1), SEARCHING + heading("D:\\A11") + "2.\tD:\\B11\n" +
                                   "Version 12 at path D:\\C12\nsuperceeds version 11 at path "
                                   "D:\\A11\n");
  EXPECT_EQ(state.install_path, "D:\\C12");
  EXPECT_EQ(service_state.level_alternatives, 0);

  // An alternative after the supersede is offered beside the newer version.
  reset_state();
  state.minimum_version = "10";
  // Here B12 supersedes A11, then C12 equals B12, so a new choice starts at B12 and the result is
  // 0.
  report = record("D:\\A11\\L", "SampleProduct", "Version 11") +
           record("D:\\B12\\L", "SampleProduct", "Version 12") +
           record("D:\\C12\\L", "SampleProduct", "Version 12");
  std::string printed = search(report, 0);
  EXPECT_NE(printed.find(heading("D:\\B12") + "2.\tD:\\C12\n"), std::string::npos) << printed;
  EXPECT_EQ(service_state.level_paths[0], "D:\\B12");
  EXPECT_EQ(service_state.level_paths[1], "D:\\C12");
}

TEST_F(LocationTest, AtMostNineAlternativesAreListedAndStored) {
  std::string report;
  for (int i = 1; i <= 12; ++i)
    report += record("D:\\P" + std::to_string(i) + "\\L", "SampleProduct", "Version 12");
  std::string expected = SEARCHING + heading("D:\\P1");
  for (int i = 2; i <= 10; ++i)
    expected += std::to_string(i) + ".\tD:\\P" + std::to_string(i) + "\n";
  EXPECT_EQ(search(report, 0), expected);
  EXPECT_EQ(service_state.level_alternatives, LEVEL_PATH_COUNT - 1);
  EXPECT_EQ(service_state.level_paths[9], "D:\\P10");
}

// TMP now holds a blank. If the report's name were not quoted in the command, the redirect would
// stop at the blank and create D:\MY, which is why that file must not exist and MY TMP must end
// empty.
TEST_F(LocationTest, TheReportFileNameIsQuotedInTheCommand) {
  make_dirs(drive_ / "MY TMP");
  setenv("TMP", "D:\\MY TMP", 1);
  write_file(drive_ / "report.txt", record("D:\\PROD\\L", "SampleProduct", "Version 12"));
  int result = -1;
  captured([&] { result = search_level_report(state); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(state.install_path, "D:\\PROD");
  EXPECT_TRUE(std::filesystem::is_empty(drive_ / "MY TMP"));
  EXPECT_FALSE(file_exists(drive_ / "MY"));
}

TEST_F(LocationTest, AReportThatCannotBeOpenedStopsTheInstallation) {
  // This rundal removes the file its output was sent to.
  write_file(drive_ / "bin/rundal", "#!/bin/sh\nrm -f \"$(readlink /proc/$$/fd/1)\"\n");
  ProcessResult child = run_in_child("", [&] { search_level_report(state); });
  EXPECT_EQ(child.exit_code, 2);
  EXPECT_EQ(child.out.rfind(
                std::string(SEARCHING) + "Unable to open system information file D:\\TMP\\", 0),
            0u)
      << child.out;
  EXPECT_NE(child.out.find("\nPlease fix any errors and resubmit.\n"), std::string::npos);
}

TEST_F(LocationTest, SelectionRepeatsUntilAValidNumber) {
  // One alternative makes the valid range 1 to 2.
  service_state.level_alternatives = 1;
  const std::string invalid = "Please enter a valid number between 1 and 2\n";
  // The first six lines are refused: 0, 3, x, an empty line, " 1" with its leading blank, and the
  // twelve-character 000000000002. The eleven-character 00000000002 is taken as 2, and
  // select_level_path returns 1, one less than the number typed.
  ProcessResult child = run_in_child("0\n3\nx\n\n 1\n000000000002\n00000000002\n", [] {
    int choice = select_level_path();
    host_printf("chose %d\n", choice);
  });
  EXPECT_EQ(child.exit_code, 0);
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += PROMPT + invalid;
  expected += PROMPT + std::string("chose 1\n");
  EXPECT_EQ(child.out, expected);
}

TEST_F(LocationTest, SelectionAtEndOfInputStopsTheInstallation) {
  service_state.level_alternatives = 1;
  // After one refused line the input ends, so the selection stops the process with exit code 1.
  ProcessResult child = run_in_child("x\n", [] { select_level_path(); });
  EXPECT_EQ(child.exit_code, 1);
  EXPECT_EQ(child.out.rfind(std::string(PROMPT) + "Please enter a valid number between 1 and 2\n" +
                                PROMPT + "No answer could be read from standard input.\n" +
                                "\nPlease fix any errors and resubmit.\n",
                            0),
            0u)
      << child.out;
  EXPECT_NE(child.out.find("Abnormal termination."), std::string::npos);
}

// The second record's directory is written "PROD2/\SUB". The list shows it as written, while the
// chosen install_path collapses "/\" into one backslash.
TEST_F(LocationTest, InstallRundalKeyTakesTheChosenDirectory) {
  write_file(drive_ / "report.txt",
             record("D:\\PROD1\\L", "SampleProduct", "Version 12") +
                 record("D:\\PROD2/\\SUB\\L", "SampleProduct", "Version 12"));
  ProcessResult child = run_in_child("2\n", [&] {
    std::string key = "installRUNDAL", value;
    // Runs the rundal search, lists both matches, reads 2 from the child's input and marks the
    // install path as found.
    process_service_key(1, key, value, state, list);
    host_printf("path=%s found=%d\n", state.install_path.c_str(), service_state.install_path_found ? 1 : 0);
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.out, SEARCHING + heading("D:\\PROD1") + "2.\tD:\\PROD2/\\SUB\n" + PROMPT +
                           "path=D:\\PROD2\\SUB found=1\n");
}

TEST_F(LocationTest, InstallRundalKeyWithoutAMatch) {
  std::string value;
  // No record names SampleProduct, so the key prints why it cannot continue and leaves
  // install_path_found false.
  write_file(drive_ / "report.txt", record("D:\\P\\L", "OtherProduct", "Version 12"));
  std::string printed =
      captured([&] { process_service_key(1, "installRUNDAL", value, state, list); });
  EXPECT_EQ(printed, std::string(SEARCHING) +
                         "\nNo RUNDAL entry exists for the following product and version:\n"
                         "SampleProduct\t12\nService installation is unable to continue.\n");
  EXPECT_FALSE(service_state.install_path_found);

  reset_state();
  // With a single match the key sets the path without a prompt.
  write_file(drive_ / "report.txt", record("D:\\PROD\\L", "SampleProduct", "Version 12"));
  captured([&] { process_service_key(1, "installRUNDAL", value, state, list); });
  EXPECT_TRUE(service_state.install_path_found);
  EXPECT_EQ(state.install_path, "D:\\PROD");
}

// Sections in order: another product, First with blanks around "=" and a trailing backslash in its
// path, Second, a version 11, a version longer than nine characters, and an empty FilePath.
const char* const PROFILE =
    "; installed products\n"
    "[Other]\n"
    "ApplicationName=OtherProduct\n"
    "Version=12\n"
    "FilePath=D:\\OTHER\n"
    "[First]\n"
    "ApplicationName = SampleProduct\n"
    "Version = 12\n"
    "FilePath = D:\\FIRST\\\n"
    "[Second]\n"
    "ApplicationName=SampleProduct\n"
    "Version=12\n"
    "FilePath=D:\\SECOND\n"
    "[Eleven]\n"
    "ApplicationName=SampleProduct\n"
    "Version=11\n"
    "FilePath=D:\\ELEVEN\n"
    "[Long]\n"
    "ApplicationName=SampleProduct\n"
    "Version=123456789XYZ\n"
    "FilePath=D:\\LONG\n"
    "[NoPath]\n"
    "ApplicationName=SampleProduct\n"
    "Version=12\n"
    "FilePath=\n";

// application names the section to look up ("" takes any section), version and minimum set the
// state before the lookup, and result and install_path are what it must give.
struct ProfileCase {
  const char* application;
  const char* version;
  const char* minimum;
  int result;
  const char* install_path;
};

TEST_F(LocationTest, InstallerProfileLookup) {
  write_profile(PROFILE);
  // In each case with result 0, install_path ends empty, unlike the missing profile below, which
  // leaves D:\WORK.
  const ProfileCase cases[] = {
      {"", "12", "", 1, "D:\\FIRST\\"},  // the first listed wins
      {"Second", "12", "", 1, "D:\\SECOND"},
      {"Other", "12", "", 0, ""},
      {"Missing", "12", "", 0, ""},
      {"Eleven", "12", "", 0, ""},
      {"Eleven", "12", "10", 1, "D:\\ELEVEN"},
      {"Eleven", "12", "12", 0, ""},
      {"", "11", "", 1, "D:\\ELEVEN"},
      {"Long", "123456789", "", 1, "D:\\LONG"},  // only 9 characters count
      {"NoPath", "12", "", 0, ""},
  };
  for (const auto& c : cases) {
    reset_state();
    state.product_version = c.version;
    state.minimum_version = c.minimum;
    EXPECT_EQ(search_installer_profile(state, c.application), c.result) << c.application;
    EXPECT_EQ(state.install_path, c.install_path) << c.application;
  }
}

TEST_F(LocationTest, InstallerProfileMissingLeavesTheInstallPath) {
  EXPECT_EQ(search_installer_profile(state, ""), 0);
  EXPECT_EQ(state.install_path, "D:\\WORK");
}

// The value is only blanks, so no section is named and First is chosen. Through the key, its
// trailing backslash is dropped, unlike the direct lookup above, which keeps D:\FIRST\.
TEST_F(LocationTest, InstallQuminstKey) {
  write_profile(PROFILE);
  std::string value = "  ";
  std::string printed =
      captured([&] { process_service_key(1, "installQUMINST", value, state, list); });
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(service_state.install_path_found);
  EXPECT_EQ(state.install_path, "D:\\FIRST");

  reset_state();
  // Version 13 fits no section; through the key, install_path stays D:\WORK rather than being
  // emptied as in the direct lookup.
  state.product_version = "13";
  value = "";
  printed = captured([&] { process_service_key(1, "installQUMINST", value, state, list); });
  EXPECT_EQ(printed,
            "\nNo entry exists in the QUMIN.INI file for the following product and version:\n"
            "SampleProduct\t13\nService installation is unable to continue.\n");
  EXPECT_FALSE(service_state.install_path_found);
  EXPECT_EQ(state.install_path, "D:\\WORK");
}

}  // namespace
