// The one-line hints on the error output about a drive mapping that cannot
// be what the user meant; standard output keeps the stub's own texts.
#include <gtest/gtest.h>

#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

// Two copies of the same stub are written, one under the directory mapped as C: and one outside
// every mapping, so the last case can start on no drive while the others start on C:.
TEST(StubHints, MappingProblemsAreNamedOnTheErrorOutput) {
  TempDir root;
  make_dirs(root / "c");
  make_dirs(root / "elsewhere");
  const std::vector<uint8_t> exe = self_extractor(stored_archive({member("A.TXT", "alpha")}));
  write_file(root / "c/FIX.EXE", exe);
  write_file(root / "elsewhere/FIX.EXE", exe);
  const std::string listed = " A.TXT\n";
  const struct {
    const char* what;
    std::map<std::string, std::string> env;
    std::string cwd;
    std::string hint;  // the whole error output
    bool lists;
  } cases[] = {
      {"a sound mapping gives no hint", {{"VEMO_DRIVE_C", root / "c"}}, root / "c", "", true},
      {"relative drive",
       {{"VEMO_DRIVE_C", root / "c"}, {"VEMO_DRIVE_D", "relative/dir"}},
       root / "c",
       "hint: VEMO_DRIVE_D=relative/dir is not an absolute path and is ignored\n",
       true},
      {"unmapped boot drive",
       {{"VEMO_DRIVE_C", root / "c"}, {"VEMO_BOOT_DRIVE", "e"}},
       root / "c",
       "hint: VEMO_BOOT_DRIVE names E:, which is not mapped (set VEMO_DRIVE_E)\n",
       true},
      {"current directory on no drive",
       {{"VEMO_DRIVE_C", root / "c"}},
       root / "elsewhere",
       "hint: " + root / "elsewhere" +
           " lies on no Vemo drive; start in a directory below one (VEMO_DRIVE_C, / when unset)\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessOptions options;
    options.argv0 = "FIX.EXE";
    options.cwd = c.cwd;
    options.env = c.env;
    // The test's own environment could carry these variables and add a hint; each is unset unless
    // the case sets it itself, which the next line ensures, so every case sees only its own
    // mapping.
    options.unset_env = {"VEMO_DRIVE_D", "VEMO_BOOT_DRIVE", "TMP", "TEMP"};
    for (const auto& [name, value] : c.env) std::erase(options.unset_env, name);
    const ProcessResult r = run_process(bin_path("sfx-plain"), {"-l"}, options);
    EXPECT_EQ(r.err, c.hint);
    // Hints belong on the error output only: standard output must never contain one, and it holds
    // the member listing only in the cases where the current directory lies on a mapped drive.
    EXPECT_EQ(r.out.find("hint"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(listed) != std::string::npos, c.lists) << r.out;
  }
}

}  // namespace
