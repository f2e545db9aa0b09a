/*
 * Tests the file-backed registry behind CRegEdit and SettingsKey. Each hive is a text file in
 * registry-editor format, kept in a folder chosen from the environment, and machine-wide .reg
 * files are read beneath the user's HKEY_LOCAL_MACHINE hive. The fixture points QEL4410_REGISTRY
 * and QEL4410_SYSTEM_REGISTRY at fresh scratch folders; tests then write through the API and
 * inspect the file text directly, checking escaping, case-insensitive names that keep their first
 * spelling, and that lines the code does not interpret are kept. Broken, oversized, non-regular or
 * unwritable hives must be refused and left unchanged, and writers in threads or processes must
 * lose no value. Cases that need another user, a blocking file or a resource limit run in forked
 * children whose exit code carries the result.
 */
#include "RegEdit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/SettingsHive.h"

namespace {

using namespace platform_test;

// The base key in one program's spelling; other tests reach the same key with different capitals.
const std::string kBase = "SOFTWARE\\Halvern\\QEL4410";
// The exact text a freshly written hive starts with; tests check it with rfind(kHeader, 0), which
// matches only at offset 0.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// Every test gets its own registry folder.
class RegEditTest : public testing::Test {
  protected:
    // Two folders per test, so neither the user's hive nor the machine hives meet an earlier
    // test's files; each guard is emplaced only after its folder exists.
    void SetUp() override {
        folder_ = MakeScratchFolder();
        system_ = MakeScratchFolder();
        env_.emplace("QEL4410_REGISTRY", folder_);
        systemEnv_.emplace("QEL4410_SYSTEM_REGISTRY", system_);
    }
    std::string HiveFile() const { return folder_ + "/HKEY_LOCAL_MACHINE.reg"; }

