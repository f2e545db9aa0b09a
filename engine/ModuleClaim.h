// The claim a flash object holds on its processor from its first connect to
// its destruction, so that two flash objects of one process never interleave
// their reads and writes of one flash. Two processes are kept apart where the
// hardware is: the debugger's server refuses a second session on a module
// (mapped to the same error in the connect). The claim is a lock file in this
// user's runtime folder; it goes with the object, or with the process.
#pragma once

#include "platform/PrivateLock.h"

#include <string>

class CModuleClaim {
  public:
    // Raises ERR_PROCESSOR_IN_USE, naming the holder, when another flash
    // object has the processor, and ERR_CANNOT_CLAIM with the reason when no
    // claim can be taken: a job never goes on unclaimed. Claims are told
    // apart by settings folder (however it is spelled): each names a set of
    // boards of its own.
    void Acquire(int board, int processor);
    bool Held() const { return lock_.IsHeld(); }

    // $QEL4410_RUNTIME_DIR, else $XDG_RUNTIME_DIR/qel4410, else
    // /tmp/qel4410-locks-<uid>: a name the clean-up of the private temporary
    // folders (qel4410-XXXXXX) never matches, whatever the uid.
    static std::string Folder();
    static std::string FallbackFolder(unsigned uid);

  private:
    qel::platform::PrivateLock lock_;
};
