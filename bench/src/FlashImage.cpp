/*
 * Reads and writes a module's flash kept as an image file, guarding it with the object's mutex and
 * an advisory file lock. Read takes the mutex and a shared file lock for one read. A Session holds
 * the mutex for its whole life and an exclusive file lock from construction to destruction. A
 * session first grows a short file with 0xFF so that writes land inside a file of full flash size,
 * while reads past the file's end, or with no file at all, return 0xFF. Each failure goes through
 * FailedLocked, which keeps the reason for Problem and Session::Problem.
 */
#include "FlashImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qel::bench {

namespace {
// Writes go out in pieces of 256 KiB, so growing or filling a large flash never needs a buffer as
// big as the whole flash.
constexpr uint32_t kChunk = 256 * 1024;
}

FlashImage::FlashImage(std::string path, uint32_t size, uint32_t sectorSize)
    : path_(std::move(path)), size_(size), sectorSize_(sectorSize) {}

// A file already open read-only is opened again when create is asked for, so a later writer can
// get write access. A read-only open is tried only for readers, never when create is set.
bool FlashImage::OpenLocked(bool create) {
    if (file_.IsOpen() && (writable_ || !create))
        return true;
    if (file_.Open(path_, create)) {
        writable_ = true;
        return true;
    }
    if (!create && file_.OpenReadOnly(path_)) {
        writable_ = false;
        return true;
    }
    return false;
}

// An errno of 0 at this point becomes EIO, so problem_ never carries a "success" text. Callers set
// errno to 0 before the call that may fail so that a stale value is not reported.
bool FlashImage::FailedLocked(const char* what) {
    const int error = errno != 0 ? errno : EIO;
    // The reason first: hosts may keep only the start of the text.
    // LockedFile refuses anything but a regular file with EINVAL.
    problem_ = std::string("the flash image cannot be ") + what + ": " +
               (error == EINVAL ? "not a regular file" : std::strerror(error)) + " (" + path_ + ")";
    return false;
}

// The caller holds mu_ and a file lock. have is the smaller of the file size and the flash size:
// with a 1 MiB flash, a 64 KiB file and 16 bytes read at offset 65,528, 8 bytes come from the file
// and 8 are set to 0xFF.
bool FlashImage::ReadLocked(uint32_t offset, void* buffer, uint32_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    errno = 0;
    const int64_t fileSize = file_.IsOpen() ? file_.Size() : 0;
    if (fileSize < 0)
        return FailedLocked("read");
    const uint64_t have = std::min<uint64_t>(static_cast<uint64_t>(fileSize), size_);
    uint32_t fromFile = 0;
    if (offset < have)
        fromFile = static_cast<uint32_t>(std::min<uint64_t>(length, have - offset));
    // When fromFile is 0 nothing is read, so a file that is not open reads as fully erased.
    if (fromFile && !file_.ReadAt(offset, out, fromFile))
        return FailedLocked("read");
    std::memset(out + fromFile, 0xFF, length - fromFile);
    return true;
}

bool FlashImage::Read(uint32_t offset, void* buffer, uint32_t length) {
    // offset + length is summed in 64 bits, so a range that would wrap past 32 bits is refused
    // instead of read.
    if (uint64_t{offset} + length > size_)
        return false;
    if (length == 0)
        return true;
    std::lock_guard lock(mu_);
    errno = 0;
    if (!OpenLocked(false)) {
        // Only a missing file counts as erased flash; every other failure to open is reported
        // through Problem.
        if (errno != ENOENT)
            return FailedLocked("read");
        // No image yet: an erased flash.
        std::memset(buffer, 0xFF, length);
        return true;
    }
    if (!file_.Lock(platform::LockedFile::Mode::Shared))
        return FailedLocked("read");
    const bool ok = ReadLocked(offset, buffer, length);
    file_.Unlock();
    return ok;
}

std::string FlashImage::Problem() {
    std::lock_guard lock(mu_);
    return problem_;
}

// lock_ takes mu_ in the initializer, so the session holds the mutex until it is destroyed, even
// when ok_ stays false. A file that opened only read-only fails the session because it cannot be
// written.
FlashImage::Session::Session(FlashImage& image) : image_(image), lock_(image.mu_) {
    errno = 0;
    if (!image_.OpenLocked(true) || !image_.writable_) {
        image_.FailedLocked("written");
        return;
    }
    if (!image_.file_.Lock(platform::LockedFile::Mode::Exclusive)) {
        image_.FailedLocked("written");
        return;
    }
    // A new or short file grows to the flash size with erased bytes, so the
    // file always shows the whole flash.
    const int64_t have = image_.file_.Size();
    if (have < 0) {
        image_.FailedLocked("written");
        return;
    }
    if (static_cast<uint64_t>(have) < image_.size_) {
        std::vector<uint8_t> ff(kChunk, 0xFF);
        uint64_t at = static_cast<uint64_t>(have);
        while (at < image_.size_) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, image_.size_ - at));
            errno = 0;
            if (!image_.file_.WriteAt(at, ff.data(), n)) {
                image_.FailedLocked("written");
                return;
            }
            at += n;
        }
    }
    ok_ = true;
}

FlashImage::Session::~Session() {
    // The file lock is released here, and lock_'s destructor releases mu_ after this body has run.
    if (image_.file_.IsOpen())
        image_.file_.Unlock();
}

bool FlashImage::Session::Read(uint32_t offset, void* buffer, uint32_t length) {
    // Every session operation refuses to act when the constructor failed, so no write ever reaches
    // a file that is not locked.
    if (!ok_ || uint64_t{offset} + length > image_.size_)
        return false;
    return image_.ReadLocked(offset, buffer, length);
}

bool FlashImage::Session::Write(uint32_t offset, const void* buffer, uint32_t length) {
    if (!ok_ || uint64_t{offset} + length > image_.size_)
        return false;
    errno = 0;
    // FailedLocked records the reason and returns false, so a failed write still yields false.
    return image_.file_.WriteAt(offset, buffer, length) || image_.FailedLocked("written");
}

bool FlashImage::Session::Fill(uint32_t offset, uint8_t value, uint32_t length) {
    if (!ok_ || uint64_t{offset} + length > image_.size_)
        return false;
    // The block is sized min(length, kChunk), so a 1 KiB fill allocates 1 KiB. A zero length
    // allocates nothing and writes nothing.
    std::vector<uint8_t> block(std::min(length, kChunk), value);
    while (length > 0) {
        const uint32_t n = std::min<uint32_t>(length, kChunk);
        errno = 0;
        if (!image_.file_.WriteAt(offset, block.data(), n))
            return image_.FailedLocked("written");
        offset += n;
        length -= n;
    }
    return true;
}

bool FlashImage::Session::Sync() {
    if (!ok_)
        return false;
    errno = 0;
    // Sync must succeed before a programmer command reports completion.
    return image_.file_.Sync() || image_.FailedLocked("written");
}

}  // namespace qel::bench
