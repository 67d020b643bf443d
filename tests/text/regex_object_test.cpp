/*
 * Tests RegexObject, where Create compiles a pattern and collects its matches in a subject, and
 * the matches, their groups and Replace are asked for afterwards. Matches and groups are numbered
 * from 1. Create reports whether the pattern compiled, not whether it matched, and each call
 * replaces what that object held before.
 */
#include <gtest/gtest.h>

#include <vector>

#include "text/regex_object.h"

namespace marlowen {
namespace {

const char kTagPattern[] = "(\\d+):(.*?)\\|";

struct Tag {
  std::string id;
  std::string name;
  bool operator==(const Tag&) const = default;
};

// Reads the two groups of each match, numbered from 1 to MatchCount inclusive, so it only suits
// patterns shaped like kTagPattern.
std::vector<Tag> TagsOf(const RegexObject& regex) {
  std::vector<Tag> tags;
  for (int m = 1; m <= regex.MatchCount(); ++m) tags.push_back({regex.SubMatchText(m, 1), regex.SubMatchText(m, 2)});
  return tags;
}

TEST(RegexObject, SplitsTagLists) {
  struct Case {
    const char* subject;
    std::vector<Tag> tags;
  };
  // The lazy second group stops at the first "|", so "7:a:b|" keeps its inner colon and "1:a|b|"
  // gives only "a": the left-over "b|" has no digits and colon to start a match.
  const Case cases[] = {
      {"12:A|345:B|", {{"12", "A"}, {"345", "B"}}},
      {"7:a:b|", {{"7", "a:b"}}},
      {"1:a|b|", {{"1", "a"}}},
      {"no pairs here|", {}},
      {"", {}},
      {"5:\xC0\xCF\xBF\xCD\xBB\xA7|6:\xD0\xC2\xBF\xCD|", {{"5", "\xC0\xCF\xBF\xCD\xBB\xA7"}, {"6", "\xD0\xC2\xBF\xCD"}}},
      // Full-width digits are not \d, as in ECMAScript.
      {"\xA3\xB1\xA3\xB2:x|3:y|", {{"3", "y"}}},
      // "." stops at a line break.
      {"1:a\nb|2:c|", {{"2", "c"}}},
  };
  for (const auto& c : cases) {
    RegexObject regex;
    EXPECT_TRUE(regex.Create(kTagPattern, c.subject)) << c.subject;
    EXPECT_EQ(TagsOf(regex), c.tags) << c.subject;
    // The pattern has two groups, yet the count is 0 when nothing matched.
    EXPECT_EQ(regex.SubMatchCount(), c.tags.empty() ? 0 : 2) << c.subject;
  }
}

TEST(RegexObject, NumbersOutsideTheMatchesGiveEmptyText) {
  RegexObject regex;
  ASSERT_TRUE(regex.Create(kTagPattern, "12:A|345:B|"));
  EXPECT_EQ(regex.MatchText(1), "12:A|");
  EXPECT_EQ(regex.MatchText(2), "345:B|");
  for (const int match : {0, 3, -1}) {
    EXPECT_EQ(regex.MatchText(match), "") << match;
    EXPECT_EQ(regex.SubMatchText(match, 1), "") << match;
  }
  // Group 0 is not a way to get the whole match here; MatchText gives that.
  for (const int group : {0, 3, -1}) EXPECT_EQ(regex.SubMatchText(1, group), "") << group;

  ASSERT_TRUE(regex.Create(kTagPattern, "nothing"));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.SubMatchCount(), 0);
}

TEST(RegexObject, GroupThatDidNotTakePartIsEmpty) {
  RegexObject regex;
  ASSERT_TRUE(regex.Create("(a)|(b)", "b"));
  // Both groups count although only the second alternative matched, so group numbers follow the
  // pattern and not the groups that were filled.
  EXPECT_EQ(regex.SubMatchCount(), 2);
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.SubMatchText(1, 2), "b");
}

