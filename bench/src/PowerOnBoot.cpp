/*
 * Checks whether a module's flash would boot a processor, and loads it when it would. PowerOnBoot
 * walks the block chain in the flash image and picks the boot loader, the dynamics and the
 * bootable user block. It then checks the CRC of every block, parses the bootable executable's
 * load records, and checks each section and dynamic value against the processor's RAM before it
 * writes anything. The first failed check returns a BootReport with a BootFailure and a reason.
 * BootModule builds the module and processor from the bench description to run this on an image
 * file, and BootReportText and BootReportJson render the outcome.
 */
#include "PowerOnBoot.h"

#include "Description.h"
#include "FlashChain.h"
#include "Settings.h"
#include "FlashImage.h"
#include "Target.h"
#include "include/BlockTypes.h"

#include <cstdio>

namespace qel::bench {

namespace {

// The executable boot image: marker, safe place, then records of
// (length, address, bytes) up to a record of length 0 that gives the entry.
constexpr uint32_t kExecImageMarker = 0xBBBB0002;
// A nonzero 32-bit word at this offset enables booting.
constexpr size_t kBootEnabledWord = 16;  // byte offset in the boot loader's extra header
// The loader's name lies in bytes 56 to 71 of its extra header.
constexpr size_t kLoaderNameAt = 56;
constexpr size_t kLoaderNameLength = 16;

// Little-endian: the bytes 78 56 34 12 give 0x12345678.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof(b), "0x%08X", v);
    return b;
}

// The report is taken by value, so fields already filled, such as the loader name or the block id,
// stay in the refusal.
BootReport Refuse(BootReport report, BootFailure failure, std::string reason) {
    report.failure = failure;
    report.reason = std::move(reason);
    return report;
}

bool ReadPayload(FlashImage& image, const ChainBlock& b, std::vector<uint8_t>& out) {
    // out is sized before the bounds check, so it has DataLength bytes even on failure. An empty
    // payload needs no read.
    out.resize(b.DataLength());
    if (uint64_t{b.offset} + b.DataOffset() + b.DataLength() > image.Size())
        return false;
    return out.empty() || image.Read(b.offset + b.DataOffset(), out.data(), b.DataLength());
}

struct LoadRecord {
    uint32_t address = 0;
    uint32_t length = 0;
    size_t at = 0;  // of the bytes in the payload
};

// False when the records run past the payload or no terminator ends them.
bool ReadExecImage(const std::vector<uint8_t>& p, std::vector<LoadRecord>& records,
                   uint32_t& entry) {
    // The first word is the marker and the second, the safe place, is skipped; each record has an
    // 8-byte head of length and address. Marker, safe, (4, 0x1000, 4 bytes), (0, 0x1000) gives one
    // record with its bytes at offset 16 and entry 0x1000.
    if (p.size() < 8 || U32(p.data()) != kExecImageMarker)
        return false;
    size_t at = 8;
    while (at + 8 <= p.size()) {
        const uint32_t length = U32(p.data() + at);
        const uint32_t address = U32(p.data() + at + 4);
        at += 8;
        if (length == 0) {
            entry = address;
            return true;
        }
        // Compared against the bytes left, so a huge length cannot overflow at + length.
        if (length > p.size() - at)
            return false;
        records.push_back({address, length, at});
        at += length;
    }
    return false;
}

std::string LoaderName(const ChainBlock& b) {
    std::string name;
    // Stops at a NUL, after 16 characters, or at the end of extra, whichever comes first. Bytes
    // that are not printable ASCII become '?'.
    for (size_t i = kLoaderNameAt; i < b.extra.size() && i < kLoaderNameAt + kLoaderNameLength;
         ++i) {
        if (!b.extra[i])
            break;
        name += (b.extra[i] >= 32 && b.extra[i] < 127) ? static_cast<char>(b.extra[i]) : '?';
    }
    return name;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof(b), "\\u%04x", static_cast<unsigned>(c));
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

const char* BootFailureName(BootFailure failure) {
    switch (failure) {
        case BootFailure::None:
            return "none";
        case BootFailure::NoChain:
            return "no-chain";
        case BootFailure::NoBootLoader:
            return "no-boot-loader";
        case BootFailure::BootingDisabled:
            return "booting-disabled";
        case BootFailure::BadCrc:
            return "bad-crc";
        case BootFailure::NoBootableProgram:
            return "no-bootable-program";
        case BootFailure::NotExecutable:
            return "not-executable";
        case BootFailure::DamagedProgram:
            return "damaged-program";
        case BootFailure::SectionOutsideMemory:
            return "section-outside-memory";
        case BootFailure::DynamicOutsideMemory:
            return "dynamic-outside-memory";
    }
    return "unknown";
}

BootReport PowerOnBoot(Processor& processor, FlashImage& image) {
    BootReport report;
    processor.Reset();
    bool unreadable = false;
    const ChainWalk walk = WalkChain(
        [&](uint32_t offset, uint32_t length, void* out) {
            // Once a read fails, every later read fails too, so the walk stops at the first
            // unreadable range.
            unreadable = unreadable || !image.Read(offset, out, length);
            return !unreadable;
        },
        image.Size());
    if (!walk.validInit)
        return Refuse(report, BootFailure::NoBootLoader,
                      "no boot loader: the flash holds no init image");

    const ChainBlock* loader = nullptr;
    const ChainBlock* dynamics = nullptr;
    const ChainBlock* bootable = nullptr;
    // Only the first block of each kind counts. A user block is bootable only when its extra
    // header has at least 4 bytes and its first word is nonzero.
    for (const ChainBlock& b : walk.blocks) {
        const uint32_t kind = block::ClassOf(b.Type());
        if (kind == block::kTypeBootLoader && !loader)
            loader = &b;
        else if (kind == block::kTypeDynamics && !dynamics)
            dynamics = &b;
        else if (kind == block::kTypeUser && !bootable && b.extra.size() >= 4 &&
                 U32(b.extra.data()) != 0)
            bootable = &b;
    }
    // The boot loader runs from the flash before it walks the rest.
    if (!loader || loader->Version() == 0 || loader->DataLength() == 0)
        return Refuse(report, BootFailure::NoBootLoader,
                      "no boot loader: the module's boot loader block holds no program");
    report.bootLoader = LoaderName(*loader);
    report.bootLoaderVersion = loader->Version();
    // A loader extra header shorter than 20 bytes counts as disabled.
    if (loader->extra.size() < kBootEnabledWord + 4 ||
        U32(loader->extra.data() + kBootEnabledWord) == 0)
        return Refuse(report, BootFailure::BootingDisabled,
                      "booting is disabled in the boot loader block");
    // A broken chain is reported only after the loader checks, so a missing or disabled loader
    // takes precedence.
    if (!walk.terminated)
        return Refuse(report, BootFailure::NoChain,
                      "the chain of blocks breaks off after " +
                          std::to_string(walk.blocks.size()) + " block(s): " + walk.stop);

    std::vector<uint8_t> payload, program, values;
    for (const ChainBlock& b : walk.blocks) {
        if (!ReadPayload(image, b, payload))
            return Refuse(report, BootFailure::BadCrc,
                          "the payload of the block at flash offset " + Hex(b.offset) +
                              " cannot be read");
        // Every block in the chain is checked, not only the three that are used. An empty payload
        // with a CRC of 0 passes.
        if (Crc32(payload.data(), payload.size()) != b.Crc() && !(payload.empty() && b.Crc() == 0))
            return Refuse(report, BootFailure::BadCrc,
                          "bad CRC: the " + BlockTypeName(b.Type()) + " block at flash offset " +
                              Hex(b.offset) + " does not match its CRC");
        if (&b == bootable)
            program = payload;
        if (&b == dynamics)
            values = payload;
    }

    if (!bootable)
        return Refuse(report, BootFailure::NoBootableProgram,
                      "no user block is marked bootable");
    // The second header word is what the report calls the block id.
    report.blockId = bootable->header[1];
    report.blockOffset = bootable->offset;
    if (block::SubTypeOf(bootable->Type()) != block::kSubTypeExec)
        return Refuse(report, BootFailure::NotExecutable,
                      "the bootable block (id " + std::to_string(report.blockId) + ") is a " +
                          BlockTypeName(bootable->Type()) + " block, not an executable");
    std::vector<LoadRecord> records;
    if (!ReadExecImage(program, records, report.entry))
        return Refuse(report, BootFailure::DamagedProgram,
                      "the bootable executable (id " + std::to_string(report.blockId) +
                          ") is not a whole boot image");
    for (const LoadRecord& r : records) {
        if (!processor.IsRam(r.address, r.length))
            return Refuse(report, BootFailure::SectionOutsideMemory,
                          "a section of " + std::to_string(r.length) + " bytes at " +
                              Hex(r.address) + " lies outside the processor's memory");
        report.sections.push_back({r.address, r.length});
    }
    // The dynamics payload is pairs of address and value words; a trailing part-pair shorter than
    // 8 bytes is ignored.
    for (size_t at = 0; at + 8 <= values.size(); at += 8) {
        const uint32_t address = U32(values.data() + at);
        if (!processor.IsRam(address, 4))
            return Refuse(report, BootFailure::DynamicOutsideMemory,
                          "the dynamic value at " + Hex(address) +
                              " lies outside the processor's memory");
        report.values.emplace_back(address, U32(values.data() + at + 4));
    }

    // Everything checked: now memory changes. The values come last, so that
    // they win over a section that covers the same words.
    for (const LoadRecord& r : records) processor.WriteMemory(r.address, program.data() + r.at, r.length);
    for (const auto& [address, value] : report.values) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
        processor.WriteMemory(address, bytes, 4);
    }
    // Reached only when every check has passed.
    processor.StartAt(report.entry);
    return report;
}

