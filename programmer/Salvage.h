// qel-flash salvage: the intact blocks of a flash whose chain is cut or
// damaged, saved to files with the job that puts them back.
#pragma once

#include "programmer/Display.h"
#include "programmer/Options.h"

namespace qel::programmer {

int SalvageCommand(const Options& options, Display& display);

}  // namespace qel::programmer
