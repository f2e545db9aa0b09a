// Ctrl-C, SIGTERM and SIGHUP. Before the flash is written, the first asks the
// running command to stop (the engine is then closed, which aborts what the
// DSP does). Once a commit or erase writes the flash, the first lets it finish
// (stopping then would leave the module without a valid chain of blocks) and
// the program exits after it; a second ends the process at once. The exit
// status is 128 + the signal's number.
#pragma once

#include "programmer/Errors.h"

#include <csignal>

namespace qel::programmer {

inline constexpr int kExitInterrupted = 128 + SIGINT;

// Blocks the stop signals in this thread and in every thread made after,
// ignores SIGPIPE (a closed output must not stop a commit), and starts the
// thread that takes them. Call first in main, before any other thread exists.
void InstallInterruptHandling();
bool InterruptRequested();
// True when the request came while the flash was being written: the waits
// go on until the write is complete.
bool InterruptDeferred();
// 128 + the signal that asked to stop (130 before any signal).
int InterruptExitStatus();
// Readable once a stop was asked for (for waits on the terminal); -1 before
// InstallInterruptHandling.
int InterruptDescriptor();
// Throws Interrupted when a stop was asked for that does not wait for a write.
void ThrowIfInterrupted();

// Held while an engine command writes the flash; a stop asked for meanwhile
// waits for the write. Several modules may be written at once.
class FlashWriteScope {
  public:
    FlashWriteScope();
    ~FlashWriteScope();
    FlashWriteScope(const FlashWriteScope&) = delete;
    FlashWriteScope& operator=(const FlashWriteScope&) = delete;
};

class Interrupted : public Failure {
  public:
    Interrupted() : Failure("interrupted", InterruptExitStatus()) {}
};

}  // namespace qel::programmer
