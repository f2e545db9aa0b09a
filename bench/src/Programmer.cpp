// The flash programmer model: what the programmer image does once it runs on
// a processor. It talks to the host only through target memory: the command
// block of twelve words and the buffers that command 1 names.
#include "FlashChain.h"
#include "Target.h"
#include "include/ProgrammerProtocol.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qel::bench {

namespace {

using namespace qel::fprog;

// Upper bound on one read command; ReadFlash also limits the length to the transfer buffer size
// and to the end of the flash.
constexpr uint32_t kMaxRead = kMaxReadLength;
// Result for a command refused on its arguments or state; the reason text goes to the start of the
// transfer buffer through Failed.
constexpr uint32_t kResultFailed = 1;
// Result when the flash image itself cannot be opened, read, written or synced; the reason comes
// from the image's Problem().
constexpr uint32_t kResultFlashFailed = 2;
// Result for any command code Execute has no case for.
constexpr uint32_t kUnknownCommand = 0xFFFFFFFF;
constexpr const char* kNotReady = "the programmer was not initialised for the flash";
// Initialise compares the first eight bytes at the programmer base with these before it grants
// flash access.
constexpr uint8_t kFdbMagic[8] = {'Q', 'E', 'L', 'F', 'D', 'B', '0', '1'};

// Kept images live in the save area, so they outlive reloads of the
// programmer: a table, then the image bytes.
constexpr uint32_t kKeepMagic = 0x5045454B;  // "KEEP"
// At most this many kept images per table; Keep refuses once the count reaches it and Program caps
// the count it reads.
constexpr uint32_t kKeepMax = 64;
// The header words come first; each table entry is 16 bytes: handle, flash offset, length, data
// offset.
constexpr uint32_t kKeepEntries = 32;                         // table offset
// 32 + 64 * 16 = 1056 bytes: a save area smaller than this holds no kept image, and Keep and
// Program both check it.
constexpr uint32_t kKeepData = kKeepEntries + kKeepMax * 16;  // image bytes offset
// Word indexes of the save area header: magic, entry count, image bytes used, stale flag and the
// last handle handed out.
enum : uint32_t {
    kKeepWordMagic = 0,
    kKeepWordCount,
    kKeepWordUsed,
    kKeepWordStale,
    kKeepWordNext
};

// One write record read from the transfer buffer: source is kRecordSourceInline when the bytes
// follow the header, otherwise a handle from Keep.
struct Record {
    uint32_t source;
    uint32_t offset;
    uint32_t length;
    uint32_t from;  // target address of the bytes
};

// Widened to 64 bits before multiplying, so a whole flash at a high per-byte cost does not wrap.
std::chrono::nanoseconds ProgramTime(const Timing& t, uint64_t bytes) {
    return std::chrono::nanoseconds(uint64_t{t.programNsPerByte} * bytes);
}
// Erase time grows per sector, so a full per-sector erase of N sectors costs N times eraseMs.
std::chrono::nanoseconds EraseTime(const Timing& t, uint64_t sectors) {
    return std::chrono::milliseconds(uint64_t{t.eraseMs} * sectors);
}

}  // namespace

// Called with mu_ held, as the Locked writes show. Resets every per-run flag and the Config, so
// after each start the host must send Initialise again before other commands are accepted.
void Processor::StartProgrammerLocked(uint32_t commandBlock, uint32_t timType) {
    progRunning_ = true;
    commandBlock_ = commandBlock;
    progTim_ = timType;
    busy_ = false;
    hung_ = false;
    stop_ = false;
    pending_ = false;
    commandsDone_ = 0;
    lastCommand_ = 0;
    config_ = Config{};
    SetWordLocked(commandBlock_ + 4 * kWordControl, 0);
    SetWordLocked(commandBlock_ + 4 * kWordProgress, 0);
    // Status starts as ready, so the first start may come without an announce.
    SetWordLocked(commandBlock_ + 4 * kWordStatus, kStatusReady);
}

