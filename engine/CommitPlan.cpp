/*
 * Builds a CommitPlan by laying the chain's blocks back to back from offset 0 and choosing where
 * each block's bytes come from. It packs the blocks' write records into staging loads and merges
 * the flash ranges that must be read first. SourceOf decides each block from its move, its
 * modification, its kept image and the programmer's earlier keep answers. MergeReads sorts the
 * read ranges and joins nearby ones. The progress totals are sums of the loads' sector counts.
 */
#include "engine/CommitPlan.h"

#include "engine/BlockChain.h"

#include <algorithm>

namespace {

// Headers and fill between moved payloads cost less to read along than a
// programmer round trip of their own.
constexpr uint64_t kReadMergeGap = 4096;

BlockSource SourceOf(const CBlock& block, uint32_t to, const KeepAnswers& answers) {
    // A block counts as moving only when it is rewritten on a move and its planned offset differs
    // from its current one.
    const bool moves = block.RewrittenWhenMoved() && to != block.FlashOffset();
    if (!moves && !block.IsModified())
        return BlockSource::Unchanged;
    // A kept image wins over both memory and a read.
    if (block.SavedImage() != 0)
        return BlockSource::Kept;
    // In place, a block never read writes its header alone; the payload on
    // the flash stays.
    if (!moves || block.IsDataLoaded())
        return BlockSource::Memory;
    const uint32_t size = block.GetTotalSize();
    // After a refusal of 8192 bytes, a 4096-byte block is still asked for, while a block of 8192
    // bytes or more is read. While requests are Barred, every moving block that was never loaded
    // is read.
    const bool mayAsk = answers.requests == KeepRequests::Allowed &&
                        (answers.smallestRefused == 0 || size < answers.smallestRefused);
    return mayAsk ? BlockSource::Keep : BlockSource::Read;
}

std::vector<ReadRun> MergeReads(std::vector<ReadRun> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const ReadRun& a, const ReadRun& b) { return a.offset < b.offset; });
    std::vector<ReadRun> runs;
    uint64_t runEnd = 0;
    for (const ReadRun& r : ranges) {
        const uint64_t end = uint64_t{r.offset} + r.length;
        // The end is computed in 64 bits so that offset + length cannot wrap. For example, {0,100}
        // then {4000,50}: since 4000 <= 100 + 4096, they become one run {0,4050}.
        if (!runs.empty() && r.offset <= runEnd + kReadMergeGap) {
            // max keeps a range that lies inside the run from shortening it.
            runEnd = std::max(runEnd, end);
            runs.back().length = static_cast<uint32_t>(runEnd - runs.back().offset);
        } else {
            runs.push_back(r);
            runEnd = end;
        }
    }
    return runs;
}

}  // namespace

uint32_t CommitPlan::TotalSectors() const {
    return SectorsBefore(static_cast<uint32_t>(loads.size()));
}

// Stops at loads.size(), so TotalSectors is SectorsBefore the load count. With loads of 2, 3 and 1
// sectors, SectorsBefore(2) is 5.
uint32_t CommitPlan::SectorsBefore(uint32_t load) const {
    uint32_t total = 0;
    for (uint32_t i = 0; i < load && i < loads.size(); ++i) total += loads[i].sectors;
    return total;
}

CommitPlan PlanCommit(const CBlockChain& chain, const CommitGeometry& geometry,
                      const KeepAnswers& answers) {
    CommitPlan plan;
    plan.sectorSize = geometry.sectorSize;
    plan.loadSize = geometry.loadSize;
    plan.blocks.reserve(chain.Count());
    std::vector<ReadRun> ranges;
    CLoadPacker packer(geometry.sectorSize, geometry.loadSize, geometry.flashSize);
    std::vector<BlockWrite> writes;

    // Back to back from offset 0, each block at the place its size leaves.
    uint32_t to = 0;
    for (const auto& owned : chain) {
        CBlock& block = *owned;
        PlannedBlock planned{&block, block.FlashOffset(), to, SourceOf(block, to, answers)};
        const auto index = static_cast<uint32_t>(plan.blocks.size());
        const BlockHeader& header = *block.GetHeader();
        uint32_t held = static_cast<uint32_t>(block.Data().size());
        if (planned.source == BlockSource::Keep)
            plan.keeps.push_back(index);
        if (planned.source == BlockSource::Read) {
            // Only the padded payload is read, and a block with no data needs no read and holds
            // nothing.
            held = header.dataLength != 0 ? header.paddedLength : 0;
            if (held != 0) {
                ranges.push_back({block.FlashOffset() + header.dataOffset, held});
                plan.bytesToRead += held;
            }
        }
        if (planned.Writes()) {
            const bool kept =
                planned.source == BlockSource::Keep || planned.source == BlockSource::Kept;
            writes.clear();
            block.ListWrites(to, kept ? WriteSource::KeptImage : WriteSource::Memory, held,
                             writes);
            // firstLoad and lastLoad bracket the loads that received this block's records; the
            // runner uses them to tell when a block is fully on the flash.
            planned.firstLoad = packer.CurrentLoad();
            for (const BlockWrite& w : writes) packer.Add(index, w);
            planned.lastLoad = packer.CurrentLoad();
        }
        plan.blocks.push_back(planned);
        // Advances by the total size whether or not the block writes, so that every later block is
        // placed after it.
        to += block.GetTotalSize();
    }
    packer.Close();
    plan.loads = packer.Take();
    plan.reads = MergeReads(std::move(ranges));
    return plan;
}
