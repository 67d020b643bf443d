/*
 * Compiles a pattern with ICU, runs it over a subject and substitutes matches, converting between
 * local-code-page bytes and UTF-16 on the way in and out. Create searches once and stores the
 * texts of the matches and groups, from which the count and text getters answer without searching
 * again. Replace runs the stored pattern over the stored subject afresh, because match positions
 * are not kept. Each Create puts new shared objects in place and leaves the old ones unaltered, so
 * copies made earlier keep their results.
 */
#include "text/regex_object.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <vector>

#include "text/code_page.h"

namespace marlowen {

namespace {

icu::UnicodeString ToUnicodeString(const std::string& local) {
  const std::u16string units = ToUtf16(local, kLocalCodePage);
  return icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
}

std::string ToLocal(const icu::UnicodeString& text) {
  // The length is passed because ICU's getBuffer does not promise a terminating zero.
  return FromUtf16(std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length())),
                   kLocalCodePage);
}

// ICU gives \d and \w their Unicode meanings (full-width digits, CJK letters); the
// expressions this object serves expect ECMAScript's ASCII ones. The replacements are
// sets, which ICU also accepts nested inside a bracketed set.
icu::UnicodeString WithAsciiClasses(const icu::UnicodeString& pattern) {
  icu::UnicodeString out;
  for (int32_t i = 0; i < pattern.length(); ++i) {
    const char16_t c = pattern.charAt(i);
    if (c != u'\\' || i + 1 == pattern.length()) {
      out.append(c);
      continue;
    }
    // The backslash and the unit after it are consumed as a pair, so in \\d the second backslash
    // is not taken for the start of a digit class: the pair is copied and d stays a plain letter.
    const char16_t escaped = pattern.charAt(++i);
    switch (escaped) {
      case u'd': out.append(u"[0-9]"); break;
      case u'D': out.append(u"[^0-9]"); break;
      case u'w': out.append(u"[A-Za-z0-9_]"); break;
      case u'W': out.append(u"[^A-Za-z0-9_]"); break;
      default: out.append(c).append(escaped);
    }
  }
  return out;
}

}  // namespace

struct RegexObject::Compiled {
  std::string pattern;
  // Kept with the pattern because Replace has to stop after the first match too when this is
  // false.
  bool global = true;
  std::unique_ptr<icu::RegexPattern> regex;  // null when the pattern did not compile
};

struct RegexObject::Matches {
  struct Match {
    std::string text;
    std::vector<std::string> groups;
  };
  std::vector<Match> list;
};

bool RegexObject::Create(const std::string& pattern, const std::string& subject, bool matchCase,
                         bool multiline, bool global) {
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern = pattern;
  compiled->global = global;
  const uint32_t flags =
      (matchCase ? 0u : static_cast<uint32_t>(UREGEX_CASE_INSENSITIVE)) |
      (multiline ? static_cast<uint32_t>(UREGEX_MULTILINE) : 0u);
  UParseError where;
  UErrorCode status = U_ZERO_ERROR;
  compiled->regex.reset(icu::RegexPattern::compile(WithAsciiClasses(ToUnicodeString(pattern)),
                                                   flags, where, status));
  if (U_FAILURE(status)) compiled->regex.reset();
  // Stored even when compilation failed, so Pattern still reports the text while Replace finds no
  // regex and returns empty.
  compiled_ = compiled;
  subject_ = subject;
  // Dropped before the failure returns below, so matches of an earlier run are never read beside
  // the new pattern.
  matches_.reset();
  if (!compiled->regex) return false;

  // The matcher refers to this string and does not copy it, so it must outlive the matcher.
  const icu::UnicodeString input = ToUnicodeString(subject);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->regex->matcher(input, status));
  if (U_FAILURE(status)) return false;
  auto matches = std::make_shared<Matches>();
  while (matcher->find(status) && U_SUCCESS(status)) {
    Matches::Match match;
    match.text = ToLocal(matcher->group(status));
    // Group 0 is the whole match, so the list starts with group 1. A group that took no part adds
    // an empty string, which keeps the numbering aligned.
    for (int32_t g = 1; g <= matcher->groupCount(); ++g) match.groups.push_back(ToLocal(matcher->group(g, status)));
    if (U_FAILURE(status)) return false;
    matches->list.push_back(std::move(match));
    if (!global) break;
  }
  if (U_FAILURE(status)) return false;
  matches_ = std::move(matches);
  return true;
}

