// qel-flash salvage: after a power cut in the middle of a commit the flash
// holds no valid chain, but the blocks past the break are still whole.
#include "QelFlashFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qel::programmer_test {
namespace {

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string& path) {
    const std::vector<char> bytes = ReadAll(path);
    return {bytes.begin(), bytes.end()};
}

class QelFlashSalvageTest : public QelFlashTest {};

// A raw data block inserted in front moves every block; the power fails
// after the first sector. The last block's old place is untouched.
TEST_F(QelFlashSalvageTest, SavesTheIntactBlocksAfterACutAndPrintsTheJob) {
    const std::string first = DataFile("first.bin", 100001, 3);
    const std::string last = DataFile("last.bin", 90003, 5);
    const RunResult programmed =
        Run({"program", "0",    "0",   "--tim",     "QT-6201", "--bootloader", "standard",
             "--add",   "data", first, "--id",      "1",       "--add",        "data",
             last,      "--id", "2",   "--version", "3.4",     "--big-endian"});
    ASSERT_EQ(programmed.status, 0) << Show(programmed);
    ASSERT_EQ(runner_.RunTool("qel-bench", {"fault", "0", "0", "power-cut", "1"}).status, 0);
    const RunResult cut = Run({"program", "0", "0", "--add", "data",
                               DataFile("front.bin", 70000, 9), "--id", "3", "--at", "0"});
    ASSERT_NE(cut.status, 0) << Show(cut);

    const std::string dir = runner_.Temp().File("saved");
    const RunResult r = Run({"salvage", "0", "0", dir});
    ASSERT_EQ(r.status, 0) << Show(r);
    const std::string saved = LineWith(ReadText(dir + "/blocks.txt"), "-data-2.bin");
    ASSERT_FALSE(saved.empty()) << ReadText(dir + "/blocks.txt") << Show(r);
    EXPECT_TRUE(Has(saved, "type=0x100005")) << saved;
    EXPECT_TRUE(Has(saved, "version=3.4")) << saved;
    EXPECT_TRUE(Has(saved, "big-endian=1")) << saved;
    EXPECT_TRUE(Has(saved, "bootable=0")) << saved;
    EXPECT_TRUE(Has(saved, "last.bin")) << saved;
    const std::string file = dir + "/" + saved.substr(0, saved.find(' '));
    EXPECT_EQ(ReadAll(file), ReadAll(last)) << "the file must be the bytes that were added";
    // The job that puts it back.
    const std::string job = LineWith(r.out, "qel-flash program");
    EXPECT_TRUE(Has(job, "--replace-all")) << Show(r);
    EXPECT_TRUE(Has(job, "--add data '" + file + "' --id 2 --version 3.4 --big-endian")) << Show(r);
}

TEST_F(QelFlashSalvageTest, SaysSoWhenNothingIsIntact) {
    const std::string dir = runner_.Temp().File("nothing");
    const RunResult r = Run({"salvage", "0", "0", dir, "--tim", "QT-6201"});
    EXPECT_EQ(r.status, 1) << Show(r);
    EXPECT_TRUE(Has(r.err, "no intact block found on the flash")) << Show(r);
}

TEST_F(QelFlashSalvageTest, NeedsAFolder) {
    const RunResult r = Run({"salvage", "0", "0"});
    EXPECT_EQ(r.status, 2) << Show(r);
    EXPECT_TRUE(Has(r.err, "salvage needs BOARD PROCESSOR DIR")) << Show(r);
}

}  // namespace
}  // namespace qel::programmer_test
