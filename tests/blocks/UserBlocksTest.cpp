/*
 * Tests for three kinds of user block (raw data, Diamond application and executable), each built
 * on a FakeOwner. Each test fills a UserBlockRecord through Record and hands it to SetProperties
 * or SetFromFile. It then checks the header, the payload from Data, the code caught by CodeOf, or
 * the writes the owner logs after WriteBlock. The executable tests share a fixture that gives the
 * owner a two-region memory map and writes COFF files made by CoffBuilder. Words and Swapped build
 * word images and their byte-reversed forms.
 */
#include "BlockTestUtil.h"
#include "FakeOwner.h"

#include "engine/Exc.h"
#include "engine/blocks/BlockUserApp.h"
#include "engine/blocks/BlockUserData.h"
#include "engine/blocks/BlockUserExec.h"
#include "engine/blocks/Crc.h"
#include "engine/formats/Memory.h"
#include "tests/fixtures/ImageBuilders.h"
#include "tests/fixtures/TestTempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using blocktest::CodeOf;
using blocktest::DetailOf;
using blocktest::PutWord;
using blocktest::Record;
using blocktest::Word;
using qel::fixtures::CoffBuilder;
using qel::fixtures::CoffLayout;
using qel::fixtures::CoffSectionSpec;
using qel::fixtures::TestTempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// Each word goes through PutWord at the next 4-byte offset, so the result is 4 bytes per word in
// PutWord's byte order; Words({a, b}) is 8 bytes.
Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes out(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) {
        PutWord(out, at, w);
        at += 4;
    }
    return out;
}

// Reverses the bytes of each complete 4-byte group. A trailing group of 1 to 3 bytes stays as it
// is, so {1,2,3,4,5,6} becomes {4,3,2,1,5,6}. The vector is taken by value, so the caller's copy
// is untouched.
Bytes Swapped(Bytes bytes) {
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        std::swap(bytes[at], bytes[at + 3]);
        std::swap(bytes[at + 1], bytes[at + 2]);
    }
    return bytes;
}

// --- sizes and the record ----------------------------------------------------

struct NameCase {
    // Length of the name of 'n' characters given to Record.
    size_t nameLength;
    // Expected GetExtraHeaderSize for that name length.
    uint32_t extraSize;
};

class UserExtraHeaderTest : public testing::TestWithParam<NameCase> {};

// The expected on-flash size is (length + 12) rounded down to a multiple of 4. A 5-character name
// gives 17, which rounds to 16; an empty name gives 12. Names are cut at 1023 characters, so 2000
// gives the same 1032 as 1023.
TEST_P(UserExtraHeaderTest, OnFlashSizeFollowsTheName) {
    FakeOwner owner;
    CBlockUserData block(&owner, 0);
    const UserBlockRecord r = Record(std::string(GetParam().nameLength, 'n'));
    block.SetProperties(&r);
    EXPECT_EQ(block.GetExtraHeaderSize(), GetParam().extraSize);
    uint32_t size = 0;
    // GetExtraHeader reports 1032 whatever the name length, unlike GetExtraHeaderSize.
    EXPECT_NE(block.GetExtraHeader(&size), nullptr);
    EXPECT_EQ(size, 1032u);
}

// The cases sit on each side of a rounding step (3/4, 4/5, 8) and at the length cap (1020, 1023,
// 2000).
INSTANTIATE_TEST_SUITE_P(Names, UserExtraHeaderTest,
                         testing::Values(NameCase{0, 12}, NameCase{3, 12}, NameCase{4, 16},
                                         NameCase{5, 16}, NameCase{8, 20}, NameCase{1020, 1032},
                                         NameCase{1023, 1032}, NameCase{2000, 1032}));

TEST(UserBlockTest, NewBlockIsEmpty) {
    FakeOwner owner;
    CBlockUserData block(&owner, 0);
    EXPECT_EQ(block.GetHeader()->type, 0x00100005u);
    // 60 is the 48-byte header plus the 12-byte extra header of an empty name, the same sum the
    // data tests use for dataOffset.
    EXPECT_EQ(block.GetHeader()->dataOffset, 60u);
    EXPECT_EQ(block.GetTotalSize(), 128u);
    EXPECT_EQ(block.GetRecord().bootable, 0u);
    EXPECT_EQ(block.GetRecord().fileName[0], '\0');
}

