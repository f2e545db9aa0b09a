#include "engine/ProgrammerLink.h"

#include "engine/Exc.h"
#include "engine/formats/ObjFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace qel::fprog;
using Clock = std::chrono::steady_clock;

constexpr const char* kSource = "Flash";
constexpr uint32_t kFlashReadPiece = kMaxReadLength;
constexpr uint32_t kDspReadPiece = 8192;
constexpr int32_t kTypeData = 7;

std::atomic<int64_t> pollBaseMs{50};
std::atomic<int64_t> pollExtraMs{200};
std::atomic<int64_t> stallLimitMs{CProgrammerLink::kDefaultStallLimit.count()};

// The first look at the command block comes this soon after a command is
// started; each further look waits twice as long, up to the poll interval.
constexpr std::chrono::microseconds kFirstLook{500};
// Pauses are cut into slices so that an abort (TelmarClose) ends them at once.
constexpr std::chrono::milliseconds kPauseSlice{5};

bool ChangesFlash(uint32_t code) {
    return code == kCommandProgram || code == kCommandErase || code == kCommandChipErase;
}

std::chrono::microseconds NextPause(std::chrono::microseconds& pause,
                                    std::chrono::microseconds top) {
    const std::chrono::microseconds now = pause;
    pause = std::min(pause * 2, top);
    return now;
}

// The next look at a running command comes when it should end, judged from
// how far its progress word got in the time so far; without such a sign,
// after a small part of the time it has run, so that the look that finds it
// done comes soon after its end, whenever that is (a look costs a request;
// the programmer works on meanwhile).
class CompletionForecast {
  public:
    static constexpr int kLateFraction = 8;

    CompletionForecast(Clock::time_point started, uint32_t finalWord)
        : started_(started), finalWord_(finalWord) {}

    void Progressed(Clock::time_point at, uint32_t word) {
        lastChange_ = at;
        word_ = word;
    }

    // The pause before the next look, at most ceiling.
    std::chrono::microseconds Pause(Clock::time_point now, std::chrono::microseconds ceiling) const {
        using std::chrono::duration_cast;
        using std::chrono::microseconds;
        const auto ran = duration_cast<microseconds>(now - started_);
        microseconds pause = std::max(kFirstLook, ran / kLateFraction);
        if (finalWord_ != 0 && word_ != 0 && word_ < finalWord_) {
            const auto sofar = duration_cast<microseconds>(lastChange_ - started_);
            const auto end = started_ + sofar * (static_cast<double>(finalWord_) / word_);
            const auto left = duration_cast<microseconds>(end - now);
            if (left > pause)
                pause = left;
        }
        return std::min(pause, ceiling);
    }

  private:
    Clock::time_point started_;
    Clock::time_point lastChange_{};
    uint32_t finalWord_;
    uint32_t word_ = 0;
};

}  // namespace

void CProgrammerLink::SetPollIntervals(std::chrono::milliseconds base,
                                       std::chrono::milliseconds extra) {
    pollBaseMs = base.count();
    pollExtraMs = extra.count();
}

void CProgrammerLink::SetStallLimit(std::chrono::milliseconds limit) {
    stallLimitMs = limit.count();
}

TimData& CProgrammerLink::Tim() {
    if (!tim_)
        QEL_RAISE(ERR_NO_TIM_SELECTED, kSource);
    return *tim_;
}

void CProgrammerLink::HaltIfRunning() {
    if (dsp_.GetExecState() == 1)
        dsp_.Halt();
}

int CProgrammerLink::LoadDspProgram(const char* path) {
    try {
        HaltIfRunning();
        dsp_.Load(path);
        return 0;
    } catch (...) {
        return 1;
    }
}

void CProgrammerLink::WriteDspWord(uint32_t address, uint32_t value) {
    CCDspValue data(dsp_, kTypeData, value);
    CCDspAddr where(dsp_, address);
    CCDspMemory word(dsp_, where, 4, 0);
    word.SetValue(data, 0);
    dsp_.WriteMem(word);
}

void CProgrammerLink::WriteCommandWord(int word, uint32_t value) {
    commandValue_.SetValue(value);
    commandWords_[word].SetValue(commandValue_, 0);
    dsp_.WriteMem(commandWords_[word]);
}

uint32_t CProgrammerLink::ReadCommandWord(int word) {
    dsp_.ReadMem(commandWords_[word]);
    return commandWords_[word].GetWord(0);
}

void CProgrammerLink::ReadDsp(uint32_t address, uint32_t length, uint8_t* out) {
    while (length > 0) {
        const uint32_t piece = std::min(length, kDspReadPiece);
        CCDspAddr where(dsp_, address);
        CCDspMemory memory(dsp_, where, piece, 0);
        dsp_.ReadMem(memory);
        memory.ReadBytes(0, out, piece);
        address += piece;
        out += piece;
        length -= piece;
    }
}

