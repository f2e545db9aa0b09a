// Sessions on a module of the simulated bench. A processor's DSP user is a
// session; one bench server at a time may hold sessions on a module (on any
// of its processors: they reach the same flash), as a debugger's driver owns
// its emulator. A server that finds the module held by another is refused.
#pragma once

#include "QelBench.h"

namespace qel::bench {

// IDspTask::GetDspUser while another server holds the processor's module.
inline constexpr HResult kModuleHeld = static_cast<HResult>(0x80041011);
// IDspTask::GetDspUser when the module's lock cannot be taken at all (an
// unusable state folder): no session goes on unclaimed.
inline constexpr HResult kModuleNotClaimed = static_cast<HResult>(0x80041012);

// Answered by QueryInterface on a task whose GetDspUser was refused.
class IModuleHolder : public IUnknown {
  public:
    static constexpr Guid kIid{
        0x51B0F8D1, 0x6E3A, 0x4C20, {0x9A, 0x51, 0x51, 0x45, 0x4C, 0x42, 0x00, 0x21}};
    // Who held the module when this task's last GetDspUser was refused:
    // "program (process N)", or the reason the module could not be claimed.
    virtual HResult GetHolder(std::string* holder) = 0;
};

}  // namespace qel::bench