bool BootModule(const BenchDesc& bench, const std::string& stateFolder, size_t board,
                size_t module, size_t processorInModule, BootReport& report, std::string& error) {
    const ModuleDesc& desc = bench.boards.at(board).modules.at(module);
    const std::string path = ImagePath(stateFolder, desc);
    Module hardware(desc, path);
    uint8_t probe = 0;
    // Reading one byte first turns an unreadable image into an error rather than a boot failure; a
    // missing image reads as erased and goes on to the boot check. The at() calls throw on indices
    // outside the description.
    if (!hardware.image.Read(0, &probe, 1)) {
        error = "cannot read the flash image '" + path + "'";
        return false;
    }
    Processor processor(desc.processors.at(processorInModule), hardware, static_cast<int>(board),
                        static_cast<int>(processorInModule));
    report = PowerOnBoot(processor, hardware.image);
    return true;
}

std::string BootReportText(const BootReport& r) {
    if (!r.Boots())
        return "Would not boot: " + r.reason + ".\n";
    std::string out = "Boots: block id " + std::to_string(r.blockId) + " (at flash offset " +
                      Hex(r.blockOffset) + "), entry point " + Hex(r.entry) + "\n";
    // The version prints as its high and low 16-bit halves: 0x00020003 prints as 2.3.
    out += "Boot loader \"" + r.bootLoader + "\" version " +
           std::to_string(r.bootLoaderVersion >> 16) + "." +
           std::to_string(r.bootLoaderVersion & 0xFFFF) + "\n";
    out += "Sections loaded: " + std::to_string(r.sections.size()) + "\n";
    for (const auto& s : r.sections)
        out += "  " + Hex(s.address) + "  " + std::to_string(s.length) + " bytes\n";
    out += "Dynamic values applied: " + std::to_string(r.values.size()) + "\n";
    for (const auto& [address, value] : r.values)
        out += "  " + Hex(address) + " = " + Hex(value) + " (" + std::to_string(value) + ")\n";
    return out;
}

// Addresses and values are decimal numbers here, where BootReportText writes them in hex.
std::string BootReportJson(const BootReport& r) {
    std::string out = "{\"boots\":" + std::string(r.Boots() ? "true" : "false");
    if (!r.Boots())
        return out + ",\"failure\":\"" + BootFailureName(r.failure) +
               "\",\"reason\":" + JsonString(r.reason) + "}";
    out += ",\"blockId\":" + std::to_string(r.blockId) +
           ",\"blockOffset\":" + std::to_string(r.blockOffset) +
           ",\"entry\":" + std::to_string(r.entry) + ",\"bootLoader\":" + JsonString(r.bootLoader) +
           ",\"sections\":[";
    for (size_t i = 0; i < r.sections.size(); ++i)
        out += std::string(i ? "," : "") + "{\"address\":" + std::to_string(r.sections[i].address) +
               ",\"length\":" + std::to_string(r.sections[i].length) + "}";
    out += "],\"values\":[";
    for (size_t i = 0; i < r.values.size(); ++i)
        out += std::string(i ? "," : "") + "{\"address\":" + std::to_string(r.values[i].first) +
               ",\"value\":" + std::to_string(r.values[i].second) + "}";
    return out + "]}";
}

}  // namespace qel::bench
