/*
 * Tests the behaviour shared by all blocks: header sizes, reading a header from a flash image,
 * loading and CRC-checking the payload, moving, writing through a fake owner, and copying a whole
 * image into an absolute block. Two thin subclasses let tests set a payload on CBlockAlign and
 * CBlockAbsolute directly. Helpers build an image with a 48-byte header followed by the payload.
 * Each test makes its own FakeOwner, whose read, write and notice counters show which calls
 * reached the flash. LoadDataTest places one image at 0x1000 and reads its header before each of
 * its tests.
 */
#include "BlockTestUtil.h"
#include "FakeOwner.h"

#include "engine/Exc.h"
#include "engine/blocks/BlockAbsolute.h"
#include "engine/blocks/BlockAlign.h"
#include "engine/blocks/Crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Minimal concrete blocks: the base classes with a payload setter.
class AlignBlock : public CBlockAlign {
  public:
    using CBlockAlign::CBlockAlign;
    // Stores the payload zero-padded to a multiple of four but records the unpadded length; for
    // example, 10 bytes become a 12-byte buffer with dataLength 10.
    void SetPayload(std::vector<uint8_t> bytes) {
        const auto length = static_cast<uint32_t>(bytes.size());
        bytes.resize((length + 3) & ~3u, 0);
        data_ = std::move(bytes);
        SetDataLength(length);
        // After this call the block still counts as modified: ReadHeaderRejects and WriteStamps
        // rely on that. SettersMarkModifiedAndNotify counts only two notices after a SetPayload,
        // so this call sends none.
        SetModified(false);
    }
};

class AbsoluteBlock : public CBlockAbsolute {
  public:
    using CBlockAbsolute::CBlockAbsolute;
    // Unlike the align block, the buffer is kept unpadded and the modified flag is left as it is;
    // the size test still expects paddedLength to round up.
    void SetPayload(std::vector<uint8_t> bytes) {
        const auto length = static_cast<uint32_t>(bytes.size());
        data_ = std::move(bytes);
        SetDataLength(length);
    }
};

// Returns n bytes counting up from first and wrapping as uint8_t does, so neighbouring bytes
// differ and a shifted copy shows up.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// A block image as the flash holds it: header, then payload.
std::vector<uint8_t> BlockImage(const std::vector<uint8_t>& payload, uint32_t crc) {
    // Type 4 with the payload at 48; the CRC is taken as given so a test can plant a wrong one.
    BlockHeader h{};
    h.type = 4;
    h.signature = BLOCK_SIGNATURE;
    h.dataOffset = 48;
    h.dataLength = static_cast<uint32_t>(payload.size());
    h.paddedLength = (h.dataLength + 3) & ~3u;
    // Rounds header plus payload up to 128: a 10-byte payload gives 58, which becomes 128, and 81
    // gives 129, which becomes 256.
    h.totalSize = (48 + h.dataLength + 127) & ~127u;
    h.crc = crc;
    std::vector<uint8_t> image(h.totalSize, 0);
    memcpy(image.data(), &h, sizeof(h));
    memcpy(image.data() + 48, payload.data(), payload.size());
    return image;
}

using blocktest::CodeOf;

// The check value for the nine digits, then zero for an empty length and zero for a null pointer
// whatever the length.
TEST(CrcTest, CheckValueAndEmptyInput) {
    EXPECT_EQ(CCrc::Of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CCrc::Of("123456789", 0), 0u);
    EXPECT_EQ(CCrc::Of(nullptr, 9), 0u);
}

// Expected paddedLength, and the total size for each kind: the align block rounds to 128, the
// absolute block is 48 plus the unpadded payload.
struct SizeCase {
    uint32_t payload;
    uint32_t padded;
    uint32_t alignTotal;
    uint32_t absoluteTotal;
};

class BlockSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(BlockSizeTest, SizeRules) {
    FakeOwner owner;
    AlignBlock align(&owner, 0);
    AbsoluteBlock absolute(&owner, 0);
    align.SetPayload(Bytes(GetParam().payload));
    absolute.SetPayload(Bytes(GetParam().payload));
    for (const CBlock* b :
         {static_cast<const CBlock*>(&align), static_cast<const CBlock*>(&absolute)}) {
        EXPECT_EQ(b->GetHeader()->dataOffset, 48u);
        EXPECT_EQ(b->GetHeader()->dataLength, GetParam().payload);
        EXPECT_EQ(b->GetHeader()->paddedLength, GetParam().padded);
    }
    EXPECT_EQ(align.GetTotalSize(), GetParam().alignTotal);
    EXPECT_EQ(absolute.GetTotalSize(), GetParam().absoluteTotal);
}

