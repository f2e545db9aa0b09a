// The flash object's side of the programmer link: test settings, the DSP
// user's owner notice and the blocks' reads.
#include "engine/Flash.h"

void CFlash::SetPollIntervals(std::chrono::milliseconds base, std::chrono::milliseconds extra) {
    CProgrammerLink::SetPollIntervals(base, extra);
}

void CFlash::SetProgrammerStallLimit(std::chrono::milliseconds limit) {
    CProgrammerLink::SetStallLimit(limit);
}

void CFlash::DspStateChanged() {
    link_.Disturbed();
}

void CFlash::ReadFlash(uint32_t offset, uint32_t length, uint8_t* buffer) {
    link_.ReadFlash(offset, length, buffer);
}
