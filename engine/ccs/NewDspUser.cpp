#include "engine/ccs/NewDspUser.h"

#include "engine/Exc.h"

namespace {

constexpr const char* kSource = "NewDspUser";

std::atomic<int64_t> notificationLimitMs{CNewDspUser::kNotificationLimit.count()};

}  // namespace

void CNewDspUser::SetNotificationLimit(std::chrono::milliseconds limit) {
    notificationLimitMs = limit.count();
}

CNewDspUser::CNewDspUser() = default;

CNewDspUser::CNewDspUser(CCDspUser user) : CCDspUser(NoConnect{}, user.GetInterface(), true) {
    // Connected only now, so no notification meets a half-built object.
    ConnectAllEvents(true);
}

CNewDspUser& CNewDspUser::operator=(const CNewDspUser& other) {
    CCDspUser::operator=(other);
    return *this;
}

CNewDspUser& CNewDspUser::operator=(const CCDspUser& other) {
    CCDspUser::operator=(other);
    return *this;
}

CNewDspUser::~CNewDspUser() {
    // Before this object's handlers go away.
    DisconnectForDestruction();
}

const char* CNewDspUser::PendingOperation() const {
    switch (Pending()) {
        case Op::Halt:
            return "Halt";
        case Op::Load:
            return "Load";
        case Op::ReadMem:
            return "ReadMem";
        case Op::WriteMem:
            return "WriteMem";
        case Op::Reset:
            return "Reset";
        case Op::None:
            break;
    }
    return "";
}

void CNewDspUser::Abort() {
    Signal(abort_);
}

template <class Request>
void CNewDspUser::Perform(Op op, Request&& request) {
    if (IsAborted())
        QEL_RAISE(ERR_DSP_USER_ABORTED, kSource);
    // A completion left over from an earlier operation must not end this wait.
    done_.store(false, std::memory_order_release);
    error_.store(NoError, std::memory_order_release);
    pending_.store(op, std::memory_order_release);
    try {
        request();
    } catch (...) {
        // Refused: nothing is awaited, so a later notification must not count
        // as this operation's completion.
        pending_.store(Op::None, std::memory_order_release);
        throw;
    }
    const bool inTime = Wait();
    const bool completed = done_.load(std::memory_order_acquire);
    done_.store(false, std::memory_order_release);
    pending_.store(Op::None, std::memory_order_release);
    if (!inTime) {
        // The server keeps its own reference to the request's objects, so
        // giving up leaves nothing of the caller's in its hands.
        static const char* const kNotification[] = {"",
                                                    "halt",
                                                    "program loaded",
                                                    "memory request finished",
                                                    "memory request finished",
                                                    "reset finished"};
        QEL_RAISE_FORMAT(ERR_CCS_EXCEPTION, kSource,
                         "No \"%s\" notification from the debugger within %lld ms",
                         kNotification[static_cast<int>(op)],
                         static_cast<long long>(notificationLimitMs.load()));
    }

    switch (GetErrorState()) {
        case NoError:
            // A wait given up on abort has no result: the request may still
            // be filling the caller's memory object.
            if (!completed)
                QEL_RAISE(ERR_DSP_USER_ABORTED, kSource);
            return;
        case MemoryFailed:
            QEL_RAISE(ERR_CCS_MEMORY_ABORTED, kSource);
        case LoadFailed:
            QEL_RAISE(ERR_CCS_LOAD_FAILED, kSource);
        case ResetFailed:
            QEL_RAISE(ERR_CCS_RESET_FAILED, kSource);
        case RestartFailed:
            QEL_RAISE(ERR_CCS_RESTART_FAILED, kSource);
    }
}

bool CNewDspUser::Wait() {
    // Notifications arrive on the server's threads; this thread sleeps until
    // one of them (or Abort) signals, or until the limit. Every signal sets
    // its flag under the mutex, so none is missed between look and sleep.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(notificationLimitMs.load());
    std::unique_lock<std::mutex> lock(waitMutex_);
    return wake_.wait_until(lock, deadline, [this] {
        return done_.load(std::memory_order_acquire) || abort_.load(std::memory_order_acquire);
    });
}

void CNewDspUser::Signal(std::atomic<bool>& flag) {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        flag.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

void CNewDspUser::SetDone() {
    // The error state was stored before: the waiter reads it after the flag.
    Signal(done_);
}

void CNewDspUser::TellOwner() {
    if (CDspUserOwner* owner = owner_.load(std::memory_order_acquire))
        owner->DspStateChanged();
}

void CNewDspUser::Halt() {
    Perform(Op::Halt, [this] { CCDspUser::Halt(); });
}

void CNewDspUser::Load(const char* path) {
    Perform(Op::Load, [this, path] { CCDspUser::Load(path, false); });
}

void CNewDspUser::ReadMem(const CCDspMemory& memory) {
    Perform(Op::ReadMem, [this, &memory] { CCDspUser::ReadMem(memory, false, false); });
}

void CNewDspUser::WriteMem(const CCDspMemory& memory) {
    Perform(Op::WriteMem, [this, &memory] { CCDspUser::WriteMem(memory, true, false); });
}

void CNewDspUser::Reset() {
    Perform(Op::Reset, [this] { CCDspUser::Reset(); });
}

// ---------------------------------------------------------------- notifications

void CNewDspUser::OnHalted(const CCDspAddr&) {
    if (Pending() == Op::Halt)
        SetDone();
    else
        unaskedHalts_.fetch_add(1, std::memory_order_acq_rel);
}

void CNewDspUser::OnMemoryDone(const CCDspMemory&, bool failed) {
    if (failed)
        SetError(MemoryFailed);
    const Op op = Pending();
    if (op == Op::ReadMem || op == Op::WriteMem) {
        SetDone();
    } else {
        TellOwner();
    }
}

void CNewDspUser::OnPcChanged(const CCDspAddr&) {
    TellOwner();
}

void CNewDspUser::OnStoppedAt(const CCDspAddr&) {
    TellOwner();
}

void CNewDspUser::OnProgramLoaded(int32_t status, bool) {
    if (status != 0)
        SetError(LoadFailed);
    if (Pending() == Op::Load) {
        SetDone();
    } else {
        TellOwner();
    }
}

void CNewDspUser::OnResetDone(int32_t status) {
    if (status != 0)
        SetError(ResetFailed);
    if (Pending() == Op::Reset) {
        SetDone();
    } else {
        TellOwner();
    }
}

void CNewDspUser::OnRestartDone(int32_t status) {
    if (status != 0)
        SetError(RestartFailed);
}
