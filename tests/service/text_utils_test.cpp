// Path and text utilities of the service installer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/ascii.h"
#include "host/host.h"
#include "service/text_utils.h"
#include "tests/support/test_support.h"

namespace {

void reinit_host() {
  char name[] = "service_text_test";
  char* argv[] = {name, nullptr};
  host_init(1, argv);
}

// Drive D: is a temporary directory; the tests work in D:\A\B unless they
// move elsewhere.
class NormalizePathTest : public ::testing::Test {
 protected:
  // Saves the starting directory, maps drive D: to the temporary directory through VEMO_DRIVE_D,
  // and enters D:\A\B. The mapping is set before enter() so the host_init that enter() runs
  // already sees it. getcwd with a null buffer allocates the copy that is freed here.
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    old_cwd_ = cwd;
    free(cwd);
    make_dirs(drive_ / "A/B");
    setenv("VEMO_DRIVE_D", drive_.path().c_str(), 1);
    enter("A/B");
  }
  // Undoes SetUp in reverse: removes the test's variables, returns to the saved directory, drops
  // the drive mapping and re-runs host_init, so the next test starts from the process's own state.
  void TearDown() override {
    for (const auto& name : variables_) unsetenv(name.c_str());
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    unsetenv("VEMO_DRIVE_D");
    reinit_host();
  }
  // The ASSERT here only leaves this helper, not the test. host_init is re-run after every chdir
  // so that later normalizations start from the directory just entered.
  void enter(const std::string& relative) {
    ASSERT_EQ(chdir((drive_ / relative).c_str()), 0);
    reinit_host();
  }
  // Each name is recorded so TearDown can unset it; setting the same name twice just records it
  // twice.
  void set_variable(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    variables_.push_back(name);
  }
  // Works on a copy and returns the result. size is the buffer size including the terminator, so
  // the default 261 allows at most 260 characters and a size of 10 allows 9.
  static std::string normalized(std::string text, size_t size = 261) {
    normalize_path(text, size);
    return text;
  }

  TempDir drive_;
  std::string old_cwd_;
  std::vector<std::string> variables_;
};

struct PathCase {
  const char* in;
  const char* out;
};

// The current directory is D:\A\B, so "..\X" goes up one level to D:\A\X. A trailing backslash is
// dropped, as in "D:\A\" giving D:\A. A run of three backslashes collapses to two.
TEST_F(NormalizePathTest, ResolvesReferencesAndSeparatorsBelowTheCurrentDirectory) {
  const PathCase cases[] = {
      {"", ""},
      {".", "D:\\A\\B"},
      {"..\\X", "D:\\A\\X"},
      {"..\\..\\X", "D:\\X"},
      {"..\\", "D:\\A"},
      {"D:\\A\\B\\..", "D:\\A"},
      {"D:\\A\\..", "D:"},
      {"\\A\\..", ""},
      {"A\\..", "A"},
      {"D:\\A\\B\\..\\..", "D:\\A\\B"},  // only one trailing reference
      {"A\\B\\..\\C", "A\\C"},
      {"D:\\A\\..\\C", "D:\\C"},
      {"B\\..\\C", "C"},
      {"D:\\..\\C", "C"},
      {"D:\\A\\B\\..\\..\\C", "D:\\C"},
      {".\\.\\A", "A"},
      {"..", ".."},
      {".A", ".A"},
      {".profile", ".profile"},
      {"A\\.\\B", "A\\B"},
      {"A\\.\\.\\B", "A\\B"},
      {"A\\.", "A"},
      {"A\\.\\.", "A"},
      {"A..\\.", "A.."},
      {"D:\\.", "D:"},
      {"D:\\A\\\\\\B", "D:\\A\\\\B"},
      {"D:\\A\\\\\\\\B", "D:\\A\\\\B"},
      {"C:\\", "C:"},
      {"D:\\A\\", "D:\\A"},
      {"\\\\\\", ""},
      {"d:\\Mixed\\Case", "d:\\Mixed\\Case"},
  };
  // The input is streamed with each failure so the failing case in the table can be identified.
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << "input " << c.in;
}

TEST_F(NormalizePathTest, AtTheRootTheRootKeepsOrLosesItsBackslashByStep) {
  enter("");
  EXPECT_EQ(normalized("."), "D:\\");  // the lone dot returns before any clean-up
  EXPECT_EQ(normalized("..\\X"), "D:\\X");
  EXPECT_EQ(normalized(".\\X"), "X");
}

