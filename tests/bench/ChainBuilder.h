// Flash images with a chain of blocks laid out as the engine lays them out,
// and executable boot images, for the bench's boot tests.
#pragma once

#include "include/BlockTypes.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace qel::bench::testing {

// Stores `w` as four bytes, lowest first, growing the vector if needed. Put(v, v.size(), w)
// therefore appends; for example, 0x00020003 becomes 03 00 02 00.
inline void Put(std::vector<uint8_t>& v, size_t at, uint32_t w) {
    if (v.size() < at + 4)
        v.resize(at + 4);
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(w >> (8 * i));
}

// The zlib CRC-32, bit by bit: independent of the table the bench uses.
inline uint32_t Crc(const std::vector<uint8_t>& bytes) {
    // Reflected polynomial 0xEDB88320, starting at all ones with a final inversion. For 01 02 03
    // 04 this gives 0xB63CFBCD.
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// A chain of blocks as a boot loader file and the engine would lay it out.
struct Chain {
    // 64 KiB of erased flash. `at` is the offset where the next block goes.
    std::vector<uint8_t> flash = std::vector<uint8_t>(0x10000, 0xFF);
    uint32_t at = 0;

    // A 256-byte init header: offsets 12 and 16 hold 0x100 and offset 20 holds the magic. The
    // first block follows it at 0x100.
    Chain() {
        std::vector<uint8_t> init(0x100, 0);
        Put(init, 12, 0x100);
        Put(init, 16, 0x100);
        Put(init, 20, block::kInitMagic);
        std::copy(init.begin(), init.end(), flash.begin());
        at = 0x100;
    }
    // Returns the block's flash offset.
    uint32_t Add(uint32_t type, uint32_t id, std::vector<uint8_t> extra,
                 const std::vector<uint8_t>& payload, uint32_t version = 0, bool badCrc = false) {
        std::vector<uint8_t> b;
        // Boot loader example: 72 extra bytes give dataOffset 120. A 4-byte payload pads to 4. The
        // total is (120 + 4 + 127) & ~127 = 128, so every block is a multiple of 128 bytes.
        const uint32_t dataOffset = 48 + static_cast<uint32_t>(extra.size());
        const uint32_t padded = (static_cast<uint32_t>(payload.size()) + 3) & ~3u;
        const uint32_t total = (dataOffset + padded + 127) & ~127u;
        Put(b, 0, type);
        Put(b, 4, id);
        Put(b, 8, block::kBlockSignature);
        Put(b, 12, total);
        Put(b, 16, dataOffset);
        Put(b, 20, padded);
        Put(b, 24, static_cast<uint32_t>(payload.size()));
        Put(b, 28, version);
        // An empty payload gets CRC 0. `badCrc` flips the low bit so the stored CRC no longer
        // matches.
        Put(b, 32, payload.empty() ? 0 : Crc(payload) ^ (badCrc ? 1 : 0));
        // Writing offset 44 sizes the header to exactly 48 bytes, the base of dataOffset. Bytes 36
        // to 43 stay zero, and any padding after the payload keeps the flash's 0xFF.
        Put(b, 44, 0);
        b.insert(b.end(), extra.begin(), extra.end());
        b.insert(b.end(), payload.begin(), payload.end());
        const uint32_t offset = at;
        std::copy(b.begin(), b.end(), flash.begin() + offset);
        at += total;
        return offset;
    }
    void BootLoader(bool enabled = true, uint32_t version = 0x00010002) {
        std::vector<uint8_t> extra(72, 0);
        // The enabled flag is at extra offset 16 and the name at extra offset 56.
        Put(extra, 16, enabled ? 1 : 0);
        std::memcpy(extra.data() + 56, "standard", 8);
        Add(block::kTypeBootLoader, 0, extra, {0x11, 0x22, 0x33, 0x44}, version);
    }
    void Dynamics(const std::vector<std::pair<uint32_t, uint32_t>>& values) {
        std::vector<uint8_t> p;
        // The payload is a run of address and value word pairs, 8 bytes per entry.
        for (const auto& [a, v] : values) {
            Put(p, p.size(), a);
            Put(p, p.size(), v);
        }
        Add(block::kTypeDynamics, 0, {}, p);
    }
    uint32_t User(uint32_t subType, uint32_t id, bool bootable, const std::vector<uint8_t>& p,
                  bool badCrc = false) {
        std::vector<uint8_t> extra(12, 0);
        Put(extra, 0, bootable ? 1 : 0);
        // The bootable flag is the first word of the 12 extra bytes, and user blocks carry version
        // 0x00010000.
        return Add(block::UserType(subType), id, extra, p, 0x00010000, badCrc);
    }
    void End() { Add(block::kTypeTermination, 0, {}, {}); }
};

struct Section {
    uint32_t address;
    std::vector<uint8_t> bytes;
};
inline std::vector<uint8_t> ExecImage(const std::vector<Section>& sections, uint32_t entry) {
    std::vector<uint8_t> p;
    Put(p, 0, 0xBBBB0002);
    Put(p, 4, 0x8000);
    // After two header words, each section is its byte count, its load address and its bytes. A
    // zero count then ends the list and is followed by the entry point.
    for (const Section& s : sections) {
        Put(p, p.size(), static_cast<uint32_t>(s.bytes.size()));
        Put(p, p.size(), s.address);
        p.insert(p.end(), s.bytes.begin(), s.bytes.end());
    }
    Put(p, p.size(), 0);
    Put(p, p.size(), entry);
    return p;
}

}  // namespace qel::bench::testing