TEST(UserBlockTest, FiveCharacterNameGivesDataOffset64And256Bytes) {
    FakeOwner owner;
    CBlockUserData block(&owner, 0);
    const UserBlockRecord r = Record("abcde");
    block.SetProperties(&r);
    // The name's size is the extra header's: the layout follows it.
    EXPECT_EQ(block.GetHeader()->dataOffset, 64u);
    // With no data, 64 bytes of header fit in 128. With 100 bytes of data the block needs 164
    // bytes and grows to 256, while the data offset stays where the name put it.
    EXPECT_EQ(block.GetTotalSize(), 128u);
    block.SetDataLength(100);
    EXPECT_EQ(block.GetHeader()->dataOffset, 64u);
    EXPECT_EQ(block.GetTotalSize(), 256u);
}

TEST(UserBlockTest, NameWithoutNulIsCutAtTheRecordEnd) {
    FakeOwner owner;
    CBlockUserData block(&owner, 0);
    // The name fills the whole field with no terminator.
    UserBlockRecord r{};
    std::memset(r.fileName, 'x', sizeof(r.fileName));
    block.SetProperties(&r);
    // Only 1023 characters are kept, and the extra header is then at its 1032-byte maximum.
    EXPECT_EQ(std::strlen(block.GetRecord().fileName), 1023u);
    EXPECT_EQ(block.GetExtraHeaderSize(), 1032u);
}

TEST(UserBlockTest, SetBootableMarksOnlyAChange) {
    FakeOwner owner;
    CBlockUserData block(&owner, 0);
    // The third argument of Record is the bootable flag, as the write test's word at offset 0
    // shows.
    const UserBlockRecord r = Record("f", false, true);
    block.SetProperties(&r);
    // WriteBlock clears the modified flag, so what follows sees only the SetBootable calls.
    owner.WriteBlock(block);
    ASSERT_FALSE(block.IsModified());
    block.SetBootable(true);
    // Setting the value the block already has leaves the flag clear; only the switch to false
    // marks it.
    EXPECT_FALSE(block.IsModified());
    block.SetBootable(false);
    EXPECT_TRUE(block.IsModified());
    EXPECT_EQ(block.GetRecord().bootable, 0u);
}

TEST(UserBlockTest, SetPropertiesNeedsARecord) {
    FakeOwner owner;
    CBlockUserData block(&owner, 0);
    // Both entry points refuse a null record with ERR_NO_FILENAME.
    EXPECT_EQ(CodeOf([&] { block.SetProperties(nullptr); }), ERR_NO_FILENAME);
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(nullptr, 1, true); }), ERR_NO_FILENAME);
}

// --- raw data ----------------------------------------------------------------

struct DataCase {
    const char* name;
    Bytes file;
    bool bigEndian;
    Bytes payload;
};

class UserDataTest : public testing::TestWithParam<DataCase> {};

TEST_P(UserDataTest, PayloadIsTheFile) {
    const DataCase& c = GetParam();
    TestTempDir dir;
    FakeOwner owner;
    // The block sits at offset 0x1000, and 0xCAFE becomes the header id.
    CBlockUserData block(&owner, 0x1000);
    const UserBlockRecord r = Record(dir.Write("data.bin", c.file), c.bigEndian);
    const uint32_t crc = block.SetFromFile(&r, 0xCAFE, true);

    const BlockHeader* h = block.GetHeader();
    EXPECT_EQ(h->dataLength, c.payload.size());
    EXPECT_EQ(h->id, 0xCAFEu);
    // The CRC returned and stored covers the unpadded payload only, e.g. 6 bytes for the plain
    // case, not 8.
    EXPECT_EQ(crc, CCrc::Of(c.payload.data(), c.payload.size()));
    EXPECT_EQ(h->crc, crc);
    // For a name of length n the data starts at 48 + ((n + 12) rounded down to 4), the same rule
    // as the extra-header cases.
    EXPECT_EQ(h->dataOffset, 48 + ((std::strlen(r.fileName) + 12) & ~size_t{3}));
    Bytes padded = c.payload;
    // The payload held by the block is zero-padded to a multiple of 4, so 6 bytes become 8 and 3
    // become 4.
    padded.resize((padded.size() + 3) & ~size_t{3}, 0);
    EXPECT_EQ(block.Data(), padded);
    EXPECT_TRUE(block.IsModified());
}

