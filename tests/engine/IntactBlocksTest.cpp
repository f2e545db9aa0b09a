// The salvage scan over a flash image: what counts as an intact block, and
// that the scan finds blocks past a break in the chain.
#include "engine/IntactBlocks.h"

#include "BlockTypes.h"
#include "engine/blocks/Crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace qel::block;

constexpr uint32_t kFlash = 64 * 1024;

struct Placed {
    uint32_t offset;
    BlockHeader header;
};

// Writes a block at offset: header, an extra header of extraSize bytes (0x11),
// a payload of length bytes (seed, seed + 1, ...), padded; aligned blocks
// take whole 128-byte slots.
Placed Put(std::vector<uint8_t>& image, uint32_t offset, uint32_t type, uint32_t id,
           uint32_t length, uint32_t extraSize = 0, uint8_t seed = 1) {
    BlockHeader h{};
    h.type = type;
    h.id = id;
    h.signature = kBlockSignature;
    h.dataOffset = 48 + extraSize;
    h.dataLength = length;
    h.paddedLength = (length + 3) & ~3u;
    const uint32_t used = h.dataOffset + length;
    const bool absolute = ClassOf(type) == kTypeBootLoader || ClassOf(type) == kTypeFdb;
    h.totalSize = absolute ? used : (used + 127) & ~127u;
    h.version = 0x00010002;
    std::vector<uint8_t> payload(length);
    for (uint32_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(seed + i);
    h.crc = CCrc::Of(payload.data(), length);
    memcpy(image.data() + offset, &h, sizeof(h));
    memset(image.data() + offset + 48, 0x11, extraSize);
    if (length != 0)
        memcpy(image.data() + offset + h.dataOffset, payload.data(), length);
    return {offset, h};
}

std::vector<uint32_t> Offsets(const std::vector<IntactBlock>& blocks) {
    std::vector<uint32_t> offsets;
    for (const IntactBlock& b : blocks) offsets.push_back(b.flashOffset);
    return offsets;
}

TEST(IntactBlocksTest, FindsBlocksPastABreakAndSkipsTheDamaged) {
    std::vector<uint8_t> image(kFlash, 0xFF);
    const Placed loader = Put(image, 0x100, kTypeBootLoader, 7, 301, BOOTLOADER_RECORD_SIZE);
    const Placed first =
        Put(image, loader.offset + loader.header.totalSize, UserType(kSubTypeData), 1, 1000, 12);
    // A user block half overwritten by a cut commit: its CRC fails.
    const Placed cut = Put(image, 0x1000, UserType(kSubTypeExec), 2, 3000, 12);
    memset(image.data() + cut.offset + 1000, 0x00, 200);
    // Past the break: whole blocks the chain no longer reaches, one at an
    // odd offset, and a termination block, which holds nothing to save.
    const Placed past = Put(image, 0x3001, UserType(kSubTypeData), 3, 777, 12, 9);
    const Placed end = Put(image, past.offset + past.header.totalSize, kTypeTermination, 0, 0);
    const Placed last = Put(image, 0x8000, UserType(kSubTypeSRecord), 4, 64, 12);
    (void)end;

    const std::vector<IntactBlock> found = FindIntactBlocksIn(image.data(), kFlash);
    EXPECT_EQ(Offsets(found),
              (std::vector<uint32_t>{loader.offset, first.offset, past.offset, last.offset}));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].extraSize, BOOTLOADER_RECORD_SIZE);
    EXPECT_EQ(found[2].header.id, 3u);
    EXPECT_EQ(found[2].extraSize, 12u);
    EXPECT_EQ(found[2].extra[0], 0x11);
    EXPECT_EQ(found[2].extra[12], 0) << "the extra record is zero-filled after its bytes";
}

// One header field spoilt at a time: the block is not intact.
struct SpoilCase {
    const char* name;
    std::function<void(BlockHeader&)> spoil;
};

const SpoilCase kSpoilCases[] = {
    {"UnknownClass", [](BlockHeader& h) { h.type = 6; }},
    {"UnknownUserKind", [](BlockHeader& h) { h.type = UserType(3); }},
    {"InitType", [](BlockHeader& h) { h.type = kTypeInit; }},
    {"DataOffsetInsideTheHeader", [](BlockHeader& h) { h.dataOffset = 40; }},
    {"PaddedLengthWrong", [](BlockHeader& h) { h.paddedLength += 4; }},
    {"TotalSizeTooSmall", [](BlockHeader& h) { h.totalSize = 128; }},
    {"TotalSizeNotASlot", [](BlockHeader& h) { h.totalSize += 4; }},
    {"TotalSizeASlotTooMany", [](BlockHeader& h) { h.totalSize += 128; }},
    {"PastTheFlash", [](BlockHeader& h) { h.totalSize = kFlash; }},
    {"CrcWrong", [](BlockHeader& h) { h.crc ^= 1; }},
};

class IntactBlocksSpoilTest : public ::testing::TestWithParam<SpoilCase> {};

TEST_P(IntactBlocksSpoilTest, IsNotListed) {
    std::vector<uint8_t> image(kFlash, 0xFF);
    Placed block = Put(image, 0x200, UserType(kSubTypeData), 5, 500, 12);
    const std::vector<IntactBlock> whole = FindIntactBlocksIn(image.data(), kFlash);
    ASSERT_EQ(whole.size(), 1u);
    GetParam().spoil(block.header);
    memcpy(image.data() + block.offset, &block.header, sizeof(block.header));
    EXPECT_TRUE(FindIntactBlocksIn(image.data(), kFlash).empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, IntactBlocksSpoilTest, ::testing::ValuesIn(kSpoilCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(IntactBlocksTest, AHeaderAtTheVeryEndIsReadNoFurther) {
    std::vector<uint8_t> image(100, 0xFF);
    uint32_t signature = kBlockSignature;
    memcpy(image.data() + 100 - 48 + 8, &signature, 4);
    memcpy(image.data() + 100 - 20, &signature, 4);  // too close to the end for a header
    EXPECT_TRUE(FindIntactBlocksIn(image.data(), 100).empty());
    EXPECT_TRUE(FindIntactBlocksIn(image.data(), 0).empty());
}

}  // namespace
