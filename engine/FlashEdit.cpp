// The editing operations of IFFlash: they run on the caller's thread under
// the flash object's lock and change only the chain in host memory.
#include "engine/Flash.h"

#include "engine/IntactBlocks.h"
#include "engine/blocks/BlockBootLoader.h"
#include "engine/blocks/BlockDynamics.h"
#include "engine/blocks/BlockFactory.h"
#include "engine/blocks/BlockFpga.h"
#include "engine/blocks/BlockInit.h"
#include "engine/blocks/BlockUser.h"
#include "engine/blocks/Crc.h"
#include "engine/ccs/CCException.h"
#include "engine/formats/InputFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Every failure raised in this file names "Flash" as its source, except a missing user block
// record, which names "BlockUser".
constexpr const char* kSource = "Flash";

// Fixed chain positions, in the order RevertToDefault builds them: init at 0, boot loader at 1,
// FDB at 2, FPGA at 3 and dynamics at 4.
constexpr uint32_t kBootLoaderPosition = 1;
constexpr uint32_t kFpgaPosition = 3;
constexpr uint32_t kDynamicsPosition = 4;

using Guard = qel::platform::CriticalSectionLock;

// A raw data block holds its file byte for byte, a Diamond application the
// file less at most its prefix: a file of another size cannot be the source,
// and is not read (it may be far larger than any flash).
void RefuseSourceOfAnotherSize(const BlockHeader& header, const char* file) {
    constexpr uint32_t kAppPrefixBytes = 8;
    // The subtype sits in the upper 16 bits of the type. Any subtype other than data or
    // application returns here, and its file is not checked.
    const uint32_t subtype = header.type >> 16;
    if (subtype != CBlockUser::SubData && subtype != CBlockUser::SubApp)
        return;
    // The file's size is compared with the block below; UINT64_MAX is passed as the limit
    // argument.
    const uint64_t size = CheckInputFile(file, ERR_CANNOT_OPEN_FILE, "BlockUser", UINT64_MAX);
    const uint64_t length = header.dataLength;
    // Example: a block with dataLength 1000 accepts only a 1000-byte file when it is a data block,
    // and a 1000- or 1008-byte file when it is an application.
    const bool fits = subtype == CBlockUser::SubData
                          ? size == length
                          : size == length || size == length + kAppPrefixBytes;
    if (!fits) {
        QEL_RAISE_FORMAT(ERR_VERIFY_FAILED, kSource, "%llu bytes in the file, %u in the block: %s",
                         static_cast<unsigned long long>(size), header.dataLength, file);
    }
}

// Editing calls that read the flash on the caller's thread: the debugger's
// exception must reach the caller as the engine's error.
template <class Call>
decltype(auto) ReadingFlash(Call&& call) {
    // With decltype(auto), the lambda's return value passes straight through. Only CCException is
    // translated; other exceptions, including the engine's own, propagate unchanged.
    try {
        return call();
    } catch (const CCException& e) {
        // The debugger's message is cut to fit 128 bytes before it becomes the engine error's
        // detail.
        char text[128];
        e.GetErrorMessage(text, sizeof(text));
        QEL_RAISE_DETAIL(ERR_CCS_EXCEPTION, kSource, text);
    }
}

// A block as the flash holds it: header (the write time aside), the extra
// header it writes and its payload.
struct BlockImage {
    BlockHeader header{};
    std::vector<uint8_t> extra;
    std::vector<uint8_t> payload;

    // Both write-time words are zeroed in copies, so a block that differs from the flash only by
    // its write time still compares equal.
    bool operator==(const BlockImage& o) const {
        BlockHeader a = header, b = o.header;
        a.writeTimeLow = a.writeTimeHigh = b.writeTimeLow = b.writeTimeHigh = 0;
        return std::memcmp(&a, &b, sizeof(a)) == 0 && extra == o.extra && payload == o.payload;
    }
};

