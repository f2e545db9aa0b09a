// kovra-setup: the settings an installer writes for the programming tool.
// The tool never writes its "Help" value; this program does, pointing it at
// the manual, and fills the engine's three folder values that are missing
// with the firmware folders beside it or of its installation, as the tool
// itself does at its start. Run once after building or installing.
//
//   kovra-setup [HELPFILE]
#include "RegEdit.h"
#include "platform/DynamicLibrary.h"
#include "platform/EngineFolders.h"
#include "platform/ModulePath.h"
#include "platform/SettingsHive.h"
#include "tool/KovraManual.h"

#include <cstdio>
#include <filesystem>
#include <string>

constexpr const char* kUsage =
    "usage: kovra-setup [HELPFILE]\n"
    "Records the programming tool's manual (HELPFILE, else the one beside this\n"
    "program or in its installation) as the \"Help\" value under\n"
    "SOFTWARE\\Halvern\\QEL4410\\Kovra, and fills the engine's missing\n"
    "BootloaderPath, BitstreamPath and FprogPath with the firmware folders beside it\n"
    "(firmware/), else those of its installation (share/qel4410).\n"
    "\n"
    "Environment: QEL4410_REGISTRY, the settings folder.\n";

int main(int argc, char** argv) {
    const std::string argument = argc == 2 ? argv[1] : "";
    if (argument == "--help" || argument == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argument == "--version" || argument == "-V") {
        std::printf("kovra-setup %s\n", QEL_VERSION);
        return 0;
    }
    // An option it does not know is not a manual's name.
    if (argc > 2 || argument.starts_with("-")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string folder = qel::platform::DynamicLibrary::ExecutableFolder();
    const std::string manual = argc == 2 ? argument : InstalledKovraManual(folder);
    if (manual.empty()) {
        std::fprintf(stderr, "kovra-setup: no manual found beside %s; name it\n", folder.c_str());
        return 1;
    }
    std::error_code missing;
    if (!std::filesystem::is_regular_file(manual, missing)) {
        std::fprintf(stderr, "kovra-setup: %s is not a file\n", manual.c_str());
        return 1;
    }
    CRegEdit settings("SOFTWARE\\Halvern\\QEL4410", "Kovra");
    if (settings.SetString("Help", manual) != CRegEdit::Done) {
        std::fprintf(stderr, "kovra-setup: cannot write the settings in %s\n",
                     qel::platform::RegistryFolder().c_str());
        return 1;
    }
    std::printf("Help = %s\n", manual.c_str());

    std::fflush(stdout);
    qel::platform::FillMissingEngineFolders(qel::platform::FirmwareRoots(folder), "kovra-setup");
    return 0;
}
