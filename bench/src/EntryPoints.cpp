// The entry points: attach to the server of this process, create one, and
// probe the named lock that tells whether a server runs anywhere.
#include "QelBench.h"
#include "PowerOnBoot.h"
#include "Server.h"
#include "include/BenchBootCheck.h"
#include "Settings.h"
#include "platform/LockedFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace qel::bench {

// Formats the GUID in braced, upper-case form: 38 characters plus the terminator fit in 40 bytes.
std::string GuidToString(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// Every process builds the same name from the prefix and the braced application class id, and that
// name is what QelBenchNamedLockExists probes.
std::string QelBenchLockName() {
    return kLockNamePrefix + GuidToString(kClsidApplication);
}

HResult QelBenchGetActiveObject(const Guid& clsid, IUnknown** out) {
    // *out is cleared before the class check, so the caller sees null on every failure. Only the
    // application class id is answered, and kUnavailable comes back when no application of this
    // process is registered as active.
    if (!out)
        return kPointer;
    *out = nullptr;
    if (!(clsid == kClsidApplication))
        return kClassNotRegistered;
    *out = ActiveApplication();
    return *out ? kOk : kUnavailable;
}

HResult QelBenchCreateInstance(const Guid& clsid, const Guid& iid, void** out) {
    if (!out)
        return kPointer;
    *out = nullptr;
    if (!(clsid == kClsidApplication))
        return kClassNotRegistered;
    // registerActive makes the new application what QelBenchGetActiveObject later returns. The
    // creation reference is released after QueryInterface, leaving the caller only the reference
    // that QueryInterface added.
    BenchOptions options;
    options.registerActive = true;
    IApplication* app = nullptr;
    HResult hr = QelBenchCreate(options, &app);
    if (Failed(hr))
        return hr;
    hr = app->QueryInterface(iid, out);
    app->Release();
    return hr;
}

HResult QelBenchRun(IUnknown* object) {
    if (!object)
        return kPointer;
    void* app = nullptr;
    // Only checks that the object answers IApplication. The added reference is released at once,
    // and nothing is started.
    if (Failed(object->QueryInterface(IApplication::kIid, &app)) || !app)
        return kNoInterface;
    static_cast<IApplication*>(app)->Release();
    return kOk;
}

bool QelBenchNamedLockExists(const std::string& name) {
    // True only when the lock file opens and another holder keeps it locked exclusively. A folder
    // or file that cannot be made or opened reads as no server, and a lock the probe does get is
    // let go at once.
    const std::string folder = ResolveStateFolder({}) + "/locks";
    if (!platform::MakeFolders(folder))
        return false;
    platform::LockedFile probe;
    if (!probe.Open(folder + "/" + name + ".lock", true))
        return false;
    if (!probe.TryLock(platform::LockedFile::Mode::Exclusive))
        return true;
    probe.Unlock();
    return false;
}

HResult QelBenchCreate(const BenchOptions& options, IApplication** out) {
    if (!out)
        return kPointer;
    *out = nullptr;
    std::shared_ptr<Core> core;
    std::string error;
    const HResult hr = Core::Create(options, core, error);
    // Core::Create explains its failure in error, which goes to stderr before the HResult is
    // returned.
    if (Failed(hr)) {
        std::fprintf(stderr, "qel_bench: %s\n", error.c_str());
        return hr;
    }
    return CreateApplication(core, options.registerActive, out);
}

std::string QelBenchDefaultDescription() {
    return DefaultDescriptionText();
}

std::string QelBenchStateFolder() {
    return ResolveStateFolder({});
}

}  // namespace qel::bench

// ---------------------------------------------------------------- by name

using namespace qel::bench;

// These C entry points check their pointer arguments and then pass the call on to the qel::bench
// functions above.
extern "C" HResult QelAutomationGetActiveObject(const Guid* clsid, void** unknown) {
    if (!clsid || !unknown)
        return kPointer;
    return QelBenchGetActiveObject(*clsid, reinterpret_cast<IUnknown**>(unknown));
}

