// One block of the flash chain: a copy of its 48-byte header, its payload,
// its flash offset and two state flags (modified, dataLoaded).
#pragma once

#include "Telmar.h"

#include <cstdint>
#include <vector>

class CBlockOwner;

// The parts of a block that a write takes its bytes from; a kept image is
// the block's old flash image that the programmer copies.
enum class BlockPart : uint8_t { Header, ExtraHeader, Payload, KeptImage };
// Where the bytes of a block write come from.
enum class WriteSource : uint8_t { Memory, KeptImage };

// length bytes of part, from its start, for the flash at offset.
struct BlockWrite {
    uint32_t offset;
    uint32_t length;
    BlockPart part;
};

class CBlock {
  public:
    CBlock(CBlockOwner* flash, uint32_t flashOffset);
    virtual ~CBlock();
    CBlock(const CBlock&) = delete;
    CBlock& operator=(const CBlock&) = delete;

    // Reads the payload from the flash (through the owner) unless the host
    // holds it already.
    virtual void LoadData() = 0;
    virtual uint32_t ComputeTotalSize(uint32_t extra) const = 0;
    // A block whose offset changes must be written again at its new place
    // (aligned blocks); an absolute block just takes the new offset.
    virtual bool RewrittenWhenMoved() const = 0;
    // Before the writes are listed: the write time, a serialised list.
    virtual void PrepareWrite();
    virtual void ReadExtraHeader(const uint8_t* extra);
    virtual void ReadHeader(const uint8_t* image);
    virtual const BlockHeader* GetHeader() const;
    virtual uint8_t* GetExtraHeader(uint32_t* size);
    virtual bool IsModified() const;
    virtual void SetModified(bool notify);
    // The header and extra header written at at.
    virtual void ListHeader(uint32_t at, std::vector<BlockWrite>& out) const;
    // The payload written at at, when the host holds held bytes of it.
    virtual void ListPayload(uint32_t at, uint32_t held, std::vector<BlockWrite>& out) const;
    virtual uint32_t GetExtraHeaderSize() const;
    virtual void CheckSpace(uint32_t newTotalSize);
    virtual uint32_t SetDataLength(uint32_t length);
    virtual void ClearDataLength();
    virtual uint32_t GetTotalSize() const;

    // Placement. Marking: a block that would move learns that it must be
    // written again, and keeps its offset. Moving: the block takes the new
    // offset; true when it must be written there.
    void MarkIfMoved(uint32_t newOffset);
    bool MoveTo(uint32_t newOffset);

    // Everything a write of the block at at puts on the flash, in order:
    // from memory (held payload bytes), or a kept image with the current
    // header over it.
    void ListWrites(uint32_t at, WriteSource source, uint32_t held,
                    std::vector<BlockWrite>& out) const;
    // The bytes of a part and how many there are; null for a kept image.
    const uint8_t* PartBytes(BlockPart part, uint32_t* size);
    // The block's records are on the flash.
    void MarkWritten() { modified_ = false; }
    void KeepImage(uint32_t handle) { savedImage_ = handle; }

    void SetId(uint32_t id);
    void SetVersion(uint32_t version);
    // Stores the version word of a block that is still being built: no
    // notice, no state change.
    void StoreVersion(uint32_t version) { header_.version = version; }

    uint32_t FlashOffset() const { return flashOffset_; }
    uint32_t SavedImage() const { return savedImage_; }
    // After a commit has programmed the block: a kept image belongs to that
    // commit only, the next one must keep (or read) the block afresh.
    void ForgetSavedImage() { savedImage_ = 0; }
    // A commit failed before the block's records reached the flash.
    void MarkUnwritten() { modified_ = true; }
    // A failed commit: the block is still where it was before that commit,
    // and what the programmer kept or refused to keep for it is forgotten.
    void UndoMove(uint32_t flashOffset) {
        flashOffset_ = flashOffset;
        savedImage_ = 0;
    }
    bool IsDataLoaded() const { return dataLoaded_; }
    // The payload buffer: dataLength bytes of content, then fill up to
    // paddedLength; empty when the block holds none.
    const std::vector<uint8_t>& Data() const { return data_; }

  protected:
    // A change of header or extra header only: the payload stays where it is
    // (on the flash when it was never loaded).
    void HeaderChanged(bool notify);

    uint32_t flashOffset_;
    uint32_t savedImage_ = 0;
    BlockHeader header_;
    CBlockOwner* flash_;
    std::vector<uint8_t> data_;
    bool modified_ = true;
    bool dataLoaded_ = true;
};
