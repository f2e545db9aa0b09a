// A flash object stand-in for block tests: a flash image in memory, a record
// of every write of a block and settable TIM values.
#pragma once

#include "engine/blocks/Block.h"
#include "engine/blocks/BlockOwner.h"

#include <cstdint>
#include <cstring>
#include <vector>

class FakeOwner : public CBlockOwner {
  public:
    struct Write {
        uint32_t offset;
        uint32_t length;
        std::vector<uint8_t> bytes;  // empty for writes from a saved image
        uint32_t savedImage;
    };

    explicit FakeOwner(uint32_t flashSize = 0x100000) : flash(flashSize, 0xFF) {}

    void ReadFlash(uint32_t offset, uint32_t length, uint8_t* buffer) override {
        ++reads;
        memcpy(buffer, flash.data() + offset, length);
    }
    bool FitsInFlash(uint32_t newTotalSize, const CBlock* block) override {
        uint64_t used = newTotalSize + chainSize;
        if (block)
            used -= block->GetTotalSize();
        return used <= flash.size();
    }
    void NotifyChanged() override { ++notices; }
    uint32_t TimTypeCode() const override { return timType; }
    uint32_t LargestRegionStart() const override { return largestRegion; }
    memory* MemoryMap() override { return memoryMap; }
    int Ask(int question, intptr_t value) override {
        questions.push_back({question, value});
        return answer;
    }
    uint32_t InstanceNumber() const override { return 1; }

    // Writes bytes into the flash image, as a programmed module would hold them.
    void Put(uint32_t offset, const void* data, size_t length) {
        memcpy(flash.data() + offset, data, length);
    }
    // Writes the block where it stands, as a commit does: from its kept
    // image when it has one, else from memory.
    void WriteBlock(CBlock& block) {
        block.PrepareWrite();
        if (block.IsModified()) {
            std::vector<BlockWrite> list;
            const WriteSource source =
                block.SavedImage() != 0 ? WriteSource::KeptImage : WriteSource::Memory;
            block.ListWrites(block.FlashOffset(), source,
                             static_cast<uint32_t>(block.Data().size()), list);
            for (const BlockWrite& bw : list) {
                Write w{bw.offset, bw.length, {}, 0};
                uint32_t size = 0;
                const uint8_t* bytes = block.PartBytes(bw.part, &size);
                if (bw.part == BlockPart::KeptImage) {
                    w.savedImage = block.SavedImage();
                } else if (bytes && bw.length <= size) {
                    w.bytes.assign(bytes, bytes + bw.length);
                    memcpy(flash.data() + bw.offset, bytes, bw.length);
                } else {
                    ++overruns;
                }
                writes.push_back(std::move(w));
            }
        }
        block.MarkWritten();
    }

    std::vector<uint8_t> flash;
    std::vector<Write> writes;
    std::vector<std::pair<int, intptr_t>> questions;
    uint64_t chainSize = 0;   // total size of the rest of the chain, for FitsInFlash
    int overruns = 0;  // writes that name more bytes than their part holds
    int reads = 0;
    int notices = 0;
    uint32_t timType = 0;
    uint32_t largestRegion = 0;
    memory* memoryMap = nullptr;
    int answer = 0;
};
