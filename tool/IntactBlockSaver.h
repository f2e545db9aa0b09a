// Saves the intact blocks the engine found on a flash without a valid chain:
// each to <index>-<kind>-<id>.bin in a folder, as qel-flash salvage names
// them, with one line of attributes per block in blocks.txt.
#pragma once

#include "Telmar.h"

#include <string>

// The blocks saved; throws CFlashExc from the engine and std::runtime_error
// when a file cannot be written.
int SaveIntactBlocks(IFFlash& flash, const std::string& folder);