    std::string folder_;
    std::string system_;  // the machine's hives, beneath the user's
    // std::optional lets each environment guard be built in SetUp, once its folder is known, and
    // restore the variable when the fixture is destroyed.
    std::optional<ScopedEnv> env_;
    std::optional<ScopedEnv> systemEnv_;
};

// Counts occurrences of part, overlapping ones included, because each search resumes one character
// after the last hit: Count("aaa", "aa") finds positions 0 and 1 and gives 2. Used to prove that a
// key header or value line appears exactly once.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(RegEditTest, ConstructingCreatesTheMissingKey) {
    {
        // The object lives only in this block, so it has ended before the hive file is read below.
        CRegEdit reg(kBase, "Kovra");
        EXPECT_TRUE(reg.IsWritable());
        EXPECT_EQ(reg.Path(), "SOFTWARE\\Halvern\\QEL4410\\Kovra");
    }
    const std::string text = ReadFile(HiveFile());
    EXPECT_EQ(text.rfind(kHeader, 0), 0u) << text;
    EXPECT_EQ(Count(text, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Kovra]\n"), 1u);
    // Parents exist too, as with the registry.
    EXPECT_EQ(Count(text, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern]\n"), 1u);
}

TEST_F(RegEditTest, RegistryFolderIsCreatedWhenMissing) {
    // Both this folder and its parent are missing; this inner guard overrides the fixture's value
    // until the test ends.
    const std::string nested = folder_ + "/not/yet";
    ScopedEnv env("QEL4410_REGISTRY", nested);
    CRegEdit reg(kBase, "Kovra");
    EXPECT_EQ(reg.SetString("Help", "x"), 0);
    EXPECT_TRUE(Exists(nested + "/HKEY_LOCAL_MACHINE.reg"));
}

// The three applications spell the base key differently and still share it.
TEST_F(RegEditTest, KeyAndValueNamesIgnoreCaseAndKeepFirstSpelling) {
    // Three spellings of the same base key and value name; the first write fixes how each one is
    // shown in the file.
    ASSERT_EQ(CRegEdit(kBase, "Kovra").SetString("Help", "first"), 0);
    ASSERT_EQ(CRegEdit("Software\\Halvern\\QEL4410", "Gorlin").SetString("Path", "g"), 0);
    // The same key and value as the first write, in other capitals: it replaces "first" instead of
    // adding a second value.
    ASSERT_EQ(CRegEdit("software\\HALVERN\\qel4410", "KOVRA").SetString("HELP", "second"), 0);

    std::string out;
    EXPECT_EQ(CRegEdit("Software\\Halvern\\QEL4410", "kovra").GetString("help", out), 0);
    EXPECT_EQ(out, "second");

    const std::string text = ReadFile(HiveFile());
    EXPECT_EQ(Count(text, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410]\n"), 1u) << text;
    EXPECT_EQ(Count(text, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Kovra]\n"), 1u) << text;
    EXPECT_EQ(Count(text, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Gorlin]\n"), 1u)
        << text;
    // Only one Help line remains, with the first spelling and the last value; no "HELP" and no
    // "Software" in the file prove that later spellings never reach it.
    EXPECT_EQ(Count(text, "\"Help\"=\"second\"\n"), 1u) << text;
    EXPECT_EQ(Count(text, "\"HELP\""), 0u) << text;
    EXPECT_EQ(Count(text, "Software"), 0u) << text;
}

// One lookup in the fixed hive below: the value name, the code GetString must return, and the text
// out must then hold.
struct ReadCase {
    const char* name;
    int code;
    const char* text;  // what out holds afterwards
};

// Lets gtest print a case by its name instead of dumping the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class RegEditReadTest : public RegEditTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(RegEditReadTest, ResultCodeAndOutput) {
    // One key holding a quoted string, an empty string, a dword, binary, hex(2), hex(1), a string
    // whose backslash is not doubled, and the default value written as @.
    WriteFile(HiveFile(), kHeader +
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Kovra]\n"
                              "\"Text\"=\"C:\\\\Halvern\\\\Boot\"\n"
                              "\"Empty\"=\"\"\n"
                              "\"Number\"=dword:0000000a\n"
                              "\"Binary\"=hex:01,02\n"
                              "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\n"
                              "\"Wide\"=hex(1):41,00,42,00,00,00,43,00\n"
                              "\"Lenient\"=\"C:\\Halvern\"\n"
                              "@=\"default\"\n");
    const std::string before = ReadFile(HiveFile());
    // A sentinel value: every failing case must leave out exactly as it was.
    std::string out = "unchanged";
    EXPECT_EQ(CRegEdit(kBase, "Kovra").GetString(GetParam().name, out), GetParam().code);
    EXPECT_EQ(out, GetParam().text);
    EXPECT_EQ(ReadFile(HiveFile()), before);  // reading writes nothing
}

// Quoted strings and hex(1) read as text whatever the case of the name. Dword, hex and hex(2) give
// 5, missing names give 4, and both leave out untouched. The empty name reaches the @ default
// value, and the single backslash in Lenient is accepted as itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegEditReadTest,
    testing::Values(ReadCase{"Text", 0, "C:\\Halvern\\Boot"},
                    ReadCase{"TEXT", 0, "C:\\Halvern\\Boot"}, ReadCase{"Empty", 0, ""},
                    ReadCase{"Number", 5, "unchanged"}, ReadCase{"Binary", 5, "unchanged"},
                    ReadCase{"Expand", 5, "unchanged"}, ReadCase{"Wide", 0, "AB"},
                    ReadCase{"Lenient", 0, "C:\\Halvern"}, ReadCase{"", 0, "default"},
                    ReadCase{"Missing", 4, "unchanged"}),
    [](const testing::TestParamInfo<ReadCase>& param) {
        // gtest needs a non-empty test name, so the empty value name, which selects the default
        // value, is shown as Default.
        return std::string(*param.param.name ? param.param.name : "Default");
    });

// A string to round-trip through a fresh key, and the exact line the hive must then contain.
struct EscapeCase {
    const char* label;
    std::string value;
    std::string line;  // how the file shows it; empty: not checked
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.label;
}

class RegEditEscapeTest : public RegEditTest, public testing::WithParamInterface<EscapeCase> {};

// Write and read use separate objects, so the value must come back from the file, not from the
// writer's memory.
TEST_P(RegEditEscapeTest, RoundTripThroughTheFile) {
    ASSERT_EQ(CRegEdit(kBase, "Telmar").SetString("Value", GetParam().value), 0);
    std::string out;
    EXPECT_EQ(CRegEdit(kBase, "Telmar").GetString("Value", out), 0);
    EXPECT_EQ(out, GetParam().value);
    if (!GetParam().line.empty()) {
        const std::string text = ReadFile(HiveFile());
        // Newlines on both sides make the expected text match a whole line, not a piece of a
        // longer one.
        EXPECT_NE(text.find("\n" + GetParam().line + "\n"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegEditEscapeTest,
    testing::Values(
        EscapeCase{"WindowsPath", "C:\\Halvern\\Boot", "\"Value\"=\"C:\\\\Halvern\\\\Boot\""},
        EscapeCase{"TrailingBackslash", "C:\\", "\"Value\"=\"C:\\\\\""},
        EscapeCase{"Quotes", "say \"hi\"", "\"Value\"=\"say \\\"hi\\\"\""},
        EscapeCase{"Empty", "", "\"Value\"=\"\""},
        EscapeCase{"Newline", "two\nlines",
                   "\"Value\"=hex(1):74,00,77,00,6f,00,0a,00,6c,00,69,00,6e,00,65,00,73,00,00,00"},
        EscapeCase{"Unicode", "/home/j\u00fcrgen/\u20ac", ""}),
    [](const testing::TestParamInfo<EscapeCase>& param) { return param.param.label; });

// SettingsKey opens the HKEY_CURRENT_USER hive, which is a file of its own in the same folder.
TEST_F(RegEditTest, NumberSettingOfTheCurrentUser) {
    auto key = qel::platform::SettingsKey::Open(qel::platform::Hive::CurrentUser,
                                                "Software\\Halvern\\Bench",
                                                qel::platform::KeyAccess::ReadWrite);
    ASSERT_TRUE(key);
    // The key did not exist, so opening it with ReadWrite access created it and reports that.
    EXPECT_EQ(key->GetDisposition(), qel::platform::SettingsKey::kCreatedNewKey);
    EXPECT_EQ(key->SetDword("RealtimeStart", 10), 0);
    EXPECT_EQ(key->SetString("Name", "bench"), 0);
    uint32_t number = 7;
    // A lower-case lookup finds the value stored as RealtimeStart.
    EXPECT_EQ(key->GetDword("realtimestart", number), 0);
    EXPECT_EQ(number, 10u);
    std::string text = "unchanged";
    // Reading a dword as a string gives 5 and leaves text unchanged. Reading a string as a dword
    // gives the same code, and a missing name gives 4.
    EXPECT_EQ(key->GetString("RealtimeStart", text), 5);
    EXPECT_EQ(text, "unchanged");
    number = 7;
    EXPECT_EQ(key->GetDword("Name", number), 5);
    EXPECT_EQ(key->GetDword("Missing", number), 4);
    EXPECT_EQ(number, 7u);

    // A dword is stored as eight hex digits, so 10 becomes dword:0000000a, on the line directly
    // under the key's header.
    const std::string file = ReadFile(folder_ + "/HKEY_CURRENT_USER.reg");
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Halvern\\Bench]\n\"RealtimeStart\"="
                        "dword:0000000a\n"),
              std::string::npos)
        << file;
    EXPECT_FALSE(Exists(HiveFile()));  // the other hive is untouched

    auto again = qel::platform::SettingsKey::Open(qel::platform::Hive::CurrentUser,
                                                  "SOFTWARE\\HALVERN\\BENCH",
                                                  qel::platform::KeyAccess::ReadWrite);
    ASSERT_TRUE(again);
    // Opened again with other capitals, the key is found as existing, and FullName still shows the
    // spelling it was created with.
    EXPECT_EQ(again->GetDisposition(), qel::platform::SettingsKey::kOpenedExistingKey);
    EXPECT_EQ(again->FullName(), "HKEY_CURRENT_USER\\Software\\Halvern\\Bench");
}

// The debugger's start flag: a one-byte binary value, deleted again later.
TEST_F(RegEditTest, BinaryValueAndDeletion) {
    using qel::platform::SettingsKey;
    auto key = SettingsKey::Open(qel::platform::Hive::CurrentUser,
                                 "Software\\GODSP\\Code Composer\\Settings",
                                 qel::platform::KeyAccess::ReadWrite);
    ASSERT_TRUE(key);
    // A single byte of value 1, which the file must show as hex:01.
    const uint8_t one = 1;
    ASSERT_EQ(key->SetBinary("RealtimeStart", &one, 1), SettingsKey::kDone);
    ASSERT_EQ(key->SetString("Other", "kept"), SettingsKey::kDone);
    const std::string file = folder_ + "/HKEY_CURRENT_USER.reg";
    EXPECT_NE(ReadFile(file).find("\n\"RealtimeStart\"=hex:01\n"), std::string::npos)
        << ReadFile(file);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(key->GetBinary("realtimestart", bytes), SettingsKey::kDone);
    EXPECT_EQ(bytes, std::vector<uint8_t>{1});
    std::string text;
    // The type check works both ways: a binary value is not a string, and a string is not binary.
    EXPECT_EQ(key->GetString("RealtimeStart", text), SettingsKey::kWrongType);
    EXPECT_EQ(key->GetBinary("Other", bytes), SettingsKey::kWrongType);

    // Deletion matches names without regard to case; a second delete then finds nothing.
    EXPECT_EQ(key->DeleteValue("REALTIMESTART"), SettingsKey::kDone);
    EXPECT_EQ(key->DeleteValue("RealtimeStart"), SettingsKey::kNotFound);
    EXPECT_EQ(key->GetBinary("RealtimeStart", bytes), SettingsKey::kNotFound);
    // After deletion the name is gone from the file entirely, while the other value survives.
    EXPECT_EQ(ReadFile(file).find("RealtimeStart"), std::string::npos);
    EXPECT_EQ(key->GetString("Other", text), SettingsKey::kDone);
    EXPECT_EQ(text, "kept");

    // A second handle to the same key, opened with read access only; its writes are refused with
    // kReadOnly even though the file itself is writable.
    auto reader = SettingsKey::Open(qel::platform::Hive::CurrentUser,
                                    "Software\\GODSP\\Code Composer\\Settings",
                                    qel::platform::KeyAccess::Read);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->DeleteValue("Other"), SettingsKey::kReadOnly);
    EXPECT_EQ(reader->SetBinary("RealtimeStart", &one, 1), SettingsKey::kReadOnly);
}

// Values of types this code does not use, comments and foreign keys all
// survive a rewrite unchanged, in their order.
TEST_F(RegEditTest, RewritingKeepsWhatItDoesNotUnderstand) {
    // A hand-made hive with a comment line, the default value, hex(2), a hex(7) value continued on
    // the next line after a trailing backslash, an upper-case HEX(B) type, an upper-case dword and
    // a key of another hive.
    const std::vector<std::string> lines = {
        "Windows Registry Editor Version 5.00",
        "; kept by the lab administrator",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Kovra]",
        "@=\"default\"",
        "\"Help\"=\"old\"",
        "; expands %SystemRoot%",
        "\"Expand\"=hex(2):25,00,53,00,25,00,00,00",
        "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00,63,00,64,00,65,00,66,00,67,00,\\",
        "  68,00,00,00,00,00",
        "\"Big\"=HEX(B):01,02,03,04,05,06,07,08",
        "\"Count\"=dword:0000000A",
        "[HKEY_CURRENT_USER\\Software\\Stray]",
        "\"x\"=\"y\"",
    };
    std::string text;
    // No blank line follows the header line here, although kHeader has one; the file must still
    // parse.
    for (const auto& l : lines) text += l + "\n";
    WriteFile(HiveFile(), text);