// Big-endian files have each full word byte-reversed; a trailing part word and a 3-byte file come
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Files, UserDataTest,
    testing::Values(DataCase{"Plain", {1, 2, 3, 4, 5, 6}, false, {1, 2, 3, 4, 5, 6}},
                    DataCase{"BigEndianSixBytes", {1, 2, 3, 4, 5, 6}, true, {4, 3, 2, 1, 5, 6}},
                    DataCase{"BigEndianThreeBytes", {1, 2, 3}, true, {1, 2, 3}},
                    DataCase{
                        "BigEndianWords", {1, 2, 3, 4, 5, 6, 7, 8}, true, {4, 3, 2, 1, 8, 7, 6, 5}},
                    DataCase{"Empty", {}, false, {}}),
    blocktest::ByName());

TEST(UserDataTest, UnreadableInputsGiveEngineErrors) {
    TestTempDir dir;
    FakeOwner owner;
    CBlockUserData block(&owner, 0);
    const UserBlockRecord missing = Record(dir.File("missing.bin"));
    const UserBlockRecord folder = Record(dir.Path());
    const UserBlockRecord empty = Record("");
    // A missing file, a folder and an empty name all give ERR_CANNOT_OPEN_FILE.
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(&missing, 1, true); }), ERR_CANNOT_OPEN_FILE);
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(&folder, 1, true); }), ERR_CANNOT_OPEN_FILE);
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(&empty, 1, true); }), ERR_CANNOT_OPEN_FILE);
    EXPECT_EQ(block.GetTotalSize(), 128u);  // the old header
}

TEST(UserDataTest, SpaceIsCheckedOnlyWhenAsked) {
    TestTempDir dir;
    // FakeOwner takes 0x1000 here, and a 0x1000-byte file plus its headers then does not fit.
    FakeOwner owner(0x1000);
    CBlockUserData block(&owner, 0);
    const UserBlockRecord r = Record(dir.Write("big.bin", Bytes(0x1000, 7)));
    // With the check asked for, the block is refused and its data length stays 0; without it the
    // same file is taken whole.
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(&r, 1, true); }), ERR_NOT_ENOUGH_SPACE);
    EXPECT_EQ(block.GetHeader()->dataLength, 0u);
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(&r, 1, false); }), 0u);
    EXPECT_EQ(block.GetHeader()->dataLength, 0x1000u);
}

TEST(UserDataTest, WritesHeaderNameAndPaddedPayload) {
    TestTempDir dir;
    FakeOwner owner;
    CBlockUserData block(&owner, 0x2000);
    const UserBlockRecord r = Record(dir.Write("d.bin", {9, 8, 7, 6, 5}), false, true);
    block.SetFromFile(&r, 3, true);
    owner.WriteBlock(block);
    const auto writes = owner.writes;
    ASSERT_EQ(writes.size(), 3u);
    const uint32_t extra = block.GetExtraHeaderSize();
    // The second write is the extra header, right after the 48-byte header at the block's offset.
    EXPECT_EQ(writes[1].offset, 0x2000u + 48);
    EXPECT_EQ(writes[1].length, extra);
    EXPECT_EQ(Word(writes[1].bytes, 0), 1u);  // bootable
    // The name starts 8 bytes into the extra header.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(writes[1].bytes.data()) + 8), r.fileName);
    EXPECT_EQ(writes[2].offset, 0x2000u + 48 + extra);
    // The five payload bytes come after the extra header, padded with three zeros to 8.
    EXPECT_EQ(writes[2].bytes, (Bytes{9, 8, 7, 6, 5, 0, 0, 0}));
}

// --- Diamond applications ----------------------------------------------------

struct AppCase {
    const char* name;
    Bytes file;
    bool bigEndian;
    uint32_t code;
    Bytes payload;
};

class UserAppTest : public testing::TestWithParam<AppCase> {};

TEST_P(UserAppTest, ImageAndErrors) {
    const AppCase& c = GetParam();
    TestTempDir dir;
    FakeOwner owner;
    CBlockUserApp block(&owner, 0);
    // A new application block carries this type, whatever file it is later given.
    EXPECT_EQ(block.GetHeader()->type, 0x00020005u);
    const UserBlockRecord r = Record(dir.Write("app.app", c.file), c.bigEndian);
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(&r, 1, true); }), c.code);
    if (c.code == 0) {
        EXPECT_EQ(block.GetHeader()->dataLength, c.payload.size());
        EXPECT_EQ(block.Data(), c.payload);
    } else {
        EXPECT_EQ(block.GetHeader()->dataLength, 0u);
    }
}

