// The debugger's automation server, found by name at run time as a COM
// client finds its server: a shared library exporting the entry points of
// DebuggerAutomation.h. The engine links no server.
#pragma once

#include "DebuggerAutomation.h"
#include "engine/ccs/CCException.h"

#include <string>

// A server library that cannot be loaded or lacks an entry point; the text
// names the library. Unlike other start failures it is never absorbed: no
// later call could succeed without the server.
class __attribute__((visibility("default"))) CCServerNotLoaded : public CCException {
  public:
    explicit CCServerNotLoaded(const char* message) : CCException(message) {}
};

namespace qel::ccs {

struct AutomationServer {
    automation::GetActiveObjectFn getActiveObject = nullptr;
    automation::CreateInstanceFn createInstance = nullptr;
    automation::RunFn run = nullptr;
    automation::NamedLockExistsFn namedLockExists = nullptr;
};

inline constexpr const char* kAutomationServerValue = automation::kServerSettingValue;
inline constexpr const char* kDefaultAutomationServer = automation::kDefaultServerLibrary;

// The configured library name, or the default's full path.
std::string AutomationServerName();

// Binds the configured server. A library stays loaded for the life of the
// process once bound (its objects may outlive any caller). Throws
// CCServerNotLoaded naming the library.
const AutomationServer& BindAutomationServer();

}  // namespace qel::ccs