    CRegEdit reg(kBase, "Kovra");
    ASSERT_EQ(reg.SetString("Added", "new"), 0);
    ASSERT_EQ(reg.SetString("help", "changed"), 0);

    const std::string after = ReadFile(HiveFile());
    // Each kept line must be found after the previous one, so a line that is lost or moved fails
    // the test.
    size_t at = 0;
    for (const auto& l : lines) {
        // Help is the one line the change replaces, so its old form is not expected.
        if (l == "\"Help\"=\"old\"")
            continue;
        const size_t found = after.find(l + "\n", at);
        ASSERT_NE(found, std::string::npos) << "lost or moved: " << l << "\n" << after;
        // The next search starts at the end of this line; for @="default", which is 11 characters
        // long, that is found + 11, just before its newline.
        at = found + l.size();
    }
    EXPECT_NE(after.find("\"Help\"=\"changed\"\n"), std::string::npos) << after;
    // Added is a new value; the test checks only that it is present, not where it lands.
    EXPECT_NE(after.find("\"Added\"=\"new\"\n"), std::string::npos) << after;
}

// A file written on Windows by the registry editor (UTF-16) is read, and
// the first change turns it into this system's UTF-8 file, keeping its values.
TEST_F(RegEditTest, ImportsAnExportedUtf16File) {
    // Lines end in CRLF, as the Windows editor writes them.
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Telmar]\r\n"
        u"\"BootloaderPath\"=\"D:\\\\Boot\"\r\n";
    // FF FE is the UTF-16 little-endian byte-order mark; the loop then writes each unit low byte
    // first.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    WriteFile(HiveFile(), bytes);
    std::string out;
    EXPECT_EQ(CRegEdit(kBase, "Telmar").GetString("BootloaderPath", out), 0);
    EXPECT_EQ(out, "D:\\Boot");
    // This first write converts the file, so the older value must then be read again from the new
    // form.
    ASSERT_EQ(CRegEdit(kBase, "Telmar").SetString("FprogPath", "D:\\Fprog"), 0);
    EXPECT_EQ(CRegEdit(kBase, "Telmar").GetString("BootloaderPath", out), 0);
    EXPECT_EQ(out, "D:\\Boot");
    // After the write, the file begins with the plain UTF-8 header instead of the byte-order mark.
    EXPECT_EQ(ReadFile(HiveFile()).rfind(kHeader, 0), 0u);
}

