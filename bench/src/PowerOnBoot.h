// What a module's flash boot loader does at power-on: walk the chain, check
// every CRC, load the bootable executable's sections, store the dynamic
// values and start the processor at the program's entry point. Everything is
// checked before memory is touched, so a module that would not boot is left
// as the reset left it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qel::bench {

class Processor;
class FlashImage;

// Why a module would not boot; the names travel in the JSON report.
enum class BootFailure {
    None,
    NoChain,            // no init image, or a chain that breaks off
    NoBootLoader,       // no boot loader block, or one that never received a program
    BootingDisabled,    // the boot loader's boot switch is off
    BadCrc,             // a block's payload does not match its CRC
    NoBootableProgram,  // no user block is marked bootable
    NotExecutable,      // the bootable block is not an executable
    DamagedProgram,     // the executable's boot image cannot be read
    SectionOutsideMemory,
    DynamicOutsideMemory,
};
const char* BootFailureName(BootFailure failure);

struct BootReport {
    BootFailure failure = BootFailure::None;
    std::string reason;  // for people, when it fails
    std::string bootLoader;
    uint32_t bootLoaderVersion = 0;
    uint32_t blockId = 0;
    uint32_t blockOffset = 0;
    uint32_t entry = 0;
    struct Section {
        uint32_t address = 0;
        uint32_t length = 0;
    };
    std::vector<Section> sections;
    std::vector<std::pair<uint32_t, uint32_t>> values;  // address, value
    bool Boots() const { return failure == BootFailure::None; }
};

// Resets the processor as a power-on does and boots it from the image of
// the module it sits on.
BootReport PowerOnBoot(Processor& processor, FlashImage& image);

struct BenchDesc;
// Powers on processor `processorInModule` of module `module` of `board`, its
// flash read from the module's image in `stateFolder`, on a model of its own
// (a running bench is not disturbed). False when the image is unusable.
bool BootModule(const BenchDesc& bench, const std::string& stateFolder, size_t board,
                size_t module, size_t processorInModule, BootReport& report, std::string& error);

// The report as people read it (several lines) and as one JSON object.
std::string BootReportText(const BootReport& report);
std::string BootReportJson(const BootReport& report);

}  // namespace qel::bench
