// qel-flash apply on the default bench: several modules at once, nothing
// written when nothing differs, only what changed rewritten, recipe errors,
// its JSON Lines and the boot check.
#include "QelFlashFixture.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

namespace qel::programmer_test {
namespace {

using Json = nlohmann::json;

// Fixture for the apply tests, adding helpers that write recipes, read back flash images and split
// a --json run into its module lines and its summary.
class Apply : public QelFlashTest {
  protected:
    // The default name matters: the error texts checked in RecipeErrorsWriteNothingAnywhere all
    // begin with "line.toml:".
    std::string WriteRecipe(const std::string& text, const std::string& name = "line.toml") const {
        return runner_.Temp().Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // A module that was never written has no image file, so the stream fails to open and an empty
    // vector comes back; the tests use empty() to mean nothing was written.
    std::vector<uint8_t> Image(const std::string& file) const {
        std::ifstream in(runner_.StateFolder() + "/" + file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The module objects of a --json run, by processor, and its summary.
    static std::map<int, Json> Modules(const RunResult& r, Json* summary = nullptr) {
        // Each output line is one JSON object; Json::parse throws on a line that is not JSON,
        // which fails the test. A second line for the same processor would overwrite the first.
        std::map<int, Json> out;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const Json j = Json::parse(line);
            if (j.contains("summary")) {
                if (summary)
                    *summary = j;
            } else {
                // The key is the processor number, even when the recipe names the processor, as
                // with "CPU_1", which lands at key 0.
                out[j["processor"].get<int>()] = j;
            }
        }
        return out;
    }

    // Two modules at once: the sample program and values on the first, data
    // blocks on the second.
    std::string TwoModules(const std::string& data0, const std::string& data1,
                           const std::string& data2) const {
        // The first module names its processor by name and the second by number, so both spellings
        // are parsed. Each caller cuts the trailing "block_end = 0" line before writing the
        // recipe.
        return R"(
[[module]]
board = 0
processor = "CPU_1"
tim = "QT-6201"
bootloader = "standard"
bitstream = "standard"
replace_all = true
  [[module.block]]
  kind = "exec"
  file = ")" + Sample() + R"("
  id = 1
  version = "1.0"
  bootable = true
  [[module.dynamic]]
  address = 0x80000100
  value = 42

[[module]]
board = 0
processor = 1
tim = "QT-6202C"
bootloader = "standard"
replace_all = true
  [[module.block]]
  kind = "data"
  file = ")" + data0 + R"("
  id = 10
  [[module.block]]
  kind = "data"
  file = ")" + data1 + R"("
  id = 11
  [[module.block]]
  kind = "data"
  file = ")" + data2 + R"("
  id = 12
  version = "2.5"
block_end = 0
)";
    }
    // The three 5000-byte data files get different last arguments (1, 2, 3), so each block has its
    // own content.
    std::string Recipe() const {
        std::string text = TwoModules(DataFile("d0.bin", 5000, 1), DataFile("d1.bin", 5000, 2),
                                      DataFile("d2.bin", 5000, 3));
        text.erase(text.find("block_end = 0\n"));
        return WriteRecipe(text);
    }
};

TEST_F(Apply, ProgramsSeveralModulesAtOnceThenFindsThemUpToDate) {
    const std::string recipe = Recipe();
    RunResult r = Run({"apply", recipe, "--json"});
    ASSERT_EQ(r.status, 0) << Show(r);
    Json summary;
    auto modules = Modules(r, &summary);
    ASSERT_EQ(modules.size(), 2u) << r.out;
    for (auto& [processor, m] : modules) {
        EXPECT_EQ(m["status"], "programmed") << m.dump();
        EXPECT_GT(m["blocksWritten"].get<int>(), 0) << m.dump();
        EXPECT_GT(m["bytesWritten"].get<int>(), 0) << m.dump();
    }
    EXPECT_EQ(modules[0]["processorName"], "CPU_1");
    EXPECT_EQ(modules[1]["tim"], "QT-6202C");
    EXPECT_EQ(summary["programmed"], 2);
    EXPECT_EQ(summary["exit"], 0);

    // Read back as asked.
    RunResult show = Run({"show", "0", "0", "--json"});
    ASSERT_EQ(show.status, 0) << Show(show);
    const Json chain0 = Json::parse(show.out);
    ASSERT_EQ(chain0["dynamics"].size(), 1u) << show.out;
    EXPECT_EQ(chain0["dynamics"][0]["address"], 0x80000100u) << show.out;
    EXPECT_EQ(chain0["dynamics"][0]["value"], 42u) << show.out;
    // In the chain that show walks, the exec block from the recipe is the sixth entry.
    EXPECT_EQ(chain0["blocks"][5]["id"], 1) << show.out;
    EXPECT_EQ(chain0["blocks"][5]["bootable"], true) << show.out;
    show = Run({"show", "0", "1", "--json"});
    ASSERT_EQ(show.status, 0) << Show(show);
    const Json chain1 = Json::parse(show.out);
    std::vector<int> ids;
    // Only user data blocks are collected, so the comparison checks that the three data blocks
    // kept their recipe order 10, 11, 12.
    for (const Json& b : chain1["blocks"])
        if (b["block"] == "user data")
            ids.push_back(b["id"].get<int>());
    EXPECT_EQ(ids, (std::vector<int>{10, 11, 12})) << show.out;
    EXPECT_EQ(Run({"verify", "0", "1"}).status, 0);

    // The same recipe again writes nothing.
    const auto image0 = Image("board0-module0-QT-6201.img");
    const auto image1 = Image("board0-module1-QT-6202C.img");
    r = Run({"apply", recipe, "--json"});
    ASSERT_EQ(r.status, 0) << Show(r);
    modules = Modules(r);
    for (auto& [processor, m] : modules) {
        EXPECT_EQ(m["status"], "up-to-date") << m.dump();
        EXPECT_EQ(m["blocksWritten"], 0);
        EXPECT_EQ(m["bytesWritten"], 0);
    }
    EXPECT_EQ(Image("board0-module0-QT-6201.img"), image0);
    EXPECT_EQ(Image("board0-module1-QT-6202C.img"), image1);
}

TEST_F(Apply, OneChangedBlockRewritesOnlyThatBlock) {
    const std::string recipe = Recipe();
    ASSERT_EQ(Run({"apply", recipe}).status, 0);
    const auto before = Image("board0-module1-QT-6202C.img");
    // The middle block's file changes, its size does not.
    DataFile("d1.bin", 5000, 99);
    RunResult r = Run({"apply", recipe, "--json"});
    ASSERT_EQ(r.status, 0) << Show(r);
    auto modules = Modules(r);
    EXPECT_EQ(modules[0]["status"], "up-to-date");
    EXPECT_EQ(modules[1]["status"], "programmed");
    EXPECT_EQ(modules[1]["blocksWritten"], 1) << modules[1].dump();
    const auto after = Image("board0-module1-QT-6202C.img");
    ASSERT_EQ(after.size(), before.size());
    // Only bytes of one 128-byte aligned block of about 5 KB differ.
    size_t first = after.size(), last = 0;
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, after.size());
    // 5000 bytes rounded up to 128-byte alignment is 40 × 128 = 5120, so a span under 5200 leaves
    // room for one block and its header but not for a second block.
    EXPECT_LT(last - first, 5200u);
    EXPECT_EQ(Run({"verify", "0", "1"}).status, 0);
}

TEST_F(Apply, DryRunTellsWhatWouldChangeAndTheTextAgreesWithTheJson) {
    const std::string recipe = Recipe();
    // Only processor 0, chosen by name, is written, so the dry run below must find module 0 up to
    // date and module 1 still to program.
    ASSERT_EQ(Run({"apply", recipe, "--only", "0:CPU_1"}).status, 0);
    const auto image = Image("board0-module1-QT-6202C.img");
    const RunResult json = Run({"apply", recipe, "--dry-run", "--json"});
    const RunResult text = Run({"apply", recipe, "--dry-run"});
    ASSERT_EQ(json.status, 0) << Show(json);
    ASSERT_EQ(text.status, 0) << Show(text);
    auto modules = Modules(json);
    EXPECT_EQ(modules[0]["status"], "up-to-date");
    EXPECT_EQ(modules[1]["status"], "would-program");
    for (auto& [processor, m] : modules) {
        // The trailing space keeps "processor 1 " from matching a longer number that starts with
        // the same digit.
        const std::string line = LineWith(text.out, "processor " + std::to_string(processor) + " ");
        EXPECT_TRUE(Has(line, m["processorName"].get<std::string>())) << line;
        EXPECT_TRUE(Has(line, ": " + m["status"].get<std::string>())) << line;
        EXPECT_TRUE(Has(line, "(" + m["tim"].get<std::string>() + ")")) << line;
    }
    EXPECT_TRUE(Has(text.out, "user block 2 (data ")) << text.out;
    EXPECT_TRUE(Has(text.out, "2 modules: 1 up-to-date, 1 would-program")) << text.out;
    // Module 1's image is unchanged after both dry runs, so neither of them wrote anything.
    EXPECT_EQ(Image("board0-module1-QT-6202C.img"), image);
}

TEST_F(Apply, RecipeErrorsWriteNothingAnywhere) {
    const std::string good = R"(
[[module]]
board = 0
processor = 0
tim = "QT-6201"
bootloader = "standard"
replace_all = true
)";
    struct Case {
        const char* name;
        std::string more;
        const char* says;
    } cases[] = {
        {"unknown processor", "[[module]]\nboard = 0\nprocessor = \"CPU_99\"\n",
         "line.toml:10:13: expected a processor of board 0: there is no processor \"CPU_99\""},
        {"named by number and by name", "[[module]]\nboard = 0\nprocessor = \"CPU_1\"\n",
         "line.toml:10:13: expected each processor once in a recipe: board 0 processor 0"},
        {"no flash access", "[[module]]\nboard = 0\nprocessor = \"CPU_3B\"\ntim = \"QT-6403\"\n",
         "line.toml:10:13: expected a processor that reaches its module's flash"},
        {"unknown board", "[[module]]\nboard = 4\nprocessor = 0\n",
         "line.toml:9:9: expected a board of the bench: there is no board 4"},
        {"syntax", "[[module]\n", "line.toml:8:10: "},
    };
    for (const Case& c : cases) {
        const RunResult r = Run({"apply", WriteRecipe(good + c.more)});
        // Status 2 marks a rejected recipe; status 1 is used below when a module fails.
        EXPECT_EQ(r.status, 2) << c.name << Show(r);
        EXPECT_TRUE(Has(r.err, c.says)) << c.name << Show(r);
        // The good first module is not written either: the whole recipe is checked before any
        // flash is touched.
        EXPECT_TRUE(Image("board0-module0-QT-6201.img").empty()) << c.name;
    }
    // An --only filter that names no module of the recipe is also a status-2 error.
    const RunResult usage = Run({"apply", WriteRecipe(good), "--only", "0:5"});
    EXPECT_EQ(usage.status, 2) << Show(usage);
    EXPECT_TRUE(Has(usage.err, "--only 0:5: the recipe names no such module")) << Show(usage);
}

TEST_F(Apply, RefusesAnErasedFlashWithoutReplaceAll) {
    const RunResult r = Run({"apply", WriteRecipe(R"(
[[module]]
board = 0
processor = 0
tim = "QT-6201"
bootloader = "standard"
)"),
                             "--json"});
    // Without replace_all an erased flash is a module failure (status 1), not a recipe error, and
    // the message points to the setting.
    EXPECT_EQ(r.status, 1) << Show(r);
    auto modules = Modules(r);
    EXPECT_EQ(modules[0]["status"], "failed");
    EXPECT_TRUE(Has(modules[0]["error"]["message"], "replace_all = true")) << r.out;
    EXPECT_TRUE(Image("board0-module0-QT-6201.img").empty());
}

TEST_F(Apply, AnotherTimTypeOnAFlashWithDataIsRefusedWithoutReplaceAll) {
    // "0:0" selects processor 0 by number, so module 0 holds QT-6201 data before the other TIM
    // type is tried.
    ASSERT_EQ(Run({"apply", Recipe(), "--only", "0:0"}).status, 0);
    const auto image = Image("board0-module0-QT-6201.img");
    const std::string other = R"(
[[module]]
board = 0
processor = 0
tim = "QT-6202C"
)";
    // The dry run reports "refused" and the real run "failed", with the same message; the second
    // pass repeats --json, which leaves the output unchanged.
    for (const char* mode : {"--dry-run", "--json"}) {
        const RunResult r = Run({"apply", WriteRecipe(other), "--json", mode});
        EXPECT_EQ(r.status, 1) << Show(r);
        auto modules = Modules(r);
        EXPECT_EQ(modules[0]["status"], std::string(mode) == "--dry-run" ? "refused" : "failed");
        EXPECT_EQ(modules[0]["error"]["message"],
                  "the module holds TIM type QT-6201, not QT-6202C (replace_all = true changes it)")
            << r.out;
    }
    EXPECT_EQ(Image("board0-module0-QT-6201.img"), image);
}

