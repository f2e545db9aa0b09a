// The simulated bench: the debugger's automation server (the interfaces of
// DebuggerAutomation.h) and the hardware behind it, with the switches and
// direct access that only a bench has.
#pragma once

#include "DebuggerAutomation.h"

#include <cstdint>
#include <string>

#define QEL_BENCH_API __attribute__((visibility("default")))

namespace qel::bench {

// The bench serves the debugger's model: its names are the bench's too.
using namespace qel::automation;

// A request refused by the "refuse" fault switch.
inline constexpr HResult kRequestRefused = static_cast<HResult>(0x80041001);
// A request to a target whose power was cut (until it is reset).
inline constexpr HResult kTargetDead = static_cast<HResult>(0x80041002);
// The bench description or state folder is unusable.
inline constexpr HResult kBadDescription = static_cast<HResult>(0x80041003);
// A call that would wait for the bench made from a bench thread.
inline constexpr HResult kWrongThread = static_cast<HResult>(0x80041004);

// Registry form, upper case, braces included: "{DE4FA3E7-B47F-11D1-B009-0040055C1953}".
QEL_BENCH_API std::string GuidToString(const Guid& guid);

// ---------------------------------------------------------------- bench control
//
// Not part of the debugger's model: the switches tests and tools use to make
// the hardware misbehave, and direct access for checking. Reached with
// QueryInterface(IBenchControl::kIid) on the application. Boards and
// processors are numbered as in IDspBoards / IDspTasks.

enum class Fault : int32_t {
    // The next `count` memory requests complete with the failure flag.
    FailMemory = 1,
    // The next `count` program loads complete with a non-zero status.
    FailLoad = 2,
    // Each of the next `count` requests is preceded by a restart notification
    // with status 1.
    RestartFailure = 3,
    // Someone else touched the target: each of the next `count` requests is
    // preceded by an unrequested halt (the target really halts) ...
    UnrequestedHalt = 4,
    // ... reset (the target really resets) ...
    UnrequestedReset = 5,
    // ... or address notification (OnPcChanged).
    UnrequestedAddress = 6,
    // `count` = the number (1..13, not 8) of the one DSP user notification
    // interface this processor does not offer; 0 offers all twelve again.
    // Takes effect for later FindConnectionPoint calls.
    MissingEvents = 7,
    // The next `count` requests (any method that issues a request, and Run)
    // return kRequestRefused at once.
    RefuseRequest = 8,
    // The next `count` programmer commands never complete.
    ProgrammerHang = 9,
    // `count` = K >= 1: the power fails right after the K-th flash write that
    // programmer commands 4 make from now on (a flash write programs one
    // sector); the image keeps exactly what was written, and the target fails
    // every request until it is reset (memory and load requests complete with
    // failure, Halt and Run return kTargetDead).
    PowerCut = 10,
    // The next `count` programmer commands that report progress do so in lock
    // step: after each step the model waits until the host has read the
    // progress word, so a host that polls sees every step however fast the
    // modelled flash is.
    ProgressLockstep = 11,
};

// Events a test can send at once, as if someone else acted on the target.
enum class Unrequested : int32_t {
    Halt = 1,      // the target halts; OnHalted
    Reset = 2,     // the target resets; OnResetDone(0)
    Address = 3,   // OnPcChanged
    Address2 = 4,  // OnStoppedAt
};

struct ProgrammerInfo {
    int32_t running = 0;        // a programmer model runs on the target
    uint32_t commandBlock = 0;  // address of its command block
    uint32_t timType = 0;       // from its signature
    uint32_t commandsDone = 0;  // commands completed since it started
    uint32_t lastCommand = 0;   // code of the last command started
    int32_t busy = 0;           // a command is executing now
    int32_t hung = 0;           // a command will never complete
};

class IBenchControl : public IUnknown {
  public:
    static constexpr Guid kIid{
        0x51B0F8D1, 0x6E3A, 0x4C20, {0x9A, 0x51, 0x51, 0x45, 0x4C, 0x42, 0x00, 0x10}};
    virtual HResult SetFault(int32_t board, int32_t processor, Fault fault, uint32_t count) = 0;
    virtual HResult ClearFaults(int32_t board, int32_t processor) = 0;
    // Queued behind the requests already made to that board.
    virtual HResult RaiseUnrequested(int32_t board, int32_t processor, Unrequested event) = 0;
    // Returns when every request made to the bench before the call has
    // completed and its notifications have been delivered. kWrongThread from
    // a notification.
    virtual HResult WaitIdle() = 0;
    // Returns when the processor's programmer model executes no command (a
    // hung command counts as done waiting). kWrongThread from a notification.
    virtual HResult WaitProgrammerIdle(int32_t board, int32_t processor) = 0;
    virtual HResult GetProgrammerInfo(int32_t board, int32_t processor, ProgrammerInfo* info) = 0;
    // Direct target access without requests or notifications; the flash
    // range reads the image. kInvalidArg outside the memory regions.
    virtual HResult PeekMemory(int32_t board, int32_t processor, uint32_t address, void* buffer,
                               uint32_t length) = 0;
    virtual HResult PokeMemory(int32_t board, int32_t processor, uint32_t address,
                               const void* buffer, uint32_t length) = 0;
    // Path of the raw flash image of the module the processor sits on.
    virtual HResult GetFlashImagePath(int32_t board, int32_t processor, std::string* path) = 0;
    // Whether the server was started with "RealtimeStart" set to 1.
    virtual HResult GetRealtime(VariantBool* realtime) = 0;
    // Bytes that crossed the debugger link to and from the processor since
    // the bench started: memory requests and program loads (file size).
    virtual HResult GetLinkTraffic(int32_t board, int32_t processor, uint64_t* toTarget,
                                   uint64_t* fromTarget) = 0;
    // Requests made to the processor since the bench started (halt, reset,
    // program loads, memory requests; each costs the timing model's latency),
    // and the memory reads among them that found the programmer's status
    // word while it was still busy with a command.
    virtual HResult GetLinkRequests(int32_t board, int32_t processor, uint64_t* requests,
                                    uint64_t* busyPolls) = 0;
};

// ---------------------------------------------------------------- entry points
//
// The name of the lock a running server holds, the stand-in of the named mutex:
// "TiGoCodeComposerMutex" + GuidToString(kClsidApplication).
QEL_BENCH_API std::string QelBenchLockName();

// Attach: the server that runs in this process, if any (one reference to its
// application object, asked for nothing else). kUnavailable otherwise;
// kClassNotRegistered for another class.
QEL_BENCH_API HResult QelBenchGetActiveObject(const Guid& clsid, IUnknown** out);
// Create: a server that becomes this process's active one unless one is
// active already (then it stays private). Its description and state folder
// come from the environment / settings (below). Hands out `iid`.
QEL_BENCH_API HResult QelBenchCreateInstance(const Guid& clsid, const Guid& iid, void** out);
// The run step after creation: kOk for a bench object.
QEL_BENCH_API HResult QelBenchRun(IUnknown* object);
// The named-mutex probe: true when a live bench server (in any process using
// the same state folder) holds the named lock.
QEL_BENCH_API bool QelBenchNamedLockExists(const std::string& name);

// Explicit creation for tests and tools.
struct BenchOptions {
    // Description text; when empty, descriptionPath is read; when both are
    // empty, the configured description (QEL4410_BENCH, settings) or the
    // embedded default bench.
    std::string descriptionText;
    std::string descriptionPath;
    // State folder of the flash images; empty: QEL4410_BENCH_STATE or the
    // per-user default.
    std::string stateFolder;
    // Become this process's active server (if none is).
    bool registerActive = false;
};
QEL_BENCH_API HResult QelBenchCreate(const BenchOptions& options, IApplication** out);

// Environment: QEL4410_BENCH (description file), QEL4410_BENCH_STATE (state
// folder), QEL4410_BENCH_TIMING ("off" or "realistic": overrides every timing
// model of the description).
QEL_BENCH_API std::string QelBenchDefaultDescription();
QEL_BENCH_API std::string QelBenchStateFolder();

// Bench control for a program that binds libqel_bench.so by name (C linkage,
// C types): the IBenchControl of this process's active server, one reference
// the caller releases; kUnavailable when no server runs in this process.
using GetControlFn = HResult (*)(void** control);
inline constexpr const char* kGetControlEntry = "QelBenchGetControl";

}  // namespace qel::bench

// The server library's entry points of DebuggerAutomation.h, and the bench
// control entry above.
extern "C" {
QEL_BENCH_API qel::automation::HResult QelAutomationGetActiveObject(
    const qel::automation::Guid* clsid, void** unknown);
QEL_BENCH_API qel::automation::HResult QelAutomationCreateInstance(
    const qel::automation::Guid* clsid, const qel::automation::Guid* iid, void** out);
QEL_BENCH_API qel::automation::HResult QelAutomationRun(void* unknown);
QEL_BENCH_API int32_t QelAutomationNamedLockExists(const char* name);
QEL_BENCH_API qel::automation::HResult QelBenchGetControl(void** control);
}