// threadMu_ keeps two stops apart. stop_ is set under mu_ and cv_ is notified so the loop, Delay
// and Progress all wake; the join runs with mu_ free, since the loop needs mu_ to return.
void Processor::StopProgrammer() {
    std::lock_guard threadLock(threadMu_);
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(mu_);
        // Cleared after the join so a later start is not stopped at once; idleCv_ then wakes
        // WaitProgrammerIdle callers.
        stop_ = false;
        progRunning_ = false;
        busy_ = false;
        hung_ = false;
        pending_ = false;
    }
    idleCv_.notify_all();
}

// The programmer watches its control word: 1 announces a command (answered
// with "ready"), 2 starts the one now in the block.
void Processor::OnHostWriteLocked(uint32_t address, uint32_t length) {
    // Writes to a stopped or dead programmer change nothing in the command block.
    if (!progRunning_ || dead_)
        return;
    const uint32_t control = commandBlock_ + 4 * kWordControl;
    // Only a write that overlaps the control word's four bytes counts; the sums are 64-bit so a
    // range near the top of the address space does not wrap. A 4-byte write at control - 2
    // overlaps and counts.
    if (uint64_t{address} + length <= control || address >= uint64_t{control} + 4)
        return;
    const uint32_t value = WordLocked(control);
    // While a command runs, control writes are ignored and the block is not read again until it
    // completes.
    if (busy_)
        return;
    if (value == kControlAnnounce) {
        SetWordLocked(commandBlock_ + 4 * kWordProgress, 0);
        SetWordLocked(commandBlock_ + 4 * kWordStatus, kStatusReady);
    } else if (value == kControlStart &&
               WordLocked(commandBlock_ + 4 * kWordStatus) == kStatusReady) {
        // A start counts only while the status says ready, so after a completion the host must
        // announce before the next start. Code and all arguments are copied under mu_, so host
        // writes during execution do not change the running command.
        command_.code = WordLocked(commandBlock_ + 4 * kWordCode);
        for (uint32_t i = 0; i < kMaxArguments; ++i)
            command_.args[i] = WordLocked(commandBlock_ + 4 * (kWordFirstArgument + i));
        SetWordLocked(commandBlock_ + 4 * kWordProgress, 0);
        SetWordLocked(commandBlock_ + 4 * kWordStatus, kStatusBusy);
        lastCommand_ = command_.code;
        busy_ = true;
        // pending_ is what ProgrammerLoop waits on; busy_ keeps further control writes out.
        pending_ = true;
        cv_.notify_all();
    }
}

// Holds mu_ while waiting and while writing results, but lets it go during Execute, whose helpers
// take mu_ themselves.
void Processor::ProgrammerLoop() {
    std::unique_lock lock(mu_);
    while (true) {
        cv_.wait(lock, [&] { return stop_ || pending_; });
        if (stop_)
            return;
        pending_ = false;
        const Command cmd = command_;
        // The hang fault is spent one command at a time: the status stays busy for good, hung_
        // lets WaitProgrammerIdle return, and the loop sleeps until a stop.
        if (faults_.programmerHang > 0) {
            --faults_.programmerHang;
            hung_ = true;
            idleCv_.notify_all();
            cv_.wait(lock, [&] { return stop_; });
            return;
        }
        lock.unlock();
        uint32_t result = 0;
        const Outcome outcome = Execute(cmd, result);
        lock.lock();
        // The progress lockstep fault lasts one command only, so it is cleared here whatever the
        // outcome.
        lockstep_ = false;
        // A stopped command writes no result; the status stays busy.
        if (outcome == Outcome::Stopped || stop_)
            return;
        if (outcome == Outcome::PowerCut) {
            // The target is dead until reset; nothing more happens here.
            busy_ = false;
            idleCv_.notify_all();
            return;
        }
        // The result is stored before the status, so a host that sees the complete status finds
        // the result already there.
        SetWordLocked(commandBlock_ + 4 * kWordResult, result);
        SetWordLocked(commandBlock_ + 4 * kWordStatus, kStatusComplete);
        busy_ = false;
        ++commandsDone_;
        idleCv_.notify_all();
    }
}

