// The only way to the flash programmer on the DSP: loading and starting it,
// the command block handshake with its waits and stall limits, reads through
// the transfer buffer, kept images and staged write loads. It reports the
// programmer's raw progress word and knows nothing of what the caller does
// with it.
#pragma once

#include "ProgrammerProtocol.h"
#include "engine/CommitPlan.h"
#include "engine/TimData.h"
#include "engine/ccs/NewDspUser.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CProgrammerLink : public CCommitTarget {
  public:
    // Where the programmer goes in DSP memory.
    struct Site {
        std::string image;  // the programmer executable
        uint32_t base = 0;
        uint32_t commandBlock = 0;
    };

    CProgrammerLink(CNewDspUser& dsp, uint32_t instance) : dsp_(dsp), instance_(instance) {}

    // The selected TIM (null: none) and where its programmer lies.
    void Use(TimData* tim) { tim_ = tim; }
    void SetSite(Site site) { site_ = std::move(site); }

    // The next command loads and initialises the programmer afresh.
    void Forget() { loaded_ = false; }
    // Someone else reset or halted the target: forget the programmer, and
    // what the flash seemed to say meanwhile is not to be trusted.
    void Disturbed() {
        loaded_ = false;
        disturbed_ = true;
    }
    // A new selection starts trusting the target again.
    void TrustTarget() {
        loaded_ = false;
        disturbed_ = false;
        restoreSetUp_ = false;
    }
    // The engine reset the target (a connect): the programmer is gone, and
    // what the selection put into the DSP goes in again (restore) before the
    // programmer is next loaded, so that a failed commit can be finished
    // without a new selection.
    void TargetReset() {
        loaded_ = false;
        restoreSetUp_ = true;
    }
    void OnRestoreSetUp(std::function<void()> restore) { restore_ = std::move(restore); }
    // A new command of the engine begins. Within one command, a programmer
    // that stalled gets no further command: each would wait the stall limit
    // again.
    void BeginCommand() { stalled_ = false; }
    bool StalledInCommand() const { return stalled_; }
    bool WasDisturbed() const { return disturbed_; }

    // What a failed command left in the transfer buffer, for a caller that
    // reports a failure of its own (an unreadable directory).
    std::string FailureReason() { return Reason(); }
    // One programmer command; progress may be empty. finalWord: what the
    // progress word reads when the command is done (0: not known), from
    // which the waits foresee its end. Raises 0x10009 after the stall limit
    // without a sign of life.
    uint32_t Run(uint32_t code, uint32_t argc, const uint32_t* args,
                 const ProgressWord& progress = {}, uint32_t finalWord = 0);
    // length flash bytes at offset; pieces inside the planned runs are read
    // whole and handed out from the host.
    void ReadFlash(uint32_t offset, uint32_t length, uint8_t* out);
    void PlanReads(const std::vector<ReadRun>& runs, BytesRead reported) override;
    void EndPlannedReads() override;
    uint32_t KeepImage(uint32_t offset, uint32_t length) override;
    // Raises 0x1000b when the load cannot be brought in. The host copy goes
    // as soon as the file for the DSP holds it.
    void LoadStaged(std::unique_ptr<CStagingBuffer> load) override;
    void Program(const ProgressWord& progress, uint32_t bytes) override;

    // DSP access beside the programmer.
    int LoadDspProgram(const char* path);  // 0 on success
    void ReadDsp(uint32_t address, uint32_t length, uint8_t* out);
    void WriteDspWord(uint32_t address, uint32_t value);
    void HaltIfRunning();

    static void SetPollIntervals(std::chrono::milliseconds base, std::chrono::milliseconds extra);
    static void SetStallLimit(std::chrono::milliseconds limit);
    static constexpr std::chrono::milliseconds kDefaultStallLimit{120000};
    static constexpr int kChipEraseStallFactor = 5;

  private:
    void EnsureProgrammer();
    TimData& Tim();
    void WriteCommandWord(int word, uint32_t value);
    uint32_t ReadCommandWord(int word);
    void Pause(std::chrono::microseconds pause);
    [[noreturn]] void Stalled(uint32_t code, const char* what);
    uint32_t CheckedResult(uint32_t code, uint32_t result);
    // What a failed programmer command left in the transfer buffer.
    std::string Reason();
    const ReadRun* PlannedRunAt(uint32_t offset) const;

    CNewDspUser& dsp_;
    uint32_t instance_;
    TimData* tim_ = nullptr;
    Site site_;
    std::atomic<bool> loaded_{false};
    std::atomic<bool> disturbed_{false};
    // The DSP user's count of unasked halts when the running command started:
    // a stall after another one is named as such.
    uint32_t haltsAtCommandStart_ = 0;
    bool restoreSetUp_ = false;
    std::function<void()> restore_;
    bool stalled_ = false;
    std::array<CCDspAddr, qel::fprog::kCommandBlockWords> commandAddresses_;
    std::array<CCDspMemory, qel::fprog::kCommandBlockWords> commandWords_;
    CCDspValue commandValue_;

    std::vector<ReadRun> runs_;
    BytesRead bytesRead_;
    std::vector<uint8_t> piece_;  // the last planned piece read
    uint32_t pieceOffset_ = 0;
};
