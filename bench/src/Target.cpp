/*
 * Models one processor's memory and execution for the simulated bench. Each region is an Area of
 * 64 KiB pages that are allocated only when written, and the areas are kept sorted by start
 * address. Spans splits any address range into region pieces and read-only pieces of the module's
 * flash image. Debugger-facing ReadMemory and WriteMemory, the *Locked helpers (called with mu_
 * held) and the mu_-taking ReadRam and WriteRam all go through Spans and the page copiers. Reset,
 * Load, Run and StartAt drive the execution state, and Run starts the programmer thread when the
 * entry point holds the programmer signature. Fault switches are counters under mu_ that each
 * request consumes.
 */
#include "Target.h"

#include "Coff.h"

#include <algorithm>
#include <cstring>

namespace qel::bench {

namespace {

// Pages are 1 << 16 = 65536 bytes. An offset's page is off >> 16, and its place within that page
// is off & 0xFFFF.
constexpr uint32_t kPageBits = 16;
constexpr uint32_t kPageSize = 1u << kPageBits;
// Run compares the first eight bytes at the entry point with these before it treats the loaded
// program as a flash programmer.
constexpr uint8_t kSignature[8] = {'Q', 'E', 'L', 'F', 'P', 'R', 'O', 'G'};

// memcpy avoids an unaligned load. p must point at four readable bytes.
uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the host is little-endian, as the target
}

}  // namespace

Processor::Processor(const ProcessorDesc& desc, Module& module, int board, int index)
    : desc_(desc), module_(module), board_(board), index_(index) {
    for (const Region& r : desc_.regions) {
        Area a;
        a.region = r;
        // The page count rounds up and is computed in 64 bits, so a size near 4 GiB does not wrap.
        // For example, size 0x10001 gives (0x10001 + 0xFFFF) >> 16 = 2 pages. Every page starts
        // out null.
        a.pages.resize((uint64_t{r.size} + kPageSize - 1) >> kPageBits);
        areas_.push_back(std::move(a));
    }
    // Spans scans the areas in this order and takes the first region that contains an address.
    std::sort(areas_.begin(), areas_.end(),
              [](const Area& x, const Area& y) { return x.region.start < y.region.start; });
    // Faults from the description are armed before Reset, which performs the boot copy.
    for (const FaultSetting& f : desc_.faults) SetFault(f.fault, f.count);
    Reset();
}

Processor::~Processor() {
    // Stops the programmer model before any member is destroyed.
    StopProgrammer();
}

// Calls f(kind, area index, address, length, offset in the request) for each
// piece of [address, address + length); false as soon as a piece lies
// outside (or, for a write, in the flash).
template <class F>
bool Processor::Spans(uint32_t address, uint32_t length, bool write, F&& f) const {
    // The end is computed in 64 bits. Address 0xFFFFFFFF with length 2 gives 0x100000001, which is
    // past the 32-bit space, so the range is refused outright.
    const uint64_t end = uint64_t{address} + length;
    if (end > 0x100000000ull)
        return false;
    // The flash is readable when this processor has flash access or when the module maps its
    // flash. A write never matches a flash piece.
    const bool flashMapped = desc_.flashAccess || module_.desc.boot == Boot::Mapped;
    const uint64_t flashStart = module_.desc.flashAddress;
    const uint64_t flashEnd = flashStart + module_.desc.flashSize;
    uint64_t at = address;
    while (at < end) {
        bool found = false;
        for (size_t i = 0; i < areas_.size(); ++i) {
            const Region& r = areas_[i].region;
            if (at >= r.start && at < r.End()) {
                // A piece stops at the region's end or at the request's end. So a request crossing
                // two adjacent regions yields two callbacks, each with its offset into the
                // caller's buffer.
                const uint64_t n = std::min(end, r.End()) - at;
                f(SpanKind::Ram, i, static_cast<uint32_t>(at), static_cast<uint32_t>(n),
                  static_cast<uint32_t>(at - address));
                at += n;
                found = true;
                break;
            }
        }
        if (found)
            continue;
        if (flashMapped && !write && at >= flashStart && at < flashEnd) {
            const uint64_t n = std::min(end, flashEnd) - at;
            f(SpanKind::Flash, 0, static_cast<uint32_t>(at), static_cast<uint32_t>(n),
              static_cast<uint32_t>(at - address));
            at += n;
            continue;
        }
        // An address that is in no region and not in readable flash ends the walk. Callbacks
        // already made for earlier pieces stand, so callers check the range with a separate pass
        // first.
        return false;
    }
    return true;
}

