/*
 * Suggests the nearest accepted word for a mistyped one. EditDistance counts insertions,
 * deletions, substitutions and swaps of adjacent letters, each ignoring case. Nearest keeps the
 * closest candidate within a third of the word's length, and DidYouMean wraps that candidate as a
 * message suffix.
 */
#include "platform/Suggest.h"

#include <algorithm>
#include <cctype>

namespace qel::platform {

namespace {

// Casts to unsigned char first, since std::tolower is undefined for negative values other than
// EOF.
char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

size_t EditDistance(const std::string& a, const std::string& b) {
    // Three rows suffice for the swap of neighbours.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap of two neighbours costs one, taken from two rows back: "form" against "from"
            // gives 1, not 2.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1]))
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // After both swaps, before holds row i-1 and previous holds row i. current keeps stale
        // values, and each of them is overwritten in the next row.
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

std::optional<std::string> Nearest(const std::string& given,
                                   const std::vector<std::string>& candidates) {
    // Only a distance up to allowed can win. A word of 7 letters allows 2, and a word of 2 letters
    // still allows 1.
    const size_t allowed = std::max<size_t>(1, given.size() / 3);
    std::optional<std::string> best;
    size_t bestDistance = allowed + 1;
    for (const std::string& c : candidates) {
        const size_t d = EditDistance(given, c);
        // The strict comparison keeps the first candidate when two are equally near.
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

std::string DidYouMean(const std::string& given, const std::vector<std::string>& candidates) {
    const auto nearest = Nearest(given, candidates);
    return nearest ? " (did you mean " + *nearest + "?)" : std::string();
}

}  // namespace qel::platform
