// vek2exe --fixpack reads the payload as the installer will, with the
// installer's own list reader, and refuses a fix pack that could not install
// as its author meant (unless --force); a payload file that no entry names is
// only a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

const char GOOD_LIST[] =
    "installAbsolute:D:\\PROD preinstallBackup:query\n"
    "buildName:calc.exe\n"
    "buildName:mathlib.dll relativePath:bin\n";

const char NOT_WRITTEN[] =
    "vek2exe: FIX.EXE not written: correct the fix pack, or write it anyway with --force\n";

class Vek2exeCheck : public ::testing::Test {
 protected:
  // Every case writes a self-extractor, or would with --force.
  void SetUp() override {
    if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs are too large in this build";
  }

  // A fix pack's payload: the list (none when empty), the tools but those
  // left out, the post-extraction command and the product files.
  void pack(const std::string& service_list, const std::vector<std::string>& left_out = {},
            const std::vector<PackMember>& extra = {}, PackMethod list_method = PackMethod::stored) {
    std::vector<uint8_t> out;
    pack_magic(out);
    if (!service_list.empty()) pack_member(out, member("svcinst.lis", service_list), list_method);
    for (const char* tool : {"vek.exe", "UNVEK.EXE", "vek2exe.exe"})
      if (std::find(left_out.begin(), left_out.end(), tool) == left_out.end())
        pack_member(out, member(tool, "a tool"), PackMethod::stored);
    pack_member(out, member("postext.cmd", "echo done\n"), PackMethod::stored);
    pack_member(out, member("calc.exe", "new calc"), PackMethod::stored);
    pack_member(out, member("MATHLIB.DLL", "new lib", "bin\\"), PackMethod::stored);
    for (const PackMember& m : extra) pack_member(out, m, PackMethod::stored);
    pack_end(out);
    write_file(dir / "FIX.VEK", out);
  }
  ProcessResult convert(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"-q", "--fixpack"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("FIX.VEK");
    args.push_back("FIX.EXE");
    ProcessOptions process;
    process.cwd = dir.path();
    process.unset_env = {"VEMO_DRIVE_C", "TMP", "TEMP"};
    return run_process(bin_path("vek2exe"), args, process);
  }
  // Nothing but the archive and what vek2exe wrote: no temporary file.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
};

TEST_F(Vek2exeCheck, ASoundFixPackIsWrittenWithoutAWord) {
  for (const PackMethod method : {PackMethod::stored, PackMethod::compressed}) {
    pack(GOOD_LIST, {}, {}, method);
    const ProcessResult r = convert();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(), (std::vector<std::string>{"FIX.EXE", "FIX.VEK"}));
    std::filesystem::remove(dir / "FIX.EXE");
  }
}

// Each mistake is named, and the fix pack is not written; --force writes it
// all the same, naming the same problems.
TEST_F(Vek2exeCheck, MistakesRefuseTheFixPack) {
  const std::string utf8_list = std::string(GOOD_LIST) + "buildName:gr\xC3\xBCn.dll\n";
  const struct {
    const char* label;
    std::string list;
    std::vector<std::string> left_out;
    std::vector<PackMember> extra;
    std::string err;  // before the closing line
  } cases[] = {
      {"a misspelled relativePath",
       "installAbsolute:D:\\PROD\nbuildName:calc.exe\nbuildName:mathlib.dll relativePath:bni\n",
       {},
       {},
       "vek2exe: svcinst.lis: the entry bni\\mathlib.dll names no file of the payload (a misspelled "
       "name or relativePath?)\n"
       "vek2exe: warning: no entry of svcinst.lis names the payload file bin\\MATHLIB.DLL\n"},
      {"an unknown key", std::string(GOOD_LIST) + "preinstalBackup:yes\n", {}, {},
       "vek2exe: svcinst.lis:4: unknown key 'preinstalBackup' (keys are spelled as in the guide, with "
       "case); the pair is ignored\n"},
      {"no install key", "buildName:calc.exe\nbuildName:mathlib.dll relativePath:bin\n", {}, {},
       "vek2exe: svcinst.lis: no install key (installAbsolute, installEnvKey, installRUNDAL or "
       "installQUMINST) says where the product is installed\n"},
      {"a list in UTF-8", utf8_list, {}, {member("gr\x81n.dll", "cp850 name")},
       "vek2exe: svcinst.lis:4: the list is written in UTF-8, but it is read as code page 850, so names "
       "with letters beyond ASCII will not match; convert it with iconv -f UTF-8 -t CP850\n"
       "vek2exe: svcinst.lis: the entry gr\xC3\xBCn.dll names no file of the payload (a misspelled name "
       "or relativePath?)\n"
       "vek2exe: warning: no entry of svcinst.lis names the payload file gr\x81n.dll\n"},
      {"a tool left out", GOOD_LIST, {"UNVEK.EXE"}, {},
       "vek2exe: the payload holds no unvek.exe: the installer makes the backup with it\n"},
      {"no service list", "", {}, {},
       "vek2exe: the payload holds no service list (svcinst.lis): the installer cannot run\n"},
  };
  for (const auto& c : cases) {
    pack(c.list, c.left_out, c.extra);
    ProcessResult r = convert();
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(r.err, c.err + NOT_WRITTEN) << c.label;
    EXPECT_EQ(entries(), (std::vector<std::string>{"FIX.VEK"})) << c.label;

    r = convert({"--force"});
    EXPECT_EQ(r.exit_code, 0) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    EXPECT_TRUE(file_exists(dir / "FIX.EXE")) << c.label;
    std::filesystem::remove(dir / "FIX.EXE");
  }
}

// A payload file no entry names is a warning only: the backup cannot know
// of it from the list, but the fix pack may mean to add it.
TEST_F(Vek2exeCheck, AFileNoEntryNamesIsAWarning) {
  pack(GOOD_LIST, {}, {member("convert.dll", "new plugin", "plugins\\")});
  const ProcessResult r = convert();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "vek2exe: warning: no entry of svcinst.lis names the payload file plugins\\convert.dll\n");
  EXPECT_TRUE(file_exists(dir / "FIX.EXE"));
}

}  // namespace
