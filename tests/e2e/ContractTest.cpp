// The engine's side of its contracts with other programs: the debugger's
// automation server bound by name, and the count of unerased flash bytes
// that clients ask for instead of reading the flash themselves.
#include "EngineBench.h"

#include "engine/Exc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qel::e2e {
namespace {

// ---------------------------------------------------------------- the server

struct ServerCase {
    const char* name;
    const char* library;  // the setting's value
};

class AutomationServerTest : public ::testing::TestWithParam<ServerCase> {};

// A connect that cannot reach a server says which library it looked for,
// and the next connect with a usable server works.
TEST_P(AutomationServerTest, ConnectFailsNamingTheLibrary) {
    EngineBench bench;
    IFFlash* flash = bench.Flash(0, 0);
    bench.SetSetting("AutomationServer", GetParam().library);
    ASSERT_EQ(flash->Connect(), TELMAR_FINISHED_FAILED);
    const CFlashExc* error = flash->GetLastError();
    EXPECT_EQ(error->code, ERR_CCS_EXCEPTION) << Describe(error);
    EXPECT_NE(std::string(error->detail).find(GetParam().library), std::string::npos)
        << Describe(error);

    bench.SetSetting("AutomationServer", "");
    EXPECT_EQ(flash->Connect(), TELMAR_FINISHED_DONE) << Describe(flash->GetLastError());
}

INSTANTIATE_TEST_SUITE_P(Libraries, AutomationServerTest,
                         ::testing::Values(ServerCase{"Missing", "libno_such_server.so"},
                                           // A library that loads but is no server.
                                           ServerCase{"WithoutTheEntryPoints", "libQelTimInfo.so"}),
                         CaseName());

// The server named by the setting is the one used: the bench library by its
// own name works as well as the default.
TEST(AutomationServerTest, SettingNamesTheServer) {
    EngineBench bench;
    IFFlash* flash = bench.Flash(0, 0);
    bench.SetSetting("AutomationServer", "qel_bench.dll");
    EXPECT_EQ(flash->Connect(), TELMAR_FINISHED_DONE) << Describe(flash->GetLastError());
}

// ---------------------------------------------------------------- unerased bytes

uint32_t CountUnerased(const std::vector<uint8_t>& image) {
    return static_cast<uint32_t>(
        std::count_if(image.begin(), image.end(), [](uint8_t b) { return b != 0xFF; }));
}

void Fill(const std::string& path, size_t size, uint8_t value) {
    const std::vector<char> bytes(size, static_cast<char>(value));
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct UnerasedCase {
    const char* name;
    // Brings the flash into the case's state; the engine has selected QT-6201.
    std::function<void(EngineBench&, IFFlash*)> prepare;
    // The expected count from the flash size, when it is known beforehand.
    std::function<bool(uint32_t count, uint32_t flashSize)> plausible;
};

const UnerasedCase kUnerasedCases[] = {
    {"Erased", [](EngineBench&, IFFlash* flash) { ASSERT_EQ(flash->Erase(), 0); },
     [](uint32_t count, uint32_t) { return count == 0; }},
    {"PartlyWritten",
     [](EngineBench& bench, IFFlash* flash) {
         ASSERT_EQ(flash->Erase(), 0);
         const UserBlockRecord record = UserRecord(bench.WriteData("a.bin", 5000, 3));
         flash->AddUserBlock(0x10, &record, 1, 1, 0, -1);
         ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());
     },
     [](uint32_t count, uint32_t flashSize) { return count > 5000 && count < flashSize; }},
    {"FullyProgrammed",
     [](EngineBench& bench, IFFlash* flash) {
         // Written over by something else, every byte of it.
         ASSERT_EQ(flash->Erase(), 0);
         uint32_t flashSize = 0;
         flash->GetFlashSize(&flashSize);
         std::string path;
         bench.Control()->GetFlashImagePath(0, 0, &path);
         Fill(path, flashSize, 0x00);
         ASSERT_EQ(bench.FlashImage(0, 0).size(), flashSize);
     },
     [](uint32_t count, uint32_t flashSize) { return count == flashSize; }},
};

class UnerasedSizeTest : public ::testing::TestWithParam<UnerasedCase> {};

// The count the programmer makes on the DSP is the image's own, and no
// flash byte crosses the debugger link for it.
TEST_P(UnerasedSizeTest, CountsTheBytesThatAreNotErased) {
    EngineBench bench;
    IFFlash* flash = bench.Flash(0, 0);
    bench.ConnectAndSelect(flash, "QT-6201");
    GetParam().prepare(bench, flash);
    if (HasFatalFailure())
        return;
    uint32_t flashSize = 0;
    flash->GetFlashSize(&flashSize);
    uint64_t before = 0, after = 0, toTarget = 0;
    bench.Control()->GetLinkTraffic(0, 0, &toTarget, &before);

    uint32_t count = 0xDEADBEEF;
    flash->GetUnerasedSize(&count);

    bench.Control()->GetLinkTraffic(0, 0, &toTarget, &after);
    EXPECT_EQ(count, CountUnerased(bench.FlashImage(0, 0)));
    EXPECT_TRUE(GetParam().plausible(count, flashSize)) << count << " of " << flashSize;
    EXPECT_LT(after - before, 64u * 1024) << "the flash was read over the link";
}

INSTANTIATE_TEST_SUITE_P(Flashes, UnerasedSizeTest, ::testing::ValuesIn(kUnerasedCases),
                         CaseName());

TEST(UnerasedSizeTest, NeedsASelectedTim) {
    EngineBench bench;
    IFFlash* flash = bench.Flash(0, 0);
    ASSERT_EQ(flash->Connect(), 0) << Describe(flash->GetLastError());
    uint32_t count = 7;
    EXPECT_EQ(ErrorOf([&] { flash->GetUnerasedSize(&count); }), ERR_NO_TIM_SELECTED);
    EXPECT_EQ(count, 7u);
}

// The salvage slots: a TIM to scan with, entries of the last scan only, a
// buffer for the whole payload; an erased flash holds nothing whole.
TEST(IntactBlocksContractTest, ErrorsAndAnErasedFlash) {
    EngineBench bench;
    IFFlash* flash = bench.Flash(0, 0);
    ASSERT_EQ(flash->Connect(), 0) << Describe(flash->GetLastError());
    uint32_t count = 7;
    EXPECT_EQ(ErrorOf([&] { flash->FindIntactBlocks(&count); }), ERR_NO_TIM_SELECTED);
    IntactBlock block{};
    EXPECT_EQ(ErrorOf([&] { flash->GetIntactBlock(0, &block); }), ERR_INDEX_OUT_OF_RANGE);
    ASSERT_EQ(flash->SelectTimType("QT-6201", nullptr), 0) << Describe(flash->GetLastError());
    EXPECT_EQ(ErrorOf([&] { flash->FindIntactBlocks(&count); }), 0u);
    EXPECT_EQ(count, 0u);

    flash->SetBootLoader(nullptr);
    const std::string file = bench.WriteData("d.bin", 1001, 3);
    const UserBlockRecord record = UserRecord(file);
    flash->AddUserBlock(0x10, &record, 5, 1, 0, -1);
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());
    ASSERT_EQ(ErrorOf([&] { flash->FindIntactBlocks(&count); }), 0u);
    ASSERT_EQ(count, 5u) << "boot loader, FDB, bitstream, dynamic values and the data block";
    flash->GetIntactBlock(4, &block);
    EXPECT_EQ(block.header.id, 5u);
    std::vector<uint8_t> payload(1000);
    EXPECT_EQ(ErrorOf([&] { flash->ReadIntactBlock(4, payload.data(), 1000); }),
              ERR_BUFFER_TOO_SMALL);
    payload.resize(1001);
    EXPECT_EQ(ErrorOf([&] { flash->ReadIntactBlock(4, payload.data(), 1001); }), 0u);
    EXPECT_EQ(payload[0], 3);
    EXPECT_EQ(ErrorOf([&] { flash->ReadIntactBlock(5, payload.data(), 1001); }),
              ERR_INDEX_OUT_OF_RANGE);
}

}  // namespace
}  // namespace qel::e2e
