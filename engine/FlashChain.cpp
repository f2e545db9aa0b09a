// The block chain against the flash: analysis of the programmer's directory,
// the default chain, marking moved blocks and the commit.
#include "engine/Flash.h"

#include "BlockTypes.h"
#include "ProgrammerProtocol.h"
#include "engine/FlashDirectory.h"
#include "engine/blocks/BlockFactory.h"
#include "engine/blocks/BlockInit.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr const char* kSource = "Flash";
}

std::unique_ptr<CBlock> CFlash::NewBlock(uint32_t type, uint32_t offset) {
    std::unique_ptr<CBlock> block = CreateBlock(this, type, offset);
    if (!block)
        QEL_RAISE(ERR_CANNOT_CREATE_BLOCK, kSource);
    return block;
}

std::vector<uint8_t> CFlash::ReadDirectory() {
    const uint32_t length = link_.Run(qel::fprog::kCommandDirectory, 0, nullptr);
    if (length == qel::fprog::kDirectoryFailed) {
        // Not an erased flash: the programmer could not read it.
        QEL_RAISE_FORMAT(ERR_CCS_OPERATION, kSource,
                         "Flash programmer: reading the flash failed: %s",
                         link_.FailureReason().c_str());
    }
    const TimData& tim = RequireTim();
    // The directory is built in the transfer buffer: it cannot be longer.
    if (length > tim.plan.transferSize) {
        QEL_RAISE_FORMAT(ERR_NOT_VALID_BLOCK, kSource,
                         "Flash directory of %u bytes exceeds the transfer buffer", length);
    }
    std::vector<uint8_t> bytes(length);
    link_.ReadDsp(tim.plan.transferBuffer, length, bytes.data());
    return bytes;
}

void CFlash::RememberDirectory() {
    directoryKnown_ = false;
    // A programmer that just stalled could stall as long again.
    if (link_.StalledInCommand())
        return;
    try {
        analysedDirectory_ = ReadDirectory();
        directoryKnown_ = true;
    } catch (...) {
        // Not known: the next commit cannot tell whether someone else wrote.
    }
}

void CFlash::CheckFlashUnchanged() {
    if (directoryKnown_ && ReadDirectory() != analysedDirectory_) {
        QEL_RAISE_DETAIL(ERR_FLASH_CHANGED, kSource,
                         "Something else wrote to the flash: select the TIM type again to read it");
    }
}

void CFlash::AnalyseFlash() {
    chain_.Clear();
    directoryKnown_ = false;
    const std::vector<uint8_t> bytes = ReadDirectory();
    analysedDirectory_ = bytes;
    directoryKnown_ = true;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (length == 0)
        QEL_RAISE(ERR_EMPTY_DIRECTORY, kSource);
    const TimData& tim = RequireTim();
    const FlashDirectory directory = ParseFlashDirectory(bytes.data(), length, tim.FlashSize());

    auto init = std::make_unique<CBlockInit>(this, 0);
    init->ReadHeader(directory.initImage);
    chain_.Insert(std::move(init));
    for (const FlashDirectoryEntry& entry : directory.entries) {
        BlockHeader header;
        memcpy(&header, entry.image, sizeof(header));
        std::unique_ptr<CBlock> block = NewBlock(header.type, entry.flashOffset);
        block->ReadHeader(entry.image);
        chain_.Insert(std::move(block));
    }
    CheckChainShape();
    Notify(TELMAR_NOTICE_STATUS, TELMAR_STATUS_CHAIN_READ, 0);
    ChainChanged();
}

// A chain that does not end in a termination block was cut short (a commit
// that lost power, a directory left incomplete); writing it back would leave
// a flash without an end. The editing operations also rely on the fixed
// blocks at positions 1 to 4.
void CFlash::CheckChainShape() {
    const uint32_t count = chain_.Count();
    bool complete = count >= CBlockChain::FixedBlocks;
    for (uint32_t type = qel::block::kTypeBootLoader; complete && type <= qel::block::kTypeDynamics;
         ++type) {
        complete = qel::block::ClassOf(chain_.At(type)->GetHeader()->type) == type;
    }
    if (complete) {
        complete = qel::block::ClassOf(chain_.At(count - 1)->GetHeader()->type) ==
                   qel::block::kTypeTermination;
    }
    if (!complete) {
        chain_.Clear();
        QEL_RAISE_DETAIL(ERR_NOT_VALID_BLOCK, kSource, "The flash holds no complete block chain");
    }
}

void CFlash::RevertToDefault(uint32_t why) {
    Status("Flash contents inconcistent. Reverting to default");
    Notify(TELMAR_NOTICE_STATUS, TELMAR_STATUS_DEFAULT_CHAIN, static_cast<intptr_t>(why));
    chain_.Clear();
    auto init = std::make_unique<CBlockInit>(this, 0);
    init->SetContents(bootFile_ ? bootFile_->GetInitImage() : nullptr);
    uint32_t offset = init->GetTotalSize();
    chain_.Insert(std::move(init));
    for (uint32_t type : {qel::block::kTypeBootLoader, qel::block::kTypeFdb, qel::block::kTypeFpga,
                          qel::block::kTypeDynamics, qel::block::kTypeTermination}) {
        std::unique_ptr<CBlock> block = NewBlock(type, offset);
        offset += block->GetTotalSize();
        chain_.Insert(std::move(block));
    }
    ChainChanged();
}

void CFlash::MarkMovedBlocks() {
    uint32_t offset = 0;
    for (const auto& block : chain_) {
        const uint32_t size = block->GetTotalSize();
        block->MarkIfMoved(offset);
        offset += size;
    }
    Status("");
}

void CFlash::CommitChain() {
    const TimData& tim = RequireTim();
    CCommitRunner::Events events;
    events.status = [this](const char* text) { Status(text); };
    events.progress = [this](uint32_t position, uint32_t total) { Progress(position, total); };
    events.listening = [this] { return HasCallback(); };
    CCommitRunner runner(chain_, link_,
                         {tim.sectorSize, tim.plan.transferSize, tim.FlashSize()},
                         std::move(events));
    try {
        runner.Run();
    } catch (...) {
        lastCommit_ = runner.Outcome();
        throw;
    }
    lastCommit_ = runner.Outcome();
    // The module now holds the selected TIM type.
    detectState_ = 1;
    detectedCode_ = tim.timType;
}
