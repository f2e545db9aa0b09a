#include "engine/blocks/BlockFpga.h"

#include "engine/Exc.h"
#include "engine/blocks/BlockOwner.h"
#include "engine/formats/InputFile.h"
#include "engine/formats/SBFManage.h"
#include "platform/FileExtension.h"
#include "platform/TempFolder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace {
constexpr const char* kSource = "BlockFpga";
constexpr uint32_t kCommentField = sizeof(CBlockFpga::Record::comment);
constexpr uint32_t kNameField = sizeof(CBlockFpga::Record::fileName);

uint32_t ExtraSizeFor(size_t nameLength) {
    return kCommentField + static_cast<uint32_t>((nameLength + 4) & ~size_t{3});
}

// Copies at most field - 1 characters and terminates.
void CopyText(char* field, size_t fieldSize, const char* text, size_t length) {
    const size_t n = std::min(length, fieldSize - 1);
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text, n);
}

// The converted bitstream lives only until it has been read back.
class TempSbf {
  public:
    explicit TempSbf(uint32_t instance) {
        try {
            // One name per flash object: two processors may convert at once.
            path_ = qel::platform::PrivateTempPath("_tmp" + std::to_string(instance) + ".sdf");
        } catch (const std::exception&) {
            QEL_RAISE(ERR_CREATE_TEMP_FILE, kSource);
        }
        Remove();
    }
    ~TempSbf() { Remove(); }
    TempSbf(const TempSbf&) = delete;
    TempSbf& operator=(const TempSbf&) = delete;

    const char* Path() const { return path_.c_str(); }
    void Remove() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

  private:
    std::string path_;
};

bool ReadsAsSbf(CSBFManage& sbf, const char* path, SbfDescriptor* descriptor, uint32_t* format) {
    return sbf.ReadSbf(path, descriptor, format) == SBF_OK && descriptor->magic == SBF_MAGIC;
}

// Every configuration bitstream carries the sync word, on the wire or with
// each byte's bits reversed.
bool HasSyncWord(const std::vector<uint8_t>& bytes, size_t length) {
    static const uint8_t wire[] = {0xAA, 0x99, 0x55, 0x66};
    static const uint8_t reversed[] = {0x55, 0x99, 0xAA, 0x66};
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(length);
    return std::search(bytes.begin(), end, std::begin(wire), std::end(wire)) != end ||
           std::search(bytes.begin(), end, std::begin(reversed), std::end(reversed)) != end;
}

