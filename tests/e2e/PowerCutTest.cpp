// The power fails in the middle of a commit that moves blocks. After a reset
// and a new selection the engine must not pass a damaged block off as good,
// and the whole chain can be committed again.
#include "EngineBench.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>

#include <map>
#include <string>
#include <vector>

namespace qel::e2e {
namespace {

struct CutCase {
    const char* name;
    size_t sizes[3];
    uint32_t cutAfter;  // the power fails right after this sector of command 4
    // User block ids the new selection lists (none when it finds no valid
    // chain), those of them that fail to verify, and the user blocks a
    // salvage finds intact anywhere on the flash.
    std::vector<uint32_t> listed;
    std::vector<uint32_t> damaged;
    std::vector<uint32_t> intact;
};

// Test descriptions show the case by name.
void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

// With the first two blocks of one size, the second's old header lies where
// the moved one would end: a chain cut short still looks complete.
const CutCase kCutCases[] = {
    // Block 2's new copy is cut short over its old place: only the
    // programmer's kept image (gone with the engine) still held it whole.
    {"Sector1", {100000, 120000, 90000}, 1, {}, {}, {2, 3}},
    {"Sector2", {100000, 120000, 90000}, 2, {}, {}, {3}},
    {"Sector3", {100000, 120000, 90000}, 3, {}, {}, {2, 3}},
    // Everything written but the termination's sector: the new chain ends at
    // the old termination, and block 3's old copy lies past it.
    {"LastSector", {100000, 120000, 90000}, 4, {2, 3}, {}, {2, 3, 3}},
    // Block 2's old header still stands where the new copy would end.
    {"EqualSizesSector1", {100000, 100000, 90000}, 1, {2, 2, 3}, {2}, {2, 3}},
    {"EqualSizesSector2", {100000, 100000, 90000}, 2, {}, {}, {2, 3}},
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Ids(const std::vector<uint32_t>& ids) {
    std::string text = "{";
    for (uint32_t id : ids) text += (text.size() > 1 ? ", " : "") + std::to_string(id);
    return text + "}";
}

class PowerCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCutTest, NoDamagedBlockPassesAndTheChainCanBeWrittenAgain) {
    const CutCase& c = GetParam();
    EngineBench bench;
    IFFlash* flash = bench.Flash(0, 0);
    bench.ConnectAndSelect(flash, "QT-6201");
    flash->SetBootLoader(nullptr);
    flash->SetBitstream(nullptr);
    flash->AddDynamic(0x80000000, 0x11);
    std::map<uint32_t, std::string> files;  // id -> file
    for (uint32_t i = 0; i < 3; ++i) {
        files[i + 1] = bench.WriteData("user" + std::to_string(i) + ".bin", c.sizes[i],
                                       static_cast<uint8_t>(40 + i));
        const UserBlockRecord record = UserRecord(files[i + 1]);
        flash->AddUserBlock(0x10, &record, i + 1, 1, 0, -1);
    }
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());

    // A new engine (payloads on the flash) removes the first block: the
    // others move down, and the power fails while they are written.
    bench.Close();
    flash = bench.Flash(0, 0);
    bench.ConnectAndSelect(flash, "QT-6201");
    flash->RemoveUserBlock(0);
    bench.Control()->SetFault(0, 0, qel::bench::Fault::PowerCut, c.cutAfter);
    EXPECT_EQ(flash->Commit(), 2);
    bench.Control()->ClearFaults(0, 0);

