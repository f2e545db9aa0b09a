/*
 * Keeps settings as keys and values in text hive files, one per hive in a per-user folder, with
 * read-only system hives consulted beneath the local-machine file. Every read loads and parses the
 * file afresh. Every change takes an exclusive flock on a sibling .lock file, reloads the file,
 * edits the document and writes it back through a temporary file renamed over the hive.
 * SettingsKey::Open builds the key name and resolves the file; the key it returns carries only the
 * path, the key's spelling and whether it may write, so each later Get or Set goes back to disk. A
 * hive's problems are told once per file, and the last write error of each file is kept for
 * HiveWriteProblem.
 */
#include "platform/SettingsHive.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/RegFile.h"

namespace qel::platform {

namespace {

// Examples: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string ParentFolder(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// A hive kept elsewhere behind a symbolic link is written where it lives,
// so the link survives the rename.
std::string ResolveLink(const std::string& file) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return file;
    // realpath follows every link on the way; when it fails, the link's own path is kept.
    char resolved[PATH_MAX];
    if (realpath(file.c_str(), resolved) == nullptr)
        return file;
    return resolved;
}

// Only the first problem for each path is printed during the life of the process. Later ones are
// dropped, even when they differ.
void ReportOnce(const std::string& file, const std::string& problem) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert(file).second)
            return;
    }
    // One write, so that reports of parallel threads do not interleave.
    const std::string text = "qel4410: settings hive " + file + ": " + problem +
                             "; the file is left unchanged and its settings are read-only.\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

enum class LoadResult { Loaded, Missing, Unusable };

// A fresh read of the hive; Missing leaves an empty document.
LoadResult Load(const std::string& file, RegDocument& doc) {
    // Emptied first, so every failing return leaves the document empty.
    doc = RegDocument{};
    // Without blocking, and judged by the open descriptor: a FIFO in the
    // hive's place is refused at once, and no swap after a check slips by.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return LoadResult::Missing;
        ReportOnce(file, std::string("cannot be read (") + std::strerror(errno) + ")");
        return LoadResult::Unusable;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxHiveBytes) {
        close(fd);
        ReportOnce(file, !S_ISREG(st.st_mode)
                             ? std::string("is not a regular file")
                             : "is larger than " + std::to_string(kMaxHiveBytes >> 20) + " MiB");
        return LoadResult::Unusable;
    }
    // Blocking reads are restored once the file is known to be a regular file.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string bytes;
    char buffer[16384];
    // Stops once more than kMaxHiveBytes are held. A file that grew after fstat therefore still
    // ends as Unusable instead of being read without bound.
    while (bytes.size() <= static_cast<size_t>(kMaxHiveBytes)) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            ReportOnce(file, std::string("cannot be read (") + std::strerror(error) + ")");
            return LoadResult::Unusable;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (bytes.size() > static_cast<size_t>(kMaxHiveBytes)) {
        ReportOnce(file, "is larger than " + std::to_string(kMaxHiveBytes >> 20) + " MiB");
        return LoadResult::Unusable;
    }
    RegParseError error;
    auto parsed = ParseRegText(bytes, error);
    if (!parsed) {
        ReportOnce(file, "line " + std::to_string(error.line) + ": " + error.reason);
        return LoadResult::Unusable;
    }
    doc = std::move(*parsed);
    return LoadResult::Loaded;
}

