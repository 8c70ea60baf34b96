// Wildcard matching of member names against selection patterns.

#include <gtest/gtest.h>

#include <string>

#include "select/select.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  int expected;
};

const MatchCase match_cases[] = {
    // *.* takes every name, with or without a dot.
    {"*.*", "readme.txt", 1},
    {"*.*", "readme", 1},
    {"*.*", "a.b.c", 1},
    // A lone * takes only names without an extension.
    {"*", "ab", 1},
    {"*", "a.b", 0},
    // A trailing dot in the pattern or in the name.
    {"ab.", "ab", 1},
    {"ab", "ab", 1},
    {"ab", "ab.", 1},
    {"ab", "ab.txt", 0},
    // An extension made of * or ? also takes a name without one.
    {"ab.*", "ab", 1},
    {"ab.???", "ab", 1},
    {"ab.???", "ab.t", 1},
    {"ab.???", "ab.txtx", 0},
    // A ? may face the end of the name, but not a character too many.
    {"ab?", "ab", 1},
    {"ab?", "abc", 1},
    {"ab?", "abcd", 0},
    // A ? also takes the name's dot and carries on into its extension.
    {"a??", "a.b", 1},
    {"a?", "a.b", 0},
    // Pattern characters between a * and the next dot are ignored.
    {"a*z.txt", "ax.txt", 1},
    {"a*z.txt", "ax.tx", 0},
    {"*.t", "a.t", 1},
    {"*.t", "a.tx", 0},
    {"*.t*", "a.t", 1},
    {"*.t*", "a.tx", 1},
    // Dots after the first one are ordinary characters.
    {"x.tar*", "x.tar.gz", 1},
    {"x.tar.gz", "x.tar.gz", 1},
    {"x.tar.gz", "x.tar.gy", 0},
    // Letter case does not count, A to Z only.
    {"README.TXT", "readme.txt", 1},
    {"README.TXT", "ReadMe.Txt", 1},
    {"\x90T\x90.TXT", "\x82t\x82.txt", 0},  // the accented pairs of code page 850 stay distinct
    {"\x82T\x82.TXT", "\x82t\x82.txt", 1},
    // An empty pattern matches no name; an empty name only the empty pattern
    // and patterns made of wildcards.
    {"", "a", 0},
    {"", "a.b", 0},
    {"?", "", 1},
    {"a", "", 0},
    // Plain mismatches in either part.
    {"abc.txt", "abd.txt", 0},
    {"abc.txt", "abc.txd", 0},
    {"abc.txt", "abcd.txt", 0},
    {"abcd.txt", "abc.txt", 0},
    {"abc.txtx", "abc.txt", 0},
};

TEST(SelectMatch, Table) {
  for (const MatchCase& c : match_cases) {
    EXPECT_EQ(match_name(c.name, c.pattern), c.expected)
        << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
  }
}

// Member names have up to 256 characters and patterns more; both are matched
// whole, not cut to a fixed work text.
TEST(SelectMatch, LongNamesAreMatchedWhole) {
  const std::string base(300, 'n');
  const std::string extension(300, 'e');
  EXPECT_EQ(match_name(base + "." + extension, base + "." + extension), 1);
  EXPECT_EQ(match_name(base + "x." + extension, base + "." + extension), 0);
  EXPECT_EQ(match_name(base + "." + extension + "x", base + "." + extension), 0);
  EXPECT_EQ(match_name(base + "." + extension, std::string(299, 'n') + "?.*"), 1);
  EXPECT_EQ(match_name(base + "x.e", base + "*.e"), 1);
}

}  // namespace
