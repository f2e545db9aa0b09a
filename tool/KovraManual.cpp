/*
 * Looks for the manual in two places relative to the program folder, in order, and returns the
 * first regular file it finds.
 */
#include "tool/KovraManual.h"

#include <filesystem>
#include <system_error>

std::string InstalledKovraManual(const std::string& programFolder) {
    namespace fs = std::filesystem;
    for (const std::string& candidate : {programFolder + "/help/Kovra.html",
                                         programFolder + "/../share/doc/qel4410-gui/Kovra.html"}) {
        // With the error_code overloads, a missing or unreadable path counts as not found instead
        // of throwing.
        std::error_code error;
        if (fs::is_regular_file(candidate, error))
            return fs::weakly_canonical(candidate, error).string();
    }
    return {};
}
