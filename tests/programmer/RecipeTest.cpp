// The recipe reader of qel-flash apply on its own: what it takes, and where
// and why it refuses.
#include "programmer/Recipe.h"

#include <gtest/gtest.h>

namespace qel::programmer {
namespace {

// Fixes the reported file name and the base folder: "bits/custom.sbf" resolves to
// "/recipes/bits/custom.sbf", while "/abs/table.bin" stays as it is.
Recipe Parse(const std::string& text) {
    return ParseRecipe(text, "line.toml", "/recipes");
}

TEST(Recipe, ReadsModulesBlocksAndValues) {
    const Recipe r = Parse(R"(
[[module]]
board = 0
processor = 0
tim = "QT-6201"
bootloader = "standard"
bitstream = "bits/custom.sbf"

  [[module.block]]
  kind = "exec"
  file = "firmware/hello.out"
  id = 1
  version = "1.2"
  bootable = true

  [[module.block]]
  kind = "data"
  file = "/abs/table.bin"
  big_endian = true

  [[module.dynamic]]
  address = 0x80000100
  value = 0xFFFFFFFF

[[module]]
board = "QEL carrier board"
processors = ["CPU_4", 8]
block = []
)");
    // Boards and processors are taken by number or by name. A "standard" bootloader reads as an
    // empty string, while an absent key reads as unset (kept). An empty block array differs from a
    // missing one.
    ASSERT_EQ(r.modules.size(), 2u);
    const RecipeModule& a = r.modules[0];
    EXPECT_EQ(a.board.number, 0u);
    ASSERT_EQ(a.processors.size(), 1u);
    EXPECT_EQ(a.processors[0].number, 0u);
    EXPECT_EQ(a.tim, "QT-6201");
    EXPECT_EQ(a.bootLoader, "");  // the standard one
    EXPECT_EQ(a.bitstream, "/recipes/bits/custom.sbf");
    ASSERT_TRUE(a.blocks);
    ASSERT_EQ(a.blocks->size(), 2u);
    EXPECT_EQ((*a.blocks)[0].file, "/recipes/firmware/hello.out");
    EXPECT_EQ((*a.blocks)[0].subtype, 0x01u);
    // The version string "1.2" splits into major 1 and minor 2.
    EXPECT_EQ((*a.blocks)[0].major, 1u);
    EXPECT_EQ((*a.blocks)[0].minor, 2u);
    EXPECT_TRUE((*a.blocks)[0].bootable);
    EXPECT_EQ((*a.blocks)[1].file, "/abs/table.bin");
    EXPECT_TRUE((*a.blocks)[1].bigEndian);
    EXPECT_EQ((*a.blocks)[1].id, 0u);
    ASSERT_TRUE(a.dynamics);
    EXPECT_EQ((*a.dynamics)[0].value, 0xFFFFFFFFu);
    EXPECT_FALSE(a.replaceAll);

    const RecipeModule& b = r.modules[1];
    EXPECT_EQ(b.board.name, "QEL carrier board");
    ASSERT_EQ(b.processors.size(), 2u);
    EXPECT_EQ(b.processors[0].name, "CPU_4");
    EXPECT_EQ(b.processors[1].number, 8u);
    EXPECT_FALSE(b.bootLoader);  // left out: kept
    ASSERT_TRUE(b.blocks);       // present and empty: none at all
    EXPECT_TRUE(b.blocks->empty());
    EXPECT_FALSE(b.dynamics);
}

// Each bad recipe must throw a RecipeError naming line.toml with a 1-based line and column. An
// empty "says" accepts any message.
TEST(Recipe, ErrorsNameTheLineTheColumnAndWhatWasExpected) {
    struct Case {
        const char* name;
        const char* text;
        uint32_t line;
        uint32_t column;
        const char* says;
    } cases[] = {
        {"syntax", "[[module]]\nboard = 0\nprocessor = = 1\n", 3, 13, ""},
        {"no module", "title = 1\n", 1, 1, "unknown key 'title'"},
        {"empty recipe", "", 1, 1, "expected at least one [[module]]"},
        {"both processor keys", "[[module]]\nboard = 0\nprocessor = 0\nprocessors = [1]\n", 4, 14,
         "expected 'processor' or 'processors', not both"},
        {"no processor", "[[module]]\nboard = 0\n", 1, 1, "expected 'processor' or 'processors'"},
        {"processor twice",
         "[[module]]\nboard = 0\nprocessor = 2\n[[module]]\nboard = 0\nprocessors = [1, 2]\n", 6, 18,
         "board 0 processor 2 is named before"},
        {"a float", "[[module]]\nboard = 0\nprocessor = 1.5\n", 3, 13,
         "expected 'processor' to be a number or a name"},
        {"value too large",
         "[[module]]\nboard = 0\nprocessor = 0\n[[module.dynamic]]\naddress = 4\nvalue = "
         "0x100000000\n",
         6, 9, "expected 'value' from 0 to 0xFFFFFFFF, not 4294967296"},
        {"negative address",
         "[[module]]\nboard = 0\nprocessor = 0\n[[module.dynamic]]\naddress = -4\nvalue = 1\n", 5,
         11, "expected 'address' from 0 to 0xFFFFFFFF"},
        {"address twice",
         "[[module]]\nboard = 0\nprocessor = 0\n[[module.dynamic]]\naddress = 0x10\nvalue = 1\n"
         "[[module.dynamic]]\naddress = 16\nvalue = 2\n",
         8, 11, "expected each address once in a module: 0x00000010 is given before"},
        {"unknown kind",
         "[[module]]\nboard = 0\nprocessor = 0\n[[module.block]]\nkind = \"elf\"\nfile = \"a\"\n",
         5, 8, "expected 'kind' to be exec, app, data or srec, not \"elf\""},
        {"block without file",
         "[[module]]\nboard = 0\nprocessor = 0\n[[module.block]]\nkind = \"data\"\n", 4, 1,
         "expected 'file' in this block"},
        {"bad version",
         "[[module]]\nboard = 0\nprocessor = 0\n[[module.block]]\nkind = \"data\"\nfile = "
         "\"a\"\nversion = \"1.70000\"\n",
         7, 11, "expected 'version' as \"MAJOR.MINOR\""},
        {"unknown module key", "[[module]]\nboard = 0\nprocessor = 0\nboot = true\n", 4, 1,
         "unknown key 'boot' in a [[module]]"},
        {"replace_all not a flag",
         "[[module]]\nboard = 0\nprocessor = 0\nreplace_all = \"yes\"\n", 4, 15,
         "expected 'replace_all' to be true or false"},
        {"block not a list", "[[module]]\nboard = 0\nprocessor = 0\nblock = 3\n", 4, 9,
         "expected 'block' to be an array of tables"},
    };
    // Parsing without an exception is itself a failure.
    for (const Case& c : cases) {
        try {
            Parse(c.text);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const RecipeError& e) {
            EXPECT_EQ(e.File(), "line.toml") << c.name;
            EXPECT_EQ(e.At().line, c.line) << c.name << ": " << e.what();
            EXPECT_EQ(e.At().column, c.column) << c.name << ": " << e.what();
            EXPECT_NE(e.What().find(c.says), std::string::npos) << c.name << ": " << e.what();
            // rfind at position 0 is a starts-with test: what() begins "line.toml:LINE:COLUMN: ".
            EXPECT_EQ(std::string(e.what()).rfind("line.toml:" + std::to_string(c.line) + ":" +
                                                      std::to_string(c.column) + ": ",
                                                  0),
                      0u)
                << e.what();
        }
    }
}

// /dev/null exists but is not a regular file; the message carries the path but no line or column.
TEST(Recipe, RefusesAFileThatIsNoRegularFile) {
    try {
        ReadRecipe("/dev/null");
        ADD_FAILURE() << "accepted";
    } catch (const RecipeError& e) {
        EXPECT_STREQ(e.what(), "/dev/null: expected the recipe to be a regular file");
    }
}

}  // namespace
}  // namespace qel::programmer