// Models time by waiting on cv_ for up to d; only a stop ends the wait early, and zero or negative
// durations skip it. False tells the caller to abandon the command.
bool Processor::Delay(std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    if (d.count() > 0)
        cv_.wait_for(lock, d, [&] { return stop_; });
    return !stop_;
}

bool Processor::Stopping() {
    std::lock_guard lock(mu_);
    return stop_;
}

// Under the lockstep fault, once armed, each progress write blocks the command until the host has
// read the progress word or a stop arrives.
void Processor::Progress(uint32_t value) {
    std::unique_lock lock(mu_);
    SetWordLocked(commandBlock_ + 4 * kWordProgress, value);
    if (!lockstep_ && faults_.progressLockstep > 0) {
        --faults_.progressLockstep;
        lockstep_ = true;  // until this command ends
    }
    if (lockstep_) {
        progressRead_ = false;
        cv_.wait(lock, [&] { return progressRead_ || stop_; });
    }
}

// Only a host read that covers all four bytes of the progress word releases a lockstep wait; an
// 8-byte read starting at the word does, a 2-byte read does not.
void Processor::NoteProgressReadLocked(uint32_t address, uint32_t length) {
    const uint64_t word = uint64_t{commandBlock_} + 4 * kWordProgress;
    if (lockstep_ && address <= word && word + 4 <= uint64_t{address} + length) {
        progressRead_ = true;
        cv_.notify_all();
    }
}

// Counts host reads that cover the whole status word while a command is busy; Transfer calls it
// just before each read.
void Processor::CountBusyPoll(uint32_t address, uint32_t length) {
    std::lock_guard lock(mu_);
    const uint64_t word = uint64_t{commandBlock_} + 4 * kWordStatus;
    if (progRunning_ && busy_ && address <= word && word + 4 <= uint64_t{address} + length)
        busyPolls_.fetch_add(1, std::memory_order_relaxed);
}

ProgrammerInfo Processor::GetProgrammerInfo() {
    std::lock_guard lock(mu_);
    ProgrammerInfo info;
    info.running = progRunning_ ? 1 : 0;
    info.commandBlock = commandBlock_;
    info.timType = progTim_;
    info.commandsDone = commandsDone_;
    info.lastCommand = lastCommand_;
    info.busy = busy_ ? 1 : 0;
    info.hung = hung_ ? 1 : 0;
    return info;
}

// Also returns on a hang, a stop or a dead target, so a fault does not block the caller for ever.
void Processor::WaitProgrammerIdle() {
    std::unique_lock lock(mu_);
    idleCv_.wait(lock, [&] { return !busy_ || hung_ || !progRunning_ || dead_; });
}

// Initialise is always accepted; every other command needs a Config that is both initialised and
// granted access. Refused Read, Program and Erase write the not-ready reason and return 1; Keep
// and Directory return 0 and BlankCheck kBlankCheckFailed.
Processor::Outcome Processor::Execute(const Command& cmd, uint32_t& result) {
    Config config;
    {
        std::lock_guard lock(mu_);
        config = config_;
    }
    if (cmd.code == kCommandInitialise) {
        result = Initialise(cmd);
        return Outcome::Done;
    }
    const bool ready = config.initialised && config.access;
    switch (cmd.code) {
        case kCommandRead:
            result = ready ? ReadFlash(cmd) : Failed(kResultFailed, kNotReady);
            return Outcome::Done;
        case kCommandProgram:
            if (!ready) {
                result = Failed(kResultFailed, kNotReady);
                return Outcome::Done;
            }
            return Program(result);
        case kCommandErase:
        case kCommandChipErase:
            if (!ready) {
                result = Failed(kResultFailed, kNotReady);
                return Outcome::Done;
            }
            return Erase(cmd.code == kCommandErase, result);
        case kCommandKeepImage:
            result = ready ? Keep(cmd) : 0;
            return Outcome::Done;
        case kCommandDirectory:
            result = ready ? Directory() : 0;
            return Outcome::Done;
        case kCommandBlankCheck:
            result = ready ? BlankCheck(cmd) : kBlankCheckFailed;
            return Outcome::Done;
        default:
            result = kUnknownCommand;
            return Outcome::Done;
    }
}