extern "C" HResult QelAutomationCreateInstance(const Guid* clsid, const Guid* iid, void** out) {
    if (!clsid || !iid)
        return kPointer;
    return QelBenchCreateInstance(*clsid, *iid, out);
}

extern "C" HResult QelAutomationRun(void* unknown) {
    return QelBenchRun(static_cast<IUnknown*>(unknown));
}

extern "C" int32_t QelAutomationNamedLockExists(const char* name) {
    // A null name counts as no lock rather than as an error.
    return name && QelBenchNamedLockExists(name) ? 1 : 0;
}

extern "C" HResult QelBenchGetControl(void** control) {
    if (!control)
        return kPointer;
    *control = nullptr;
    IUnknown* application = nullptr;
    // Fails with the lookup's result when no application of this process is active. The
    // application reference is released once the control interface has been asked for.
    const HResult hr = QelBenchGetActiveObject(kClsidApplication, &application);
    if (Failed(hr))
        return hr;
    const HResult asked = application->QueryInterface(IBenchControl::kIid, control);
    application->Release();
    return asked;
}

// Runs the power-on boot check for one processor and writes a JSON report into report, cut to
// capacity - 1 bytes and terminated when capacity > 0. report may be null when only the result is
// wanted.
extern "C" QEL_BENCH_API int32_t QelBenchBootCheck(int32_t board, int32_t processor, char* report,
                                                   uint32_t capacity) {
    using namespace qel::bench;
    std::string json, error, source;
    int32_t result = kBootCheckUnusable;
    if (auto desc = LoadDescription({}, {}, source, error)) {
        // processor counts across all modules of the board: with two modules of two processors
        // each, processor 3 is the second processor of the second module.
        const bool knownBoard = board >= 0 && static_cast<size_t>(board) < desc->boards.size();
        int32_t index = 0;
        bool found = false;
        for (size_t m = 0; knownBoard && !found && m < desc->boards[board].modules.size(); ++m) {
            const auto& processors = desc->boards[board].modules[m].processors;
            for (size_t p = 0; !found && p < processors.size(); ++p, ++index) {
                if (index != processor)
                    continue;
                found = true;
                BootReport boot;
                // When BootModule fails, result stays unusable and its error becomes the JSON
                // below.
                if (BootModule(*desc, ResolveStateFolder({}), static_cast<size_t>(board), m, p,
                               boot, error)) {
                    json = BootReportJson(boot);
                    result = boot.Boots() ? kBootCheckBoots : kBootCheckWouldNotBoot;
                }
            }
        }
        // Also reached for a board out of range, since knownBoard keeps the loops from running.
        if (!found)
            error = "the bench has no processor " + std::to_string(processor) + " on board " +
                    std::to_string(board);
    }
    if (result == kBootCheckUnusable) {
        std::string escaped;
        // Quotes and backslashes are escaped and control characters become spaces, so the error
        // stays a valid JSON string.
        for (const char c : error) {
            if (c == '"' || c == '\\')
                escaped += '\\';
            escaped += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
        json = "{\"error\":\"" + escaped + "\"}";
    }
    if (report && capacity > 0) {
        // With capacity 10 and a 30-byte report, 9 bytes are copied and the tenth is the
        // terminator.
        const size_t n = std::min<size_t>(json.size(), capacity - 1);
        std::memcpy(report, json.data(), n);
        report[n] = '\0';
    }
    return result;
}

extern "C" QEL_BENCH_API int32_t QelBenchDescribe(char* text, uint32_t capacity) {
    using namespace qel::bench;
    // Names QEL4410_BENCH as the source only when it is set and not empty. The text is cut like
    // QelBenchBootCheck's report, and the result is always 0.
    const char* description = std::getenv("QEL4410_BENCH");
    const std::string self =
        (description && *description
             ? "description " + std::string(description) + " (QEL4410_BENCH)"
             : std::string("description from its settings or the embedded default bench")) +
        ", state folder " + QelBenchStateFolder();
    if (text && capacity > 0) {
        const size_t n = std::min<size_t>(self.size(), capacity - 1);
        std::memcpy(text, self.data(), n);
        text[n] = '\0';
    }
    return 0;
}
