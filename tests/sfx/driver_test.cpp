// The driver as a user runs it: start-up failures, the help request, options,
// the banner, and the extraction walks with their summaries and exit codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

// The text that follows the base name in the usage message. Every help and invalid-option test
// compares the whole output against it, so a change to the stub's wording or spacing must be made
// here as well.
const std::string USAGE_AFTER_NAME =
    " [option] [file-names ...]\n"
    "     Option is one or more of the following:\n"
    "       -c = Create destination path directories if necessary\n"
    "       -d = Restore/Create directory structure\n"
    "       -e = Execute the following command after extraction is complete\n"
    "            (IE:  -esetup.exe )\n"
    "       -@ = The following named file contains a list of files to be processed\n"
    "            (IE:  -@c:\\file.lst )\n"
    "       -h = Display command syntax\n"
    "       -l = list archive contents(short)\n"
    "       -L = list archive contents(long)\n"
    "       -q = Suppress all messages except: errors and startup banner\n"
    "       -Q = Suppress startup banner\n"
    "       -r = replace existing files\n"
    "       -u = Update output files if older then archived file\n"
    "       -v = Display version and copyright information\n"
    "       -x = Extract files from archive (this is the default)\n"
    "     [file-names ...] is a list of files to be extracted the file-names can\n"
    "          include wild card characters:('*' or '?') and destination path\n"
    "\n"
    "          Disk and path information can be included on the file-names to\n"
    "          specify the OUTPUT DESTINATION for that file (or files, if wild\n"
    "          card characters are included).  If no drive or path information\n"
    "          is included the files are extracted to the current directory.\n";

std::string usage(const std::string& base_name) {
  return "\nUsage:\n  " + base_name + USAGE_AFTER_NAME;
}

// The last line of a normal walk. Summary checks put it after the extracted count, and a run that
// matches nothing prints it alone.
const std::string COMPLETED = "\nArchive processing completed\n";
// The exit code these tests expect when a walk skips at least one member but still runs to the
// end.
constexpr int EXIT_NOT_ALL_EXTRACTED = 250;

// Each test gets a fresh temporary directory that stands for drive C:, and install writes the
// self-extractor into it.
class Driver : public ::testing::Test {
 protected:
  // FIX.EXE in the directory `subdir` of drive C:, run from there.
  void install(const std::vector<uint8_t>& archive, const std::string& subdir = "") {
    // An empty subdir means the drive root. Any other directory is created first, so the write
    // below has a parent to write into.
    const std::string dir = subdir.empty() ? drive.path() : drive / subdir;
    make_dirs(dir);
    write_file(dir + "/FIX.EXE", self_extractor(archive));
  }
  // Runs the named stub, the plain one by default, against this drive from subdir and returns its
  // output and exit code.
  ProcessResult run(const std::vector<std::string>& args, const std::string& subdir = "",
                    const char* stub = "sfx-plain") {
    return run_stub(stub, drive, args, subdir);
  }
  // Two stored members, one carrying the stored path "SUB\". The extraction tests use that path to
  // tell walks with -d apart from walks without it.
  std::vector<uint8_t> two_members() {
    return stored_archive({member("A.TXT", "alpha"), member("B.DAT", "bravo", "SUB\\")});
  }
  TempDir drive;
};

// ---- start-up -------------------------------------------------------------------