// A hive kept elsewhere behind a link stays there; the link stays a link.
TEST_F(RegEditTest, WritesThroughASymbolicLink) {
    // The target lies in a different scratch folder, so the hive name in folder_ is only a link to
    // it.
    const std::string elsewhere = MakeScratchFolder() + "/shared.reg";
    WriteFile(elsewhere, kHeader);
    std::filesystem::create_symlink(elsewhere, HiveFile());
    ASSERT_EQ(CRegEdit(kBase, "Kovra").SetString("Help", "linked"), 0);
    // A write that replaced the file at the link's path would leave a regular file here and the
    // target unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(HiveFile()));
    EXPECT_NE(ReadFile(elsewhere).find("\"Help\"=\"linked\""), std::string::npos);
}

// --- Hives that must not be written -------------------------------------

struct BrokenHive {
    const char* label;
    std::string text;
    // The line number that the single stderr report must name.
    int line;
};

void PrintTo(const BrokenHive& c, std::ostream* os) {
    *os << c.label;
}

class RegEditBrokenHiveTest : public RegEditTest, public testing::WithParamInterface<BrokenHive> {};

TEST_P(RegEditBrokenHiveTest, NeverOverwrittenAndReportedOnce) {
    WriteFile(HiveFile(), GetParam().text);
    // Stderr is captured before the object exists, so any report made while constructing it is
    // included.
    testing::internal::CaptureStderr();
    {
        CRegEdit reg(kBase, "Kovra");
        EXPECT_FALSE(reg.IsWritable());
        // A write to the unwritable hive returns 1, and the value reads as missing (4) because the
        // broken file yields no values.
        EXPECT_EQ(reg.SetString("Help", "x"), 1);
        std::string out = "unchanged";
        EXPECT_EQ(reg.GetString("Help", out), 4);
        EXPECT_EQ(out, "unchanged");
    }
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(HiveFile()), std::string::npos) << report;
    EXPECT_NE(report.find("line " + std::to_string(GetParam().line) + ":"), std::string::npos)
        << report;
    // Exactly one newline means a single report for this object, despite its construction, a write
    // and a read.
    EXPECT_EQ(Count(report, "\n"), 1u) << report;
    EXPECT_EQ(ReadFile(HiveFile()), GetParam().text);

    // A second object on the same broken file still refuses its write but prints nothing more, so
    // the problem is reported only once.
    testing::internal::CaptureStderr();
    EXPECT_EQ(CRegEdit(kBase, "Gorlin").SetString("Path", "y"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadFile(HiveFile()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegEditBrokenHiveTest,
    testing::Values(BrokenHive{"Garbage", "this is no registry file\n", 1},
                    BrokenHive{"BadLine",
                               kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"a\"=\"b\"\noops\n", 5},
                    BrokenHive{"CutShort",
                               kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Kovra]\n"
                                         "\"Help\"=\"C:\\\\Hel",
                               4}),
    [](const testing::TestParamInfo<BrokenHive>& param) { return param.param.label; });

// The file can break while an object is open (a half-done hand edit): the
// write is refused and the file stays as it is.
TEST_F(RegEditTest, HiveBrokenAfterOpeningIsNotWritten) {
    // The constructor creates the missing key in a sound hive, so the object starts out writable.
    CRegEdit reg(kBase, "Kovra");
    ASSERT_TRUE(reg.IsWritable());
    const std::string broken = kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\n";
    WriteFile(HiveFile(), broken);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reg.SetString("Help", "x"), 3);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("line 3"), std::string::npos);
    EXPECT_EQ(ReadFile(HiveFile()), broken);
}

