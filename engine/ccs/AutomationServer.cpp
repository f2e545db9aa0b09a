/*
 * Finds the debugger's automation server library by name and binds its four entry points, once per
 * name. AutomationServerName takes a non-empty setting value when there is one; otherwise it
 * builds a path to the default library in the folder of the module holding this code, or in the
 * executable's folder. BindAutomationServer keeps each bound library in a map keyed by that name,
 * guarded by a mutex, so a name is loaded and bound only once. Any load or lookup failure throws
 * CCServerNotLoaded naming the library.
 */
#include "engine/ccs/AutomationServer.h"

#include "RegEdit.h"
#include "platform/DynamicLibrary.h"
#include "platform/ModulePath.h"

#include <map>
#include <memory>
#include <mutex>

namespace qel::ccs {
namespace {

struct BoundServer {
    platform::DynamicLibrary library;
    AutomationServer entries;
};

// A null symbol means the library does not export the entry; the throw leaves the caller's
// BoundServer out of the map, so a later call tries the load again.
template <class Fn>
void BindEntry(const BoundServer& bound, const std::string& name, const char* entry, Fn& out) {
    out = reinterpret_cast<Fn>(bound.library.Symbol(entry));
    if (out == nullptr)
        throw CCServerNotLoaded(
            ("Automation server " + name + " lacks the entry point " + entry).c_str());
}

}  // namespace

std::string AutomationServerName() {
    std::string name;
    CRegEdit settings("SOFTWARE\\Halvern\\QEL4410", "Telmar");
    if (settings.GetString(kAutomationServerValue, name) == CRegEdit::Done && !name.empty())
        return name;
    // The address of a static in this module is what ModuleFolder is given; an empty answer falls
    // back to the executable's folder.
    static const char anchor = 0;
    std::string folder = platform::ModuleFolder(&anchor);
    if (folder.empty())
        folder = platform::DynamicLibrary::ExecutableFolder();
    return folder + "/" + kDefaultAutomationServer;
}

const AutomationServer& BindAutomationServer() {
    // Never unloaded: deliberately outlives static destruction too.
    static std::mutex* const mutex = new std::mutex;
    static auto* const servers = new std::map<std::string, std::unique_ptr<BoundServer>>;
    // The name is read before the lock is taken. A changed setting gives a new key, and a second
    // library is loaded beside the first.
    const std::string name = AutomationServerName();
    std::lock_guard<std::mutex> guard(*mutex);
    auto found = servers->find(name);
    if (found != servers->end())
        return found->second->entries;
    auto bound = std::make_unique<BoundServer>();
    if (!bound->library.Load(name))
        throw CCServerNotLoaded(
            ("Automation server " + name + " could not be loaded: " + bound->library.LastError())
                .c_str());
    AutomationServer& e = bound->entries;
    BindEntry(*bound, name, automation::kGetActiveObjectEntry, e.getActiveObject);
    BindEntry(*bound, name, automation::kCreateInstanceEntry, e.createInstance);
    BindEntry(*bound, name, automation::kRunEntry, e.run);
    BindEntry(*bound, name, automation::kNamedLockExistsEntry, e.namedLockExists);
    // The reference returned points into a heap BoundServer that the map owns and never erases, so
    // it stays valid for the life of the process.
    return servers->emplace(name, std::move(bound)).first->second->entries;
}

}  // namespace qel::ccs
