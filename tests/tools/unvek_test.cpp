// unvek: the stub's driver on an archive named on the command line, bare or
// behind a self-extractor's stub.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sfx/archive.h"
#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

// Each test gets a fresh TempDir that the runs map to drive C:, holding the same two-member
// archive both bare (A.VEK) and wrapped by a self-extractor stub (FIX.EXE).
class Unvek : public ::testing::Test {
 protected:
  void SetUp() override {
    // B.DAT is stored under the prefix SUB\, so listings name it SUB\B.DAT and extracting with -d
    // creates a SUB directory.
    archive = stored_archive({member("A.TXT", "alpha"), member("B.DAT", "bravo", "SUB\\")});
    write_file(drive / "A.VEK", archive);
    write_file(drive / "FIX.EXE", self_extractor(archive));
  }
  // Runs unvek with the drive directory as working directory and as VEMO_DRIVE_C, so both a bare
  // name like A.VEK and C:\A.VEK reach the files under drive; argv0 is the bare name unvek, not
  // the program's host path.
  ProcessResult unvek(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.cwd = drive.path();
    options.env["VEMO_DRIVE_C"] = drive.path();
    options.argv0 = "unvek";
    return run_process(bin_path("unvek"), args, options);
  }
  TempDir drive;
  std::vector<uint8_t> archive;
};

// Both forms must give the same listing: the header, with the name as typed, is the very first
// output, and each member line begins with a space and carries its directory prefix.
TEST_F(Unvek, ListsBareArchivesAndSelfExtractors) {
  for (const char* name : {"A.VEK", "FIX.EXE"}) {
    const ProcessResult r = unvek({"-l", name});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find(std::string("Self Extracting File (") + name + ") Table of Contents\n"),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(" A.TXT\n"), std::string::npos);
    EXPECT_NE(r.out.find(" SUB\\B.DAT\n"), std::string::npos);
  }
}

