// The bench description reader on any text: it refuses with a reason, or
// gives a bench whose modules each have an image of their own inside the
// state folder, a flash and processors with memory.
#include "Description.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel::bench;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto bench = ParseDescription(text, error);
    if (!bench) {
        Check(!error.empty(), "a refusal says why");
        return 0;
    }
    Check(!bench->boards.empty(), "a board");
    std::set<std::string> images;
    for (const BoardDesc& board : bench->boards) {
        Check(!board.modules.empty(), "a module on every board");
        for (const ModuleDesc& module : board.modules) {
            Check(ImageNameAllowed(module.image), "image inside the state folder");
            Check(!IsReservedStateName(module.image), "image is no file of the bench");
            Check(images.insert(module.image).second, "image of one module only");
            Check(module.flashSize > 0 && module.SectorCount() > 0, "a flash");
            Check(!module.processors.empty(), "a processor");
            for (const ProcessorDesc& processor : module.processors)
                Check(!processor.regions.empty(), "memory");
        }
    }
    return 0;
}