// Permission bits do not stop root, so these cases run in a child process
// that has given up root (see RunUnprivileged); as another user the bits
// apply directly.
struct ProtectedCase {
    const char* label;
    int folderMode;
    int fileMode;
};

void PrintTo(const ProtectedCase& c, std::ostream* os) {
    *os << c.label;
}

// Not derived from RegEditTest: it needs its own folder under /tmp and sets no machine-hive
// folder.
class RegEditReadOnlyTest : public testing::TestWithParam<ProtectedCase> {
  protected:
    void SetUp() override {
        // Not below the private temporary folder: "nobody" must get in.
        char pattern[] = "/tmp/qel4410-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // mkdtemp makes the folder 0700; 0755 lets the unprivileged child enter it and read the
        // hive.
        chmod(folder_.c_str(), 0755);
        env_.emplace("QEL4410_REGISTRY", folder_);
    }
    void TearDown() override {
        // The mode goes back to 0700 first, so that a 0555 folder does not block removing its
        // contents.
        chmod(folder_.c_str(), 0700);
        std::filesystem::remove_all(folder_);
    }
    std::string folder_;
    std::optional<ScopedEnv> env_;
};

TEST_P(RegEditReadOnlyTest, ReadsWorkWritesReturnOne) {
    const std::string file = folder_ + "/HKEY_LOCAL_MACHINE.reg";
    // The hive is created with its value while everything is still writable; only then are the
    // modes lowered.
    ASSERT_EQ(CRegEdit(kBase, "Kovra").SetString("Help", "kept"), 0);
    ASSERT_EQ(chmod(file.c_str(), GetParam().fileMode), 0);
    ASSERT_EQ(chmod(folder_.c_str(), GetParam().folderMode), 0);
    const std::string before = ReadFile(file);

    // The child cannot report through gtest, so each failed check returns its own code from 10 to
    // 15, which shows in the failing comparison below.
    const int result = RunUnprivileged([] {
        CRegEdit reg(kBase, "Kovra");
        if (reg.IsWritable())
            return 10;
        std::string out;
        if (reg.GetString("Help", out) != 0 || out != "kept")
            return 11;
        if (reg.SetString("Help", "changed") != 1)
            return 12;
        if (reg.SetString("Other", "new") != 1)
            return 13;
        // A key that does not exist is not created, and reads as missing.
        CRegEdit absent(kBase, "Absent");
        // With the folder or the file read-only, the missing key cannot be created, so the object
        // is not writable and its value reads as missing.
        if (absent.IsWritable() || absent.GetString("Help", out) != 4)
            return 14;
        if (absent.SetString("Help", "x") != 1)
            return 15;
        return 0;
    });
    EXPECT_NE(result, 100) << "could not give up root to test permissions";
    EXPECT_EQ(result, 0);
    // Whatever the child tried, the hive must be byte for byte what it was before.
    EXPECT_EQ(ReadFile(file), before);
}

