/*
 * Packs block writes into staging loads and fills the buffers that carry them. CLoadPacker cuts
 * each write into records, each a head of RecordHead bytes plus inline bytes, so that no load
 * passes loadSize, and counts the sectors and bytes each load covers. Close adds the end mark and
 * Take hands the loads out. StageLoad then lays each load into an mmap-backed CStagingBuffer from
 * a CStagingSource, with the head words little-endian whatever the host's order.
 */
#include "engine/WritePlan.h"

#include "engine/Exc.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace {
constexpr const char* kSource = "Flash";

void PutWord(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}
}  // namespace

// Packing starts with one empty load, so loads_.back() always exists.
CLoadPacker::CLoadPacker(uint32_t sectorSize, uint32_t loadSize, uint64_t flashSize)
    : sectorSize_(sectorSize), loadSize_(loadSize), flashSize_(flashSize), loads_(1) {}

void CLoadPacker::CountSectors(uint32_t offset, uint32_t length) {
    if (length == 0)
        return;
    // The mask expects a power-of-two sector size. With 0x1000 sectors, offset 0x1800 and length
    // 0x1000 give first 1 and end 3: sectors 1 and 2, with end exclusive.
    const uint64_t mask = ~static_cast<uint64_t>(sectorSize_ - 1);
    const int64_t first = static_cast<int64_t>((offset & mask) / sectorSize_);
    const int64_t end = static_cast<int64_t>(
        ((static_cast<uint64_t>(offset) + length - 1 + sectorSize_) & mask) / sectorSize_);
    StagingLoad& load = loads_.back();
    // lastSector is the end of what this load has counted; only sectors past it are added, so
    // overlapping writes are counted once.
    if (load.lastSector < first)
        load.lastSector = first;
    // A header laid over a kept image lies in sectors counted already.
    if (end > load.lastSector) {
        load.sectors += static_cast<uint32_t>(end - load.lastSector);
        load.lastSector = end;
    }
}

void CLoadPacker::NextLoad() {
    loads_.back().full = true;
    loads_.emplace_back();
}

void CLoadPacker::Add(uint32_t block, const BlockWrite& write) {
    if (loadSize_ < RecordHead)
        QEL_RAISE(ERR_NO_TRANSFER_BUFFER, kSource);
    if (uint64_t{write.offset} + write.length > flashSize_) {
        QEL_RAISE_FORMAT(ERR_NOT_ENOUGH_SPACE, kSource,
                         "Write of %u bytes at 0x%08X reaches past the flash", write.length,
                         write.offset);
    }
    uint32_t offset = write.offset;
    uint32_t partOffset = 0;
    uint32_t remaining = write.length;
    // The do loop gives even a zero-length write one record.
    do {
        const uint32_t free = loadSize_ - loads_.back().used;
        if (free < RecordHead) {
            NextLoad();
            continue;
        }
        // A kept image takes only a head in the load, whatever its length, so it is never split;
        // its length still counts toward the bytes and sectors.
        if (write.part == BlockPart::KeptImage) {
            CountSectors(offset, remaining);
            loads_.back().bytes += remaining;
            loads_.back().records.push_back({offset, remaining, block, write.part, 0});
            loads_.back().used += RecordHead;
            return;
        }
        // The chunk is what fits after a head. With free = RecordHead + 100 and 300 bytes
        // remaining, 100 go here and 200 go to the next load.
        const uint32_t chunk =
            static_cast<uint32_t>(std::min<uint64_t>(free, uint64_t{remaining} + RecordHead)) -
            RecordHead;
        CountSectors(offset, chunk);
        loads_.back().bytes += chunk;
        loads_.back().records.push_back({offset, chunk, block, write.part, partOffset});
        loads_.back().used += chunk + RecordHead;
        offset += chunk;
        partOffset += chunk;
        remaining -= chunk;
    } while (remaining > 0);
}

void CLoadPacker::Close() {
    if (loads_.back().used == 0)
        return;
    // An end mark that does not fit: the full load ends with zero bytes.
    if (loadSize_ - loads_.back().used < RecordHead) {
        NextLoad();
        return;
    }
    // A default record marks the end; StageLoad writes only its head.
    loads_.back().records.push_back({});
    loads_.back().used += RecordHead;
}

std::vector<StagingLoad> CLoadPacker::Take() {
    if (!loads_.empty() && loads_.back().used == 0)
        loads_.pop_back();
    std::vector<StagingLoad> loads = std::move(loads_);
    // The packer is left with one empty load, ready to pack again.
    loads_.assign(1, StagingLoad{});
    return loads;
}

CStagingBuffer::CStagingBuffer(size_t size) : size_(size) {
    // A zero-length mmap fails, so an empty buffer still maps one byte; the destructor unmaps the
    // same length.
    void* at = mmap(nullptr, std::max<size_t>(size_, 1), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(at);
}

CStagingBuffer::~CStagingBuffer() {
    munmap(data_, std::max<size_t>(size_, 1));
}

std::unique_ptr<CStagingBuffer> StageLoad(const StagingLoad& load, uint32_t loadSize,
                                          CStagingSource& source) {
    // A full load is staged at loadSize so that its unused tail reads as zero.
    auto buffer = std::make_unique<CStagingBuffer>(load.full ? loadSize : load.used);
    uint8_t* at = buffer->Data();
    for (const StagingRecord& r : load.records) {
        uint32_t head = qel::fprog::kRecordSourceInline;
        const uint8_t* bytes = nullptr;
        if (r.block != StagingRecord::kEndMark) {
            if (r.part == BlockPart::KeptImage) {
                head = source.KeptImage(r.block);
            } else {
                uint32_t size = 0;
                bytes = source.Bytes(r.block, r.part, &size);
                // The part's present size is checked, since bytes counted when packing may no
                // longer be there.
                if (!bytes || uint64_t{r.partOffset} + r.length > size) {
                    QEL_RAISE_DETAIL(ERR_NOT_VALID_BLOCK, kSource,
                                     "A block changed while the commit was staging it");
                }
            }
        }
        PutWord(at + qel::fprog::kRecordSource, head);
        PutWord(at + qel::fprog::kRecordOffset, r.offset);
        PutWord(at + qel::fprog::kRecordLength, r.length);
        at += CLoadPacker::RecordHead;
        if (bytes) {
            memcpy(at, bytes + r.partOffset, r.length);
            at += r.length;
        }
    }
    // mmap pages come zeroed: the fill of a full load needs nothing more.
    return buffer;
}