TEST(RegexObject, Flags) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* subject;
    bool matchCase, multiline, global;
    // An empty match still moves the search on: "x*" on "ab" matches before "a", before "b" and at
    // the end, which makes 3.
    int count;
  };
  const Case cases[] = {
      {"case ignored by default", "abc", "ABC abc", false, true, true, 2},
      {"case kept", "abc", "ABC abc", true, true, true, 1},
      {"global collects every match", "\\d", "1a2b3", false, true, true, 3},
      {"not global stops at the first", "\\d", "1a2b3", false, true, false, 1},
      {"multiline anchors at each line", "^\\w+$", "one\ntwo\nthree", false, true, true, 3},
      {"single line anchors at the text", "^\\w+$", "one\ntwo\nthree", false, false, true, 0},
      {"\\w is ASCII only", "\\w+", "ab\xD6\xD0" "cd", false, true, true, 2},
      {"\\D and \\W inside a set", "[\\D\\W]+", "12ab 34", false, true, true, 1},
      {"empty matches advance", "x*", "ab", false, true, true, 3},
  };
  for (const auto& c : cases) {
    RegexObject regex;
    EXPECT_TRUE(regex.Create(c.pattern, c.subject, c.matchCase, c.multiline, c.global)) << c.name;
    EXPECT_EQ(regex.MatchCount(), c.count) << c.name;
  }
}

TEST(RegexObject, PatternThatDoesNotCompile) {
  RegexObject regex;
  // Succeeds first, so that there are matches for the failing Create to clear.
  ASSERT_TRUE(regex.Create("(\\d+)", "12"));
  EXPECT_FALSE(regex.Create("(unclosed", "(unclosed"));
  EXPECT_EQ(regex.MatchCount(), 0) << "the earlier matches are gone";
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.MatchText(1), "");
  EXPECT_EQ(regex.Replace("x"), "");
  // The pattern text is kept even though it did not compile.
  EXPECT_EQ(regex.Pattern(), "(unclosed");
  for (const char* bad : {"[", "a{2,1}", "*", "\\", "(?<", "a)"}) {
    EXPECT_FALSE(regex.Create(bad, "a")) << bad;
  }
}

TEST(RegexObject, PatternBeforeAndAfterCreate) {
  RegexObject regex;
  EXPECT_EQ(regex.Pattern(), "");
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.Replace("x"), "");
  regex.Create(kTagPattern, "");
  EXPECT_EQ(regex.Pattern(), kTagPattern);
}

TEST(RegexObject, Replace) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool global;
    const char* replacement;
    const char* expected;
  };
  // A two-digit reference is used when that group exists: with 11 groups "$11$10$1" gives "kja",
  // but with one group "$12" is "$1" followed by "2". Numbers without a group, such as "$9", stay
  // as written. A subject without a match comes back unchanged, unlike the empty text after a
  // failed Create.
  const Case cases[] = {
      {"\\d+", "a1b22c", true, "#", "a#b#c"},
      {"\\d+", "a1b22c", false, "#", "a#b22c"},
      {"(\\d+):(\\w)", "1:x 2:y", true, "$2=$1", "x=1 y=2"},
      {"b", "abc", true, "[$&|$`|$']", "a[b|a|c]c"},
      {"b", "abc", true, "$$ $0 $9 $", "a$ $0 $9 $c"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", "abcdefghijk", true, "$11$10$1", "kja"},
      {"(a)", "a", true, "$12", "a2"},
      {"b", "abc", true, "\\n", "a\\nc"},
      {"B", "abc", true, "\xD6\xD0", "a\xD6\xD0" "c"},
      {"x", "abc", true, "y", "abc"},
  };
  for (const auto& c : cases) {
    RegexObject regex;
    // The first flag ignores case, which lets the pattern "B" match the "b" in "abc".
    ASSERT_TRUE(regex.Create(c.pattern, c.subject, false, true, c.global)) << c.pattern;
    EXPECT_EQ(regex.Replace(c.replacement), c.expected) << c.pattern << " -> " << c.replacement;
  }
}

TEST(RegexObject, CopiesShareMatchesAndOwnTheirSubject) {
  // Held by pointer so that it can be destroyed while the copy is still in use.
  auto original = std::make_unique<RegexObject>();
  ASSERT_TRUE(original->Create("(\\d+)", "a1b2"));
  RegexObject copy = *original;
  original.reset();  // the copy keeps what it shares alive
  EXPECT_EQ(copy.Pattern(), "(\\d+)");
  EXPECT_EQ(copy.MatchCount(), 2);
  EXPECT_EQ(copy.SubMatchText(2, 1), "2");
  // Replace needs the subject as well as the matches, so this shows that the copy depends on the
  // destroyed object for neither.
  EXPECT_EQ(copy.Replace("#"), "a#b#");

  RegexObject second = copy;
  ASSERT_TRUE(second.Create("x", "xx"));
  EXPECT_EQ(second.MatchCount(), 2);
  EXPECT_EQ(copy.MatchCount(), 2) << "a new Create on one copy leaves the other as it was";
  // Still edits "a1b2", since the new pattern and subject went only to second.
  EXPECT_EQ(copy.Replace("#"), "a#b#");
}

}  // namespace
}  // namespace marlowen