void Processor::CopyFromRam(const Area& area, uint32_t address, uint8_t* out,
                            uint32_t length) const {
    // The address must lie in the area. The copy walks page by page: off 0xFFF0 with length 0x20
    // copies 0x10 bytes from page 0 at 0xFFF0, then 0x10 bytes from page 1 at offset 0.
    uint32_t off = address - area.region.start;
    while (length > 0) {
        const uint32_t page = off >> kPageBits;
        const uint32_t in = off & (kPageSize - 1);
        const uint32_t n = std::min(length, kPageSize - in);
        const auto& p = area.pages[page];
        // A page never written reads as zeros, which matches the zeroed page CopyToRam would
        // create for it.
        if (p)
            std::memcpy(out, p.get() + in, n);
        else
            std::memset(out, 0, n);
        out += n;
        off += n;
        length -= n;
    }
}

void Processor::CopyToRam(Area& area, uint32_t address, const uint8_t* in, uint32_t length) {
    uint32_t off = address - area.region.start;
    while (length > 0) {
        const uint32_t page = off >> kPageBits;
        const uint32_t at = off & (kPageSize - 1);
        const uint32_t n = std::min(length, kPageSize - at);
        auto& p = area.pages[page];
        // Pages are created on the first write, so a large region only costs memory for the pages
        // actually touched.
        if (!p) {
            p = std::make_unique<uint8_t[]>(kPageSize);  // zeroed: memory after power-on
        }
        std::memcpy(p.get() + at, in, n);
        in += n;
        off += n;
        length -= n;
    }
}

bool Processor::IsRam(uint32_t address, uint32_t length) const {
    bool ram = true;
    const bool inside = Spans(
        address, length, true,
        [&](SpanKind k, size_t, uint32_t, uint32_t, uint32_t) { ram = ram && k == SpanKind::Ram; });
    return inside && ram;
}

bool Processor::ReadMemory(uint32_t address, void* buffer, uint32_t length) {
    // A first pass with a no-op callback checks the whole range, so a request that is only partly
    // valid transfers nothing.
    if (!Spans(address, length, false, [](SpanKind, size_t, uint32_t, uint32_t, uint32_t) {}))
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    bool ok = true;
    // Flash pieces are read without mu_: the programmer holds the image while
    // it takes mu_, so the order is always image, then memory.
    Spans(address, length, false,
          [&](SpanKind k, size_t area, uint32_t at, uint32_t n, uint32_t rel) {
              if (k == SpanKind::Ram) {
                  // mu_ is taken for each RAM piece separately. The read is then reported, so a
                  // programmer running in lock step can see that its progress word was read.
                  std::lock_guard lock(mu_);
                  CopyFromRam(areas_[area], at, out + rel, n);
                  NoteProgressReadLocked(at, n);
              } else {
                  // Flash offsets are relative to the flash base. One failed image read makes the
                  // result false, but later pieces are still read.
                  ok = ok && module_.image.Read(at - module_.desc.flashAddress, out + rel, n);
              }
          });
    return ok;
}

bool Processor::WriteMemory(uint32_t address, const void* buffer, uint32_t length) {
    if (!IsRam(address, length))
        return false;
    std::lock_guard lock(mu_);
    WriteRamLocked(address, buffer, length);
    // The write is reported under the same lock as the write itself, so the programmer model sees
    // the host's complete write.
    OnHostWriteLocked(address, length);
    return true;
}

bool Processor::ReadRamLocked(uint32_t address, void* buffer, uint32_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    bool ram = true;
    if (!Spans(address, length, true,
               [&](SpanKind k, size_t, uint32_t, uint32_t, uint32_t) {
                   ram = ram && k == SpanKind::Ram;
               }) ||
        !ram)
        return false;
    Spans(address, length, true, [&](SpanKind, size_t area, uint32_t at, uint32_t n, uint32_t rel) {
        CopyFromRam(areas_[area], at, out + rel, n);
    });
    return true;
}

