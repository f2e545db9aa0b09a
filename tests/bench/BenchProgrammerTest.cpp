// The flash programmer model, driven by hand through the command block.
#include "TestBench.h"

#include "ProgrammerProtocol.h"

#include <algorithm>

namespace benchtest {
namespace {

using Programmer = BenchTest;

// Processor 0 of module 0 reaches the flash. Processor 1 sits on the same module but does not, so
// its start fails.
TEST_F(Programmer, InitialisesOnlyOnTheProcessorThatReachesTheFlash) {
    EXPECT_EQ(StartProgrammer(Proc(0, 0)), 0u);
    EXPECT_NE(StartProgrammer(Proc(0, 1)), 0u);
}

// Started without the flash data block, initialisation fails. The read command 2 then fails as
// well.
TEST_F(Programmer, InitialisationNeedsTheFlashDataBlock) {
    Client& c = Proc(0, 0);
    EXPECT_NE(StartProgrammer(c, /*withFdb=*/false), 0u);
    // Without a successful initialisation no flash command runs.
    EXPECT_NE(c.Command(kCommandBlock, 2, {0, 16}), 0u);
}

// The third value takes the place of the transfer buffer (compare the order of the list in
// KeepAnswersZero). 0x40000000 lies in no memory region, so command 1 refuses the list.
TEST_F(Programmer, InitialisationRefusesBuffersOutsideMemory) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    EXPECT_NE(c.Command(kCommandBlock, 1,
                        {kBase, kBase, 0x40000000, kTransferSize, kSectorBuffer, kSave, kSaveSize}),
              0u);
}

// Flipping the first signature byte, 64 bytes before the end of the image, makes the program run
// as ordinary code. The processor runs, but the programmer model never starts.
TEST_F(Programmer, IsRecognisedOnlyBySignatureAtTheEntryPoint) {
    Client& c = Proc(0, 0);
    auto image = MakeProgrammer(0x1000, kCommandBlock, 0x11);
    image[image.size() - 64] ^= 0xFF;  // first signature byte
    ASSERT_EQ(c.Load(dir_.Write("notprog.out", image)), 0);
    EXPECT_EQ(c.Run(), kOk);
    ProgrammerInfo info;
    ASSERT_EQ(control_->GetProgrammerInfo(0, 0, &info), kOk);
    EXPECT_EQ(info.running, 0);
    EXPECT_EQ(c.ExecState(), kExecRunning);
}

// The one command done is the initialisation sent by StartProgrammer. The tim type comes from the
// module's description.
TEST_F(Programmer, StatusWordShowsReadyAfterStart) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    ProgrammerInfo info;
    ASSERT_EQ(control_->GetProgrammerInfo(0, 0, &info), kOk);
    EXPECT_EQ(info.running, 1);
    EXPECT_EQ(info.commandBlock, kCommandBlock);
    EXPECT_EQ(info.timType, 0x11u);
    EXPECT_EQ(info.commandsDone, 1u);
    // Complete until the host announces the next command.
    EXPECT_EQ(c.Word(kCommandBlock + 36), 3u);
    ASSERT_TRUE(c.SetWord(kCommandBlock + 40, 1));
    EXPECT_EQ(c.Word(kCommandBlock + 36), 2u);
}

// Writing a command code and 2 at offset 40 without the announcement that Command sends leaves the
// count at 1. Only the full Command sequence is taken, which raises it to 2.
TEST_F(Programmer, SecondCommandWaitsForItsOwnAnnouncement) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    // A start without announcement is not taken.
    ASSERT_TRUE(c.SetWord(kCommandBlock, 9));
    ASSERT_TRUE(c.SetWord(kCommandBlock + 40, 2));
    ASSERT_EQ(control_->WaitProgrammerIdle(0, 0), kOk);
    ProgrammerInfo info;
    ASSERT_EQ(control_->GetProgrammerInfo(0, 0, &info), kOk);
    EXPECT_EQ(info.commandsDone, 1u);
    EXPECT_EQ(c.Command(kCommandBlock, 9, {}), 0u);
    ASSERT_EQ(control_->GetProgrammerInfo(0, 0, &info), kOk);
    EXPECT_EQ(info.commandsDone, 2u);
}

