/*
 * Saves the intact blocks that a flash session reports to files and prints a command line that
 * would program them back. SalvageCommand connects to the named board and processor and settles
 * the TIM type, whether given or detected. For each block it reads the header and payload,
 * describes it through Describe, writes the payload to its own file and appends a line to
 * blocks.txt. Each distinct block also adds arguments from PutBack or PutDynamicsBack to one
 * `qel-flash program ... --replace-all` line. Blocks that arguments alone cannot restore become
 * remarks printed under that line.
 */
#include "programmer/Salvage.h"

#include "include/BlockTypes.h"
#include "programmer/Engine.h"
#include "programmer/Errors.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qel::programmer {

namespace {

namespace fs = std::filesystem;

// Uppercase without padding: 255 gives "0xFF". Sixteen bytes fit any 32-bit value.
std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%X", value);
    return text;
}

// The major is in the high 16 bits and the minor in the low 16 bits, so 0x00020003 gives "2.3",
// the form --version takes.
std::string Version(uint32_t v) {
    return std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
}

// Record text fields need not end in a NUL; strnlen stops at the field size, so a full field gives
// all its bytes.
std::string Field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// A word that the shell takes as it is.
std::string ShellWord(const std::string& text) {
    // Each embedded quote closes the quoting, adds an escaped quote and reopens it, so "it's"
    // becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The name --add knows the block's kind by; other blocks by their role.
std::string Kind(uint32_t type) {
    using namespace qel::block;
    // The block's role class is checked first; only other classes are named by subtype, and any
    // subtype that is not exec, app or data is named srec.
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

// One intact block as salvage writes it.
struct Saved {
    // A copy of the block: header, flash offset and the extra record bytes that Describe decodes.
    IntactBlock block{};
    std::string kind;
    std::string file;      // in DIR
    std::string original;  // the file the block records (user blocks, bitstream)
    std::string name;      // the boot loader's name
    bool bootable = false;
    bool bigEndian = false;
};

// Files are named INDEX-KIND-ID.bin, so index 2, exec, id 7 gives "2-exec-7.bin". The index keeps
// names distinct when blocks share kind and id. Only user, FPGA and boot loader classes decode a
// record, copied from `extra` into a zeroed struct; other classes leave the text fields empty.
Saved Describe(const IntactBlock& block, uint32_t index, const fs::path& dir) {
    Saved s;
    s.block = block;
    s.kind = Kind(block.header.type);
    s.file = (dir / (std::to_string(index) + "-" + s.kind + "-" + std::to_string(block.header.id) +
                     ".bin"))
                 .string();
    const uint32_t type = qel::block::ClassOf(block.header.type);
    if (type == qel::block::kTypeUser) {
        UserBlockRecord record{};
        memcpy(&record, block.extra, sizeof(record));
        s.original = Field(record.fileName, sizeof(record.fileName));
        s.bootable = record.bootable != 0;
        s.bigEndian = record.bigEndian != 0;
    } else if (type == qel::block::kTypeFpga) {
        FpgaRecord record{};
        memcpy(&record, block.extra, sizeof(record));
        s.original = Field(record.fileName, sizeof(record.fileName));
    } else if (type == qel::block::kTypeBootLoader) {
        BootLoaderRecord record{};
        memcpy(&record, block.extra, sizeof(record));
        s.name = Field(record.name, sizeof(record.name));
    }
    return s;
}

// Raw data goes back as the file that was added: a big-endian block holds
// its whole words byte-reversed.
void UndoByteOrder(const Saved& s, std::vector<uint8_t>& bytes) {
    if (s.kind != "data" || !s.bigEndian)
        return;
    // Only whole words are reversed, so bytes 01 02 03 04 05 become 04 03 02 01 05.
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::swap(bytes[at], bytes[at + 3]);
        std::swap(bytes[at + 1], bytes[at + 2]);
    }
}

std::string AttributeLine(const Saved& s) {
    const BlockHeader& h = s.block.header;
    // Name and file are shell-quoted, so spaces in them do not split the line's fields. Bootable
    // and big-endian appear only for user kinds, e.g. "3-data-5.bin ... bytes=64 file='a b.bin'
    // bootable=0 big-endian=1".
    std::string line = fs::path(s.file).filename().string() + " type=" + Hex(h.type) +
                       " id=" + std::to_string(h.id) + " version=" + Version(h.version) +
                       " offset=" + Hex(s.block.flashOffset) +
                       " bytes=" + std::to_string(h.dataLength);
    if (!s.name.empty())
        line += " name=" + ShellWord(s.name);
    if (!s.original.empty())
        line += " file=" + ShellWord(s.original);
    if (s.kind == "exec" || s.kind == "app" || s.kind == "data" || s.kind == "srec") {
        line += std::string(" bootable=") + (s.bootable ? "1" : "0");
        line += std::string(" big-endian=") + (s.bigEndian ? "1" : "0");
    }
    return line;
}

bool Exists(const std::string& path) {
    std::error_code error;
    // An empty path is false without asking the filesystem; the error_code overload turns
    // filesystem errors into false instead of throwing.
    return !path.empty() && fs::is_regular_file(path, error);
}

// The arguments that put a saved block back, or a remark why none can.
struct JobPart {
    // Starts with a space so that it appends directly to the job line.
    std::string arguments;
    std::string remark;
};

JobPart PutBack(const Saved& s) {
    const BlockHeader& h = s.block.header;
    JobPart part;
    // A data block is put back from the saved file, whose byte order is already undone. Adding it
    // with --big-endian then reproduces the stored payload. Other user kinds need the file they
    // record, because the saved payload is their built form.
    if (s.kind == "exec" || s.kind == "app" || s.kind == "data" || s.kind == "srec") {
        // Raw data is its own file; the other kinds are built from the file
        // they record.
        const std::string source = s.kind == "data" ? s.file : s.original;
        if (s.kind != "data" && !Exists(source)) {
            part.remark = fs::path(s.file).filename().string() + ": its file " +
                          (s.original.empty() ? std::string("is not named")
                                              : s.original + " no longer exists") +
                          "; the file holds the block's stored payload";
            return part;
        }
        part.arguments = " --add " + s.kind + " " + ShellWord(source) + " --id " +
                         std::to_string(h.id) + " --version " + Version(h.version);
        if (s.bootable)
            part.arguments += " --bootable";
        if (s.bigEndian)
            part.arguments += " --big-endian";
    } else if (s.kind == "bitstream") {
        if (Exists(s.original))
            part.arguments = " --bitstream " + ShellWord(s.original);
        else
            part.remark =
                fs::path(s.file).filename().string() + ": the bitstream's file no longer exists";
    } else if (s.kind == "bootloader") {
        part.remark = fs::path(s.file).filename().string() + ": boot loader " +
                      (s.name.empty() ? std::string("without a name") : ShellWord(s.name)) +
                      " (--bootloader standard or its boot file puts one back)";
    }
    return part;
}

// The dynamic values block holds address and value words.
JobPart PutDynamicsBack(const std::vector<uint8_t>& payload) {
    JobPart part;
    // Pairs are copied in host byte order; a trailing partial pair is ignored. A 16-byte payload
    // gives two --dynamic ADDR=VALUE arguments.
    for (size_t at = 0; at + 8 <= payload.size(); at += 8) {
        uint32_t pair[2];
        memcpy(pair, payload.data() + at, sizeof(pair));
        part.arguments += " --dynamic " + Hex(pair[0]) + "=" + Hex(pair[1]);
    }
    return part;
}

// The same block found twice (its old and its new copy both whole) goes
// back once.
bool SameBlock(const BlockHeader& a, const BlockHeader& b) {
    // The flash offset is not compared, so copies of one block at different offsets count as the
    // same block.
    return a.type == b.type && a.id == b.id && a.version == b.version &&
           a.dataLength == b.dataLength && a.crc == b.crc;
}

}  // namespace