    // Reset (the connect resets the module) and select again.
    ASSERT_EQ(flash->Connect(), 0) << Describe(flash->GetLastError());
    ASSERT_EQ(flash->SelectTimType("QT-6201", nullptr), 0) << Describe(flash->GetLastError());
    const ImageChain image = WalkImage(bench.FlashImage(0, 0));
    uint32_t users = 0;
    flash->GetUserBlockCount(&users);
    std::vector<uint32_t> listed, damaged, intact;
    for (uint32_t i = 0; i < users; ++i) {
        BlockHeader header;
        UserBlockRecord record;
        flash->GetUserBlock(i, &header, &record);
        ASSERT_TRUE(files.count(header.id)) << "user block " << i;
        ASSERT_LT(4 + i, image.blocks.size());
        const ImageBlock& onFlash = image.blocks[4 + i];  // the image walk has no init entry
        ASSERT_EQ(onFlash.header.id, header.id);
        const uint32_t error =
            ErrorOf([&] { flash->VerifyUserBlock(i, files[header.id].c_str()); });
        if (onFlash.payloadIntact) {
            EXPECT_EQ(error, 0u) << "intact user block " << i << " refused";
        } else {
            EXPECT_NE(error, 0u) << "damaged user block " << i << " verified";
        }
        listed.push_back(header.id);
        if (error != 0)
            damaged.push_back(header.id);
    }
    EXPECT_EQ(Ids(listed), Ids(c.listed));
    EXPECT_EQ(Ids(damaged), Ids(c.damaged));
    // Whatever the selection lists, a salvage finds the user blocks that are
    // whole and gives back their files' bytes.
    uint32_t found = 0;
    ASSERT_EQ(ErrorOf([&] { flash->FindIntactBlocks(&found); }), 0u);
    for (uint32_t i = 0; i < found; ++i) {
        IntactBlock block{};
        flash->GetIntactBlock(i, &block);
        if ((block.header.type & 0xFFFF) != 5)
            continue;
        intact.push_back(block.header.id);
        ASSERT_TRUE(files.count(block.header.id));
        const std::vector<uint8_t> expected = ReadBytes(files[block.header.id]);
        std::vector<uint8_t> payload(block.header.dataLength);
        ASSERT_EQ(ErrorOf([&] {
                      flash->ReadIntactBlock(i, payload.data(),
                                             static_cast<uint32_t>(payload.size()));
                  }),
                  0u);
        EXPECT_EQ(payload, expected) << "intact block " << i << " (id " << block.header.id << ")";
    }
    EXPECT_EQ(Ids(intact), Ids(c.intact));

    // Everything again: the remaining blocks from their files.
    while (users > 0) flash->RemoveUserBlock(--users);
    flash->SetBootLoader(nullptr);
    flash->SetBitstream(nullptr);
    flash->ClearDynamics();
    flash->AddDynamic(0x80000000, 0x22);
    for (uint32_t id : {2u, 3u}) {
        const UserBlockRecord record = UserRecord(files[id]);
        flash->AddUserBlock(0x10, &record, id, 1, 0, -1);
    }
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());

    bench.Close();
    flash = bench.Flash(0, 0);
    bench.ConnectAndSelect(flash, "QT-6201");
    const ImageChain written = WalkImage(bench.FlashImage(0, 0));
    EXPECT_TRUE(written.terminated);
    for (const ImageBlock& b : written.blocks) EXPECT_TRUE(b.payloadIntact);
    flash->GetUserBlockCount(&users);
    ASSERT_EQ(users, 2u);
    for (uint32_t i = 0; i < users; ++i) {
        BlockHeader header;
        UserBlockRecord record;
        flash->GetUserBlock(i, &header, &record);
        EXPECT_EQ(header.id, i + 2);
        EXPECT_EQ(ErrorOf([&] { flash->VerifyUserBlock(i, files[i + 2].c_str()); }), 0u);
    }
    uint32_t address = 0, value = 0;
    flash->GetDynamic(0, &address, &value);
    EXPECT_EQ(value, 0x22u);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutTest, ::testing::ValuesIn(kCutCases), CaseName());

// ------------------------------------------------------------ retry

// A module whose commit is cut: processor and TIM type, the user blocks
// committed first (the first is removed, so the others move down) and the
// sector after which the power fails.
struct RetryCutCase {
    const char* name;
    int processor;
    const char* tim;
    std::vector<size_t> sizes;
    uint32_t cutAfter;
};

void PrintTo(const RetryCutCase& c, std::ostream* out) {
    *out << c.name;
}

