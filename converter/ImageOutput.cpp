/*
 * Writes the image so that a regular output is replaced only when complete. Open creates a
 * temporary beside the target, Commit closes it and renames it over the target, and Abandon, a
 * failed Commit or the destructor clean up through Drop.
 */
#include "converter/ImageOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

CImageOutput::CImageOutput(std::string path) : path_(std::move(path)) {}

CImageOutput::~CImageOutput() {
    if (stream_)
        Abandon();
}

std::FILE* CImageOutput::Open() {
    struct stat st {};
    existed_ = stat(path_.c_str(), &st) == 0;
    if (existed_ && !S_ISREG(st.st_mode)) {
        // A device or FIFO is the place to write, not a file to replace.
        stream_ = std::fopen(path_.c_str(), "wb");
        return stream_;
    }
    target_ = path_;
    // A replaced file keeps its permission bits. A new one gets 0666 less the umask, which can
    // only be read by setting it and restoring it at once.
    mode_t mode = 0666;
    if (existed_) {
        // Replaced only where it could have been overwritten.
        if (access(path_.c_str(), W_OK) != 0)
            return nullptr;
        char resolved[PATH_MAX];
        // A symlinked output is resolved, so the rename replaces the file it names and keeps the
        // link.
        if (!realpath(path_.c_str(), resolved))
            return nullptr;
        target_ = resolved;
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // The temporary sits beside the target so the rename stays on one file system: "out/img" gives
    // "out/.img.XXXXXX".
    std::string pattern = folder + "." + name + ".XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    temporary_ = pattern;
    // mkostemp creates the file with mode 0600, so fchmod applies the wanted mode.
    stream_ = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!stream_) {
        close(fd);
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    return stream_;
}

bool CImageOutput::Commit() {
    std::FILE* stream = std::exchange(stream_, nullptr);
    const bool closed = std::fclose(stream) == 0;
    // With no temporary (a device or FIFO), closing is all there is to do.
    if (temporary_.empty())
        return closed;
    if (closed && rename(temporary_.c_str(), target_.c_str()) == 0) {
        temporary_.clear();
        return true;
    }
    // The errno from fclose or rename outlives Drop's own calls for the caller.
    const int reason = errno;
    Drop();
    errno = reason;
    return false;
}

void CImageOutput::Abandon() {
    if (std::FILE* stream = std::exchange(stream_, nullptr))
        std::fclose(stream);
    Drop();
}

void CImageOutput::Drop() {
    if (temporary_.empty())
        return;
    // A new output is emptied and renamed into place, leaving an empty file; if either step fails,
    // the temporary is removed.
    if (existed_) {
        unlink(temporary_.c_str());
    } else if (truncate(temporary_.c_str(), 0) != 0 || rename(temporary_.c_str(), target_.c_str()) != 0) {
        unlink(temporary_.c_str());
    }
    temporary_.clear();
}
