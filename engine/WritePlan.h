// Staging loads: the write records of a commit packed into loads of the
// transfer buffer's size, one programmer write command each, with the flash
// sectors every load touches. Packing is pure; the bytes of a load are put
// together only when it is shipped.
#pragma once

#include "ProgrammerProtocol.h"
#include "engine/blocks/Block.h"

#include <cstdint>
#include <memory>
#include <vector>

// One write record: for a kept image the head alone (its source, the
// handle, is known when the load is shipped), else the head and length bytes
// of a block part. The end mark has no block.
struct StagingRecord {
    static constexpr uint32_t kEndMark = UINT32_MAX;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t block = kEndMark;  // index into the plan's blocks
    BlockPart part = BlockPart::Header;
    uint32_t partOffset = 0;
};

struct StagingLoad {
    std::vector<StagingRecord> records;
    uint32_t used = 0;         // bytes of the records
    uint32_t sectors = 0;      // flash sectors the records touch
    uint32_t bytes = 0;        // flash bytes the records write
    int64_t lastSector = -1;   // one past the highest sector counted
    // A load closed by filling it is shipped whole, the rest zero; the last
    // one only as far as its end mark.
    bool full = false;
};

class CLoadPacker {
  public:
    static constexpr uint32_t RecordHead = qel::fprog::kRecordHeadSize;

    // sectorSize must be a power of two.
    CLoadPacker(uint32_t sectorSize, uint32_t loadSize, uint64_t flashSize);

    // Raises "No transfer buffer" without room for a record, "Not enough
    // flash space" for a write past the end of the flash.
    void Add(uint32_t block, const BlockWrite& write);
    // The end mark after the last record.
    void Close();
    // The load the next record goes into.
    uint32_t CurrentLoad() const { return static_cast<uint32_t>(loads_.size() - 1); }
    // The loads that hold records.
    std::vector<StagingLoad> Take();

  private:
    void CountSectors(uint32_t offset, uint32_t length);
    void NextLoad();

    uint32_t sectorSize_;
    uint32_t loadSize_;
    uint64_t flashSize_;
    std::vector<StagingLoad> loads_;
};

// The bytes of one load, in pages of their own so that a shipped load goes
// back to the system at once.
class CStagingBuffer {
  public:
    explicit CStagingBuffer(size_t size);
    ~CStagingBuffer();
    CStagingBuffer(const CStagingBuffer&) = delete;
    CStagingBuffer& operator=(const CStagingBuffer&) = delete;
    uint8_t* Data() { return data_; }
    uint32_t Size() const { return static_cast<uint32_t>(size_); }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The part bytes a record names, and the kept-image handle of a block.
class CStagingSource {
  public:
    virtual ~CStagingSource() = default;
    virtual const uint8_t* Bytes(uint32_t block, BlockPart part, uint32_t* size) = 0;
    virtual uint32_t KeptImage(uint32_t block) = 0;
};

// Puts the records of load into a buffer of loadSize bytes (or less for a
// last load); raises when a part no longer holds the bytes planned.
std::unique_ptr<CStagingBuffer> StageLoad(const StagingLoad& load, uint32_t loadSize,
                                          CStagingSource& source);