std::string RegexObject::Pattern() const { return compiled_ ? compiled_->pattern : std::string(); }

std::string RegexObject::Replace(const std::string& replacement) const {
  if (!compiled_ || !compiled_->regex) return {};
  const icu::UnicodeString input = ToUnicodeString(subject_);
  const icu::UnicodeString with = ToUnicodeString(replacement);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->regex->matcher(input, status));
  if (U_FAILURE(status)) return {};
  const int32_t groups = matcher->groupCount();
  icu::UnicodeString out;
  int32_t copied = 0;
  // ICU moves on after an empty match, so the loop ends: x* over "ab" with "-" as replacement
  // gives "-a-b-".
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    out.append(input, copied, start - copied);
    for (int32_t i = 0; i < with.length(); ++i) {
      const char16_t c = with.charAt(i);
      const char16_t next = i + 1 < with.length() ? with.charAt(i + 1) : u'\0';
      if (c != u'$') {
        out.append(c);
      } else if (next == u'$') {
        out.append(u'$');
        ++i;
      } else if (next == u'&') {
        out.append(input, start, end - start);
        ++i;
      } else if (next == u'`') {
        out.append(input, 0, start);
        ++i;
      } else if (next == u'\'') {
        out.append(input, end, input.length() - end);
        ++i;
      } else if (next >= u'0' && next <= u'9') {
        // Two digits when they name a group, else one, else the dollar stays literal.
        int32_t group = next - u'0';
        int32_t digits = 1;
        // With 12 groups $12 is group 12; with 3 groups it is group 1 followed by a literal 2. $01
        // is group 1, while $0 and $00 name no group and come out unchanged.
        if (i + 2 < with.length() && with.charAt(i + 2) >= u'0' && with.charAt(i + 2) <= u'9' &&
            group * 10 + (with.charAt(i + 2) - u'0') <= groups) {
          group = group * 10 + (with.charAt(i + 2) - u'0');
          digits = 2;
        }
        if (group >= 1 && group <= groups) {
          out.append(matcher->group(group, status));
          // Skips the digits only; the loop's own increment steps over the dollar.
          i += digits;
        } else {
          out.append(c);
        }
      } else {
        out.append(c);
      }
    }
    copied = end;
    if (!compiled_->global) break;
  }
  // A search that failed midway gives an empty result, not a half-replaced subject.
  if (U_FAILURE(status)) return {};
  out.append(input, copied, input.length() - copied);
  return ToLocal(out);
}

int RegexObject::MatchCount() const {
  return matches_ ? static_cast<int>(matches_->list.size()) : 0;
}

std::string RegexObject::MatchText(int match) const {
  if (!matches_ || match < 1 || match > MatchCount()) return {};
  return matches_->list[static_cast<std::size_t>(match - 1)].text;
}

std::string RegexObject::SubMatchText(int match, int subMatch) const {
  if (!matches_ || match < 1 || match > MatchCount()) return {};
  const auto& groups = matches_->list[static_cast<std::size_t>(match - 1)].groups;
  if (subMatch < 1 || subMatch > static_cast<int>(groups.size())) return {};
  return groups[static_cast<std::size_t>(subMatch - 1)];
}

int RegexObject::SubMatchCount() const {
  // The group count belongs to the pattern, so the first match speaks for all of them.
  return MatchCount() == 0 ? 0 : static_cast<int>(matches_->list.front().groups.size());
}

}  // namespace marlowen
