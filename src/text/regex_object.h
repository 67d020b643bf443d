#pragma once

// A compiled regular expression together with the matches of its last run over a subject.
// Texts cross in the local code page; matching runs over UTF-16 with ECMAScript-style
// meanings of \d and \w (ASCII only). Match and group numbers count from 1.

#include <memory>
#include <string>

namespace marlowen {

class RegexObject {
 public:
  // Compiles `pattern` and collects the matches over `subject` (all of them when `global`,
  // else the first). False when the pattern does not compile; then there are no matches.
  // A pattern that compiles but matches nothing still yields true.
  bool Create(const std::string& pattern, const std::string& subject, bool matchCase = false,
              bool multiline = true, bool global = true);

  // The pattern of the last Create; empty before the first.
  std::string Pattern() const;
  // The subject with the matches (all of them when global) replaced by `replacement`, in
  // which $& is the match, $1 to $99 its groups, $` and $' the text before and after it,
  // and $$ a dollar sign. Empty when there is no compiled pattern.
  std::string Replace(const std::string& replacement) const;
  int MatchCount() const;
  // Empty for a number outside the matches, or a group that did not take part.
  std::string MatchText(int match) const;
  std::string SubMatchText(int match, int subMatch) const;
  // The number of groups of the first match; 0 without matches.
  int SubMatchCount() const;

  // Copies share the compiled pattern and the matches, and own a copy of the subject.
 private:
  struct Compiled;
  struct Matches;

  std::shared_ptr<const Compiled> compiled_;
  std::shared_ptr<const Matches> matches_;
  std::string subject_;
};

}  // namespace marlowen
