// One job owns a processor's flash: a second engine cannot connect to it
// while the first holds it, and a commit refuses to write over a flash that
// changed since it was read.
#include "EngineBench.h"

#include "engine/Exc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace qel::e2e {
namespace {

TEST(ClaimTest, SecondEngineWaitsForTheFirstToClose) {
    EngineBench bench;
    IFFlash* first = bench.Flash(0, 0);
    ASSERT_EQ(first->Connect(), 0) << Describe(first->GetLastError());

    IFSystem* other = bench.OpenAnother();
    IFFlash* second = other->GetFlash(0, 0);
    ASSERT_EQ(second->Connect(), 2);
    const CFlashExc* error = second->GetLastError();
    EXPECT_EQ(error->code, ERR_PROCESSOR_IN_USE) << Describe(error);
    EXPECT_NE(std::string(error->detail).find("process " + std::to_string(getpid())),
              std::string::npos)
        << Describe(error);
    // Another processor is free.
    IFFlash* neighbour = other->GetFlash(0, 1);
    EXPECT_EQ(neighbour->Connect(), 0) << Describe(neighbour->GetLastError());

    // The first engine goes: its claim with it.
    bench.Close();
    EXPECT_EQ(second->Connect(), 0) << Describe(second->GetLastError());
    EXPECT_EQ(second->SelectTimType("QT-6201", nullptr), 0) << Describe(second->GetLastError());
    bench.CloseAnother(other);
}

// Sets a variable for one scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { setenv(name_, old_.c_str(), 1); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::string old_;
};