void CProgrammerLink::EnsureProgrammer() {
    if (loaded_)
        return;
    TimData& tim = Tim();
    if (restoreSetUp_) {
        if (restore_)
            restore_();
        restoreSetUp_ = false;
    }
    loaded_ = true;
    if (LoadDspProgram(site_.image.c_str()) != 0) {
        loaded_ = false;
        QEL_RAISE(ERR_LOAD_FPROG, kSource);
    }
    for (uint32_t i = 0; i < commandWords_.size(); ++i) {
        commandAddresses_[i] = CCDspAddr(dsp_, site_.commandBlock + 4 * i);
        commandWords_[i] = CCDspMemory(dsp_, commandAddresses_[i], 4, 0);
    }
    commandValue_ = CCDspValue(dsp_, kTypeData, 0);
    static_cast<CCDspUser&>(dsp_).Run();
    const uint32_t args[kInitialiseArguments] = {
        site_.base,            site_.base,        tim.plan.transferBuffer, tim.plan.transferSize,
        tim.plan.sectorBuffer, tim.plan.saveArea, tim.plan.saveSize};
    const bool access = Run(kCommandInitialise, kInitialiseArguments, args) == 0;
    if (!access && disturbed_) {
        // Not the processor's lack of access: what the selection put into
        // the DSP may be gone.
        loaded_ = false;
        QEL_RAISE_DETAIL(ERR_CCS_OPERATION, kSource,
                         "The target was reset or halted by another program since the TIM "
                         "type was selected: select it again");
    }
    tim.flashAccess = access;
    if (!tim.flashAccess)
        QEL_RAISE(ERR_NO_FLASH_ACCESS, kSource);
}

void CProgrammerLink::Pause(std::chrono::microseconds pause) {
    const auto until = Clock::now() + pause;
    for (auto now = Clock::now(); now < until && !dsp_.IsAborted(); now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kPauseSlice));
    }
}

// Reading, writing and erasing report 0 when the flash did what the host
// asked; anything else means the bytes or the flash are not what they
// should be.
uint32_t CProgrammerLink::CheckedResult(uint32_t code, uint32_t result) {
    if (result == 0 || (code != kCommandRead && !ChangesFlash(code)))
        return result;
    const char* what = code == kCommandRead      ? "reading the flash"
                       : code == kCommandProgram ? "writing the flash"
                                                 : "erasing the flash";
    const std::string reason = Reason();
    QEL_RAISE_FORMAT(ERR_CCS_OPERATION, kSource, "Flash programmer: %s failed (result %u)%s%s",
                     what, result, reason.empty() ? "" : ": ", reason.c_str());
}

std::string CProgrammerLink::Reason() {
    const TimData& tim = Tim();
    std::vector<uint8_t> bytes(std::min(kReasonLength, tim.plan.transferSize));
    try {
        ReadDsp(tim.plan.transferBuffer, static_cast<uint32_t>(bytes.size()), bytes.data());
    } catch (...) {
        return {};  // the failure itself is what gets reported
    }
    std::string text;
    for (const uint8_t byte : bytes) {
        if (byte == 0)
            break;
        text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
    }
    return text;
}

void CProgrammerLink::Stalled(uint32_t code, const char* what) {
    // Whatever the programmer does now, the next command starts it afresh.
    loaded_ = false;
    const bool halted = dsp_.UnaskedHalts() != haltsAtCommandStart_;
    stalled_ = true;
    QEL_RAISE_FORMAT(ERR_CCS_OPERATION, kSource,
                     "Flash programmer %s command %u: no progress for %lld ms%s", what, code,
                     static_cast<long long>(stallLimitMs.load()),
                     halted ? ": the target was halted by another program" : "");
}