// Arguments: programmer base (twice), transfer buffer address and size,
// sector buffer address, save area address and size.
uint32_t Processor::Initialise(const Command& cmd) {
    // The Config is stored even when a check fails, with access false, so a failed Initialise
    // withdraws the access of an earlier good one; args[1] is not read.
    Config c;
    c.initialised = true;
    c.base = cmd.args[0];
    c.transfer = cmd.args[2];
    c.transferSize = cmd.args[3];
    c.sectorBuffer = cmd.args[4];
    c.save = cmd.args[5];
    c.saveSize = cmd.args[6];
    uint32_t result = 0;
    uint8_t fdb[8] = {};
    if (!desc_.flashAccess) {
        result = 1;  // this processor cannot reach the flash
    } else if (!ReadRam(c.base, fdb, sizeof(fdb)) || std::memcmp(fdb, kFdbMagic, 8) != 0) {
        result = 2;  // no Flash Data Block at the programmer base
    } else if (c.transferSize < 12 || !IsRam(c.transfer, c.transferSize) ||
               !IsRam(c.sectorBuffer, module_.desc.sectorSize) ||
               (c.saveSize > 0 && !IsRam(c.save, c.saveSize))) {
        result = 3;  // buffers outside writable memory
    }
    // Only result 0 grants access; 1, 2 and 3 name the first check that failed.
    c.access = result == 0;
    std::lock_guard lock(mu_);
    config_ = c;
    return result;
}

// The 64-bit sum catches ranges past the end: with offset flashSize - 4 and length 8 the read is
// refused before the image is touched.
uint32_t Processor::ReadFlash(const Command& cmd) {
    const uint32_t offset = cmd.args[0];
    const uint32_t length = cmd.args[1];
    Config c;
    {
        std::lock_guard lock(mu_);
        c = config_;
    }
    if (length > kMaxRead || length > c.transferSize ||
        uint64_t{offset} + length > module_.desc.flashSize)
        return Failed(kResultFailed, "the read lies outside the flash or the transfer buffer");
    std::vector<uint8_t> bytes(length);
    if (!module_.image.Read(offset, bytes.data(), length))
        return Failed(kResultFlashFailed, module_.image.Problem());
    return WriteRam(c.transfer, bytes.data(), length)
               ? 0
               : Failed(kResultFailed, "the transfer buffer cannot be written");
}

// Arguments: flash offset, length. The count of bytes that are not 0xFF,
// read on the DSP side: nothing crosses the debugger link.
uint32_t Processor::BlankCheck(const Command& cmd) {
    const uint32_t offset = cmd.args[0];
    const uint32_t length = cmd.args[1];
    if (uint64_t{offset} + length > module_.desc.flashSize)
        return kBlankCheckFailed;
    std::vector<uint8_t> bytes(std::min<uint32_t>(length, 64 * 1024));
    uint32_t unerased = 0;
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()), length - done);
        if (!module_.image.Read(offset + done, bytes.data(), n))
            return kBlankCheckFailed;
        unerased += static_cast<uint32_t>(
            std::count_if(bytes.begin(), bytes.begin() + n, [](uint8_t b) { return b != 0xFF; }));
        done += n;
    }
    return unerased;
}

