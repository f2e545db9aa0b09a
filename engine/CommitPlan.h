// The plan of one commit, worked out from the chain and the TIM geometry
// alone: where every block goes, which old images to ask the programmer to
// keep, which ranges to read back first (merged), the staging loads with
// their write records, and the progress total. The programmer's answers
// (a refused keep request) come back as input to the next plan.
#pragma once

#include "engine/WritePlan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CBlock;
class CBlockChain;

struct CommitGeometry {
    uint32_t sectorSize = 0;  // a power of two
    uint32_t loadSize = 0;    // the transfer buffer
    uint64_t flashSize = 0;
};

// What the programmer said to the keep requests so far.
enum class KeepRequests : uint8_t {
    Allowed,
    // Some block still copies from an image a failed commit kept: a new
    // request would start a new table and lose it.
    Barred,
};
struct KeepAnswers {
    KeepRequests requests = KeepRequests::Allowed;
    // The shortest image refused, 0 while none was: a programmer without
    // room for it has none for a longer one either.
    uint32_t smallestRefused = 0;

    void Refused(uint32_t length) {
        if (smallestRefused == 0 || length < smallestRefused)
            smallestRefused = length;
    }
};

// Where the bytes a block writes come from.
enum class BlockSource : uint8_t {
    Unchanged,  // nothing to write
    Memory,     // the host holds what it writes (a header alone for a block never read)
    Keep,       // moves, payload on the flash: ask the programmer to keep its image
    Kept,       // the programmer keeps its image (this commit's or a failed one's)
    Read,       // moves, payload on the flash, nothing kept: read it before writing
};

struct PlannedBlock {
    static constexpr uint32_t kNoLoad = UINT32_MAX;
    CBlock* block = nullptr;
    uint32_t from = 0;  // offset before the commit
    uint32_t to = 0;    // offset after it
    BlockSource source = BlockSource::Unchanged;
    // The loads holding the block's first and last record (kNoLoad for a
    // block that writes nothing); it is on the flash once lastLoad is.
    uint32_t firstLoad = kNoLoad;
    uint32_t lastLoad = kNoLoad;

    bool Writes() const { return source != BlockSource::Unchanged; }
};

struct ReadRun {
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct CommitPlan {
    std::vector<PlannedBlock> blocks;  // chain order
    std::vector<uint32_t> keeps;       // blocks to ask a kept image for, chain order
    std::vector<ReadRun> reads;        // merged, ascending
    uint32_t bytesToRead = 0;          // payload bytes the blocks need
    std::vector<StagingLoad> loads;
    uint32_t sectorSize = 0;
    uint32_t loadSize = 0;

    uint32_t TotalSectors() const;
    uint32_t SectorsBefore(uint32_t load) const;
    // The sectors to write in bytes: the progress total of the writing phase.
    uint32_t ProgressTotal() const { return sectorSize * TotalSectors(); }
    bool Empty() const { return keeps.empty() && reads.empty() && loads.empty(); }
};

// What a commit asks of the flash programmer.
class CCommitTarget {
  public:
    // Told each changed value of the progress word of a running command,
    // while someone listens (asked at every look: a listener may come or go).
    struct ProgressWord {
        std::function<bool()> listening;
        std::function<void(uint32_t word)> changed;
        bool Listening() const { return listening && listening(); }
    };
    // Told the payload bytes each read hands out.
    using BytesRead = std::function<void(uint32_t bytes)>;

    virtual ~CCommitTarget() = default;
    // Handle of the kept image, 0 when the programmer cannot keep it.
    virtual uint32_t KeepImage(uint32_t offset, uint32_t length) = 0;
    // Reads the blocks make inside these runs are read whole, once.
    virtual void PlanReads(const std::vector<ReadRun>& runs, BytesRead reported) = 0;
    virtual void EndPlannedReads() = 0;
    // Brings a staged load into the transfer buffer.
    virtual void LoadStaged(std::unique_ptr<CStagingBuffer> load) = 0;
    // Programs the load brought in last, of bytes record bytes.
    virtual void Program(const ProgressWord& progress, uint32_t bytes) = 0;
};

// Raises "No transfer buffer" and "Not enough flash space" as the write
// records would.
CommitPlan PlanCommit(const CBlockChain& chain, const CommitGeometry& geometry,
                      const KeepAnswers& answers);