uint32_t CProgrammerLink::Run(uint32_t code, uint32_t argc, const uint32_t* args,
                              const ProgressWord& progress, uint32_t finalWord) {
    TimData& tim = Tim();
    if (stalled_) {
        QEL_RAISE_FORMAT(ERR_CCS_OPERATION, kSource,
                         "Flash programmer: no command %u after a stall", code);
    }
    if (!tim.flashAccess && !restoreSetUp_)
        QEL_RAISE(ERR_NO_FLASH_ACCESS, kSource);
    EnsureProgrammer();

    // The programmer usually answers within a few requests: look soon, then
    // less often, at most at the poll interval (longer for a flash that is
    // busy writing or erasing).
    const std::chrono::microseconds base = std::chrono::milliseconds(pollBaseMs.load());
    const std::chrono::microseconds ceiling =
        ChangesFlash(code) ? base + std::chrono::milliseconds(pollExtraMs.load()) : base;
    // A chip erase shows no progress at all until it ends.
    const Clock::duration limit = std::chrono::milliseconds(stallLimitMs.load()) *
                                  (code == kCommandChipErase ? kChipEraseStallFactor : 1);

    haltsAtCommandStart_ = dsp_.UnaskedHalts();
    WriteCommandWord(kWordControl, kControlAnnounce);
    {
        std::chrono::microseconds pause = std::min(kFirstLook, base);
        const Clock::time_point since = Clock::now();
        while (ReadCommandWord(kWordStatus) != kStatusReady) {
            if (Clock::now() - since > limit)
                Stalled(code, "not ready for");
            Pause(NextPause(pause, base));
        }
    }
    for (uint32_t i = 0; i < argc; ++i)
        WriteCommandWord(static_cast<int>(kWordFirstArgument + i), args[i]);
    WriteCommandWord(kWordCode, code);
    WriteCommandWord(kWordControl, kControlStart);

    Clock::time_point lastChange = Clock::now();
    CompletionForecast forecast(lastChange, finalWord);
    uint32_t lastProgress = 0;
    for (;;) {
        Pause(forecast.Pause(Clock::now(), ceiling));
        if (ReadCommandWord(kWordStatus) == kStatusComplete)
            return CheckedResult(code, ReadCommandWord(kWordResult));
        // Without a listener the progress word is only looked at before the
        // command is given up.
        const bool stalled = Clock::now() - lastChange > limit;
        const bool listening = progress.Listening();
        if (!listening && !stalled)
            continue;
        const uint32_t word = ReadCommandWord(kWordProgress);
        if (word == lastProgress) {
            if (stalled)
                Stalled(code, "running");
            continue;
        }
        lastProgress = word;
        lastChange = Clock::now();
        forecast.Progressed(lastChange, word);
        if (listening)
            progress.changed(word);
    }
}

void CProgrammerLink::ReadFlash(uint32_t offset, uint32_t length, uint8_t* out) {
    const TimData& tim = Tim();
    while (length > 0) {
        const uint64_t pieceEnd = uint64_t{pieceOffset_} + piece_.size();
        if (offset >= pieceOffset_ && offset < pieceEnd) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(length, pieceEnd - offset));
            memcpy(out, piece_.data() + (offset - pieceOffset_), n);
            out += n;
            offset += n;
            length -= n;
            // Progress counts the bytes the blocks asked for, not the bytes
            // read along between them.
            if (bytesRead_)
                bytesRead_(n);
            continue;
        }
        if (const ReadRun* run = PlannedRunAt(offset)) {
            // Read ahead to the end of the planned run: the next moved
            // blocks' payloads come in the same piece.
            const auto piece = static_cast<uint32_t>(
                std::min<uint64_t>(uint64_t{run->offset} + run->length - offset, kFlashReadPiece));
            const uint32_t args[2] = {offset, piece};
            Run(kCommandRead, 2, args);
            piece_.resize(piece);
            ReadDsp(tim.plan.transferBuffer, piece, piece_.data());
            pieceOffset_ = offset;
            continue;
        }
        const uint32_t piece = std::min(length, kFlashReadPiece);
        const uint32_t args[2] = {offset, piece};
        Run(kCommandRead, 2, args);
        ReadDsp(tim.plan.transferBuffer, piece, out);
        out += piece;
        offset += piece;
        length -= piece;
        if (bytesRead_)
            bytesRead_(piece);
    }
}

void CProgrammerLink::PlanReads(const std::vector<ReadRun>& runs, BytesRead reported) {
    runs_ = runs;
    bytesRead_ = std::move(reported);
}

void CProgrammerLink::EndPlannedReads() {
    runs_.clear();
    bytesRead_ = nullptr;
    std::vector<uint8_t>().swap(piece_);
    pieceOffset_ = 0;
}

const ReadRun* CProgrammerLink::PlannedRunAt(uint32_t offset) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), offset,
                               [](uint32_t at, const ReadRun& run) { return at < run.offset; });
    if (it == runs_.begin())
        return nullptr;
    --it;
    return offset < uint64_t{it->offset} + it->length ? &*it : nullptr;
}

uint32_t CProgrammerLink::KeepImage(uint32_t offset, uint32_t length) {
    const uint32_t args[2] = {offset, length};
    return Run(kCommandKeepImage, 2, args);
}

void CProgrammerLink::LoadStaged(std::unique_ptr<CStagingBuffer> load) {
    const TimData& tim = Tim();
    std::string path;
    {
        CObjFile wrapper;
        path = wrapper.WriteTempCoff(load->Size(), load->Data(), tim.plan.transferBuffer,
                                     static_cast<int>(instance_));
    }
    load.reset();
    // Any load stops the programmer, a failed one as well.
    loaded_ = false;
    const int failed = LoadDspProgram(path.c_str());
    std::remove(path.c_str());
    if (failed) {
        QEL_RAISE_DETAIL(ERR_CCS_LOAD_FAILED, kSource,
                         "Could not bring the staged flash data into the DSP");
    }
}

void CProgrammerLink::Program(const ProgressWord& progress, uint32_t bytes) {
    Run(kCommandProgram, 0, nullptr, progress, bytes);
}