// The write records of the transfer buffer, programmed NOR fashion: every
// sector a record touches is read, overlaid with the records' bytes, erased
// and programmed whole, so the bytes no record covers are kept.
Processor::Outcome Processor::Program(uint32_t& result) {
    // Works in two phases: every record is parsed and checked under mu_ before any flash is
    // opened, so a bad record fails the command with the flash unchanged.
    Config c;
    {
        std::lock_guard lock(mu_);
        c = config_;
    }
    const uint32_t flashSize = module_.desc.flashSize;
    const uint32_t sectorSize = module_.desc.sectorSize;
    std::vector<Record> records;
    {
        std::lock_guard lock(mu_);
        uint32_t pos = 0;
        // Parsing stops at the first all-zero header or when no full header fits; pos never passes
        // transferSize, because an inline length is checked against the room left.
        while (c.transferSize - pos >= kRecordHeadSize) {
            uint32_t head[3];
            ReadRamLocked(c.transfer + pos, head, kRecordHeadSize);
            if (head[0] == 0 && head[1] == 0 && head[2] == 0)
                break;
            Record r{head[0], head[1], head[2], 0};
            if (uint64_t{r.offset} + r.length > flashSize) {
                result = FailedLocked(kResultFailed, "a write record lies outside the flash");
                return Outcome::Done;
            }
            if (r.source == kRecordSourceInline) {
                if (r.length > c.transferSize - pos - kRecordHeadSize) {
                    result =
                        FailedLocked(kResultFailed, "a write record runs past the transfer buffer");
                    return Outcome::Done;
                }
                r.from = c.transfer + pos + kRecordHeadSize;
                pos += kRecordHeadSize + r.length;
            } else {
                // A kept image: found in the save area's table.
                bool found = false;
                // Kept images are looked up by handle in the save area table; a record may use
                // fewer bytes than were kept but not more.
                if (c.saveSize >= kKeepData && WordLocked(c.save) == kKeepMagic) {
                    const uint32_t count =
                        std::min(WordLocked(c.save + 4 * kKeepWordCount), kKeepMax);
                    for (uint32_t i = 0; i < count && !found; ++i) {
                        const uint32_t e = c.save + kKeepEntries + 16 * i;
                        if (WordLocked(e) == r.source && r.length <= WordLocked(e + 8)) {
                            r.from = c.save + kKeepData + WordLocked(e + 12);
                            found = true;
                        }
                    }
                }
                if (!found) {
                    result = FailedLocked(kResultFailed, "a write record names no kept image");
                    return Outcome::Done;
                }
                // A kept-image record takes only its header from the buffer.
                pos += kRecordHeadSize;
            }
            if (r.length > 0)
                records.push_back(r);
        }
        // The kept images of this commit stay usable by later loads; the next
        // keep request starts a new table.
        if (c.saveSize >= kKeepData && WordLocked(c.save) == kKeepMagic)
            SetWordLocked(c.save + 4 * kKeepWordStale, 1);
    }

    // Ordered by sector, so sectors are written from low to high. With 4096-byte sectors, a record
    // at 4000 of 200 bytes adds 96 bytes to sector 0 and 104 to sector 1.
    std::map<uint32_t, uint32_t> touched;  // sector -> record bytes in it
    for (const Record& r : records) {
        const uint32_t first = r.offset / sectorSize;
        // Zero-length records were dropped, so length - 1 cannot underflow.
        const uint32_t last =
            static_cast<uint32_t>((uint64_t{r.offset} + r.length - 1) / sectorSize);
        for (uint32_t s = first; s <= last; ++s) {
            const uint64_t a = std::max<uint64_t>(r.offset, uint64_t{s} * sectorSize);
            const uint64_t b =
                std::min<uint64_t>(uint64_t{r.offset} + r.length, (uint64_t{s} + 1) * sectorSize);
            touched[s] += static_cast<uint32_t>(b - a);
        }
    }

    FlashImage::Session flash(module_.image);
    if (!flash.Ok()) {
        result = Failed(kResultFlashFailed, flash.Problem());
        return Outcome::Done;
    }
    const Timing& t = GetTiming();
    std::vector<uint8_t> sector(sectorSize);
    uint32_t programmed = 0;
    for (const auto& [s, bytes] : touched) {
        const uint32_t base = s * sectorSize;
        // The whole sector is read first, so bytes no record covers are written back unchanged.
        if (!flash.Read(base, sector.data(), sectorSize)) {
            result = Failed(kResultFlashFailed, flash.Problem());
            return Outcome::Done;
        }
        {
            std::lock_guard lock(mu_);
            // Records are overlaid in buffer order, so where two overlap, the later one's bytes
            // win.
            for (const Record& r : records) {
                const uint64_t a = std::max<uint64_t>(r.offset, base);
                const uint64_t b =
                    std::min<uint64_t>(uint64_t{r.offset} + r.length, uint64_t{base} + sectorSize);
                if (a >= b)
                    continue;
                ReadRamLocked(r.from + static_cast<uint32_t>(a - r.offset),
                              sector.data() + (a - base), static_cast<uint32_t>(b - a));
            }
        }
        // Each touched sector costs one erase and a full sector's programming, however few bytes
        // changed; on a stop the written sectors are synced and the status stays busy.
        if (!Delay(EraseTime(t, 1) + ProgramTime(t, sectorSize))) {
            flash.Sync();
            return Outcome::Stopped;
        }
        if (!flash.Write(base, sector.data(), sectorSize)) {
            result = Failed(kResultFlashFailed, flash.Problem());
            return Outcome::Done;
        }
        // Progress counts record bytes, not sector bytes.
        programmed += bytes;
        bool cut = false;
        {
            std::lock_guard lock(mu_);
            // The power-cut fault counts sector writes across commands; the sector that reaches
            // the count stays written, no progress is posted for it and the processor is left dead
            // and halted.
            if (faults_.powerCutAt != 0 && ++faults_.flashWrites >= faults_.powerCutAt) {
                faults_.powerCutAt = 0;
                faults_.flashWrites = 0;
                dead_ = true;
                exec_ = kExecHalted;
                progRunning_ = false;
                cut = true;
            } else {
                SetWordLocked(commandBlock_ + 4 * kWordProgress, programmed);
            }
        }
        if (cut) {
            flash.Sync();
            return Outcome::PowerCut;
        }
    }
    result = flash.Sync() ? 0 : Failed(kResultFlashFailed, flash.Problem());
    return Outcome::Done;
}

