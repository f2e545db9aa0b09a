// The salvage scan over a damaged flash image: whatever the bytes, every
// block it lists lies inside the image with a payload whose CRC it checked.
#include "engine/IntactBlocks.h"
#include "engine/blocks/Crc.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto length = static_cast<uint32_t>(size < (1u << 20) ? size : (1u << 20));
    for (const IntactBlock& b : FindIntactBlocksIn(data, length)) {
        const BlockHeader& h = b.header;
        if (uint64_t{b.flashOffset} + h.totalSize > length ||
            h.dataOffset + h.dataLength > h.totalSize ||
            CCrc::Of(data + b.flashOffset + h.dataOffset, h.dataLength) != h.crc)
            abort();
    }
    return 0;
}