bool Processor::WriteRamLocked(uint32_t address, const void* buffer, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (!IsRam(address, length))
        return false;
    Spans(address, length, true, [&](SpanKind, size_t area, uint32_t at, uint32_t n, uint32_t rel) {
        CopyToRam(areas_[area], at, in + rel, n);
    });
    return true;
}

uint32_t Processor::WordLocked(uint32_t address) {
    // The buffer is zeroed first, so an address outside RAM reads as 0.
    uint8_t b[4] = {};
    ReadRamLocked(address, b, 4);
    return LoadU32(b);
}

void Processor::SetWordLocked(uint32_t address, uint32_t value) {
    WriteRamLocked(address, &value, 4);
}

bool Processor::ReadRam(uint32_t address, void* buffer, uint32_t length) {
    std::lock_guard lock(mu_);
    return ReadRamLocked(address, buffer, length);
}

bool Processor::WriteRam(uint32_t address, const void* buffer, uint32_t length) {
    std::lock_guard lock(mu_);
    return WriteRamLocked(address, buffer, length);
}

bool Processor::SetWord(uint32_t address, uint32_t value) {
    return WriteRam(address, &value, 4);
}

void Processor::Halt() {
    // The programmer is stopped before mu_ is taken.
    StopProgrammer();
    std::lock_guard lock(mu_);
    exec_ = kExecHalted;
}

void Processor::Reset() {
    StopProgrammer();
    // The boot bytes are read from the image before mu_ is taken, which keeps the
    // image-then-memory lock order. A failed read clears them, so no copy is made.
    std::vector<uint8_t> boot;
    if (module_.desc.boot == Boot::Copy) {
        // The copy is at most bootCopySize bytes and never more than the flash. For example,
        // asking for 64 KiB from a 32 KiB flash copies 32 KiB.
        boot.resize(std::min(module_.desc.bootCopySize, module_.desc.flashSize));
        if (!module_.image.Read(0, boot.data(), static_cast<uint32_t>(boot.size())))
            boot.clear();
    }
    std::lock_guard lock(mu_);
    exec_ = kExecHalted;
    // A reset revives a dead target and forgets any loaded entry point.
    dead_ = false;
    hasEntry_ = false;
    entry_ = 0;
    if (!boot.empty()) {
        // The boot copy lands in whatever memory starts at address 0.
        for (Area& a : areas_) {
            if (a.region.start == 0) {
                CopyToRam(a, 0, boot.data(),
                          static_cast<uint32_t>(std::min<uint64_t>(boot.size(), a.region.size)));
                break;
            }
        }
    }
}

bool Processor::Load(const std::string& path, std::string& error) {
    StopProgrammer();
    {
        std::lock_guard lock(mu_);
        exec_ = kExecHalted;
    }
    CoffFile file;
    if (!file.Open(path, error))
        return false;
    const CoffImage& image = file.Image();
    // Every section is checked before any byte is written, so a file that fails the check leaves
    // memory unchanged.
    for (const auto& s : image.sections) {
        if (!IsRam(s.address, s.size)) {
            error = "section '" + s.name + "' does not land in writable memory";
            return false;
        }
    }
    // Section bytes go to memory in pieces: a staging load as large as the
    // transfer buffer is never held twice.
    constexpr uint32_t kPiece = 256 * 1024;
    std::vector<uint8_t> piece(kPiece);
    for (const auto& s : image.sections) {
        for (uint32_t done = 0; done < s.size;) {
            const uint32_t n = std::min(kPiece, s.size - done);
            if (!file.Read(uint64_t{s.fileOffset} + done, piece.data(), n)) {
                error = "cannot read section '" + s.name + "'";
                return false;
            }
            // mu_ is held for one piece at a time, so other memory requests can run between
            // pieces.
            std::lock_guard lock(mu_);
            WriteRamLocked(s.address + done, piece.data(), n);
            done += n;
        }
    }
    std::lock_guard lock(mu_);
    // The entry point is set only after every section has been written.
    hasEntry_ = image.hasEntry;
    entry_ = image.entry;
    return true;
}

