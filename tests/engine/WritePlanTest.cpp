/*
 * Checks how CLoadPacker turns queued writes into loads and how StageLoad fills them. Packing
 * queues writes with Add; Ship must Close the packer, Take its loads and stage each into a buffer
 * of loadSize bytes. A record is three words, a kept-image handle (0 for plain data), the flash
 * offset and the length, followed by the data bytes. Three zero words end a load.
 */
#include "engine/Exc.h"
#include "engine/WritePlan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

// Reads four bytes at any offset, aligned or not, in host byte order.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// Blocks as plain byte parts; block n's kept image has handle n + 1.
struct Parts : CStagingSource {
    // Returns the stored bytes for any part. size comes from the vector, so a part resized after
    // planning shows its new length.
    const uint8_t* Bytes(uint32_t block, BlockPart, uint32_t* size) override {
        *size = static_cast<uint32_t>(parts[block].size());
        return parts[block].data();
    }
    // Handles start at 1, so block 0 yields 1, never the 0 that plain data records carry.
    uint32_t KeptImage(uint32_t block) override { return block + 1; }
    std::vector<std::vector<uint8_t>> parts;
};

// Packs writes into loads of loadSize bytes and stages each.
struct Packing {
    // Sectors default to 0x10000 bytes and the flash to 2^32 bytes, so most tests are limited only
    // by the load size.
    explicit Packing(uint32_t size, uint32_t sectorSize = 0x10000)
        : loadSize(size), packer(sectorSize, size, 1ull << 32) {}

    void Data(uint32_t offset, const std::vector<uint8_t>& bytes) {
        source.parts.push_back(bytes);
        packer.Add(static_cast<uint32_t>(source.parts.size() - 1),
                   {offset, static_cast<uint32_t>(bytes.size()), BlockPart::Payload});
    }
    void Kept(uint32_t offset, uint32_t length) {
        source.parts.emplace_back();
        packer.Add(static_cast<uint32_t>(source.parts.size() - 1),
                   {offset, length, BlockPart::KeptImage});
    }
    std::vector<std::vector<uint8_t>> Ship() {
        packer.Close();
        loads = packer.Take();
        std::vector<std::vector<uint8_t>> out;
        for (const StagingLoad& load : loads) {
            auto buffer = StageLoad(load, loadSize, source);
            out.emplace_back(buffer->Data(), buffer->Data() + buffer->Size());
        }
        return out;
    }
    uint32_t Sectors() const {
        uint32_t n = 0;
        for (const StagingLoad& l : loads) n += l.sectors;
        return n;
    }