// Command 9 builds the directory. An erased flash has no init image, so the directory is 0 bytes
// long.
TEST_F(Programmer, DirectoryOfAnErasedFlashIsEmpty) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    EXPECT_EQ(c.Command(kCommandBlock, 9, {}), 0u);
}

TEST_F(Programmer, UnknownCommandsFail) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    // Codes 0, 3, 6, 7, 12 and 0xFFFF are not commands of the programmer.
    for (uint32_t code : {0u, 3u, 6u, 7u, 12u, 0xFFFFu})
        EXPECT_NE(c.Command(kCommandBlock, code, {}), 0u) << code;
}

TEST_F(Programmer, WritesThenReadsBack) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    const auto a = Pattern(300, 1);
    const auto b = Pattern(5000, 2);
    // Two records in one load write 300 and 5000 bytes, so the progress word ends at 300 + 5000 =
    // 5300.
    ASSERT_EQ(Program(c, {{0, 0x100, a}, {0, 0x3000, b}}), 0u);
    // Progress: bytes programmed in this load.
    EXPECT_EQ(c.Word(kCommandBlock + 44), 5300u);
    EXPECT_EQ(FlashRead(c, 0x100, 300), a);
    EXPECT_EQ(FlashRead(c, 0x3000, 5000), b);
    // The mapped flash shows the same bytes.
    EXPECT_EQ(c.Read(0x90003000, 5000), b);
    // And so does the image file, byte for byte.
    const auto file = ReadFile(ImagePath(0, 0));
    ASSERT_EQ(file.size(), kFlashSize);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), file.begin() + 0x3000));
    // Offset 0x99 lies below the first record at 0x100, so it keeps its erased value.
    EXPECT_EQ(file[0x99], 0xFF);
}

// The blank check counts on the DSP side the bytes of a range that are not
// 0xFF, erased bytes written back as 0xFF included.
TEST_F(Programmer, BlankCheckCountsTheBytesThatAreNotErased) {
    Client& c = Proc(0, 0);
    // Without an initialised programmer, the blank check answers kBlankCheckFailed instead of a
    // count.
    EXPECT_NE(StartProgrammer(c, /*withFdb=*/false), 0u);
    EXPECT_EQ(c.Command(kCommandBlock, qel::fprog::kCommandBlankCheck, {0, kFlashSize}),
              qel::fprog::kBlankCheckFailed)
        << "checked without an initialised programmer";
    ASSERT_EQ(StartProgrammer(c), 0u);
    std::vector<uint8_t> data = Pattern(3000, 4);
    // Bytes 100 to 399 become 0xFF. Once written, they must count as erased.
    std::fill(data.begin() + 100, data.begin() + 400, 0xFF);
    auto unerased = [&](size_t from, size_t to) {
        return static_cast<uint32_t>(std::count_if(data.begin() + from, data.begin() + to,
                                                   [](uint8_t b) { return b != 0xFF; }));
    };
    // The count is at most 3000 - 300 = 2700. Being strictly less means the pattern itself holds
    // 0xFF bytes elsewhere, which the count must also skip.
    ASSERT_LT(unerased(0, data.size()), 2700u);
    // The 0x00 at the last flash byte adds 1 to the count over the whole flash.
    ASSERT_EQ(Program(c, {{0, 0x2000, data}, {0, kFlashSize - 1, {0x00}}}), 0u);

    struct Range {
        uint32_t offset, length, expected;
    };
    // The ranges are: the whole flash, which is the data count plus 1; the flash below the data,
    // 0; the first 100 data bytes; the 0xFF stretch, 0; the last byte, 1; and a zero length, 0. A
    // range running 4 bytes past the end fails, and so does 0xFFFFFFF0 + 0x20, whose 32-bit sum
    // wraps to 0x10.
    for (const Range r : {Range{0, kFlashSize, unerased(0, data.size()) + 1}, Range{0, 0x2000, 0},
                          Range{0x2000, 100, unerased(0, 100)}, Range{0x2000 + 100, 300, 0},
                          Range{kFlashSize - 1, 1, 1}, Range{0x10, 0, 0},
                          Range{kFlashSize - 4, 8, qel::fprog::kBlankCheckFailed},
                          Range{0xFFFFFFF0u, 0x20, qel::fprog::kBlankCheckFailed}})
        EXPECT_EQ(c.Command(kCommandBlock, qel::fprog::kCommandBlankCheck, {r.offset, r.length}),
                  r.expected)
            << r.offset << "+" << r.length;
}

