// Kovra run as a process for what it answers without opening its window.
#include "tests/converter/QuillonRunner.h"
#include "tests/fixtures/TestTempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qel::converter_test::BinFolder;
using qel::converter_test::ProcessResult;
using qel::converter_test::RunProcess;

// Runs the built Kovra binary as a process, with a fresh temporary folder as its working folder
// and its registry file inside that folder, so no run sees state left by another.
class KovraConsoleTest : public ::testing::Test {
  protected:
    // No platform plug-in of that name exists: anything that needs a
    // display fails (Qt aborts), so each answer here is given without one.
    ProcessResult Run(const std::vector<std::string>& args,
                      const std::string& platform = "no-such-platform") {
        // The child process gets only these two environment variables.
        return RunProcess(BinFolder() + "/Kovra", args,
                          {"QT_QPA_PLATFORM=" + platform, "QEL4410_REGISTRY=" + temp_.File("reg")},
                          temp_.Path());
    }

    qel::fixtures::TestTempDir temp_;
};

TEST_F(KovraConsoleTest, VersionNamesTheProgram) {
    // The long and the short option must give the same result.
    for (const char* option : {"--version", "-V"}) {
        SCOPED_TRACE(option);
        const ProcessResult r = Run({option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Kovra 1.0\n");
    }
}

TEST_F(KovraConsoleTest, HelpListsTheOptionsAndTheEnvironment) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const ProcessResult r = Run({option});
        EXPECT_EQ(r.status, 0);
        // rfind from position 0 returns 0 only when the output starts with "Usage: ".
        EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
        for (const char* text : {"-V, --version", "-h, --help", "share/qel4410",
                                 "\nEnvironment:\n", "  QEL4410_REGISTRY ", "  QT_QPA_PLATFORM "}) {
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
        }
    }
}

TEST_F(KovraConsoleTest, WrongArgumentsPrintNothingOnStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A file argument must exit with 2 and an unknown option with 1. The offscreen platform is
    // used here, so a failure can only come from argument handling, not from a missing display.
    for (const Case& c : {Case{{"file.sbf"}, 2}, Case{{"--no-such-option"}, 1}}) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult r = Run(c.args, "offscreen");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
