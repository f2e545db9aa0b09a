/*
 * Saves each intact block the flash object finds into its own .bin file in a folder, and lists
 * their attributes in blocks.txt. SaveIntactBlocks gets the count from FindIntactBlocks. For each
 * index it reads the header with GetIntactBlock and the payload with ReadIntactBlock, names the
 * file from the index, a kind word and the id, and appends one text line. Kind picks the word, Hex
 * formats numbers, and Write throws when a file cannot be written.
 */
#include "tool/IntactBlockSaver.h"

#include "BlockTypes.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// The class is checked first: a boot loader, FDB, FPGA or dynamics class gets its own word
// whatever its sub-type. Only other classes reach the sub-type switch, where an unknown sub-type
// is named srec.
std::string Kind(uint32_t type) {
    using namespace qel::block;
    switch (ClassOf(type)) {
        case kTypeBootLoader:
            return "bootloader";
        case kTypeFdb:
            return "fdb";
        case kTypeFpga:
            return "bitstream";
        case kTypeDynamics:
            return "dynamics";
        default:
            break;
    }
    switch (SubTypeOf(type)) {
        case kSubTypeExec:
            return "exec";
        case kSubTypeApp:
            return "app";
        case kSubTypeData:
            return "data";
        default:
            return "srec";
    }
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// Any existing file is truncated. The stream state is checked after the write, so a failed open
// and a short write end in the same runtime_error.
void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("Could not write " + path.string());
}

}  // namespace

int SaveIntactBlocks(IFFlash& flash, const std::string& folder) {
    const std::filesystem::path dir(folder);
    uint32_t count = 0;
    flash.FindIntactBlocks(&count);
    std::string lines;
    for (uint32_t i = 0; i < count; ++i) {
        IntactBlock block{};
        flash.GetIntactBlock(i, &block);
        // Sized from the header's data length, so a zero-length block gives an empty file.
        std::vector<uint8_t> payload(block.header.dataLength);
        flash.ReadIntactBlock(i, payload.data(), static_cast<uint32_t>(payload.size()));
        const std::string kind = Kind(block.header.type);
        bool bigEndian = false;
        std::string original;
        // Only user-class blocks carry a UserBlockRecord in their extra bytes; for the rest
        // bigEndian stays false and no file= is written.
        if (qel::block::ClassOf(block.header.type) == qel::block::kTypeUser) {
            UserBlockRecord record{};
            std::memcpy(&record, block.extra, sizeof record);
            bigEndian = record.bigEndian != 0;
            original =
                std::string(record.fileName, strnlen(record.fileName, sizeof record.fileName));
        }
        // Raw data goes back as the bytes that were added: a big-endian
        // block holds its whole words byte-reversed.
        if (kind == "data" && bigEndian) {
            // Reverses each whole 4-byte word in place and leaves a tail of 1 to 3 bytes as it is:
            // 11 22 33 44 55 becomes 44 33 22 11 55.
            for (size_t at = 0; at + 4 <= payload.size(); at += 4) {
                std::swap(payload[at], payload[at + 3]);
                std::swap(payload[at + 1], payload[at + 2]);
            }
        }
        // For example, index 2 of a data block with id 7 becomes 2-data-7.bin.
        const std::string name =
            std::to_string(i) + "-" + kind + "-" + std::to_string(block.header.id) + ".bin";
        Write(dir / name, payload);
        // The version prints as its upper 16 bits, a dot, then its lower 16 bits, so 0x00020003
        // reads 2.3.
        lines +=
            name + " type=" + Hex(block.header.type) + " id=" + std::to_string(block.header.id) +
            " version=" + std::to_string(block.header.version >> 16) + "." +
            std::to_string(block.header.version & 0xFFFF) + " offset=" + Hex(block.flashOffset) +
            " bytes=" + std::to_string(block.header.dataLength);
        if (!original.empty())
            lines += " file=" + original;
        lines += "\n";
    }
    // Written after every block, so a throw above leaves the .bin files already saved but no
    // blocks.txt.
    Write(dir / "blocks.txt", std::vector<uint8_t>(lines.begin(), lines.end()));
    return static_cast<int>(count);
}