// The init image has no header on the flash: its payload starts at offset 0
// and is totalSize bytes long.
BlockImage ImageOf(CBlock& block, CBlockOwner& flash) {
    BlockImage image;
    image.header = *block.GetHeader();
    uint32_t size = 0;
    const uint8_t* extra = block.GetExtraHeader(&size);
    // The extra header is clipped to the block's declared extra header size.
    size = std::min(size, block.GetExtraHeaderSize());
    if (extra)
        image.extra.assign(extra, extra + size);
    const bool init = dynamic_cast<CBlockInit*>(&block) != nullptr;
    const uint32_t length = init ? image.header.totalSize : image.header.dataLength;
    // Example: a block at flash offset 0x1000 with dataOffset 0x40 and dataLength 0x200 and no
    // loaded data reads 0x200 bytes from 0x1040.
    const uint32_t at = block.FlashOffset() + (init ? 0 : image.header.dataOffset);
    // Loaded data is used only when it covers the whole payload; otherwise the payload comes from
    // the flash.
    if (block.IsDataLoaded() && block.Data().size() >= length) {
        image.payload.assign(block.Data().begin(), block.Data().begin() + length);
    } else {
        image.payload.resize(length);
        // A zero-length payload skips the flash read entirely.
        if (length != 0)
            ReadingFlash([&] { flash.ReadFlash(at, length, image.payload.data()); });
    }
    return image;
}

// Runs `set` on an unmodified block; when the block then holds what the
// flash holds already, it stays unmodified: choosing the same content again
// writes nothing.
template <class Set>
void SetUnlessSame(CBlock& block, CBlockOwner& flash, Set&& set) {
    // An already modified block has no flash state to match, so the setter runs without any
    // comparison.
    if (block.IsModified()) {
        set();
        return;
    }
    // The before-image is captured ahead of the setter, because the setter replaces the contents
    // this image may be read from.
    const BlockImage before = ImageOf(block, flash);
    set();
    // The block is marked as matching only when the setter marked it modified and the new image
    // equals the old one. It receives the flash's header, including the old write time.
    if (block.IsModified() && ImageOf(block, flash) == before)
        block.MatchesFlash(before.header);
}

}  // namespace

void CFlash::CopyText(const std::string& text, char* buffer, uint32_t* size) {
    // A null size pointer is refused before anything else.
    if (!size)
        QEL_RAISE(ERR_INVALID_PARAMETER, kSource);
    // A caller may ask for the size it needs with an empty buffer.
    if (text.size() >= *size) {
        *size = static_cast<uint32_t>(text.size() + 1);
        // Example: "abc" needs 4 bytes. A *size of 3 is set to 4 and the call raises, so a caller
        // can learn the needed size by passing 0 and a null buffer.
        QEL_RAISE(ERR_BUFFER_TOO_SMALL, kSource);
    }
    // The buffer is checked only after the size check, so a null buffer with a size that is too
    // small still receives the needed size.
    if (!buffer)
        QEL_RAISE(ERR_INVALID_PARAMETER, kSource);
    memcpy(buffer, text.c_str(), text.size() + 1);
}

template <class T>
T* CFlash::FixedBlock(uint32_t position) {
    // The dynamic_cast returns null when the block at this position is not of type T.
    T* block = dynamic_cast<T*>(chain_.At(position));
    // A damaged chain may hold another block at a fixed position.
    if (!block)
        QEL_RAISE(ERR_CANNOT_FIND_BLOCK, kSource);
    return block;
}

CBlockUser* CFlash::UserBlockAt(uint32_t index) {
    if (index >= chain_.UserBlockCount())
        QEL_RAISE(ERR_INDEX_OUT_OF_RANGE, kSource);
    // User index 0 maps to chain position FirstUserPosition.
    CBlock* block = chain_.At(index + CBlockChain::FirstUserPosition);
    // The type code and the dynamic_cast must both agree. A failure of either is reported as an
    // index out of range.
    if (qel::block::ClassOf(block->GetHeader()->type) != CBlockUser::TypeCode) {
        QEL_RAISE(ERR_INDEX_OUT_OF_RANGE, kSource);
    }
    auto* user = dynamic_cast<CBlockUser*>(block);
    if (!user)
        QEL_RAISE(ERR_INDEX_OUT_OF_RANGE, kSource);
    return user;
}

bool CFlash::IsModified() {
    Guard guard(lock_);
    return std::any_of(chain_.begin(), chain_.end(),
                       [](const auto& block) { return block->IsModified(); });
}

bool CFlash::IsBlockModified(uint32_t position) {
    Guard guard(lock_);
    return chain_.At(position)->IsModified();
}

void CFlash::GetTimType(uint32_t* code) {
    Guard guard(lock_);
    const TimData& tim = RequireTim();
    if (code)
        *code = tim.timType;
}