// 32768 bytes is the largest read. A read of 8 bytes starting 4 bytes before the end fails.
TEST_F(Programmer, ReadsAtMost32768Bytes) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    EXPECT_EQ(c.Command(kCommandBlock, 2, {0, 32768}), 0u);
    EXPECT_NE(c.Command(kCommandBlock, 2, {0, 32769}), 0u);
    EXPECT_NE(c.Command(kCommandBlock, 2, {kFlashSize - 4, 8}), 0u);
}

TEST_F(Programmer, ProgrammingErasesEachTouchedSectorAndKeepsWhatNoRecordCovers) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    const auto old = Pattern(3 * kSector, 5);
    ASSERT_EQ(Program(c, {{0, kSector, old}}), 0u);
    // NOR: bits only clear without an erase; here all bits of the new bytes
    // are set, so the result shows whether the model erased first.
    const std::vector<uint8_t> ones(16, 0xFF);
    const std::vector<uint8_t> mixed = {0x0F, 0xF0, 0xAA, 0x55};
    // Both records fall in sector 2, in the middle of the old pattern. Sectors 1 and 3 are not
    // touched, and the rest of sector 2 must keep its old bytes after the erase.
    ASSERT_EQ(Program(c, {{0, 2 * kSector + 100, ones}, {0, 2 * kSector + 200, mixed}}), 0u);
    auto expect = old;
    std::copy(ones.begin(), ones.end(), expect.begin() + kSector + 100);
    std::copy(mixed.begin(), mixed.end(), expect.begin() + kSector + 200);
    EXPECT_EQ(FlashRead(c, kSector, 3 * kSector), expect);
}

TEST_F(Programmer, LaterRecordsWinWhereRecordsOverlap) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    ASSERT_EQ(Program(c, {{0, 0, std::vector<uint8_t>(8, 1)}, {0, 4, std::vector<uint8_t>(8, 2)}}),
              0u);
    // Bytes 0 to 7 are written as 1, then bytes 4 to 11 as 2. The overlap, bytes 4 to 7, holds the
    // second record's value.
    EXPECT_EQ(FlashRead(c, 0, 12), (std::vector<uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}));
}

TEST_F(Programmer, LoadEndsWhenFewerThanTwelveBytesRemain) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    // One record filling the buffer to within 8 bytes, no end record.
    const uint32_t n = kTransferSize - 12 - 8;
    auto recs = Records({{0, 0, Pattern(n, 9)}}, /*terminate=*/false);
    recs.resize(kTransferSize, 0xEE);  // the tail is not a record
    ASSERT_TRUE(c.Write(kTransfer, recs));
    EXPECT_EQ(c.Command(kCommandBlock, 4, {}), 0u);
    EXPECT_EQ(FlashRead(c, 0, 64), Pattern(64, 9));
}

TEST_F(Programmer, RejectsRecordsOutsideTheFlashAndWritesNothing) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    // The second record runs 2 bytes past the flash end. The whole load is refused before the
    // first record, at offset 0, is written.
    EXPECT_NE(Program(c, {{0, 0, {1, 2, 3}}, {0, kFlashSize - 2, {1, 2, 3, 4}}}), 0u);
    EXPECT_EQ(FlashRead(c, 0, 3), std::vector<uint8_t>(3, 0xFF));
    // A record with handle 77, no data and a length of 16 refers to no kept image.
    EXPECT_NE(Program(c, {{77, 0, {}, 16}}), 0u);  // unknown handle
}

