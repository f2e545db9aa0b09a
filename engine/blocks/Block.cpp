/*
 * Base behaviour shared by absolute and aligned blocks: a fresh header, a header image read from
 * the flash, the modified and dataLoaded flags, the list of flash writes for a block, and the
 * bytes each write part names. MarkIfMoved and MoveTo use RewrittenWhenMoved to decide whether a
 * new offset forces a rewrite. Header edits set modified and may notify the owner. SetDataLength
 * recomputes the data offset, padding, total size and CRC together. PrepareWrite runs before
 * ListWrites, and PartBytes supplies the bytes when a load is shipped.
 */
#include "engine/blocks/Block.h"

#include "BlockTypes.h"
#include "engine/Exc.h"
#include "engine/blocks/BlockOwner.h"
#include "engine/blocks/Crc.h"
#include "platform/FileTime.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {
constexpr const char* kSource = "Block";
}

static_assert(BLOCK_SIGNATURE == qel::block::kBlockSignature);

CBlock::CBlock(CBlockOwner* flash, uint32_t flashOffset)
    : flashOffset_(flashOffset), header_{}, flash_(flash) {
    header_.signature = BLOCK_SIGNATURE;
    // The data offset starts right after the base header; SetDataLength and ClearDataLength add
    // the extra header size to it.
    header_.dataOffset = sizeof(BlockHeader);
}

CBlock::~CBlock() = default;

void CBlock::PrepareWrite() {
    // An unmodified block keeps its stored write time, so its header bytes stay as they are on the
    // flash.
    if (!IsModified())
        return;
    const uint64_t now = qel::platform::CurrentFileTime();
    header_.writeTimeLow = static_cast<uint32_t>(now);
    header_.writeTimeHigh = static_cast<uint32_t>(now >> 32);
}

void CBlock::MarkIfMoved(uint32_t newOffset) {
    // An absolute block takes the offset silently. An aligned block keeps its old offset and
    // becomes modified only if the offset differs.
    if (!RewrittenWhenMoved()) {
        flashOffset_ = newOffset;
    } else if (newOffset != flashOffset_) {
        modified_ = true;
    }
}

bool CBlock::MoveTo(uint32_t newOffset) {
    // Returns true only for a block rewritten when moved whose offset really changes. For example,
    // an aligned block at 0x1000 moved to 0x1080 becomes modified and returns true.
    if (!RewrittenWhenMoved() || newOffset == flashOffset_) {
        flashOffset_ = newOffset;
        return false;
    }
    modified_ = true;
    flashOffset_ = newOffset;
    return true;
}

void CBlock::ListWrites(uint32_t at, WriteSource source, uint32_t held,
                        std::vector<BlockWrite>& out) const {
    if (source == WriteSource::KeptImage) {
        // The kept image covers totalSize bytes from at; the header writes are queued after it, so
        // they land on its first bytes.
        out.push_back({at, header_.totalSize, BlockPart::KeptImage});
        // The kept image has the old header: the current one (new write
        // time, edited id or record) goes over it.
        ListHeader(at, out);
        return;
    }
    ListHeader(at, out);
    ListPayload(at, held, out);
}

const uint8_t* CBlock::PartBytes(BlockPart part, uint32_t* size) {
    switch (part) {
        case BlockPart::Header:
            *size = sizeof(header_);
            return reinterpret_cast<const uint8_t*>(&header_);
        case BlockPart::ExtraHeader:
            return GetExtraHeader(size);
        case BlockPart::Payload:
            *size = static_cast<uint32_t>(data_.size());
            return data_.data();
        // A kept image's bytes are reached through the handle, not through memory, so it gets no
        // pointer and size 0.
        case BlockPart::KeptImage:
            break;
    }
    *size = 0;
    return nullptr;
}

void CBlock::ReadExtraHeader(const uint8_t*) {}