void CFlash::GetDetectState(uint32_t* state) {
    Guard guard(lock_);
    if (state)
        *state = detectState_;
}

void CFlash::GetBlockCount(uint32_t* count) {
    Guard guard(lock_);
    if (count)
        *count = chain_.Count();
}

void CFlash::GetBlock(uint32_t position, BlockHeader* header, void* extra, uint32_t extraSize) {
    Guard guard(lock_);
    CBlock* block = chain_.At(position);
    if (header)
        *header = *block->GetHeader();
    uint32_t size = 0;
    const uint8_t* record = block->GetExtraHeader(&size);
    // The extra record is copied only when the caller's extraSize holds all of it; otherwise extra
    // is left untouched without an error.
    if (extra && record && extraSize >= size)
        memcpy(extra, record, size);
}

void CFlash::SetBlockId(uint32_t position, uint32_t id) {
    Guard guard(lock_);
    CBlock* block = chain_.At(position);
    // SetId is called only on a real change, so repeating the current id never reaches the block.
    if (block->GetHeader()->id != id)
        block->SetId(id);
}

void CFlash::SetBlockVersion(uint32_t position, uint32_t version) {
    Guard guard(lock_);
    CBlock* block = chain_.At(position);
    // As with the id, an unchanged version is not passed on.
    if (block->GetHeader()->version != version)
        block->SetVersion(version);
}

void CFlash::SetBootLoader(const char* file) {
    Guard guard(lock_);
    const TimData& tim = RequireTim();
    // The new boot file is loaded into a separate object, so if Load raises, bootFile_ and the
    // chain stay as they were.
    auto bootFile = std::make_unique<CBootFile>();
    bootFile->Load(file ? file : tim.defaultLoaderPath.c_str());
    // The three images feed positions 0, 1 and 2, in that order.
    const uint8_t* images[] = {bootFile->GetInitImage(), bootFile->GetLoaderImage(),
                               bootFile->GetFdbImage()};
    bool changed = false;
    for (uint32_t position = 0; position < 3; ++position) {
        auto* block = FixedBlock<CBlockAbsolute>(position);
        // Each block keeps its unmodified state when the image from the file equals what the flash
        // already holds.
        SetUnlessSame(*block, *this, [&] { block->SetContents(images[position]); });
        // This also counts a block that was already modified before this call.
        changed = changed || block->IsModified();
    }
    // bootFile_ is replaced even when nothing changed, so RevertToDefault takes its init image
    // from this file.
    bootFile_ = std::move(bootFile);
    if (changed)
        ChainChanged();
}

void CFlash::GetBootLoaderInfo(BlockHeader* header, char* name, uint32_t* nameSize) {
    Guard guard(lock_);
    auto* loader = FixedBlock<CBlockBootLoader>(kBootLoaderPosition);
    if (header)
        *header = *loader->GetHeader();
    if (!name)
        return;
    // The name is a fixed 16 bytes. A smaller nameSize is set to 16 and the call raises, but the
    // header has already been copied by then.
    if (!nameSize || *nameSize < 16) {
        if (nameSize)
            *nameSize = 16;
        QEL_RAISE(ERR_BUFFER_TOO_SMALL, kSource);
    }
    const std::string loaderName = loader->GetLoaderName();
    // At most 15 characters are copied into a zeroed buffer, so the name is always terminated.
    memset(name, 0, 16);
    memcpy(name, loaderName.data(), std::min<size_t>(loaderName.size(), 15));
}

void CFlash::GetDefaultLoader(char* buffer, uint32_t* size) {
    Guard guard(lock_);
    CopyText(RequireTim().defaultLoaderPath, buffer, size);
}

void CFlash::SetBoot(bool boot) {
    Guard guard(lock_);
    // This raises without a TIM before the chain is touched.
    RequireTim();
    FixedBlock<CBlockBootLoader>(kBootLoaderPosition)->SetBoot(boot);
}

bool CFlash::IsBoot() {
    Guard guard(lock_);
    RequireTim();
    return FixedBlock<CBlockBootLoader>(kBootLoaderPosition)->IsBoot();
}

void CFlash::GetBootloaderPath(char* buffer, uint32_t* size) {
    Guard guard(lock_);
    CopyText(bootloaderFolder_, buffer, size);
}

