#include "engine/CommitRunner.h"

#include "engine/BlockChain.h"

#include <cstdio>

namespace {

// The bytes a staging record names, from the blocks of the plan.
class PlanSource : public CStagingSource {
  public:
    explicit PlanSource(const CommitPlan& plan) : plan_(plan) {}
    const uint8_t* Bytes(uint32_t block, BlockPart part, uint32_t* size) override {
        return plan_.blocks[block].block->PartBytes(part, size);
    }
    uint32_t KeptImage(uint32_t block) override { return plan_.blocks[block].block->SavedImage(); }

  private:
    const CommitPlan& plan_;
};

}  // namespace

std::vector<uint32_t> CommitOutcome::StillToWrite() const {
    std::vector<uint32_t> blocks = partlyWritten;
    blocks.insert(blocks.end(), unwritten.begin(), unwritten.end());
    return blocks;
}

CCommitRunner::CCommitRunner(CBlockChain& chain, CCommitTarget& link,
                             const CommitGeometry& geometry, Events events)
    : chain_(chain), link_(link), geometry_(geometry), events_(std::move(events)) {}

void CCommitRunner::Run() {
    events_.status("Commiting data to flash ...");
    events_.progress(0, 0);
    try {
        Begin(CommitPhase::Keep);
        plan_ = Plan();
        KeepImages();
        Begin(CommitPhase::Read);
        ReadAndPlace();
        ProgramLoads();
    } catch (...) {
        Stopped();
        throw;
    }
    Finished();
}

void CCommitRunner::Begin(CommitPhase phase) {
    phase_ = phase;
    if (events_.phase)
        events_.phase(phase);
}

CommitPlan CCommitRunner::Plan() {
    // Where every block lies before this commit: a failed commit puts the
    // blocks it has not written back there.
    before_.clear();
    before_.reserve(chain_.Count());
    answers_ = KeepAnswers{};
    uint32_t to = 0;
    for (const auto& block : chain_) {
        before_.emplace_back(block.get(), block->FlashOffset());
        if (block->SavedImage() != 0)
            answers_.requests = KeepRequests::Barred;
        // A block that moves must be written again.
        const uint32_t size = block->GetTotalSize();
        block->MarkIfMoved(to);
        to += size;
    }
    for (const auto& block : chain_) block->PrepareWrite();
    return PlanCommit(chain_, geometry_, answers_);
}

void CCommitRunner::KeepImages() {
    for (bool refused = true; refused;) {
        refused = false;
        for (uint32_t index : plan_.keeps) {
            CBlock& block = *plan_.blocks[index].block;
            const uint32_t handle = link_.KeepImage(block.FlashOffset(), block.GetTotalSize());
            if (handle == 0) {
                answers_.Refused(block.GetTotalSize());
                refused = true;
                break;
            }
            block.KeepImage(handle);
        }
        if (refused)
            plan_ = PlanCommit(chain_, geometry_, answers_);
    }
    events_.status("");
}

void CCommitRunner::ReadAndPlace() {
    if (plan_.bytesToRead != 0)
        events_.status("Reading from flash ...");
    uint32_t bytesRead = 0;
    link_.PlanReads(plan_.reads, [&](uint32_t bytes) {
        bytesRead += bytes;
        events_.progress(bytesRead, plan_.bytesToRead);
    });
    struct EndReads {
        CCommitTarget& link;
        ~EndReads() { link.EndPlannedReads(); }
    } endReads{link_};
    for (const PlannedBlock& p : plan_.blocks) {
        if (p.source == BlockSource::Read)
            p.block->LoadData();
        if (p.block->MoveTo(p.to)) {
            char text[64];
            snprintf(text, sizeof(text), "Placing block at address 0x%08X ...", p.to);
            events_.status(text);
        }
    }
    events_.status("");
}

