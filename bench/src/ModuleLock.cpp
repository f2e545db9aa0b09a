/*
 * Takes and releases a module lock as a named file in a lock folder, held with an
 * open-file-description write lock and holding a note that names its holder. Take loops until the
 * file it has locked is still the one under the name, because a holder that lets go unlinks its
 * file, and it returns the holder's note when someone else holds the lock. The descriptors of all
 * taken locks sit in a process-wide list guarded by a pthread mutex. A fork handler holds that
 * mutex across fork and closes the listed descriptors in the child.
 */
#include "ModuleLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace qel::bench {

namespace {

// Descriptors of the module locks of this process, closed in a forked child
// before it runs on: there is no close-on-fork, and the child's copy would
// keep the module held after this server let go.
pthread_mutex_t gLocksMu = PTHREAD_MUTEX_INITIALIZER;
std::vector<int>* gLocks = nullptr;

// The first guard registers the fork handlers once. Each guard then holds gLocksMu for its
// lifetime, and the prepare handler takes the same mutex, so a fork never sees the list half
// changed.
class LockListGuard {
  public:
    LockListGuard() {
        static std::once_flag once;
        std::call_once(once, [] {
            gLocks = new std::vector<int>();  // never freed: a fork may come during exit
            pthread_atfork([] { pthread_mutex_lock(&gLocksMu); },
                           [] { pthread_mutex_unlock(&gLocksMu); },
                           [] {
                               for (int fd : *gLocks) close(fd);
                               gLocks->clear();
                               pthread_mutex_unlock(&gLocksMu);
                           });
        });
        pthread_mutex_lock(&gLocksMu);
    }
    ~LockListGuard() { pthread_mutex_unlock(&gLocksMu); }
    LockListGuard(const LockListGuard&) = delete;
    LockListGuard& operator=(const LockListGuard&) = delete;

    void Add(int fd) { gLocks->push_back(fd); }
    void Remove(int fd) { gLocks->erase(std::remove(gLocks->begin(), gLocks->end(), fd), gLocks->end()); }
};

// Reads up to 255 bytes from the start of the file and cuts them at the first NUL, which Take
// writes after the note. An empty or unreadable file gives an empty note.
std::string Note(int fd) {
    char text[256] = {};
    const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    return n > 0 ? std::string(text, strnlen(text, static_cast<size_t>(n))) : std::string();
}

}  // namespace

std::string ThisProcessNote() {
    return std::string(program_invocation_short_name) + " (process " + std::to_string(getpid()) +
           ")";
}

ModuleLock::Outcome ModuleLock::Take(const std::string& folder, const std::string& name,
                                     const std::string& note, std::string& text) {
    // Any lock this object already holds is dropped first, so calling Take twice never leaks a
    // descriptor.
    Release();
    LockListGuard list;
    // The result of mkdir is ignored: an existing folder is fine, and any other failure shows up
    // in the open below.
    mkdir(folder.c_str(), 0700);
    // The folder descriptor is kept, so the name check, the unlink and Release all work on this
    // same directory.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        text = std::string("cannot open the lock folder (") + std::strerror(errno) + "): '" + folder +
               "'";
        return Outcome::Failed;
    }
    // A holder that lets go removes its file: after locking, the file must
    // still be the one under the name, else start again.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // O_NONBLOCK keeps the open from waiting on a FIFO placed under the name; the S_ISREG
        // check then refuses it.
        const int fd = openat(dir, name.c_str(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        struct stat opened {};
        if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            text = std::string("cannot use the lock file (") +
                   (fd < 0 ? std::strerror(errno) : "not a plain file") + "): '" + folder + "/" +
                   name + "'";
            if (fd >= 0)
                close(fd);
            close(dir);
            return Outcome::Failed;
        }
        // A zeroed flock with l_start and l_len both 0 covers the whole file. F_OFD_SETLK does not
        // wait for the lock.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            const int error = errno;
            // EAGAIN or EACCES means another holder has the lock, and its note becomes text. The
            // note may be empty if the holder has not written it yet.
            text = error == EAGAIN || error == EACCES
                       ? Note(fd)
                       : std::string("cannot lock the lock file (") + std::strerror(error) +
                             "): '" + folder + "/" + name + "'";
            close(fd);
            close(dir);
            return error == EAGAIN || error == EACCES ? Outcome::Held : Outcome::Failed;
        }
        // A device or inode that differs from the locked file's means the holder unlinked it
        // between this open and the lock, so a fresh file is tried, at most 64 times.
        struct stat named {};
        if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            close(fd);
            continue;
        }
        const std::string written = note + '\0';
        // Truncating first leaves no part of an older, longer note behind the new one.
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, written.data(), written.size(), 0) != static_cast<ssize_t>(written.size())) {
            text = "cannot write the lock file: '" + folder + "/" + name + "'";
            unlinkat(dir, name.c_str(), 0);
            close(fd);
            close(dir);
            return Outcome::Failed;
        }
        // Both descriptors are listed so that a forked child closes them.
        list.Add(fd);
        list.Add(dir);
        folder_ = dir;
        file_ = fd;
        name_ = name;
        owner_ = getpid();
        return Outcome::Taken;
    }
    close(dir);
    text = "the lock file keeps being replaced: '" + folder + "/" + name + "'";
    return Outcome::Failed;
}

void ModuleLock::Release() {
    if (file_ < 0)
        return;
    // In a forked child the pid differs, and the fork handler has already closed these descriptors
    // there, so the child only forgets them. The name is unlinked while the lock is still held: a
    // waiter that then locks the old file fails the name check in Take and tries again.
    if (owner_ == getpid()) {
        LockListGuard list;
        unlinkat(folder_, name_.c_str(), 0);  // before the lock goes
        list.Remove(file_);
        list.Remove(folder_);
        close(file_);
        close(folder_);
    }
    file_ = -1;
    folder_ = -1;
    owner_ = 0;
}

}  // namespace qel::bench
