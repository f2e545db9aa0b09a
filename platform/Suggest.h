// "Did you mean ...?" for a word the user mistyped: the nearest of the words
// a program takes, by edit distance without regard to case.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel::platform {

// Insertions, deletions, substitutions and swaps of two neighbours, each 1.
size_t EditDistance(const std::string& a, const std::string& b);

// The candidate closest to `given`, when it is close enough to be a typo
// (at most a third of the word wrong, at least one edit allowed).
std::optional<std::string> Nearest(const std::string& given,
                                   const std::vector<std::string>& candidates);

// " (did you mean X?)" or empty.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& candidates);

bool EqualIgnoringCase(const std::string& a, const std::string& b);

}  // namespace qel::platform
