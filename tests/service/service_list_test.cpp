// The service list reader: keys, quoting, comments, line numbering, file
// entries and their paths, growth of the list, fixed rooms, fatal stops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "service/service_state.h"
#include "service/text_utils.h"
#include "tests/support/child.h"
#include "tests/support/test_support.h"

namespace {

// Calls host_init again with a one-element argv, after SetUp has set the directory and D: mapping,
// and again after TearDown restores them.
void reinit_host() {
  char name[] = "service_list_test";
  char* argv[] = {name, nullptr};
  host_init(1, argv);
}


// The three entry fields a test compares; the defaulted == compares all three, and PrintTo lets
// gtest print a failing entry.
struct EntryView {
  std::string name;
  std::string path;
  std::string change_level;
  bool operator==(const EntryView&) const = default;
};

// gtest finds this overload by argument-dependent lookup, since it sits in EntryView's namespace.
void PrintTo(const EntryView& e, std::ostream* os) {
  *os << "{" << e.name << ", " << e.path << ", " << e.change_level << "}";
}

// The installer as it stands before the list is read: drive D: is a
// temporary directory and D:\WORK the work directory.
class ServiceListTest : public ::testing::Test {
 protected:
  // D: must be mapped and the directory changed before reinit_host, so the host resolves D:\WORK
  // to the temporary directory.
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    old_cwd_ = cwd;
    free(cwd);
    make_dirs(drive_ / "WORK");
    setenv("VEMO_DRIVE_D", drive_.path().c_str(), 1);
    ASSERT_EQ(chdir((drive_ / "WORK").c_str()), 0);
    reinit_host();
    reset_state();
  }
  // A fresh installer state for the next list.
  void reset_state() {
    // service_list_path is the file read_list writes, and backup_path is the default that an empty
    // defaultBackup value leaves in place.
    state = ServiceState();
    state.command_name = "FIX.EXE";
    state.work_directory = "D:\\WORK";
    state.install_path = state.work_directory;
    state.service_list_path = "D:\\WORK\\svcinst.lis";
    state.backup_path = "D:\\WORK\\svcbak";
    list.assign(state.capacity, ServiceFileEntry());
  }
  void TearDown() override {
    // Only variables set through set_variable are unset here; the others a test touches are not
    // restored.
    for (const auto& name : variables_) unsetenv(name.c_str());
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    unsetenv("VEMO_DRIVE_D");
    reinit_host();
  }
  // Records each name so TearDown can unset it.
  void set_variable(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    variables_.push_back(name);
  }
  // Reads a list of this text; returns what was printed.
  std::string read_list(const std::string& text) {
    write_file(drive_ / "WORK/svcinst.lis", text);
    // Only output is captured; a list that ends the process has to go through run_in_child
    // instead.
    return captured([&] { read_service_list(state.service_list_path, state, list); });
  }
  std::vector<EntryView> entries() const {
    // Only the first entry_index slots are filled entries; list itself may be longer.
    std::vector<EntryView> result;
    for (int32_t i = 0; i < state.entry_index; ++i)
      result.push_back({list[i].name, list[i].path, list[i].change_level});
    return result;
  }
  std::string header() const {
    // Joins the five header fields so each case is checked with one comparison.
    return "svc=" + state.service_name + " prod=" + state.product_name +
           " ver=" + state.product_version + " min=" + state.minimum_version +
           " lvl=" + state.product_level;
  }

  TempDir drive_;
  std::string old_cwd_;
  std::vector<std::string> variables_;
  // The installer's one record, which select_level_path reads as well.
  ServiceState& state = service_state;
  ServiceFileList list;
};

// The header when no header key took effect.
const char* const EMPTY_HEADER = "svc= prod= ver= min= lvl=";

struct HeaderCase {
  std::string list;
  std::string header;
};

