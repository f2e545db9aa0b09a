/*
 * Takes a lock file for one board's processor. Acquire builds the file name from the board, the
 * processor and a hash of the settings folder as CanonicalFolder resolves it. It writes a note
 * naming this program and process. It then asks the PrivateLock member to take that file in the
 * folder Folder picks from the environment. Once the lock is held, further Acquire calls do
 * nothing.
 */
#include "engine/ModuleClaim.h"

#include "engine/Exc.h"
#include "platform/SettingsHive.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kSource = "Flash";

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    // Each byte is xored into the state, which is then multiplied by the constant; one text always
    // gives the same 16 hex digits in the claim name.
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// An absolute path without '.', '..' or a trailing '/', links left as they
// are: a lock folder that is a link must be seen as one.
std::string AbsoluteFolder(const std::string& path) {
    std::error_code error;
    std::string text = std::filesystem::absolute(path, error).lexically_normal().string();
    // A path that cannot be made absolute is used as given.
    if (error)
        return path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// One text for every spelling of a folder: relative, with a trailing '/',
// through a link.
std::string CanonicalFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        return path;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    // weakly_canonical resolves links through the part of the path that exists; when it fails, the
    // lexical form still drops '.' and '..'.
    if (error)
        canonical = absolute.lexically_normal();
    std::string text = canonical.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string CModuleClaim::FallbackFolder(unsigned uid) {
    return "/tmp/qel4410-locks-" + std::to_string(uid);
}

std::string CModuleClaim::Folder() {
    if (const char* folder = std::getenv("QEL4410_RUNTIME_DIR"); folder && *folder)
        return AbsoluteFolder(folder);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return AbsoluteFolder(runtime) + "/qel4410";
    return FallbackFolder(geteuid());
}

void CModuleClaim::Acquire(int board, int processor) {
    if (Held())
        return;
    // The longest name has two eleven-character numbers and 16 hex digits, which stays near 60
    // characters, well inside the buffer.
    char name[96];
    snprintf(name, sizeof(name), "board%d-processor%d-%016llx.claim", board, processor,
             static_cast<unsigned long long>(
                 Fnv1a(CanonicalFolder(qel::platform::RegistryFolder()))));
    char note[96];
    snprintf(note, sizeof(note), "%s (process %d)", program_invocation_short_name,
             static_cast<int>(getpid()));
    std::string reason;
    switch (lock_.TryTake(Folder(), name, note, reason)) {
        case qel::platform::PrivateLock::Outcome::Taken:
            return;
        case qel::platform::PrivateLock::Outcome::Held:
            QEL_RAISE_FORMAT(ERR_PROCESSOR_IN_USE, kSource, "Board %d, processor %d is held by %s",
                             board, processor, reason.empty() ? "another program" : reason.c_str());
        case qel::platform::PrivateLock::Outcome::Failed:
            // The reason first: the detail holds 127 characters.
            QEL_RAISE_DETAIL(ERR_CANNOT_CLAIM, kSource, reason.c_str());
    }
}