    uint32_t loadSize;
    CLoadPacker packer;
    Parts source;
    std::vector<StagingLoad> loads;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

TEST(WritePlanTest, SectorsSharedByNeighbouringWritesCountOnce) {
    Packing p(0x40000);
    // 3 bytes from 0x1FFFF reach 0x20001, covering sectors 1 and 2. 0x10000 bytes from 0x20002
    // reach 0x30001, covering sectors 2 and 3. Sector 2 is counted once, giving 3 in all.
    p.Data(0x1FFFF, Bytes(3));
    p.Data(0x20002, Bytes(0x10000));
    p.Ship();
    EXPECT_EQ(p.Sectors(), 3u);  // sectors 1 and 2, then only sector 3 is new
}

// A block moved through a kept image gets its current header laid over the
// copy: the header's sector was counted with the copy already.
TEST(WritePlanTest, HeaderOverAKeptImageAddsNoSector) {
    Packing p(4096);
    // The copy spans 0x1FF00 to 0x3FEFF, sectors 1 to 3; the 48-byte header at 0x1FF00 falls in
    // sector 1.
    p.Kept(0x1FF00, 0x20000);
    p.Data(0x1FF00, Bytes(48));
    p.Ship();
    EXPECT_EQ(p.Sectors(), 3u);
}

TEST(WritePlanTest, NothingQueuedShipsNothing) {
    Packing p(0x1000);
    EXPECT_TRUE(p.Ship().empty());
    EXPECT_EQ(p.Sectors(), 0u);
}

TEST(WritePlanTest, SmallWriteIsOneRecordAndAnEndMark) {
    Packing p(0x1000);
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    p.Data(0x40, data);
    const auto loads = p.Ship();
    ASSERT_EQ(loads.size(), 1u);
    const auto& load = loads[0];
    // A 12-byte record header and 5 unpadded data bytes, then the 12-byte end mark at offset 17.
    ASSERT_EQ(load.size(), 12u + 5 + 12);
    EXPECT_EQ(Word(load, 0), 0u);
    EXPECT_EQ(Word(load, 4), 0x40u);
    EXPECT_EQ(Word(load, 8), 5u);
    EXPECT_EQ(memcmp(load.data() + 12, data.data(), 5), 0);
    EXPECT_EQ(Word(load, 17), 0u);
    EXPECT_EQ(Word(load, 21), 0u);
    EXPECT_EQ(Word(load, 25), 0u);
}

// What the records of all loads carry, in order, must be the data; every
// load but the last is full, and ends when fewer than 12 bytes are free.
struct SplitCase {
    const char* name;
    uint32_t loadSize;
    uint32_t length;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, RecordsCarryTheDataInOrder) {
    const SplitCase& c = GetParam();
    Packing p(c.loadSize);
    const std::vector<uint8_t> data = Bytes(c.length, 7);
    p.Data(0x100, data);
    const auto loads = p.Ship();
    std::vector<uint8_t> seen;
    uint32_t expectedOffset = 0x100;
    for (size_t i = 0; i < loads.size(); ++i) {
        const auto& load = loads[i];
        size_t at = 0;
        // Records are walked until the end mark, or until fewer than 12 bytes remain, as in a load
        // filled to the brim.
        while (at + 12 <= load.size()) {
            const uint32_t length = Word(load, at + 8);
            if (Word(load, at) == 0 && Word(load, at + 4) == 0 && length == 0)
                break;
            EXPECT_LE(length, c.loadSize - 12);
            EXPECT_EQ(Word(load, at + 4), expectedOffset);
            seen.insert(seen.end(), load.begin() + at + 12, load.begin() + at + 12 + length);
            expectedOffset += length;
            at += 12 + length;
        }
        if (i + 1 < loads.size()) {
            EXPECT_EQ(load.size(), c.loadSize);
            // A closed load may leave at most 12 bytes unused.
            EXPECT_LT(c.loadSize - at, 12u + 1);
        }
    }
    EXPECT_EQ(seen, data);
}

// At 256 bytes per load, each full load carries 244 data bytes, so four loads carry 976 and a
// fifth the last 24 plus its end mark. In the second case, 12 + 100 fills a 112-byte load, leaving
// no room for an end mark.
INSTANTIATE_TEST_SUITE_P(Loads, SplitTest,
                         ::testing::Values(SplitCase{"SplitAcrossLoads", 256, 1000},
                                           SplitCase{"LastLoadExactlyFull", 112, 100},
                                           SplitCase{"OneLoad", 4096, 5}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(WritePlanTest, KeptImageCostsOneRecord) {
    Packing p(0x1000);
    // 0x20000 bytes from 0x30000 cover sectors 3 and 4. The record carries no bytes, so the load
    // is 12 + 12.
    p.Kept(0x30000, 0x20000);
    const auto loads = p.Ship();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].size(), 24u);
    EXPECT_EQ(Word(loads[0], 0), 1u);  // the handle
    EXPECT_EQ(Word(loads[0], 4), 0x30000u);
    EXPECT_EQ(Word(loads[0], 8), 0x20000u);
    EXPECT_EQ(p.Sectors(), 2u);
}

TEST(WritePlanTest, EndMarkThatDoesNotFitSendsNothingMore) {
    // 12 + 40 = 52 bytes used, 8 left: the end mark does not fit.
    Packing p(60);
    p.Data(0, std::vector<uint8_t>(40, 0xAB));
    const auto loads = p.Ship();
    ASSERT_EQ(loads.size(), 1u);
    // The load is padded to its full 60 bytes instead of carrying part of an end mark.
    EXPECT_EQ(loads[0].size(), 60u);
    EXPECT_EQ(Word(loads[0], 52), 0u);  // the rest is zero-filled
}

TEST(WritePlanTest, NoStagingBufferIsAnError) {
    CLoadPacker packer(0x10000, 0, 0x100000);
    try {
        packer.Add(0, {0, 4, BlockPart::Payload});
        FAIL();
    } catch (const CFlashExc& e) {
        EXPECT_EQ(e.code, ERR_NO_TRANSFER_BUFFER);
    }
}

TEST(WritePlanTest, WritePastTheFlashIsAnError) {
    CLoadPacker packer(0x10000, 0x1000, 0x20000);
    try {
        // 0x1FFF0 + 0x20 reaches 0x20010, past the 0x20000-byte flash.
        packer.Add(0, {0x1FFF0, 0x20, BlockPart::Payload});
        FAIL();
    } catch (const CFlashExc& e) {
        EXPECT_EQ(e.code, ERR_NOT_ENOUGH_SPACE);
    }
}

// A part that no longer holds the bytes planned is refused, not overrun.
TEST(WritePlanTest, StagingAPartThatShrankIsAnError) {
    Packing p(0x1000);
    p.Data(0, Bytes(100));
    p.packer.Close();
    p.loads = p.packer.Take();
    // The part shrinks from 100 to 10 bytes after the loads were planned, so staging finds fewer
    // bytes than its record claims.
    p.source.parts[0].resize(10);
    EXPECT_THROW(StageLoad(p.loads[0], p.loadSize, p.source), CFlashExc);
}

}  // namespace