bool MayWrite(const std::string& path) {
    // AT_EACCESS checks with the effective user and group, as open would, instead of the real
    // ones.
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Writing needs the folder (for the new file and the rename) and, when the
// file exists, the file itself: an administrator protects a hive by taking
// its write permission away.
bool HiveWritable(const std::string& file) {
    const std::string folder = ParentFolder(file);
    // X_OK is needed to reach the files inside the folder.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    struct stat st {};
    if (stat(file.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && MayWrite(file);
}

class HiveLock {
  public:
    explicit HiveLock(const std::string& file) {
        const std::string path = file + ".lock";
        // flock needs no write access: users sharing a hive share the lock too.
        fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0)
            return;
        int rc;
        do {
            // Waits until every other holder has closed its descriptor; a signal only restarts the
            // wait.
            rc = flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~HiveLock() {
        if (fd_ >= 0)
            close(fd_);  // closing releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Why the last write to each hive failed, so that the caller's report can
// give the system's reason (a full disk passes every check made beforehand).
// Kept per file, not per thread: the libraries carry no thread-local storage.
class WriteFailures {
  public:
    // Returns false so that a failing write can end with return NoteWriteFailure(...). A later
    // failure for the same file replaces the earlier reason.
    bool Note(const std::string& file, int error) {
        std::lock_guard<std::mutex> lock(mutex_);
        reasons_[file] = "writing " + file + " failed (" + std::strerror(error) + ")";
        return false;
    }
    void Clear(const std::string& file) {
        std::lock_guard<std::mutex> lock(mutex_);
        reasons_.erase(file);
    }
    std::string Of(const std::string& file) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = reasons_.find(file);
        return it == reasons_.end() ? std::string() : it->second;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> reasons_;
};

WriteFailures& LastWriteFailures() {
    static WriteFailures failures;
    return failures;
}

bool NoteWriteFailure(const std::string& file, int error) {
    return LastWriteFailures().Note(file, error);
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is told as ENOSPC, so errno always explains a false return.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file beside the old one, flushed, then renamed over it: readers see
// the old text or the new one, never a part.
bool ReplaceFile(const std::string& file, const std::string& text) {
    // Shared by all threads. Together with the pid, it keeps the temporary names of parallel
    // writers apart.
    static std::atomic<unsigned> counter{0};
    const std::string folder = ParentFolder(file);
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so base is then the whole name.
    const std::string base = file.substr(file.rfind('/') + 1);
    std::string temp;
    int fd = -1;
    // O_EXCL refuses a name that exists, such as a file left by a killed process that had the same
    // pid. Up to 100 numbers are tried before giving up with EEXIST.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + base + "." + std::to_string(getpid()) + "." +
               std::to_string(counter.fetch_add(1)) + ".tmp";
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return NoteWriteFailure(file, errno);
    }
    if (fd < 0)
        return NoteWriteFailure(file, EEXIST);
    // Cleared so that a failure that sets no errno is told as EIO below.
    errno = 0;
    bool ok = WriteAll(fd, text);
    struct stat old {};
    if (ok && stat(file.c_str(), &old) == 0) {
        // Keep the administrator's permissions and owner.
        ok = fchmod(fd, old.st_mode & 07777) == 0;
        // Only root can give the file to another owner. A failed chown is ignored, so the write
        // still goes on.
        if (ok && geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0))
            (void)!fchown(fd, old.st_uid, old.st_gid);
    }
    // Flushed before the rename, so the name never points at text that is not yet on disk.
    ok = ok && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temp.c_str(), file.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // The temporary file is removed on every failure, so no stray copy is left beside the
        // hive.
        unlink(temp.c_str());
        return NoteWriteFailure(file, error != 0 ? error : EIO);
    }
    LastWriteFailures().Clear(file);
    // Syncing the folder makes the rename itself durable. Its result is ignored because the new
    // text is already in place.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// Creates each missing ancestor first. An existing path that is not a folder fails. The recursion
// ends at "/" or ".", where ParentFolder returns the path itself.
bool MakeFolders(const std::string& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = ParentFolder(folder);
    if (parent != folder && !MakeFolders(parent))
        return false;
    // EEXIST covers another process that made the same folder meanwhile.
    return mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

// raw is left out of the comparison, so two values that differ only there count as equal and cause
// no write.
bool SameValue(const RegValue& a, const RegValue& b) {
    return a.type == b.type && a.form == b.form && a.text == b.text && a.bytes == b.bytes &&
           a.dword == b.dword;
}

}  // namespace

// One requested change, handed to Update so that every setter shares one lock, reload and write
// path. text and data point into the caller's storage and are read only during the call.
struct SettingsKey::ValueUpdate {
    enum class Kind { String, Dword, Binary, Delete } kind;
    std::string_view text;
    uint32_t number = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;

    void Apply(RegValue& v) const {
        switch (kind) {
            case Kind::String:
                SetRegString(v, text);
                break;
            case Kind::Dword:
                SetRegDword(v, number);
                break;
            case Kind::Binary:
                // The other fields are reset, so only the bytes describe the value.
                v.type = kRegBinary;
                v.form = RegValue::Form::Hex;
                v.raw.clear();
                v.text.clear();
                v.dword = 0;
                v.bytes.assign(data, data + size);
                break;
            // Deletion is done by Update itself; there is nothing to apply to a value.
            case Kind::Delete:
                break;
        }
    }
};

// The folder is chosen in this order: an explicit folder from the environment, an absolute
// XDG_CONFIG_HOME, HOME, the home in the password entry, and finally /tmp.
std::string RegistryFolder() {
    if (const char* folder = std::getenv("QEL4410_REGISTRY"); folder && *folder)
        return folder;
    // Relative values of XDG_CONFIG_HOME are to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/qel4410/registry";
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        char buffer[4096];
        if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
            found->pw_dir)
            home = found->pw_dir;
    }
    if (home.empty())
        home = "/tmp";
    return home + "/.config/qel4410/registry";
}

std::string SystemRegistryFolder() {
    // A variable that is set but empty returns an empty folder, which SystemHiveFiles treats as
    // having no system hives.
    if (const char* folder = std::getenv("QEL4410_SYSTEM_REGISTRY"))
        return folder;
    char program[PATH_MAX];
    // readlink writes no terminating NUL; one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n > 0) {
        program[n] = '\0';
        // bin/../etc/qel4410: a program installed under a prefix of its own.
        const std::string prefixed = ParentFolder(ParentFolder(program)) + "/etc/qel4410";
        struct stat st {};
        // /usr is excluded, so a program in /usr/bin uses /etc. A program at /opt/x/bin/tool looks
        // first in /opt/x/etc.
        if (prefixed != "/usr/etc/qel4410" && stat(prefixed.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode))
            return prefixed;
    }
    return "/etc/qel4410";
}

std::vector<std::string> SystemHiveFiles() {
    std::vector<std::string> files;
    const std::string folder = SystemRegistryFolder();
    if (folder.empty())
        return files;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Skips hidden files and the bare name ".reg".
        if (name.size() > 4 && name[0] != '.' && name.ends_with(".reg"))
            files.push_back(folder + "/" + name);
    }
    closedir(dir);
    // Sorted by name, so the first hive that holds a key wins in a fixed order.
    std::sort(files.begin(), files.end());
    return files;
}

const char* HiveName(Hive hive) {
    // Every hive other than LocalMachine maps to the current-user file.
    return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string HiveFilePath(Hive hive, const std::string& folder) {
    return folder + "/" + HiveName(hive) + ".reg";
}

// Walks the conditions that Open and Update need, in that order, and returns the first that fails.
// When all pass, it returns the last write failure recorded for the file, which is empty after a
// success.
std::string HiveWriteProblem(Hive hive, const std::string& folder) {
    struct stat folderStat {};
    if (stat(folder.c_str(), &folderStat) == 0 && !S_ISDIR(folderStat.st_mode))
        return folder + " is not a folder";
    errno = 0;
    // This check creates the folder and its parents as a side effect.
    if (!MakeFolders(folder))
        return "the folder " + folder + " cannot be made (" + std::strerror(errno) + ")";
    const std::string file = ResolveLink(HiveFilePath(hive, folder));
    const std::string parent = ParentFolder(file);
    if (faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return "the folder " + parent + " is not writable (" + std::strerror(errno) + ")";
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return file + " is not a regular file";
        if (!MayWrite(file))
            return file + " is not writable (" + std::strerror(errno) + ")";
    }
    RegDocument doc;
    // Load has already told its reason through ReportOnce, hence the pointer to the message above.
    if (Load(file, doc) == LoadResult::Unusable)
        return file + " cannot be read or parsed (see the message above)";
    return LastWriteFailures().Of(file);
}

SettingsKey::SettingsKey(std::string file, std::string fullName, bool writable,
                         unsigned disposition, bool overSystem)
    : file_(std::move(file)),
      fullName_(std::move(fullName)),
      writable_(writable),
      disposition_(disposition),
      overSystem_(overSystem) {}

SettingsKey::~SettingsKey() = default;

std::unique_ptr<SettingsKey> SettingsKey::Open(Hive hive, std::string_view path, KeyAccess access,
                                               const std::string& folder) {
    std::string fullName = HiveName(hive);
    bool anyPart = false;
    // Splits on backslashes and drops empty parts, so doubled or trailing backslashes are ignored.
    // A path made only of backslashes has no part and is refused below.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('\\', start);
        if (end == path.npos)
            end = path.size();
        if (end > start) {
            fullName += '\\';
            fullName += path.substr(start, end - start);
            anyPart = true;
        }
        start = end + 1;
    }
    if (!anyPart || !RegNameWritable(fullName) || folder.empty())
        return nullptr;

    const bool overSystem = hive == Hive::LocalMachine;
    RegDocument doc;
    // The read path neither locks nor creates anything.
    if (access == KeyAccess::Read) {
        const std::string file = ResolveLink(HiveFilePath(hive, folder));
        const LoadResult loaded = Load(file, doc);
        if (loaded == LoadResult::Unusable)
            return nullptr;
        // The key keeps its name as spelled in the hive.
        const RegKey* key = loaded == LoadResult::Loaded ? doc.FindKey(fullName) : nullptr;
        if (key)
            return std::unique_ptr<SettingsKey>(
                new SettingsKey(file, key->name, false, kOpenedExistingKey, overSystem));
        // Only the local-machine hive falls back to the system hives.
        if (!overSystem)
            return nullptr;
        for (const std::string& system : SystemHiveFiles()) {
            RegDocument machine;
            const RegKey* found =
                Load(system, machine) == LoadResult::Loaded ? machine.FindKey(fullName) : nullptr;
            if (found)
                return std::unique_ptr<SettingsKey>(
                    new SettingsKey(file, found->name, false, kOpenedExistingKey, true));
        }
        return nullptr;
    }

    if (!MakeFolders(folder))
        return nullptr;
    const std::string file = ResolveLink(HiveFilePath(hive, folder));
    if (!HiveWritable(file))
        return nullptr;
    // Held across the load, the creation and the write, so no other writer slips in between.
    HiveLock lock(file);
    if (!lock.Held() || Load(file, doc) == LoadResult::Unusable)
        return nullptr;
    bool created = false;
    RegKey& key = doc.CreateKey(fullName, &created);
    std::string spelled = key.name;
    // Only a newly created key is written at once; an existing one needs no write.
    if (created && !ReplaceFile(file, FormatRegText(doc)))
        return nullptr;
    return std::unique_ptr<SettingsKey>(new SettingsKey(
        file, std::move(spelled), true, created ? kCreatedNewKey : kOpenedExistingKey, overSystem));
}

namespace {

// The value in one hive file; null when the file, the key or the value is missing.
const RegValue* ValueIn(const std::string& file, const std::string& fullName,
                        std::string_view name, RegDocument& doc) {
    if (Load(file, doc) != LoadResult::Loaded)
        return nullptr;
    const RegKey* key = doc.FindKey(fullName);
    return key ? FindValue(*key, name) : nullptr;
}

}  // namespace

// Reads one value afresh from the hive file, else from the machine's hives
// beneath it, and converts it; kNotFound when none holds it, kWrongType when
// convert refuses.
template <class Out, class Convert>
int SettingsKey::Read(std::string_view name, Out& out, Convert convert) const {
    RegDocument doc;
    const RegValue* value = ValueIn(file_, fullName_, name, doc);
    // doc is reused for each file, and value points into it, so doc must outlive the conversion
    // below.
    if (!value && overSystem_) {
        for (const std::string& system : SystemHiveFiles()) {
            value = ValueIn(system, fullName_, name, doc);
            if (value)
                break;
        }
    }
    if (!value)
        return kNotFound;
    auto converted = convert(*value);
    if (!converted)
        return kWrongType;
    out = std::move(*converted);
    return kDone;
}

int SettingsKey::GetString(std::string_view name, std::string& out) const {
    return Read(name, out, [](const RegValue& value) { return RegStringOf(value); });
}

int SettingsKey::GetDword(std::string_view name, uint32_t& out) const {
    return Read(name, out, [](const RegValue& value) { return RegDwordOf(value); });
}

int SettingsKey::GetBinary(std::string_view name, std::vector<uint8_t>& out) const {
    return Read(name, out, [](const RegValue& value) {
        // Only values held in hex form count as binary.
        return value.type == kRegBinary && value.form == RegValue::Form::Hex
                   ? std::optional<std::vector<uint8_t>>(value.bytes)
                   : std::nullopt;
    });
}

int SettingsKey::SetString(std::string_view name, std::string_view value) {
    return Update(name, ValueUpdate{ValueUpdate::Kind::String, value, 0});
}

int SettingsKey::SetDword(std::string_view name, uint32_t value) {
    return Update(name, ValueUpdate{ValueUpdate::Kind::Dword, {}, value});
}

int SettingsKey::SetBinary(std::string_view name, const uint8_t* data, size_t size) {
    // Null data with size zero stores an empty binary value.
    if (!data && size != 0)
        return kWriteFailed;
    return Update(name, ValueUpdate{ValueUpdate::Kind::Binary, {}, 0, data, size});
}

int SettingsKey::DeleteValue(std::string_view name) {
    return Update(name, ValueUpdate{ValueUpdate::Kind::Delete, {}});
}

int SettingsKey::Update(std::string_view name, const ValueUpdate& update) {
    // Keys opened for reading always refuse changes.
    if (!writable_)
        return kReadOnly;
    if (!RegNameWritable(name))
        return kWriteFailed;
    HiveLock lock(file_);
    if (!lock.Held())
        return kWriteFailed;
    // Reloaded under the lock, so changes that other processes made since Open are kept.
    RegDocument doc;
    if (Load(file_, doc) == LoadResult::Unusable)
        return kWriteFailed;
    // Removes the first entry that is not a comment and has this name. The key itself stays, even
    // when it is left empty.
    if (update.kind == ValueUpdate::Kind::Delete) {
        RegKey* key = doc.FindKey(fullName_);
        if (!key)
            return kNotFound;
        auto& entries = key->entries;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (!it->isComment && RegNamesEqual(it->value.name, name)) {
                entries.erase(it);
                return ReplaceFile(file_, FormatRegText(doc)) ? kDone : kWriteFailed;
            }
        }
        return kNotFound;
    }
    // Another process may have removed the key meanwhile; the value still
    // belongs there.
    bool created = false;
    RegKey& key = doc.CreateKey(fullName_, &created);
    if (RegValue* old = FindValue(key, name)) {
        RegValue changed = *old;
        update.Apply(changed);
        // An unchanged value in an existing key skips the write, but a key that was just recreated
        // must still be written.
        if (!created && SameValue(changed, *old))
            return kDone;
        *old = std::move(changed);
    } else {
        RegEntry entry;
        entry.value.name = name;
        update.Apply(entry.value);
        // A new value goes to the end of the key's entries.
        key.entries.push_back(std::move(entry));
    }
    return ReplaceFile(file_, FormatRegText(doc)) ? kDone : kWriteFailed;
}

}  // namespace qel::platform
