// The commit runner against a programmer stand-in: keep requests and the
// plan made again after a refusal, and what a failure leaves known.
#include "engine/BlockChain.h"
#include "engine/CommitRunner.h"
#include "engine/Exc.h"
#include "engine/blocks/BlockAlign.h"
#include "engine/blocks/Crc.h"
#include "tests/blocks/FakeOwner.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

constexpr CommitGeometry kGeometry{0x1000, 0x800, 0x100000};

class TestBlock : public CBlockAlign {
  public:
    using CBlockAlign::CBlockAlign;
    void SetPayload(uint32_t length, uint8_t fill) {
        data_.assign((length + 3) & ~3u, 0);
        std::fill(data_.begin(), data_.begin() + length, fill);
        SetDataLength(length);
        SetModified(false);
    }
};

// Keeps what it is allowed to, records loads, fails where told.
struct FakeTarget : CCommitTarget {
    // Logs each request by old offset before any failure. It grants with the request count as the
    // handle, which is never 0, and refuses with 0 once the length reaches refuseFrom.
    uint32_t KeepImage(uint32_t offset, uint32_t length) override {
        keeps.push_back(offset);
        if (failKeep)
            throw std::runtime_error("keep failed");
        return length < refuseFrom ? static_cast<uint32_t>(keeps.size()) : 0;
    }
    void PlanReads(const std::vector<ReadRun>&, BytesRead) override {}
    void EndPlannedReads() override {}
    // failLoadAt is the zero-based index of the load that cannot be brought in; loads before it
    // are copied for inspection.
    void LoadStaged(std::unique_ptr<CStagingBuffer> load) override {
        if (loads.size() == failLoadAt)
            throw std::runtime_error("load failed");
        loads.emplace_back(load->Data(), load->Data() + load->Size());
    }
    // Fails on the zero-based programming call failProgramAt. The SIZE_MAX defaults are never
    // reached, so nothing fails unless a test says so.
    void Program(const ProgressWord&, uint32_t) override {
        if (++programmed == failProgramAt + 1)
            throw std::runtime_error("programmer stalled");
    }

    std::vector<uint32_t> keeps;
    std::vector<std::vector<uint8_t>> loads;
    uint32_t refuseFrom = UINT32_MAX;
    bool failKeep = false;
    size_t failLoadAt = SIZE_MAX;
    size_t failProgramAt = SIZE_MAX;
    size_t programmed = 0;
};

struct Fixture {
    // Blocks on the flash back to back, payloads there with their CRC.
    void Lay(const std::vector<uint32_t>& payloads) {
        uint32_t offset = 0;
        for (uint32_t p : payloads) {
            TestBlock scratch(&owner, offset);
            // The fill is the 128-byte slot number, offset >> 7, so a block at 0x100 holds 2s. The
            // payload goes to the owner at offset + 48, after the header, so reading it back
            // matches the header's CRC.
            scratch.SetPayload(p, static_cast<uint8_t>(offset >> 7));
            const BlockHeader header = *scratch.GetHeader();
            owner.Put(offset + 48, scratch.Data().data(), scratch.Data().size());
            auto block = std::make_unique<TestBlock>(&owner, offset);
            // The chain block knows only that header; its payload lives in the owner.
            block->ReadHeader(reinterpret_cast<const uint8_t*>(&header));
            offset += block->GetTotalSize();
            chain.Insert(std::move(block));
        }
    }
    void AddNew(uint32_t payload, uint32_t position = CBlockChain::Append) {
        auto block = std::make_unique<TestBlock>(&owner, 0);
        // New blocks hold 0x77 and are appended unless a position is given.
        block->SetPayload(payload, 0x77);
        chain.Insert(std::move(block), position);
    }
    // Throws what stopped it.
    void Run() {
        CCommitRunner::Events events;
        events.status = [this](const char* text) { statuses.emplace_back(text); };
        events.progress = [](uint32_t, uint32_t) {};
        events.listening = [] { return false; };
        events.phase = [this](CommitPhase p) { phases.push_back(p); };
        CCommitRunner runner(chain, target, kGeometry, std::move(events));
        try {
            runner.Run();
        } catch (...) {
            // The outcome is saved before rethrowing, so a test can inspect it after EXPECT_THROW.
            outcome = runner.Outcome();
            throw;
        }
        outcome = runner.Outcome();
    }

    FakeOwner owner;
    CBlockChain chain;
    FakeTarget target;
    std::vector<std::string> statuses;
    std::vector<CommitPhase> phases;
    CommitOutcome outcome;
};

