// The option scanner: clusters, attached and separate arguments, the ends of
// the options, and the letters it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfx/options.h"
#include "sfx/run_state.h"

namespace {

constexpr const char* LETTERS = "cCdDeElLqQrRvUuVxX@:";

struct Scan {
  std::vector<int> letters;           // every result up to and including -1
  std::vector<std::string> arguments; // option_argument after each '@'
  int first_name = 0;                 // option_index after the scan
};

Scan scan(std::vector<std::string> args) {
  run = RunState();
  args.insert(args.begin(), "FIX.EXE");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Scan result;
  for (int guard = 0; guard < 50; ++guard) {
    const int letter = next_option(static_cast<int>(args.size()), argv.data(), LETTERS);
    result.letters.push_back(letter);
    if (letter == '@') result.arguments.push_back(run.option_argument);
    if (letter == -1) break;
  }
  result.first_name = run.option_index;
  return result;
}

struct ScanCase {
  std::vector<std::string> args;
  std::vector<int> letters;
  int first_name;
};

TEST(NextOption, ScansClustersAndStopsWhereTheNamesBegin) {
  const ScanCase cases[] = {
      {{}, {-1}, 1},
      {{"file1", "-d"}, {-1}, 1},                  // names begin at the first non-option
      {{"-dr", "name"}, {'d', 'r', -1}, 2},
      {{"-x", "--", "-l"}, {'x', -1}, 3},          // "--" is consumed, -l is a name
      {{"-", "a"}, {-1}, 2},                       // a lone switch is consumed too
      {{"-q", "-Q", "-v"}, {'q', 'Q', 'v', -1}, 4},
      {{"-k"}, {'?'}, 1},
      {{"-:"}, {'?'}, 1},
      {{"-h"}, {'?'}, 1},
      {{"-@"}, {'?'}, 2},                          // the argument is missing
      {{"-lx", "-L"}, {'l', 'x', 'L', -1}, 3},
      // Only "--" itself ends the options: other words never do.
      {{"--help", "a"}, {OPTION_HELP_WORD, -1}, 2},
      {{"-l", "--version"}, {'l', OPTION_VERSION_WORD, -1}, 3},
      {{"--helpme"}, {'?'}, 1},
      {{"--Help"}, {'?'}, 1},
      {{"---"}, {'?'}, 1},
      {{"--x", "-l"}, {'?'}, 1},
  };
  for (const ScanCase& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    const Scan s = scan(c.args);
    // Stop comparing at the first '?': the driver ends the run there.
    std::vector<int> got = s.letters;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] == '?') got.resize(i + 1);
    EXPECT_EQ(got, c.letters) << label;
    if (c.letters.back() == -1) {
      EXPECT_EQ(s.first_name, c.first_name) << label;
    }
  }
}

TEST(NextOption, ListFileArgumentAttachedOrSeparate) {
  Scan attached = scan({"-@list.lst", "name"});
  EXPECT_EQ(attached.letters, (std::vector<int>{'@', -1}));
  EXPECT_EQ(attached.arguments, (std::vector<std::string>{"list.lst"}));
  EXPECT_EQ(attached.first_name, 2);

  Scan separate = scan({"-q@", "list.lst", "name"});
  EXPECT_EQ(separate.letters, (std::vector<int>{'q', '@', -1}));
  EXPECT_EQ(separate.arguments, (std::vector<std::string>{"list.lst"}));
  EXPECT_EQ(separate.first_name, 3);

  // A letter that takes an argument ends its cluster: "dr" is the argument.
  Scan rest = scan({"-@dr"});
  EXPECT_EQ(rest.letters, (std::vector<int>{'@', -1}));
  EXPECT_EQ(rest.arguments, (std::vector<std::string>{"dr"}));
}

TEST(NextOption, OtherLettersClearTheArgument) {
  run = RunState();
  std::string a0 = "FIX.EXE", a1 = "-@x", a2 = "-q";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  EXPECT_EQ(next_option(3, argv, LETTERS), '@');
  EXPECT_STREQ(run.option_argument, "x");
  EXPECT_EQ(next_option(3, argv, LETTERS), 'q');
  EXPECT_EQ(run.option_argument, nullptr);
}

}  // namespace