// An undefined or empty variable expands to nothing, "%%" vanishes, and a value holding another
// reference is expanded again. A lone "%" with no closing partner stays as written.
TEST_F(NormalizePathTest, ExpandsEnvironmentReferences) {
  set_variable("FIXDIR", "C:\\FIX");
  set_variable("VEMO_OUTER", "%VEMO_INNER%\\X");
  set_variable("VEMO_INNER", "C:\\IN");
  set_variable("VEMO_EMPTY", "");
  unsetenv("VEMO_UNDEFINED");
  const PathCase cases[] = {
      {"%FIXDIR%\\BIN", "C:\\FIX\\BIN"},
      {"%VEMO_UNDEFINED%\\BIN", "\\BIN"},
      {"50%", "50%"},
      {"A%%B", "AB"},
      {"%VEMO_OUTER%", "C:\\IN\\X"},
      {"A%VEMO_EMPTY%B", "AB"},
      {"%FIXDIR%\\..", "C:"},
      {"fixdir%fixdir%", "fixdir"},  // names are exact
  };
  for (const auto& c : cases) EXPECT_EQ(normalized(c.in), c.out) << "input " << c.in;
}

// With the default size of 261, 300 L's are cut to 260. With size 5, "AB" plus expansion is cut to
// 4 characters: ABLL.
TEST_F(NormalizePathTest, ExpansionIsCutToTheBufferSize) {
  set_variable("VEMO_LONG", std::string(300, 'L'));
  EXPECT_EQ(normalized("%VEMO_LONG%"), std::string(260, 'L'));
  EXPECT_EQ(normalized("%VEMO_LONG%", 10), std::string(9, 'L'));
  EXPECT_EQ(normalized("AB%VEMO_LONG%", 5), "ABLL");
}

// Each expansion of VEMO_SELF appends one x, and expansion stops after MAX_EXPANSIONS rounds,
// leaving the reference itself in front. VEMO_GROW doubles on each round, but the buffer bound
// keeps the result at 260 characters or fewer.
TEST_F(NormalizePathTest, SelfReferenceStopsAfterTheExpansionLimit) {
  set_variable("VEMO_SELF", "%VEMO_SELF%x");
  EXPECT_EQ(normalized("%VEMO_SELF%"), "%VEMO_SELF%" + std::string(MAX_EXPANSIONS, 'x'));

  set_variable("VEMO_PING", "%VEMO_PONG%");
  set_variable("VEMO_PONG", "%VEMO_PING%");
  EXPECT_EQ(normalized("%VEMO_PING%"), "%VEMO_PING%");  // an even number of swaps

  set_variable("VEMO_GROW", "%VEMO_GROW%%VEMO_GROW%");
  std::string grown = normalized("%VEMO_GROW%");
  EXPECT_LE(grown.size(), 260u);
  EXPECT_EQ(grown.compare(0, 11, "%VEMO_GROW%"), 0);
}

// A name of MAX_VARIABLE_NAME characters still resolves. One character longer is treated as
// undefined and expands to nothing.
TEST_F(NormalizePathTest, OverlongVariableNamesAreNeverDefined) {
  std::string longest(MAX_VARIABLE_NAME, 'N');
  std::string too_long(MAX_VARIABLE_NAME + 1, 'N');
  set_variable(longest, "found");
  set_variable(too_long, "found");
  EXPECT_EQ(normalized("%" + longest + "%\\X"), "found\\X");
  EXPECT_EQ(normalized("%" + too_long + "%\\X"), "\\X");
}

// Six components of 50 characters joined by five slashes give a directory longer than 260
// characters. "." returns its first 260 characters, or 99 characters when the size is 100.
TEST_F(NormalizePathTest, AnOverlongCurrentDirectoryIsCutTo260Characters) {
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += (i ? "/" : "") + std::string(50, static_cast<char>('a' + i));
  make_dirs(drive_ / deep);
  enter(deep);
  std::string full;
  ASSERT_EQ(host_current_full_dir(full), HOST_OK);
  ASSERT_GT(full.size(), 260u);
  EXPECT_EQ(normalized("."), full.substr(0, 260));
  EXPECT_EQ(normalized(".", 100), full.substr(0, 99));
}

// The skip set is passed over first, then characters up to the delimiter are taken, and the
// position after the delimiter is returned. In "   serviceName:sp1" the colon sits at index 14, so
// the call returns 15. At the end of the line it keeps returning the line length with an empty
// field.
TEST(NextToken, TakesFieldsAlongALine) {
  std::string field;
  const std::string line = "   serviceName:sp1";
  EXPECT_EQ(next_token(line, 0, BLANK_SET, ":", field, 80), 15u);
  EXPECT_EQ(field, "serviceName");

  const std::string blanks = " \t  ";
  field = "old";
  EXPECT_EQ(next_token(blanks, 0, BLANK_SET, ":", field, 80), blanks.size());
  EXPECT_EQ(field, "");

  const std::string walk = "a:b:c";
  const std::pair<const char*, size_t> steps[] = {{"a", 2}, {"b", 4}, {"c", 5}, {"", 5}};
  size_t pos = 0;
  for (const auto& [token, next] : steps) {
    pos = next_token(walk, pos, BLANK_SET, ":", field, 80);
    EXPECT_EQ(field, token);
    EXPECT_EQ(pos, next);
  }
}