TEST_F(ServiceListTest, HeaderKeysQuotingAndComments) {
  // A value ends at a blank, CR or "#" comment. Keys are case-sensitive; single quotes group
  // nothing; double quotes keep blanks and colons, and an unclosed quote runs to the line's end. A
  // blank right after the colon leaves the value empty, an empty value does not clear an earlier
  // one, and a 100-character unknown key does not stop the rest of the line.
  const HeaderCase cases[] = {
      {"serviceName:sp1\n", "svc=sp1 prod= ver= min= lvl="},
      {"productName:\"Sample Product\"\n", "svc= prod=Sample Product ver= min= lvl="},
      {"productVersion:12  productLevel:42\n", "svc= prod= ver=12 min= lvl=42"},
      {"minimumVersion::11\n", "svc= prod= ver= min=11 lvl="},
      {"productName:abc #note\n", "svc= prod=abc ver= min= lvl="},
      {"  # productName:X\n#productName:Y\n\n \t\n", EMPTY_HEADER},
      {"ProductName:X productname:Y\n", EMPTY_HEADER},
      {"productName:'two words'\n", "svc= prod='two ver= min= lvl="},
      {"productName:\"a:b c\" productVersion:1\n", "svc= prod=a:b c ver=1 min= lvl="},
      {"productName:\"\"\"quoted\"\n", "svc= prod=quoted ver= min= lvl="},
      {"productName:\"runs to the end\n", "svc= prod=runs to the end ver= min= lvl="},
      {"productName: spaced\n", EMPTY_HEADER},
      {"productName\n", EMPTY_HEADER},
      {"productName:\n", EMPTY_HEADER},
      {"serviceName:a\nserviceName:b\nserviceName:\n", "svc=b prod= ver= min= lvl="},
      {"productName:abc\r\nproductVersion:7\r\n", "svc= prod=abc ver=7 min= lvl="},
      {"\t productName:x\tproductLevel:y \r\n", "svc= prod=x ver= min= lvl=y"},
      {":productName:x\n", EMPTY_HEADER},  // an empty key ends the line
      {std::string(100, 'k') + ":v productName:ok\n", "svc= prod=ok ver= min= lvl="},
  };
  for (const auto& c : cases) {
    reset_state();
    std::string printed = read_list(c.list);
    EXPECT_EQ(header(), c.header) << c.list;
    EXPECT_EQ(printed, "") << c.list;
    EXPECT_FALSE(service_state.install_path_found) << c.list;
    EXPECT_EQ(state.entry_index, 0) << c.list;
  }
}

// The mistakes an author makes are collected, each with its line, and
// named on the error output when installing; a sound list has none.
TEST_F(ServiceListTest, MistakesAreNamedWithTheirLine) {
  // The install line opens most cases so that the missing-install-key problem appears only where
  // it is meant to.
  const std::string install = "installAbsolute:D:\\PROD\n";
  const struct {
    std::string list;
    std::vector<std::string> problems;
  } cases[] = {
      {install + "productName:\"Sample Product\" productVersion:12  productLevel:42\n# comment \xC3\xBC\n",
       {}},
      {install + "preinstalBackup:query\nProductName:x buildName:a.exe\n",
       {"svcinst.lis:2: unknown key 'preinstalBackup' (keys are spelled as in the guide, with case); "
        "the pair is ignored",
        "svcinst.lis:3: unknown key 'ProductName' (keys are spelled as in the guide, with case); the "
        "pair is ignored"}},
      {"\ninstallAbsolute:D:\\My PROD\n",
       {"svcinst.lis:2: the value of installAbsolute ends at a blank ('D:\\My'), and 'PROD' after it "
        "is no key; write a value with blanks in double quotes: installAbsolute:\"D:\\My PROD\""}},
      {install + "buildName:a.exe installName:My Docs\\a.exe changeLevel:2\n",
       {"svcinst.lis:2: the value of installName ends at a blank ('My'), and 'Docs\\a.exe' after it is "
        "no key; write a value with blanks in double quotes: installName:\"My Docs\\a.exe\""}},
      {"instalAbsolute:D:\\PROD\n",
       {"svcinst.lis:1: unknown key 'instalAbsolute' (keys are spelled as in the guide, with case); the "
        "pair is ignored",
        "svcinst.lis: no install key (installAbsolute, installEnvKey, installRUNDAL or installQUMINST) "
        "says where the product is installed"}},
      {install + "buildName:gr\xC3\xBCn.dll\n",
       {"svcinst.lis:2: the list is written in UTF-8, but it is read as code page 850, so names with "
        "letters beyond ASCII will not match; convert it with iconv -f UTF-8 -t CP850"}},
      {install + "buildName:gr\x81n.dll\n", {}},  // code page 850
  };
  for (const auto& c : cases) {
    reset_state();
    read_list(c.list);
    std::vector<std::string> texts;
    // Each problem is turned into text with the file name given here, which prefixes its line
    // number.
    for (const ServiceListProblem& problem : state.list_problems)
      texts.push_back(service_list_problem_text(problem, "svcinst.lis"));
    EXPECT_EQ(texts, c.problems) << c.list;
  }
}