// progress is true for kCommandErase, which still erases every sector but one at a time with the
// sector count as progress; a chip erase fills the whole flash in one step.
Processor::Outcome Processor::Erase(bool progress, uint32_t& result) {
    FlashImage::Session flash(module_.image);
    if (!flash.Ok()) {
        result = Failed(kResultFlashFailed, flash.Problem());
        return Outcome::Done;
    }
    const Timing& t = GetTiming();
    const uint32_t count = module_.desc.SectorCount();
    const uint32_t sectorSize = module_.desc.sectorSize;
    if (!progress) {
        // A chip erase takes the time of half the sectors and shows nothing.
        if (!Delay(EraseTime(t, count) / 2))
            return Outcome::Stopped;
        result = flash.Fill(0, 0xFF, module_.desc.flashSize) && flash.Sync()
                     ? 0
                     : Failed(kResultFlashFailed, flash.Problem());
        return Outcome::Done;
    }
    // A stop between sectors leaves the earlier ones erased and synced.
    for (uint32_t s = 0; s < count; ++s) {
        if (!Delay(EraseTime(t, 1))) {
            flash.Sync();
            return Outcome::Stopped;
        }
        if (!flash.Fill(s * sectorSize, 0xFF, sectorSize)) {
            result = Failed(kResultFlashFailed, flash.Problem());
            return Outcome::Done;
        }
        Progress(s + 1);
    }
    result = flash.Sync() ? 0 : Failed(kResultFlashFailed, flash.Problem());
    return Outcome::Done;
}