// What a file that is no SBF lacks to be the bitstream its name says it
// is; empty when it holds one. Any file would otherwise convert as a .dat.
std::string MissingBitstreamPart(const char* path) {
    if (qel::platform::HasExtension(path, ".sbf"))
        return "an SBF stack file with its header";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    if (qel::platform::HasExtension(path, ".bit")) {
        // Field 1 of length 9, then field 2 of length 1 that opens field 'a'.
        const bool header = bytes.size() >= 14 && bytes[0] == 0 && bytes[1] == 9 &&
                            bytes[11] == 0 && bytes[12] == 1 && bytes[13] == 'a';
        return header ? std::string() : "a Xilinx .bit file header";
    }
    const DatTrailer trailer = CSBFManage::FindDatTrailer(bytes.data(), bytes.size());
    const auto text = bytes.begin() + static_cast<std::ptrdiff_t>(trailer.start);
    const bool printable =
        trailer.valid && std::all_of(text, text + static_cast<std::ptrdiff_t>(trailer.text.size()),
                                     [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
    if (!printable)
        return "a .dat file ending in its text trailer";
    if (!HasSyncWord(bytes, trailer.dataLength))
        return "a .dat file whose data hold the configuration sync word 0xAA995566";
    return {};
}
}  // namespace

CBlockFpga::CBlockFpga(CBlockOwner* flash, uint32_t flashOffset) : CBlockAlign(flash, flashOffset) {
    header_.type = Type;
    ClearDataLength();
}

uint8_t* CBlockFpga::GetExtraHeader(uint32_t* size) {
    if (size)
        *size = sizeof(record_);
    return reinterpret_cast<uint8_t*>(&record_);
}

uint32_t CBlockFpga::GetExtraHeaderSize() const {
    return ExtraSizeFor(strnlen(record_.fileName, kNameField - 1));
}

void CBlockFpga::ReadExtraHeader(const uint8_t* extra) {
    // Only a damaged flash gives an extra header shorter than the comment and
    // an empty name, longer than the record, or a name without its NUL.
    const uint32_t dataOffset = header_.dataOffset;
    const uint32_t minimum = sizeof(BlockHeader) + ExtraSizeFor(0);
    const bool fits = dataOffset >= minimum && dataOffset - sizeof(BlockHeader) <= sizeof(record_);
    const uint32_t size = fits ? dataOffset - static_cast<uint32_t>(sizeof(BlockHeader)) : 0;
    if (!fits || !memchr(extra + kCommentField, 0, size - kCommentField)) {
        QEL_RAISE_FORMAT(ERR_NOT_VALID_BLOCK, kSource,
                         "Block at flash offset 0x%08X has a damaged extra header", flashOffset_);
    }
    std::memcpy(&record_, extra, size);
}

void CBlockFpga::SetBitstream(const char* path) {
    if (!path)
        QEL_RAISE(ERR_NO_FILENAME, kSource);
    if (!flash_)
        return;
    // The block keeps the name whole or not at all: a cut one names another file.
    if (strnlen(path, kNameField) >= kNameField) {
        QEL_RAISE_FORMAT(ERR_INVALID_PARAMETER, kSource, "File name longer than %u characters",
                         kNameField - 1);
    }
    const uint32_t timType = flash_->TimTypeCode();
    CheckInputFile(path, ERR_CANNOT_OPEN_FILE, kSource, MaxBitstreamFile);

    CSBFManage sbf;
    SbfDescriptor descriptor;
    uint32_t format = 0;
    if (!ReadsAsSbf(sbf, path, &descriptor, &format)) {
        // Not an SBF file: convert a .bit or .dat file for this TIM alone.
        if (const std::string missing = MissingBitstreamPart(path); !missing.empty()) {
            QEL_RAISE_FORMAT(ERR_CANNOT_OPEN_FILE, kSource, "Expected %s: %s", missing.c_str(),
                             path);
        }
        TempSbf temp(flash_->InstanceNumber());
        const std::vector<uint32_t> timTypes{timType};
        const int built = qel::platform::HasExtension(path, ".bit")
                              ? sbf.BuildFromBit(path, temp.Path(), 0x00010000, timTypes, "N/A")
                              : sbf.BuildFromDat(path, temp.Path(), timTypes);
        if (built != SBF_OK || !ReadsAsSbf(sbf, temp.Path(), &descriptor, &format)) {
            QEL_RAISE_FORMAT(ERR_CANNOT_OPEN_FILE, kSource, "File: %s", path);
        }
    }

    const auto& types = descriptor.timTypes;
    if (std::find(types.begin(), types.end(), timType) == types.end() &&
        flash_->Ask(QuestionWrongTim, reinterpret_cast<intptr_t>(path)) == 0) {
        return;
    }

    // Everything is taken into locals first: a file that fails half-way
    // leaves the block as it was.
    std::vector<uint8_t> payload;
    uint32_t length = 0;
    Record record{};
    try {
        length = descriptor.dataItems.PopU32();
        CopyText(record.fileName, kNameField, path, std::strlen(path));
        CopyText(record.comment, kCommentField, descriptor.comment.c_str(),
                 descriptor.comment.size());
        const uint64_t size = uint64_t{sizeof(BlockHeader)} +
                              ExtraSizeFor(strnlen(record.fileName, kNameField - 1)) + length;
        CheckAlignedSpace(size, kSource);
        payload = descriptor.dataItems.PopItem(length);
        // WriteData queues paddedLength bytes.
        payload.resize((length + 3) & ~3u, 0);
    } catch (const CStackException&) {
        // The stack code's own error would reach the caller as an unknown
        // exception: report it as the engine's.
        QEL_RAISE_FORMAT(ERR_CANNOT_READ_FILE, kSource, "File: %s", path);
    } catch (const std::bad_alloc&) {
        QEL_RAISE(ERR_ALLOCATE_MEMORY, kSource);
    }
    data_ = std::move(payload);
    header_.aux = format;
    header_.version = descriptor.version;
    record_ = record;
    SetDataLength(length);
    header_.writeTimeLow = 0;
    header_.writeTimeHigh = 0;
    SetModified(true);
}
