// CObjectFile: reading with its checks, and the old and new comport images
// byte for byte, against TIM types of the test's own.
#include "ConverterTestSupport.h"

#include "QelDrvErrors.h"

#include <cstring>

#include <unistd.h>

namespace qel::converter_test {
namespace {

using fixtures::CoffBuilder;
using fixtures::CoffLayout;
using fixtures::CoffSectionSpec;

// The entry point every test executable declares; it reappears as the last word of each new-format
// image.
constexpr uint32_t kEntry = 0x80001230;
// The six words every old-format image starts with, the fifth being kEntry. OldHeader writes them
// one word at a time.
constexpr uint32_t kOld[6] = {0x3779, 0x3E39FFF0, 0x3E39FFF0, 1, kEntry, 0};

// Each test builds a private TIM folder in a temporary directory, so Convert resolves the TIM
// names below only against these four types. Each type code, ANDed with 3, gives 1, like the types
// the console listing accepts.
class ObjectFileTest : public ::testing::Test {
  protected:
    // TWO-REGION: the first "Memory" entry 0x0 (0x10000 bytes), the second
    // 0x80000 (0x20010 bytes). ADJACENT: 0x0 and 0x1000, 0x1000 bytes each.
    // BIG: 16 MiB at 0x80000000. TIGHT: exactly 0x100 bytes at 0x1000.
    ObjectFileTest()
        : tims_(temp_, {{"TWO-REGION", 0x11, {{0x0, 0x10000}, {0x80000, 0x20010}}},
                        {"ADJACENT", 0x19, {{0x0, 0x1000}, {0x1000, 0x1000}}},
                        {"BIG", 0x21, {{0x80000000, 0x1000000}}},
                        {"TIGHT", 0x29, {{0x1000, 0x100}}}}) {}

    // Every test image starts from this builder, marked executable with kEntry as its entry point.
    // Tests add sections and then build.
    static CoffBuilder Executable() {
        CoffBuilder coff;
        coff.SetEntryPoint(kEntry);
        return coff;
    }
    // Flags default to 0x20, the value the tests use for an ordinary loaded section. The
    // skipped-section cases pass other flags.
    static CoffSectionSpec Section(uint32_t address, std::vector<uint8_t> data,
                                   uint32_t flags = 0x20) {
        CoffSectionSpec s;
        s.name = ".text";
        s.physicalAddress = address;
        s.data = std::move(data);
        s.flags = flags;
        return s;
    }
    static Bytes OldHeader() {
        Bytes b;
        for (uint32_t w : kOld) b.Words({w});
        return b;
    }