TEST_F(Programmer, KeptImagesSurviveAReloadOfTheProgrammer) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    const auto block = Pattern(2000, 11);
    ASSERT_EQ(Program(c, {{0, 0x800, block}}), 0u);
    // Command 8 keeps a copy of a flash range and returns a handle that is not 0. Two keeps of one
    // range return different handles.
    const uint32_t h1 = c.Command(kCommandBlock, 8, {0x800, 2000});
    const uint32_t h2 = c.Command(kCommandBlock, 8, {0x800, 16});
    EXPECT_NE(h1, 0u);
    EXPECT_NE(h2, 0u);
    EXPECT_NE(h1, h2);
    // The old place is overwritten, then the engine's routine: a data load
    // into the transfer buffer, the programmer loaded and initialised again.
    ASSERT_EQ(Program(c, {{0, 0x800, std::vector<uint8_t>(2000, 0)}}), 0u);
    c.Halt();
    // The only COFF section is a pair of copy records placed in the transfer buffer. The records
    // ask for the kept images h1 and h2 to be written at 0x5000 and 0x7000.
    ASSERT_EQ(
        c.Load(dir_.Write(
            "data.out",
            MakeCoff({{"", kTransfer, Records({{h1, 0x5000, {}, 2000}, {h2, 0x7000, {}, 16}})}},
                     kTransfer))),
        0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    EXPECT_EQ(c.Command(kCommandBlock, 4, {}), 0u);
    EXPECT_EQ(FlashRead(c, 0x5000, 2000), block);
    EXPECT_EQ(FlashRead(c, 0x7000, 16), std::vector<uint8_t>(block.begin(), block.begin() + 16));
    // A copy longer than the kept image fails.
    ASSERT_TRUE(c.Write(kTransfer, Records({{h2, 0x7000, {}, 17}})));
    EXPECT_NE(c.Command(kCommandBlock, 4, {}), 0u);
}

// Initialisation is repeated with a 0x2000-byte save area. The first keep of 0x1000 bytes gets a
// handle, the second no longer fits and gets 0, and a range past the flash end also gets 0.
TEST_F(Programmer, KeepAnswersZeroWhenTheImageDoesNotFit) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    ASSERT_EQ(c.Command(kCommandBlock, 1,
                        {kBase, kBase, kTransfer, kTransferSize, kSectorBuffer, kSave, 0x2000}),
              0u);
    EXPECT_NE(c.Command(kCommandBlock, 8, {0, 0x1000}), 0u);
    EXPECT_EQ(c.Command(kCommandBlock, 8, {0, 0x1000}), 0u);
    EXPECT_EQ(c.Command(kCommandBlock, 8, {kFlashSize - 4, 8}), 0u);
}

// Command 5 erases the whole flash one sector at a time. The progress word ends at the number of
// sectors.
TEST_F(Programmer, EraseCountsSectors) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    ASSERT_EQ(Program(c, {{0, 0x4000, Pattern(100, 1)}}), 0u);
    EXPECT_EQ(c.Command(kCommandBlock, 5, {}), 0u);
    EXPECT_EQ(c.Word(kCommandBlock + 44), kFlashSize / kSector);
    EXPECT_EQ(FlashRead(c, 0x4000, 100), std::vector<uint8_t>(100, 0xFF));
}

