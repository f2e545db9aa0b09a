/*
 * Turns bench description text into a checked BenchDesc. Run cuts the text into lines and
 * SplitWords cuts each line into words. Statement handles one keyword at a time, and the module_
 * and processor_ pointers say which module and processor later lines attach to. Finish checks the
 * whole tree once the last line is read, because a module's flash and processors may come after
 * it. All numbers go through ParseNumber and ParseU32, and the kFaultNames table maps fault
 * switches to their names in both directions.
 */
#include "Description.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace qel::bench {

// The values a "timing realistic" line selects; OverrideTiming can put the same values on every
// module.
Timing RealisticTiming() {
    Timing t;
    t.bandwidth = 2 * 1024 * 1024;  // an emulator link
    t.latencyUs = 500;
    t.eraseMs = 250;
    t.programNsPerByte = 2000;
    return t;
}

namespace {

struct FaultNameEntry {
    Fault fault;
    const char* name;
};
// FaultName and FaultFromName both search this one table, so a Fault left out of it prints as "?"
// and cannot be written in a description.
constexpr FaultNameEntry kFaultNames[] = {
    {Fault::FailMemory, "fail-memory"},
    {Fault::FailLoad, "fail-load"},
    {Fault::RestartFailure, "restart-failure"},
    {Fault::UnrequestedHalt, "unrequested-halt"},
    {Fault::UnrequestedReset, "unrequested-reset"},
    {Fault::UnrequestedAddress, "unrequested-address"},
    {Fault::MissingEvents, "missing-events"},
    {Fault::RefuseRequest, "refuse"},
    {Fault::ProgrammerHang, "programmer-hang"},
    {Fault::PowerCut, "power-cut"},
    {Fault::ProgressLockstep, "progress-lockstep"},
};

// Splits a line into words; "double quoted" words may hold spaces. A '#'
// outside quotes ends the line.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
    // Quote characters only toggle quoted mode and are dropped, so a"b c"d is the single word "ab
    // cd" and "" is an empty word. For example, name "a b" # x gives the words name and a b.
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '#')
            break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = false;
        while (i < line.size()) {
            const char d = line[i];
            if (d == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (std::isspace(static_cast<unsigned char>(d)) || d == '#'))
                break;
            word += d;
            ++i;
        }
        // The line ended with an odd number of quotes; this is an error rather than taking the
        // rest of the line as one word.
        if (quoted) {
            error = "unterminated quote";
            return false;
        }
        words.push_back(std::move(word));
    }
    return true;
}

// Base 0 of strtoull accepts decimal, 0x hex and, with a leading 0, octal, so "010" is 8. A
// trailing K or M in either case scales by 1024 or 1048576, so "64K" is 65536. The suffix is not
// looked for on hex text.
std::optional<uint64_t> ParseNumber(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    uint64_t scale = 1;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!hex && (last == 'K' || last == 'M')) {
        scale = last == 'K' ? 1024 : 1024 * 1024;
        text.remove_suffix(1);
    }
    std::string s(text);
    // strtoull would accept "-1" and wrap it to a huge value, so any sign is refused.
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // errno catches out-of-range text, end == start catches text with no digits, and *end catches
    // trailing text such as "12KB".
    if (errno != 0 || end == s.c_str() || *end != '\0')
        return std::nullopt;
    // The multiplication is checked before it is done so that a K or M suffix cannot wrap past 64
    // bits.
    if (v > UINT64_MAX / scale)
        return std::nullopt;
    return v * scale;
}

