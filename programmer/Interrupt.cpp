/*
 * A detached thread takes SIGINT, SIGTERM and SIGHUP through sigwait and publishes a stop request
 * through atomics and a pipe. The first signal records the request, notes whether any
 * FlashWriteScope is alive, and writes a byte so waits on InterruptDescriptor wake. A later signal
 * ends the process at once. Other threads poll InterruptRequested, InterruptDeferred or
 * ThrowIfInterrupted.
 */
#include "programmer/Interrupt.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace qel::programmer {

namespace {

std::atomic<bool> g_requested{false};
std::atomic<bool> g_deferred{false};
std::atomic<int> g_signal{SIGINT};
// Counts the live FlashWriteScope objects; above zero, a first signal is recorded as deferred.
std::atomic<int> g_writers{0};
int g_pipe[2] = {-1, -1};

void Say(const std::string& text) {
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "Ctrl-C";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

void Watch(sigset_t set) {
    // count lives as long as the thread: only the first signal is a request, and every later one
    // exits.
    for (int count = 0;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        const std::string name = SignalName(signal);
        if (++count == 1) {
            // The signal and the deferral are stored before g_requested, so a thread that sees the
            // request reads the matching values.
            g_signal = signal;
            const bool writing = g_writers.load() > 0;
            g_deferred = writing;
            g_requested = true;
            if (writing)
                Say("\nqel-flash: " + name +
                    ": the flash is being written; finishing the commit first, then stopping.\n"
                    "qel-flash: asking again stops at once and leaves the module without a "
                    "valid chain of blocks.\n");
            else
                Say("\nqel-flash: interrupted: closing the engine (" + name +
                    " again ends at once)\n");
            (void)!write(g_pipe[1], "x", 1);
        } else {
            // Read afresh, since a write may have begun after the first signal.
            if (g_writers.load() > 0)
                Say("\nqel-flash: stopped while writing: the flash now holds no valid chain of "
                    "blocks.\nqel-flash: to recover, save its intact blocks with "
                    "'qel-flash salvage BOARD PROCESSOR DIR', then run the job again (with "
                    "--replace-all, since no chain can be read).\n");
            else
                Say("\nqel-flash: interrupted again: ending now\n");
            // _exit skips destructors and exit handlers, so a running write is cut off; SIGTERM
            // (15) gives 143.
            _exit(128 + signal);
        }
    }
}

}  // namespace

void InstallInterruptHandling() {
    // A second call, or a pipe that cannot be made, returns without starting another watcher.
    if (g_pipe[0] >= 0 || pipe(g_pipe) != 0)
        return;
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Blocked before the watcher starts, so that it and every later thread inherit the mask, and
    // sigwait alone receives these signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Watch, set).detach();
}

bool InterruptRequested() {
    return g_requested;
}

bool InterruptDeferred() {
    return g_deferred;
}

int InterruptExitStatus() {
    return 128 + g_signal.load();
}

int InterruptDescriptor() {
    return g_pipe[0];
}

void ThrowIfInterrupted() {
    if (g_requested)
        throw Interrupted();
}

FlashWriteScope::FlashWriteScope() {
    ++g_writers;
}

FlashWriteScope::~FlashWriteScope() {
    --g_writers;
}

}  // namespace qel::programmer
