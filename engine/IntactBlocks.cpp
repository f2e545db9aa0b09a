/*
 * Salvages whole blocks from a raw flash image. FindIntactBlocksIn slides through the image one
 * byte at a time. Where the signature sits, it asks IsConsistentHeader whether the header's fields
 * agree with each other and with the image size. It then checks the payload CRC before keeping the
 * block and jumping past it.
 */
#include "engine/IntactBlocks.h"

#include "BlockTypes.h"
#include "engine/blocks/Crc.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace qel::block;

constexpr uint32_t kHeaderSize = sizeof(BlockHeader);
constexpr uint32_t kSlot = 128;  // moveable blocks take whole slots

bool KnownType(uint32_t type) {
    switch (ClassOf(type)) {
        case kTypeBootLoader:
        case kTypeFdb:
        case kTypeFpga:
        case kTypeDynamics:
        case kTypeTermination:
            return true;
        case kTypeUser: {
            const uint32_t sub = SubTypeOf(type);
            return sub == kSubTypeExec || sub == kSubTypeApp || sub == kSubTypeData ||
                   sub == kSubTypeSRecord;
        }
        default:
            return false;
    }
}

// Boot loader and FDB blocks take exactly their bytes; the others whole slots.
bool Absolute(uint32_t type) {
    return ClassOf(type) == kTypeBootLoader || ClassOf(type) == kTypeFdb;
}

}  // namespace

bool IsConsistentHeader(const BlockHeader& h, uint32_t offset, uint64_t flashSize) {
    if (h.signature != kBlockSignature || !KnownType(h.type))
        return false;
    if (h.dataOffset < kHeaderSize || h.dataOffset - kHeaderSize > FPGA_RECORD_SIZE)
        return false;
    // The padded length is the data length rounded up to a multiple of four: 5 gives 8, and 8
    // stays 8.
    if (h.paddedLength != ((uint64_t{h.dataLength} + 3) & ~uint64_t{3}))
        return false;
    const uint64_t used = uint64_t{h.dataOffset} + h.dataLength;
    if (h.totalSize < used || uint64_t{offset} + h.totalSize > flashSize)
        return false;
    if (Absolute(h.type))
        return h.totalSize == used;
    // Slot blocks round up to whole 128-byte slots with less than one slot spare: 232 bytes used
    // needs a totalSize of 256, and 384 fails.
    return h.totalSize % kSlot == 0 && h.totalSize - used < kSlot;
}

std::vector<IntactBlock> FindIntactBlocksIn(const uint8_t* image, uint32_t size) {
    std::vector<IntactBlock> found;
    uint32_t offset = 0;
    // The sum is taken in 64 bits so that an offset near the top cannot wrap past size.
    while (uint64_t{offset} + kHeaderSize <= size) {
        uint32_t signature;
        memcpy(&signature, image + offset + 8, sizeof(signature));
        BlockHeader header;
        if (signature == kBlockSignature) {
            memcpy(&header, image + offset, sizeof(header));
            if (IsConsistentHeader(header, offset, size) &&
                CCrc::Of(image + offset + header.dataOffset, header.dataLength) == header.crc) {
                if (ClassOf(header.type) != kTypeTermination) {
                    IntactBlock block{};
                    block.flashOffset = offset;
                    block.header = header;
                    block.extraSize = header.dataOffset - kHeaderSize;
                    memcpy(block.extra, image + offset + kHeaderSize, block.extraSize);
                    found.push_back(block);
                }
                // totalSize is at least dataOffset, which is itself at least a header, so each
                // jump moves forward; termination blocks are jumped over as well.
                offset += header.totalSize;
                continue;
            }
        }
        ++offset;
    }
    return found;
}
