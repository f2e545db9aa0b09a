/*
 * Reads an executable object file, from a path or from bytes in memory, and writes its loadable
 * sections as a boot image in one of two formats. The constructor checks the file header, optional
 * header and whole section table and keeps them in headers_, while section data is read on demand
 * through ReadAt. The writers reserve section addresses in a CMemory, then emit header words,
 * length-and-address records with their data, and an end marker.
 */
#include "converter/ObjectFile.h"

#include "QELExc.h"
#include "QelDrvErrors.h"
#include "converter/Memory.h"
#include "include/ComportImageFormat.h"
#include "include/LittleEndian.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

using qel::GetLe16;
using qel::GetLe32;

namespace {

constexpr const char* kSource = "qeldrv\\objectfile";

[[noreturn]] void Raise(uint32_t code, uint32_t line) {
    throw QelExcept(code, line, kSource, qel::drv::ErrorText(code));
}

// Rounds up to a multiple of four in 64 bits, so 5 gives 8 and 8 stays 8. Check keeps loadable
// sizes at most UINT32_MAX - 3, so the result never wraps.
uint32_t RoundedLength(uint32_t size) {
    return static_cast<uint32_t>((uint64_t{size} + 3) & ~uint64_t{3});
}

// Writes the words little-endian in one fwrite. The buffer holds eight words, and callers pass at
// most six.
bool PutWords(std::FILE* out, std::initializer_list<uint32_t> words) {
    uint8_t bytes[8 * 4];
    size_t n = 0;
    for (uint32_t w : words) {
        qel::PutLe32(bytes + n, w);
        n += 4;
    }
    return std::fwrite(bytes, 1, n, out) == n;
}

}  // namespace

CObjectFile::CObjectFile(const char* path) {
    // Only a regular file, judged on the open descriptor: a folder opens for
    // reading but has no size, a FIFO would block.
    fd_ = open(path ? path : "", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        Raise(qel::drv::kErrCoffOpen, __LINE__);
    }
    // Device and inode let IsFile tell whether another path names this same file.
    device_ = st.st_dev;
    inode_ = st.st_ino;
    fileSize_ = static_cast<uint64_t>(st.st_size);
    try {
        Check();
    } catch (...) {
        close(fd_);
        throw;
    }
}

CObjectFile::CObjectFile(std::vector<uint8_t> image) : image_(std::move(image)) {
    fileSize_ = image_.size();
    Check();
}

CObjectFile::~CObjectFile() {
    if (fd_ >= 0)
        close(fd_);
}

bool CObjectFile::IsFile(const std::string& path) const {
    struct stat st {};
    return fd_ >= 0 && stat(path.c_str(), &st) == 0 && st.st_dev == device_ &&
           st.st_ino == inode_;
}