TEST_F(Driver, OwnFileNotFoundOrItsNameTooLong) {
  install(two_members());
  // Argument 0 names a file that does not exist. The expected message holds an empty name, so the
  // driver prints no name when its own file is missing.
  ProcessResult r = run_stub("sfx-plain", drive, {"-l"}, "", "NOPE.EXE");
  EXPECT_EQ(r.out, "Error opening file: \nself extract cancelled\n");
  EXPECT_EQ(r.exit_code, 1);

  // The own path has room for 255 characters; a longer one is not cut short.
  const std::string dir(250, 'D');
  // A 250-character directory gives an own name of 3 + 250 + 8 = 261 characters, past the 255
  // noted above. The message must still echo that name whole.
  install(two_members(), dir);
  const std::string name = "C:\\" + dir + "\\FIX.EXE";
  r = run_stub("sfx-plain", drive, {"-l"}, "", name);
  EXPECT_EQ(r.out, "Error opening file: " + name + "\nself extract cancelled\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Driver, OwnFileTooShortForItsHeader) {
  // Four bytes beginning with "MZ" are too short for the header read, so the run stops at the
  // header step with exit code 1.
  write_file(drive / "FIX.EXE", std::string("MZ\x01\x02", 4));
  const ProcessResult r = run({"-l"});
  EXPECT_EQ(r.out, "* * * Error reading file: C:\\FIX.EXE\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Driver, CurrentDirectoryNotReported) {
  install(two_members());
  TempDir elsewhere;
  // The options are built by hand because this run must start from a directory outside the one
  // mapped to C:.
  ProcessOptions options;
  options.argv0 = "C:\\FIX.EXE";
  // The working directory lies outside the drive, so the driver cannot express it as a drive path
  // and stops with exit code 2.
  options.cwd = elsewhere.path();
  options.env["VEMO_DRIVE_C"] = drive.path();
  ProcessResult r = run_process(bin_path("sfx-plain"), {"-l"}, options);
  EXPECT_EQ(r.out, "ERROR - GetWorkPath\n");
  EXPECT_EQ(r.exit_code, 2);

  // The query offers 249 bytes: a directory of 249 characters does not fit.
  const std::string deep = std::string(200, 'A') + "/" + std::string(48, 'B');
  // deep is 200 + 1 + 48 = 249 characters below the drive root, which is too long for the 249
  // bytes the query offers.
  make_dirs(drive / deep);
  options.cwd = drive / deep;
  r = run_process(bin_path("sfx-plain"), {"-l"}, options);
  EXPECT_EQ(r.out, "ERROR - GetWorkPath\n");
  EXPECT_EQ(r.exit_code, 2);
  // fits is 200 + 1 + 47 = 248 characters, one shorter than deep, and it lists with exit code 0,
  // so the limit falls exactly between the two.
  const std::string fits = std::string(200, 'A') + "/" + std::string(47, 'C');
  make_dirs(drive / fits);
  options.cwd = drive / fits;
  EXPECT_EQ(run_process(bin_path("sfx-plain"), {"-l"}, options).exit_code, 0);
}

TEST_F(Driver, ExtensionAddedAndFoundAlongThePath) {
  install(two_members(), "TOOLS");
  make_dirs(drive / "WORK");
  ProcessOptions options;
  options.argv0 = "FIX";  // no extension: ".exe" is added, and the search ignores case
  options.cwd = drive / "WORK";
  options.env["VEMO_DRIVE_C"] = drive.path();
  // PATH holds only TOOLS, so the stub can be found there and nowhere else, not in the WORK
  // directory it runs from.
  options.env["PATH"] = drive / "TOOLS";
  const ProcessResult r = run_process(bin_path("sfx-plain"), {"-l"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The listing header must open the output and name the file in TOOLS. The check stops at "FIX."
  // so the case of the extension is left open.
  EXPECT_EQ(r.out.find("Self Extracting File (C:\\TOOLS\\FIX."), 0u) << r.out;
}

// A self-extractor started through PATH reads its own payload, never that
// of a file of the same name in the current directory.
TEST_F(Driver, StartedThroughPathReadsItsOwnPayload) {
  // vek2exe builds a real self-extractor in a separate directory. If this build's stubs cannot
  // produce one, the test is skipped instead of failing.
  TempDir build;
  write_file(build / "own.vek", stored_archive({member("OWN.TXT", "own")}));
  const ProcessResult made =
      run_process(bin_path("vek2exe"), {"-q", build / "own.vek", build / "FIX.EXE"});
  if (made.exit_code != 0) GTEST_SKIP() << "no self-extractor from this build's stubs: " << made.err;
  make_dirs(drive / "TOOLS");
  std::filesystem::copy_file(build / "FIX.EXE", drive / "TOOLS/FIX.EXE");
  chmod((drive / "TOOLS/FIX.EXE").c_str(), 0755);
  // A different archive under the same name in WORK, the working directory, is the file the
  // listing must not read.
  install(stored_archive({member("OTHER.TXT", "other")}), "WORK");
  ProcessOptions options;
  options.argv0 = "FIX.EXE";
  options.cwd = drive / "WORK";
  options.env["VEMO_DRIVE_C"] = drive.path();
  options.env["PATH"] = drive / "TOOLS";
  // The stub runs from its full host path while argument 0 is the bare name, so locating its own
  // file depends on the PATH search.
  const ProcessResult r = run_process(drive / "TOOLS/FIX.EXE", {"-l"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("Self Extracting File (C:\\TOOLS\\FIX.EXE"), 0u) << r.out;
  // OWN.TXT must appear and OTHER.TXT must not. This tells the two payloads apart.
  EXPECT_NE(r.out.find("OWN.TXT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("OTHER.TXT"), std::string::npos) << r.out;
}

// Runs the stub with its standard output and error on a terminal; what the
// terminal received.
std::string run_on_terminal(const TempDir& drive, const std::vector<std::string>& args) {
  // A pseudo-terminal pair. The test keeps the master, and the child opens the slave side by its
  // name.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  const std::string slave_name = ptsname(master);
  // Flushing before fork keeps the child from writing the parent's pending buffered output a
  // second time.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child starts a new session, so the slave it opens next can become its terminal.
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    // 120 marks a set-up failure and 127 an exec failure. The wait below ignores the status, so
    // such a failure only shows up as missing output.
    if (slave < 0 || chdir(drive.path().c_str()) != 0) _exit(120);
    dup2(slave, 1);
    dup2(slave, 2);
    setenv("VEMO_DRIVE_C", drive.path().c_str(), 1);
    std::vector<std::string> words = {"FIX.EXE"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into words, which stays alive through execv. data() on a non-const string yields
    // the writable char* that execv needs.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(bin_path("sfx-plain").c_str(), argv.data());
    _exit(127);
  }
  std::string seen;
  char buffer[4096];
  ssize_t n;
  // The terminal reports an error once the child has closed its side.
  while ((n = read(master, buffer, sizeof buffer)) > 0) seen.append(buffer, static_cast<size_t>(n));
  close(master);
  // The child is reaped only after all its output has been read.
  waitpid(pid, nullptr, 0);
  return seen;
}

// A name with control characters and escape sequences reaches a terminal
// harmlessly, each control character as '?'; a pipe gets the exact bytes.
TEST_F(Driver, ControlCharactersInNamesOnATerminal) {
  // The name mixes ESC, BEL and DEL bytes with printable text. Four control bytes mean four '?' in
  // the expected terminal text: one after A, two after "owned", one after B.
  const std::string name = "A\x1b]0;owned\x07\x1b[31mB\x7f.TXT";
  install(stored_archive({member(name, "data")}));
  const std::string shown = run_on_terminal(drive, {"-l"});
  EXPECT_NE(shown.find("A?]0;owned??[31mB?.TXT"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  // run captures through a pipe, so there the name must come out byte for byte.
  const ProcessResult piped = run({"-l"});
  EXPECT_NE(piped.out.find(name), std::string::npos) << piped.out;
}

// ---- help, options and banner ------------------------------------------------------

TEST_F(Driver, HelpRequestOnlyInTheFirstArgument) {
  install(two_members());
  // Each help spelling stands first, with -l after it. The output is exactly the usage message,
  // with no listing, and the exit code is 0.
  for (const char* help : {"-?", "?", "-h", "-H", "-Help"}) {
    const ProcessResult r = run({help, "-l"});
    EXPECT_EQ(r.out, usage("FIX")) << help;
    EXPECT_EQ(r.exit_code, 0) << help;
  }
  // The same -h in second place is rejected as an invalid option, with exit code 2.
  const ProcessResult late = run({"-x", "-h"});
  EXPECT_EQ(late.out, "Invalid option\n" + usage("FIX"));
  EXPECT_EQ(late.exit_code, 2);
}

TEST_F(Driver, InvalidOptions) {
  install(two_members());
  // The cases are -e with and without a command, unknown letters, -@ with nothing after it, and -d
  // followed by another letter. Each gives the same message and exit code 2. The failure report
  // names only the first argument.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-e"}, {"-esetup.exe"}, {"-k"}, {"-:"}, {"-l", "-@"},
                                             {"-dz"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.out, "Invalid option\n" + usage("FIX")) << args[0];
    EXPECT_EQ(r.exit_code, 2) << args[0];
  }
}

TEST_F(Driver, BannerEndsTheRunAtOnce) {
  install(two_members());
  const std::string banner =
      "\n\n"
      "+--------------------------------------------+\n"
      "| Marvolenthquibstrand  Version 3.4 07/23/97 |\n"
      "|      For Vemo Version 3+                   |\n"
      "| Copyright (C) 2026 the Vemo SFX project    |\n"
      "| All rights reserved.                       |\n"
      "| Written by the Vemo SFX team               |\n"
      "+--------------------------------------------+\n"
      "\n\n";
  // In "-qVk" the unknown k follows V, and an invalid -e follows as well, yet the banner still
  // prints with exit code 0. The version letter ends the run before anything after it is checked.
  for (const char* v : {"-v", "-V", "-qVk"}) {
    const ProcessResult r = run({v, "-e"});
    EXPECT_EQ(r.out, banner) << v;
    EXPECT_EQ(r.exit_code, 0) << v;
  }
}

// A word after two switch characters never lets the run go on as if no
// option had been given: --help and --version answer as -h and -v do,
// wherever they stand, and any other word is an invalid option.  Nothing is
// extracted in any case.
TEST_F(Driver, WordsInPlaceOfOptionsNeverExtract) {
  install(two_members());
  // out_start is matched only as a prefix, because the banner and usage cases differ only in how
  // they start.
  struct Case {
    std::vector<std::string> args;
    std::string out_start;
    int exit_code;
  };
  for (const Case& c : {Case{{"--help"}, usage("FIX"), 0},
                        Case{{"-d", "--help", "A.TXT"}, usage("FIX"), 0},
                        Case{{"--version"}, "\n\n+-----", 0},
                        Case{{"-r", "--version"}, "\n\n+-----", 0},
                        Case{{"--helpme"}, "Invalid option\n" + usage("FIX"), 2},
                        Case{{"--Help"}, "Invalid option\n" + usage("FIX"), 2},
                        Case{{"-d", "--replace"}, "Invalid option\n" + usage("FIX"), 2}}) {
    const ProcessResult r = run(c.args);
    // rfind with position 0 can match only at the start, so a result of 0 means the output begins
    // with out_start.
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.args[0] << ": " << r.out;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    // A.TXT is absent, so nothing was extracted in any case.
    EXPECT_FALSE(file_exists(drive / "A.TXT")) << c.args[0];
  }
  // "--" alone still ends the options: the next argument is a name.
  const ProcessResult names = run({"--", "A.TXT"});
  // After "--", A.TXT is taken as a name and extracted.
  EXPECT_EQ(names.exit_code, 0) << names.out;
  EXPECT_EQ(read_file(drive / "A.TXT"), "alpha");
}

TEST_F(Driver, LastModeLetterWins) {
  install(two_members());
  // -x, then -L, then -l: the short listing given last wins. 22 is the length of "Self Extracting
  // File (".
  EXPECT_EQ(run({"-x", "-L", "-l"}).out.substr(0, 22), "Self Extracting File (");
  // Within a single word the later x overrides l, so the archive is extracted.
  const ProcessResult extract = run({"-lx"});
  EXPECT_EQ(extract.exit_code, 0);
  EXPECT_TRUE(file_exists(drive / "A.TXT"));
}

// ---- extraction ----------------------------------------------------------------------

TEST_F(Driver, AllMembersExtractedIntoTheCurrentDirectory) {
  install(two_members(), "WORK");
  const ProcessResult r = run({}, "WORK");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(drive / "WORK/A.TXT"), "alpha");
  // Without -d, B.DAT lands beside A.TXT rather than under SUB.
  EXPECT_EQ(read_file(drive / "WORK/B.DAT"), "bravo");  // no -d: the stored path is not used
  const std::string summary = "Number of files Extracted = 2\n" + COMPLETED;
  // This guard keeps the substr below from starting before the beginning of the output.
  ASSERT_GE(r.out.size(), summary.size());
  EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
}

TEST_F(Driver, CompressedAndStoredMembersComeOutWhole) {
  std::string text;
  // 20000 short, repeating lines make a large text. The test expects the automatic choice to
  // report 'T' for it; the one-byte member's method is not checked.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  std::vector<uint8_t> archive;
  pack_magic(archive);
  EXPECT_EQ(pack_member(archive, member("TEXT.TXT", text), PackMethod::automatic), 'T');
  pack_member(archive, member("ONE.TXT", "1"), PackMethod::automatic);
  pack_end(archive);
  install(archive);
  const ProcessResult r = run({});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(drive / "TEXT.TXT"), text);
  EXPECT_EQ(read_file(drive / "ONE.TXT"), "1");
}

TEST_F(Driver, StoredPathsRestoredWithD) {
  // "\TOP\" is stored from the root. With -d it still lands under the working directory, as
  // WORK/TOP, not at the drive root.
  std::vector<uint8_t> archive = stored_archive({member("A.TXT", "alpha", "SUB\\"),
                                                 member("R.TXT", "root", "\\TOP\\")});
  install(archive, "WORK");
  const ProcessResult r = run({"-d"}, "WORK");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(drive / "WORK/SUB/A.TXT"), "alpha");
  // A path from the root does not double the separator.
  EXPECT_EQ(read_file(drive / "WORK/TOP/R.TXT"), "root");
}

TEST_F(Driver, QuietLeavesOutTheSummary) {
  install(two_members());
  // -q empties the output, yet the members are still extracted with exit code 0.
  const ProcessResult r = run({"-q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(file_exists(drive / "B.DAT"));
}

TEST_F(Driver, SelectedNamesGoWhereTheyPoint) {
  install(two_members(), "WORK");
  make_dirs(drive / "OUT");
  // The drive and directory in the name send the match to C:\OUT. The lower-case "*.dat" matches
  // B.DAT only, so A.TXT stays unextracted.
  const ProcessResult r = run({"C:\\OUT\\*.dat"}, "WORK");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(drive / "OUT/B.DAT"), "bravo");
  EXPECT_FALSE(file_exists(drive / "WORK/A.TXT"));
  EXPECT_NE(r.out.find("Number of files Extracted = 1\n" + COMPLETED), std::string::npos);
}

TEST_F(Driver, NamesThatMatchNothingCompleteNormally) {
  install(two_members());
  // With no match there is no count line, only the completion line, and the exit code is 0.
  const ProcessResult r = run({"NONE.*"});
  EXPECT_EQ(r.out, COMPLETED);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Driver, EmptySelections) {
  install(two_members());
  // The list file cannot be read: nothing selected.
  ProcessResult r = run({"-@MISSING.LST"});
  EXPECT_NE(r.out.find("\nArchive processing cancelled, no files selected\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.exit_code, 1);
  // The stub's own name is dropped, which leaves nothing.
  r = run({"fix"});
  EXPECT_EQ(r.out, "\nArchive processing cancelled\n");
  EXPECT_EQ(r.exit_code, 1);
  // -q removes the cancel message, but the exit code stays 1.
  r = run({"-q", "fix"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Driver, ListFileAddsToTheNames) {
  install(two_members());
  // The lower-case name ends in CR LF. That line ending does not become part of the name, since
  // B.DAT is still extracted.
  write_file(drive / "NAMES.LST", "b.dat\r\n");
  // Here "-@" takes its list file from the next argument. The names from the list join A.TXT,
  // which is given directly.
  const ProcessResult r = run({"-@", "NAMES.LST", "A.TXT"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(file_exists(drive / "A.TXT"));
  EXPECT_TRUE(file_exists(drive / "B.DAT"));
}

TEST_F(Driver, InvalidRecordEndsTheWalks) {
  std::vector<uint8_t> archive;
  pack_magic(archive);
  pack_member(archive, member("A.TXT", "alpha"), PackMethod::stored);
  // This one byte is not a valid record, so each walk stops after A.TXT.
  archive.push_back('?');  // where the next record should begin
  install(archive);
  const std::string vek010e =
      "VEK010E -> C:\\FIX.EXE, is not an archive, or is out of sync. VEK cancelled\n";

  // All members: the count, then "extract cancelled", and -1 (255 on Linux).
  ProcessResult r = run({});
  const std::string tail = vek010e + "Number of files Extracted = 1\n\nextract cancelled\n";
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(read_file(drive / "A.TXT"), "alpha");

  // -r lets A.TXT from the previous run be replaced. With -q only the error line remains.
  r = run({"-q", "-r"});
  EXPECT_EQ(r.out, vek010e);
  EXPECT_EQ(r.exit_code, 255);

  // Selected names: error 3 and exit code 1.
  r = run({"-r", "*.*"});
  const std::string selected_tail = vek010e + "Error 3 in archive header record, extract cancelled\n";
  ASSERT_GE(r.out.size(), selected_tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - selected_tail.size()), selected_tail);
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(Driver, MembersWithoutExtractorAreSkippedAndTheWalkGoesOn) {
  std::vector<uint8_t> archive;
  pack_magic(archive);
  PackMember p = member("OLD.DAT", "");
  // A hand-built record of method 'P', for which the driver has no extractor. Its bytes are
  // written as given.
  pack_raw_member(archive, 'P', p, 4, 0, {0x0E, 0x00, 0x0E, 0x00});
  pack_member(archive, member("NEXT.TXT", "next"), PackMethod::stored);
  pack_end(archive);
  install(archive);
  const ProcessResult r = run({});
  // The walk goes past the skipped record: NEXT.TXT is extracted and counted, and the run ends
  // with code 250.
  EXPECT_EQ(r.exit_code, EXIT_NOT_ALL_EXTRACTED) << r.out;
  EXPECT_EQ(read_file(drive / "NEXT.TXT"), "next");
  EXPECT_NE(r.out.find("Number of files Extracted = 1\n" + COMPLETED), std::string::npos) << r.out;
}

TEST_F(Driver, UnsafeMembersAreSkippedInBothWalks) {
  std::vector<uint8_t> archive =
      stored_archive({member("EVIL.TXT", "evil", "..\\..\\"), member("OK.TXT", "ok")});
  install(archive, "A/B");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-d"}, {"-d", "*.TXT"}}) {
    const ProcessResult r = run(args, "A/B");
    EXPECT_EQ(r.exit_code, EXIT_NOT_ALL_EXTRACTED) << r.out;
    EXPECT_FALSE(file_exists(drive / "EVIL.TXT"));
    // Both places the member could land are checked: the drive root through its path, and the
    // working directory.
    EXPECT_FALSE(file_exists(drive / "A/B/EVIL.TXT"));
    EXPECT_EQ(read_file(drive / "A/B/OK.TXT"), "ok");
    EXPECT_NE(r.out.find("Number of files Extracted = 1\n"), std::string::npos) << r.out;
    // Removing OK.TXT lets the second pass extract and count it again instead of finding it
    // already in place.
    remove_tree(drive / "A/B/OK.TXT");
  }
}

}  // namespace