TEST_F(ServiceListTest, ValuesLongerThanTheirFieldAreCut) {
  // Each value is cut to its field: the service name to 571 characters, the product name to 255,
  // and both versions and the level to 19. The later keys on the third line are still read.
  read_list("serviceName:" + std::string(600, 's') + "\nproductName:" + std::string(300, 'p') +
            "\nproductVersion:" + std::string(30, 'v') + " minimumVersion:" + std::string(30, 'm') +
            " productLevel:" + std::string(30, 'l') + "\n");
  EXPECT_EQ(state.service_name, std::string(571, 's'));
  EXPECT_EQ(state.product_name, std::string(255, 'p'));
  EXPECT_EQ(state.product_version, std::string(19, 'v'));
  EXPECT_EQ(state.minimum_version, std::string(19, 'm'));
  EXPECT_EQ(state.product_level, std::string(19, 'l'));
}

TEST_F(ServiceListTest, ALineLongerThanOneReadComesInPieces) {
  // The first read takes 1023 characters; the rest is a line of its own.
  std::string first = "productName:" + std::string(1023 - 12, 'a');
  read_list(first + "productVersion:7\n");
  EXPECT_EQ(state.product_name, std::string(255, 'a'));
  EXPECT_EQ(state.product_version, "7");
}

struct BackupCase {
  const char* list;
  bool query;
  bool wanted;
};

// No key, an empty value or yes in any case wants a backup. query in any case sets only
// backup_query, and any other word, even yess, sets neither. On one line the last pair wins.
TEST_F(ServiceListTest, PreinstallBackupSetsBothFlags) {
  const BackupCase cases[] = {
      {"", false, true},
      {"preinstallBackup:\n", false, true},
      {"preinstallBackup:yes\n", false, true},
      {"preinstallBackup:Yes\n", false, true},
      {"preinstallBackup:YES\n", false, true},
      {"preinstallBackup:no\n", false, false},
      {"preinstallBackup:yess\n", false, false},
      {"preinstallBackup:query\n", true, false},
      {"preinstallBackup:Query\n", true, false},
      {"preinstallBackup:no preinstallBackup:query\n", true, false},
  };
  for (const auto& c : cases) {
    reset_state();
    read_list(c.list);
    EXPECT_EQ(service_state.backup_query, c.query) << c.list;
    EXPECT_EQ(service_state.backup_wanted, c.wanted) << c.list;
  }
}

TEST_F(ServiceListTest, DefaultBackupLiesInTheWorkDirectoryWithoutExtension) {
  // The last part loses its extension, slashes become backslashes and the path is taken from the
  // work directory with ".." resolved. A dot in a directory name is kept, and an empty value keeps
  // the default.
  const std::pair<const char*, const char*> cases[] = {
      {"defaultBackup:bk.old\n", "D:\\WORK\\bk"},
      {"defaultBackup:sub/bk\n", "D:\\WORK\\sub\\bk"},
      {"defaultBackup:a.b/c\n", "D:\\WORK\\a.b\\c"},
      {"defaultBackup:..\\up\n", "D:\\up"},
      {"defaultBackup:\n", "D:\\WORK\\svcbak"},
  };
  for (const auto& [text, path] : cases) {
    reset_state();
    read_list(text);
    EXPECT_EQ(state.backup_path, path) << text;
  }
}

struct InstallCase {
  std::string list;
  std::string install_path;
  bool found;
};

TEST_F(ServiceListTest, InstallAbsoluteEnvKeyAndRelPath) {
  set_variable("VEMO_PROD", "D:\\PROD\\");
  set_variable("VEMO_PROD_SLASHES", "D:/PROD");
  unsetenv("VEMO_UNSET");
  // Slashes become backslashes and %VAR% is expanded. installRelPath counts only after a path is
  // set, and it appends with one backslash even after a trailing slash. installEnvKey drops the
  // variable's trailing backslash and blanks around the name, but not its slashes. A later install
  // key replaces an earlier one, though an unset variable leaves the earlier path.
  const InstallCase cases[] = {
      {"installAbsolute:c:/prod\n", "c:\\prod", true},
      {"installAbsolute:%VEMO_PROD%bin\n", "D:\\PROD\\bin", true},
      {"installAbsolute:\n", "D:\\WORK", false},
      {"installRelPath:sub\n", "D:\\WORK", false},
      {"installRelPath:sub\ninstallAbsolute:c:/prod\n", "c:\\prod", true},
      {"installAbsolute:c:/prod\ninstallRelPath:sub\n", "c:\\prod\\sub", true},
      {"installAbsolute:c:/prod installRelPath:a/ installRelPath:b\n", "c:\\prod\\a\\b", true},
      {"installEnvKey:VEMO_PROD\n", "D:\\PROD", true},
      {"installEnvKey:\" VEMO_PROD \"\n", "D:\\PROD", true},
      {"installEnvKey:VEMO_PROD_SLASHES\n", "D:/PROD", true},  // no separator fix here
      {"installEnvKey:\n", "D:\\WORK", false},
      {"installAbsolute:c:/a\ninstallAbsolute:c:/b\n", "c:\\b", true},
      {"installAbsolute:c:/a\ninstallEnvKey:VEMO_UNSET\n", "c:\\a", true},
  };
  for (const auto& c : cases) {
    reset_state();
    read_list(c.list);
    EXPECT_EQ(state.install_path, c.install_path) << c.list;
    EXPECT_EQ(service_state.install_path_found, c.found) << c.list;
  }
}