// A child made by fork without exec (a program that forks a helper) does
// not keep the module: once the engine that connected is closed, a new one
// connects although the child still runs.
TEST(ClaimTest, AForkedChildDoesNotKeepTheClaim) {
    EngineBench bench;
    ASSERT_EQ(bench.Flash(0, 0)->Connect(), 0) << Describe(bench.Flash(0, 0)->GetLastError());
    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toChild[1]);
        char c;
        while (read(toChild[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(toChild[0]);
    bench.Close();
    IFFlash* again = bench.Flash(0, 0);
    EXPECT_EQ(again->Connect(), 0) << Describe(again->GetLastError());
    close(toChild[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

// The same settings folder however it is spelled is the same claim: a second
// engine of this process reaches the same bench and must be refused.
struct SpellingCase {
    const char* name;
    std::function<std::string(const std::string&)> spell;
};

class ClaimSpellingTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(ClaimSpellingTest, SecondEngineIsRefused) {
    EngineBench bench;
    IFFlash* first = bench.Flash(0, 0);
    ASSERT_EQ(first->Connect(), 0) << Describe(first->GetLastError());

    const ScopedVariable settings("QEL4410_REGISTRY",
                                  GetParam().spell(std::getenv("QEL4410_REGISTRY")));
    IFSystem* other = bench.OpenAnother();
    IFFlash* second = other->GetFlash(0, 0);
    ASSERT_EQ(second->Connect(), 2);
    EXPECT_EQ(second->GetLastError()->code, ERR_PROCESSOR_IN_USE)
        << Describe(second->GetLastError());
    bench.CloseAnother(other);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, ClaimSpellingTest,
    ::testing::Values(
        SpellingCase{"TrailingSlash", [](const std::string& path) { return path + "/"; }},
        SpellingCase{"Relative",
                     [](const std::string& path) {
                         return std::filesystem::relative(path).string();
                     }},
        SpellingCase{"DotSegments",
                     [](const std::string& path) {
                         const std::filesystem::path p(path);
                         return (p.parent_path() / "." / ".." / p.parent_path().filename() /
                                 p.filename())
                             .string();
                     }}),
    CaseName());

// Where no claim can be taken the connect fails and says why: a job never
// goes on unclaimed.
struct UnusableCase {
    const char* name;
    // Makes the runtime folder unusable; gets the folder and the name of the
    // claim file a connect of board 0, processor 0 takes there.
    std::function<void(const std::string& folder, const std::string& claim)> spoil;
    const char* reason;
};

class ClaimRuntimeFolderTest : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(ClaimRuntimeFolderTest, ConnectFailsWithTheReason) {
    EngineBench bench;
    const std::string folder = std::getenv("QEL4410_RUNTIME_DIR");
    // The claim file's name, seen while it is held; it goes with the claim.
    ASSERT_EQ(bench.Flash(0, 0)->Connect(), 0) << Describe(bench.Flash(0, 0)->GetLastError());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    bench.Close();
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + names[0]));

    GetParam().spoil(folder, names[0]);
    IFFlash* flash = bench.Flash(0, 0);
    ASSERT_EQ(flash->Connect(), 2);
    EXPECT_EQ(flash->GetLastError()->code, ERR_CANNOT_CLAIM) << Describe(flash->GetLastError());
    EXPECT_NE(std::string(flash->GetLastError()->detail).find(GetParam().reason),
              std::string::npos)
        << Describe(flash->GetLastError());
    bench.Close();
    std::filesystem::remove_all(folder);
}

void Replace(const std::string& folder, const std::function<void()>& make) {
    std::filesystem::remove_all(folder);
    make();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ClaimRuntimeFolderTest,
    ::testing::Values(
        UnusableCase{"MissingParent",
                     [](const std::string& folder, const std::string&) {
                         setenv("QEL4410_RUNTIME_DIR", (folder + "/gone/runtime").c_str(), 1);
                     },
                     "cannot create the lock folder"},
        UnusableCase{"PlainFile",
                     [](const std::string& folder, const std::string&) {
                         Replace(folder, [&] { std::ofstream(folder) << "x"; });
                     },
                     "lock folder is not a folder"},
        UnusableCase{"Link",
                     [](const std::string& folder, const std::string&) {
                         Replace(folder, [&] {
                             std::filesystem::create_directory(folder + ".real");
                             chmod((folder + ".real").c_str(), 0700);
                             std::filesystem::create_directory_symlink(folder + ".real", folder);
                         });
                     },
                     "lock folder is a symbolic link"},
        UnusableCase{"WritableByOthers",
                     [](const std::string& folder, const std::string&) {
                         chmod(folder.c_str(), 0777);
                     },
                     "lock folder is writable by other users"},
        UnusableCase{"ClaimIsAFolder",
                     [](const std::string& folder, const std::string& claim) {
                         std::filesystem::create_directory(folder + "/" + claim);
                     },
                     "lock file is a folder"},
        UnusableCase{"ClaimIsAFifo",
                     [](const std::string& folder, const std::string& claim) {
                         mkfifo((folder + "/" + claim).c_str(), 0600);
                     },
                     "lock file is not a plain file"}),
    CaseName());

TEST(ClaimTest, ARuntimeFolderOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the runtime folder to another user";
    EngineBench bench;
    const std::string folder = std::getenv("QEL4410_RUNTIME_DIR");
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 0700);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    IFFlash* flash = bench.Flash(0, 0);
    ASSERT_EQ(flash->Connect(), 2);
    EXPECT_EQ(flash->GetLastError()->code, ERR_CANNOT_CLAIM) << Describe(flash->GetLastError());
    EXPECT_NE(std::string(flash->GetLastError()->detail).find("lock folder belongs to user 65534"),
              std::string::npos)
        << Describe(flash->GetLastError());
}

void Overwrite(const std::string& path, uint32_t offset, uint8_t value) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.put(static_cast<char>(value));
}

// Someone else (here: a direct change of the image, as another tool would
// make) wrote after the chain was read: the commit refuses, and writes
// nothing; read again, the flash takes the commit.
TEST(ClaimTest, CommitRefusesAFlashThatChangedSinceItWasRead) {
    EngineBench bench;
    IFFlash* flash = bench.Flash(0, 0);
    bench.ConnectAndSelect(flash, "QT-6201");
    flash->SetBootLoader(nullptr);
    const UserBlockRecord record = UserRecord(bench.WriteData("a.bin", 4000, 1));
    flash->AddUserBlock(0x10, &record, 1, 1, 0, -1);
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());

    // The same engine may commit again at once: the flash is as it left it.
    flash->AddDynamic(0x80000000, 1);
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());

    std::string path;
    bench.Control()->GetFlashImagePath(0, 0, &path);
    const ImageChain chain = WalkImage(bench.FlashImage(0, 0));
    ASSERT_GE(chain.blocks.size(), 6u);
    const ImageBlock& user = chain.blocks[4];
    Overwrite(path, user.offset + offsetof(BlockHeader, id), 0x77);
    const std::vector<uint8_t> changed = bench.FlashImage(0, 0);

    flash->AddDynamic(0x80000004, 2);
    ASSERT_EQ(flash->Commit(), 2);
    EXPECT_EQ(flash->GetLastError()->code, ERR_FLASH_CHANGED) << Describe(flash->GetLastError());
    EXPECT_EQ(bench.FlashImage(0, 0), changed);

    ASSERT_EQ(flash->SelectTimType("QT-6201", nullptr), 0) << Describe(flash->GetLastError());
    BlockHeader header;
    UserBlockRecord stored;
    flash->GetUserBlock(0, &header, &stored);
    EXPECT_EQ(header.id & 0xFF, 0x77u);
    flash->AddDynamic(0x80000004, 2);
    ASSERT_EQ(flash->Commit(), 0) << Describe(flash->GetLastError());
}

}  // namespace
}  // namespace qel::e2e