// "4M" (4194304) fits, but "4096M" is 2^32 and is refused.
std::optional<uint32_t> ParseU32(std::string_view text) {
    auto v = ParseNumber(text);
    if (!v || *v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// Each character other than a letter, digit, '-' or '_' becomes '_', so "C6x 1.0" gives "C6x_1_0"
// and a generated image name never picks up a '/' or a '.'.
std::string SafeFilePart(const std::string& s) {
    std::string out;
    for (char c : s)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out;
}

class Parser {
  public:
    // The loop runs while pos <= size so that a last line without '\n' is still read. Text that
    // ends in '\n' adds one empty line, which is harmless, and empty text ends in Finish's "no
    // board" error. A trailing '\r' is stripped so CRLF files parse the same.
    std::optional<BenchDesc> Run(std::string_view text, std::string& error) {
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos)
                nl = text.size();
            std::string_view line = text.substr(pos, nl - pos);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            ++line_;
            std::vector<std::string> words;
            std::string why;
            // Blank and comment-only lines give no words and are skipped. The first bad line stops
            // the parse, and its number is put in the error.
            if (!SplitWords(line, words, why) || (!words.empty() && !Statement(words, why))) {
                error = "line " + std::to_string(line_) + ": " + why;
                return std::nullopt;
            }
            pos = nl + 1;
        }
        std::string why;
        if (!Finish(why)) {
            error = why;
            return std::nullopt;
        }
        return std::move(desc_);
    }

  private:
    using Keys = std::map<std::string, std::string>;

    // A word must have a non-empty key before '='. The value may be empty, as in "image=". A key
    // given twice keeps its last value.
    static bool SplitKeys(const std::vector<std::string>& words, size_t first, Keys& keys,
                          std::string& why) {
        for (size_t i = first; i < words.size(); ++i) {
            const size_t eq = words[i].find('=');
            if (eq == std::string::npos || eq == 0) {
                why = "expected key=value, found '" + words[i] + "'";
                return false;
            }
            keys[words[i].substr(0, eq)] = words[i].substr(eq + 1);
        }
        return true;
    }

    // On success the key is erased so that NoneLeft can report whatever is left over. An absent
    // optional key leaves out unchanged, which keeps the caller's default.
    static bool TakeU32(Keys& keys, const char* key, uint32_t& out, std::string& why,
                        bool required) {
        auto it = keys.find(key);
        if (it == keys.end()) {
            if (required)
                why = std::string("missing ") + key + "=";
            return !required;
        }
        auto v = ParseU32(it->second);
        if (!v) {
            why = std::string("bad number for ") + key + ": '" + it->second + "'";
            return false;
        }
        out = *v;
        keys.erase(it);
        return true;
    }

    // Keys is a std::map, so the error names the alphabetically first unknown key.
    static bool NoneLeft(const Keys& keys, std::string& why) {
        if (keys.empty())
            return true;
        why = "unknown key '" + keys.begin()->first + "'";
        return false;
    }

    // The key=value form starts from an all-zero Timing, so a key not given is off rather than
    // taken from the earlier timing. bandwidth is read as 32 bits although the field is 64.
    bool ParseTiming(const std::vector<std::string>& w, Timing& t, std::string& why) {
        if (w.size() == 2 && w[1] == "off") {
            t = Timing{};
            return true;
        }
        if (w.size() == 2 && w[1] == "realistic") {
            t = RealisticTiming();
            return true;
        }
        Keys keys;
        if (!SplitKeys(w, 1, keys, why))
            return false;
        Timing n;
        uint32_t bw = 0;
        if (!TakeU32(keys, "bandwidth", bw, why, false) ||
            !TakeU32(keys, "latency", n.latencyUs, why, false) ||
            !TakeU32(keys, "erase", n.eraseMs, why, false) ||
            !TakeU32(keys, "program", n.programNsPerByte, why, false) || !NoneLeft(keys, why))
            return false;
        n.bandwidth = bw;
        t = n;
        return true;
    }

    // Each statement that can make a vector grow and move its elements also resets or re-points
    // module_ and processor_, so neither pointer is left pointing at an element that has moved.
    bool Statement(const std::vector<std::string>& w, std::string& why) {
        const std::string& kw = w[0];
        if (kw == "bench") {
            if (w.size() != 2)
                return Fail(why, "bench NAME");
            desc_.name = w[1];
            return true;
        }
        if (kw == "timing") {
            if (w.size() < 2)
                return Fail(why, "timing off|realistic|key=value ...");
            // Inside a module the timing replaces only that module's. Before the first board it
            // sets the default that each later module copies when it is created. After a board but
            // outside a module it is refused.
            if (module_)
                return ParseTiming(w, module_->timing, why);
            if (!desc_.boards.empty())
                return Fail(why,
                            "timing belongs before the first board "
                            "or inside a module");
            return ParseTiming(w, defaultTiming_, why);
        }
        if (kw == "board") {
            if (w.size() != 2)
                return Fail(why, "board NAME");
            desc_.boards.push_back(BoardDesc{w[1], {}});
            module_ = nullptr;
            processor_ = nullptr;
            return true;
        }
        if (kw == "module") {
            if (desc_.boards.empty())
                return Fail(why, "module outside a board");
            if (w.size() < 2)
                return Fail(why, "module NAME tim=TIM [type=CODE] [image=FILE]");
            Keys keys;
            if (!SplitKeys(w, 2, keys, why))
                return false;
            ModuleDesc m;
            m.name = w[1];
            m.timing = defaultTiming_;
            if (keys.count("tim")) {
                m.tim = keys["tim"];
                keys.erase("tim");
            }
            if (keys.count("image")) {
                m.image = keys["image"];
                keys.erase("image");
                if (!ImageNameAllowed(m.image))
                    return Fail(why,
                                "image must be a plain file name inside the state folder "
                                "(no folder, no '..', no absolute path): '" +
                                    m.image + "'");
            }
            if (!TakeU32(keys, "type", m.timType, why, false) || !NoneLeft(keys, why))
                return false;
            auto& board = desc_.boards.back();
            // For example, the second module (index 1) on the third board (index 2) with tim=C6x.A
            // is named "board2-module1-C6x_A.img". The board index is boards.size() - 1, and the
            // module index is the module count before the push.
            if (m.image.empty())
                m.image = "board" + std::to_string(desc_.boards.size() - 1) + "-module" +
                          std::to_string(board.modules.size()) + "-" +
                          SafeFilePart(m.tim.empty() ? m.name : m.tim) + ".img";
            // Programming or a fault command of one module must not write
            // over another module's image or the bench's own files.
            if (IsReservedStateName(m.image))
                return Fail(why, "image '" + m.image + "' is a file of the bench's own");
            // images_ covers the whole bench, not one board, and it keeps the line of the first
            // module so the error can point at it.
            if (const auto [taken, fresh] = images_.emplace(m.image, line_); !fresh)
                return Fail(why, "image '" + m.image +
                                     "' is already the image of the module on line " +
                                     std::to_string(taken->second));
            board.modules.push_back(std::move(m));
            module_ = &board.modules.back();
            processor_ = nullptr;
            haveFlash_ = false;
            return true;
        }
        if (kw == "flash") {
            if (!module_)
                return Fail(why, "flash outside a module");
            Keys keys;
            if (!SplitKeys(w, 1, keys, why))
                return false;
            // Without a boot key the module boots by copying.
            std::string boot = "copy";
            if (keys.count("boot")) {
                boot = keys["boot"];
                keys.erase("boot");
            }
            if (boot == "copy")
                module_->boot = Boot::Copy;
            else if (boot == "mapped")
                module_->boot = Boot::Mapped;
            else
                return Fail(why, "boot must be copy or mapped");
            if (!TakeU32(keys, "size", module_->flashSize, why, true) ||
                !TakeU32(keys, "sector", module_->sectorSize, why, true) ||
                !TakeU32(keys, "address", module_->flashAddress, why, true) ||
                !TakeU32(keys, "copy", module_->bootCopySize, why, false) || !NoneLeft(keys, why))
                return false;
            // s & (s - 1) is zero only for powers of two: 4096 & 4095 is 0 and passes, while 3000
            // fails.
            const uint32_t s = module_->sectorSize;
            if (s == 0 || (s & (s - 1)) != 0)
                return Fail(why, "sector size must be a power of two");
            if (module_->flashSize == 0 || module_->flashSize % s != 0)
                return Fail(why, "flash size must be a non-zero multiple of the sector size");
            // The sum is done in 64 bits so that flash ending exactly at 2^32 is accepted;
            // 0xFFF00000 plus 1M ends at 0x100000000.
            if (uint64_t{module_->flashAddress} + module_->flashSize > 0x100000000ull)
                return Fail(why, "flash does not fit in the address space");
            haveFlash_ = true;
            return true;
        }
        if (kw == "processor") {
            if (!module_)
                return Fail(why, "processor outside a module");
            if (w.size() < 3)
                return Fail(why, "processor NAME id=WORD | family= subfamily= revision=");
            Keys keys;
            if (!SplitKeys(w, 2, keys, why))
                return false;
            ProcessorDesc p;
            p.name = w[1];
            // The first processor of a module reaches the flash by default and later ones do not,
            // unless flash=yes or flash=no says otherwise.
            p.flashAccess = module_->processors.empty();
            if (keys.count("flash")) {
                const std::string f = keys["flash"];
                keys.erase("flash");
                if (f == "yes")
                    p.flashAccess = true;
                else if (f == "no")
                    p.flashAccess = false;
                else
                    return Fail(why, "flash must be yes or no");
            }
            // Either id= gives the whole word, or family, subfamily and revision are all required.
            // Their limits (0x3FF, 0xFFF and 0x7F) are checked before MakeProcessorId combines
            // them.
            if (keys.count("id")) {
                if (!TakeU32(keys, "id", p.id, why, true))
                    return false;
            } else {
                uint32_t fam = 0, sub = 0, rev = 0;
                if (!TakeU32(keys, "family", fam, why, true) ||
                    !TakeU32(keys, "subfamily", sub, why, true) ||
                    !TakeU32(keys, "revision", rev, why, true))
                    return false;
                if (fam > 0x3FF || sub > 0xFFF || rev > 0x7F)
                    return Fail(why, "family, subfamily or revision out of range");
                p.id = MakeProcessorId(fam, sub, rev);
            }
            if (!NoneLeft(keys, why))
                return false;
            module_->processors.push_back(std::move(p));
            processor_ = &module_->processors.back();
            return true;
        }
        if (kw == "memory") {
            if (!processor_)
                return Fail(why, "memory outside a processor");
            if (w.size() != 4)
                return Fail(why, "memory START SIZE NAME");
            auto start = ParseU32(w[1]);
            auto size = ParseU32(w[2]);
            // A zero-size region is refused. The End() check uses 64 bits in the same way as the
            // flash check.
            if (!start || !size || *size == 0)
                return Fail(why, "bad memory start or size");
            Region r{*start, *size, w[3]};
            if (r.End() > 0x100000000ull)
                return Fail(why, "region does not fit in the address space");
            processor_->regions.push_back(r);
            return true;
        }
        if (kw == "fault") {
            if (!processor_)
                return Fail(why, "fault outside a processor");
            if (w.size() < 2 || w.size() > 3)
                return Fail(why, "fault KIND [COUNT]");
            auto f = FaultFromName(w[1]);
            if (!f)
                return Fail(why, "unknown fault '" + w[1] + "'");
            // A count may be left out, in which case it is 1. Fault lines are kept in order, and
            // the same kind may appear more than once.
            uint32_t count = 1;
            if (w.size() == 3) {
                auto c = ParseU32(w[2]);
                if (!c)
                    return Fail(why, "bad fault count");
                count = *c;
            }
            if (const std::string problem = FaultCountProblem(*f, count); !problem.empty())
                return Fail(why, problem);
            processor_->faults.push_back({*f, count});
            return true;
        }
        return Fail(why, "unknown statement '" + kw + "'");
    }

    static bool Fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }

    // Overlaps are checked per processor, and the flash window counts as a region whenever the
    // processor sees it (flash access or mapped boot). After sorting by start, comparing
    // neighbours is enough. Regions that only touch, where End equals the next start, are allowed.
    bool Finish(std::string& why) {
        if (desc_.boards.empty())
            return Fail(why, "the bench has no board");
        for (auto& b : desc_.boards) {
            if (b.modules.empty())
                return Fail(why, "board '" + b.name + "' has no module");
            for (auto& m : b.modules) {
                const std::string where = "module '" + m.name + "' on board '" + b.name + "'";
                if (m.flashSize == 0)
                    return Fail(why, where + " has no flash");
                if (m.processors.empty())
                    return Fail(why, where + " has no processor");
                for (auto& p : m.processors) {
                    if (p.regions.empty())
                        return Fail(why,
                                    "processor '" + p.name + "' of " + where + " has no memory");
                    std::vector<Region> all = p.regions;
                    if (p.flashAccess || m.boot == Boot::Mapped)
                        all.push_back({m.flashAddress, m.flashSize, "FLASH"});
                    std::sort(all.begin(), all.end(),
                              [](const Region& a, const Region& c) { return a.start < c.start; });
                    for (size_t i = 1; i < all.size(); ++i)
                        if (all[i - 1].End() > all[i].start)
                            return Fail(why, "processor '" + p.name + "' of " + where + ": " +
                                                 all[i - 1].name + " overlaps " + all[i].name);
                }
            }
        }
        return true;
    }

    BenchDesc desc_;
    Timing defaultTiming_;
    // Point into desc_'s vectors, at the module and processor that later lines attach to; null
    // outside them.
    ModuleDesc* module_ = nullptr;
    ProcessorDesc* processor_ = nullptr;
    bool haveFlash_ = false;
    int line_ = 0;
    std::map<std::string, int> images_;  // image name -> line of its module
};

}  // namespace

