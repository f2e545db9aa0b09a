// The commit plan from chains of blocks, without a DSP: where each block
// goes, what to keep or read, and what the loads cost.
#include "engine/BlockChain.h"
#include "engine/CommitPlan.h"
#include "engine/Exc.h"
#include "engine/blocks/BlockAlign.h"
#include "tests/blocks/FakeOwner.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The third field bounds the flash: ChainPastTheFlash lowers it to 0x200, below one 0x400-byte
// block, and is refused. ProgressTotal is checked against sectorSize times the sector count.
constexpr CommitGeometry kGeometry{0x1000, 0x800, 0x100000};

class TestBlock : public CBlockAlign {
  public:
    using CBlockAlign::CBlockAlign;
    // A new block: the host holds its payload.
    void SetPayload(uint32_t length) {
        // The buffer is padded to a multiple of four, so 5 bytes take 8, while SetDataLength
        // records the true length.
        data_.assign((length + 3) & ~3u, 0x5A);
        SetDataLength(length);
        // A block from New thus starts unmodified, yet the plans below still give it the source
        // Memory.
        SetModified(false);
    }
};

// Shared by every case. The test expects its read count to stay at zero, so planning may never
// read through it.
FakeOwner owner;

// A block known from the flash by its header: payload still there.
std::unique_ptr<CBlock> OnFlash(uint32_t offset, uint32_t payload) {
    // The scratch block only yields a consistent header for this payload length. The returned
    // block reads that header alone, so its payload stays on the flash at offset + 48, and moving
    // the block takes a keep or a read.
    TestBlock scratch(&owner, 0);
    scratch.SetPayload(payload);
    BlockHeader header = *scratch.GetHeader();
    auto block = std::make_unique<TestBlock>(&owner, offset);
    block->ReadHeader(reinterpret_cast<const uint8_t*>(&header));
    return block;
}

// A block held in host memory only; its flash offset of 0 is what the test expects as its from.
std::unique_ptr<CBlock> New(uint32_t payload) {
    auto block = std::make_unique<TestBlock>(&owner, 0);
    block->SetPayload(payload);
    return block;
}

// Blocks of 128 bytes (payload 16) and 0x400 bytes (payload 0x3C0) back to back.
void Lay(CBlockChain& chain, const std::vector<uint32_t>& payloads) {
    // Payloads {16, 0x3C0, 16} land at 0, 0x80 and 0x480, the to of NothingChangedIsAnEmptyPlan.
    uint32_t offset = 0;
    for (uint32_t p : payloads) {
        auto block = OnFlash(offset, p);
        offset += block->GetTotalSize();
        chain.Insert(std::move(block));
    }
}

using S = BlockSource;

// One scenario: build shapes the chain and answers go to PlanCommit. The rest is the expected
// plan, with keeps as chain positions and reads as runs of old flash offset and length.
struct Case {
    const char* name;
    std::function<void(CBlockChain&)> build;
    KeepAnswers answers;
    std::vector<S> sources;
    std::vector<uint32_t> to;
    std::vector<uint32_t> keeps;
    std::vector<ReadRun> reads;
    uint32_t bytesToRead;
    size_t loads;
    uint32_t sectors;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kCases[] = {
    {"NothingChangedIsAnEmptyPlan", [](CBlockChain& c) { Lay(c, {16, 0x3C0, 16}); }, {},
     {S::Unchanged, S::Unchanged, S::Unchanged}, {0, 0x80, 0x480}, {}, {}, 0, 0, 0},
    {"InsertInFront",
     [](CBlockChain& c) {
         // The new 128-byte block takes 0 to 0x80, so the old blocks shift from 0 and 0x80 to 0x80
         // and 0x100 through kept images.
         Lay(c, {16, 0x3C0});
         c.Insert(New(16), 0);
     },
     {},
     {S::Memory, S::Keep, S::Keep},
     {0, 0x80, 0x100},
     {1, 2},
     {},
     0,
     1,
     1},
    {"RemoveTheFirstOfMany",
     [](CBlockChain& c) {
         // The rest move down by 0x80, from 0x80, 0x100, 0x500 and 0x580 to 0, 0x80, 0x480 and
         // 0x500, and all four are kept.
         Lay(c, {16, 16, 0x3C0, 16, 16});
         c.Unlink(0);
     },
     {},
     {S::Keep, S::Keep, S::Keep, S::Keep},
     {0, 0x80, 0x480, 0x500},
     {0, 1, 2, 3},
     {},
     0,
     1,
     1},
    {"RefusedKeepReadsThatLengthAndLonger",
     [](CBlockChain& c) {
         // The 0x400-byte block moves from 0x100 to 0x80. Keeps are allowed below 0x400 only, so
         // its 0x3C0-byte payload is read from 0x100 + 48 while the 128-byte blocks are kept.
         Lay(c, {16, 16, 0x3C0, 16});
         c.Unlink(0);
     },
     {KeepRequests::Allowed, 0x400},
     {S::Keep, S::Read, S::Keep},
     {0, 0x80, 0x480},
     {0, 2},
     {{0x100 + 48, 0x3C0}},
     0x3C0,
     1,
     1},
    {"KeptImagesOfAFailedCommitBarNewRequests",
     [](CBlockChain& c) {
         // With keeps barred, both remaining blocks are read. Payloads at 0xB0 and 0x130 merge
         // into one run up to 0x140, 0x90 bytes long, yet bytesToRead counts only the 32 payload
         // bytes.
         Lay(c, {16, 16, 16});
         c.Unlink(0);
     },
     {KeepRequests::Barred, 0},
     {S::Read, S::Read},
     {0, 0x80},
     {},
     // Two payloads 128 bytes apart: one run.
     {{0x80 + 48, 0x80 + 16}},
     32,
     1,
     1},
    {"ABlockThatGrows",
     [](CBlockChain& c) {
         // The grown block needs 0x400 bytes, pushing the others from 0x80 and 0x100 to 0x400 and
         // 0x480.
         Lay(c, {16, 16, 16});
         std::unique_ptr<CBlock> grown = New(0x3C0);
         static_cast<void>(c.Unlink(0));
         c.Insert(std::move(grown), 0);
     },
     {},
     {S::Memory, S::Keep, S::Keep},
     {0, 0x400, 0x480},
     {1, 2},
     {},
     0,
     1,
     1},
    {"HeaderEditInPlaceWritesTheHeaderAlone",
     [](CBlockChain& c) {
         // Only the header changes: the block stays at 0x80 with source Memory, and nothing is
         // kept or read.
         Lay(c, {16, 0x3C0});
         c.At(1)->SetId(9);
     },
     {},
     {S::Unchanged, S::Memory},
     {0, 0x80},
     {},
     {},
     0,
     1,
     1},
};

class CommitPlanTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommitPlanTest, Plans) {
    const Case& c = GetParam();
    CBlockChain chain;
    c.build(chain);
    const CommitPlan plan = PlanCommit(chain, kGeometry, c.answers);

