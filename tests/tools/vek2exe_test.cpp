// vek2exe: self-extractors that run directly on Linux, which stubs it takes,
// refusals that leave no file behind, and the options.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "sfx/archive.h"
#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

// Every self-extractor made here puts the archive at this offset: the output is the stub, zero
// padding up to this offset, then the archive bytes unchanged, so an output's size is this value
// plus the archive's size.
constexpr uint32_t ELF_PAYLOAD_OFFSET = 149580;

// Each test gets a fresh temporary directory holding A.VEK, a stored archive of two members, one
// of them under SUB\.
class Vek2exe : public ::testing::Test {
 protected:
  void SetUp() override {
    archive = stored_archive({member("A.TXT", "alpha"), member("B.DAT", "bravo", "SUB\\")});
    write_file(dir / "A.VEK", archive);
  }
  // Runs vek2exe inside the temporary directory with VEMO_DRIVE_C removed, so a value from the
  // caller's environment cannot reach the conversion.
  ProcessResult convert(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.cwd = dir.path();
    options.unset_env = {"VEMO_DRIVE_C"};
    return run_process(bin_path("vek2exe"), args, options);
  }
  std::vector<uint8_t> bytes(const std::string& path) {
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
  }
  // Names directly in the temporary directory, sorted so that comparisons before and after a run
  // do not depend on the order the directory is read in.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
  // The bytes written to A.VEK, kept so that tests can compare the embedded payload against them.
  std::vector<uint8_t> archive;
};

TEST_F(Vek2exe, SelfExtractorRunsDirectly) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs are too large in this build";
  const ProcessResult made = convert({"-q", "A.VEK", "FIX.EXE"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "");

  const std::vector<uint8_t> exe = bytes(dir / "FIX.EXE");
  // The exact size also shows that nothing follows the archive.
  ASSERT_EQ(exe.size(), ELF_PAYLOAD_OFFSET + archive.size());
  EXPECT_TRUE(std::equal(archive.begin(), archive.end(), exe.begin() + ELF_PAYLOAD_OFFSET));
  // The header of the output records the same offset that the payload was found at.
  EXPECT_EQ(payload_offset_from_header(exe.data()), ELF_PAYLOAD_OFFSET);
  struct stat st;
  ASSERT_EQ(stat((dir / "FIX.EXE").c_str(), &st), 0);
  // umask can only be read by setting it, so the old mask is put back at once; with a mask of 022
  // the expected mode is 0755, and with 077 it is 0700.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

  ProcessOptions options;
  // The listing names the extractor by its argv[0], with the slash shown as a backslash, hence
  // ".\FIX.EXE" in the heading.
  options.argv0 = "./FIX.EXE";
  options.cwd = dir.path();
  options.unset_env = {"VEMO_DRIVE_C"};
  const ProcessResult listed = run_process(dir / "FIX.EXE", {"-l"}, options);
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  EXPECT_EQ(listed.out.find("Self Extracting File (.\\FIX.EXE) Table of Contents\n"), 0u)
      << listed.out;
  EXPECT_NE(listed.out.find(" SUB\\B.DAT\n"), std::string::npos);

  make_dirs(dir / "OUT");
  options.argv0 = "../FIX.EXE";
  options.cwd = dir / "OUT";
  const ProcessResult extracted = run_process(dir / "FIX.EXE", {"-d"}, options);
  EXPECT_EQ(extracted.exit_code, 0) << extracted.out;
  EXPECT_EQ(read_file(dir / "OUT/SUB/B.DAT"), "bravo");
}

TEST_F(Vek2exe, EmbeddedStubsAreTheBuiltOnes) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs are too large in this build";
  // Once without options for the plain stub, once with --fixpack for the fix-pack stub.
  for (const bool fixpack : {false, true}) {
    std::vector<std::string> args = {"A.VEK", "OUT.EXE"};
    // This archive is no fix pack: its check is passed over.
    if (fixpack) args.insert(args.begin(), {"--fixpack", "--force"});
    const ProcessResult made = convert(args);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_NE(made.out.find("OUT.EXE"), std::string::npos);  // a line says what was written
    const std::vector<uint8_t> stub = bytes(bin_path(fixpack ? "sfx-fixpack" : "sfx-plain"));
    const std::vector<uint8_t> exe = bytes(dir / "OUT.EXE");
    // The stub must fit before the offset, or the comparisons below would run past it.
    ASSERT_LE(stub.size(), ELF_PAYLOAD_OFFSET);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), exe.begin()));
    // Everything between the end of the stub and the payload offset is zero padding.
    EXPECT_TRUE(std::all_of(exe.begin() + stub.size(), exe.begin() + ELF_PAYLOAD_OFFSET,
                            [](uint8_t b) { return b == 0; }));
  }
}