// Keeps a copy of a flash range in the save area; the handle, or 0 when it
// does not fit.
uint32_t Processor::Keep(const Command& cmd) {
    // Returns 0 for an empty range, a range past the flash, a save area too small for the table, a
    // full table or no room, or a failed read or write.
    const uint32_t offset = cmd.args[0];
    const uint32_t length = cmd.args[1];
    Config c;
    {
        std::lock_guard lock(mu_);
        c = config_;
    }
    if (length == 0 || uint64_t{offset} + length > module_.desc.flashSize || c.saveSize < kKeepData)
        return 0;
    uint32_t count, used, next;
    {
        std::lock_guard lock(mu_);
        // A table without the magic or marked stale by Program starts empty; the handle counter
        // survives a stale reset and is zeroed only when the magic was missing, so handles keep
        // rising across commits.
        if (WordLocked(c.save) != kKeepMagic || WordLocked(c.save + 4 * kKeepWordStale) != 0) {
            SetWordLocked(c.save + 4 * kKeepWordCount, 0);
            SetWordLocked(c.save + 4 * kKeepWordUsed, 0);
            SetWordLocked(c.save + 4 * kKeepWordStale, 0);
            if (WordLocked(c.save) != kKeepMagic)
                SetWordLocked(c.save + 4 * kKeepWordNext, 0);
            SetWordLocked(c.save, kKeepMagic);
        }
        count = WordLocked(c.save + 4 * kKeepWordCount);
        used = WordLocked(c.save + 4 * kKeepWordUsed);
        next = WordLocked(c.save + 4 * kKeepWordNext);
    }
    const uint64_t room = c.saveSize - kKeepData;
    // Image data starts on a 4-byte boundary: used 5 gives offset 8. aligned < used catches the
    // wrap when used is near 2^32.
    const uint32_t aligned = (used + 3u) & ~3u;
    if (count >= kKeepMax || aligned < used || uint64_t{aligned} + length > room)
        return 0;
    std::vector<uint8_t> bytes(length);
    if (!module_.image.Read(offset, bytes.data(), length))
        return 0;
    // The lock stays held from the data write through the table update, so no other holder of mu_
    // sees the entry half written.
    std::lock_guard lock(mu_);
    if (!WriteRamLocked(c.save + kKeepData + aligned, bytes.data(), length))
        return 0;
    // Skips 0 on wrap, because 0 means no handle.
    uint32_t handle = next + 1;
    if (handle == 0)
        handle = 1;
    const uint32_t e = c.save + kKeepEntries + 16 * count;
    SetWordLocked(e, handle);
    SetWordLocked(e + 4, offset);
    SetWordLocked(e + 8, length);
    SetWordLocked(e + 12, aligned);
    SetWordLocked(c.save + 4 * kKeepWordCount, count + 1);
    SetWordLocked(c.save + 4 * kKeepWordUsed, aligned + length);
    SetWordLocked(c.save + 4 * kKeepWordNext, handle);
    return handle;
}

// Walks the chain through image reads, stopping at the first failed read; a failed walk returns
// kDirectoryFailed with the reason, and an empty directory or one the transfer buffer cannot take
// returns 0.
uint32_t Processor::Directory() {
    Config c;
    {
        std::lock_guard lock(mu_);
        c = config_;
    }
    // An image that cannot be read is no erased flash.
    bool unreadable = false;
    const ChainWalk walk = WalkChain(
        [&](uint32_t offset, uint32_t length, void* out) {
            unreadable = unreadable || !module_.image.Read(offset, out, length);
            return !unreadable;
        },
        module_.desc.flashSize);
    if (unreadable) {
        Failed(kResultFlashFailed, module_.image.Problem());
        return kDirectoryFailed;
    }
    const std::vector<uint8_t> dir = BuildDirectory(walk, c.transferSize);
    if (dir.empty())
        return 0;
    if (!WriteRam(c.transfer, dir.data(), static_cast<uint32_t>(dir.size())))
        return 0;
    return static_cast<uint32_t>(dir.size());
}

uint32_t Processor::Failed(uint32_t result, const std::string& reason) {
    std::lock_guard lock(mu_);
    return FailedLocked(result, reason);
}

// Cuts the reason to kReasonLength - 1 characters plus a NUL and writes it at the start of the
// transfer buffer only when the buffer holds it whole; the code is passed through so callers can
// return it directly.
uint32_t Processor::FailedLocked(uint32_t result, const std::string& reason) {
    std::string text = reason.substr(0, kReasonLength - 1);
    text.push_back('\0');
    if (config_.transferSize >= text.size())
        WriteRamLocked(config_.transfer, text.data(), static_cast<uint32_t>(text.size()));
    return result;
}

}  // namespace qel::bench