void CCommitRunner::ProgramLoads() {
    events_.status("Calculating write cost ...");
    events_.status("Writing to flash ...");
    PlanSource source(plan_);
    const uint32_t total = plan_.ProgressTotal();
    for (uint32_t load = 0; load < plan_.loads.size(); ++load) {
        loadInFlight_ = load;
        Begin(CommitPhase::Stage);
        std::unique_ptr<CStagingBuffer> bytes = StageLoad(plan_.loads[load], plan_.loadSize, source);
        events_.status("Loading data to DSP ...");
        link_.LoadStaged(std::move(bytes));

        Begin(CommitPhase::Program);
        events_.status("Writing to flash ...");
        const uint32_t done = plan_.sectorSize * plan_.SectorsBefore(load);
        const CCommitTarget::ProgressWord progress{
            events_.listening, [&](uint32_t word) { events_.progress(done + word, total); }};
        programming_ = true;
        link_.Program(progress, plan_.loads[load].bytes);
        programming_ = false;
        for (const PlannedBlock& p : plan_.blocks) {
            if (p.Writes() && p.lastLoad == load)
                p.block->MarkWritten();
        }
    }
}

void CCommitRunner::Finished() {
    Begin(CommitPhase::Done);
    for (const auto& block : chain_) {
        // Kept images served this commit only.
        block->ForgetSavedImage();
        block->MarkWritten();
    }
    outcome_ = CommitOutcome{};
    for (uint32_t i = 0; i < plan_.blocks.size(); ++i)
        (plan_.blocks[i].Writes() ? outcome_.written : outcome_.inPlace).push_back(i);
    // The plan knows the total: the last notice the programmer happened to
    // give may be none, or the reading phase's.
    const uint32_t total = plan_.ProgressTotal();
    events_.progress(total, total);
}

// The chain must describe what the flash holds, so that a retry keeps or
// reads every unwritten block where it really lies. Blocks written in full
// live at their new offsets. The others go back to their old offsets and
// lose their kept images, except a block whose old place this commit may
// have overwritten and whose payload the host does not hold: the
// programmer's kept image is then its only copy. The retry asks for no new
// kept image (which would start a new table) and copies from that one;
// should the programmer have lost it, the write reports a failure.
void CCommitRunner::Stopped() {
    outcome_ = CommitOutcome{};
    outcome_.stoppedIn = phase_;
    const bool writing = outcome_.FlashTouched();
    outcome_.loadInFlight = writing ? loadInFlight_ : PlannedBlock::kNoLoad;
    struct Range {
        uint64_t start, end;
    };
    std::vector<Range> programmed;
    for (uint32_t i = 0; i < plan_.blocks.size(); ++i) {
        const PlannedBlock& p = plan_.blocks[i];
        if (!p.Writes())
            continue;
        if (!writing) {
            outcome_.unwritten.push_back(i);
            continue;
        }
        if (p.lastLoad < loadInFlight_) {
            outcome_.written.push_back(i);
        } else {
            p.block->MarkUnwritten();
            const bool partly =
                p.firstLoad < loadInFlight_ || (programming_ && p.firstLoad == loadInFlight_);
            (partly ? outcome_.partlyWritten : outcome_.unwritten).push_back(i);
        }
        if (p.firstLoad < loadInFlight_ || (programming_ && p.firstLoad == loadInFlight_))
            programmed.push_back({p.to, uint64_t{p.to} + p.block->GetTotalSize()});
    }
    for (uint32_t i = 0; i < before_.size(); ++i) {
        auto [block, offset] = before_[i];
        if (!block->IsModified()) {
            block->ForgetSavedImage();
        } else {
            const uint64_t end = uint64_t{offset} + block->GetTotalSize();
            bool overwritten = false;
            for (const Range& r : programmed)
                overwritten = overwritten || (r.start < end && offset < r.end);
            if (!(overwritten && !block->IsDataLoaded() && block->SavedImage() != 0))
                block->UndoMove(offset);
        }
        if (block->FlashOffset() == offset)
            outcome_.inPlace.push_back(i);
    }
    programming_ = false;
}