void CFlash::SetBitstream(const char* file) {
    Guard guard(lock_);
    const TimData& tim = RequireTim();
    // With no file given, FindBitstream picks one from bitstreamFolder_ by TIM type.
    const std::string path =
        file ? std::string(file) : FindBitstream(bitstreamFolder_, tim.timType);
    auto* fpga = FixedBlock<CBlockFpga>(kFpgaPosition);
    SetUnlessSame(*fpga, *this, [&] { fpga->SetBitstream(path.c_str()); });
}

void CFlash::GetFpgaBlock(BlockHeader* header, uint8_t* extra) {
    Guard guard(lock_);
    CBlock* block = chain_.At(kFpgaPosition);
    if (header)
        *header = *block->GetHeader();
    uint32_t size = 0;
    const uint8_t* record = block->GetExtraHeader(&size);
    if (extra && record)
        memcpy(extra, record, std::min<uint32_t>(size, FPGA_RECORD_SIZE));
}

void CFlash::GetBitstreamPath(char* buffer, uint32_t* size) {
    Guard guard(lock_);
    CopyText(bitstreamFolder_, buffer, size);
}

void CFlash::GetDynamicCount(uint32_t* count) {
    Guard guard(lock_);
    // The dynamics block may read the flash, so each of its calls goes through ReadingFlash.
    const uint32_t n = ReadingFlash(
        [&] { return FixedBlock<CBlockDynamics>(kDynamicsPosition)->GetDynamicCount(); });
    if (count)
        *count = n;
}

void CFlash::GetDynamic(uint32_t index, uint32_t* address, uint32_t* value) {
    Guard guard(lock_);
    ReadingFlash(
        [&] { FixedBlock<CBlockDynamics>(kDynamicsPosition)->GetDynamic(index, address, value); });
}

void CFlash::AddDynamic(uint32_t address, uint32_t value) {
    Guard guard(lock_);
    ReadingFlash(
        [&] { FixedBlock<CBlockDynamics>(kDynamicsPosition)->AddDynamic(address, value); });
}

void CFlash::SetDynamic(uint32_t index, uint32_t address, uint32_t value) {
    Guard guard(lock_);
    ReadingFlash(
        [&] { FixedBlock<CBlockDynamics>(kDynamicsPosition)->SetDynamic(index, address, value); });
}

void CFlash::RemoveDynamic(uint32_t index) {
    Guard guard(lock_);
    ReadingFlash([&] { FixedBlock<CBlockDynamics>(kDynamicsPosition)->RemoveDynamic(index); });
}

void CFlash::ClearDynamics() {
    Guard guard(lock_);
    ReadingFlash([&] { FixedBlock<CBlockDynamics>(kDynamicsPosition)->ClearDynamics(); });
}

void CFlash::GetUserBlockCount(uint32_t* count) {
    Guard guard(lock_);
    if (count)
        *count = chain_.UserBlockCount();
}

void CFlash::AddUserBlock(uint32_t subtype, const UserBlockRecord* record, uint32_t id,
                          uint32_t major, uint32_t minor, int32_t index) {
    Guard guard(lock_);
    // A null record is reported as a missing file name.
    if (!record)
        QEL_RAISE(ERR_NO_FILENAME, "BlockUser");
    // The block is created at offset 0; its place is set by the Insert below.
    std::unique_ptr<CBlock> block = NewBlock(qel::block::UserType(subtype), 0);
    auto* user = dynamic_cast<CBlockUser*>(block.get());
    if (!user)
        QEL_RAISE(ERR_CANNOT_CREATE_BLOCK, kSource);
    // The major version goes into the upper 16 bits: major 2 and minor 5 give 0x00020005.
    user->StoreVersion((major << 16) | minor);
    user->SetFromFile(record, id, true);
    const uint32_t count = chain_.UserBlockCount();
    uint32_t at = count;
    // A negative or out-of-range index appends the block. Example: with 3 user blocks, index 7
    // gives at = 3.
    if (count != 0 && index >= 0 && static_cast<uint32_t>(index) < count) {
        at = static_cast<uint32_t>(index);
    }
    chain_.Insert(std::move(block), at + CBlockChain::FirstUserPosition);
    ChainChanged();
}