// Traced for 81 bytes: padding gives 84; the align total is 48+81=129, rounded up to 256; the
// absolute total stays 129. Even an empty align block takes 128.
INSTANTIATE_TEST_SUITE_P(Payloads, BlockSizeTest,
                         testing::Values(SizeCase{0, 0, 128, 48}, SizeCase{10, 12, 128, 58},
                                         SizeCase{80, 80, 128, 128}, SizeCase{81, 84, 256, 129}));

// A fresh block has no flash copy to load from, so it counts as loaded and modified, with CRC 0
// and no saved image.
TEST(BlockTest, NewBlockState) {
    FakeOwner owner;
    AlignBlock block(&owner, 0x400);
    block.ClearDataLength();
    const BlockHeader* h = block.GetHeader();
    EXPECT_EQ(h->signature, BLOCK_SIGNATURE);
    EXPECT_EQ(h->dataOffset, 48u);
    EXPECT_EQ(h->totalSize, 128u);
    EXPECT_EQ(h->crc, 0u);
    EXPECT_TRUE(block.IsModified());
    EXPECT_TRUE(block.IsDataLoaded());
    EXPECT_EQ(block.FlashOffset(), 0x400u);
    EXPECT_EQ(block.SavedImage(), 0u);
}

// A null image is rejected, then each of the 32 signature bits is flipped alone; every case must
// fail, and no failure may change the header or the modified flag.
TEST(BlockTest, ReadHeaderRejectsNullAndEveryBadSignatureBit) {
    FakeOwner owner;
    AlignBlock block(&owner, 0);
    block.SetPayload(Bytes(8));
    const BlockHeader before = *block.GetHeader();
    EXPECT_EQ(CodeOf([&] { block.ReadHeader(nullptr); }), ERR_INVALID_PARAMETER);
    for (int bit = 0; bit < 32; ++bit) {
        std::vector<uint8_t> image = BlockImage(Bytes(20), 0);
        // bit / 8 picks the byte of the signature word at offset 8 and bit % 8 the bit in it: bit
        // 13 flips 0x20 in byte 9.
        image[8 + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        EXPECT_EQ(CodeOf([&] { block.ReadHeader(image.data()); }), ERR_NO_BLOCK_SIGNATURE)
            << "bit " << bit;
    }
    EXPECT_EQ(memcmp(block.GetHeader(), &before, sizeof(before)), 0);
    EXPECT_TRUE(block.IsModified());
}

// ReadHeader takes only the header: the payload stays on the flash, nothing is read, and the block
// is neither loaded nor modified.
TEST(BlockTest, ReadHeaderLeavesPayloadOnFlash) {
    FakeOwner owner;
    AlignBlock block(&owner, 0x200);
    const std::vector<uint8_t> payload = Bytes(10);
    std::vector<uint8_t> image = BlockImage(payload, CCrc::Of(payload.data(), payload.size()));
    block.ReadHeader(image.data());
    EXPECT_FALSE(block.IsModified());
    EXPECT_FALSE(block.IsDataLoaded());
    EXPECT_EQ(block.GetHeader()->dataLength, 10u);
    EXPECT_EQ(owner.reads, 0);
}

class LoadDataTest : public testing::Test {
  protected:
    // Flash and the header read come from the same image, giving the state of a block found while
    // scanning.
    void SetUp() override {
        payload = Bytes(10);
        image = BlockImage(payload, CCrc::Of(payload.data(), payload.size()));
        owner.Put(0x1000, image.data(), image.size());
        block.ReadHeader(image.data());
    }
    FakeOwner owner;
    AlignBlock block{&owner, 0x1000};
    std::vector<uint8_t> payload;
    std::vector<uint8_t> image;
};

TEST_F(LoadDataTest, ReadsAndChecksOnceThenHoldsThePayload) {
    block.LoadData();
    EXPECT_TRUE(block.IsDataLoaded());
    EXPECT_EQ(owner.reads, 1);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), block.Data().begin()));
    // The second LoadData is served from memory, so the read count stays at 1.
    block.LoadData();
    EXPECT_EQ(owner.reads, 1);
}

