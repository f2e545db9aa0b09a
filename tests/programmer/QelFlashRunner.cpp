/*
 * Launches qel-flash and its sibling tools as child processes from the test executable's folder.
 * Each child gets the parent's environment minus the bench and registry variables, repointed at
 * files in the runner's temporary folder. RunTool and Run wait for the child and read its stdout
 * and stderr back from files. Start leaves the child running and hands back a RunningFlash, which
 * reads stderr through a pipe, can signal the child, and on Finish drains the pipe, reaps the
 * child and reads stdout. RunOnTerminal puts all three standard streams on a pseudo terminal.
 */
#include "QelFlashRunner.h"

#include "platform/DynamicLibrary.h"
#include "tests/fixtures/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// posix_spawn takes an explicit envp, so Environment walks the parent's variables through this
// array.
extern char** environ;

namespace qel::programmer_test {

using qel::fixtures::WaitExit;

namespace {

// Slurps the whole file as bytes; a file that cannot be opened gives an empty string, not an
// exception.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Holds strings together with the null-terminated char* array that posix_spawn wants for argv or
// envp. The pointers point into storage, so an Argv must outlive the spawn call, and storage must
// not change after construction.
struct Argv {
    explicit Argv(std::vector<std::string> strings) : storage(std::move(strings)) {
        for (std::string& s : storage) pointers.push_back(s.data());
        // exec-style arrays end with a null pointer.
        pointers.push_back(nullptr);
    }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

}  // namespace

QelFlashRunner::QelFlashRunner() = default;

// The tools are looked up beside the running test executable, so they must be built into the same
// folder.
std::string QelFlashRunner::BinFolder() {
    return platform::DynamicLibrary::ExecutableFolder();
}

// Drops every variable whose entry starts with a listed prefix, then appends this runner's own
// values. Each prefix ends in '=', so it matches only that exact name: "QEL4410_BENCH=" does not
// drop "QEL4410_BENCH_STATE=x", which has its own entry. BENCH, BENCH_TIMING and TIMDATA stay
// absent.
std::vector<std::string> QelFlashRunner::Environment() const {
    // The embedded default bench, fast, with this test's settings, images and
    // claims, and none of the machine's settings beneath them.
    const char* dropped[] = {"QEL4410_REGISTRY=",       "QEL4410_BENCH=",
                             "QEL4410_BENCH_STATE=",    "QEL4410_BENCH_TIMING=",
                             "QEL4410_TIMDATA=",        "QEL4410_SYSTEM_REGISTRY=",
                             "QEL4410_RUNTIME_DIR="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const char* d : dropped) drop = drop || entry.starts_with(d);
        if (!drop)
            env.push_back(entry);
    }
    env.push_back("QEL4410_REGISTRY=" + RegistryFolder());
    // Present but empty, unlike the dropped variables that are simply left out.
    env.push_back("QEL4410_SYSTEM_REGISTRY=");
    env.push_back("QEL4410_BENCH_STATE=" + temp_.File("bench"));
    env.push_back("QEL4410_RUNTIME_DIR=" + temp_.File("runtime"));
    return env;
}

// Takes over the read end of the stderr pipe; the destructor closes it.
RunningFlash::RunningFlash(pid_t pid, int errFd, std::string outPath)
    : pid_(pid), errFd_(errFd), outPath_(std::move(outPath)) {}

// A child that Finish never reaped is killed and reaped here, so it cannot outlive the test.
RunningFlash::~RunningFlash() {
    if (!finished_) {
        kill(pid_, SIGKILL);
        WaitExit(pid_);
    }
    if (errFd_ >= 0)
        close(errFd_);
}

// Appends to err_ across calls and searches everything read so far, so text already seen returns
// true without reading; an empty text is always found. The read blocks until the child writes or
// closes stderr. It returns false at end of file or on any read error other than EINTR.
bool RunningFlash::WaitForError(const std::string& text) {
    char buffer[4096];
    while (err_.find(text) == std::string::npos) {
        const ssize_t n = read(errFd_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        err_.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

void RunningFlash::Signal(int signal) const {
    kill(pid_, signal);
}

RunResult RunningFlash::Finish() {
    // As long as the child writes no NUL byte the search never succeeds, so this drains stderr
    // until end of file. That also keeps a child blocked on a full pipe from never exiting before
    // the wait.
    WaitForError(std::string(1, '\0'));  // reads to the end
    RunResult r;
    r.status = WaitExit(pid_);
    // Set only after the reap, so the destructor does not kill a process that has already been
    // waited for.
    finished_ = true;
    r.out = ReadFile(outPath_);
    r.err = err_;
    return r;
}

// Like RunTool, but returns while the child runs, with stdin from /dev/null, stdout to a file and
// stderr on a pipe. Each env entry replaces any variable of the same name.
std::unique_ptr<RunningFlash> QelFlashRunner::Start(const std::vector<std::string>& args,
                                                    const std::vector<std::string>& env) const {
    std::vector<std::string> argv{BinFolder() + "/qel-flash"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = Environment();
    for (const std::string& entry : env) {
        // The name keeps its '=': "QEL4410_BENCH_TIMING=fast" removes entries starting with
        // "QEL4410_BENCH_TIMING=", then the new entry is appended.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
        environment.push_back(entry);
    }
    Argv a(argv), e(environment);
    const std::string outPath = temp_.File("started-stdout.txt");
    int err[2];
    // Both ends are close-on-exec. The dup2 to fd 2 yields a descriptor without that flag, so the
    // child keeps only its stderr copy.
    if (pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, a.pointers[0], &actions, nullptr, a.pointers.data(), e.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the parent's write end, reading the pipe would never see end of file and
    // WaitForError would block.
    close(err[1]);
    if (rc != 0) {
        close(err[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // The read end now belongs to the RunningFlash.
    return std::make_unique<RunningFlash>(pid, err[0], outPath);
}

// Unlike Start, takes no per-call environment overrides.
RunResult QelFlashRunner::Run(const std::vector<std::string>& args,
                              const std::string& input) const {
    return RunTool("qel-flash", args, input);
}

// Blocking run: stdin, stdout and stderr go through files in the temporary folder, each truncated
// per call. Output to files cannot stall the child the way a full pipe could. The status is
// whatever WaitExit returns.
RunResult QelFlashRunner::RunTool(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& input) const {
    std::vector<std::string> argv{BinFolder() + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    Argv a(argv), e(Environment());
    // Empty input becomes /dev/null, so the child sees end of file at once.
    const std::string inPath =
        input.empty() ? "/dev/null" : temp_.Write("stdin.txt", {input.begin(), input.end()});
    const std::string outPath = temp_.File("stdout.txt");
    const std::string errPath = temp_.File("stderr.txt");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, a.pointers[0], &actions, nullptr, a.pointers.data(), e.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    RunResult r;
    r.status = WaitExit(pid);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

// Gives the child a terminal on stdin, stdout and stderr, so everything it prints lands together
// in r.out and r.err stays empty.
RunResult QelFlashRunner::RunOnTerminal(const std::vector<std::string>& args,
                                        const std::string& input) const {
    // O_NOCTTY keeps the test process from taking this terminal as its controlling terminal.
    // grantpt and unlockpt must succeed before the slave side can be opened.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo terminal");
    // ptsname returns a static buffer, so it is copied at once.
    const std::string slave = ptsname(master);
    std::vector<std::string> argv{BinFolder() + "/qel-flash"};
    argv.insert(argv.end(), args.begin(), args.end());
    Argv a(argv), e(Environment());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // fd 0 is opened read-write and duplicated to 1 and 2, so all three share one open file on the
    // slave.
    posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // The child keeps only the slave side; the master stays with the test.
    posix_spawn_file_actions_addclose(&actions, master);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, a.pointers[0], &actions, nullptr, a.pointers.data(), e.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        close(master);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // The answer waits in the terminal's input queue until the child reads it.
    if (!input.empty() &&
        write(master, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        close(master);
        WaitExit(pid);
        throw std::runtime_error("cannot write to the pseudo terminal");
    }
    // Read until the child has gone and the terminal reports the far end closed.
    RunResult r;
    char buffer[4096];
    // Reading before the wait keeps the child from stalling on a full terminal buffer. The loop
    // ends only once every holder of the slave has closed it.
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof(buffer));
        if (n > 0) {
            r.out.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: no process holds the terminal any more
        }
    }
    close(master);
    r.status = WaitExit(pid);
    return r;
}

// Formats a result for assertion messages; stderr follows stdout directly, so stdout normally ends
// in a newline.
std::string Show(const RunResult& r) {
    return "exit status " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "--- stderr:\n" +
           r.err;
}

}  // namespace qel::programmer_test