// Named by its host path, the archive's directory is the one VEMO_DRIVE_C maps, so the header
// shows it as C:\A.VEK.
TEST_F(Unvek, HostPathOfTheArchiveIsNamedByItsDrive) {
  const ProcessResult r = unvek({"-l", drive / "A.VEK"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("Self Extracting File (C:\\A.VEK) Table of Contents\n"), 0u) << r.out;
}

TEST_F(Unvek, NamesFollowTheArchive) {
  // Names after the archive select members: the lower-case b.dat still picks SUB\B.DAT and nothing
  // else, so A.TXT must not appear.
  ProcessResult r = unvek({"-L", "A.VEK", "b.dat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("      File Name: SUB\\B.DAT\n"), 0u) << r.out;
  EXPECT_EQ(r.out.find("A.TXT"), std::string::npos);

  // -@ takes the names from a list file; with only A.TXT listed, no SUB directory may appear after
  // -d.
  write_file(drive / "NAMES.LST", "A.TXT\n");
  r = unvek({"-@", "NAMES.LST", "-d", "A.VEK"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(drive / "A.TXT"), "alpha");
  EXPECT_FALSE(file_exists(drive / "SUB"));
}

// Here argv0 stays the program path and the working directory is OUT, so ..\FIX.EXE reaches the
// self-extractor one level up, and -d rebuilds SUB/B.DAT under OUT.
TEST_F(Unvek, ExtractsWithoutTheServiceInstaller) {
  make_dirs(drive / "OUT");
  ProcessOptions options;
  options.cwd = drive / "OUT";
  options.env["VEMO_DRIVE_C"] = drive.path();
  const ProcessResult r = run_process(bin_path("unvek"), {"-d", "..\\FIX.EXE"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(drive / "OUT/A.TXT"), "alpha");
  EXPECT_EQ(read_file(drive / "OUT/SUB/B.DAT"), "bravo");
  EXPECT_NE(r.out.find("Number of files Extracted = 2\n"), std::string::npos);
}

TEST_F(Unvek, StartUpFailuresAndHelp) {
  // An archive that cannot be opened or read ends with exit 1; usage errors end with 2; help and
  // version end with 0.
  ProcessResult r = unvek({"-l", "NONE.VEK"});
  EXPECT_EQ(r.out, "Error opening file: NONE.VEK\nself extract cancelled\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  r = unvek({"-l", "Q:\\A.VEK"});  // a drive no variable maps: the hint names the variable
  EXPECT_EQ(r.out, "Error opening file: Q:\\A.VEK\nself extract cancelled\n");
  EXPECT_EQ(r.err, "hint: Q: is not mapped (set VEMO_DRIVE_Q to the host directory that stands for it)\n");
  EXPECT_EQ(r.exit_code, 1);

  write_file(drive / "TEXT.TXT", "no archive in here");
  // A file with no archive header is reported on the standard output as a header record error.
  r = unvek({"-l", "TEXT.TXT"});
  EXPECT_EQ(r.out, "Error 1 in archive header record, extract cancelled\n");
  EXPECT_EQ(r.exit_code, 1);

  // usage_start is the stubs' usage text; -? prints it alone, while --help prints unvek's one-line
  // usage first and this text after it.
  const std::string usage_start = "\nUsage:\n  unvek [option] archive [file-names ...]\n";
  r = unvek({"-?"});
  EXPECT_EQ(r.out.rfind(usage_start, 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 0);
  r = unvek({"-l"});  // no archive named: a usage error, on the error output
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("unvek: no archive named\nUsage: unvek [option] ARCHIVE [file-names ...]\n", 0), 0u)
      << r.err;
  EXPECT_EQ(r.exit_code, 2);
  r = unvek({"--help"});
  EXPECT_EQ(r.out.rfind("Usage: unvek [option] ARCHIVE [file-names ...]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(usage_start), std::string::npos) << "the stubs' options follow";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  r = unvek({"--version"});
  EXPECT_EQ(r.out.rfind("unvek ", 0), 0u);
  EXPECT_EQ(r.exit_code, 0);
  r = unvek({"-l", "--version", "A.VEK"});  // wherever it stands among the options
  EXPECT_EQ(r.out.rfind("unvek ", 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 0);
  // --help wins even after -d with an archive named, so A.TXT must still be absent.
  r = unvek({"-d", "--help", "A.VEK"});
  EXPECT_EQ(r.out.rfind("Usage: unvek [option] ARCHIVE [file-names ...]\n", 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(file_exists(drive / "A.TXT"));
  // Usage errors go to the error output, as the other tools' do.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-k", "A.VEK"}, {"--helpme", "A.VEK"}, {"A.VEK", "-e"}}) {
    // The third case puts the bad option after the archive, so an option is checked wherever it
    // stands.
    r = unvek(args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err.rfind("Invalid option\n" + usage_start, 0), 0u) << r.err;
    EXPECT_EQ(r.exit_code, 2) << args[0];
  }
  EXPECT_FALSE(file_exists(drive / "A.TXT"));
  // -v prints a boxed banner that begins with two blank lines.
  r = unvek({"-v"});
  EXPECT_EQ(r.out.rfind("\n\n+-----", 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 0);
}

// -t decodes every member into nothing, checks its CRC and size, names each
// and sums up; no file is written.
TEST_F(Unvek, TestNamesEveryMemberAndWritesNothing) {
  std::string text;
  // 97 distinct lines repeated over 20000 lines give text that the compressed method really
  // shrinks.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  std::vector<uint8_t> good;
  pack_magic(good);
  pack_member(good, member("TEXT.TXT", text, "DOC\\"), PackMethod::compressed);
  pack_member(good, member("A.TXT", "alpha"), PackMethod::stored);
  pack_member(good, member("EMPTY", ""), PackMethod::compressed);
  // bad copies good before its end record, so it begins with the same three sound members and the
  // faulty ones are appended.
  std::vector<uint8_t> bad = good;
  pack_end(good);
  write_file(drive / "GOOD.VEK", good);
  write_file(drive / "GOOD.EXE", self_extractor(good));

  const PackMember crc = member("CRC.TXT", "the data");
  // The size 8 matches the data but the stated CRC does not, so only the CRC check fails.
  pack_raw_member(bad, METHOD_STORED, crc, 8, 0x1234, crc.data);
  PackMember sized = member("SIZE.TXT", text);
  // The record claims one byte more than the data while its CRC is the real one, so only the size
  // check fails.
  pack_raw_member(bad, METHOD_COMPRESSED, sized, static_cast<uint32_t>(text.size() + 1),
                  crc16_update(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                  lzw_compress(sized.data.data(), sized.data.size()));
  // ".." packs like any name but the extractor refuses it as unsafe.
  pack_member(bad, member("..", "up"), PackMethod::stored);
  const PackMember unknown = member("P.BIN", "ppp");
  pack_raw_member(bad, METHOD_UNSUPPORTED, unknown, 3, 0, unknown.data);
  pack_member(bad, member("LAST.TXT", "last"), PackMethod::stored);
  // Without its end record the walk finds no record where one should be.
  write_file(drive / "CUT.EXE", self_extractor(bad));
  pack_end(bad);
  write_file(drive / "BAD.VEK", bad);

  for (const char* name : {"GOOD.VEK", "GOOD.EXE"}) {
    const ProcessResult r = unvek({"-t", name});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Bytes summed: the text, 5 for "alpha", 0 for EMPTY.
    EXPECT_EQ(r.out, "ok      DOC\\TEXT.TXT\nok      A.TXT\nok      EMPTY\n"
                     "3 members tested, " + std::to_string(text.size() + 5) +
                     " bytes, 0 failed: the archive is good\n");
  }
  ProcessResult r = unvek({"-t", "BAD.VEK"});
  // Failed members give exit 250; the four failures are CRC.TXT, SIZE.TXT, .. and P.BIN, against
  // four good members, for eight in all.
  EXPECT_EQ(r.exit_code, 250) << r.out;
  for (const std::string& line : std::vector<std::string>{"ok      DOC\\TEXT.TXT\n", "FAILED  CRC.TXT: CRC check failed\n",
                           "FAILED  SIZE.TXT: size " + std::to_string(text.size()) + " bytes, the record says " +
                               std::to_string(text.size() + 1) + "\n",
                           "FAILED  ..: unsafe name: the extractor refuses it\n",
                           "FAILED  P.BIN: unknown method\n", "ok      LAST.TXT\n",
                           "8 members tested, "}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  }
  EXPECT_NE(r.out.find("4 failed: the archive is NOT good\n"), std::string::npos) << r.out;

  // -q drops the ok lines but keeps every FAILED line.
  r = unvek({"-t", "-q", "BAD.VEK"});
  EXPECT_EQ(r.out.find("ok "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED  CRC.TXT"), std::string::npos) << r.out;

  r = unvek({"-t", "CUT.EXE"});
  // A walk that finds no valid record where one should be gives exit 255 and names the damage.
  EXPECT_EQ(r.exit_code, 255) << r.out;
  EXPECT_NE(r.out.find("CUT.EXE is damaged: an invalid record after 8 members"), std::string::npos) << r.out;

  write_file(drive / "TEXT.TXT", "no archive");
  r = unvek({"-t", "TEXT.TXT"});
  // A file that is neither form gives exit 1 and a message on the error output.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "unvek: TEXT.TXT is neither an archive nor a self-extractor\n");

  // Nothing was extracted anywhere.
  std::vector<std::string> names;
  // Only the inputs of the fixture and this test may be in the drive directory.
  for (const auto& e : std::filesystem::directory_iterator(drive.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.VEK", "BAD.VEK", "CUT.EXE", "FIX.EXE", "GOOD.EXE", "GOOD.VEK",
                                             "TEXT.TXT"}));
}

// Names with line feeds and carriage returns could forge lines on a
// terminal ("nl<LF>Extracting: C:\\FAKE\\spoof.txt").  On a terminal they are
// shown as '?' like the other control characters, in every output that names
// members; a pipe still gets the exact bytes.
TEST_F(Unvek, LineBreaksInNamesOnATerminal) {
  // The name carries a line feed followed by text shaped like an extraction line.
  const std::string forged = "nl\nExtracting: C:\\FAKE\\spoof.txt";
  const std::string crc_name = "crc\nERROR-fake.TXT";
  std::vector<uint8_t> names;
  pack_magic(names);
  pack_member(names, member(forged, "forged"), PackMethod::stored);
  pack_member(names, member("cr\rB.TXT", "bravo"), PackMethod::stored);
  const PackMember bad_crc = member(crc_name, "the data");
  // The bad CRC makes the extractor's error message name this member too.
  pack_raw_member(names, METHOD_STORED, bad_crc, 8, 0x1234, bad_crc.data);
  pack_end(names);
  write_file(drive / "NAMES.VEK", names);
  // FIX.EXE now wraps these names; the sfx-plain runs below are given argv0 FIX.EXE in this
  // directory.
  write_file(drive / "FIX.EXE", self_extractor(names));

  struct Run {
    std::string program;
    std::vector<std::string> args;
    const char* shown;  // what the terminal shows of a name
  };
  // A run appears once per text it must show, so several options run more than once.
  for (const Run& run : {Run{"unvek", {"-l", "NAMES.VEK"}, " nl?Extracting: C:\\FAKE\\spoof.txt"},
                         Run{"unvek", {"-L", "NAMES.VEK"}, "File Name: cr?B.TXT"},
                         Run{"unvek", {"-t", "NAMES.VEK"}, "ok      cr?B.TXT"},
                         Run{"unvek", {"-t", "NAMES.VEK"}, "FAILED  crc?ERROR-fake.TXT"},
                         Run{"unvek", {"-r", "NAMES.VEK"}, "Unsafe name in archive: 'nl?Extracting: "},
                         Run{"unvek", {"-r", "NAMES.VEK"}, "Extracting: C:\\cr?B.TXT"},
                         Run{"unvek", {"-r", "NAMES.VEK"}, "ERROR: File crc?ERROR-fake.TXT fails"},
                         Run{"sfx-plain", {"-r"}, "Extracting: C:\\cr?B.TXT"},
                         Run{"sfx-plain", {"-r"}, "Unsafe name in archive: 'nl?Extracting: "}}) {
    ProcessOptions options;
    options.cwd = drive.path();
    options.env["VEMO_DRIVE_C"] = drive.path();
    options.argv0 = run.program == "unvek" ? "unvek" : "FIX.EXE";
    // Standard output is a pseudo-terminal, the case in which control characters in names are
    // shown as '?'.
    options.output_on_terminal = true;
    const ProcessResult r = run_process(bin_path(run.program), run.args, options);
    const std::string label = run.program + " " + run.args[0];
    EXPECT_NE(r.out.find(run.shown), std::string::npos) << label << ": " << r.out;
    // Every line the terminal shows is one the program wrote.
    EXPECT_EQ(r.out.find("\nExtracting: C:\\FAKE"), std::string::npos) << label << ": " << r.out;
    EXPECT_EQ(r.out.find("\nERROR-fake"), std::string::npos) << label << ": " << r.out;
    // A raw carriage return would let the rest of a name overwrite the start of its line.
    EXPECT_EQ(r.out.find("cr\rB"), std::string::npos) << label << ": " << r.out;
  }
  // The file on disk keeps its exact name with the carriage return; only what is shown changes.
  EXPECT_EQ(read_file(drive / "cr\rB.TXT"), "bravo");
  // Without a terminal the listing carries the forged name's exact bytes, line feed included.
  const ProcessResult piped = unvek({"-l", "NAMES.VEK"});
  EXPECT_NE(piped.out.find(" " + forged + "\n"), std::string::npos) << piped.out;
}

}  // namespace
