// The lock a bench server holds on a module while it has sessions on it, as
// a debugger's driver owns its emulator: a file in the state folder's lock
// folder, locked (an open-file-description lock, so two servers of one
// process are told apart too) and noting who holds it, removed on release.
// A forked child never keeps its parent's module locks.
#pragma once

#include <sys/types.h>

#include <string>

namespace qel::bench {

class ModuleLock {
  public:
    enum class Outcome { Taken, Held, Failed };

    ModuleLock() = default;
    ~ModuleLock() { Release(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;

    // Held: `text` is the holder's note; Failed: `text` is the reason.
    Outcome Take(const std::string& folder, const std::string& name, const std::string& note,
                 std::string& text);
    void Release();

  private:
    int folder_ = -1;
    int file_ = -1;
    std::string name_;
    pid_t owner_ = 0;
};

// "program (process N)" of this process.
std::string ThisProcessNote();

}  // namespace qel::bench