    ASSERT_EQ(plan.blocks.size(), c.sources.size());
    for (size_t i = 0; i < plan.blocks.size(); ++i) {
        EXPECT_EQ(plan.blocks[i].source, c.sources[i]) << "block " << i;
        EXPECT_EQ(plan.blocks[i].to, c.to[i]) << "block " << i;
        // from must be each block's current flash offset, the place a move starts from.
        EXPECT_EQ(plan.blocks[i].from, chain.At(static_cast<uint32_t>(i))->FlashOffset());
    }
    EXPECT_EQ(plan.keeps, c.keeps);
    ASSERT_EQ(plan.reads.size(), c.reads.size());
    for (size_t i = 0; i < plan.reads.size(); ++i) {
        EXPECT_EQ(plan.reads[i].offset, c.reads[i].offset);
        EXPECT_EQ(plan.reads[i].length, c.reads[i].length);
    }
    EXPECT_EQ(plan.bytesToRead, c.bytesToRead);
    EXPECT_EQ(plan.loads.size(), c.loads);
    EXPECT_EQ(plan.TotalSectors(), c.sectors);
    EXPECT_EQ(plan.ProgressTotal(), c.sectors * kGeometry.sectorSize);
    EXPECT_EQ(plan.Empty(), c.loads == 0);
    // Planning touches neither the flash nor the blocks.
    EXPECT_EQ(owner.reads, 0);
    for (size_t i = 0; i < plan.blocks.size(); ++i)
        EXPECT_EQ(chain.At(static_cast<uint32_t>(i))->SavedImage(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Chains, CommitPlanTest, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Each written block knows the loads its records lie in: the first load
// fills up with a large block, the next block starts in the second.
TEST(CommitPlanLoadsTest, BlocksKnowTheirLoads) {
    CBlockChain chain;
    chain.Insert(New(0x3C0));
    chain.Insert(New(0x3C0));
    // Block 1 begins in load 0 and ends in load 1, so one block's records may span loads.
    // SectorsBefore(1) therefore equals the sectors of load 0 alone.
    const CommitPlan plan = PlanCommit(chain, kGeometry, {});
    ASSERT_EQ(plan.loads.size(), 2u);
    EXPECT_EQ(plan.blocks[0].firstLoad, 0u);
    EXPECT_EQ(plan.blocks[0].lastLoad, 0u);
    EXPECT_EQ(plan.blocks[1].firstLoad, 0u);
    EXPECT_EQ(plan.blocks[1].lastLoad, 1u);
    EXPECT_TRUE(plan.loads[0].full);
    EXPECT_FALSE(plan.loads[1].full);
    EXPECT_EQ(plan.SectorsBefore(1), plan.loads[0].sectors);
}

// A chain that would reach past the flash is refused before anything is asked.
TEST(CommitPlanLoadsTest, ChainPastTheFlashIsRefused) {
    CBlockChain chain;
    chain.Insert(New(0x3C0));
    try {
        PlanCommit(chain, {0x1000, 0x800, 0x200}, {});
        FAIL();
    } catch (const CFlashExc& e) {
        EXPECT_EQ(e.code, ERR_NOT_ENOUGH_SPACE);
    }
}

}  // namespace
