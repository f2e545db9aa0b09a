// Choosing again what a module holds already: nothing becomes modified and a
// commit leaves the flash as it was.
#include "EngineBench.h"

#include <gtest/gtest.h>

namespace qel::e2e {
namespace {

constexpr int kProcessor = 0;
constexpr const char* kTim = "QT-6201";  // has a standard bitstream

class SameContent : public ::testing::Test {
  protected:
    void SetUp() override {
        IFFlash* flash = bench_.Flash(0, kProcessor);
        bench_.ConnectAndSelect(flash, kTim);
        flash->SetBootLoader(nullptr);
        flash->SetBitstream(nullptr);
        file_ = bench_.WriteData("user.bin", 3000, 7);
        record_ = UserRecord(file_);
        flash->AddUserBlock(0x10, &record_, 0x21, 1, 2, -1);
        ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());
        written_ = bench_.FlashImage(0, kProcessor);
    }
    // A new engine, which knows the blocks by their headers only.
    IFFlash* Reopen() {
        bench_.Close();
        IFFlash* flash = bench_.Flash(0, kProcessor);
        bench_.ConnectAndSelect(flash, kTim);
        return flash;
    }
    // Every choice of the first commit again.
    static void ChooseTheSame(IFFlash* flash, const UserBlockRecord& record) {
        flash->SetBootLoader(nullptr);
        flash->SetBitstream(nullptr);
        flash->SetBlockId(5, 0x21);
        flash->SetBlockVersion(5, 0x00010002);
        flash->EditUserBlock(0, 0x21, 0x00010002, &record);
    }

    EngineBench bench_;
    std::string file_;
    UserBlockRecord record_{};
    std::vector<uint8_t> written_;
};

TEST_F(SameContent, ChosenAgainByANewEngineNothingIsModifiedOrWritten) {
    IFFlash* flash = Reopen();
    ChooseTheSame(flash, record_);
    for (uint32_t position = 0; position < 6; ++position)
        EXPECT_FALSE(flash->IsBlockModified(position)) << "block " << position;
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());
    EXPECT_EQ(bench_.FlashImage(0, kProcessor), written_);
}

TEST_F(SameContent, ChosenAgainByTheEngineThatWroteItNothingIsModified) {
    IFFlash* flash = bench_.Flash(0, kProcessor);
    ChooseTheSame(flash, record_);
    EXPECT_FALSE(flash->IsModified());
}

TEST_F(SameContent, ContentThatDiffersIsStillModified) {
    IFFlash* flash = Reopen();
    // Booting switched off on the flash: the standard boot loader switches it
    // on again, so its block differs.
    flash->SetBoot(false);
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());
    flash = Reopen();
    flash->SetBootLoader(nullptr);
    EXPECT_TRUE(flash->IsBlockModified(1));
    EXPECT_FALSE(flash->IsBlockModified(3));
    flash->SetBlockVersion(5, 0x00010003);
    EXPECT_TRUE(flash->IsBlockModified(5));
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());
    EXPECT_TRUE(flash->IsBoot());
}

}  // namespace
}  // namespace qel::e2e