TEST_F(ServiceListTest, AnUnsetInstallVariableIsReported) {
  unsetenv("VEMO_UNSET");
  std::string printed = read_list("installEnvKey:VEMO_UNSET\n");
  // The message names the variable, the path is not found, and install_path keeps the work
  // directory.
  EXPECT_EQ(printed,
            "\nThe installation path environment variable, 'VEMO_UNSET', has no value."
            "Service installation is unable to continue.\n");
  EXPECT_FALSE(service_state.install_path_found);
  EXPECT_EQ(state.install_path, "D:\\WORK");
}

TEST_F(ServiceListTest, InstallPathKeepsItsRoomAfterAppends) {
  // install_path holds 260 characters: "D:\" plus 257. In the second case, 3 + 250 + 1 + 6 = 260,
  // so an append is cut to the same room.
  read_list("installAbsolute:D:\\" + std::string(300, 'p') + "\n");
  EXPECT_EQ(state.install_path, "D:\\" + std::string(257, 'p'));
  reset_state();
  read_list("installAbsolute:D:\\" + std::string(250, 'p') +
            "\ninstallRelPath:" + std::string(50, 'r') + "\n");
  EXPECT_EQ(state.install_path, "D:\\" + std::string(250, 'p') + "\\" + std::string(6, 'r'));
}

struct EntryCase {
  std::string list;
  std::vector<EntryView> entries;
};

TEST_F(ServiceListTest, EntriesAndTheirPaths) {
  // Each buildName starts an entry, and path is relativePath joined with installName, or else the
  // name; the key order on a line does not matter. Double slashes collapse and ".." resolves. A
  // repeated key on a line starts a new entry, and a new line ends the current one. A change level
  // alone counts when another line follows, but not as the last line. Empty values make nothing.
  const EntryCase cases[] = {
      {"# comments and blanks only\n\n  \n", {}},
      {"buildName:a.exe\n", {{"a.exe", "a.exe", ""}}},
      {"relativePath:bin buildName:b.exe\n", {{"b.exe", "bin\\b.exe", ""}}},
      {"buildName:b.exe relativePath:bin\n", {{"b.exe", "bin\\b.exe", ""}}},
      {"installName:x\\c.exe buildName:c.exe\n", {{"c.exe", "x\\c.exe", ""}}},
      {"installName:x/c.exe relativePath:r\n", {{"", "r\\x\\c.exe", ""}}},
      {"relativePath:r installName:x//c.exe\n", {{"", "r\\x\\c.exe", ""}}},
      {"buildName:a relativePath:r\\..\\s\n", {{"a", "s\\a", ""}}},
      {"buildName:a buildName:b\n", {{"a", "a", ""}, {"b", "b", ""}}},
      {"buildName:a\n# between\nbuildName:b\n", {{"a", "a", ""}, {"b", "b", ""}}},
      {"buildName:a\nrelativePath:r\n", {{"a", "a", ""}}},  // a new line, a new entry
      {"buildName:a installName:x installName:y\n", {{"a", "x", ""}, {"", "y", ""}}},
      {"relativePath:r1 relativePath:r2 buildName:b\n", {{"", "r1", ""}, {"b", "r2\\b", ""}}},
      {"buildName:a changeLevel:L1\n", {{"a", "a", "L1"}}},
      {"changeLevel:L0\nbuildName:a\n", {{"", "", "L0"}, {"a", "a", ""}}},
      {"buildName:a\nchangeLevel:L0\n", {{"a", "a", ""}}},  // an incomplete last entry
      {"buildName:a\nchangeLevel:\n", {{"a", "a", ""}}},
      {"buildName:\ninstallName:\nrelativePath:\n", {}},
      {"buildName:a\ninstallAbsolute:c:\\p\nbuildName:b\n", {{"a", "a", ""}, {"b", "b", ""}}},
  };
  for (const auto& c : cases) {
    reset_state();
    read_list(c.list);
    EXPECT_EQ(entries(), c.entries) << c.list;
  }
}