void CFlash::EditUserBlock(uint32_t index, uint32_t id, uint32_t version,
                           const UserBlockRecord* record) {
    Guard guard(lock_);
    if (!record)
        QEL_RAISE(ERR_NO_FILENAME, "BlockUser");
    CBlockUser* user = UserBlockAt(index);
    // The same properties again change nothing on the flash.
    const UserBlockRecord& current = user->GetRecord();
    // A repeat of the current properties returns before anything is set. File names are compared
    // only up to one less than the field size.
    if (user->GetHeader()->id == id && user->GetHeader()->version == version &&
        current.bootable == record->bootable && current.bigEndian == record->bigEndian &&
        strncmp(current.fileName, record->fileName, sizeof(current.fileName) - 1) == 0)
        return;
    // The record first: when it is refused, the block is left as it was.
    const uint32_t totalBefore = user->GetTotalSize();
    // SetProperties can raise; because it runs before SetId and SetVersion, a refused record
    // leaves the id and version untouched.
    ReadingFlash([&] { user->SetProperties(record); });
    user->SetId(id);
    user->SetVersion(version);
    // Only a change in total size shifts the blocks after this one, which is why MarkMovedBlocks
    // runs only then.
    if (user->GetTotalSize() != totalBefore) {
        MarkMovedBlocks();
        ChainChanged();
    }
}

void CFlash::RemoveUserBlock(uint32_t index) {
    Guard guard(lock_);
    if (index >= chain_.UserBlockCount())
        QEL_RAISE(ERR_INDEX_OUT_OF_RANGE, kSource);
    // Every block after the removed one starts earlier, and MarkMovedBlocks recomputes offsets
    // from 0 by summing total sizes.
    chain_.Unlink(index + CBlockChain::FirstUserPosition);
    MarkMovedBlocks();
    ChainChanged();
}

void CFlash::MoveUserBlock(uint32_t from, uint32_t to) {
    Guard guard(lock_);
    if (from == to)
        return;
    const uint32_t count = chain_.UserBlockCount();
    if (from >= count || to >= count)
        QEL_RAISE(ERR_INDEX_OUT_OF_RANGE, kSource);
    // The target index refers to the list after the unlink. Example: A,B,C moved from 0 to 2 gives
    // B,C,A.
    std::unique_ptr<CBlock> block = chain_.Unlink(from + CBlockChain::FirstUserPosition);
    chain_.Insert(std::move(block), to + CBlockChain::FirstUserPosition);
    MarkMovedBlocks();
    ChainChanged();
}

void CFlash::VerifyUserBlock(uint32_t index, const char* file) {
    Guard guard(lock_);
    if (!file)
        QEL_RAISE(ERR_INVALID_PARAMETER, kSource);
    BlockHeader header;
    UserBlockRecord record;
    // GetUserBlock checks the index and supplies the stored header and record.
    GetUserBlock(index, &header, &record);
    RefuseSourceOfAnotherSize(header, file);
    // The scratch block is built from the file outside the chain, and its CRC is compared with the
    // stored header's.
    std::unique_ptr<CBlock> scratch = NewBlock(header.type, 0);
    auto* user = dynamic_cast<CBlockUser*>(scratch.get());
    if (!user)
        QEL_RAISE(ERR_CANNOT_CREATE_BLOCK, kSource);
    // Only the file name is replaced; the stored record's other properties are kept for the
    // rebuild.
    memset(record.fileName, 0, sizeof(record.fileName));
    strncpy(record.fileName, file, sizeof(record.fileName) - 1);
    user->SetFromFile(&record, header.id, false);
    if (user->GetHeader()->crc != header.crc)
        QEL_RAISE(ERR_VERIFY_FAILED, kSource);

    // The header alone proves nothing about the flash: a commit cut short can
    // leave a header whose payload was never written. Check the stored copy.
    CBlockUser* stored = UserBlockAt(index);
    // Data already in host memory is taken as the stored copy. Only a block whose data is not
    // loaded is read back from the flash.
    if (stored->IsDataLoaded())
        return;
    try {
        ReadingFlash([&] { stored->LoadData(); });
    } catch (const CExc& e) {
        if (e.code != ERR_NOT_VALID_BLOCK)
            throw;
        QEL_RAISE_DETAIL(ERR_VERIFY_FAILED, kSource, e.detail);
    }
}

void CFlash::SetUserBlockBootable(uint32_t index, bool bootable) {
    Guard guard(lock_);
    UserBlockAt(index)->SetBootable(bootable);
}

