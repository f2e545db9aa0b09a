// Sizes of the TI COFF records every reader and writer of executables in the
// system agrees on (the engine, the converter and the firmware builders).
#pragma once

#include <cstdint>

namespace qel::coff {

inline constexpr uint32_t kFileHeaderSize = 22;
inline constexpr uint32_t kOptionalHeaderSize = 28;
inline constexpr uint32_t kSectionHeaderSize = 48;
inline constexpr uint32_t kSymbolSize = 18;

// File header flag: the file is executable (relocations resolved).
inline constexpr uint16_t kFlagExecutable = 0x0002;

}  // namespace qel::coff