// FolderReadOnly keeps the file writable but forbids changes to the folder; FileReadOnly does the
// opposite.
INSTANTIATE_TEST_SUITE_P(Cases, RegEditReadOnlyTest,
                         testing::Values(ProtectedCase{"FolderReadOnly", 0555, 0644},
                                         ProtectedCase{"FileReadOnly", 0777, 0444}),
                         [](const testing::TestParamInfo<ProtectedCase>& param) {
                             return param.param.label;
                         });

// Asking for read access only gives a read-only key whatever the rights.
TEST_F(RegEditTest, KeyOpenedForReadingRefusesWrites) {
    using qel::platform::SettingsKey;
    // The key now exists in a writable hive, so only the access mode can make it read-only below.
    ASSERT_EQ(CRegEdit(kBase, "Kovra").SetString("Help", "kept"), 0);
    const std::string before = ReadFile(HiveFile());
    // With read access a missing key is not created, and Open returns null.
    EXPECT_EQ(SettingsKey::Open(qel::platform::Hive::LocalMachine, kBase + "\\Absent",
                                qel::platform::KeyAccess::Read),
              nullptr);
    // The lower-case spelling kovra still finds the key.
    auto key = SettingsKey::Open(qel::platform::Hive::LocalMachine, kBase + "\\kovra",
                                 qel::platform::KeyAccess::Read);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->IsWritable());
    EXPECT_EQ(key->SetString("Help", "changed"), SettingsKey::kReadOnly);
    EXPECT_EQ(key->SetDword("Count", 1), SettingsKey::kReadOnly);
    std::string out;
    EXPECT_EQ(key->GetString("Help", out), 0);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(ReadFile(HiveFile()), before);
}

// --- Concurrent writers ---------------------------------------------------

void ExpectAllWritten(const std::vector<std::string>& prefixes, int count) {
    // Opened after every writer has ended. Each prefix must have all count values, numbered from
    // 0, each holding "value " and its number.
    CRegEdit reg(kBase, "Race");
    for (const auto& prefix : prefixes) {
        for (int i = 0; i < count; ++i) {
            std::string out;
            ASSERT_EQ(reg.GetString(prefix + std::to_string(i), out), 0) << prefix << i;
            EXPECT_EQ(out, "value " + std::to_string(i));
        }
    }
}

// Two processes write different values into one hive at the same moment;
// neither loses a value.
TEST_F(RegEditTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kCount = 100;
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);  // the writers must not hold the gate open
    std::vector<pid_t> writers;
    // Each writer gets the gate's read end and this test's registry folder; prefixes A and B keep
    // their value names apart.
    for (const char* prefix : {"A", "B"})
        writers.push_back(Spawn({HelperPath(), "hive-writer", prefix, std::to_string(kCount)},
                                gate[0], -1, {"QEL4410_REGISTRY=" + folder_}));
    close(gate[0]);
    // Once the parent has closed both ends, no write end remains, so both writers reach end of
    // input on the gate at about the same moment.
    close(gate[1]);  // both start now
    for (pid_t pid : writers) EXPECT_EQ(WaitExit(pid), 0);
    ExpectAllWritten({"A", "B"}, kCount);
}

// Four threads each write 40 names with their own prefix into one key, using a new CRegEdit for
// every value.
TEST_F(RegEditTest, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kCount = 40;
    const std::vector<std::string> prefixes = {"T", "U", "V", "W"};
    std::vector<std::thread> threads;
    // One counter per thread, each changed only by its own thread, so no counter is shared between
    // threads.
    std::vector<int> failures(prefixes.size(), 0);
    for (size_t t = 0; t < prefixes.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCount; ++i)
                if (CRegEdit(kBase, "Race")
                        .SetString(prefixes[t] + std::to_string(i), "value " + std::to_string(i)) !=
                    0)
                    ++failures[t];
        });
    for (auto& thread : threads) thread.join();
    // Every SetString must have returned 0, and afterwards every value must be readable.
    for (int f : failures) EXPECT_EQ(f, 0);
    ExpectAllWritten(prefixes, kCount);
}

// --- Where the hives live ---------------------------------------------------

struct FolderCase {
    const char* label;
    // Values for QEL4410_REGISTRY, XDG_CONFIG_HOME and HOME, and the folder RegistryFolder must
    // then return.
    std::optional<std::string> registry, xdg, home;
    std::string expected;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.label;
}

class RegistryFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(RegistryFolderTest, FromTheEnvironment) {
    ScopedEnv registry("QEL4410_REGISTRY", GetParam().registry);
    ScopedEnv xdg("XDG_CONFIG_HOME", GetParam().xdg);
    ScopedEnv home("HOME", GetParam().home);
    EXPECT_EQ(qel::platform::RegistryFolder(), GetParam().expected);
}