// Only the project's own stubs are taken, padded to their offset; a file
// that is no stub of ours, or one grown past its offset, is refused.
TEST_F(Vek2exe, StubOptionTakesOnlyTheProjectsStubs) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs are too large in this build";
  for (const char* stub : {"sfx-plain", "sfx-fixpack"}) {
    const ProcessResult made = convert({"-q", "--stub", bin_path(stub), "A.VEK", "OWN.EXE"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::vector<uint8_t> exe = bytes(dir / "OWN.EXE");
    const std::vector<uint8_t> image = bytes(bin_path(stub));
    ASSERT_EQ(exe.size(), ELF_PAYLOAD_OFFSET + archive.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), exe.begin())) << stub;
  }

  // A 1000-byte buffer that starts with the DOS "MZ" signature but is no stub of this project.
  std::vector<uint8_t> mz(1000, 0x90);
  mz[0] = 'M';
  mz[1] = 'Z';
  write_file(dir / "MZ.BIN", mz);
  write_file(dir / "TEXT.TXT", "just some text\n");
  std::vector<uint8_t> grown = bytes(bin_path("sfx-plain"));
  // One zero byte past the offset, 149581 bytes, which is the size that the expected message
  // quotes.
  grown.resize(ELF_PAYLOAD_OFFSET + 1, 0);
  write_file(dir / "GROWN.BIN", grown);
  // Each refusal must leave this earlier file with its contents untouched.
  write_file(dir / "KEEP.EXE", "previous");
  const struct {
    std::string stub;
    std::string message;
  } cases[] = {
      {"MZ.BIN", "vek2exe: MZ.BIN is not a stub of this project"},
      {"TEXT.TXT", "vek2exe: TEXT.TXT is not a stub of this project"},
      {bin_path("unvek"), "is not a stub of this project"},
      {bin_path("vek2exe"), "the stub does not fit its header"},
      {"GROWN.BIN", "is 149581 bytes, but its header places the archive at offset 149580"},
  };
  for (const auto& c : cases) {
    const ProcessResult refused = convert({"--stub", c.stub, "A.VEK", "KEEP.EXE"});
    EXPECT_EQ(refused.exit_code, 1) << c.stub;
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_EQ(read_file(dir / "KEEP.EXE"), "previous");
  }
}