TEST_F(ServiceListTest, EachPieceOfALongLineCountsAsALine) {
  // Padding with blanks makes the first piece exactly 1023 characters, so relativePath, arriving
  // in the second piece, joins b rather than a.
  std::string first = "buildName:a";
  first += std::string(1023 - first.size(), ' ');
  read_list(first + "relativePath:r buildName:b\n");
  EXPECT_EQ(entries(), (std::vector<EntryView>{{"a", "a", ""}, {"b", "r\\b", ""}}));
}

TEST_F(ServiceListTest, EntryFieldsAreCutToTheirRoom) {
  // The name and its path are cut to 255 characters and the change level to 19. An installName
  // path holds 260, and 200 + 1 + 59 = 260 for the joined path.
  read_list("buildName:" + std::string(300, 'n') + " changeLevel:" + std::string(30, 'c') +
            "\ninstallName:" + std::string(300, 'i') + "\nrelativePath:" + std::string(200, 'r') +
            " buildName:" + std::string(100, 'b') + "\n");
  ASSERT_EQ(state.entry_index, 3);
  EXPECT_EQ(list[0].name, std::string(255, 'n'));
  EXPECT_EQ(list[0].path, std::string(255, 'n'));
  EXPECT_EQ(list[0].change_level, std::string(19, 'c'));
  EXPECT_EQ(list[1].path, std::string(260, 'i'));
  EXPECT_EQ(list[2].path, std::string(200, 'r') + "\\" + std::string(59, 'b'));
}

TEST_F(ServiceListTest, TheListGrowsPastItsCapacityKeepingItsEntries) {
  // The capacity doubles only as needed: 256 entries fit, 257 need 512 and 600 need 1024. Every
  // earlier entry must survive each growth.
  for (int count : {256, 257, 600}) {
    reset_state();
    std::string text;
    for (int i = 0; i < count; ++i) text += "buildName:f" + std::to_string(i) + "\n";
    read_list(text);
    ASSERT_EQ(state.entry_index, count);
    uint32_t expected_capacity = count <= 256 ? 256 : count <= 512 ? 512 : 1024;
    EXPECT_EQ(state.capacity, expected_capacity);
    EXPECT_GE(list.size(), expected_capacity);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(list[i].name, "f" + std::to_string(i));
      ASSERT_EQ(list[i].path, "f" + std::to_string(i));
    }
  }
}

TEST_F(ServiceListTest, GrowthWithinOneLine) {
  // 255 entries, then a line whose second name starts entry 257.
  std::string text;
  // These fill slots 0 to 254; x takes slot 255, the last of the first capacity.
  for (int i = 0; i < 255; ++i) text += "buildName:f" + std::to_string(i) + "\n";
  read_list(text + "buildName:x buildName:y\n");
  ASSERT_EQ(state.entry_index, 257);
  EXPECT_EQ(state.capacity, 512u);
  EXPECT_EQ(list[255].name, "x");
  EXPECT_EQ(list[256].name, "y");
}

TEST_F(ServiceListTest, FatalStops) {
  // The file comes from the support header's run_in_child, since these calls end the process. An
  // empty name stops with exit code 255.
  ProcessResult no_name = run_in_child([&] { read_service_list("", state, list); });
  EXPECT_EQ(no_name.exit_code, 255);
  EXPECT_EQ(no_name.out.rfind("FIX.EXE: No service package list file was provided.\n"
                              "\nPlease fix any errors and resubmit.\n",
                              0),
            0u)
      << no_name.out;
  EXPECT_NE(no_name.out.find("Abnormal termination."), std::string::npos);

  ProcessResult missing =
      run_in_child([&] { read_service_list("D:\\WORK\\missing.lis", state, list); });
  // A missing file stops with exit code 2, and the message carries host_error_text for that same
  // number.
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.out.rfind("FIX.EXE: Unable to open service list file D:\\WORK\\missing.lis.\n" +
                                  host_error_text(2) + "\n\nPlease fix any errors and resubmit.\n",
                              0),
            0u)
      << missing.out;
}

}  // namespace
