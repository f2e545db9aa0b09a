// The simulated bench's power-on boot check, reached through the bench's
// library loaded by name: qel-flash links nothing of the bench, and says so
// plainly when no bench library is there to ask.
#pragma once

#include "platform/DynamicLibrary.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qel::programmer {

class BootCheck {
  public:
    BootCheck();
    bool Available() const { return check_ != nullptr; }
    // Why the check cannot be made, when it cannot.
    const std::string& Unavailable() const { return unavailable_; }

    struct Result {
        bool checked = false;  // false: the bench could not be asked
        bool boots = false;
        nlohmann::ordered_json report;  // the bench's report, or {"checked": false, ...}
        std::string text;               // one line for people
    };
    Result Run(int board, int processor) const;

  private:
    platform::DynamicLibrary library_;
    void* check_ = nullptr;
    std::string unavailable_;
};

}  // namespace qel::programmer