// A stub cut short keeps its ELF magic and its marker, and its header still
// fits; the self-extractor made from it would crash.  Only a whole stub, as
// long as it was built, is taken.
TEST_F(Vek2exe, StubOptionRefusesAStubThatIsNotWhole) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs are too large in this build";
  const std::vector<uint8_t> image = bytes(bin_path("sfx-plain"));
  write_file(dir / "KEEP.EXE", "previous");
  static constexpr char marker[] = VEMO_STUB_MARKER;
  // The search uses the marker without its terminating NUL; the cut then starts at the marker's
  // position plus sizeof marker plus 8, so the first cut still holds the whole marker.
  const size_t after_marker =
      static_cast<size_t>(std::search(image.begin(), image.end(), marker, marker + sizeof marker - 1) -
                          image.begin()) +
      sizeof marker + 8;
  ASSERT_LT(after_marker, image.size());
  // Three cuts: just past the marker, halfway to the full size, and one byte short of whole.
  for (const size_t size : {after_marker, (after_marker + image.size()) / 2, image.size() - 1}) {
    write_file(dir / "CUT.BIN", std::vector<uint8_t>(image.begin(), image.begin() + static_cast<long>(size)));
    const ProcessResult refused = convert({"--stub", "CUT.BIN", "A.VEK", "KEEP.EXE"});
    EXPECT_EQ(refused.exit_code, 1) << size;
    EXPECT_NE(refused.err.find("vek2exe: stub CUT.BIN is not whole (" + std::to_string(size) + " bytes"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(read_file(dir / "KEEP.EXE"), "previous");
  }
}

// The temporary file beside the output must not make a long output name
// too long: every name the file system takes is written.
TEST_F(Vek2exe, OutputNamesUpToTheFileSystemsLimit) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs are too large in this build";
  // Full name lengths including ".EXE"; for 255, the name is 251 'n' characters followed by
  // ".EXE".
  for (const size_t length : {249u, 250u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".EXE";
    const ProcessResult made = convert({"-q", "A.VEK", name});
    EXPECT_EQ(made.exit_code, 0) << length << ": " << made.err;
    EXPECT_TRUE(file_exists(dir / name)) << length;
    std::filesystem::remove(dir / name);
  }
  // Each output was removed above, so only A.VEK remains: no temporary file is left beside any of
  // them.
  EXPECT_EQ(entries(), (std::vector<std::string>{"A.VEK"}));
}

// Host paths arrive in UTF-8 and are used as given; the archive passes in
// blocks, so one larger than a block comes through whole.
TEST_F(Vek2exe, AbsoluteNonAsciiPathsAndLargeArchives) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs are too large in this build";
  // The folder name holds non-ASCII UTF-8 bytes and contains a space, and it is used as an
  // absolute path.
  const std::string folder = dir / "Kundenpaket \xC3\xBC\xE2\x82\xAC";
  make_dirs(folder);
  std::vector<uint8_t> large = archive;
  large.pop_back();
  large.pop_back();
  // Appends 3,000,000 patterned bytes, so the archive is far larger than one block of the copy.
  for (size_t i = 0; i < 3'000'000; ++i) large.push_back(static_cast<uint8_t>(i * 31 >> 3));
  write_file(folder + "/Gro\xC3\x9F.vek", large);
  // "--" ends the options, so both paths are taken as operands.
  const ProcessResult made = convert({"--", folder + "/Gro\xC3\x9F.vek", folder + "/\xC3\xA4.exe"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Without -q, a single line names the output as given and the payload offset.
  EXPECT_EQ(made.out, "vek2exe: " + folder + "/\xC3\xA4.exe written, archive at offset 149580\n");
  const std::vector<uint8_t> exe = bytes(folder + "/\xC3\xA4.exe");
  ASSERT_EQ(exe.size(), ELF_PAYLOAD_OFFSET + large.size());
  EXPECT_TRUE(std::equal(large.begin(), large.end(), exe.begin() + ELF_PAYLOAD_OFFSET));
}

// This test is not skipped when the stubs are too large: each refusal happens before any output
// would be written.
TEST_F(Vek2exe, RefusalsLeaveNoFileBehind) {
  write_file(dir / "NOT.VEK", "plain text, not an archive");
  const std::vector<std::string> before = entries();
  const std::vector<std::vector<std::string>> cases = {
      {"NOT.VEK", "X.EXE"},
      {"MISSING.VEK", "X.EXE"},
      {"A.VEK", "NO_SUCH_DIR/X.EXE"},
      {"--stub", "MISSING.BIN", "A.VEK", "X.EXE"},
  };
  for (const auto& args : cases) {
    const ProcessResult r = convert(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    // rfind with position 0 tests that the error starts with "vek2exe: ".
    EXPECT_EQ(r.err.rfind("vek2exe: ", 0), 0u) << r.err;
    // The directory listing is unchanged, so neither a partial output nor a temporary file
    // survives the refusal.
    EXPECT_EQ(entries(), before) << args[0];
  }
}

TEST_F(Vek2exe, UsageAndHelp) {
  const std::string usage_line = "Usage: vek2exe [-q] [--fixpack [--force]] [--stub FILE] ARCHIVE OUTPUT\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-z", "A.VEK", "X.EXE"}, {"A.VEK"}, {"A.VEK", "X.EXE", "Y.EXE"}, {"--stub"}, {}}) {
    const ProcessResult r = convert(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(usage_line), std::string::npos) << r.err;
  }
  const ProcessResult help = convert({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // --help prints the usage line at the start of standard output and exits 0, where the errors
  // above print it to standard error and exit 2.
  EXPECT_EQ(help.out.rfind(usage_line, 0), 0u);
  // None of these runs creates X.EXE.
  EXPECT_FALSE(file_exists(dir / "X.EXE"));
}

TEST_F(Vek2exe, TakesVemoPathsAsTheInstallerGivesThem) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs are too large in this build";
  ProcessOptions options;
  // Maps the drive W: onto the temporary directory, the way the paths below arrive.
  options.env["VEMO_DRIVE_W"] = dir.path();
  options.cwd = dir.path();
  const ProcessResult made =
      run_process(bin_path("vek2exe"), {"-q", "W:\\a.vek", "W:\\SVCBAK.EXE"}, options);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(bytes(dir / "SVCBAK.EXE").size(), ELF_PAYLOAD_OFFSET + archive.size());
}

}  // namespace