// A standalone image: the marker word, then words whose third is 0. The NotStandalone case, whose
// third word is 1, gets ERR_NOT_STANDALONE.
const Bytes kImage = Words({0xBBBB0001, 0x100, 0, 0x11223344});

// A leading 0xCC000000 word and the word after it are skipped, and the marker must then be the
// third word. Files too short to hold the marker and what follows it give ERR_DIAMOND_FORMAT, and
// a 13-byte file gives ERR_FILE_SIZE_NOT_FACTOR_4.
INSTANTIATE_TEST_SUITE_P(
    Files, UserAppTest,
    testing::Values(
        AppCase{"Standalone", kImage, false, 0, kImage},
        AppCase{"PrefixSkipped", Words({0xCC000000, 0x5, 0xBBBB0001, 0x100, 0, 0x11223344}), false,
                0, kImage},
        AppCase{"BigEndianFile", Swapped(kImage), true, 0, kImage},
        AppCase{"PrefixMarkerOnThirdWord",
                Words({0xCC000000, 0x5, 0xBBBA0001, 0x100, 0, 1}),
                false,
                ERR_DIAMOND_FORMAT,
                {}},
        AppCase{"WrongMarker", Words({0xBBBA0001, 0x100, 0, 1}), false, ERR_DIAMOND_FORMAT, {}},
        AppCase{"NotStandalone", Words({0xBBBB0001, 0x100, 1, 1}), false, ERR_NOT_STANDALONE, {}},
        AppCase{"SizeNotFactorOfFour",
                Bytes{0x01, 0x00, 0xBB, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                false,
                ERR_FILE_SIZE_NOT_FACTOR_4,
                {}},
        AppCase{"EmptyFile", {}, false, ERR_DIAMOND_FORMAT, {}},
        AppCase{"MarkerOnly", Words({0xBBBB0001}), false, ERR_DIAMOND_FORMAT, {}},
        AppCase{"PrefixOnly", Words({0xCC000000}), false, ERR_DIAMOND_FORMAT, {}},
        AppCase{"PrefixAndMarkerOnly",
                Words({0xCC000000, 0, 0xBBBB0001, 0}),
                false,
                ERR_DIAMOND_FORMAT,
                {}}),
    blocktest::ByName());

// --- executables -------------------------------------------------------------

class UserExecTest : public testing::Test {
  protected:
    UserExecTest() {
        // AddRegion takes a size, then a start, giving [0, 0x8000) and [0x10000, 0x20000). The
        // owner reads the map through memoryMap; with it null, building fails with
        // ERR_NO_TIM_SELECTED.
        map.AddRegion(0x8000, 0x00000000);
        map.AddRegion(0x10000, 0x00010000);
        owner.memoryMap = &map;
    }

    // Writes the executable and builds the block from it.
    uint32_t Build(const CoffBuilder& coff, CoffLayout* layout = nullptr) {
        // The built bytes are kept in file so tests can compare the payload with raw file contents
        // at the offsets layout reports.
        file = coff.Build(layout);
        const UserBlockRecord r = Record(dir.Write("prog.out", file));
        // Returns 0 on success, else the engine error code.
        return CodeOf([&] { block.SetFromFile(&r, 1, true); });
    }

    TestTempDir dir;
    memory map;
    FakeOwner owner;
    CBlockUserExec block{&owner, 0};
    Bytes file;
};

// Bytes first, first + 1, and so on, wrapping past 255 through the cast.
Bytes Sequence(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

TEST_F(UserExecTest, DataRecordCarriesTheBytesThatFollowTheSection) {
    CoffBuilder coff;
    coff.SetEntryPoint(0x40);
    coff.AddSection(".text", 0x00000000, Sequence(100, 1), 0x20);
    coff.AddSection(".data", 0x00010000, Sequence(6, 0x80), 0x40);
    coff.AddSection(".tail", 0x00012000, Sequence(8, 0xC0), 0x40);  // what follows .data
    CoffLayout layout;
    ASSERT_EQ(Build(coff, &layout), 0u);
    EXPECT_EQ(block.GetHeader()->type, 0x00010005u);
    // The third section gives a third record: leave it out of the count.
    const Bytes& p = block.Data();
    // The payload is an 8-byte prelude, an 8-byte record head plus data for each section, and an
    // 8-byte end record. Here that is 8 + 108 + 16 + 16 + 8 = 156, with the end record at 148.
    ASSERT_EQ(block.GetHeader()->dataLength, 8u + (8 + 100) + (8 + 8) + (8 + 8) + 8);
    EXPECT_EQ(Word(p, 0), 0xBBBB0002u);
    EXPECT_EQ(Word(p, 4), 0x80u);  // 100 bytes taken from [0, 0x8000): 100 rounded to 32
    EXPECT_EQ(Word(p, 8), 100u);
    EXPECT_EQ(Word(p, 12), 0u);
    EXPECT_EQ(Bytes(p.begin() + 16, p.begin() + 116), Sequence(100, 1));
    // The 6-byte .data section is carried as 8 bytes.
    EXPECT_EQ(Word(p, 116), 8u);
    EXPECT_EQ(Word(p, 120), 0x10000u);
    // Six bytes of the section and the two that follow them in the file.
    const uint32_t raw = layout.rawDataOffsets[1];
    EXPECT_EQ(Bytes(p.begin() + 124, p.begin() + 132),
              Bytes(file.begin() + raw, file.begin() + raw + 8));
    EXPECT_EQ(Word(p, 148), 0u);
    EXPECT_EQ(Word(p, 152), 0x40u);
}

TEST_F(UserExecTest, TwoLoadableSectionsMakeA140ByteImage) {
    CoffBuilder coff;
    coff.SetEntryPoint(0x20);
    coff.AddSection(".text", 0x00000000, Sequence(100, 1), 0x20);
    coff.AddSection(".data", 0x00010000, Sequence(6, 0x80), 0x40);
    ASSERT_EQ(Build(coff), 0u);
    // 8 + (8 + 100) + (8 + 8) + 8 = 140, with the end record at 132 holding length 0 and then the
    // entry point.
    EXPECT_EQ(block.GetHeader()->dataLength, 140u);
    EXPECT_EQ(Word(block.Data(), 116), 8u);
    EXPECT_EQ(Word(block.Data(), 132), 0u);
    EXPECT_EQ(Word(block.Data(), 136), 0x20u);
}

TEST_F(UserExecTest, SkippedSectionsAddNothingAndReserveNothing) {
    CoffBuilder coff;
    coff.AddSection(".text", 0x00000000, Sequence(16, 1), 0x20);
    // Each of these flag sets makes the loader skip the section. Sized 0x100000 at address 0, any
    // reservation would collide with .text and fail.
    for (uint32_t flags : {0x80u, 0x01u | 0x20u, 0x08u | 0x40u, 0x10u | 0x20u}) {
        CoffSectionSpec s;
        s.name = ".skip";
        s.physicalAddress = 0;  // overlaps .text: no reservation may happen
        s.size = 0x100000;
        s.flags = flags;
        s.noRawData = true;
        coff.AddSection(s);
    }
    ASSERT_EQ(Build(coff), 0u);
    // Only the .text record is left: prelude, its 8 + 16, and the end record.
    EXPECT_EQ(block.GetHeader()->dataLength, 8u + 8 + 16 + 8);
}

TEST_F(UserExecTest, BigSectionGivesOneRecord) {
    CoffBuilder coff;
    coff.AddSection(".big", 0x00010000, Bytes(0x8000, 0x5A), 0x40);
    ASSERT_EQ(Build(coff), 0u);
    // A 0x8000-byte section is not split: one record with that length, then the end record at 16 +
    // 0x8000.
    EXPECT_EQ(block.GetHeader()->dataLength, 8u + 8 + 0x8000 + 8);
    EXPECT_EQ(Word(block.Data(), 8), 0x8000u);
    EXPECT_EQ(Word(block.Data(), 16 + 0x8000), 0u);
}

TEST_F(UserExecTest, DebugFrameIsCountedButNotWritten) {
    CoffBuilder coff;
    coff.SetEntryPoint(0x99);
    coff.AddSection(".debug_frame", 0x00011000, Sequence(12, 1), 0x40);
    coff.AddSection(".text", 0x00000000, Sequence(8, 1), 0x20);
    ASSERT_EQ(Build(coff), 0u);
    const Bytes& p = block.Data();
    // The length counts the .debug_frame record (8 + 12), yet the payload holds .text, the end
    // record and then 20 zero bytes.
    ASSERT_EQ(block.GetHeader()->dataLength, 8u + (8 + 12) + (8 + 8) + 8);
    EXPECT_EQ(Word(p, 8), 8u);  // .text comes first
    EXPECT_EQ(Word(p, 24), 0u);
    EXPECT_EQ(Word(p, 28), 0x99u);
    EXPECT_EQ(Bytes(p.begin() + 32, p.end()), Bytes(20, 0));
}

TEST_F(UserExecTest, OverlappingSectionsCannotBeAllocated) {
    CoffBuilder coff;
    coff.AddSection(".text", 0x00000100, Sequence(0x40, 1), 0x20);
    coff.AddSection(".text2", 0x00000120, Sequence(0x40, 1), 0x20);
    // .text covers [0x100, 0x140) and .text2 [0x120, 0x160), so .text2 collides. SetFromFile is
    // called directly so the error detail can be read too; both calls fail the same way.
    file = coff.Build();
    const UserBlockRecord r = Record(dir.Write("prog.out", file));
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(&r, 1, true); }), ERR_CANNOT_ALLOCATE_SECTION);
    EXPECT_EQ(DetailOf([&] { block.SetFromFile(&r, 1, true); }),
              "Could not allocate memory for section .text2");
}