// With the lock-step fault armed once, each progress step waits until the host has read the word.
// The loop spins while the word still shows the previous step, then requires exactly the next
// step.
TEST_F(Programmer, InLockStepAPollingHostSeesEveryProgressStep) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    ASSERT_EQ(control_->SetFault(0, 0, Fault::ProgressLockstep, 1), kOk);
    c.StartCommand(kCommandBlock, 5, {});
    // Each step waits for this read, so the word walks 1, 2, ... in order.
    for (uint32_t step = 1; step <= kFlashSize / kSector; ++step) {
        uint32_t seen = 0;
        while ((seen = c.Word(kCommandBlock + 44)) == step - 1) {
        }
        ASSERT_EQ(seen, step);
    }
    EXPECT_EQ(c.FinishCommand(kCommandBlock), 0u);
    // Only the armed command ran in lock step: the next one needs no reader.
    EXPECT_EQ(c.Command(kCommandBlock, 5, {}), 0u);
}

// Command 10 erases the whole chip. The progress word stays at 0, and the image file ends up all
// 0xFF.
TEST_F(Programmer, ChipEraseShowsNoProgress) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    ASSERT_EQ(Program(c, {{0, 0xF000, Pattern(0x1000, 1)}}), 0u);
    EXPECT_EQ(c.Command(kCommandBlock, 10, {}), 0u);
    EXPECT_EQ(c.Word(kCommandBlock + 44), 0u);
    EXPECT_EQ(ReadFile(ImagePath(0, 0)), std::vector<uint8_t>(kFlashSize, 0xFF));
}

// A chain: init image (magic, size at word 16), boot loader block with a
// 72-byte extra header, a user block, a termination block; garbage behind.
std::vector<uint8_t> Chain(std::vector<uint32_t>* offsets) {
    std::vector<uint8_t> f(0x1000, 0);
    // Offsets 12, 16, 20 and 40 are the init-image words the walk reads. Offset 40 holds 0x11, the
    // module's tim type.
    PutU32(f, 12, 0x100);
    PutU32(f, 16, 0x100);
    PutU32(f, 20, 0x19283746);
    PutU32(f, 40, 0x11);
    auto block = [&](uint32_t at, uint32_t type, uint32_t total, uint32_t extra) {
        PutU32(f, at, type);
        PutU32(f, at + 8, 0x12341234);
        PutU32(f, at + 12, total);
        PutU32(f, at + 16, 48 + extra);
        // The extra header bytes are filled with type plus index, so each block's directory entry
        // has content that can be told apart.
        for (uint32_t i = 0; i < extra; ++i) f[at + 48 + i] = static_cast<uint8_t>(type + i);
        offsets->push_back(at);
    };
    // The boot loader block at 0x100 with total 0x200 leads to 0x300. The user block with total
    // 0x480 leads to 0x780, and the termination block ends at 0x800.
    block(0x100, 1, 0x200, 72);
    block(0x300, 0x00100005, 0x480, 1032);
    block(0x780, 0xFFFF, 0x80, 0);
    // A signature at 0x808, just past the termination block. The directory must end before it.
    PutU32(f, 0x800 + 8, 0x12341234);  // a block after the end is not read
    return f;
}

TEST_F(Programmer, DirectoryWalksTheChainToTheTerminationBlock) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    std::vector<uint32_t> offsets;
    const auto flash = Chain(&offsets);
    ASSERT_EQ(Program(c, {{0, 0, flash}}), 0u);
    const uint32_t n = c.Command(kCommandBlock, 9, {});
    // Each entry is a 4-byte flash offset followed by data-offset bytes of header: 48 + 72 = 120,
    // 48 + 1032 = 1080, and 48 for the termination block.
    EXPECT_EQ(n, 60u + (4 + 120) + (4 + 1080) + (4 + 48));
    const auto dir = c.Read(kTransfer, n);
    EXPECT_EQ(std::vector<uint8_t>(dir.begin() + 4, dir.begin() + 60),
              std::vector<uint8_t>(flash.begin(), flash.begin() + 56));
    // Directory word 20 is flash word 16, the init image's size, because the directory's first 4
    // bytes hold the count.
    EXPECT_EQ(GetU32(dir, 20), 0x100u);
    size_t at = 60;
    for (uint32_t off : offsets) {
        EXPECT_EQ(GetU32(dir, at), off);
        // The signature sits 8 bytes into the block, which is 12 bytes into the entry after the
        // offset word.
        EXPECT_EQ(GetU32(dir, at + 12), 0x12341234u);
        const uint32_t dataOffset = GetU32(dir, at + 20);
        EXPECT_TRUE(std::equal(dir.begin() + at + 4, dir.begin() + at + 4 + dataOffset,
                               flash.begin() + off));
        at += 4 + dataOffset;
    }
    EXPECT_EQ(at, n);
}