TEST_F(LoadDataTest, BadCrcRaisesWithOffsetAndKeepsBytes) {
    // Offset 50 is payload byte 2, because the header takes the first 48 bytes.
    owner.flash[0x1000 + 50] ^= 0x01;
    try {
        block.LoadData();
        FAIL() << "no error";
    } catch (const CFlashExc& e) {
        EXPECT_EQ(e.code, ERR_NOT_VALID_BLOCK);
        EXPECT_STREQ(e.detail, "Block at flash offset 0x00001000 has incorrect CRC value");
        EXPECT_STREQ(e.source, "BlockAlign");
    }
    // The read bytes stay in the padded 12-byte buffer, damage included, but the block is not
    // marked loaded.
    EXPECT_FALSE(block.IsDataLoaded());
    EXPECT_EQ(block.Data().size(), 12u);
    EXPECT_EQ(block.Data()[2], payload[2] ^ 0x01);
}

// MoveTo to the current offset reports false. MarkIfMoved only flags a different offset and does
// not take it. MoveTo to a new offset takes it and returns true.
TEST_F(LoadDataTest, MarkingKeepsPlaceAndMovingTakesTheOffset) {
    EXPECT_FALSE(block.MoveTo(0x1000));
    block.MarkIfMoved(0x1000);
    EXPECT_FALSE(block.IsModified());
    block.MarkIfMoved(0x2000);
    EXPECT_TRUE(block.IsModified());
    EXPECT_EQ(block.FlashOffset(), 0x1000u);
    EXPECT_TRUE(block.MoveTo(0x3000));
    EXPECT_EQ(block.FlashOffset(), 0x3000u);
    // Moving reads nothing: what a commit needs it has read before.
    EXPECT_EQ(owner.reads, 0);
    EXPECT_FALSE(block.IsDataLoaded());
}

// The saved image 7 is copied whole (128 bytes) to the new place first; then the current 48-byte
// header is written over its start, with no flash read.
TEST_F(LoadDataTest, KeptImageIsCopiedWithTheCurrentHeaderOverIt) {
    block.KeepImage(7);
    EXPECT_TRUE(block.MoveTo(0x3000));
    owner.WriteBlock(block);
    ASSERT_EQ(owner.writes.size(), 2u);
    EXPECT_EQ(owner.writes[0].savedImage, 7u);
    EXPECT_EQ(owner.writes[0].offset, 0x3000u);
    EXPECT_EQ(owner.writes[0].length, 128u);
    EXPECT_EQ(owner.writes[1].savedImage, 0u);
    EXPECT_EQ(owner.writes[1].offset, 0x3000u);
    EXPECT_EQ(owner.writes[1].length, 48u);
    EXPECT_EQ(memcmp(owner.writes[1].bytes.data(), block.GetHeader(), 48), 0);
    EXPECT_EQ(owner.reads, 0);
}

// An id edit of a block whose payload is still on the flash must not pass
// the block off as loaded: written in place it writes its header alone.
TEST_F(LoadDataTest, HeaderEditOfUnloadedBlockWritesTheHeaderAlone) {
    // SetId marks the block modified without loading it, so the write covers only the 48 header
    // bytes.
    block.SetId(0x55);
    EXPECT_TRUE(block.IsModified());
    EXPECT_FALSE(block.IsDataLoaded());
    owner.WriteBlock(block);
    ASSERT_EQ(owner.writes.size(), 1u);
    EXPECT_EQ(owner.writes[0].length, 48u);
}

// Once the payload is loaded, a moved block writes its header at 0x3000 and then its payload at
// 0x3000+48, with no overrun.
TEST_F(LoadDataTest, ReadPayloadIsWrittenAfterTheHeader) {
    block.LoadData();
    EXPECT_TRUE(block.MoveTo(0x3000));
    owner.WriteBlock(block);
    ASSERT_EQ(owner.writes.size(), 2u);  // header, then payload
    EXPECT_EQ(owner.writes[0].offset, 0x3000u);
    EXPECT_EQ(owner.writes[1].offset, 0x3000u + 48);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), owner.writes[1].bytes.begin()));
    EXPECT_EQ(owner.overruns, 0);
}