// Returns the number of bytes read, fewer only at the end of the data, or -1 on a read error. File
// reads retry after short reads and EINTR.
int64_t CObjectFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t n) const {
    if (fd_ < 0) {
        const size_t available = offset < image_.size() ? image_.size() - offset : 0;
        const size_t count = std::min(n, available);
        if (count)
            std::memcpy(buffer, image_.data() + offset, count);
        return static_cast<int64_t>(count);
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd_, buffer + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

void CObjectFile::Check() {
    headers_.resize(kFileHeaderSize);
    if (fileSize_ < kFileHeaderSize || ReadAt(0, headers_.data(), kFileHeaderSize) != kFileHeaderSize)
        Raise(qel::drv::kErrCoffHeaderSize, __LINE__);
    // The optional header's size is the 16-bit word at byte 16, and the section count is the word
    // at byte 2. A missing optional header gets its own error code.
    const uint32_t optionalSize = GetLe16(headers_.data() + 16);
    if (optionalSize == 0)
        Raise(qel::drv::kErrCoffNoOptionalHeader, __LINE__);
    if (optionalSize != kOptionalHeaderSize)
        Raise(qel::drv::kErrCoffHeaderSize, __LINE__);
    const uint64_t tableStart = kFileHeaderSize + kOptionalHeaderSize;
    const uint64_t tableSize = uint64_t{kSectionHeaderSize} * GetLe16(headers_.data() + 2);
    if (!qel::InsideImage(tableStart, tableSize, fileSize_))
        Raise(qel::drv::kErrCoffHeaderSize, __LINE__);
    // At most 65535 section headers: the only part held whole.
    headers_.resize(static_cast<size_t>(tableStart + tableSize));
    const int64_t rest = static_cast<int64_t>(headers_.size() - kFileHeaderSize);
    if (ReadAt(kFileHeaderSize, headers_.data() + kFileHeaderSize, static_cast<size_t>(rest)) !=
        rest)
        Raise(qel::drv::kErrCoffHeaderSize, __LINE__);
    // Only loadable sections must have their data inside the file, because only their data is ever
    // read.
    for (int i = 0; i < GetSectionCount(); ++i) {
        const Section s = GetSection(i);
        // Rounded up to whole words, the size must still fit a length word.
        if (IsLoadable(i) &&
            (!qel::InsideImage(s.rawDataOffset, s.size, fileSize_) || s.size > UINT32_MAX - 3)) {
            throw QelExcept(qel::drv::kErrCoffSectionOutside, __LINE__, kSource,
                            kSectionOutsideText, static_cast<uint32_t>(i));
        }
    }
}

bool CObjectFile::IsExecutable() const {
    return (GetLe16(headers_.data() + 18) & kExecutable) != 0;
}

int CObjectFile::GetSectionCount() const {
    return GetLe16(headers_.data() + 2);
}

// Reads four little-endian words at bytes 8, 16, 20 and 40 of section header i, where i must be
// below GetSectionCount().
CObjectFile::Section CObjectFile::GetSection(int i) const {
    const uint8_t* h = headers_.data() + kFileHeaderSize + kOptionalHeaderSize +
                       static_cast<size_t>(i) * kSectionHeaderSize;
    return Section{GetLe32(h + 8), GetLe32(h + 16), GetLe32(h + 20), GetLe32(h + 40)};
}

bool CObjectFile::IsLoadable(int i) const {
    const Section s = GetSection(i);
    return s.rawDataOffset != 0 && s.size != 0 && (s.flags & kNotLoaded) == 0;
}

// The entry point is the word at byte 16 of the optional header.
uint32_t CObjectFile::GetEntryPoint() const {
    return GetLe32(headers_.data() + kFileHeaderSize + 16);
}

void CObjectFile::ReserveSections(CMemory& memory, bool loadableOnly) const {
    for (int i = 0; i < GetSectionCount(); ++i) {
        const Section s = GetSection(i);
        // With loadableOnly false, sections that have a size but no file data are reserved too.
        const bool placed = loadableOnly ? IsLoadable(i) : s.size != 0 && !(s.flags & kNotLoaded);
        if (placed)
            memory.Reserve(s.size, s.loadAddress);
    }
}

bool CObjectFile::WriteData(std::FILE* out, const Section& s, uint32_t from,
                            uint32_t length) const {
    // Checked when the file was read: the section's size bytes are inside;
    // the rounding bytes after them may lie past the end, and are then 0.
    static constexpr size_t kPiece = size_t{1} << 20;
    // The buffer is at most 1 MiB however long the section is, and never longer than length.
    std::vector<uint8_t> piece(std::min<size_t>(kPiece, length));
    uint64_t offset = uint64_t{s.rawDataOffset} + from;
    const uint64_t dataEnd = uint64_t{s.rawDataOffset} + s.size;
    for (uint32_t left = length; left > 0;) {
        const size_t n = std::min<size_t>(piece.size(), left);
        const int64_t got = ReadAt(offset, piece.data(), n);
        if (got < 0)
            return false;
        // A file that shrank since its headers were checked is not padded.
        if (offset + static_cast<uint64_t>(got) < std::min<uint64_t>(offset + n, dataEnd))
            return false;
        // Take a 6-byte section written as 8 from a file that ends right after its data: the read
        // gets 6 bytes, passes the test, and 2 zero bytes are added. A read of only 4 bytes fails.
        std::fill(piece.begin() + got, piece.begin() + static_cast<std::ptrdiff_t>(n), 0);
        if (std::fwrite(piece.data(), 1, n, out) != n)
            return false;
        offset += n;
        left -= static_cast<uint32_t>(n);
    }
    return true;
}

// The executable flag is checked before the CMemory for timType is made, so a non-executable file
// raises that error first.
bool CObjectFile::WriteNewFormat(const char* timType, std::FILE* out) const {
    if (!IsExecutable())
        Raise(qel::drv::kErrCoffNotExecutable, __LINE__);
    CMemory memory(timType);
    return WriteNewFormat(memory, out);
}

bool CObjectFile::WriteOldFormat(const char* timType, std::FILE* out) const {
    if (!IsExecutable())
        Raise(qel::drv::kErrCoffNotExecutable, __LINE__);
    CMemory memory(timType);
    return WriteOldFormat(memory, out);
}

bool CObjectFile::WriteNewFormat(CMemory& memory, std::FILE* out) const {
    if (!IsExecutable())
        Raise(qel::drv::kErrCoffNotExecutable, __LINE__);
    ReserveSections(memory, true);
    uint32_t loader = 0;
    // Room for the boot loader is taken above the reserved sections. Its address is then rounded
    // up by a mask, which needs kBootLoaderAlign to be a power of two: were it 16, 0x1234 would
    // become 0x1240.
    if (!memory.AllocateHigh(qel::comport::kBootLoaderReserve, &loader))
        Raise(qel::drv::kErrCoffBootLoader, __LINE__);
    const uint32_t align = qel::comport::kBootLoaderAlign;
    loader = (loader + align - 1) & ~(align - 1);

    bool ok = PutWords(out, {qel::comport::kNewMarker, loader});
    for (int i = 0; ok && i < GetSectionCount(); ++i) {
        if (!IsLoadable(i))
            continue;
        const Section s = GetSection(i);
        uint32_t length = RoundedLength(s.size);
        uint32_t address = s.loadAddress;
        uint32_t from = 0;
        while (ok && length > 0) {
            // A section longer than kMaxRecord is split into records of that length, each with its
            // own address; the last one may be shorter.
            const uint32_t record = std::min(length, qel::comport::kMaxRecord);
            ok = PutWords(out, {record, address}) && WriteData(out, s, from, record);
            address += record;
            from += record;
            length -= record;
        }
    }
    // A zero length followed by the entry point ends the image.
    return ok && PutWords(out, {0, GetEntryPoint()});
}

bool CObjectFile::WriteOldFormat(CMemory& memory, std::FILE* out) const {
    if (!IsExecutable())
        Raise(qel::drv::kErrCoffNotExecutable, __LINE__);
    // A section without file data is still placed in the old format.
    ReserveSections(memory, false);
    // The old header carries the entry point itself, and each section goes out as one record,
    // however long.
    bool ok = PutWords(
        out, {qel::comport::kOldMarker, qel::comport::kOldBusControl, qel::comport::kOldBusControl,
              qel::comport::kOldLoaderVersion, GetEntryPoint(), 0});
    for (int i = 0; ok && i < GetSectionCount(); ++i) {
        if (!IsLoadable(i))
            continue;
        const Section s = GetSection(i);
        const uint32_t length = RoundedLength(s.size);
        ok = PutWords(out, {length, s.loadAddress}) && WriteData(out, s, 0, length);
    }
    // A single zero word ends the old image.
    return ok && PutWords(out, {0});
}