TEST_F(UserExecTest, SectionOutsideTheMapCannotBeAllocated) {
    CoffBuilder coff;
    coff.AddSection(".far", 0x90000000, Sequence(4, 1), 0x20);
    // 0x90000000 lies in neither region.
    EXPECT_EQ(Build(coff), ERR_CANNOT_ALLOCATE_SECTION);
}

TEST_F(UserExecTest, NoSafePlaceLeft) {
    CoffBuilder coff;
    // Each region is left with less free room than the 640 bytes the safe place needs, so no place
    // can be found.
    coff.AddSection(".a", 0x00000000, Bytes(0x8000 - 600, 1), 0x20);
    coff.AddSection(".b", 0x00010000, Bytes(0x10000 - 639, 1), 0x40);
    EXPECT_EQ(Build(coff), ERR_NO_SAFE_BOOTLOADER_PLACE);
}

// The 640 bytes are taken from the aligned address: a gap of exactly 640
// bytes that starts off a 32-byte boundary cannot hold them.
TEST_F(UserExecTest, SafePlaceIsAlignedInsideItsFreeRange) {
    CoffBuilder coff;
    coff.AddSection(".a", 0x00000000, Sequence(0x104, 1), 0x20);
    coff.AddSection(".b", 0x00000384, Sequence(16, 1), 0x20);
    ASSERT_EQ(Build(coff), 0u);
    // .a ends at 0x104 and the next 32-byte boundary is 0x120. The 640 bytes would then end at
    // 0x3A0, past .b at 0x384, so the place goes to 0x3A0, the first boundary at or after .b's end
    // 0x394.
    const uint32_t place = Word(block.Data(), 4);
    EXPECT_EQ(place % 32, 0u);
    EXPECT_EQ(place, 0x3A0u);
    for (const auto& [start, end] : {std::pair{0x0u, 0x104u}, std::pair{0x384u, 0x394u}}) {
        EXPECT_TRUE(place + 640 <= start || place >= end) << std::hex << place;
    }
}