// A write stamps writeTimeHigh and clears the modified flag, so a second WriteBlock writes
// nothing. The header on flash matches the one in memory.
TEST(BlockTest, WriteStampsTimeAndWritesOnce) {
    FakeOwner owner;
    AlignBlock block(&owner, 0x80);
    block.SetPayload(Bytes(10));
    owner.WriteBlock(block);
    EXPECT_NE(block.GetHeader()->writeTimeHigh, 0u);
    EXPECT_FALSE(block.IsModified());
    EXPECT_EQ(owner.writes.size(), 2u);
    owner.WriteBlock(block);
    EXPECT_EQ(owner.writes.size(), 2u);
    // The written header carries the write time.
    BlockHeader written;
    memcpy(&written, owner.flash.data() + 0x80, sizeof(written));
    EXPECT_EQ(written.writeTimeHigh, block.GetHeader()->writeTimeHigh);
    EXPECT_EQ(written.crc, block.GetHeader()->crc);
}

// The write clears the modified flag first, so each setter after it must set the flag again and
// send exactly one notice.
TEST(BlockTest, SettersMarkModifiedAndNotify) {
    FakeOwner owner;
    AlignBlock block(&owner, 0);
    block.SetPayload(Bytes(4));
    owner.WriteBlock(block);
    block.SetId(0x55);
    block.SetVersion(0x00020003);
    EXPECT_TRUE(block.IsModified());
    EXPECT_EQ(owner.notices, 2);
    EXPECT_EQ(block.GetHeader()->id, 0x55u);
    EXPECT_EQ(block.GetHeader()->version, 0x00020003u);
}

// The flash is 1024 bytes and the chain already fills it, including this 128-byte block. Asking
// for the block's current size passes; 256 would need 128 more bytes, which are not free.
TEST(BlockTest, CheckSpaceCountsTheRestOfTheChain) {
    FakeOwner owner(1024);
    AlignBlock block(&owner, 0);
    block.SetPayload(Bytes(10));  // 128 bytes
    owner.chainSize = 1024;       // the chain includes this block
    EXPECT_NO_THROW(block.CheckSpace(128));
    EXPECT_EQ(CodeOf([&] { block.CheckSpace(256); }), ERR_NOT_ENOUGH_SPACE);
}

// SetContents computes the CRC itself instead of keeping 0xDEADBEEF, and pads 10 bytes to 12 with
// zeros. It marks the block modified but sends no notice. For this block MoveTo returns false yet
// still takes the new offset.
TEST(BlockAbsoluteTest, SetContentsReplacesWrongCrcAndPads) {
    FakeOwner owner;
    AbsoluteBlock block(&owner, 0x100);
    const std::vector<uint8_t> payload = Bytes(10);
    std::vector<uint8_t> image = BlockImage(payload, 0xDEADBEEF);
    block.SetContents(image.data());
    EXPECT_EQ(block.GetHeader()->crc, CCrc::Of(payload.data(), payload.size()));
    EXPECT_EQ(block.Data().size(), 12u);
    EXPECT_EQ(block.Data()[10], 0);
    EXPECT_EQ(block.Data()[11], 0);
    EXPECT_TRUE(block.IsModified());
    EXPECT_EQ(owner.notices, 0);
    EXPECT_FALSE(block.MoveTo(0x200));
    EXPECT_EQ(block.FlashOffset(), 0x200u);
}

// Failures are checked in this order: a null image, then a 128-byte image that cannot fit a
// 64-byte flash, then a zeroed signature byte. None may change the header.
TEST(BlockAbsoluteTest, SetContentsFailuresLeaveBlockUnchanged) {
    FakeOwner owner(64);
    AbsoluteBlock block(&owner, 0);
    block.SetPayload(Bytes(4));
    const BlockHeader before = *block.GetHeader();
    std::vector<uint8_t> image = BlockImage(Bytes(40), 0);
    EXPECT_EQ(CodeOf([&] { block.SetContents(nullptr); }), ERR_INVALID_PARAMETER);
    EXPECT_EQ(CodeOf([&] { block.SetContents(image.data()); }), ERR_NOT_ENOUGH_SPACE);
    image[8] = 0;
    EXPECT_EQ(CodeOf([&] { block.SetContents(image.data()); }), ERR_NO_BLOCK_SIGNATURE);
    EXPECT_EQ(memcmp(block.GetHeader(), &before, sizeof(before)), 0);
}

}  // namespace
