/*
 * Works out where the bench keeps its state and where its description comes from, checking an
 * explicit argument first, then environment variables, then the settings hives, then fixed
 * defaults. Every file read goes through ReadBoundedFile, which caps the size and refuses anything
 * that is not a regular file. LoadDescription resolves the description text, parses it, and may
 * swap its timing according to the environment. The realtime flag is read from the current user's
 * hive file, and stored faults are kept as a plain text file in the state folder.
 */
#include "Settings.h"

#include "platform/LockedFile.h"
#include "platform/RegFile.h"
#include "platform/SettingsHive.h"
#include "platform/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qel::bench {

namespace {

// An unset variable and one set to empty both yield "", so callers treat them alike.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// LocalMachine is tried before CurrentUser and the first non-empty value wins; a missing key or an
// empty value falls through to the next hive, and none at all yields "".
std::string Setting(const char* name) {
    for (auto hive : {platform::Hive::LocalMachine, platform::Hive::CurrentUser}) {
        auto key = platform::SettingsKey::Open(hive, kBenchSettingsKey, platform::KeyAccess::Read);
        std::string value;
        if (key && key->GetString(name, value) == platform::SettingsKey::kDone && !value.empty())
            return value;
    }
    return {};
}

}  // namespace

bool ReadBoundedFile(const std::string& path, size_t limit, std::string& out, std::string& error) {
    // Opened without blocking, so that a FIFO in its place is refused rather
    // than waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Directories, FIFOs and devices open fine but are refused here; each early return closes the
    // descriptor first.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "not a regular file";
        return false;
    }
    // Cheap check before reading: with a limit of 1000, a 1001-byte file is refused without
    // reading a byte.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        error = "larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    out.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
        // Checked again while reading because the file can grow after fstat, so the size bound
        // still holds.
        if (out.size() > limit) {
            close(fd);
            error = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
    close(fd);
    return true;
}

// The reason for a failure is dropped, so callers only learn whether the read succeeded.
bool ReadWholeFile(const std::string& path, std::string& out) {
    std::string error;
    return ReadBoundedFile(path, kMaxSettingsFileBytes, out, error);
}

// With nothing explicit, no environment override and no setting, HOME=/home/u gives
// /home/u/.local/share/qel4410/bench, and XDG_DATA_HOME takes precedence over HOME when set.
std::string ResolveStateFolder(const std::string& explicitFolder) {
    if (!explicitFolder.empty())
        return explicitFolder;
    std::string folder = Env("QEL4410_BENCH_STATE");
    if (!folder.empty())
        return folder;
    folder = Setting("State");
    if (!folder.empty())
        return folder;
    const std::string data = Env("XDG_DATA_HOME");
    if (!data.empty())
        return data + "/qel4410/bench";
    const std::string home = Env("HOME");
    if (!home.empty())
        return home + "/.local/share/qel4410/bench";
    return platform::PrivateTempPath("bench");
}

// `source` names where the text came from for later error messages; it is set to the file name
// before reading, so a failed read still reports which file it was.
bool ResolveDescriptionText(const std::string& text, const std::string& path, std::string& out,
                            std::string& source, std::string& error) {
    if (!text.empty()) {
        out = text;
        source = "(given text)";
        return true;
    }
    std::string file = path;
    if (file.empty())
        file = Env("QEL4410_BENCH");
    if (file.empty())
        file = Setting("Description");
    if (file.empty()) {
        out = DefaultDescriptionText();
        source = "(embedded default bench)";
        return true;
    }
    source = file;
    std::string why;
    if (!ReadBoundedFile(file, kMaxDescriptionBytes, out, why)) {
        error = "cannot read the bench description '" + file + "': " + why;
        return false;
    }
    return true;
}

// An unset or empty QEL4410_BENCH_TIMING keeps the description's own timing, "off" replaces it
// with a default Timing, and any other value fails the whole load.
std::optional<BenchDesc> LoadDescription(const std::string& text, const std::string& path,
                                         std::string& source, std::string& error) {
    std::string body;
    if (!ResolveDescriptionText(text, path, body, source, error))
        return std::nullopt;
    std::string why;
    auto desc = ParseDescription(body, why);
    if (!desc) {
        error = source + ": " + why;
        return std::nullopt;
    }
    const std::string timing = Env("QEL4410_BENCH_TIMING");
    if (timing == "off") {
        OverrideTiming(*desc, Timing{});
    } else if (timing == "realistic") {
        OverrideTiming(*desc, RealisticTiming());
    } else if (!timing.empty()) {
        error = "QEL4410_BENCH_TIMING must be 'off' or 'realistic', not '" + timing + "'";
        return std::nullopt;
    }
    return desc;
}

// Parses the hive file text directly; a missing file, a parse failure, or a missing key or value
// all mean false. The flag is on only for a DWORD equal to 1 or a binary value whose first byte is
// 1.
bool RealtimeRequested() {
    const std::string file =
        platform::HiveFilePath(platform::Hive::CurrentUser, platform::RegistryFolder());
    std::string bytes;
    if (!ReadWholeFile(file, bytes))
        return false;
    platform::RegParseError perr;
    auto doc = platform::ParseRegText(bytes, perr);
    if (!doc)
        return false;
    const auto* key = doc->FindKey(std::string("HKEY_CURRENT_USER\\") + kSettingsKey);
    if (!key)
        return false;
    const auto* value = platform::FindValue(*key, kRealtimeValue);
    if (!value)
        return false;
    if (auto dword = platform::RegDwordOf(*value))
        return *dword == 1;
    return value->type == platform::kRegBinary && !value->bytes.empty() && value->bytes[0] == 1;
}

// The module's image name is joined to the state folder as given.
std::string ImagePath(const std::string& stateFolder, const ModuleDesc& module) {
    return stateFolder + "/" + module.image;
}

std::string FaultsFilePath(const std::string& stateFolder) {
    return stateFolder + "/" + kFaultsFileName;
}

std::vector<StoredFault> ReadStoredFaults(const std::string& stateFolder) {
    std::vector<StoredFault> out;
    std::string text;
    if (!ReadWholeFile(FaultsFilePath(stateFolder), text))
        return out;
    std::istringstream in(text);
    std::string line;
    // Each line reads "board processor kind count". Lines that do not parse, name an unknown
    // fault, or carry a count that FaultCountProblem rejects are skipped silently, and extra
    // trailing words are ignored.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        StoredFault f;
        std::string kind;
        uint32_t count = 0;
        if (!(words >> f.board >> f.processor >> kind >> count))
            continue;
        auto fault = FaultFromName(kind);
        if (!fault || !FaultCountProblem(*fault, count).empty())
            continue;
        f.setting = {*fault, count};
        out.push_back(f);
    }
    return out;
}

bool WriteStoredFaults(const std::string& stateFolder, const std::vector<StoredFault>& faults) {
    if (!platform::MakeFolders(stateFolder))
        return false;
    const std::string path = FaultsFilePath(stateFolder);
    // An empty list removes the file instead of writing an empty one, and reports success whether
    // or not a file existed.
    if (faults.empty()) {
        std::remove(path.c_str());
        return true;
    }
    std::ofstream out(path, std::ios::trunc);
    for (const auto& f : faults)
        out << f.board << ' ' << f.processor << ' ' << FaultName(f.setting.fault) << ' '
            << f.setting.count << '\n';
    // Success is judged by the stream state after all lines are written.
    return static_cast<bool>(out);
}

}  // namespace qel::bench
