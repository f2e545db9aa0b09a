#include "platform/PrivateLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace qel::platform {

namespace {

// Descriptors of the locks this process holds. A forked child closes them
// before it runs anything: Linux has no close-on-fork, and a child holding a
// copy would keep its parent's lock alive after the parent let go.
pthread_mutex_t g_heldMutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<int>* g_held = nullptr;

void BeforeFork() {
    pthread_mutex_lock(&g_heldMutex);
}
void AfterForkInParent() {
    pthread_mutex_unlock(&g_heldMutex);
}
void AfterForkInChild() {
    if (g_held) {
        for (int fd : *g_held) close(fd);
        g_held->clear();
    }
    pthread_mutex_unlock(&g_heldMutex);
}

// Held while a lock descriptor is made or closed, so that no fork in another
// thread copies one the list does not show yet.
class HeldListGuard {
  public:
    HeldListGuard() {
        static std::once_flag once;
        std::call_once(once, [] {
            g_held = new std::vector<int>();  // never freed: forks may come during exit
            pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        });
        pthread_mutex_lock(&g_heldMutex);
    }
    ~HeldListGuard() { pthread_mutex_unlock(&g_heldMutex); }
    HeldListGuard(const HeldListGuard&) = delete;
    HeldListGuard& operator=(const HeldListGuard&) = delete;

    void Remember(int fd) { g_held->push_back(fd); }
    void Forget(int fd) { g_held->erase(std::remove(g_held->begin(), g_held->end(), fd), g_held->end()); }
};

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// The exclusive lock on the whole file, not waiting. False with errno
// EAGAIN (or EACCES) when another holder has it.
bool TryLockWhole(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    do {
        rc = fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::string ReadNote(int fd) {
    char text[256] = {};
    const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    if (n <= 0)
        return {};
    return std::string(text, strnlen(text, static_cast<size_t>(n)));
}

bool WriteNote(int fd, const std::string& note) {
    if (ftruncate(fd, 0) != 0)
        return false;
    const char* data = note.c_str();
    size_t left = note.size() + 1;  // the NUL too
    off_t offset = 0;
    while (left > 0) {
        const ssize_t n = pwrite(fd, data, left, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        offset += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Every holder that lets go removes the file, so a file found after the
// lock was taken may be gone or replaced by then; a few turns settle it.
constexpr int kTakeAttempts = 64;

}  // namespace

int OpenPrivateFolder(const std::string& path, std::string& why) {
    if (path.empty() || path[0] != '/') {
        why = "lock folder not an absolute path: " + Quoted(path);
        return -1;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::string("cannot create the lock folder (") + std::strerror(errno) + "): " + Quoted(path);
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            why = "lock folder is a symbolic link: " + Quoted(path);
        else if (error == ENOTDIR)
            why = "lock folder is not a folder: " + Quoted(path);
        else
            why = std::string("cannot open the lock folder (") + std::strerror(error) + "): " + Quoted(path);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = std::string("cannot inspect the lock folder (") + std::strerror(errno) + "): " + Quoted(path);
    } else if (st.st_uid != geteuid()) {
        why = "lock folder belongs to user " + std::to_string(st.st_uid) + ": " + Quoted(path);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "lock folder is writable by other users: " + Quoted(path);
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

PrivateLock::Outcome PrivateLock::TryTake(const std::string& folder, const std::string& name,
                                          const std::string& note, std::string& reason) {
    Release();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        reason = "not a plain lock file name: " + Quoted(name);
        return Outcome::Failed;
    }
    HeldListGuard held;
    const int dir = OpenPrivateFolder(folder, reason);
    if (dir < 0)
        return Outcome::Failed;
    const std::string path = folder + "/" + name;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        // O_NONBLOCK: a FIFO planted under the name must not stop us here.
        const int fd = openat(dir, name.c_str(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0) {
            const int error = errno;
            reason = (error == ELOOP    ? std::string("lock file is a symbolic link")
                      : error == EISDIR ? std::string("lock file is a folder")
                                        : std::string("cannot open the lock file (") +
                                              std::strerror(error) + ")") +
                     ": " + Quoted(path);
            close(dir);
            return Outcome::Failed;
        }
        struct stat opened {};
        const char* wrong = nullptr;
        if (fstat(fd, &opened) != 0)
            wrong = "cannot be inspected";
        else if (!S_ISREG(opened.st_mode))
            wrong = "is not a plain file";
        else if (opened.st_uid != geteuid())
            wrong = "belongs to another user";
        else if (opened.st_nlink > 1)
            wrong = "has other names (hard links)";
        if (wrong) {
            reason = std::string("lock file ") + wrong + ": " + Quoted(path);
            close(fd);
            close(dir);
            return Outcome::Failed;
        }
        if (!TryLockWhole(fd)) {
            const int error = errno;
            if (error == EAGAIN || error == EACCES) {
                reason = ReadNote(fd);
                close(fd);
                close(dir);
                return Outcome::Held;
            }
            reason = std::string("cannot lock the lock file (") + std::strerror(error) + "): " + Quoted(path);
            close(fd);
            close(dir);
            return Outcome::Failed;
        }
        // The holder before us may have removed this file as it let go, and
        // someone else may have made a new one since: ours must still be the
        // one under the name.
        struct stat named {};
        if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
            close(fd);
            continue;
        }
        if (!WriteNote(fd, note)) {
            reason = std::string("cannot write the lock file (") + std::strerror(errno) + "): " + Quoted(path);
            unlinkat(dir, name.c_str(), 0);
            close(fd);
            close(dir);
            return Outcome::Failed;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        held.Remember(fd);
        held.Remember(dir);
        folder_ = dir;
        file_ = fd;
        name_ = name;
        owner_ = getpid();
        return Outcome::Taken;
    }
    close(dir);
    reason = "lock file keeps being replaced: " + Quoted(path);
    return Outcome::Failed;
}

bool PrivateLock::IsHeld() const {
    return file_ >= 0 && owner_ == getpid();
}

void PrivateLock::Release() {
    if (file_ < 0)
        return;
    if (owner_ == getpid()) {
        HeldListGuard held;
        // Removed before the lock goes: whoever opened this file meanwhile
        // finds it gone from the folder once they hold it, and starts again.
        unlinkat(folder_, name_.c_str(), 0);
        held.Forget(file_);
        held.Forget(folder_);
        close(file_);
        close(folder_);
    }
    file_ = -1;
    folder_ = -1;
    name_.clear();
    owner_ = 0;
}

}  // namespace qel::platform
