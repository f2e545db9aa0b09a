/*
 * Implements each sink's notification handlers. A handler converts the automation arguments into
 * wrapper types and calls the owner's virtual of the same name. Every call goes through Deliver:
 * when the sink is inactive or its owner is gone, Deliver answers kOk without calling anything,
 * and it turns any exception from the handler into kFail. Plain and Address cover the two common
 * shapes, no arguments and one address. Object arguments pass through WithObject, which answers
 * kFail for a null object and passes on a refused QueryInterface. Booleans are read two ways: some
 * handlers count only the automation true value, others any non-zero value.
 */
#include "engine/ccs/CCSEvents.h"

#include "engine/ccs/CCSWrappers.h"

namespace qel::ccs {

using automation::HResult;
using automation::kOk;
using automation::VariantBool;

namespace {

// A handler without arguments.
template <class Sink, class Handler>
HResult Plain(Sink& sink, Handler handler) {
    // Owner is deduced from the sink's own Deliver; handler must be a member of that owner type
    // taking no arguments.
    return sink.Deliver([&](auto& owner) {
        (owner.*handler)();
        return kOk;
    });
}

// A handler that takes one address.
template <class Sink>
HResult Address(Sink& sink, automation::IDspValue* address,
                void (CCDspUser::*handler)(const CCDspAddr&)) {
    // A null address, or one that refuses the CCDspAddr interface, returns without calling the
    // handler. The wrapper lives only during the handler's call, so a handler must not keep the
    // reference.
    return sink.Deliver([&](CCDspUser& owner) {
        return WithObject<CCDspAddr>(address, [&](const CCDspAddr& a) { (owner.*handler)(a); });
    });
}

}  // namespace

// ---------------------------------------------------------------- application

HResult CCApplicationEvents::OnAppStarted() {
    return Plain(*this, &CCApplication::OnAppStarted);
}
HResult CCApplicationEvents::OnAppExiting() {
    return Plain(*this, &CCApplication::OnAppExiting);
}
HResult CCApplicationEvents::OnBoardsChanged() {
    return Plain(*this, &CCApplication::OnBoardsChanged);
}
HResult CCApplicationEvents::OnWorkspaceChanged() {
    return Plain(*this, &CCApplication::OnWorkspaceChanged);
}

// ---------------------------------------------------------------- IDspUserEvents

HResult CCDspUserEvents::OnTextRequest(std::string* text) {
    // The owner's handler runs even when text is null; its answer is then dropped. If the handler
    // throws, *text stays as it was and the result is kFail.
    return Deliver([&](CCDspUser& owner) {
        std::string answer = owner.OnTextRequest();
        if (text != nullptr)
            *text = std::move(answer);
        return kOk;
    });
}
HResult CCDspUserEvents::OnRunning() {
    return Plain(*this, &CCDspUser::OnRunning);
}
HResult CCDspUserEvents::OnHalted(automation::IDspValue* address) {
    return Address(*this, address, &CCDspUser::OnHalted);
}
HResult CCDspUserEvents::OnStepped() {
    return Plain(*this, &CCDspUser::OnStepped);
}
// failed is true only for the automation true value; any other non-zero value counts as false
// here.
HResult CCDspUserEvents::OnMemoryDone(automation::IDspMemory* memory, VariantBool failed) {
    return Deliver([&](CCDspUser& owner) {
        return WithObject<CCDspMemory>(
            memory, [&](const CCDspMemory& m) { owner.OnMemoryDone(m, IsTrue(failed)); });
    });
}
HResult CCDspUserEvents::OnMemoryChanged(automation::IDspMemory* memory, VariantBool flag) {
    return Deliver([&](CCDspUser& owner) {
        return WithObject<CCDspMemory>(
            memory, [&](const CCDspMemory& m) { owner.OnMemoryChanged(m, IsTrue(flag)); });
    });
}
HResult CCDspUserEvents::OnRegisterDone(automation::IDspRegister* reg, VariantBool flag) {
    return Deliver([&](CCDspUser& owner) {
        return WithObject<CCDspRegister>(
            reg, [&](const CCDspRegister& r) { owner.OnRegisterDone(r, IsTrue(flag)); });
    });
}
// IsTrue is used here, so a busy value of 1 reaches the owner as false.
HResult CCDspUserEvents::OnBusyChanged(VariantBool busy) {
    return Deliver([&](CCDspUser& owner) {
        owner.OnBusyChanged(IsTrue(busy));
        return kOk;
    });
}
HResult CCDspUserEvents::OnPcChanged(automation::IDspValue* address) {
    return Address(*this, address, &CCDspUser::OnPcChanged);
}
HResult CCDspUserEvents::OnStoppedAt(automation::IDspValue* address) {
    return Address(*this, address, &CCDspUser::OnStoppedAt);
}
HResult CCDspUserEvents::OnBreakpointSet(automation::IDspValue* address) {
    return Address(*this, address, &CCDspUser::OnBreakpointSet);
}
HResult CCDspUserEvents::OnBreakpointCleared(automation::IDspValue* address) {
    return Address(*this, address, &CCDspUser::OnBreakpointCleared);
}
HResult CCDspUserEvents::OnProbePointSet(automation::IDspValue* address) {
    return Address(*this, address, &CCDspUser::OnProbePointSet);
}
HResult CCDspUserEvents::OnProbePointCleared(automation::IDspValue* address) {
    return Address(*this, address, &CCDspUser::OnProbePointCleared);
}
HResult CCDspUserEvents::OnSymbolsChanged() {
    return Plain(*this, &CCDspUser::OnSymbolsChanged);
}
// A null text reaches the owner as an empty string. The std::string is built from the text, so the
// handler need not copy it.
HResult CCDspUserEvents::OnValueChanged(automation::IDspValue* value, int32_t number,
                                        const char* text) {
    return Deliver([&](CCDspUser& owner) {
        return WithObject<CCDspValue>(value, [&](const CCDspValue& v) {
            owner.OnValueChanged(v, number, std::string(text != nullptr ? text : ""));
        });
    });
}
// status passes through unchanged; only flag is converted.
HResult CCDspUserEvents::OnProgramLoaded(int32_t status, VariantBool flag) {
    return Deliver([&](CCDspUser& owner) {
        owner.OnProgramLoaded(status, IsTrue(flag));
        return kOk;
    });
}
HResult CCDspUserEvents::OnResetDone(int32_t status) {
    return Deliver([&](CCDspUser& owner) {
        owner.OnResetDone(status);
        return kOk;
    });
}
HResult CCDspUserEvents::OnRestartDone(int32_t status) {
    return Deliver([&](CCDspUser& owner) {
        owner.OnRestartDone(status);
        return kOk;
    });
}

// ---------------------------------------------------------------- IDspUserEvents2 .. 13

HResult CCDspUserEvents2::OnLValueChanged(automation::ILValue* value, int32_t number,
                                          VariantBool flag, const char* text) {
    // Same shape as OnValueChanged, with the extra flag read through IsTrue.
    return Deliver([&](CCDspUser& owner) {
        return WithObject<CCLValue>(value, [&](const CCLValue& v) {
            owner.OnLValueChanged(v, number, IsTrue(flag),
                                  std::string(text != nullptr ? text : ""));
        });
    });
}
HResult CCDspUserEvents2::OnWatchesCleared() {
    return Plain(*this, &CCDspUser::OnWatchesCleared);
}

HResult CCDspUserEvents3::OnConfigChanged() {
    return Plain(*this, &CCDspUser::OnConfigChanged);
}

HResult CCDspUserEvents4::OnBuildStarted() {
    return Plain(*this, &CCDspUser::OnBuildStarted);
}
HResult CCDspUserEvents4::OnBuildFinished() {
    return Plain(*this, &CCDspUser::OnBuildFinished);
}
HResult CCDspUserEvents4::OnBuildCancelled() {
    return Plain(*this, &CCDspUser::OnBuildCancelled);
}
// IsNonZero is used here, so a value of 1 counts as true, unlike in the IDspUserEvents handlers.
HResult CCDspUserEvents4::OnRealtimeChanged(VariantBool on) {
    return Deliver([&](CCDspUser& owner) {
        owner.OnRealtimeChanged(IsNonZero(on));
        return kOk;
    });
}
HResult CCDspUserEvents4::OnProjectChanged() {
    return Plain(*this, &CCDspUser::OnProjectChanged);
}

HResult CCDspUserEvents5::OnTargetConnecting() {
    return Plain(*this, &CCDspUser::OnTargetConnecting);
}
// Any non-zero connected value reports a connection.
HResult CCDspUserEvents5::OnTargetConnected(VariantBool connected) {
    return Deliver([&](CCDspUser& owner) {
        owner.OnTargetConnected(IsNonZero(connected));
        return kOk;
    });
}

HResult CCDspUserEvents6::OnDebugSessionChanged() {
    return Plain(*this, &CCDspUser::OnDebugSessionChanged);
}

HResult CCDspUserEvents7::OnSymbolsLoaded() {
    return Plain(*this, &CCDspUser::OnSymbolsLoaded);
}

HResult CCDspUserEvents9::OnGelReloaded() {
    return Plain(*this, &CCDspUser::OnGelReloaded);
}

// Same non-zero rule as OnRealtimeChanged.
HResult CCDspUserEvents10::OnClockChanged(VariantBool on) {
    return Deliver([&](CCDspUser& owner) {
        owner.OnClockChanged(IsNonZero(on));
        return kOk;
    });
}

HResult CCDspUserEvents11::OnMemoryMapChanged() {
    return Plain(*this, &CCDspUser::OnMemoryMapChanged);
}

// Same non-zero rule as OnRealtimeChanged.
HResult CCDspUserEvents12::OnProfilingChanged(VariantBool on) {
    return Deliver([&](CCDspUser& owner) {
        owner.OnProfilingChanged(IsNonZero(on));
        return kOk;
    });
}

// The last two handlers take no arguments, so the owner's result is always kOk unless it throws.
HResult CCDspUserEvents13::OnCpuReset() {
    return Plain(*this, &CCDspUser::OnCpuReset);
}
HResult CCDspUserEvents13::OnCpuStarted() {
    return Plain(*this, &CCDspUser::OnCpuStarted);
}

}  // namespace qel::ccs
