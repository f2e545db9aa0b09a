// Notification sinks: small reference-counted objects that register with the
// debugger's connection points and forward each notification to a virtual
// handler of the wrapper that owns them.
#pragma once

#include "DebuggerAutomation.h"
#include "engine/ccs/CCException.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CCApplication;
class CCDspUser;

namespace qel::ccs {

// The dual interfaces' dispatch identifier; a sink answers it with its events
// interface.
inline constexpr automation::Guid kIidDispatch{
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// What an owner wrapper needs of a sink, whatever its events interface.
class CEventSink {
  public:
    virtual const automation::Guid& EventsIid() const = 0;
    // Registers with source's connection point for the events interface,
    // after dropping any earlier registration. Failures leave it
    // disconnected, silently.
    virtual void Connect(automation::IUnknown* source) = 0;
    // Unregisters; when it returns no handler runs any more until the next
    // Connect.
    virtual void Disconnect() = 0;
    // Disconnect for good and forget the owner (its destruction).
    virtual void Detach() = 0;
    // Holds a connection point and a non-zero cookie.
    virtual bool IsConnected() const = 0;
    virtual uint32_t AddSinkRef() = 0;
    virtual uint32_t ReleaseSinkRef() = 0;

  protected:
    ~CEventSink() = default;
};

// One sink for the events interface Events, forwarding to Owner.
template <class Owner, class Events>
class CComEventSink : public Events, public CEventSink {
  public:
    explicit CComEventSink(Owner* owner) : owner_(owner) {}
    CComEventSink(const CComEventSink&) = delete;
    CComEventSink& operator=(const CComEventSink&) = delete;

    automation::HResult QueryInterface(const automation::Guid& iid, void** out) override {
        if (out == nullptr)
            return automation::kPointer;
        if (iid == Events::kIid || iid == kIidDispatch || iid == automation::IUnknown::kIid) {
            *out = static_cast<Events*>(this);
            AddRef();
            return automation::kOk;
        }
        *out = nullptr;
        return automation::kNoInterface;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // A release at count 0 does nothing; the one that reaches 0 deletes.
    uint32_t Release() override {
        uint32_t count = refs_.load(std::memory_order_relaxed);
        do {
            if (count == 0)
                return 0;
        } while (!refs_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
        if (count == 1)
            delete this;
        return count - 1;
    }

    const automation::Guid& EventsIid() const override { return Events::kIid; }

    void Connect(automation::IUnknown* source) override {
        Disconnect();
        if (source == nullptr)
            return;
        automation::IConnectionPointContainer* container = nullptr;
        if (automation::Failed(source->QueryInterface(automation::IConnectionPointContainer::kIid,
                                                      reinterpret_cast<void**>(&container))) ||
            container == nullptr)
            return;
        automation::IConnectionPoint* point = nullptr;
        const automation::HResult found = container->FindConnectionPoint(Events::kIid, &point);
        container->Release();
        if (automation::Failed(found) || point == nullptr)
            return;
        // Open the gate before registering: the first notification can come
        // before Advise returns.
        SetActive(true);
        uint32_t cookie = 0;
        if (automation::Failed(point->Advise(static_cast<Events*>(this), &cookie)) || cookie == 0) {
            SetActive(false);
            point->Release();
            return;
        }
        point_ = point;
        cookie_ = cookie;
    }
    void Disconnect() override {
        if (point_ != nullptr) {
            if (cookie_ != 0)
                point_->Unadvise(cookie_);
            point_->Release();
            point_ = nullptr;
        }
        cookie_ = 0;
        // Also waits for a delivery that is still running.
        SetActive(false);
    }
    void Detach() override {
        Disconnect();
        std::lock_guard<std::recursive_mutex> lock(gate_);
        owner_ = nullptr;
    }
    bool IsConnected() const override { return point_ != nullptr && cookie_ != 0; }
    uint32_t AddSinkRef() override { return AddRef(); }
    uint32_t ReleaseSinkRef() override { return Release(); }

    // Runs call(owner) while connected. A handler's CCException (or any other
    // exception, which must not reach the server's thread) answers a failure.
    template <class Call>
    automation::HResult Deliver(Call&& call) {
        std::lock_guard<std::recursive_mutex> lock(gate_);
        if (!active_ || owner_ == nullptr)
            return automation::kOk;
        try {
            return call(*owner_);
        } catch (const CCException&) {
            return automation::kFail;
        } catch (...) {
            return automation::kFail;
        }
    }

  protected:
    ~CComEventSink() { Disconnect(); }

  private:
    void SetActive(bool on) {
        std::lock_guard<std::recursive_mutex> lock(gate_);
        active_ = on;
    }

    // Recursive: a handler may disconnect its own wrapper.
    std::recursive_mutex gate_;
    Owner* owner_;         // guarded by gate_
    bool active_ = false;  // guarded by gate_
    std::atomic<uint32_t> refs_{0};
    automation::IConnectionPoint* point_ = nullptr;
    uint32_t cookie_ = 0;
};

// Asks a notification's object argument for the wrapper's interface and runs
// call(wrapper). A missing object answers kFail, a refused one the refusal.
template <class Wrapper, class Call>
automation::HResult WithObject(automation::IUnknown* object, Call&& call) {
    if (object == nullptr)
        return automation::kFail;
    typename Wrapper::Interface* typed = nullptr;
    const automation::HResult r =
        object->QueryInterface(Wrapper::Interface::kIid, reinterpret_cast<void**>(&typed));
    if (automation::Failed(r))
        return r;
    if (typed == nullptr)
        return automation::kFail;
    Wrapper wrapper(typed, false);
    call(wrapper);
    return automation::kOk;
}

// A boolean that only counts when it is the automation value for true.
inline bool IsTrue(automation::VariantBool value) {
    return value == automation::kVariantTrue;
}
// A boolean where any non-zero value counts.
inline bool IsNonZero(automation::VariantBool value) {
    return value != 0;
}

// ---------------------------------------------------------------- concrete sinks

class CCApplicationEvents final
    : public CComEventSink<CCApplication, automation::ICodeComposerAppEvents> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnAppStarted() override;
    automation::HResult OnAppExiting() override;
    automation::HResult OnBoardsChanged() override;
    automation::HResult OnWorkspaceChanged() override;
};

class CCDspUserEvents final : public CComEventSink<CCDspUser, automation::IDspUserEvents> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnTextRequest(std::string* text) override;
    automation::HResult OnRunning() override;
    automation::HResult OnHalted(automation::IDspValue* address) override;
    automation::HResult OnStepped() override;
    automation::HResult OnMemoryDone(automation::IDspMemory* memory,
                                     automation::VariantBool failed) override;
    automation::HResult OnMemoryChanged(automation::IDspMemory* memory,
                                        automation::VariantBool flag) override;
    automation::HResult OnRegisterDone(automation::IDspRegister* reg,
                                       automation::VariantBool flag) override;
    automation::HResult OnBusyChanged(automation::VariantBool busy) override;
    automation::HResult OnPcChanged(automation::IDspValue* address) override;
    automation::HResult OnStoppedAt(automation::IDspValue* address) override;
    automation::HResult OnBreakpointSet(automation::IDspValue* address) override;
    automation::HResult OnBreakpointCleared(automation::IDspValue* address) override;
    automation::HResult OnProbePointSet(automation::IDspValue* address) override;
    automation::HResult OnProbePointCleared(automation::IDspValue* address) override;
    automation::HResult OnSymbolsChanged() override;
    automation::HResult OnValueChanged(automation::IDspValue* value, int32_t number,
                                       const char* text) override;
    automation::HResult OnProgramLoaded(int32_t status, automation::VariantBool flag) override;
    automation::HResult OnResetDone(int32_t status) override;
    automation::HResult OnRestartDone(int32_t status) override;
};

class CCDspUserEvents2 final : public CComEventSink<CCDspUser, automation::IDspUserEvents2> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnLValueChanged(automation::ILValue* value, int32_t number,
                                        automation::VariantBool flag, const char* text) override;
    automation::HResult OnWatchesCleared() override;
};

class CCDspUserEvents3 final : public CComEventSink<CCDspUser, automation::IDspUserEvents3> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnConfigChanged() override;
};

