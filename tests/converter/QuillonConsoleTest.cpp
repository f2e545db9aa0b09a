// Quillon run as a process: banner, usage, options, messages, exit codes.
#include "ConverterTestSupport.h"
#include "QuillonRunner.h"

#include <filesystem>
#include <regex>

namespace qel::converter_test {
namespace {

namespace fs = std::filesystem;

// True when part occurs anywhere in text. It is used where only one line of the output is certain.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every run that gets past loading the driver starts its output with these two lines.
const std::string kBanner =
    "Quillon - QEL4410 comport image converter\n"
    "Utility to convert a coff file to a comport data file. (Ver 2.03)\n";

// Each test gets a fresh temporary folder holding its own TIM data, source file and outputs.
class QuillonConsoleTest : public ::testing::Test {
  protected:
    // The five codes ANDed with 3 give 5&3=1, 2&3=2, 3&3=3, 0x11&3=1 and 0xA&3=2, so only AAA-5
    // and DDD-11 are listed as valid. The source has one 64-byte section at 0x100 and entry point
    // 0x100.
    QuillonConsoleTest()
        : tims_(temp_, {{"AAA-5", 5, {{0x0, 0x10000}}},
                        {"BBB-2", 2, {{0x0, 0x10000}}},
                        {"CCC-3", 3, {{0x0, 0x10000}}},
                        {"DDD-11", 0x11, {{0x0, 0x40000}, {0x80000000, 0x1000000}}},
                        {"EEE-A", 0x0A, {{0x0, 0x10000}}}}) {
        source_ = temp_.Write("in.out", fixtures::CoffBuilder()
                                            .SetEntryPoint(0x100)
                                            .AddSection(".text", 0x100, Pattern(64))
                                            .Build());
    }

    // Runs a program in the temporary folder, with the TIM data pointed at this fixture's folder
    // and the bench state kept beside it. Some tests pass /bin/sh as the program to wrap Quillon.
    ProcessResult Run(const std::vector<std::string>& args,
                      const std::string& program = BinFolder() + "/Quillon") {
        return RunProcess(program, args,
                          {"QEL4410_TIMDATA=" + tims_.Path(),
                           "QEL4410_BENCH_STATE=" + temp_.File("bench"), "QEL4410_BENCH="},
                          temp_.Path());
    }
    // The output path that most conversions write and the tests inspect.
    std::string Out() const { return temp_.File("out.bin"); }

    fixtures::TestTempDir temp_;
    TimFolder tims_;
    std::string source_;
};

TEST_F(QuillonConsoleTest, NoArgumentsShowsTheUsage) {
    const ProcessResult r = Run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              kBanner +
                  "Program use: Quillon [Source] [Output] \\T[TIMType] [\\N]\n"
                  "For example: Quillon file.out output.bin \\TQEL120 \\N\n"
                  "where: \n"
                  "       \\N - Target used with new format boot loader\n"
                  " and:  TIMType is one of the valid TIM types:\n"
                  " For a complete list of TIM types:   use 'Quillon \\L'\n"
                  " To download the file to the DSP via the host comport use \\D[boardno]\n");
}

// The listing option is matched on its letter in either case, with trailing text ignored.
TEST_F(QuillonConsoleTest, ListShowsTheTypesWhoseLowTwoBitsAreOne) {
    for (const char* option : {"\\L", "\\l", "\\Lanything"}) {
        SCOPED_TRACE(option);
        // Arguments after the listing are not looked at.
        const ProcessResult r = Run({option, "\\Tx"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner + "The following TIM types are valid\nAAA-5\nDDD-11\n");
    }
}

// A \N alone and a \T with no name after it both count as no TIM type. This is reported before the
// output file is created.
TEST_F(QuillonConsoleTest, ConversionWithoutTimTypeFails) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{source_, Out(), "\\N"}, {source_, Out(), "\\T"}}) {
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "Error:  No TIM type specified\n");
        EXPECT_FALSE(fs::exists(Out()));
    }
}