// The cases show the order of preference. A non-empty QEL4410_REGISTRY wins. An empty one is
// passed over for XDG_CONFIG_HOME plus /qel4410/registry. A relative XDG_CONFIG_HOME is passed
// over for HOME plus /.config/qel4410/registry.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryFolderTest,
    testing::Values(
        FolderCase{"Explicit", "/srv/reg", "/x", "/h", "/srv/reg"},
        FolderCase{"EmptyExplicit", "", "/x", "/h", "/x/qel4410/registry"},
        FolderCase{"Xdg", std::nullopt, "/x", "/h", "/x/qel4410/registry"},
        FolderCase{"RelativeXdgIgnored", std::nullopt, "rel", "/h", "/h/.config/qel4410/registry"},
        FolderCase{"Home", std::nullopt, std::nullopt, "/h", "/h/.config/qel4410/registry"}),
    [](const testing::TestParamInfo<FolderCase>& param) { return param.param.label; });

}  // namespace

namespace {

using qel::platform::Hive;
using qel::platform::HiveWriteProblem;

// Why a hive cannot be written is told with the reason, not just that it
// cannot; a writable one has no problem.
TEST(HiveWriteProblemTest, TellsTheReason) {
    // HiveWriteProblem returns an empty string when the hive could be written, and otherwise a
    // sentence naming the path and the reason.
    const std::string folder = MakeScratchFolder();
    // A folder that does not exist yet but can be made is no problem.
    EXPECT_EQ(HiveWriteProblem(Hive::LocalMachine, folder + "/fresh"), "");
    const std::string file = folder + "/plain-file";
    WriteFile(file, "x");
    EXPECT_EQ(HiveWriteProblem(Hive::LocalMachine, file), file + " is not a folder");
    // A folder below a plain file cannot be made, and the system's reason is quoted in
    // parentheses.
    EXPECT_NE(HiveWriteProblem(Hive::LocalMachine, file + "/below")
                  .find("cannot be made (Not a directory)"),
              std::string::npos)
        << HiveWriteProblem(Hive::LocalMachine, file + "/below");
    const std::string holder = folder + "/holder";
    // A folder stands where the current user's hive file belongs.
    std::filesystem::create_directories(holder + "/HKEY_CURRENT_USER.reg");
    EXPECT_EQ(HiveWriteProblem(Hive::CurrentUser, holder),
              holder + "/HKEY_CURRENT_USER.reg is not a regular file");
    const std::string broken = folder + "/broken";
    std::filesystem::create_directories(broken);
    WriteFile(broken + "/HKEY_LOCAL_MACHINE.reg", "no hive\n");
    // The parse failure is also printed to stderr; capturing it keeps it out of the test output,
    // and the captured text is then dropped.
    testing::internal::CaptureStderr();
    EXPECT_NE(HiveWriteProblem(Hive::LocalMachine, broken).find("cannot be read or parsed"),
              std::string::npos);
    testing::internal::GetCapturedStderr();
}

// A hive that is not a regular file, or too large, is refused before reading.
TEST(HiveWriteProblemTest, HugeHiveRefusedUnread) {
    const std::string folder = MakeScratchFolder();
    const std::string hive = folder + "/HKEY_LOCAL_MACHINE.reg";
    // truncate fails on a file that does not exist, which proves the hive is created here.
    ASSERT_EQ(truncate(hive.c_str(), 0), -1);  // not there yet
    WriteFile(hive, "");
    // truncate extends the empty file to one byte past kMaxHiveBytes without writing any data, so
    // the size check must reject it before any read.
    ASSERT_EQ(truncate(hive.c_str(), qel::platform::kMaxHiveBytes + 1), 0);
    testing::internal::CaptureStderr();
    // The fourth argument names the registry folder directly instead of taking it from the
    // environment.
    EXPECT_EQ(qel::platform::SettingsKey::Open(Hive::LocalMachine, "SOFTWARE\\X",
                                               qel::platform::KeyAccess::ReadWrite, folder),
              nullptr);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("is larger than 16 MiB"), std::string::npos) << report;
}

}  // namespace

namespace {

using qel::platform::Hive;
using qel::platform::KeyAccess;
using qel::platform::SettingsKey;

// Runs body in a forked child; the alarm ends a child that blocks, so a
// hang shows as a failure instead of stopping the suite.
int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // If the child still runs after 30 seconds, SIGALRM's default action ends it.
        alarm(30);
        // _exit passes body's result as the exit status and skips the exit handlers the child
        // inherited from the test runner.
        _exit(body());
    }
    return WaitExit(pid);
}

