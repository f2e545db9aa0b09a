// Where the tool's manual is installed: beside the program (a build) or in
// the documentation folder of the prefix it is installed in.
#pragma once

#include <string>

// The manual's full path, or empty when neither place holds it.
std::string InstalledKovraManual(const std::string& programFolder);