// A field of size 4 holds 3 characters, yet the position still moves past the whole token and its
// colon to 7. A null skip set is accepted.
TEST(NextToken, CutsALongTokenToTheFieldButWalksPastIt) {
  std::string field;
  EXPECT_EQ(next_token("abcdef:g", 0, "", ":", field, 4), 7u);
  EXPECT_EQ(field, "abc");
  EXPECT_EQ(next_token("abcdef", 0, nullptr, ":", field, 1), 6u);
  EXPECT_EQ(field, "");
}

struct EditCase {
  const char* in;
  const char* out;
};

// Stripping the last component cuts at the last backslash. Stripping an extension looks only at
// the last component, so "D:\A.B\C" stays unchanged.
TEST(PathEdits, StripLastComponentAndExtension) {
  const EditCase components[] = {
      {"D:\\A\\B.TXT", "D:\\A"}, {"D:\\X", "D:"}, {"NAME", "NAME"}, {"\\", ""}};
  for (const auto& c : components) {
    std::string text = c.in;
    EXPECT_EQ(strip_last_component(text), c.out) << c.in;
  }
  const EditCase extensions[] = {{"D:\\A\\B.OLD", "D:\\A\\B"},
                                 {"NAME.", "NAME"},
                                 {".X", ""},
                                 {"D:\\A.B\\C", "D:\\A.B\\C"},
                                 {"D:\\A\\B.C", "D:\\A\\B"},
                                 {"A.B.C", "A.B"},
                                 {"NAME", "NAME"}};
  for (const auto& c : extensions) {
    std::string text = c.in;
    EXPECT_EQ(strip_extension(text), c.out) << c.in;
  }
}

TEST(TextEdits, TrimText) {
  const EditCase blanks[] = {{" \t\v\f\n\r", ""}, {"  a b \r\n", "a b"}, {"ab", "ab"}, {"", ""}};
  for (const auto& c : blanks) {
    std::string text = c.in;
    EXPECT_EQ(trim_text(text), c.out);
  }
  std::string text = "xxaxbxx";
  EXPECT_EQ(trim_text(text, "x"), "axb");
}

// Pairs are merged left to right, each once: four backslashes become two and five become three.
// Unlike pairs such as "\/" are kept.
TEST(TextEdits, CollapseDoublesMergesEachPairOnce) {
  const EditCase cases[] = {{"\\\\\\\\", "\\\\"}, {"\\\\\\\\\\", "\\\\\\"}, {"A\\\\B", "A\\B"},
                            {"\\/", "\\/"},       {"//\\\\", "/\\"},        {"aa", "aa"}};
  for (const auto& c : cases) {
    std::string text = c.in;
    collapse_doubles(text, "\\/");
    EXPECT_EQ(text, c.out) << c.in;
  }
}

// Forward slashes become backslashes and doubled separators then merge, so "C:\/A" becomes C:\A.
TEST(TextEdits, FixSeparatorsAndTranslateChars) {
  const EditCase cases[] = {{"C:/A//B", "C:\\A\\B"}, {"C:\\/A", "C:\\A"}, {"a/b\\c", "a\\b\\c"}};
  for (const auto& c : cases) {
    std::string text = c.in;
    fix_separators(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
  std::string text = "a-b_c-";
  translate_chars(text, "-_", "+=");
  EXPECT_EQ(text, "a+b=c+");
}

// A count short of the source copies no terminator, so the rest of the destination stays. A count
// past the source copies the terminator and cuts the destination there. ascii_upper leaves byte
// 0xE9 alone.
TEST(TextEdits, CopyMappedCopiesTheTerminatorOnlyPastTheSource) {
  std::string value = "query";
  copy_mapped(value, value, value.size(), ascii_upper);
  EXPECT_EQ(value, "QUERY");

  std::string destination = "XXXXXX";
  copy_mapped("abc", destination, 2, ascii_upper);
  EXPECT_EQ(destination, "ABXXXX");
  copy_mapped("abc", destination, 10, ascii_upper);
  EXPECT_EQ(destination, "ABC");
  std::string shorter = "x";
  copy_mapped("ab\xe9", shorter, 3, ascii_upper);
  EXPECT_EQ(shorter, "AB\xe9");  // only a to z change
}

// Keeps at most room minus one characters, so a room of 0 empties the text.
TEST(TextEdits, CutToRoomLeavesRoomForTheTerminator) {
  std::string text = "abcdef";
  cut_to_room(text, 4);
  EXPECT_EQ(text, "abc");
  cut_to_room(text, 10);
  EXPECT_EQ(text, "abc");
  cut_to_room(text, 0);
  EXPECT_EQ(text, "");
}

}  // namespace