void CFlash::GetUserBlock(uint32_t index, BlockHeader* header, UserBlockRecord* record) {
    Guard guard(lock_);
    CBlockUser* user = UserBlockAt(index);
    if (header)
        *header = *user->GetHeader();
    if (record)
        *record = user->GetRecord();
}

void CFlash::GetFlashSize(uint32_t* bytes) {
    // There is no lock here. flashSize_ is kept by InstallTimData and is 0 without a TIM.
    if (bytes)
        *bytes = flashSize_;
}

void CFlash::GetUsedSize(uint32_t* bytes) {
    if (bytes)
        *bytes = usedSize_;
}

const CFlashExc* CFlash::GetLastError() {
    // The pointer refers to a member, so it is valid only as long as this object is.
    return &lastError_;
}

void CFlash::GetUnerasedSize(uint32_t* bytes) {
    Guard guard(lock_);
    using namespace qel::fprog;
    // The blank check covers the whole flash from offset 0, and the programmer's count is returned
    // as the unerased byte count.
    const uint32_t args[2] = {0, static_cast<uint32_t>(RequireTim().FlashSize())};
    link_.BeginCommand();
    const uint32_t count = ReadingFlash([&] { return link_.Run(kCommandBlankCheck, 2, args); });
    if (count == kBlankCheckFailed)
        QEL_RAISE_DETAIL(ERR_CCS_OPERATION, kSource, "Flash programmer: no blank check");
    if (bytes)
        *bytes = count;
}

void CFlash::FindIntactBlocks(uint32_t* count) {
    Guard guard(lock_);
    const TimData& tim = RequireTim();
    link_.BeginCommand();
    // The list is cleared first, so a failed scan leaves no stale intact blocks behind.
    intactBlocks_.clear();
    const auto size = static_cast<uint32_t>(tim.FlashSize());
    // Erased sectors are known without reading them over the link.
    std::vector<uint8_t> image(size, 0xFF);
    ReadingFlash([&] {
        using namespace qel::fprog;
        for (uint32_t at = 0; at < size; at += tim.sectorSize) {
            const uint32_t length = std::min(tim.sectorSize, size - at);
            const uint32_t args[2] = {at, length};
            const uint32_t unerased = link_.Run(kCommandBlankCheck, 2, args);
            if (unerased == kBlankCheckFailed)
                QEL_RAISE_DETAIL(ERR_CCS_OPERATION, kSource, "Flash programmer: no blank check");
            if (unerased != 0)
                link_.ReadFlash(at, length, image.data() + at);
        }
    });
    intactBlocks_ = FindIntactBlocksIn(image.data(), size);
    if (count)
        *count = static_cast<uint32_t>(intactBlocks_.size());
}

void CFlash::GetIntactBlock(uint32_t index, IntactBlock* block) {
    Guard guard(lock_);
    if (index >= intactBlocks_.size())
        QEL_RAISE(ERR_INDEX_OUT_OF_RANGE, kSource);
    if (block)
        *block = intactBlocks_[index];
}

void CFlash::ReadIntactBlock(uint32_t index, uint8_t* payload, uint32_t size) {
    Guard guard(lock_);
    if (index >= intactBlocks_.size())
        QEL_RAISE(ERR_INDEX_OUT_OF_RANGE, kSource);
    const IntactBlock& block = intactBlocks_[index];
    const BlockHeader& header = block.header;
    // The caller's buffer needs only dataLength bytes; the padded read goes into a local buffer.
    if (size < header.dataLength)
        QEL_RAISE(ERR_BUFFER_TOO_SMALL, kSource);
    // A null payload is accepted only for an empty block.
    if (!payload && header.dataLength != 0)
        QEL_RAISE(ERR_INVALID_PARAMETER, kSource);
    RequireTim();
    link_.BeginCommand();
    std::vector<uint8_t> bytes(header.paddedLength);
    ReadingFlash([&] {
        link_.ReadFlash(block.flashOffset + header.dataOffset, header.paddedLength, bytes.data());
    });
    // The CRC covers dataLength bytes, not the padding. On a mismatch, the caller's buffer is left
    // untouched.
    if (CCrc::Of(bytes.data(), header.dataLength) != header.crc) {
        QEL_RAISE_FORMAT(ERR_NOT_VALID_BLOCK, kSource,
                         "Block at flash offset 0x%08X has incorrect CRC value", block.flashOffset);
    }
    if (header.dataLength != 0)
        memcpy(payload, bytes.data(), header.dataLength);
}