int SalvageCommand(const Options& options, Display& display) {
    const fs::path dir = options.salvageDir;
    TimCatalog tims;
    Engine engine;
    const ProcessorName where = engine.Find(options.board, options.processor);
    std::shared_ptr<FlashSession> flash = engine.Session(where, display, tims, options.waitNotice);
    flash->Connect();
    std::string tim = options.tim;
    if (tim.empty()) {
        // DetectedCode is read only after Connect; a code of 0 means nothing was detected, and the
        // run stops before any file is written.
        if (flash->DetectedCode() == 0)
            throw Failure(
                "the TIM type was not detected; name it with --tim ('qel-flash tims' "
                "lists them)");
        tim = tims.NameOf(flash->DetectedCode());
    }
    if (flash->Select(tim) == FlashSession::Cancelled)
        throw Failure("selecting TIM type " + tim + " cancelled: nothing salvaged", kExitCancelled);

    uint32_t count = 0;
    Guard("looking for intact blocks", [&] { (*flash)->FindIntactBlocks(&count); });
    // The folder and blocks.txt are created only after at least one intact block is found.
    if (count == 0)
        throw Failure("no intact block found on the flash: nothing to salvage");

    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        throw Failure("cannot create " + dir.string() + ": " + error.message());
    std::ofstream attributes(dir / "blocks.txt");
    if (!attributes)
        throw Failure("cannot write " + (dir / "blocks.txt").string());

    std::string job = "qel-flash program " + ShellWord(options.board) + " " +
                      ShellWord(options.processor) + " --tim " + ShellWord(tim) + " --replace-all";
    std::vector<std::string> remarks;
    std::vector<BlockHeader> putBack;
    for (uint32_t i = 0; i < count; ++i) {
        IntactBlock block{};
        Guard("reading an intact block", [&] { (*flash)->GetIntactBlock(i, &block); });
        const Saved s = Describe(block, i, dir);
        // The payload is sized from the header's dataLength, so a zero-length block gives an empty
        // file.
        std::vector<uint8_t> payload(block.header.dataLength);
        Guard("reading an intact block", [&] {
            (*flash)->ReadIntactBlock(i, payload.data(), static_cast<uint32_t>(payload.size()));
        });
        // The byte order is undone before the file is written and before PutBack names that file.
        UndoByteOrder(s, payload);
        std::ofstream out(s.file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(payload.data()),
                  static_cast<std::streamsize>(payload.size()));
        if (!out.flush())
            throw Failure("cannot write " + s.file);
        // Every block gets its file and attribute line, including a repeated copy; only putting it
        // back is skipped.
        attributes << AttributeLine(s) << "\n";
        bool again = false;
        // The first copy found is the one put back.
        for (const BlockHeader& h : putBack) again = again || SameBlock(h, block.header);
        if (again)
            continue;
        putBack.push_back(block.header);
        const JobPart part = s.kind == "dynamics" ? PutDynamicsBack(payload) : PutBack(s);
        job += part.arguments;
        if (!part.remark.empty())
            remarks.push_back(part.remark);
    }
    if (!attributes.flush())
        throw Failure("cannot write " + (dir / "blocks.txt").string());

    // The count includes repeated copies that were saved but left out of the job.
    display.Line("Saved " + std::to_string(count) + " intact block" + (count == 1 ? "" : "s") +
                 " to " + dir.string() + " (attributes in blocks.txt).");
    display.Line("To put them back:");
    display.Line("  " + job);
    for (const std::string& remark : remarks) display.Line("  # " + remark);
    return kExitDone;
}

}  // namespace qel::programmer
