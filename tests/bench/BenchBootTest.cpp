// The power-on boot of a module: what its boot loader would run, or why not.
#include "Description.h"
#include "FlashChain.h"
#include "PowerOnBoot.h"
#include "Settings.h"
#include "Target.h"
#include "include/BlockTypes.h"
#include "tests/fixtures/TestTempDir.h"
#include "ChainBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace qel::bench {
namespace {

using namespace qel::bench::testing;

// One board with one module whose image is m.img, and one processor with two regions: INTERNAL
// from 0 to 0x10000 and SDRAM from 0x80000000 to 0x80100000. These bounds decide the failure cases
// below: a 4-byte section at 0x0FFFE ends at 0x10002, past INTERNAL, and 0x40000000 lies in
// neither region.
constexpr const char* kDescription = R"(
bench "boot bench"
board B
module M tim=QT-6201 type=0x11 image=m.img
flash size=64K sector=4K address=0x90000000 boot=copy copy=256
processor P family=7 subfamily=20 revision=1
memory 0x00000000 0x10000 INTERNAL
memory 0x80000000 0x100000 SDRAM
)";

// Parses the description once per test. Each Boot call then builds a fresh Module and Processor
// over the chain just written as the module's image file.
class PowerOn : public ::testing::Test {
  protected:
    // A failed ASSERT here ends the test before any Boot runs, and the parser's own error text is
    // printed with it.
    void SetUp() override {
        std::string error;
        auto d = ParseDescription(kDescription, error);
        ASSERT_TRUE(d) << error;
        desc_ = std::move(*d);
    }
    // Writes the chain's flash bytes as the module's image, then rebuilds the module and the
    // processor from it and runs the power-on boot. Because emplace destroys any held value first,
    // the case loop below resets processor_ before module_, so a processor never outlives the
    // module it refers to.
    BootReport Boot(const Chain& chain) {
        dir_.Write("m.img", chain.flash);
        const ModuleDesc& m = desc_.boards[0].modules[0];
        module_.emplace(m, ImagePath(dir_.Path(), m));
        processor_.emplace(m.processors[0], *module_, 0, 0);
        return PowerOnBoot(*processor_, module_->image);
    }
    // Assembles a little-endian word: bytes A0 A1 A2 A3 give 0xA3A2A1A0. b is zeroed first, so a
    // failed read yields 0 as well as a test failure. The cast on b[3] keeps the shift by 24 out
    // of signed int, where 0xA3 << 24 would overflow.
    uint32_t Word(uint32_t address) {
        uint8_t b[4] = {};
        EXPECT_TRUE(processor_->ReadMemory(address, b, 4));
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    // Temporary folder that holds the image file read by the module.
    qel::fixtures::TestTempDir dir_;
    BenchDesc desc_;
    // Processor after module: it refers to it.
    std::optional<Module> module_;
    std::optional<Processor> processor_;
};

// A full chain: boot loader, dynamic values, a non-bootable data block with id 7, and the bootable
// executable with id 3. The executable has one section in INTERNAL memory and one in SDRAM.
TEST_F(PowerOn, LoadsTheBootableProgramAppliesTheValuesAndStartsIt) {
    Chain c;
    c.BootLoader();
    // Dynamic values are address and value pairs. 0x00001004 lands on the second word of the
    // section loaded at 0x1000.
    c.Dynamics({{0x80000100, 42}, {0x00001004, 0xFFFFFFFF}});
    c.User(block::kSubTypeData, 7, false, {1, 2, 3, 4});
    // User returns the block's flash offset, which the report must give back as blockOffset.
    const uint32_t at = c.User(block::kSubTypeExec, 3, true,
                               ExecImage({{0x1000, {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3}},
                                          {0x80000000, {9, 9, 9, 9}}},
                                         0x1000));
    // Terminates the chain so that the walk ends cleanly.
    c.End();
    const BootReport r = Boot(c);
    // An ASSERT, so the memory checks below never run on a failed boot. The reason is printed if
    // it fails.
    ASSERT_TRUE(r.Boots()) << r.reason;
    EXPECT_EQ(r.blockId, 3u);
    EXPECT_EQ(r.blockOffset, at);
    EXPECT_EQ(r.entry, 0x1000u);
    EXPECT_EQ(r.bootLoader, "standard");
    ASSERT_EQ(r.sections.size(), 2u);
    // The values appear in the report in the order they were written to the chain.
    EXPECT_EQ(r.values, (std::vector<std::pair<uint32_t, uint32_t>>{{0x80000100, 42},
                                                                     {0x1004, 0xFFFFFFFF}}));
    EXPECT_EQ(Word(0x1000), 0xA3A2A1A0u);
    // A value stored over a loaded section wins: the boot loader applies it last.
    EXPECT_EQ(Word(0x1004), 0xFFFFFFFFu);
    // The SDRAM section proves that both sections were copied, not only the one at the entry
    // point.
    EXPECT_EQ(Word(0x80000000), 0x09090909u);
    // Dynamic values are applied in SDRAM as well as in INTERNAL memory.
    EXPECT_EQ(Word(0x80000100), 42u);
    EXPECT_EQ(processor_->ProgramCounter(), 0x1000u);
    EXPECT_EQ(processor_->ExecState(), kExecRunning);

    // The text form prints each value as an 8-digit hex number followed by its decimal value, so
    // 42 is shown as 0x0000002A (42).
    const std::string text = BootReportText(r);
    EXPECT_NE(text.find("Boots: block id 3"), std::string::npos) << text;
    EXPECT_NE(text.find("entry point 0x00001000"), std::string::npos) << text;
    EXPECT_NE(text.find("0x80000100 = 0x0000002A (42)"), std::string::npos) << text;
    // The JSON form has no spaces, and boots comes before blockId.
    EXPECT_NE(BootReportJson(r).find("\"boots\":true,\"blockId\":3,"), std::string::npos);
}

// Each case must fail with its own BootFailure and a reason containing its phrase. It must also
// leave the processor halted and load nothing: 0x2000 is where every case's executable would put
// its first section.
TEST_F(PowerOn, SaysWhyAModuleWouldNotBootAndTouchesNoMemory) {
    // One 4-byte section at 0x2000 with its entry point at 0x2000. Only its absence is ever
    // checked.
    const auto exec = ExecImage({{0x2000, {1, 2, 3, 4}}}, 0x2000);
    struct Case {
        const char* name;
        std::function<void(Chain&)> build;  // empty: the erased flash
        BootFailure failure;
        const char* says;
    } cases[] = {
        {"erased flash", nullptr, BootFailure::NoBootLoader, "no boot loader"},
        {"boot loader without a program",
         [&](Chain& c) {
             // A boot loader built with a second argument of 0 is reported the same way as no boot
             // loader at all.
             c.BootLoader(true, 0);
             c.User(block::kSubTypeExec, 1, true, exec);
         },
         BootFailure::NoBootLoader, "no boot loader"},
        {"booting disabled",
         [&](Chain& c) {
             // The boot loader is present with booting switched off, so the bootable block behind
             // it is never reached.
             c.BootLoader(false);
             c.User(block::kSubTypeExec, 1, true, exec);
         },
         BootFailure::BootingDisabled, "booting is disabled"},
        {"bad CRC in a block that does not boot",
         [&](Chain& c) {
             c.BootLoader();
             // The trailing true gives this data block a bad CRC. The boot fails on it even though
             // it is not the block that boots, and the reason names the data block.
             c.User(block::kSubTypeData, 2, false, {5, 6, 7, 8}, true);
             c.User(block::kSubTypeExec, 1, true, exec);
         },
         BootFailure::BadCrc, "bad CRC: the user (data) block at flash offset"},
        {"no bootable program",
         [&](Chain& c) {
             c.BootLoader();
             // The only executable is not marked bootable.
             c.User(block::kSubTypeExec, 1, false, exec);
         },
         BootFailure::NoBootableProgram, "no user block is marked bootable"},
        {"bootable data block",
         [&](Chain& c) {
             c.BootLoader();
             // The bootable block has the data subtype, so the report names its id and kind.
             c.User(block::kSubTypeData, 5, true, {1, 2, 3, 4});
         },
         BootFailure::NotExecutable, "(id 5) is a user (data) block, not an executable"},
        {"section outside memory",
         [&](Chain& c) {
             c.BootLoader();
             // The first section fits, so the failure shows that every section is checked, not
             // just the first one.
             c.User(block::kSubTypeExec, 1, true,
                    ExecImage({{0x2000, {1, 2, 3, 4}}, {0x0FFFE, {1, 2, 3, 4}}}, 0x2000));
         },
         BootFailure::SectionOutsideMemory, "a section of 4 bytes at 0x0000FFFE lies outside"},
        {"dynamic value outside memory",
         [&](Chain& c) {
             c.BootLoader();
             // The first value lies in SDRAM. The second lies outside both regions and alone
             // causes the failure.
             c.Dynamics({{0x80000100, 1}, {0x40000000, 2}});
             c.User(block::kSubTypeExec, 1, true, exec);
         },
         BootFailure::DynamicOutsideMemory, "the dynamic value at 0x40000000 lies outside"},
        {"boot image cut short",
         [&](Chain& c) {
             c.BootLoader();
             // Drops the last 8 bytes of the executable image while the block stays bootable.
             auto cut = exec;
             cut.resize(cut.size() - 8);
             c.User(block::kSubTypeExec, 1, true, cut);
         },
         BootFailure::DamagedProgram, "is not a whole boot image"},
    };
    for (const Case& k : cases) {
        Chain c;
        // A case without a builder gets no chain at all: the flash stays all 0xFF, like erased
        // flash. Built chains are terminated with End.
        if (k.build) {
            k.build(c);
            c.End();
        } else {
            std::fill(c.flash.begin(), c.flash.end(), 0xFF);
        }
        const BootReport r = Boot(c);
        EXPECT_EQ(r.failure, k.failure) << k.name << ": " << r.reason;
        EXPECT_NE(r.reason.find(k.says), std::string::npos) << k.name << ": " << r.reason;
        EXPECT_NE(BootReportText(r).find("Would not boot: "), std::string::npos) << k.name;
        // The memory of a fresh processor reads 0 here, so a nonzero word would mean a section was
        // copied before the failure was found.
        EXPECT_EQ(Word(0x2000), 0u) << k.name;
        EXPECT_EQ(processor_->ExecState(), kExecHalted) << k.name;
        EXPECT_NE(BootReportJson(r).find(std::string("\"failure\":\"") +
                                         BootFailureName(k.failure) + "\""),
                  std::string::npos)
            << k.name;
        // Destroys the processor before the module it refers to. The next Boot then emplaces new
        // ones.
        processor_.reset();
        module_.reset();
    }
}

}  // namespace
}  // namespace qel::bench