// \t and \n work like their capitals. \x changes nothing, so that run gives the old format. Each
// output must match the library conversion byte for byte.
TEST_F(QuillonConsoleTest, ConversionWithEitherCaseOfTheLetters) {
    for (bool newFormat : {false, true}) {
        const ProcessResult r = Run({source_, Out(), "\\tDDD-11", newFormat ? "\\n" : "\\x"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kBanner +
                             (newFormat ? "File Format: New bootloader\n"
                                        : "File Format: Old bootloader\n") +
                             "Success\n\n");
        EXPECT_EQ(ReadFile(Out()), Convert(ReadFile(source_), "DDD-11", newFormat));
    }
}

// The TIM type is checked only after the output has been created, so an unknown type leaves an
// empty file and status 1.
TEST_F(QuillonConsoleTest, UnknownTimTypeLeavesTheOutputEmpty) {
    const ProcessResult r = Run({source_, Out(), "\\TNOSUCH"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner +
                         "File Format: Old bootloader\n"
                         "An error occured: 0x30008\nUnknown TIM type specified.\n");
    ASSERT_TRUE(fs::exists(Out()));
    EXPECT_EQ(fs::file_size(Out()), 0u);
}

// The first argument is always the source, so the option string becomes a path that cannot be
// opened.
TEST_F(QuillonConsoleTest, OptionsGivenFirstAreTakenAsTheSource) {
    const ProcessResult r = Run({"\\TDDD-11", source_, Out()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kBanner +
                         "File Format: Old bootloader\n"
                         "An error occured: 0x30001\nCould not open the .coff file specified.\n");
}

// Keeping 60 bytes cuts off the headers, and dropping the last 8 bytes cuts into the section's
// data. Both are found while reading the source, before any output exists.
TEST_F(QuillonConsoleTest, DamagedSourceIsToldBeforeTheOutputIsCreated) {
    std::vector<uint8_t> bytes = ReadFile(source_);
    const std::string shortHeaders =
        temp_.Write("short.out", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60));
    bytes.resize(bytes.size() - 8);  // the section's last bytes are gone
    const std::string cut = temp_.Write("cut.out", bytes);
    struct Case {
        std::string source;
        std::string error;
    };
    const Case cases[] = {
        {shortHeaders, "0x30002\nNot a valid .coff file format. (Wrong header size)\n"},
        {cut, "0x30006\nNot a valid .coff file format. (Section data outside the file)\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = Run({c.source, Out(), "\\TDDD-11"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "File Format: Old bootloader\nAn error occured: " + c.error);
        EXPECT_FALSE(fs::exists(Out()));
    }
}

TEST_F(QuillonConsoleTest, OutputThatCannotBeCreated) {
    const ProcessResult r = Run({source_, temp_.File("no/such/folder/out.bin"), "\\TDDD-11"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              kBanner + "File Format: Old bootloader\nCould not create the destination file\n");
}

// The usage text's example works as written, with the shipped TIM
// descriptions and the sample program.
TEST_F(QuillonConsoleTest, UsageExampleConvertsWithTheShippedDescriptions) {
    // Uses the shipped timdata folder and sample program instead of the fixture's types.
    const ProcessResult r =
        RunProcess(BinFolder() + "/Quillon",
                   {BinFolder() + "/firmware/samples/hello.out", Out(), "\\TQEL120", "\\N"},
                   {"QEL4410_TIMDATA=" + BinFolder() + "/timdata"}, temp_.Path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kBanner + "File Format: New bootloader\nSuccess\n\n");
    EXPECT_GT(fs::file_size(Out()), 16u);
}

// The source named as the output, however spelt, is refused and kept.
TEST_F(QuillonConsoleTest, OutputThatIsTheSourceIsRefused) {
    // The same file is named four ways: its path, a path through "./", a symbolic link and a hard
    // link. Each must be refused, with the output spelt as given, and the source bytes left
    // unchanged.
    const std::vector<uint8_t> before = ReadFile(source_);
    const std::string link = temp_.File("link.out");
    fs::create_symlink(source_, link);
    const std::string hard = temp_.File("hard.out");
    fs::create_hard_link(source_, hard);
    for (const std::string& output : {source_, temp_.Path() + "/./in.out", link, hard}) {
        SCOPED_TRACE(output);
        const ProcessResult r = Run({source_, output, "\\TDDD-11"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kBanner + "File Format: Old bootloader\nError:  The output file " +
                             output + " is the source file " + source_ + "\n");
        EXPECT_EQ(ReadFile(source_), before);
    }
}

// A conversion that fails keeps an image that was there; a new output is
// left empty. The write fails here on a file size limit, as on a full disk.
TEST_F(QuillonConsoleTest, FailedConversionKeepsAnExistingImage) {
    const std::string big = temp_.Write(
        "big.out", fixtures::CoffBuilder().SetEntryPoint(0x100).AddSection(".text", 0x80000000,
                                                                           Pattern(64 * 1024)).Build());
    const std::vector<uint8_t> good = {'g', 'o', 'o', 'd'};
    const std::string existing = temp_.Write("good.bin", good);
    // ulimit -f 8 caps the size of files the process may write, and ignoring SIGXFSZ turns the
    // over-limit write into a "File too large" error instead of killing the process. sh -c sets $0
    // to the first argument after the script, so exec "$0" "$@" runs Quillon with its own
    // arguments. The 64 KiB section pushes the image past the cap.
    const std::string limited = "ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\"";
    const std::string quillon = BinFolder() + "/Quillon";
    const ProcessResult full = Run({"-c", limited, quillon, big, existing, "\\TDDD-11"}, "/bin/sh");
    EXPECT_EQ(full.status, 1) << full.out;
    EXPECT_TRUE(Has(full.out, "Could not write the destination file: File too large\n")) << full.out;
    EXPECT_EQ(ReadFile(existing), good);

    // The same failure on an output that did not exist leaves it at zero bytes.
    const ProcessResult fresh = Run({"-c", limited, quillon, big, Out(), "\\TDDD-11"}, "/bin/sh");
    EXPECT_EQ(fresh.status, 1) << fresh.out;
    ASSERT_TRUE(fs::exists(Out()));
    EXPECT_EQ(fs::file_size(Out()), 0u);

    // An unknown TIM type also keeps the existing image.
    const ProcessResult unknown = Run({source_, existing, "\\TNOSUCH"});
    EXPECT_EQ(unknown.status, 1) << unknown.out;
    EXPECT_EQ(ReadFile(existing), good);
    // Nothing is left beside the outputs.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(temp_.Path()))
        files += entry.path().filename().string().starts_with(".");
    EXPECT_EQ(files, 0u);

    // A complete image replaces the old one, with its permissions.
    fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const ProcessResult done = Run({source_, existing, "\\TDDD-11"});
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(ReadFile(existing), Convert(ReadFile(source_), "DDD-11", false));
    EXPECT_EQ(fs::status(existing).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Downloading comes after conversion, so the output is written in every case, and a failed
// download exits with 2 rather than the 1 of conversion errors. Only board 0 opens. \D, \dx3 and
// \D 0 give 0. \D1 and \D-1 fail. A later \D without digits keeps 1, while \D+0 goes back to 0.
TEST_F(QuillonConsoleTest, DownloadBoardNumbers) {
    const std::string opened =
        "Downloading the file to the DSP ....\nReset TIM.\nDownloading DSP "
        "application.\nSuccess\n\n";
    const std::string notOpened =
        "Downloading the file to the DSP ....\nCould not open the carrier board\n";
    struct Case {
        std::vector<std::string> options;
        std::string tail;
        int status;
    };
    // The default bench has one carrier board.
    const Case cases[] = {
        {{"\\D"}, opened, 0},
        {{"\\dx3"}, opened, 0},
        {{"\\D 0"}, opened, 0},
        {{"\\D1"}, notOpened, 2},
        {{"\\D-1"}, notOpened, 2},
        {{"\\D1", "\\D"}, notOpened, 2},  // no digits: the number stays
        {{"\\D1", "\\D+0"}, opened, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args{source_, Out(), "\\TDDD-11", "\\N"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, kBanner + "File Format: New bootloader\n" + c.tail);
        EXPECT_GT(fs::file_size(Out()), 0u);
    }
}

// QEL4410_BENCH names a bench description that does not exist, so the driver cannot open the
// carrier board. The failure comes during the download, with status 2.
TEST_F(QuillonConsoleTest, DriverThatCannotReachTheBench) {
    const ProcessResult r = RunProcess(
        BinFolder() + "/Quillon", {source_, Out(), "\\TDDD-11", "\\D0"},
        {"QEL4410_TIMDATA=" + tims_.Path(), "QEL4410_BENCH=" + temp_.File("missing-bench.txt"),
         "QEL4410_BENCH_STATE=" + temp_.File("bench")},
        temp_.Path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, kBanner +
                         "File Format: Old bootloader\n"
                         "Downloading the file to the DSP ....\n"
                         "Could not open QelDrv library. Error = (Could not open the interface to "
                         "the carrier board)\n");
}

// The stub is copied in as libQelDrv.so beside a copy of Quillon, so that copy binds it. The
// missing function is reported before the banner, with status 1, both for a plain run and for a
// conversion.
TEST_F(QuillonConsoleTest, DriverWithoutQelStopScanStopsBeforeTheBanner) {
    // A copy of the program beside a driver that lacks QelStopScan.
    const std::string folder = temp_.File("stub");
    fs::create_directories(folder);
    fs::copy_file(BinFolder() + "/Quillon", folder + "/Quillon");
    fs::copy_file(BinFolder() + "/libQelDrvStubWithout16.so", folder + "/libQelDrv.so");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {source_, Out(), "\\TDDD-11"}}) {
        const ProcessResult r = Run(args, folder + "/Quillon");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "An error occured: 0x80001\nCould not locate QelStopScan() function.\n");
    }
}

// With the same stub, --version and -V still answer with status 0, from both the built program and
// the copy.
TEST_F(QuillonConsoleTest, VersionAloneAnswersWithoutTheOutsideLibraries) {
    // A copy beside a driver that cannot be bound: the version needs none.
    const std::string folder = temp_.File("stub");
    fs::create_directories(folder);
    fs::copy_file(BinFolder() + "/Quillon", folder + "/Quillon");
    fs::copy_file(BinFolder() + "/libQelDrvStubWithout16.so", folder + "/libQelDrv.so");
    const std::regex version("Quillon 2\\.03 \\(QEL4410 [0-9]+\\.[0-9]+\\)\n");
    for (const std::string& program : {BinFolder() + "/Quillon", folder + "/Quillon"}) {
        for (const char* option : {"--version", "-V"}) {
            SCOPED_TRACE(program + " " + option);
            const ProcessResult r = Run({option}, program);
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(std::regex_match(r.out, version)) << r.out;
        }
    }
}

// The usage of a plain run is the reference. --version with an extra argument, -V not given first,
// and other spellings all print that usage with status 0.
TEST_F(QuillonConsoleTest, VersionWithOtherArgumentsOrOtherSpellingsIsNoOption) {
    const std::string usage = Run({}).out;
    ASSERT_EQ(usage.rfind(kBanner, 0), 0u);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--version", "extra"}, {Out(), "-V"}, {"-v"}, {"--Version"}, {"\\V"}}) {
        SCOPED_TRACE(args[0]);
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage);
    }
}

}  // namespace
}  // namespace qel::converter_test