TEST(SettingsHiveInputTest, FifoHiveIsRefusedWithoutWaitingForAWriter) {
    const std::string folder = MakeScratchFolder();
    ASSERT_EQ(mkfifo((folder + "/HKEY_LOCAL_MACHINE.reg").c_str(), 0600), 0);
    // Stderr is captured before the fork, so the child's report goes to the same place.
    testing::internal::CaptureStderr();
    // Opening a FIFO for reading blocks until a writer opens it, so a hive that was opened before
    // its type was checked would hang here. Exit code 0 means Open refused it.
    const int code = InChild([&] {
        const bool opened =
            SettingsKey::Open(Hive::LocalMachine, "SOFTWARE\\X", KeyAccess::Read, folder) != nullptr;
        return opened ? 1 : 0;
    });
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_NE(report.find("is not a regular file"), std::string::npos) << report;
}

// A full disk passes every check made before the write; its reason must
// still reach the report.
TEST(SettingsHiveInputTest, FailedWriteTellsTheSystemsReason) {
    const std::string folder = MakeScratchFolder();
    const int code = InChild([&] {
        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which would kill the child; with the signal
        // ignored, the write fails with EFBIG, "File too large".
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 16 bytes, and kHeader alone is 38, so the first write of the hive passes
        // every earlier check and then fails.
        const rlimit limit{16, 16};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        // Opening with ReadWrite creates the key, which needs a write, so it must fail.
        if (SettingsKey::Open(Hive::LocalMachine, "SOFTWARE\\X", KeyAccess::ReadWrite, folder))
            return 3;
        // The message is printed so the child's result can be seen if the check fails.
        const std::string problem = qel::platform::HiveWriteProblem(Hive::LocalMachine, folder);
        std::fprintf(stderr, "problem: %s\n", problem.c_str());
        return problem.find("HKEY_LOCAL_MACHINE.reg failed (File too large)") != std::string::npos
                   ? 0
                   : 4;
    });
    EXPECT_EQ(code, 0);
}

// The machine's hives (a package's conffiles) lie beneath the user's
// HKEY_LOCAL_MACHINE hive: read where the user's lacks a value, never written.
TEST_F(RegEditTest, MachineHivesLieBeneathTheUsersAndAreNeverWritten) {
    // The first machine hive sets two values. The second, later in name order, sets FprogPath
    // differently and adds BitstreamPath.
    const std::string engine = kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Telmar]\n" +
                               "\"BootloaderPath\"=\"/usr/share/qel4410/bootloaders\"\n" +
                               "\"FprogPath\"=\"/usr/share/qel4410/programmers\"\n";
    const std::string later = kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvern\\QEL4410\\Telmar]\n" +
                              "\"FprogPath\"=\"/elsewhere\"\n\"BitstreamPath\"=\"/b\"\n";
    WriteFile(system_ + "/tools.reg", engine);
    WriteFile(system_ + "/zz.reg", later);
    // A file not ending in .reg lies among the hives; the reads below still succeed with it there.
    WriteFile(system_ + "/notes.txt", "not a hive");
    std::string value;
    {
        // No hive of the user's yet: the key is there for reading.
        auto key = qel::platform::SettingsKey::Open(qel::platform::Hive::LocalMachine,
                                                    kBase + "\\Telmar", qel::platform::KeyAccess::Read);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->GetString("BootloaderPath", value), 0);
        EXPECT_EQ(value, "/usr/share/qel4410/bootloaders");
        // The first file in name order that holds the value gives it.
        EXPECT_EQ(key->GetString("FprogPath", value), 0);
        EXPECT_EQ(value, "/usr/share/qel4410/programmers");
        // BitstreamPath exists only in zz.reg, so the files are merged value by value, and a later
        // file does not replace an earlier one as a whole.
        EXPECT_EQ(key->GetString("BitstreamPath", value), 0);
        EXPECT_EQ(value, "/b");
        // A name found in no hive still gives 4.
        EXPECT_EQ(key->GetString("Missing", value), 4);
    }
    {
        // Constructing creates the key in the user's hive, while reads still fall through to the
        // machine hives.
        CRegEdit reg(kBase, "Telmar");
        EXPECT_EQ(reg.GetString("BootloaderPath", value), 0);
        EXPECT_EQ(value, "/usr/share/qel4410/bootloaders");
        // What a program writes goes to the user's hive and overlays the machine's.
        EXPECT_EQ(reg.SetString("BootloaderPath", "/home/me/loaders"), 0);
        EXPECT_EQ(reg.GetString("BootloaderPath", value), 0);
        EXPECT_EQ(value, "/home/me/loaders");
        EXPECT_EQ(reg.GetString("FprogPath", value), 0);
        EXPECT_EQ(value, "/usr/share/qel4410/programmers");
    }
    // The machine hive is unchanged after the write.
    EXPECT_EQ(ReadFile(system_ + "/tools.reg"), engine);
    // Only the written value goes into the user's hive; FprogPath stays only in the machine hives.
    EXPECT_EQ(Count(ReadFile(HiveFile()), "FprogPath"), 0u);
    // The user's own hive of the current user has nothing beneath it.
    EXPECT_EQ(qel::platform::SettingsKey::Open(qel::platform::Hive::CurrentUser,
                                               kBase + "\\Telmar", qel::platform::KeyAccess::Read),
              nullptr);
}

}  // namespace
