/*
 * An aligned block reads its payload from the flash only when needed and checks its CRC. Total
 * sizes round up to 128 bytes, and the space check rounds in 64 bits before asking the owner.
 */
#include "engine/blocks/BlockAlign.h"

#include "engine/Exc.h"
#include "engine/blocks/BlockOwner.h"
#include "engine/blocks/Crc.h"

namespace {
constexpr const char* kSource = "BlockAlign";
}

void CBlockAlign::LoadData() {
    // A payload already read, or set by the host, is not read again.
    if (dataLoaded_)
        return;
    data_.clear();
    if (header_.dataLength == 0) {
        dataLoaded_ = true;
        return;
    }
    // The CRC covers dataLength bytes of a paddedLength buffer: a damaged
    // header must not make it read past the end.
    if (header_.paddedLength < header_.dataLength) {
        QEL_RAISE_FORMAT(ERR_NOT_VALID_BLOCK, kSource,
                         "Block at flash offset 0x%08X has a damaged header", flashOffset_);
    }
    // The whole padded length is read into a zeroed buffer, but the CRC covers only dataLength
    // bytes.
    data_.assign(header_.paddedLength, 0);
    flash_->ReadFlash(flashOffset_ + header_.dataOffset, header_.paddedLength, data_.data());
    if (CCrc::Of(data_.data(), header_.dataLength) != header_.crc) {
        // dataLoaded stays false after a failure, so the next call reads the flash again.
        QEL_RAISE_FORMAT(ERR_NOT_VALID_BLOCK, kSource,
                         "Block at flash offset 0x%08X has incorrect CRC value", flashOffset_);
    }
    dataLoaded_ = true;
}

uint32_t CBlockAlign::ComputeTotalSize(uint32_t extra) const {
    const uint32_t size = header_.dataOffset + header_.dataLength + extra;
    // For example, dataOffset 48 plus dataLength 100 gives 148, which rounds up to 256.
    return (size + Alignment - 1) & ~(Alignment - 1);
}

void CBlockAlign::CheckAlignedSpace(uint64_t size, const char* source) {
    // Rounding in 64 bits keeps a size near UINT32_MAX from wrapping to a small total before the
    // check.
    const uint64_t total = (size + Alignment - 1) & ~uint64_t{Alignment - 1};
    if (total > UINT32_MAX)
        QEL_RAISE(ERR_NOT_ENOUGH_SPACE, source);
    CheckSpace(static_cast<uint32_t>(total));
}

