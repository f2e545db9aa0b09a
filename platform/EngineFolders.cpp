/*
 * Checks the machine hive for every folder setting and, when any is unset, picks the first
 * firmware root that holds a folder for each missing one and stores root/folder under those
 * settings. The read uses a read-only key in a scope of its own, so that key is closed before a
 * read-write key is opened for the writes. Each failure is told on stderr, prefixed with program,
 * and ends the function. Settings already present are never touched.
 */
#include "platform/EngineFolders.h"

#include "platform/SettingsHive.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qel::platform {

void FillMissingEngineFolders(const std::vector<std::string>& firmwareRoots, const char* program,
                              bool tell) {
    std::vector<const FolderSetting*> missing;
    {
        auto key = SettingsKey::Open(Hive::LocalMachine, kTelmarKey, KeyAccess::Read);
        for (const FolderSetting& s : kFolderSettings) {
            std::string value;
            // A key that cannot be opened counts every setting as missing. A value that exists but
            // is not a string also counts as missing, because only kDone passes.
            if (!key || key->GetString(s.value, value) != SettingsKey::kDone)
                missing.push_back(&s);
        }
    }
    if (missing.empty())
        return;
    std::string names;
    for (const FolderSetting* s : missing)
        names += (names.empty() ? "" : ", ") + std::string(s->value);
    std::string firmwareRoot;
    for (const std::string& root : firmwareRoots) {
        bool complete = true;
        std::error_code error;
        for (const FolderSetting* s : missing)
            complete = complete && std::filesystem::is_directory(root + "/" + s->folder, error);
        if (complete) {
            firmwareRoot = root;
            break;
        }
    }
    if (firmwareRoot.empty()) {
        std::string looked;
        for (const std::string& root : firmwareRoots) looked += "\n  " + root;
        std::fprintf(stderr,
                     "%s: %s not set in %s, and no firmware folders (bootloaders, "
                     "bitstreams, programmers) were found in:%s\n",
                     program, names.c_str(), RegistryFolder().c_str(), looked.c_str());
        return;
    }
    // Opening for writing creates the key when it is absent.
    auto key = SettingsKey::Open(Hive::LocalMachine, kTelmarKey, KeyAccess::ReadWrite);
    if (!key) {
        std::fprintf(stderr,
                     "%s: the engine's folder settings are missing and the settings "
                     "in %s cannot be written: %s\n",
                     program, RegistryFolder().c_str(),
                     HiveWriteProblem(Hive::LocalMachine).c_str());
        return;
    }
    // A failed store stops at once, and the values stored before it stay.
    for (const FolderSetting* s : missing) {
        const std::string folder = firmwareRoot + "/" + s->folder;
        if (key->SetString(s->value, folder) != SettingsKey::kDone) {
            std::fprintf(stderr, "%s: cannot store %s in %s: %s\n", program, s->value,
                         key->FilePath().c_str(), HiveWriteProblem(Hive::LocalMachine).c_str());
            return;
        }
    }
    if (tell)
        std::fprintf(stderr, "%s: %s not set; using the firmware folders in %s (stored in %s)\n",
                     program, names.c_str(), firmwareRoot.c_str(), key->FilePath().c_str());
}

}  // namespace qel::platform