void CBlock::ReadHeader(const uint8_t* image) {
    if (!image)
        QEL_RAISE(ERR_INVALID_PARAMETER, kSource);
    uint32_t signature;
    // The signature is checked before anything is copied, so a rejected image leaves header_
    // unchanged.
    memcpy(&signature, image + offsetof(BlockHeader, signature), sizeof(signature));
    if (signature != BLOCK_SIGNATURE)
        QEL_RAISE(ERR_NO_BLOCK_SIGNATURE, kSource);
    memcpy(&header_, image, sizeof(header_));
    ReadExtraHeader(image + sizeof(BlockHeader));
    // The header now matches the flash and no payload is held; for an aligned block, LoadData
    // reads it on demand.
    modified_ = false;
    dataLoaded_ = false;
}

const BlockHeader* CBlock::GetHeader() const {
    return &header_;
}

uint8_t* CBlock::GetExtraHeader(uint32_t* size) {
    if (size)
        *size = 0;
    return nullptr;
}

bool CBlock::IsModified() const {
    return modified_;
}

void CBlock::HeaderChanged(bool notify) {
    modified_ = true;
    if (notify && flash_)
        flash_->NotifyChanged();
}

void CBlock::SetModified(bool notify) {
    modified_ = true;
    // Unlike HeaderChanged, this also sets dataLoaded: the payload in memory is now what must be
    // written.
    dataLoaded_ = true;
    if (notify && flash_)
        flash_->NotifyChanged();
}

void CBlock::ListHeader(uint32_t at, std::vector<BlockWrite>& out) const {
    out.push_back({at, sizeof(header_), BlockPart::Header});
    const uint32_t extraSize = GetExtraHeaderSize();
    if (extraSize != 0)
        out.push_back({at + static_cast<uint32_t>(sizeof(header_)), extraSize, BlockPart::ExtraHeader});
}

void CBlock::ListPayload(uint32_t at, uint32_t held, std::vector<BlockWrite>& out) const {
    if (header_.dataLength == 0 || held == 0)
        return;
    // A buffer shorter than paddedLength would be read past its end, and
    // the fill of a block without an unused tail (an absolute block of an
    // odd length) would land on the next block's header.
    const uint32_t place =
        header_.totalSize > header_.dataOffset ? header_.totalSize - header_.dataOffset : 0;
    // For example, paddedLength 12, held 8 and a room of 16 bytes after dataOffset give a write of
    // 8 bytes.
    const uint32_t length = std::min({header_.paddedLength, held, place});
    if (length != 0)
        out.push_back({at + header_.dataOffset, length, BlockPart::Payload});
}

uint32_t CBlock::GetExtraHeaderSize() const {
    return 0;
}

void CBlock::CheckSpace(uint32_t newTotalSize) {
    // The owner decides whether the new size fits, given this block's place.
    if (!flash_->FitsInFlash(newTotalSize, this)) {
        char detail[128];
        flash_->DescribeSpace(newTotalSize, this, detail, sizeof(detail));
        QEL_RAISE_DETAIL(ERR_NOT_ENOUGH_SPACE, kSource, detail);
    }
}

uint32_t CBlock::SetDataLength(uint32_t length) {
    header_.dataOffset = sizeof(BlockHeader) + GetExtraHeaderSize();
    header_.dataLength = length;
    // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
    header_.paddedLength = (length + 3) & ~3u;
    // Called only after dataOffset and dataLength are set, since ComputeTotalSize reads them.
    header_.totalSize = ComputeTotalSize(0);
    // The CRC covers at most the bytes the buffer holds, so a buffer shorter than length is never
    // read past its end.
    const size_t covered = std::min<size_t>(length, data_.size());
    header_.crc = CCrc::Of(data_.data(), covered);
    return header_.crc;
}

void CBlock::ClearDataLength() {
    header_.dataOffset = sizeof(BlockHeader) + GetExtraHeaderSize();
    header_.dataLength = 0;
    header_.paddedLength = 0;
    header_.totalSize = ComputeTotalSize(0);
    header_.crc = 0;
}

uint32_t CBlock::GetTotalSize() const {
    return header_.totalSize;
}

void CBlock::SetId(uint32_t id) {
    header_.id = id;
    HeaderChanged(true);
}

void CBlock::SetVersion(uint32_t version) {
    header_.version = version;
    HeaderChanged(true);
}
