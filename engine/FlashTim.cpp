// Selecting a TIM type: the TIM data, the DSP memory plan, the register
// settings and the Flash Data Block on the DSP.
#include "engine/Flash.h"

#include "ModuleIdentity.h"
#include "engine/blocks/BlockAbsolute.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kSource = "Flash";

// Reads a key that may be absent; false when it is.
bool TryGetInt(const CQelTimRecord* record, const char* key, int* value) {
    try {
        *value = record->GetInt(key, 0);
        return true;
    } catch (const except_int_not_found&) {
        return false;
    }
}

}  // namespace

TimData& CFlash::RequireTim() {
    if (!timData_)
        QEL_RAISE(ERR_NO_TIM_SELECTED, kSource);
    return *timData_;
}

void CFlash::InstallTimData(std::unique_ptr<TimData> data) {
    // link_ and flashSize_ follow every install, including a null one, which leaves flashSize_ at
    // 0.
    timData_ = std::move(data);
    link_.Use(timData_.get());
    flashSize_ = timData_ ? static_cast<uint32_t>(timData_->FlashSize()) : 0;
}

void CFlash::SetupTimData(const CQelTimRecord* record) {
    if (!record)
        QEL_RAISE(ERR_INVALID_PARAMETER, kSource);

    // The processor must be of the TIM's family.
    const uint32_t id = dspUser_.GetProcessorId();
    const uint32_t family = qel::module::ProcessorFamily(id);
    const uint32_t subFamily = qel::module::ProcessorSubFamily(id);
    // wideCommandBlock_ is set here, but this code never clears it.
    if (qel::module::HasWideCommandBlock(id))
        wideCommandBlock_ = true;
    int timFamily = 0;
    int timSubFamily = 0;
    // The family check runs only when the record has both keys; a record missing either one skips
    // it.
    if (TryGetInt(record, "Family", &timFamily) && TryGetInt(record, "SubFamily", &timSubFamily)) {
        if (static_cast<uint32_t>(timFamily) != family)
            QEL_RAISE(ERR_WRONG_FAMILY, kSource);
        if (static_cast<uint32_t>(timSubFamily) != subFamily) {
            QEL_RAISE(ERR_WRONG_SUBFAMILY, kSource);
        }
    }

    auto data = std::make_unique<TimData>();
    data->timType = static_cast<uint32_t>(GetTimInt("TimType", record));
    // The flash address is Flash_Addr plus Flash_Offset.
    data->flashAddress = static_cast<uint32_t>(GetTimInt("Flash_Addr", record)) +
                         static_cast<uint32_t>(GetTimInt("Flash_Offset", record));
    data->defaultLoaderPath = JoinPath(bootloaderFolder_, GetTimString("Loader", record));
    try {
        // A missing or unreadable UseChipErase falls back to false.
        data->chipErase = record->GetInt("UseChipErase", 0) != 0;
    } catch (...) {
        data->chipErase = false;
    }
    const std::string bootPath = JoinPath(bootloaderFolder_, GetTimString("Loader", record));
    const std::string programmerPath = JoinPath(programmerFolder_, GetTimString("Util", record));

    TIMRec entry(0);
    // GetEntry returns 0 while entries remain. Only Set entries whose first number is 0 are kept,
    // and each is inserted at the front, so entries A,B are stored as B,A.
    for (int n = 0; record->GetEntry("Set", &entry, n) == 0; ++n) {
        if (entry.number[0] == 0) {
            data->registerSettings.insert(data->registerSettings.begin(),
                                          {entry.number[1], entry.number[2]});
        }
    }
    uint32_t largestSize = 0;
    for (int n = 0; record->GetEntry("Memory", &entry, n) == 0; ++n) {
        const uint32_t start = entry.number[0];
        const uint32_t size = entry.number[1];
        if (strcmp(entry.text[0], "INTERNAL") == 0)
            data->internalStart = start;
        // The strict comparison keeps the first of equally large regions. If several regions are
        // named INTERNAL, the last one sets internalStart.
        if (size > largestSize) {
            largestSize = size;
            data->largestRegionStart = start;
        }
        data->memoryMap.AddRegion(size, start);
    }

    // The boot file is checked in a scratch object first, so a bad file raises while the previous
    // TIM is still installed.
    CBootFile scratch;
    scratch.Load(bootPath.c_str());
    if (!scratch.GetInitImage())
        QEL_RAISE(ERR_NOT_VALID_INIT_BLOCK, kSource);
    data->sectorSize = scratch.GetSectorSize();
    data->sectorCount = scratch.GetSectorCount();
    // Sector arithmetic masks with the size: only a power of two works.
    if (data->sectorSize == 0 || (data->sectorSize & (data->sectorSize - 1)) != 0) {
        QEL_RAISE_FORMAT(ERR_NOT_VALID_INIT_BLOCK, kSource,
                         "Sector size 0x%X in the boot file is not a power of two",
                         data->sectorSize);
    }
    uint32_t fdbTotal = 0;
    if (scratch.GetFdbImage()) {
        BlockHeader fdb;
        memcpy(&fdb, scratch.GetFdbImage(), sizeof(fdb));
        // The FDB's total size is read from the header at the start of its image; it stays 0
        // without an FDB.
        fdbTotal = fdb.totalSize;
    }
    data->plan = PlanDspMemory({data->largestRegionStart, largestSize, data->internalStart,
                                data->sectorSize, data->sectorCount, fdbTotal});

    // From here on the previous TIM data is gone.
    InstallTimData(nullptr);
    // If a load below raises, no TIM stays installed, and RequireTim refuses every later call.
    auto bootFile = std::make_unique<CBootFile>();
    bootFile->Load(bootPath.c_str());
    bootFile_ = std::move(bootFile);
    programmerImage_.Load(programmerPath.c_str());
    InstallTimData(std::move(data));

    // The order matters: LoadFdb sets programmerBase_, which the command block address uses next.
    WriteRegisterSettings();
    LoadFdb();
    commandBlockAddress_ = qel::fprog::CommandBlockAddress(programmerBase_, wideCommandBlock_);
    link_.SetSite({programmerImage_.GetName(), programmerBase_, commandBlockAddress_});
}