TEST_F(Programmer, PowerCutLeavesAPartialImageThatANewBenchReadsBack) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    const auto old = Pattern(4 * kSector, 1);
    ASSERT_EQ(Program(c, {{0, 0, old}}), 0u);
    // With a count of 2, a cut during the 4-sector load leaves the first two sectors new and the
    // last two old.
    ASSERT_EQ(control_->SetFault(0, 0, Fault::PowerCut, 2), kOk);
    const auto fresh = Pattern(4 * kSector, 99);
    ASSERT_TRUE(c.Write(kTransfer, Records({{0, 0, fresh}})));
    c.StartCommand(kCommandBlock, 4, {});
    ASSERT_EQ(control_->WaitProgrammerIdle(0, 0), kOk);
    // Dead: every request fails until a reset.
    uint32_t w = 0;
    // After the cut, reads, loads, runs and halts all fail until a reset.
    EXPECT_FALSE(c.Read(kCommandBlock + 36, &w, 4));
    EXPECT_NE(c.Load(dir_.File("fprog.out")), 0);
    EXPECT_EQ(c.Run(), kTargetDead);
    EXPECT_EQ(c.User()->Halt(), kTargetDead);
    EXPECT_EQ(c.ExecState(), kExecHalted);

    auto expect = fresh;
    std::copy(old.begin() + 2 * kSector, old.end(), expect.begin() + 2 * kSector);
    // A new bench instance and a new programmer both read the partial image from the file.
    Reopen();
    Client& again = Proc(0, 0);
    EXPECT_EQ(again.Read(0x90000000, 4 * kSector), expect);
    ASSERT_EQ(StartProgrammer(again), 0u);
    EXPECT_EQ(FlashRead(again, 0, 4 * kSector), expect);
}

TEST_F(Programmer, ResetRevivesATargetAfterAPowerCut) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    // A 100-byte load lies in one sector. With a count of 1, that sector is written before the
    // target dies.
    ASSERT_EQ(control_->SetFault(0, 0, Fault::PowerCut, 1), kOk);
    ASSERT_TRUE(c.Write(kTransfer, Records({{0, 0, Pattern(100, 1)}})));
    c.StartCommand(kCommandBlock, 4, {});
    ASSERT_EQ(control_->WaitProgrammerIdle(0, 0), kOk);
    uint32_t w = 0;
    EXPECT_FALSE(c.Read(0x80000000, &w, 4));
    // Reset makes reads work again, and the bytes written before the cut remain.
    EXPECT_EQ(c.Reset(), 0);
    EXPECT_TRUE(c.Read(0x80000000, &w, 4));
    ASSERT_EQ(StartProgrammer(c), 0u);
    EXPECT_EQ(FlashRead(c, 0, 100), Pattern(100, 1));
}

TEST_F(Programmer, HaltStopsTheModel) {
    Client& c = Proc(0, 0);
    ASSERT_EQ(StartProgrammer(c), 0u);
    c.Halt();
    ProgrammerInfo info;
    ASSERT_EQ(control_->GetProgrammerInfo(0, 0, &info), kOk);
    EXPECT_EQ(info.running, 0);
    // With the model halted, the status word is cleared and a command is announced. The word stays
    // at 0 because nothing answers.
    ASSERT_TRUE(c.SetWord(kCommandBlock + 36, 0));
    ASSERT_TRUE(c.SetWord(kCommandBlock + 40, 1));
    EXPECT_EQ(c.Word(kCommandBlock + 36), 0u);  // nobody answers
}

}  // namespace
}  // namespace benchtest