TEST_F(UserExecTest, MapIsResetForEveryFile) {
    CoffBuilder coff;
    coff.AddSection(".text", 0x00000000, Sequence(16, 1), 0x20);
    ASSERT_EQ(Build(coff), 0u);
    // The second build reserves the same addresses again, which only works if the first build's
    // reservations are gone.
    ASSERT_EQ(Build(coff), 0u);
}

TEST_F(UserExecTest, NotExecutable) {
    CoffBuilder coff;
    coff.SetExecutable(false);
    coff.AddSection(".text", 0x00000000, Sequence(16, 1), 0x20);
    // A COFF file not marked executable gives ERR_NOT_EXECUTABLE.
    EXPECT_EQ(Build(coff), ERR_NOT_EXECUTABLE);
}

TEST_F(UserExecTest, MissingFileAndNoTim) {
    const UserBlockRecord r = Record(dir.File("missing.out"));
    // An executable that cannot be opened gives ERR_CANNOT_OPEN_OBJ.
    EXPECT_EQ(CodeOf([&] { block.SetFromFile(&r, 1, true); }), ERR_CANNOT_OPEN_OBJ);
    // Without a memory map the same valid file fails with ERR_NO_TIM_SELECTED.
    owner.memoryMap = nullptr;
    CoffBuilder coff;
    coff.AddSection(".text", 0x00000000, Sequence(16, 1), 0x20);
    EXPECT_EQ(Build(coff), ERR_NO_TIM_SELECTED);
}

}  // namespace