// A fresh Parser for each call, because a Parser keeps line, pointer and image state.
std::optional<BenchDesc> ParseDescription(std::string_view text, std::string& error) {
    Parser p;
    return p.Run(text, error);
}

const char* FaultName(Fault fault) {
    for (const auto& e : kFaultNames)
        if (e.fault == fault)
            return e.name;
    return "?";
}

std::optional<Fault> FaultFromName(std::string_view name) {
    for (const auto& e : kFaultNames)
        if (name == e.name)
            return e.fault;
    return std::nullopt;
}

// The comparison is exact and case-sensitive.
bool IsReservedStateName(std::string_view name) {
    return name == kFaultsFileName || name == kLocksFolderName;
}

// Only an empty name, "." and "..", and names containing '/' or NUL are refused, so names such as
// ".img" or "a..b" pass.
bool ImageNameAllowed(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// For missing-events the count is an interface number, so 8 is refused and 0 is accepted. For
// every other kind the count runs from 0 to kMaxFaultCount, and "refuse 0" is accepted.
std::string FaultCountProblem(Fault fault, uint32_t count) {
    const std::string kind = FaultName(fault);
    if (fault == Fault::MissingEvents) {
        if (count > 13 || count == 8)
            return kind +
                   " takes an interface number 1 to 13 but not 8 (0 offers all again), not " +
                   std::to_string(count);
        return {};
    }
    if (count > kMaxFaultCount)
        return kind + " takes a count from 0 to " + std::to_string(kMaxFaultCount) + ", not " +
               std::to_string(count);
    return {};
}

// Run after parsing, this wins over every timing line of the description.
void OverrideTiming(BenchDesc& desc, const Timing& timing) {
    for (auto& b : desc.boards)
        for (auto& m : b.modules) m.timing = timing;
}

}  // namespace qel::bench
