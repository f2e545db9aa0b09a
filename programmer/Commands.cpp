/*
 * Implements the qel-flash commands list, tims, show, program, erase and verify on top of the
 * programming engine and its flash sessions. Most commands start with Open, which finds the
 * processor and connects. Open then takes the TIM type from --tim or from detection, selects it,
 * and returns a Target that holds the catalog, engine and session together. A ChainReport collects
 * what is read of the block chain and feeds both the JSON output and the table output. program
 * applies the boot loader, the bitstream and the edits, in that order, to the engine's chain
 * before one commit, and asks before replacing a flash that held something else.
 */
#include "programmer/Commands.h"

#include "DebuggerAutomation.h"
#include "RegEdit.h"
#include "TelmarErrors.h"
#include "include/BenchBootCheck.h"
#include "include/BlockTypes.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileTime.h"
#include "platform/Suggest.h"
#include "programmer/BootCheck.h"
#include "programmer/Engine.h"
#include "programmer/Errors.h"
#include "programmer/Interrupt.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace qel::programmer {

namespace {

using Json = nlohmann::ordered_json;

// The engine's codes for a file it could not open: a verification that
// ends with one of them compared nothing.
constexpr uint32_t kFileOpenErrors[] = {ERR_CANNOT_OPEN_FILE, ERR_CANNOT_OPEN_OBJ,
                                        ERR_OPEN_READFILE};

// True when code is one of kFileOpenErrors; VerifyCommand uses it to tell "not verified" apart
// from "differs".
bool IsFileOpenError(uint32_t code) {
    for (uint32_t c : kFileOpenErrors)
        if (c == code)
            return true;
    return false;
}

// printf-style formatting into a 1200-byte buffer; vsnprintf cuts longer output off, and the
// format attribute lets the compiler check the arguments against the format.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char text[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

std::string Hex8(uint32_t v) {
    return Format("0x%08X", v);
}

// A code the catalog has no name for prints as "unknown (0x…)"; the hex code is always appended
// after the name.
std::string TimLabel(const TimCatalog& tims, uint32_t code) {
    const std::string name = tims.NameOf(code);
    return (name.empty() ? std::string("unknown") : name) + Format(" (0x%X)", code);
}

// JSON escapes every control character itself; bytes that are not UTF-8
// become U+FFFD instead of failing the whole document.
std::string JsonText(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// An engine error in a few words, for a row of the list.
std::string Brief(const EngineError& e) {
    // Codes below 0x10000 print in decimal and larger ones in hex: 42 gives "error 42 (...)", and
    // 0x80004005 gives "error 0x80004005 (...)".
    return e.code < 0x10000 ? Format("error %u (%s)", e.code, e.message.c_str())
                            : Format("error 0x%X (%s)", e.code, e.message.c_str());
}

std::string Where(const ProcessorName& p) {
    return Format("Board %d ", p.board) + Quoted(p.boardName) +
           Format(", processor %d ", p.processor) + Quoted(p.name);
}

// Whole mebibytes print without a fraction: 2097152 gives "2 MiB", 1572864 gives "1.5 MiB", 1536
// gives "1.5 KiB" and 1000 gives "1000 bytes".
std::string Size(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return Format("%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    if (bytes >= (1u << 20))
        return Format("%.1f MiB", static_cast<double>(bytes) / (1u << 20));
    if (bytes >= 1024)
        return Format("%.1f KiB", static_cast<double>(bytes) / 1024);
    return Format("%llu bytes", static_cast<unsigned long long>(bytes));
}

std::string WriteTime(const BlockHeader& h) {
    // The write time is split over two 32-bit header fields. Joined, a zero time means none was
    // stored and shows as "-"; ChainJson turns that into null.
    const uint64_t fileTime = (uint64_t{h.writeTimeHigh} << 32) | h.writeTimeLow;
    if (fileTime == 0)
        return "-";
    const platform::LocalTime t = platform::FileTimeToLocal(fileTime);
    return Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
}

std::string Version(uint32_t v) {
    // The high 16 bits are the major number and the low 16 the minor: 0x00020003 gives "2.3".
    return Format("%u.%u", v >> 16, v & 0xFFFF);
}

std::string Text(const char* field, size_t size) {
    // Stops at the first NUL or at size, so a full field with no terminator is read only up to its
    // length.
    size_t n = 0;
    while (n < size && field[n]) ++n;
    return std::string(field, n);
}

std::string UserKind(uint32_t subtype) {
    switch (subtype) {
        case block::kSubTypeExec:
            return "executable";
        case block::kSubTypeApp:
            return "Diamond app";
        case block::kSubTypeData:
            return "data";
        case block::kSubTypeSRecord:
            return "S-record";
        default:
            return Format("kind 0x%X", subtype);
    }
}

std::string BlockName(uint32_t position, uint32_t type) {
    // Position 0 is named "init image" whatever its type. Other blocks are named by the class of
    // their type, and user blocks also by their subtype.
    if (position == 0)
        return "init image";
    switch (block::ClassOf(type)) {
        case block::kTypeBootLoader:
            return "boot loader";
        case block::kTypeFdb:
            return "Flash Data Block";
        case block::kTypeFpga:
            return "FPGA bitstream";
        case block::kTypeDynamics:
            return "dynamic values";
        case block::kTypeUser:
            return "user " + UserKind(block::SubTypeOf(type));
        case block::kTypeTermination:
            return "termination";
        default:
            return Format("type 0x%X", type);
    }
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    // {"a", "b"} gives "a, b", and an empty list gives an empty string.
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// The TIM type as the library names it. Names match without regard to case;
// a name the library does not hold is a wrong command line, told with the
// valid names rather than the engine's error record.
std::string ResolveTimName(const TimCatalog& tims, const std::string& given) {
    // An exact match is returned first. Only after that is case ignored, and the first catalog
    // name that matches is taken.
    std::vector<std::string> names;
    for (const TimCatalog::Entry& e : tims.Entries()) {
        if (e.name == given)
            return given;
        names.push_back(e.name);
    }
    for (const std::string& n : names)
        if (platform::EqualIgnoringCase(n, given))
            return n;
    // DidYouMean adds a near name when there is one, and the full list of names follows.
    throw UsageError("unknown TIM type '" + given + "'" + platform::DidYouMean(given, names) +
                     "; the TIM types are: " + Joined(names));
}

// A user block index the flash does not hold is a wrong command line.
void CheckUserBlockIndex(IFFlash* flash, uint32_t index, const char* what = "user block") {
    uint32_t count = 0;
    Guard("counting the user blocks", [&] { flash->GetUserBlockCount(&count); });
    // Valid indexes run from 0 to count-1. With no user blocks every index fails, and the range is
    // left out of the message.
    if (index < count)
        return;
    throw UsageError(Format("there is no %s %u: the flash holds %u user block%s", what, index,
                            count, count == 1 ? "" : "s") +
                     (count ? Format(" (0 to %u)", count - 1) : std::string()));
}

// Which debugger server answers the engine: told once per session with -v,
// since the engine's status text always names the debugger it stands for.
std::string DebuggerServer() {
    std::string configured;
    CRegEdit settings("SOFTWARE\\Halvern\\QEL4410", "Telmar");
    // A server set in the registry under another library name is reported as it is. An empty
    // setting, or one naming the default library, falls through to asking the bench.
    if (settings.GetString(automation::kServerSettingValue, configured) == CRegEdit::Done &&
        !configured.empty() &&
        std::filesystem::path(configured).filename() != automation::kDefaultServerLibrary)
        return "Debugger server: " + configured + " (not the simulated bench)";
    platform::DynamicLibrary bench;
    // A missing library and a missing describe symbol both leave describe null.
    const auto describe =
        bench.Load(kBenchLibraryName)
            ? reinterpret_cast<QelBenchDescribeFn>(bench.Symbol(kBenchDescribeSymbol))
            : nullptr;
    if (!describe)
        return "Debugger server: the simulated bench, which does not describe itself";
    // Zeroed and passed with its size, so the text still ends if describe writes nothing.
    char text[4096] = {};
    describe(text, sizeof(text));
    return "Debugger server: the simulated bench, " + std::string(text);
}

// The engine and the processor a command works on, connected and with its
// TIM type selected.
struct Target {
    TimCatalog tims;
    Engine engine;
    ProcessorName where;
    // Shared because the engine hands sessions out as shared_ptr.
    std::shared_ptr<FlashSession> flash;
    std::string timName;
    // The type the engine reports after selection; ShowCommand compares it with the detected code.
    uint32_t timCode = 0;
    // True when connecting found a TIM type, which means a nonzero detected code.
    bool detected = false;
};

// The order matters: the session must exist before Connect, detection can only be read after
// Connect, and Select needs the resolved name. Output is quiet through connect and select unless
// verbose is asked, either by this call or by the display, and is turned back on right after
// Select.
std::unique_ptr<Target> Open(const Options& options, Display& display, bool verbose) {
    auto t = std::make_unique<Target>();
    display.Detail(DebuggerServer());
    t->where = t->engine.Find(options.board, options.processor);
    t->flash = t->engine.Session(t->where, display, t->tims, options.waitNotice);
    if (verbose)
        display.Info(Where(t->where));
    else
        display.Detail(Where(t->where));
    display.SetQuiet(!verbose && display.GetVerbosity() != Verbosity::Verbose);
    t->flash->Connect();
    const uint32_t detected = t->flash->DetectedCode();
    t->detected = detected != 0;
    const std::string detection = t->detected ? "Detected TIM type " + TimLabel(t->tims, detected)
                                              : std::string("TIM type not detected");
    if (verbose)
        display.Info(detection);
    else
        display.Detail(detection);
    // An empty --tim stays empty and means "use the detected type". Any other name is resolved
    // against the catalog, which throws UsageError for an unknown one.
    t->timName = options.tim.empty() ? options.tim : ResolveTimName(t->tims, options.tim);
    if (t->timName.empty()) {
        if (!t->detected)
            throw Failure(Where(t->where) +
                          ": the TIM type was not detected; name it with --tim ('qel-flash tims' "
                          "lists them)");
        // Reached only when detection succeeded, so the catalog's name for the detected code is
        // used.
        t->timName = t->tims.NameOf(detected);
    }
    const FlashSession::Result r = t->flash->Select(t->timName);
    display.SetQuiet(false);
    // A cancelled selection ends the command with kExitCancelled before anything is edited.
    if (r == FlashSession::Cancelled)
        throw Failure(
            "selecting TIM type " + t->timName + " cancelled: the module keeps its TIM type",
            kExitCancelled);
    Guard("reading the TIM type", [&] { (*t->flash)->GetTimType(&t->timCode); });
    return t;
}

struct ChainEntry {
    // One block as read from the engine: its header, the raw bytes of its type-specific extra
    // header, and whether the engine has it marked as changed and not yet written.
    BlockHeader header{};
    std::vector<uint8_t> extra;
    bool modified = false;
};

// The count is read first, and each block is then fetched by index, all inside one Guard.
std::vector<ChainEntry> ReadChain(IFFlash* flash) {
    return Guard("reading the block chain", [&] {
        uint32_t count = 0;
        flash->GetBlockCount(&count);
        std::vector<ChainEntry> chain(count);
        for (uint32_t i = 0; i < count; ++i) {
            // Room for the largest extra header.
            constexpr uint32_t kExtraRoom =
                std::max({sizeof(BootLoaderRecord), sizeof(FpgaRecord), sizeof(UserBlockRecord)});
            // Every entry gets a buffer as large as the biggest record, so ExtraRecord can copy
            // any record type out of any entry.
            chain[i].extra.assign(kExtraRoom, 0);
            flash->GetBlock(i, &chain[i].header, chain[i].extra.data(), kExtraRoom);
            chain[i].modified = flash->IsBlockModified(i);
        }
        return chain;
    });
}

struct ChainReport {
    uint32_t flashSize = 0;
    uint32_t used = 0;
    uint32_t dynamicsCount = 0;
    // Asked only when the chain has more than the init image; it stays false otherwise.
    bool boot = false;
    std::vector<ChainEntry> chain;
    std::vector<std::pair<uint32_t, uint32_t>> dynamics;
};

// Gathers the chain, the flash sizes and the dynamic values in one pass, so JSON and table output
// show the same reading.
ChainReport ReadReport(Target& t) {
    IFFlash* flash = t.flash->Get();
    ChainReport r;
    r.chain = ReadChain(flash);
    Guard("reading the flash size", [&] {
        flash->GetFlashSize(&r.flashSize);
        flash->GetUsedSize(&r.used);
        flash->GetDynamicCount(&r.dynamicsCount);
        if (r.chain.size() > 1)
            r.boot = flash->IsBoot();
    });
    // Each dynamic value is read by index in its own Guard, so a failure names the value being
    // read.
    for (uint32_t i = 0; i < r.dynamicsCount; ++i) {
        uint32_t address = 0, value = 0;
        Guard("reading a dynamic value", [&] { flash->GetDynamic(i, &address, &value); });
        r.dynamics.emplace_back(address, value);
    }
    return r;
}

// The extra header of a block as the engine lays it out; the buffer holds
// at least the largest record.
template <class Record>
Record ExtraRecord(const ChainEntry& e) {
    Record record{};
    // Copies at most what the buffer holds; the rest of the record stays zero.
    std::memcpy(&record, e.extra.data(), std::min(sizeof(record), e.extra.size()));
    return record;
}

std::string BootLoaderName(const ChainEntry& e) {
    const auto record = ExtraRecord<BootLoaderRecord>(e);
    return Text(record.name, sizeof(record.name));
}

Json ChainJson(const ChainReport& r) {
    Json j;
    j["flash"] = {{"size", r.flashSize},
                  {"used", r.used},
                  {"free", r.used < r.flashSize ? r.flashSize - r.used : 0}};
    Json blocks = Json::array();
    // Offsets are the running total of the sizes of earlier blocks: sizes 4096 and 8192 put the
    // third block at 12288.
    uint64_t offset = 0;
    for (uint32_t i = 0; i < r.chain.size(); ++i) {
        const ChainEntry& e = r.chain[i];
        const BlockHeader& h = e.header;
        Json b = {{"position", i},
                  {"offset", offset},
                  {"size", h.totalSize},
                  {"block", BlockName(i, h.type)},
                  {"modified", e.modified}};
        // The init image at position 0 gets only position, offset, size, name and modified.
        if (i > 0) {
            b["type"] = h.type;
            b["id"] = h.id;
            b["version"] = Version(h.version);
            b["crc"] = h.crc;
            const std::string written = WriteTime(h);
            b["written"] = written == "-" ? Json(nullptr) : Json(written);
            b["dataLength"] = h.dataLength;
        }
        const uint32_t low = block::ClassOf(h.type);
        // Only position 1 is read as a boot loader record. The FPGA case skips position 0, while
        // the user case takes any position whose class matches.
        if (i == 1 && low == block::kTypeBootLoader) {
            b["name"] = BootLoaderName(e);
            b["boots"] = r.boot;
        } else if (low == block::kTypeFpga && i > 0) {
            const auto record = ExtraRecord<FpgaRecord>(e);
            b["file"] = Text(record.fileName, sizeof(record.fileName));
            b["comment"] = Text(record.comment, sizeof(record.comment));
        } else if (low == block::kTypeUser) {
            const auto record = ExtraRecord<UserBlockRecord>(e);
            b["file"] = Text(record.fileName, sizeof(record.fileName));
            b["bootable"] = record.bootable != 0;
            b["bigEndian"] = record.bigEndian != 0;
        }
        blocks.push_back(std::move(b));
        offset += h.totalSize;
    }
    j["blocks"] = std::move(blocks);
    Json dynamics = Json::array();
    for (const auto& [address, value] : r.dynamics)
        dynamics.push_back({{"address", address}, {"value", value}});
    j["dynamics"] = std::move(dynamics);
    return j;
}

void PrintChain(const ChainReport& r, Display& display) {
    const std::vector<ChainEntry>& chain = r.chain;
    const uint32_t flashSize = r.flashSize, used = r.used, dynamics = r.dynamicsCount;
    const bool boot = r.boot;
    // Used 512 of 2048 gives 25.0 %; a zero flash size shows 0.0 rather than dividing by zero, and
    // free is clamped as in ChainJson.
    display.Line(Format("Flash: %s (%u bytes), %u bytes used (%.1f %%), %u free",
                        Size(flashSize).c_str(), flashSize, used,
                        flashSize ? 100.0 * used / flashSize : 0.0,
                        used < flashSize ? flashSize - used : 0));
    display.Line("");
    display.Line(Format("%3s  %-10s %8s  %-17s  %-10s  %-7s  %-10s  %s", "pos", "offset", "size",
                        "block", "id", "version", "CRC", "written"));
    uint64_t offset = 0;
    bool anyModified = false;
    for (uint32_t i = 0; i < chain.size(); ++i) {
        const ChainEntry& e = chain[i];
        const BlockHeader& h = e.header;
        anyModified = anyModified || e.modified;
        // A '*' after the position marks a changed block, and the footnote after the table appears
        // only when at least one block has one.
        std::string line = Format("%3u%c 0x%08llX %8u  %-17s", i, e.modified ? '*' : ' ',
                                  static_cast<unsigned long long>(offset), h.totalSize,
                                  BlockName(i, h.type).c_str());
        if (i > 0) {
            line += Format("  %s  %-7s  %s  %s", Hex8(h.id).c_str(), Version(h.version).c_str(),
                           Hex8(h.crc).c_str(), WriteTime(h).c_str());
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        display.Line(line);
        std::string more;
        const uint32_t low = block::ClassOf(h.type);
        // The detail lines follow the same class tests as ChainJson. The boot state is shown only
        // when the boot loader has a name.
        if (i == 1 && low == block::kTypeBootLoader) {
            const std::string name = BootLoaderName(e);
            more = name.empty() ? "empty" : "name " + Quoted(name);
            if (!name.empty())
                more += boot ? ", boots" : ", boot off";
        } else if (low == block::kTypeFpga && i > 0) {
            const auto record = ExtraRecord<FpgaRecord>(e);
            const std::string file = Text(record.fileName, sizeof(record.fileName));
            const std::string comment = Text(record.comment, sizeof(record.comment));
            more = file.empty() ? "empty" : "file " + file;
            if (!comment.empty())
                more += ", comment " + Quoted(comment);
        } else if (low == block::kTypeDynamics && i > 0) {
            // The count comes from GetDynamicCount, not from the size of the list that was read.
            more = Format("%u value%s", dynamics, dynamics == 1 ? "" : "s");
        } else if (low == block::kTypeUser) {
            const auto record = ExtraRecord<UserBlockRecord>(e);
            more = "file " + Text(record.fileName, sizeof(record.fileName));
            if (record.bootable)
                more += ", bootable";
            if (record.bigEndian)
                more += ", big-endian";
            more += Format(", %u data bytes", h.dataLength);
        }
        if (!more.empty())
            display.Line(std::string(26, ' ') + more);
        offset += h.totalSize;
    }
    if (anyModified)
        display.Line("(* not yet written)");
    if (dynamics > 0) {
        display.Line("");
        display.Line("Dynamic values:");
        for (uint32_t i = 0; i < r.dynamics.size(); ++i) {
            display.Line(Format("  %u  address %s  value %s", i, Hex8(r.dynamics[i].first).c_str(),
                                Hex8(r.dynamics[i].second).c_str()));
        }
    }
}

void PrintChain(Target& t, Display& display) {
    PrintChain(ReadReport(t), display);
}

// Bytes of the flash that are not erased (0xFF), counted on the DSP by the
// engine's flash programmer; nullopt when it could not count them.
std::optional<uint64_t> CountUnerased(Target& t) {
    // An EngineError is turned into nullopt, so WhatIsReplaced can still describe the replacement
    // without the count.
    try {
        uint32_t unerased = 0;
        Guard("checking the flash", [&] { (*t.flash)->GetUnerasedSize(&unerased); });
        return unerased;
    } catch (const EngineError&) {
        return std::nullopt;
    }
}

// What a commit over a flash without a valid chain replaces: nothing when
// the flash is erased.
struct Replacement {
    bool needed = false;  // the flash holds something the default chain replaces
    std::string what;
};

// Nothing needs replacing when the session read the chain normally (not Reverted) or when the
// flash reads as fully erased. A count that could not be taken is treated as something to replace.
Replacement WhatIsReplaced(Target& t) {
    Replacement r;
    // A TIM type change the session accepted always counts as replacing everything, whatever the
    // flash holds.
    if (t.flash->TimChangeAccepted()) {
        // The module was programmed as another type: its chain is not kept.
        r.needed = true;
        r.what =
            "The module is programmed as another TIM type, so the engine starts from the "
            "default chain of the type selected: a commit replaces everything on the flash.";
        return r;
    }
    if (!t.flash->Reverted())
        return r;
    uint32_t flashSize = 0;
    Guard("reading the flash size", [&] { (*t.flash)->GetFlashSize(&flashSize); });
    const std::optional<uint64_t> unerased = CountUnerased(t);
    if (unerased && *unerased == 0)
        return r;  // erased: nothing to lose
    r.needed = true;
    r.what =
        "The flash holds no valid chain of blocks (damaged, or written by something "
        "else), so the engine starts from its default chain: a commit replaces the whole "
        "flash, ";
    // For example: "… replaces the whole flash, 1024 of 4194304 bytes of which are not erased."
    r.what += unerased ? Format("%llu of %u bytes of which are not erased.",
                                static_cast<unsigned long long>(*unerased), flashSize)
                       : Format("%u bytes, whose contents could not be read here.", flashSize);
    return r;
}

std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Falls back to the path as given when it cannot be made absolute; otherwise "." and ".." parts
// are resolved lexically, without touching the file system.
std::string Absolute(const std::string& file) {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(file, error);
    return error ? file : path.lexically_normal().string();
}

// A file for the engine must be a regular file that fits the flash: a
// device or a FIFO would be read without end, or block for good.
void CheckInputFile(Target& t, const std::string& what, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return;  // the engine reports a file it cannot open, with its own error
    if (!S_ISREG(st.st_mode))
        throw Failure(what + " " + path + " is not a regular file");
    uint32_t flashSize = 0;
    Guard("reading the flash size", [&] { (*t.flash)->GetFlashSize(&flashSize); });
    // A zero flash size skips the size limit.
    if (flashSize && static_cast<uint64_t>(st.st_size) > flashSize)
        throw Failure(what + " " + path + " holds " + std::to_string(st.st_size) +
                      " bytes, more than the whole flash (" + std::to_string(flashSize) +
                      " bytes)");
}

// The name must leave room for its terminator: with the 1024-byte field noted in SetBitstream, up
// to 1023 characters pass, and the memcpy copies the terminator too.
UserBlockRecord MakeRecord(const std::string& file, bool bootable, bool bigEndian) {
    UserBlockRecord record{};
    record.bootable = bootable ? 1 : 0;
    record.bigEndian = bigEndian ? 1 : 0;
    if (file.size() >= sizeof(record.fileName))
        throw Failure("the file name is longer than " +
                      std::to_string(sizeof(record.fileName) - 1) + " characters: " + file);
    std::memcpy(record.fileName, file.c_str(), file.size() + 1);
    return record;
}

// A linear search by index. With duplicate addresses the first one wins. The calls are not guarded
// here, so callers run it inside Edit or Guard.
std::optional<uint32_t> FindDynamic(IFFlash* flash, uint32_t address) {
    uint32_t count = 0;
    flash->GetDynamicCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t a = 0, v = 0;
        flash->GetDynamic(i, &a, &v);
        if (a == address)
            return i;
    }
    return std::nullopt;
}

// Each change to the engine's chain runs inside t.flash->Edit under a description. The file and
// index checks come first, so a wrong command line fails before the chain is touched.
void ApplyEdit(Target& t, const Edit& e, Display& display) {
    IFFlash* flash = t.flash->Get();
    switch (e.kind) {
        case Edit::AddBlock: {
            const UserBlockSpec& b = e.block;
            const std::string file = Absolute(b.file);
            CheckInputFile(t, "the file", file);
            const UserBlockRecord record = MakeRecord(file, b.bootable, b.bigEndian);
            uint32_t before = 0;
            Guard("counting the user blocks", [&] { flash->GetUserBlockCount(&before); });
            t.flash->Edit("adding user block " + file, [&] {
                flash->AddUserBlock(b.subtype, &record, b.id, b.major, b.minor, b.at);
            });
            // The new block is looked for at the old count when at is negative or past the end,
            // and at at otherwise: with 3 blocks, at=-1 or at=7 gives index 3, and at=1 gives 1.
            const uint32_t index = b.at < 0 || static_cast<uint32_t>(b.at) >= before
                                       ? before
                                       : static_cast<uint32_t>(b.at);
            BlockHeader h{};
            UserBlockRecord stored{};
            Guard("reading the new user block", [&] { flash->GetUserBlock(index, &h, &stored); });
            display.Line(Format("Added user block %u: %s %s, id %s, version %s%s, %u data bytes",
                                index, b.kind.c_str(), b.file.c_str(), Hex8(b.id).c_str(),
                                Version(h.version).c_str(), b.bootable ? ", bootable" : "",
                                h.dataLength));
            break;
        }
        case Edit::RemoveBlock: {
            BlockHeader h{};
            UserBlockRecord record{};
            const std::string doing = "removing user block " + std::to_string(e.first);
            // The index is checked before Edit. The header and record are read inside it, just
            // before removal, so the message can name the removed file.
            CheckUserBlockIndex(flash, e.first);
            t.flash->Edit(doing, [&] {
                flash->GetUserBlock(e.first, &h, &record);
                flash->RemoveUserBlock(e.first);
            });
            display.Line(Format("Removed user block %u (%s)", e.first,
                                Text(record.fileName, sizeof(record.fileName)).c_str()));
            break;
        }
        case Edit::MoveBlock:
            // Both indexes must already exist, so no move can target a place past the last block.
            CheckUserBlockIndex(flash, e.first);
            CheckUserBlockIndex(flash, e.second, "place for user block");
            t.flash->Edit(Format("moving user block %u to %u", e.first, e.second),
                          [&] { flash->MoveUserBlock(e.first, e.second); });
            display.Line(Format("Moved user block %u to place %u", e.first, e.second));
            break;
        case Edit::SetDynamic: {
            const std::string doing = "setting dynamic value " + Hex8(e.first);
            // The engine marks the block modified even for the value it holds:
            // an unchanged value is left alone so a repeated job writes nothing.
            const char* outcome = t.flash->Edit(doing, [&] {
                // The lambda returns string literals, so the outcome pointer stays valid after
                // Edit returns.
                if (auto index = FindDynamic(flash, e.first)) {
                    uint32_t address = 0, value = 0;
                    flash->GetDynamic(*index, &address, &value);
                    if (value == e.second)
                        return " (unchanged)";
                    flash->SetDynamic(*index, e.first, e.second);
                    return " (replaced)";
                }
                flash->AddDynamic(e.first, e.second);
                return "";
            });
            display.Line(Format("Dynamic value %s = %s%s", Hex8(e.first).c_str(),
                                Hex8(e.second).c_str(), outcome));
            break;
        }
        case Edit::RemoveDynamic: {
            const std::string doing = "removing dynamic value " + Hex8(e.first);
            // The lambda reports whether the address was found. A missing address removes nothing
            // and fails after Edit returns.
            const bool found = t.flash->Edit(doing, [&] {
                auto index = FindDynamic(flash, e.first);
                if (index)
                    flash->RemoveDynamic(*index);
                return index.has_value();
            });
            if (!found)
                throw Failure("there is no dynamic value at address " + Hex8(e.first));
            display.Line("Removed dynamic value " + Hex8(e.first));
            break;
        }
        case Edit::ClearDynamics:
            t.flash->Edit("clearing the dynamic values", [&] { flash->ClearDynamics(); });
            display.Line("Cleared the dynamic values");
            break;
    }
}

// With no file the engine's default loader path is fetched only to show its file name;
// SetBootLoader gets nullptr so the engine loads the default itself.
void SetBootLoader(Target& t, const std::string& file, Display& display) {
    IFFlash* flash = t.flash->Get();
    std::string path = file;
    if (path.empty()) {
        path = Guard("finding the standard boot loader", [&] {
            char buffer[1024];
            // size goes in as the buffer's capacity.
            uint32_t size = sizeof(buffer);
            flash->GetDefaultLoader(buffer, &size);
            return std::string(buffer);
        });
    } else {
        path = Absolute(path);
        CheckInputFile(t, "the boot loader", path);
    }
    t.flash->Edit("loading boot loader " + path,
                  [&] { flash->SetBootLoader(file.empty() ? nullptr : path.c_str()); });
    // The name field holds 16 characters without a terminator when full; the
    // block record carries all of them.
    BlockHeader h{};
    std::vector<uint8_t> record(BOOTLOADER_RECORD_SIZE + 64, 0);
    Guard("reading the boot loader", [&] { flash->GetBlock(1, &h, record.data(), record.size()); });
    // Text stops after at most 16 characters, so a full name with no terminator is still read to
    // its end.
    const std::string name = Text(reinterpret_cast<const char*>(record.data()) + 56, 16);
    display.Line("Boot loader " + Quoted(name) + " version " + Version(h.version) + " from " +
                 (file.empty() ? FileName(path) + " (standard)" : file));
}

void SetBitstream(Target& t, const std::string& file, Display& display) {
    IFFlash* flash = t.flash->Get();
    const std::string path = file.empty() ? std::string() : Absolute(file);
    // The FPGA block keeps 1023 characters of the name, as a user block does.
    if (path.size() >= sizeof(UserBlockRecord::fileName))
        throw Failure("the file name is longer than " +
                      std::to_string(sizeof(UserBlockRecord::fileName) - 1) +
                      " characters: " + path);
    if (!path.empty())
        CheckInputFile(t, "the bitstream", path);
    // The number of bitstream questions asked is noted before loading. If it rose and the answer
    // was not acceptance, the bitstream was refused for this TIM type, and the command ends as
    // cancelled.
    const int asked = t.flash->BitstreamQuestions();
    t.flash->Edit(
        path.empty() ? std::string("finding the standard bitstream") : "loading bitstream " + path,
        [&] { flash->SetBitstream(path.empty() ? nullptr : path.c_str()); });
    if (t.flash->BitstreamQuestions() != asked && !t.flash->BitstreamAccepted()) {
        throw Failure("the bitstream was not taken: it was not made for " + t.timName,
                      kExitCancelled);
    }
    BlockHeader h{};
    std::vector<uint8_t> extra(FPGA_RECORD_SIZE);
    Guard("reading the FPGA block", [&] { flash->GetFpgaBlock(&h, extra.data()); });
    // A standard bitstream's file name is known only from the block the engine wrote, so it is
    // read back here.
    const std::string taken = Text(reinterpret_cast<const char*>(extra.data()) + 512, 1024);
    display.Line("Bitstream version " + Version(h.version) + " from " +
                 (file.empty() ? FileName(taken) + " (standard)" : file));
}

// The module powered on as written; the flash is kept either way.
int ReportBoot(const ProcessorName& where, Display& display) {
    // A check that cannot be made is only noted, and the command still exits done. A module that
    // was checked and would not boot makes the command fail, though the flash stays written.
    const BootCheck check;
    const BootCheck::Result r = check.Run(where.board, where.processor);
    if (!r.checked) {
        display.Info("qel-flash: " + r.text);
        return kExitDone;
    }
    display.Line("Boot check: " + r.text);
    return r.boots ? kExitDone : kExitFailed;
}

}  // namespace

// Every processor gets its own session, and all of them connect at the same time. A failure is
// recorded for its processor and does not stop the list, but the exit is failed if any processor
// failed.
int ListCommand(const Options& options, Display& display) {
    TimCatalog tims;
    Engine engine;
    display.Detail(DebuggerServer());
    const std::vector<ProcessorName> all = engine.Processors();
    std::vector<std::shared_ptr<FlashSession>> sessions;
    for (const ProcessorName& p : all)
        sessions.push_back(engine.Session(p, display, tims, options.waitNotice));
    // Stays -1 where no probe result exists, which JSON shows as null.
    std::vector<int> reaches(all.size(), -1);  // --probe: 1 reaches, 0 does not
    std::vector<std::string> failed(all.size());
    std::vector<std::string> probe(all.size());
    bool anyFailed = false;
    // Keeps one line for the list row, prints the full engine error on stderr at once, and marks
    // the run as failed.
    auto fail = [&](size_t i, const EngineError& e) {
        failed[i] = e.what() + (" failed: " + Brief(e));
        std::fprintf(stderr, "qel-flash: %s on processor %d \"%s\" failed\n%s", e.what(),
                     all[i].processor, all[i].name.c_str(),
                     DescribeEngineError(e, display.GetVerbosity() == Verbosity::Verbose).c_str());
        anyFailed = true;
    };
    // Every flash object has its own worker: run the command on all at once,
    // then collect the outcomes. A started command is always waited for.
    auto runAll = [&](const std::vector<size_t>& which, auto start, const char* doing) {
        // A start that throws is recorded and never waited for; every start that succeeded is
        // waited for, even when others failed.
        std::vector<size_t> started;
        for (size_t i : which) {
            try {
                start(i);
                started.push_back(i);
            } catch (const EngineError& e) {
                fail(i, e);
            }
        }
        for (size_t i : started) {
            try {
                sessions[i]->WaitFinished(doing);
            } catch (const EngineError& e) {
                fail(i, e);
            }
        }
    };
    // Quiet while the sessions work, and turned back on before the list is printed.
    display.SetQuiet(true);
    std::vector<size_t> everyone(all.size());
    for (size_t i = 0; i < all.size(); ++i) everyone[i] = i;
    runAll(
        everyone, [&](size_t i) { sessions[i]->StartConnect(); }, "connecting");
    if (options.probe) {
        // Detection found an init image, so the flash holds something: a
        // processor whose programmer then reads no chain cannot reach it.
        std::vector<size_t> probing;
        for (size_t i = 0; i < all.size(); ++i) {
            // Processors that failed to connect are not probed.
            if (!failed[i].empty())
                continue;
            if (sessions[i]->DetectedCode())
                probing.push_back(i);
            else
                probe[i] = "not probed: no TIM type detected";
        }
        runAll(
            probing,
            [&](size_t i) { sessions[i]->StartSelect(tims.NameOf(sessions[i]->DetectedCode())); },
            "selecting the detected TIM type");
        for (size_t i : probing) {
            if (!failed[i].empty())
                continue;
            // After the detected type is selected, ChainRead tells whether a chain was read, which
            // is taken as reaching the flash.
            reaches[i] = sessions[i]->ChainRead() ? 1 : 0;
            probe[i] = sessions[i]->ChainRead()
                           ? "reaches the flash"
                           : "does not reach the flash (or its chain is damaged)";
        }
    }
    display.SetQuiet(false);
    if (options.json) {
        Json boards = Json::array();
        for (size_t i = 0; i < all.size(); ++i) {
            const ProcessorName& p = all[i];
            // A new board object starts whenever the board differs from the last one pushed, so a
            // board's processors share one object only when they are next to each other.
            if (boards.empty() || boards.back()["board"] != p.board)
                boards.push_back(
                    {{"board", p.board}, {"name", p.boardName}, {"processors", Json::array()}});
            const uint32_t code = sessions[i]->DetectedCode();
            Json proc = {{"processor", p.processor}, {"name", p.name}};
            proc["tim"] = code ? Json{{"name", tims.NameOf(code)}, {"code", code}} : Json(nullptr);
            if (!failed[i].empty())
                proc["error"] = failed[i];
            if (options.probe)
                proc["reachesFlash"] = reaches[i] < 0 ? Json(nullptr) : Json(reaches[i] == 1);
            boards.back()["processors"].push_back(std::move(proc));
        }
        display.Document(JsonText(Json{{"boards", std::move(boards)}}));
        return anyFailed ? kExitFailed : kExitDone;
    }
    int board = -1;
    for (size_t i = 0; i < all.size(); ++i) {
        const ProcessorName& p = all[i];
        if (p.board != board) {
            board = p.board;
            display.Line(Format("board %d ", board) + Quoted(p.boardName));
        }
        const uint32_t code = sessions[i]->DetectedCode();
        std::string line = Format("  processor %d  %-8s  ", p.processor, p.name.c_str());
        std::string tim = code ? "TIM type " + TimLabel(tims, code) : "TIM type not detected";
        if (!failed[i].empty())
            tim = failed[i];
        if (!probe[i].empty())
            tim = Format("%-28s  ", tim.c_str()) + probe[i];
        display.Line(line + tim);
    }
    if (!options.probe)
        display.Info("(--probe tells which processors reach their flash)");
    return anyFailed ? kExitFailed : kExitDone;
}

int TimsCommand(const Options& options, Display& display) {
    TimCatalog tims;
    if (options.json) {
        Json list = Json::array();
        for (const TimCatalog::Entry& e : tims.Entries())
            list.push_back({{"name", e.name}, {"code", e.code}, {"comment", e.comment}});
        display.Document(JsonText(Json{{"folder", tims.DataFolder()}, {"tims", std::move(list)}}));
        return kExitDone;
    }
    display.Line("TIM types (" + tims.DataFolder() + "):");
    for (const TimCatalog::Entry& e : tims.Entries())
        display.Line(Format("  %-10s 0x%02X  %s", e.name.c_str(), e.code, e.comment.c_str()));
    return kExitDone;
}

int ShowCommand(const Options& options, Display& display) {
    auto t = Open(options, display, false);
    // "detected" only when detection found a type and the selected type equals it, so a --tim
    // naming the detected type still counts as detected.
    std::string how =
        t->detected && t->timCode == t->flash->DetectedCode() ? "detected" : "selected";
    if (options.json) {
        Json j = {{"board", t->where.board},
                  {"boardName", t->where.boardName},
                  {"processor", t->where.processor},
                  {"processorName", t->where.name},
                  {"tim", {{"name", t->tims.NameOf(t->timCode)}, {"code", t->timCode}}},
                  {"detected", how == "detected"},
                  {"validChain", t->flash->ChainRead()}};
        // update merges the chain's flash, blocks and dynamics keys into the same top-level
        // object.
        j.update(ChainJson(ReadReport(*t)));
        display.Document(JsonText(j));
        return kExitDone;
    }
    display.Line(Where(t->where) + ": TIM type " + TimLabel(t->tims, t->timCode) + ", " + how);
    if (!t->flash->ChainRead())
        display.Line(
            "The flash holds no valid chain (erased or inconsistent): this is the "
            "engine's default chain.");
    PrintChain(*t, display);
    return kExitDone;
}

// Steps run in order: open and select, find what a commit would replace, then boot loader,
// bitstream and edits, and finally either the dry-run table or the commit.
int ProgramCommand(const Options& options, Display& display) {
    auto t = Open(options, display, true);
    display.Line("Selected TIM type " + TimLabel(t->tims, t->timCode));
    // Found before the edits: they change nothing on the flash.
    const Replacement replacement = WhatIsReplaced(*t);
    if (options.bootLoader)
        SetBootLoader(*t, *options.bootLoader, display);
    if (options.bitstream)
        SetBitstream(*t, *options.bitstream, display);
    for (const Edit& e : options.edits) ApplyEdit(*t, e, display);
    if (options.dryRun) {
        display.Line("");
        PrintChain(*t, display);
        if (replacement.needed)
            display.Line(replacement.what + (options.replaceAll
                                                 ? " --replace-all lets a commit do so."
                                                 : " A commit needs --replace-all (or a yes "
                                                   "on the terminal)."));
        display.Line("Dry run: nothing written.");
        return kExitDone;
    }
    // An unchanged chain is not committed, so a repeated job writes nothing; the boot check still
    // runs if it was asked for.
    const bool modified = Guard("checking for changes", [&] { return (*t->flash)->IsModified(); });
    if (!modified) {
        display.Line("Nothing to write: the flash already holds this chain.");
        return options.bootCheck ? ReportBoot(t->where, display) : kExitDone;
    }
    // --replace-all skips the question. Otherwise Ask defaults to no, and a refusal exits
    // cancelled before Commit, leaving the flash as it was.
    if (replacement.needed) {
        if (options.replaceAll) {
            display.Info(replacement.what + " Replacing it (--replace-all).");
        } else if (!display.Ask(replacement.what + "\nReplace everything on the flash?", false)) {
            throw Failure(
                "not committed: the flash was left as it was (--replace-all replaces "
                "what it holds)",
                kExitCancelled);
        }
    }
    t->flash->Commit();
    // Read back after the commit, so the summary shows the engine's figures and not the options'.
    uint32_t blocks = 0, used = 0, size = 0;
    Guard("reading the flash use", [&] {
        (*t->flash)->GetBlockCount(&blocks);
        (*t->flash)->GetUsedSize(&used);
        (*t->flash)->GetFlashSize(&size);
    });
    display.Line(Format("Committed: %u blocks, %s of %s used.", blocks, Size(used).c_str(),
                        Size(size).c_str()));
    return options.bootCheck ? ReportBoot(t->where, display) : kExitDone;
}

int EraseCommand(const Options& options, Display& display) {
    // Open selects the TIM type before erasing, so an erase needs a type from detection or --tim
    // like any other command.
    auto t = Open(options, display, true);
    t->flash->Erase();
    uint32_t size = 0;
    Guard("reading the flash size", [&] { (*t->flash)->GetFlashSize(&size); });
    display.Line("Erased the flash (" + Size(size) + ").");
    return kExitDone;
}

// Every listed block is verified even after an earlier one fails. Failures are counted, and the
// exit is failed if any occurred.
int VerifyCommand(const Options& options, Display& display) {
    auto t = Open(options, display, false);
    IFFlash* flash = t->flash->Get();
    uint32_t count = 0;
    Guard("counting the user blocks", [&] { flash->GetUserBlockCount(&count); });
    Json results = Json::array();
    if (!options.json)
        display.Line(Where(t->where) + ": TIM type " + TimLabel(t->tims, t->timCode) +
                     Format(", %u user block%s", count, count == 1 ? "" : "s"));
    std::vector<uint32_t> indices;
    if (options.verifyIndex) {
        CheckUserBlockIndex(flash, *options.verifyIndex);
        indices.push_back(*options.verifyIndex);
    } else {
        for (uint32_t i = 0; i < count; ++i) indices.push_back(i);
    }
    // Empty only when no index was given and the flash holds no user blocks, because a given index
    // has already been checked.
    if (indices.empty())
        throw Failure("nothing to verify: the flash holds no user blocks");
    int failures = 0;
    for (uint32_t index : indices) {
        BlockHeader h{};
        UserBlockRecord record{};
        Guard(Format("reading user block %u", index),
              [&] { flash->GetUserBlock(index, &h, &record); });
        // Without a file option each block is compared with the file name stored in its own
        // record; with one, every block is compared with that same file.
        const std::string file = options.verifyFile.empty()
                                     ? Text(record.fileName, sizeof(record.fileName))
                                     : Absolute(options.verifyFile);
        Json result = {{"index", index}, {"file", file}};
        try {
            Guard(Format("verifying user block %u against %s", index, file.c_str()),
                  [&] { flash->VerifyUserBlock(index, file.c_str()); });
            result["outcome"] = "matches";
            if (!options.json)
                display.Line(Format("user block %u: matches %s", index, file.c_str()));
        } catch (const EngineError& e) {
            ++failures;
            // A file that cannot be opened leaves the question open; any
            // other failure (contents, format) means the block is not the file's.
            const bool differs = !IsFileOpenError(e.code);
            result["outcome"] = differs ? "differs" : "error";
            // The engine's code, message and detail are kept in the JSON result whether the block
            // differs or could not be checked.
            result["error"] = {{"code", e.code}, {"message", e.message}, {"detail", e.detail}};
            // stdout is flushed first, so the error on stderr comes after the lines already
            // printed.
            std::fflush(stdout);
            std::fprintf(
                stderr, "qel-flash: %s failed\n%s", e.what(),
                DescribeEngineError(e, display.GetVerbosity() == Verbosity::Verbose).c_str());
            if (!options.json)
                display.Line(differs ? Format("user block %u: DIFFERS from %s", index, file.c_str())
                                     : Format("user block %u: not verified: %s (%s)", index,
                                              file.c_str(), e.message.c_str()));
        }
        results.push_back(std::move(result));
    }
    if (options.json) {
        display.Document(
            JsonText(Json{{"board", t->where.board},
                          {"processor", t->where.processor},
                          {"tim", {{"name", t->tims.NameOf(t->timCode)}, {"code", t->timCode}}},
                          {"blocks", std::move(results)},
                          {"failed", failures}}));
        return failures ? kExitFailed : kExitDone;
    }
    if (failures) {
        display.Line(Format("%d of %zu user block%s failed verification.", failures, indices.size(),
                            indices.size() == 1 ? "" : "s"));
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace qel::programmer
