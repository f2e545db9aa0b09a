// The blocks a flash image holds whole, found without a valid chain: a
// salvage after a cut or stopped commit looks past the break.
#pragma once

#include "Telmar.h"

#include <cstdint>
#include <vector>

// Walks the image byte by byte for block signatures; a block that passes
// (type known, sizes consistent and inside the image, payload CRC good) is
// taken and the walk goes on after it. Termination blocks are passed over
// and not listed: they hold nothing to put back.
std::vector<IntactBlock> FindIntactBlocksIn(const uint8_t* image, uint32_t size);

// The header alone: a known type and sizes that fit together and into a
// flash of flashSize bytes at that offset (the payload's CRC is not checked).
bool IsConsistentHeader(const BlockHeader& header, uint32_t offset, uint64_t flashSize);
