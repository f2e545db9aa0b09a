// qel-flash apply: bring every module a recipe names to what it asks for, all
// at once, writing only what differs.
#pragma once

#include "programmer/Display.h"
#include "programmer/Options.h"

namespace qel::programmer {

int ApplyCommand(const Options& options, Display& display);

}  // namespace qel::programmer