void Processor::Run() {
    // threadMu_ is taken before mu_, which serialises starting the thread with stopping it.
    std::lock_guard threadLock(threadMu_);
    std::unique_lock lock(mu_);
    if (exec_ == kExecRunning)
        return;
    // The state becomes running even when no programmer starts: a plain program simply counts as
    // running.
    exec_ = kExecRunning;
    if (!hasEntry_)
        return;
    uint8_t sig[20];
    // The 20 bytes at the entry point are, in order: eight signature bytes, a word that must be 1,
    // the command block address, and a word passed on as the TIM type. All words are
    // little-endian.
    if (!ReadRamLocked(entry_, sig, sizeof(sig)) || std::memcmp(sig, kSignature, 8) != 0 ||
        LoadU32(sig + 8) != 1)
        return;
    const uint32_t block = LoadU32(sig + 12);
    // The command block must be 48 bytes of writable memory.
    if (!IsRam(block, 48))
        return;
    // A thread left over from a power cut has ended; collect it first.
    if (thread_.joinable()) {
        // mu_ is released while joining, so memory stays reachable during the wait.
        lock.unlock();
        thread_.join();
        lock.lock();
    }
    StartProgrammerLocked(block, LoadU32(sig + 16));
    thread_ = std::thread([this] { ProgrammerLoop(); });
}

void Processor::StartAt(uint32_t entry) {
    {
        std::lock_guard lock(mu_);
        // The state is set to halted first, so Run does not return early when a program was
        // already running.
        exec_ = kExecHalted;
        hasEntry_ = true;
        entry_ = entry;
    }
    Run();
}

int32_t Processor::ExecState() {
    std::lock_guard lock(mu_);
    return exec_;
}

bool Processor::Dead() {
    std::lock_guard lock(mu_);
    return dead_;
}

uint32_t Processor::ProgramCounter() {
    std::lock_guard lock(mu_);
    // Without an entry point the counter reads 0.
    return hasEntry_ ? entry_ : 0;
}

void Processor::SetFault(Fault fault, uint32_t count) {
    std::lock_guard lock(mu_);
    FaultState& f = faults_;
    switch (fault) {
        case Fault::FailMemory:
            f.failMemory = count;
            break;
        case Fault::FailLoad:
            f.failLoad = count;
            break;
        case Fault::RestartFailure:
            f.restartFailure = count;
            break;
        case Fault::UnrequestedHalt:
            f.unrequestedHalt = count;
            break;
        case Fault::UnrequestedReset:
            f.unrequestedReset = count;
            break;
        case Fault::UnrequestedAddress:
            f.unrequestedAddress = count;
            break;
        case Fault::MissingEvents:
            f.missingEvents = static_cast<int32_t>(count);
            break;
        case Fault::RefuseRequest:
            f.refuse = count;
            break;
        case Fault::ProgrammerHang:
            f.programmerHang = count;
            break;
        case Fault::PowerCut:
            f.powerCutAt = count;
            // Arming a power cut restarts the flash write count, so K counts from the moment of
            // arming.
            f.flashWrites = 0;
            break;
        case Fault::ProgressLockstep:
            f.progressLockstep = count;
            break;
    }
}

void Processor::ClearFaults() {
    std::lock_guard lock(mu_);
    // Resets every switch to zero, including an armed power cut and its write count.
    faults_ = FaultState{};
}

int32_t Processor::MissingEvents() {
    std::lock_guard lock(mu_);
    return faults_.missingEvents;
}

bool Processor::TakeRefusal() {
    std::lock_guard lock(mu_);
    // Each refused request uses up one count. Once the count reaches zero, requests pass.
    if (faults_.refuse == 0)
        return false;
    --faults_.refuse;
    return true;
}

RequestFaults Processor::TakeRequestFaults(bool memory, bool load) {
    std::lock_guard lock(mu_);
    RequestFaults r;
    // Takes one from a nonzero counter and reports that the fault fires. A zero counter stays at
    // zero and reports false.
    auto take = [](uint32_t& n) {
        if (n == 0)
            return false;
        --n;
        return true;
    };
    r.restartFailure = take(faults_.restartFailure);
    r.halt = take(faults_.unrequestedHalt);
    r.reset = take(faults_.unrequestedReset);
    r.address = take(faults_.unrequestedAddress);
    if (memory)
        r.fail = take(faults_.failMemory);
    if (load)
        r.fail = take(faults_.failLoad);
    return r;
}

}  // namespace qel::bench