    fixtures::TestTempDir temp_;
    TimFolder tims_;
};

// A record is a size word, an address word and the bytes. The 10-byte section is rounded up to 12,
// and the two extra bytes are taken from the file right after the section's data. The builder
// therefore writes 12 pattern bytes and then shrinks the declared size. The new image begins with
// 0xBBBB0002 and the loader address 0x9F000 and ends with 0 and kEntry; the old image ends with a
// single 0.
TEST_F(ObjectFileTest, TenByteSectionIsOneRecordOfTwelveWithTheBytesThatFollowInTheFile) {
    // Twelve bytes in the file, ten of them the section's.
    CoffSectionSpec s = Section(0x100, Pattern(12, 0x40));
    s.size = 10;
    CoffLayout layout;
    const std::vector<uint8_t> coff = Executable().AddSection(s).Build(&layout);
    const uint8_t* data = coff.data() + layout.rawDataOffsets[0];

    EXPECT_EQ(
        Convert(coff, "TWO-REGION", true),
        Bytes().Words({0xBBBB0002, 0x9F000, 12, 0x100}).Raw(data, 12).Words({0, kEntry}).Get());
    EXPECT_EQ(Convert(coff, "TWO-REGION", false),
              OldHeader().Words({12, 0x100}).Raw(data, 12).Words({0}).Get());
}

// The file ends right after the 10 data bytes, so the 2 rounding bytes cannot be read and are
// written as zeros: 10 data bytes, then 0, 0.
TEST_F(ObjectFileTest, RoundingBytesPastTheEndOfTheFileAreZero) {
    CoffLayout layout;
    std::vector<uint8_t> coff = Executable().AddSection(Section(0x100, Pattern(10))).Build(&layout);
    coff.resize(layout.rawDataOffsets[0] + 10);
    std::vector<uint8_t> data = Pattern(10);
    data.resize(12, 0);

    EXPECT_EQ(Convert(coff, "TWO-REGION", false),
              OldHeader().Words({12, 0x100}).Raw(data).Words({0}).Get());
}

// New-format records carry at most 0x3FFFC bytes. The 0x80000 bytes become two records of 0x3FFFC
// at a and a + 0x3FFFC, which together cover 0x7FFF8 bytes, plus 8 bytes at a + 0x7FFF8. BIG ends
// at 0x81000000, and 0x81000000 - 0x1020 = 0x80FFEFE0 is already a multiple of 32, so that is the
// loader address. The old format keeps one record of 0x80000 bytes.
TEST_F(ObjectFileTest, LargeSectionIsSplitInTheNewFormatOnly) {
    const uint32_t a = 0x80000000;
    const std::vector<uint8_t> data = Pattern(0x80000);
    const std::vector<uint8_t> coff = Executable().AddSection(Section(a, data)).Build();

    Bytes expected;
    expected.Words({0xBBBB0002, 0x80FFEFE0});
    expected.Words({0x3FFFC, a}).Raw(data.data(), 0x3FFFC);
    expected.Words({0x3FFFC, a + 0x3FFFC}).Raw(data.data() + 0x3FFFC, 0x3FFFC);
    expected.Words({8, a + 0x7FFF8}).Raw(data.data() + 0x7FFF8, 8);
    expected.Words({0, kEntry});
    EXPECT_EQ(Convert(coff, "BIG", true), expected.Get());

    EXPECT_EQ(Convert(coff, "BIG", false),
              OldHeader().Words({0x80000, a}).Raw(data).Words({0}).Get());
}

// Each skipped section sits at 0x200 with bytes that differ from the loaded one's, so a section
// written by mistake would show in the image, and one placed by mistake would clash and raise. The
// last case keeps the loaded flag 0x20 but has size zero.
TEST_F(ObjectFileTest, SectionsWithoutTargetBytesAreNeitherPlacedNorWritten) {
    // Each lies on top of the loaded section: placing it would fail.
    struct Case {
        const char* what;
        uint32_t flags;
        std::optional<uint32_t> size;
    };
    const Case cases[] = {{"dummy", 0x01, {}},
                          {"no load", 0x02, {}},
                          {"copy", 0x10, {}},
                          {"uninitialised", 0x80, {}},
                          {"size 0", 0x20, 0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoffSectionSpec skipped = Section(0x200, Pattern(8, 9), c.flags);
        skipped.size = c.size;
        const std::vector<uint8_t> coff =
            Executable().AddSection(Section(0x200, Pattern(8))).AddSection(skipped).Build();
        const std::vector<uint8_t> data = Pattern(8);
        EXPECT_EQ(
            Convert(coff, "TWO-REGION", true),
            Bytes().Words({0xBBBB0002, 0x9F000, 8, 0x200}).Raw(data).Words({0, kEntry}).Get());
        EXPECT_EQ(Convert(coff, "TWO-REGION", false),
                  OldHeader().Words({8, 0x200}).Raw(data).Words({0}).Get());
    }
}

// On its own, the section adds no record to either image, only the empty-image words.
TEST_F(ObjectFileTest, SectionWithoutRawDataIsPlacedInTheOldFormatButNeverWritten) {
    CoffSectionSpec noData = Section(0x200, Pattern(8, 9));
    noData.noRawData = true;
    noData.size = 8;
    const std::vector<uint8_t> data = Pattern(8);
    const std::vector<uint8_t> alone = Executable().AddSection(noData).Build();
    EXPECT_EQ(Convert(alone, "TWO-REGION", false), OldHeader().Words({0}).Get());
    EXPECT_EQ(Convert(alone, "TWO-REGION", true),
              Bytes().Words({0xBBBB0002, 0x9F000, 0, kEntry}).Get());

    // On top of a loaded section: only the old format places it, and fails.
    const std::vector<uint8_t> clash =
        Executable().AddSection(Section(0x200, data)).AddSection(noData).Build();
    // The new format ignores the data-less section beside a loaded one at the same address. The
    // old format still places it and fails with the placement code 0x30005.
    EXPECT_EQ(Convert(clash, "TWO-REGION", true),
              Bytes().Words({0xBBBB0002, 0x9F000, 8, 0x200}).Raw(data).Words({0, kEntry}).Get());
    EXPECT_EQ(Raised([&] { Convert(clash, "TWO-REGION", false); }).code, 0x30005u);
}

TEST_F(ObjectFileTest, BootLoaderGoesToTheTopOfTheFirstFreeRegionInTheList) {
    // The list holds the second "Memory" entry first: 0x80000 + 0x20010 -
    // 0x1020 = 0x9EFF0, rounded up to 32 bytes.
    const std::vector<uint8_t> coff = Executable()
                                          .AddSection(Section(0x0, Pattern(16)))
                                          .AddSection(Section(0x8000, Pattern(4)))
                                          .Build();
    const std::vector<uint8_t> image = Convert(coff, "TWO-REGION", true);
    ASSERT_GE(image.size(), 8u);
    // The second 32-bit word of a new-format image holds the boot loader's address. Both sections
    // lie in the region at 0x0, and the address still comes from the region at 0x80000.
    EXPECT_EQ(firmware::PeekU32(image, 4), 0x9F000u);
}

// Each case must fail in both formats with the same code, text and file. 0x100 + 0x100 runs to
// 0x1FF, past 0x180. 0xF00 + 0x200 ends at 0x1100, crossing 0x1000 although ADJACENT's regions
// touch, so touching regions are not joined. 0x40000 falls in the gap between 0x10000 and 0x80000.
// 0xFFFC + 8 = 0x10004, which is past the region's end at 0x10000.
TEST_F(ObjectFileTest, SectionsThatDoNotFitTheMemoryFail) {
    struct Case {
        const char* what;
        const char* tim;
        std::vector<std::pair<uint32_t, uint32_t>> sections;  // address, size
    };
    const Case cases[] = {
        {"overlap", "TWO-REGION", {{0x100, 0x100}, {0x180, 0x100}}},
        {"same place", "TWO-REGION", {{0x100, 0x10}, {0x100, 0x10}}},
        {"straddles two adjacent regions", "ADJACENT", {{0xF00, 0x200}}},
        {"outside every region", "TWO-REGION", {{0x40000, 4}}},
        {"past the end of a region", "TWO-REGION", {{0xFFFC, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoffBuilder coff = Executable();
        for (const auto& [address, size] : c.sections)
            coff.AddSection(Section(address, Pattern(size)));
        const std::vector<uint8_t> bytes = coff.Build();
        for (bool newFormat : {false, true}) {
            const QELExc e = Raised([&] { Convert(bytes, c.tim, newFormat); });
            EXPECT_EQ(e.code, 0x30005u);
            EXPECT_STREQ(e.message,
                         "At least one of the sections specified in the .coff file \n"
                         "could not be placed in the DSP memory space.");
            EXPECT_STREQ(e.file, "qeldrv\\memory");
        }
    }
}

// TIGHT holds 0x100 bytes and the section takes the first 0x80 of them. Only the new format, which
// places a boot loader, fails, with 0x30007; the old format converts as usual.
TEST_F(ObjectFileTest, NoRoomForTheBootLoaderFailsInTheNewFormatOnly) {
    const std::vector<uint8_t> coff =
        Executable().AddSection(Section(0x1000, Pattern(0x80))).Build();
    const QELExc e = Raised([&] { Convert(coff, "TIGHT", true); });
    EXPECT_EQ(e.code, 0x30007u);
    EXPECT_STREQ(e.message, "Could not re-locate the boot loader.");
    EXPECT_EQ(Convert(coff, "TIGHT", false),
              OldHeader().Words({0x80, 0x1000}).Raw(Pattern(0x80)).Words({0}).Get());
}

// With no sections, the new image is the header word, the loader address, 0 and kEntry. The old
// image is the six header words and one 0.
TEST_F(ObjectFileTest, ExecutableWithoutLoadableSections) {
    const std::vector<uint8_t> coff = Executable().Build();
    EXPECT_EQ(Convert(coff, "TWO-REGION", true),
              Bytes().Words({0xBBBB0002, 0x9F000, 0, kEntry}).Get());
    EXPECT_EQ(Convert(coff, "TWO-REGION", false), OldHeader().Words({0}).Get());
}

// Case holds coff by reference to plain and notExecutable, which live for the whole loop. Each
// case is tried in both formats against a fresh temporary file.
TEST_F(ObjectFileTest, WriterErrors) {
    const std::vector<uint8_t> plain = Executable().AddSection(Section(0x100, Pattern(4))).Build();
    const std::vector<uint8_t> notExecutable =
        Executable().SetExecutable(false).AddSection(Section(0x100, Pattern(4))).Build();
    struct Case {
        const char* what;
        const std::vector<uint8_t>& coff;
        const char* tim;
        uint32_t code;
        const char* text;
        const char* file;
    };
    const Case cases[] = {
        {"not executable", notExecutable, "TWO-REGION", 0x30004,
         "The .coff file is not executable.", "qeldrv\\objectfile"},
        {"unknown TIM", plain, "NOSUCH", 0x30008, "Unknown TIM type specified.", "qeldrv\\memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool newFormat : {false, true}) {
            // Every check comes before the first byte.
            std::FILE* file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            const CObjectFile object(c.coff);
            const QELExc e = Raised([&] {
                newFormat ? object.WriteNewFormat(c.tim, file) : object.WriteOldFormat(c.tim, file);
            });
            // An ftell of 0 shows the writer failed before writing anything.
            EXPECT_EQ(std::ftell(file), 0);
            std::fclose(file);
            EXPECT_EQ(e.code, c.code);
            EXPECT_STREQ(e.message, c.text);
            EXPECT_STREQ(e.file, c.file);
        }
    }
}

// rawField is the raw data offset field, 20 bytes into the first section header. The field 4 bytes
// before it is the size, which the last case sets to 0xFFFFFFFF so that offset plus size overflows
// 32 bits. patched copies good and overwrites one 16- or 32-bit field.
TEST_F(ObjectFileTest, ReadingErrors) {
    const std::vector<uint8_t> good = Executable().AddSection(Section(0x100, Pattern(16))).Build();
    CoffLayout layout;
    Executable().AddSection(Section(0x100, Pattern(16))).Build(&layout);
    const uint32_t rawField = layout.sectionTableOffset + 20;

    auto patched = [&](size_t offset, uint32_t value, int width) {
        std::vector<uint8_t> bytes = good;
        width == 2 ? firmware::PokeU16(bytes, offset, static_cast<uint16_t>(value))
                   : firmware::PokeU32(bytes, offset, value);
        return bytes;
    };
    // Cut one byte short of the 16-byte section's data.
    std::vector<uint8_t> cut = good;
    cut.resize(layout.rawDataOffsets[0] + 15);

    struct Case {
        const char* what;
        std::vector<uint8_t> coff;
        uint32_t code;
        const char* text;
    };
    const char* wrongSize = "Not a valid .coff file format. (Wrong header size)";
    const char* outside = "Not a valid .coff file format. (Section data outside the file)";
    // Header-size checks cover the empty file, the first 21 and the first 40 bytes of a good file,
    // and 0xFFFF written at offset 2, which makes the section headers run past the end. An
    // optional header size of 0 is told apart with 0x30003.
    const Case cases[] = {
        {"no optional header", Executable().SetOptionalHeaderSize(0).Build(), 0x30003,
         "Not a valid .coff file format. (No optional header)"},
        {"optional header of 36", Executable().SetOptionalHeaderSize(36).Build(), 0x30002,
         wrongSize},
        {"empty file", {}, 0x30002, wrongSize},
        {"shorter than the file header", std::vector<uint8_t>(good.begin(), good.begin() + 21),
         0x30002, wrongSize},
        {"shorter than the optional header", std::vector<uint8_t>(good.begin(), good.begin() + 40),
         0x30002, wrongSize},
        {"section headers past the end", patched(2, 0xFFFF, 2), 0x30002, wrongSize},
        {"section data cut short", cut, 0x30006, outside},
        {"raw data offset past the end", patched(rawField, 0xFFFFFFF0, 4), 0x30006, outside},
        {"size wraps around", patched(rawField - 4, 0xFFFFFFFF, 4), 0x30006, outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QELExc e = Raised([&] { CObjectFile object(c.coff); });
        EXPECT_EQ(e.code, c.code);
        EXPECT_STREQ(e.message, c.text);
        EXPECT_STREQ(e.file, "qeldrv\\objectfile");
    }
}

// Section headers are 48 bytes apart, so sectionTableOffset + 48 is the second header. Setting its
// size field, at 16, to 0x10000 puts its data outside the file, and nAddition reports the
// zero-based index 1.
TEST_F(ObjectFileTest, SectionOutsideTheFileNamesItsIndex) {
    CoffLayout layout;
    std::vector<uint8_t> coff = Executable()
                                    .AddSection(Section(0x100, Pattern(8)))
                                    .AddSection(Section(0x200, Pattern(8)))
                                    .Build(&layout);
    firmware::PokeU32(coff, layout.sectionTableOffset + 48 + 16, 0x10000);
    EXPECT_EQ(Raised([&] { CObjectFile object(coff); }).nAddition, 1u);

    // A section that is not loaded is never read, wherever it points.
    firmware::PokeU32(coff, layout.sectionTableOffset + 48 + 40, 0x80);
    // Writing 0x80 into its flags, at 40, gives the uninitialised flag used above. The section is
    // then skipped, and the same oversized data no longer raises, so Raised is expected to report
    // code 0.
    EXPECT_EQ(Raised([&] { CObjectFile object(coff); }).code, 0u);
}

// A missing file and the temporary folder itself both fail to open as a .coff file with 0x30001.
TEST_F(ObjectFileTest, FileThatCannotBeOpened) {
    for (const std::string& path : {temp_.File("missing.out"), temp_.Path()}) {
        SCOPED_TRACE(path);
        const QELExc e = Raised([&] { CObjectFile object(path.c_str()); });
        EXPECT_EQ(e.code, 0x30001u);
        EXPECT_STREQ(e.message, "Could not open the .coff file specified.");
    }
}

// Only the headers and the loadable sections' data are read: a file far
// larger than memory (sparse here) converts like its first bytes alone.
TEST_F(ObjectFileTest, HugeFileIsReadOnlyWhereTheSectionsAre) {
    const std::vector<uint8_t> coff =
        Executable().AddSection(Section(0x80000000, Pattern(4096))).Build();
    const std::string path = temp_.Write("huge.out", coff);
    // Growing the file to 1 << 40 bytes makes it sparse; the skip covers file systems that refuse.
    // The conversion must read only the section's bytes, so the result equals Convert on the small
    // original.
    if (truncate(path.c_str(), off_t{1} << 40) != 0)
        GTEST_SKIP() << "no sparse file of 1 TiB here";
    const CObjectFile object(path.c_str());
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(object.WriteNewFormat("BIG", file));
    // ftell after writing gives the image length; the file is then rewound and read back whole.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    EXPECT_EQ(bytes, Convert(coff, "BIG", true));
}

TEST_F(ObjectFileTest, ReadsTheFieldsTheImagesNeed) {
    // An uninitialised section of 0x40 bytes with no raw data. It is listed but not loadable, and
    // its raw data offset reads as 0.
    CoffSectionSpec bss = Section(0x300, {}, 0x80);
    bss.size = 0x40;
    bss.noRawData = true;
    const std::string path = temp_.Write(
        "a.out", Executable().AddSection(Section(0x100, Pattern(8))).AddSection(bss).Build());
    const CObjectFile object(path.c_str());
    EXPECT_TRUE(object.IsExecutable());
    EXPECT_EQ(object.GetEntryPoint(), kEntry);
    ASSERT_EQ(object.GetSectionCount(), 2);
    EXPECT_TRUE(object.IsLoadable(0));
    EXPECT_FALSE(object.IsLoadable(1));
    const CObjectFile::Section s = object.GetSection(1);
    EXPECT_EQ(s.loadAddress, 0x300u);
    EXPECT_EQ(s.size, 0x40u);
    EXPECT_EQ(s.rawDataOffset, 0u);
    EXPECT_EQ(s.flags, 0x80u);
}

}  // namespace
}  // namespace qel::converter_test
