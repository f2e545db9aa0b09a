// A named lock one holder at a time takes: a file in a folder of this user's
// own, locked for as long as the holder keeps it and removed when it lets go.
//
// Nothing in the folder can be turned against the holder: the folder must be
// a real folder (not a link) owned by this user and writable by no one else,
// the file is opened relative to that checked folder, never through a link,
// and must be a plain file of this user's with no other names. The lock is
// an open-file-description lock: it holds between two PrivateLock objects of
// one process as between processes, and a child made by fork without exec
// drops its copy at once, so it never keeps its parent's locks.
#pragma once

#include <sys/types.h>

#include <string>

namespace qel::platform {

// Opens `path` as a folder fit for lock files, creating it (mode 0700) when
// it is missing; its parent must exist. Returns a close-on-exec descriptor, or
// -1 with the reason in `why`.
int OpenPrivateFolder(const std::string& path, std::string& why);

class PrivateLock {
  public:
    enum class Outcome {
        Taken,
        Held,    // another holder has it; its note is the reason
        Failed,  // the lock cannot be taken here; the reason says why
    };

    PrivateLock() = default;
    ~PrivateLock() { Release(); }
    PrivateLock(const PrivateLock&) = delete;
    PrivateLock& operator=(const PrivateLock&) = delete;

    // Takes the lock file `name` (a plain file name) in `folder` and writes
    // `note` into it for those who find it held.
    Outcome TryTake(const std::string& folder, const std::string& name, const std::string& note,
                    std::string& reason);
    bool IsHeld() const;
    // Removes the file while still holding it, then lets go.
    void Release();

  private:
    int folder_ = -1;
    int file_ = -1;
    std::string name_;
    pid_t owner_ = 0;  // a forked child's copy is not held
};

}  // namespace qel::platform
