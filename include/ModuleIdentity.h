// How a module and its processor identify themselves to the host: the TIM
// code in the first words of the flash, and the debugger's processor id.
// Named here once for the engine that reads them and the tools that make
// modules and flash images for it.
#pragma once

#include <cstdint>

namespace qel::module {

// The TIM code probe: the first kTimProbeBytes of the flash as the DSP sees
// it at the reset address, else at the alternative address; the code is the
// word at kTimCodeOffset (the init image's TIM type word).
inline constexpr uint32_t kTimProbeAddress = 0x00000000;
inline constexpr uint32_t kTimProbeAlternateAddress = 0xB0000000;
inline constexpr uint32_t kTimProbeBytes = 72;
inline constexpr uint32_t kTimCodeOffset = 40;
// A TIM code names a programmed module only with these low bits.
inline constexpr uint32_t kTimCodeCheckMask = 7;
inline constexpr uint32_t kTimCodeCheckValue = 1;

constexpr bool IsTimCode(uint32_t code) {
    return (code & kTimCodeCheckMask) == kTimCodeCheckValue;
}

// The processor id word: family in bits 22-31, sub-family in bits 10-21,
// revision in bits 3-9.
constexpr uint32_t ProcessorFamily(uint32_t id) {
    return id >> 22;
}
constexpr uint32_t ProcessorSubFamily(uint32_t id) {
    return (id >> 10) & 0xFFF;
}
constexpr uint32_t ProcessorRevision(uint32_t id) {
    return (id >> 3) & 0x7F;
}
constexpr uint32_t MakeProcessorId(uint32_t family, uint32_t subFamily, uint32_t revision) {
    return (family << 22) | ((subFamily & 0xFFF) << 10) | ((revision & 0x7F) << 3);
}

// The one processor whose flash programmer has its command block at the
// wide offset (ProgrammerProtocol.h).
inline constexpr uint32_t kWideCommandBlockSubFamily = 100;
inline constexpr uint32_t kWideCommandBlockRevision = 0x37;

constexpr bool HasWideCommandBlock(uint32_t id) {
    return ProcessorSubFamily(id) == kWideCommandBlockSubFamily &&
           ProcessorRevision(id) == kWideCommandBlockRevision;
}

}  // namespace qel::module