TEST(CommitRunnerTest, RefusedKeepIsReadInsteadAndTheRestStillKept) {
    Fixture f;
    f.Lay({16, 16, 0x3C0, 16});
    // The other three move down by 0x80, from 0x80, 0x100 and 0x500 to 0, 0x80 and 0x480.
    f.chain.Unlink(0);
    // Only the 0x400-byte block reaches the limit; the 128-byte blocks stay kept.
    f.target.refuseFrom = 0x400;
    f.Run();
    // The 0x400-byte block was asked once, refused, then read.
    EXPECT_EQ(f.target.keeps, (std::vector<uint32_t>{0x80, 0x100, 0x500}));
    // The single read is the refused block's payload, fetched from the owner.
    EXPECT_EQ(f.owner.reads, 1);
    EXPECT_EQ(f.target.loads.size(), 1u);
    EXPECT_TRUE(f.outcome.Complete());
    EXPECT_EQ(f.outcome.written.size(), 3u);
    for (const auto& block : f.chain) {
        EXPECT_FALSE(block->IsModified());
        EXPECT_EQ(block->SavedImage(), 0u);
    }
    // The block that was at 0x100 now records its new offset.
    EXPECT_EQ(f.chain.At(1)->FlashOffset(), 0x80u);
    EXPECT_EQ(f.phases.front(), CommitPhase::Keep);
    EXPECT_EQ(f.phases.back(), CommitPhase::Done);
}

// Three new blocks over two loads: the first fills load 0, the second
// spans loads 0 and 1, the third lies in load 1.
struct FailureCase {
    const char* name;
    size_t failLoadAt;
    size_t failProgramAt;
    CommitPhase stoppedIn;
    // Chain positions expected in each list of the outcome.
    std::vector<uint32_t> written, partly, unwritten;
};

class CommitFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CommitFailureTest, OutcomeTellsWhatIsOnTheFlash) {
    const FailureCase& c = GetParam();
    Fixture f;
    f.AddNew(0x500);
    f.AddNew(0x500);
    f.AddNew(16);
    f.target.failLoadAt = c.failLoadAt;
    f.target.failProgramAt = c.failProgramAt;
    EXPECT_THROW(f.Run(), std::runtime_error);
    EXPECT_EQ(f.outcome.stoppedIn, c.stoppedIn);
    // Each case fails after programming began, so the flash counts as touched.
    EXPECT_TRUE(f.outcome.FlashTouched());
    EXPECT_EQ(f.outcome.written, c.written);
    EXPECT_EQ(f.outcome.partlyWritten, c.partly);
    EXPECT_EQ(f.outcome.unwritten, c.unwritten);
    // What is not whole on the flash is written again by the next commit.
    for (uint32_t i : f.outcome.StillToWrite()) EXPECT_TRUE(f.chain.At(i)->IsModified()) << i;
    for (uint32_t i : f.outcome.written) EXPECT_FALSE(f.chain.At(i)->IsModified()) << i;
}

// Staging load 1 fails after load 0 was programmed, leaving block 0 whole, block 1 half there and
// block 2 untouched. When programming load 1 stalls, blocks 1 and 2 both have records in it, so
// both are partly written. When programming load 0 stalls, blocks 0 and 1 reach into it, while
// block 2 lies in load 1 alone.
INSTANTIATE_TEST_SUITE_P(
    Failures, CommitFailureTest,
    ::testing::Values(
        FailureCase{"SecondLoadCannotBeBroughtIn", 1, SIZE_MAX, CommitPhase::Stage, {0}, {1}, {2}},
        FailureCase{"SecondLoadStalls", SIZE_MAX, 1, CommitPhase::Program, {0}, {1, 2}, {}},
        FailureCase{"FirstLoadStalls", SIZE_MAX, 0, CommitPhase::Program, {}, {0, 1}, {2}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CommitRunnerTest, FailureBeforeWritingLeavesEveryBlockWhereItWas) {
    Fixture f;
    f.Lay({16, 16, 16});
    // The new block goes in front, so each laid block would move up by 0x80 through a kept image;
    // the very first keep request throws.
    f.AddNew(16, 0);
    f.target.failKeep = true;
    EXPECT_THROW(f.Run(), std::runtime_error);
    EXPECT_EQ(f.outcome.stoppedIn, CommitPhase::Keep);
    EXPECT_FALSE(f.outcome.FlashTouched());
    EXPECT_EQ(f.outcome.unwritten.size(), 4u);
    // Nothing reached the flash, so the blocks keep their old offsets 0 and 0x80 rather than the
    // planned ones.
    EXPECT_EQ(f.chain.At(1)->FlashOffset(), 0u);
    EXPECT_EQ(f.chain.At(2)->FlashOffset(), 0x80u);
    EXPECT_EQ(f.outcome.inPlace.size(), 4u);
    EXPECT_TRUE(f.target.loads.empty());
}

}  // namespace