TEST_F(Apply, AnEngineErrorOnOneModuleWritesNothingAnywhere) {
    // The second data block's file does not exist, so module 1 fails with an error code from the
    // engine.
    std::string text = TwoModules(DataFile("d0.bin", 100, 1), runner_.Temp().File("missing.bin"),
                                  DataFile("d2.bin", 100, 3));
    text.erase(text.find("block_end = 0\n"));
    const RunResult r = Run({"apply", WriteRecipe(text), "--json"});
    EXPECT_EQ(r.status, 1) << Show(r);
    auto modules = Modules(r);
    EXPECT_EQ(modules[1]["status"], "failed");
    EXPECT_TRUE(modules[1]["error"].contains("code")) << modules[1].dump();
    // Module 0 is valid, but it also fails and stays unwritten, because module 1 failed before
    // anything was committed.
    EXPECT_EQ(modules[0]["status"], "failed");
    EXPECT_EQ(modules[0]["error"]["message"],
              "not written: another module failed before the first commit");
    EXPECT_TRUE(Image("board0-module0-QT-6201.img").empty());
    EXPECT_TRUE(Image("board0-module1-QT-6202C.img").empty());
}

TEST_F(Apply, BootCheckTellsWhatRunsAndWhatWouldNotBoot) {
    std::string text = TwoModules(DataFile("d0.bin", 100, 1), DataFile("d1.bin", 100, 2),
                                  DataFile("d2.bin", 100, 3));
    text.erase(text.find("block_end = 0\n"));
    // Small 100-byte data files are enough here; this test checks the boot check, not the data.
    RunResult r = Run({"apply", WriteRecipe(text), "--json", "--boot-check"});
    // The second module has no bootable block.
    EXPECT_EQ(r.status, 1) << Show(r);
    auto modules = Modules(r);
    // Module 0 boots from exec block 1, and the dynamic value 42 from the recipe shows in the boot
    // report.
    EXPECT_EQ(modules[0]["status"], "programmed") << modules[0].dump();
    EXPECT_EQ(modules[0]["boot"]["boots"], true) << modules[0].dump();
    EXPECT_EQ(modules[0]["boot"]["blockId"], 1);
    EXPECT_EQ(modules[0]["boot"]["values"][0]["value"], 42);
    // A failed boot check marks the module but does not undo the write, as the verify below shows.
    EXPECT_EQ(modules[1]["status"], "boot-failed") << modules[1].dump();
    EXPECT_EQ(modules[1]["boot"]["failure"], "no-bootable-program");
    // The flash is kept as written.
    EXPECT_EQ(Run({"verify", "0", "1"}).status, 0);

    // With only module 0 selected, no boot check fails, so the run exits 0 and the text output
    // names the boot block.
    r = Run({"apply", WriteRecipe(text), "--boot-check", "--only", "0:0"});
    EXPECT_EQ(r.status, 0) << Show(r);
    EXPECT_TRUE(Has(r.out, "boots: block id 1, entry point 0x")) << r.out;
}

TEST_F(Apply, ProgramBootCheck) {
    // The demo job is programmed first, so the program run below boots from block id 1.
    ProgramDemoJob({"--boot-check"});
    const RunResult r = Run({"program", "0", "0", "--dynamic", "0x80000100=42", "--boot-check"});
    EXPECT_EQ(r.status, 0) << Show(r);
    EXPECT_TRUE(Has(r.out, "Boot check: boots: block id 1")) << r.out;
}

}  // namespace
}  // namespace qel::programmer_test
