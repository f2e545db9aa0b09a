// Runs one commit: plans it, asks the programmer to keep the images of
// moving blocks (planning again when it refuses), reads what it could not
// keep while placing the blocks, then stages and programs each load. After
// a failure the plan tells what is on the flash, and the chain is left
// describing it.
#pragma once

#include "engine/CommitPlan.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class CBlock;
class CBlockChain;

enum class CommitPhase : uint8_t { Keep, Read, Stage, Program, Done };

// What a commit left on the flash, by chain position (valid until the chain
// is edited): the ground a retry stands on.
struct CommitOutcome {
    CommitPhase stoppedIn = CommitPhase::Done;
    // The load being staged or programmed when it stopped.
    uint32_t loadInFlight = PlannedBlock::kNoLoad;
    std::vector<uint32_t> written;  // whole on the flash at their new offsets
    // Records of theirs may be on the flash (the load in flight at a stall
    // or a power cut, or an earlier one): treated as unwritten.
    std::vector<uint32_t> partlyWritten;
    std::vector<uint32_t> unwritten;  // nothing of them written
    std::vector<uint32_t> inPlace;    // where they were before the commit

    bool Complete() const { return stoppedIn == CommitPhase::Done; }
    // The flash may differ from what it held before the commit.
    bool FlashTouched() const {
        return stoppedIn == CommitPhase::Stage || stoppedIn == CommitPhase::Program;
    }
    // The blocks a retry must still write.
    std::vector<uint32_t> StillToWrite() const;
};

class CCommitRunner {
  public:
    struct Events {
        std::function<void(const char*)> status;
        std::function<void(uint32_t position, uint32_t total)> progress;
        // Whether anyone takes progress: without, the programmer's progress
        // word is not read.
        std::function<bool()> listening;
        // Internal: each phase as it begins (Stage and Program once per load).
        std::function<void(CommitPhase)> phase;
    };

    CCommitRunner(CBlockChain& chain, CCommitTarget& link, const CommitGeometry& geometry,
                  Events events);

    // Throws what stopped the commit, after filling the outcome and putting
    // the chain back where the flash says.
    void Run();
    const CommitOutcome& Outcome() const { return outcome_; }

  private:
    void Begin(CommitPhase phase);
    CommitPlan Plan();
    void KeepImages();
    void ReadAndPlace();
    void ProgramLoads();
    void Finished();
    void Stopped();

    CBlockChain& chain_;
    CCommitTarget& link_;
    CommitGeometry geometry_;
    Events events_;
    KeepAnswers answers_;
    CommitPlan plan_;
    std::vector<std::pair<CBlock*, uint32_t>> before_;
    CommitPhase phase_ = CommitPhase::Keep;
    uint32_t loadInFlight_ = PlannedBlock::kNoLoad;
    bool programming_ = false;  // the programmer may have written part of the load in flight
    CommitOutcome outcome_;
};
