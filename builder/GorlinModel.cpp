/*
 * Holds the state behind the builder dialog: the TIM targets with their check marks, whether the
 * input is a .dat file, the device name read from a bit file, and which source and SBF file the
 * shown information belongs to. LoadTargets fills the targets from the TIM database. InputChanged
 * and ReadSbfToShow read files through the shared sbf_ object, and MakeBuildRequest gathers
 * everything for Build, which hands it to sbf_. The parsing and naming helpers use no member
 * state.
 */
#include "builder/GorlinModel.h"

#include "ModuleIdentity.h"
#include "QelTimInfo.h"
#include "platform/FileExtension.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>

bool CGorlinModel::IsListedTimType(int timType) {
    return qel::module::IsTimCode(static_cast<uint32_t>(timType));
}

// Parses like atoi: leading whitespace, one optional sign, then decimal digits up to the first
// other character. For example "  -12abc" gives -12, while text with no digits, such as "" or "+",
// gives fallback. Overlong numbers clamp to INT_MAX or INT_MIN.
int CGorlinModel::LeadingNumber(std::string_view text, int fallback) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // Past INT_MAX the value only saturates; keep reading the digits.
        if (value <= INT_MAX)
            value = value * 10 + (text[i] - '0');
    }
    if (digits == 0)
        return fallback;
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Major goes in the high 16 bits and minor in the low 16, each cut to 16 bits: "2" and "5" give
// 0x00020005. An empty major counts as 1, so two empty edits give 0x00010000.
uint32_t CGorlinModel::VersionFromEdits(std::string_view major, std::string_view minor) {
    int high = LeadingNumber(major, 1);
    const int low = LeadingNumber(minor, 0);
    if (high == 0 && low == 0)
        high = 1;  // version 0.0 is not a version
    return (static_cast<uint32_t>(high) & 0xFFFF) << 16 | (static_cast<uint32_t>(low) & 0xFFFF);
}

// For "/d/v1.2/core.top.bit", "dev" and 0x00020005 the result is "/d/v1.2/core_devv2p5.sbf"; an
// empty input gives an empty name.
std::string CGorlinModel::GenerateName(std::string_view input, std::string_view device,
                                       uint32_t version) {
    if (input.empty())
        return {};
    // Cut at the first point of the file name: a point in a folder name
    // ("/home/j.smith/", "v1.2/", "../") belongs to the folder.
    const size_t nameStart = input.find_last_of("/\\") + 1;  // 0 without a folder
    const std::string_view base = input.substr(0, input.find('.', nameStart));
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "v%up%u.sbf", static_cast<unsigned>(version >> 16),
                  static_cast<unsigned>(version & 0xFFFF));
    std::string name(base);
    name += '_';
    name += device;
    name += numbers;
    return name;
}

// Skips the first line and any blank lines or spaces, then takes the next line up to a carriage
// return or the end of the text. It strips trailing digits and then trailing letters, so
// "dev100xy20" gives "dev100". Text without a line feed gives an empty name.
std::string CGorlinModel::DeviceNameFromInfo(std::string_view info) {
    size_t begin = info.find('\n');
    if (begin == std::string_view::npos)
        return {};
    ++begin;
    while (begin < info.size() &&
           (info[begin] == '\n' || info[begin] == '\r' || info[begin] == ' '))
        ++begin;
    size_t end = info.find('\r', begin);
    if (end == std::string_view::npos)
        end = info.size();
    std::string_view line = info.substr(begin, end - begin);
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    while (!line.empty() && isDigit(line.back())) line.remove_suffix(1);   // speed / pin count
    while (!line.empty() && isLetter(line.back())) line.remove_suffix(1);  // package
    return std::string(line);
}

bool CGorlinModel::IsDatInput(std::string_view input) {
    return qel::platform::HasExtension(input, ".dat");
}

