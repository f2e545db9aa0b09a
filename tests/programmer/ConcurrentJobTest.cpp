// Two qel-flash jobs on one module at the same time: the second is refused
// with the holder named, whatever its settings, runtime folder or processor
// of the module, and the first job's block is on the flash, which walks as a
// valid chain.
//
// The overlap is made, not hoped for: the first job is stopped (SIGSTOP)
// once it holds the module, the second runs to its end, then the first goes
// on.
#include "QelFlashRunner.h"

#include "tests/fixtures/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

extern char** environ;

namespace qel::programmer_test {
namespace {

// How qel-flash reports the refusal: code and text as the engine's table has
// them.
constexpr const char* kRefused = "error:  0x10020 (Processor in use by another program)";

using Overrides = std::map<std::string, std::string>;

class Job {
  public:
    // Starts bin/<program> with args, settings and bench state in folder,
    // its output going to <folder>/<name>.out.
    // overrides: variables set (or with an empty value left out) instead of
    // the job's defaults.
    Job(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
        const std::string& name, bool realistic, const Overrides& overrides = {})
        : output_(folder + "/" + name + ".out") {
        std::vector<std::string> argv{QelFlashRunner::BinFolder() + "/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("QEL4410_"))
                env.push_back(entry);
        }
        Overrides vars{{"QEL4410_REGISTRY", folder + "/registry"},
                       {"QEL4410_BENCH_STATE", folder + "/bench"},
                       {"QEL4410_RUNTIME_DIR", folder + "/runtime"},
                       {"QEL4410_BENCH_TIMING", realistic ? "realistic" : "off"}};
        for (const auto& [var, value] : overrides) vars[var] = value;
        std::erase_if(env, [&](const std::string& entry) {
            return vars.count(entry.substr(0, entry.find('='))) != 0;
        });
        for (const auto& [var, value] : vars)
            if (!value.empty())
                env.push_back(var + "=" + value);
        std::vector<char*> a, e;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (std::string& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
    }

    pid_t Pid() const { return pid_; }
    bool Running() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    // Exit status and everything the job wrote.
    std::pair<int, std::string> Finish() {
        const int status = fixtures::WaitExit(pid_);
        std::ifstream in(output_);
        std::ostringstream text;
        text << in.rdbuf();
        return {status, text.str()};
    }

  private:
    std::string output_;
    pid_t pid_ = -1;
};

// Waits until the job holds a module of the bench in `state` (its lock file
// names the job's process), or has ended. True when it holds one.
bool WaitUntilHolding(const Job& job, const std::string& state) {
    const std::string mark = "(process " + std::to_string(job.Pid()) + ")";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (job.Running() && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(state + "/locks", error), end;
             !error && it != end; it.increment(error)) {
            std::ifstream in(it->path());
            std::string note;
            std::getline(in, note, '\0');
            if (it->path().extension() == ".session" && note.find(mark) != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

struct Outcome {
    int firstStatus;
    std::string firstText;
    int secondStatus;
    std::string secondText;
};

// The first job adds block firstId on processor 0; once it holds the module
// it is stopped while the second adds secondId with its own overrides.
Outcome Overlap(QelFlashRunner& runner, const std::string& firstId, const std::string& secondId,
                const Overrides& second, const std::string& secondProcessor = "0",
                const Overrides& both = {}) {
    const std::string folder = runner.Temp().Path();
    auto add = [&](const std::string& processor, const std::string& id) {
        const std::string data =
            runner.Temp().Write("data" + id + ".bin", std::vector<uint8_t>(2000, uint8_t(id[2])));
        return std::vector<std::string>{"program", "0", processor, "--add", "data",
                                        data,      "--id", id};
    };
    Job first("qel-flash", add("0", firstId), folder, "job" + firstId, true, both);
    Outcome outcome{};
    if (!WaitUntilHolding(first, folder + "/bench")) {
        std::tie(outcome.firstStatus, outcome.firstText) = first.Finish();
        ADD_FAILURE() << "the first job never held the module:\n" << outcome.firstText;
        return outcome;
    }
    kill(first.Pid(), SIGSTOP);
    Overrides vars = both;
    for (const auto& [name, value] : second) vars[name] = value;
    Job other("qel-flash", add(secondProcessor, secondId), folder, "job" + secondId, false, vars);
    std::tie(outcome.secondStatus, outcome.secondText) = other.Finish();
    kill(first.Pid(), SIGCONT);
    std::tie(outcome.firstStatus, outcome.firstText) = first.Finish();
    return outcome;
}

// The ids of the user blocks on module 0's flash; the walk must be sound.
std::set<std::string> BlocksOnTheFlash(const std::string& folder, const Overrides& vars = {}) {
    Job show("qel-bench", {"show", "0", "0"}, folder, "show", false, vars);
    const auto [status, chain] = show.Finish();
    EXPECT_EQ(status, 0) << chain;
    EXPECT_EQ(chain.find("CRC BAD"), std::string::npos) << chain;
    EXPECT_NE(chain.find("termination"), std::string::npos) << chain;
    std::set<std::string> found;
    const std::regex user(R"(user \(data\) id (\d+))");
    for (std::sregex_iterator m(chain.begin(), chain.end(), user), end; m != end; ++m)
        found.insert((*m)[1]);
    return found;
}

void Program(QelFlashRunner& runner, const Overrides& vars = {}) {
    Job programmed("qel-flash",
                   {"program", "0", "0", "--tim", "QT-6201", "--bootloader", "standard",
                    "--bitstream", "standard"},
                   runner.Temp().Path(), "programmed", false, vars);
    const auto [status, text] = programmed.Finish();
    ASSERT_EQ(status, 0) << text;
}

TEST(ConcurrentJobTest, OneJobOfEachRoundIsRefusedAndTheOthersBlockIsKept) {
    QelFlashRunner runner;
    Program(runner);
    std::set<std::string> expected;
    for (int round = 0; round < 4; ++round) {
        const std::string first = std::to_string(100 + 2 * round);
        const std::string second = std::to_string(101 + 2 * round);
        const Outcome outcome = Overlap(runner, first, second, {});
        EXPECT_EQ(outcome.firstStatus, 0) << outcome.firstText;
        EXPECT_NE(outcome.secondStatus, 0) << outcome.secondText;
        EXPECT_NE(outcome.secondText.find(kRefused), std::string::npos) << outcome.secondText;
        expected.insert(first);
        EXPECT_EQ(BlocksOnTheFlash(runner.Temp().Path()), expected);
    }
}

// However the second job differs from the first, the module's hardware is
// one: the bench refuses it and names the first job.
struct SecondJobCase {
    const char* name;
    // Variables of the second job, given the test's folder.
    std::function<Overrides(const std::string&)> vars;
    const char* processor = "0";
};

// A module whose two processors both reach its flash.
constexpr const char* kSharedFlashBench = R"(
bench "shared flash"
board "QEL carrier board"
module "Slot 0" tim=QT-6201 type=0x11
flash size=2M sector=64K address=0x90000000 boot=copy
processor CPU_1 family=7 subfamily=20 revision=1 flash=yes
memory 0xB0000000 0x100 CE3
memory 0x00000000 0x40000 INTERNAL
memory 0x80000000 0x1000000 SDRAM
memory 0x01800000 0x100 EMIF
processor CPU_2 family=7 subfamily=20 revision=1 flash=yes
memory 0xB0000000 0x100 CE3
memory 0x00000000 0x40000 INTERNAL
memory 0x80000000 0x1000000 SDRAM
memory 0x01800000 0x100 EMIF
)";

class SecondJobTest : public ::testing::TestWithParam<SecondJobCase> {};

TEST_P(SecondJobTest, IsRefusedWithTheHolderNamed) {
    QelFlashRunner runner;
    const std::string folder = runner.Temp().Path();
    Overrides both;
    if (std::string(GetParam().processor) != "0")
        both["QEL4410_BENCH"] = runner.Temp().Write(
            "shared.txt", {kSharedFlashBench, kSharedFlashBench + strlen(kSharedFlashBench)});
    Program(runner, both);
    const Outcome outcome =
        Overlap(runner, "200", "201", GetParam().vars(folder), GetParam().processor, both);
    EXPECT_NE(outcome.secondStatus, 0) << outcome.secondText;
    EXPECT_NE(outcome.secondText.find(kRefused), std::string::npos) << outcome.secondText;
    EXPECT_NE(outcome.secondText.find("held by qel-flash (process "), std::string::npos)
        << outcome.secondText;
    EXPECT_EQ(outcome.firstStatus, 0) << outcome.firstText;
    EXPECT_EQ(BlocksOnTheFlash(folder, both), std::set<std::string>{"200"});
}

INSTANTIATE_TEST_SUITE_P(
    Differences, SecondJobTest,
    ::testing::Values(
        SecondJobCase{"SettingsFolderWithTrailingSlash",
                      [](const std::string& f) {
                          return Overrides{{"QEL4410_REGISTRY", f + "/registry/"},
                                           {"QEL4410_RUNTIME_DIR", f + "/runtime2"}};
                      }},
        SecondJobCase{"SettingsFolderRelative",
                      [](const std::string& f) {
                          return Overrides{
                              {"QEL4410_REGISTRY",
                               std::filesystem::relative(f + "/registry").string()}};
                      }},
        SecondJobCase{"AnotherSettingsFolder",
                      [](const std::string& f) {
                          std::filesystem::copy(f + "/registry", f + "/registry2");
                          return Overrides{{"QEL4410_REGISTRY", f + "/registry2"}};
                      }},
        SecondJobCase{"AnotherRuntimeFolder",
                      [](const std::string& f) {
                          std::filesystem::create_directory(f + "/xdg");
                          std::filesystem::permissions(f + "/xdg",
                                                       std::filesystem::perms::owner_all);
                          return Overrides{{"QEL4410_RUNTIME_DIR", ""},
                                           {"XDG_RUNTIME_DIR", f + "/xdg"}};
                      }},
        SecondJobCase{"AnotherProcessorOfTheModule",
                      [](const std::string& f) {
                          return Overrides{{"QEL4410_RUNTIME_DIR", f + "/runtime2"}};
                      },
                      "1"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace qel::programmer_test