void CFlash::WriteRegisterSettings() {
    // A register the DSP refuses stops neither the selection nor the
    // registers after it.
    try {
        link_.HaltIfRunning();
    } catch (...) {
    }
    // A failed halt is ignored, and each register write is attempted on its own.
    for (const auto& [address, value] : timData_->registerSettings) {
        try {
            link_.WriteDspWord(address, value);
        } catch (...) {
        }
    }
}

void CFlash::LoadFdb() {
    if (!bootFile_->GetFdbImage())
        return;
    // Without an FDB image, programmerBase_ keeps its previous value.
    programmerBase_ = timData_->internalStart;
    try {
        PutFdbIntoDsp();
    } catch (const CExc&) {
        // A failed FDB load removes the TIM data just installed before the error propagates.
        InstallTimData(nullptr);
        throw;
    }
}

void CFlash::PutFdbIntoDsp() {
    std::string path;
    {
        CObjFile wrapper;
        // The temporary COFF file is written in an inner scope, so the wrapper is gone before the
        // DSP loads it. The file is removed whether or not the load fails.
        path = wrapper.WriteTempCoff(bootFile_->GetFdbPayloadSize(), bootFile_->GetFdbPayload(),
                                     programmerBase_, static_cast<int>(instance_));
    }
    const int failed = link_.LoadDspProgram(path.c_str());
    std::remove(path.c_str());
    if (failed)
        QEL_RAISE(ERR_LOAD_FDB, kSource);
}

// A reset since the selection may have wiped the registers and the Flash
// Data Block; the chain and the TIM data stay, so a failed commit can be
// finished.
void CFlash::RestoreTargetSetUp() {
    // Without TIM data there are no settings to restore.
    if (!timData_)
        return;
    WriteRegisterSettings();
    if (bootFile_ && bootFile_->GetFdbImage())
        PutFdbIntoDsp();
}

uint32_t CFlash::TimTypeCode() const {
    return timData_ ? timData_->timType : 0;
}

uint32_t CFlash::LargestRegionStart() const {
    return timData_ ? timData_->largestRegionStart : 0;
}

memory* CFlash::MemoryMap() {
    return timData_ ? &timData_->memoryMap : nullptr;
}

uint64_t CFlash::UsedWithout(const CBlock* block) const {
    uint64_t used = chain_.TotalSize();
    for (const auto& b : chain_) {
        // The given block's size is subtracted when it is found in the chain. A null block, or one
        // not in the chain, leaves the full chain total.
        if (block && b.get() == block)
            used -= block->GetTotalSize();
    }
    return used;
}

bool CFlash::FitsInFlash(uint32_t newTotalSize, const CBlock* block) {
    // Without a TIM there is no flash size to fit into.
    const TimData& tim = RequireTim();
    // Example: a 0x100000-byte flash with 0x80000 used without the block refuses a new size of
    // 0x90000, because the sum is 0x110000.
    return newTotalSize + UsedWithout(block) <= tim.FlashSize();
}

void CFlash::DescribeSpace(uint32_t newTotalSize, const CBlock* block, char* text, size_t size) {
    const uint64_t flash = timData_ ? timData_->FlashSize() : 0;
    const uint64_t used = UsedWithout(block);
    // The free space is reported as 0 when the used size reaches or exceeds the flash size.
    snprintf(text, size, "The block needs %u bytes; %llu of the flash's %llu bytes are free",
             newTotalSize, static_cast<unsigned long long>(used < flash ? flash - used : 0),
             static_cast<unsigned long long>(flash));
}