// Each target is inserted at the front, so targets_ holds the listed TIM types in reverse database
// order. Null records, records without a TimType and unlisted types are skipped. Each target keeps
// a pointer to its record.
void CGorlinModel::LoadTargets(const CQelTimInfo& database) {
    targets_.clear();
    const uint32_t count = database.Count();
    for (uint32_t i = 0; i < count; ++i) {
        const CQelTimRecord* record = database.At(i);
        if (!record)
            continue;
        int timType = 0;
        try {
            timType = record->GetInt("TimType", 0);
        } catch (const TimExc&) {
            continue;  // a description without a type cannot be a target
        }
        if (!IsListedTimType(timType))
            continue;
        const char* name = record->Name();
        targets_.insert(targets_.begin(),
                        GorlinTarget{name ? name : "", static_cast<uint32_t>(timType), record});
    }
}

// Indices run from last to first, undoing the reversal in LoadTargets: three targets give 2, 1, 0,
// which is database order.
std::vector<size_t> CGorlinModel::DisplayOrder() const {
    std::vector<size_t> order(targets_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
    return order;
}

void CGorlinModel::SetChecked(size_t index, bool checked) {
    if (index < targets_.size())
        targets_[index].checked = checked;
}

void CGorlinModel::UncheckAll() {
    for (GorlinTarget& target : targets_) target.checked = false;
}

// Checks exactly the targets whose type is in timTypes and unchecks all others.
void CGorlinModel::CheckTypes(const std::vector<uint32_t>& timTypes) {
    for (GorlinTarget& target : targets_)
        target.checked =
            std::find(timTypes.begin(), timTypes.end(), target.timType) != timTypes.end();
}

std::vector<uint32_t> CGorlinModel::CheckedTypes() const {
    std::vector<uint32_t> types;
    for (const GorlinTarget& target : targets_)
        if (target.checked)
            types.push_back(target.timType);
    return types;
}

// A .dat input keeps the last device name. For other input the name is replaced only when the bit
// file opens, so a failed open also leaves the previous name.
void CGorlinModel::InputChanged(const std::string& input) {
    datMode_ = IsDatInput(input);
    if (datMode_)
        return;
    if (sbf_.OpenBitFile(input.c_str()) == SBF_OK)
        deviceName_ = DeviceNameFromInfo(sbf_.ReadBitHeaderInfo());
}

// Returns null for an empty path or a file sbf_ cannot read. On success the targets are checked to
// match the file's TIM types before the description is returned.
std::optional<SbfDescriptor> CGorlinModel::ReadSbfToShow(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    SbfDescriptor descriptor;
    uint32_t formatWord = 0;
    if (sbf_.ReadSbf(path.c_str(), &descriptor, &formatWord) != SBF_OK)
        return std::nullopt;
    CheckTypes(descriptor.timTypes);
    return descriptor;
}

void CGorlinModel::RememberShown(std::string sourcePath, std::string sbfPath) {
    shownSource_ = std::move(sourcePath);
    shownSbf_ = std::move(sbfPath);
}

bool CGorlinModel::InfoIsStale(std::string_view input, std::string_view file) const {
    return input != shownSource_ || file != shownSbf_;
}

// Version and comment are filled only for bit input; for .dat input they keep the request's
// defaults.
GorlinBuildRequest CGorlinModel::MakeBuildRequest(const std::string& input,
                                                  const std::string& output, std::string_view major,
                                                  std::string_view minor,
                                                  const std::string& comment) const {
    GorlinBuildRequest request;
    request.fromDat = datMode_;
    request.input = input;
    request.output = output;
    request.timTypes = CheckedTypes();
    if (!datMode_) {
        request.version = VersionFromEdits(major, minor);
        request.comment = comment;
    }
    return request;
}

int CGorlinModel::Build(const GorlinBuildRequest& request) {
    if (request.fromDat)
        return sbf_.BuildFromDat(request.input.c_str(), request.output.c_str(), request.timTypes);
    return sbf_.BuildFromBit(request.input.c_str(), request.output.c_str(), request.version,
                             request.timTypes, request.comment);
}