// QT-TEST10's small transfer buffer and save area make the commit take
// several loads and read back what it cannot keep.
const RetryCutCase kRetryCutCases[] = {
    {"Sector1", 0, "QT-6201", {100000, 120000, 90000}, 1},
    {"Sector2", 0, "QT-6201", {100000, 120000, 90000}, 2},
    {"Sector3", 0, "QT-6201", {100000, 120000, 90000}, 3},
    {"LastSector", 0, "QT-6201", {100000, 120000, 90000}, 4},
    {"EqualSizesSector1", 0, "QT-6201", {100000, 100000, 90000}, 1},
    {"SmallBuffersSector1", 9, "QT-TEST10", {30000, 30000, 30000, 30000, 30000, 30000, 30000}, 1},
    {"SmallBuffersSector2", 9, "QT-TEST10", {30000, 30000, 30000, 30000, 30000, 30000, 30000}, 2},
    {"SmallBuffersSector3", 9, "QT-TEST10", {30000, 30000, 30000, 30000, 30000, 30000, 30000}, 3},
};

class PowerCutRetryTest : public ::testing::TestWithParam<RetryCutCase> {};

// The engine that ran the cut commit knows what it wrote: after a connect
// (which resets the module) a commit without a new selection finishes it.
TEST_P(PowerCutRetryTest, CommitAgainInTheSameEngineFinishesTheJob) {
    const RetryCutCase& c = GetParam();
    EngineBench bench;
    IFFlash* flash = bench.Flash(0, c.processor);
    bench.ConnectAndSelect(flash, c.tim);
    flash->SetBootLoader(nullptr);
    flash->AddDynamic(0x80000000, 0x11);
    std::map<uint32_t, std::string> files;  // id -> file
    for (uint32_t i = 0; i < c.sizes.size(); ++i) {
        files[i + 1] = bench.WriteData("user" + std::to_string(i) + ".bin", c.sizes[i],
                                       static_cast<uint8_t>(40 + i));
        const UserBlockRecord record = UserRecord(files[i + 1]);
        flash->AddUserBlock(0x10, &record, i + 1, 1, 0, -1);
    }
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());

    bench.Close();
    flash = bench.Flash(0, c.processor);
    bench.ConnectAndSelect(flash, c.tim);
    flash->RemoveUserBlock(0);
    files.erase(1);
    bench.Control()->SetFault(0, c.processor, qel::bench::Fault::PowerCut, c.cutAfter);
    ASSERT_EQ(flash->Commit(), 2) << "the power cut must stop the commit";
    const std::string detail = flash->GetLastError()->detail;
    EXPECT_NE(detail.find("ommit again to finish it"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("elect"), std::string::npos) << detail;
    bench.Control()->ClearFaults(0, c.processor);

    ASSERT_EQ(flash->Connect(), 0) << Describe(flash->GetLastError());
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());
    EXPECT_FALSE(flash->IsModified());

    bench.Close();
    flash = bench.Flash(0, c.processor);
    bench.ConnectAndSelect(flash, c.tim);
    const ImageChain written = WalkImage(bench.FlashImage(0, c.processor));
    EXPECT_TRUE(written.terminated);
    for (const ImageBlock& b : written.blocks)
        EXPECT_TRUE(b.payloadIntact) << "block at 0x" << std::hex << b.offset;
    uint32_t users = 0;
    flash->GetUserBlockCount(&users);
    ASSERT_EQ(users, files.size());
    auto file = files.begin();
    for (uint32_t i = 0; i < users; ++i, ++file) {
        BlockHeader header;
        UserBlockRecord record;
        flash->GetUserBlock(i, &header, &record);
        EXPECT_EQ(header.id, file->first) << "user block " << i;
        EXPECT_EQ(ErrorOf([&] { flash->VerifyUserBlock(i, file->second.c_str()); }), 0u)
            << "user block " << i;
    }
    uint32_t address = 0, value = 0;
    flash->GetDynamic(0, &address, &value);
    EXPECT_EQ(value, 0x11u);
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutRetryTest, ::testing::ValuesIn(kRetryCutCases), CaseName());

}  // namespace
}  // namespace qel::e2e
