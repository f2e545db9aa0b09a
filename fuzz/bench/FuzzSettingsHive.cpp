// The settings hive reader on any bytes: a hive it takes gives its values,
// and what it would write back reads again to the same text; one it refuses
// stays unread and unwritten.
#include "platform/LockedFile.h"
#include "platform/RegFile.h"
#include "platform/SettingsHive.h"
#include "platform/TempFolder.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel::platform;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    RegParseError error;
    const auto document = ParseRegText(bytes, error);
    if (!document) {
        Check(error.line >= 0 && !error.reason.empty(), "a refusal says where and why");
    } else {
        const std::string written = FormatRegText(*document);
        RegParseError again;
        const auto reread = ParseRegText(written, again);
        Check(reread.has_value(), "a written hive reads again");
        Check(FormatRegText(*reread) == written, "and writes the same text");
    }

    // Through the file, as every tool reads it.
    static const std::string folder = PrivateTempPath("fuzz_settings_hive");
    Check(MakeFolders(folder), "hive folder");
    const std::string file = HiveFilePath(Hive::CurrentUser, folder);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    Check(f != nullptr, "hive file");
    if (size > 0)
        Check(std::fwrite(data, 1, size, f) == size, "hive write");
    std::fclose(f);
    const auto key = SettingsKey::Open(Hive::CurrentUser, "Software\\Halvern\\QEL4410\\Kovra",
                                       KeyAccess::Read, folder);
    if (key) {
        Check(document.has_value(), "the file reads as the bytes parse");
        std::string text;
        uint32_t number = 0;
        std::vector<uint8_t> binary;
        (void)key->GetString("Help", text);
        (void)key->GetDword("Help", number);
        (void)key->GetBinary("Help", binary);
    }
    return 0;
}