class CCDspUserEvents4 final : public CComEventSink<CCDspUser, automation::IDspUserEvents4> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnBuildStarted() override;
    automation::HResult OnBuildFinished() override;
    automation::HResult OnBuildCancelled() override;
    automation::HResult OnRealtimeChanged(automation::VariantBool on) override;
    automation::HResult OnProjectChanged() override;
};

class CCDspUserEvents5 final : public CComEventSink<CCDspUser, automation::IDspUserEvents5> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnTargetConnecting() override;
    automation::HResult OnTargetConnected(automation::VariantBool connected) override;
};

class CCDspUserEvents6 final : public CComEventSink<CCDspUser, automation::IDspUserEvents6> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnDebugSessionChanged() override;
};

class CCDspUserEvents7 final : public CComEventSink<CCDspUser, automation::IDspUserEvents7> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnSymbolsLoaded() override;
};

class CCDspUserEvents9 final : public CComEventSink<CCDspUser, automation::IDspUserEvents9> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnGelReloaded() override;
};

class CCDspUserEvents10 final : public CComEventSink<CCDspUser, automation::IDspUserEvents10> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnClockChanged(automation::VariantBool on) override;
};

class CCDspUserEvents11 final : public CComEventSink<CCDspUser, automation::IDspUserEvents11> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnMemoryMapChanged() override;
};

class CCDspUserEvents12 final : public CComEventSink<CCDspUser, automation::IDspUserEvents12> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnProfilingChanged(automation::VariantBool on) override;
};

class CCDspUserEvents13 final : public CComEventSink<CCDspUser, automation::IDspUserEvents13> {
  public:
    using CComEventSink::CComEventSink;
    automation::HResult OnCpuReset() override;
    automation::HResult OnCpuStarted() override;
};

}  // namespace qel::ccs
