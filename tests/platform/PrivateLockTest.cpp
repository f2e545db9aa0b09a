#include "platform/PrivateLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

using namespace platform_test;
using qel::platform::PrivateLock;
using Outcome = PrivateLock::Outcome;

constexpr const char* kName = "board0-processor0.claim";
constexpr const char* kNote = "qel-flash (process 1234)";

// A fresh lock folder of this user's (not yet made) inside a scratch folder.
struct LockFolder {
    std::string scratch = MakeScratchFolder();
    std::string path = scratch + "/locks";
    std::string File() const { return path + "/" + kName; }
};

bool IsRoot() {
    return geteuid() == 0;
}

TEST(PrivateLockTest, OneHolderAtATimeWhoIsNamedAndTheFileGoesWithTheLock) {
    LockFolder folder;
    PrivateLock first;
    std::string reason;
    ASSERT_EQ(first.TryTake(folder.path, kName, kNote, reason), Outcome::Taken) << reason;
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(ModeOf(folder.path), 0700);

    // A second object of this process is another holder.
    PrivateLock second;
    EXPECT_EQ(second.TryTake(folder.path, kName, "other (process 1)", reason), Outcome::Held);
    EXPECT_EQ(reason, kNote);
    EXPECT_FALSE(second.IsHeld());

    first.Release();
    EXPECT_FALSE(Exists(folder.File()));
    ASSERT_EQ(second.TryTake(folder.path, kName, "other (process 1)", reason), Outcome::Taken)
        << reason;
    EXPECT_EQ(ReadFile(folder.File()), std::string("other (process 1)") + '\0');
}

// Whatever stands at the folder's or the file's place, the lock is refused
// with the reason, and nothing reached through a link is touched.
struct RefusalCase {
    const char* name;
    std::function<void(const LockFolder&)> plant;
    const char* reason;
};

void MakePrivate(const LockFolder& f) {
    mkdir(f.path.c_str(), 0700);
}

class PrivateLockRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PrivateLockRefusalTest, RefusedWithTheReason) {
    LockFolder folder;
    GetParam().plant(folder);
    PrivateLock lock;
    std::string reason;
    EXPECT_EQ(lock.TryTake(folder.path, kName, kNote, reason), Outcome::Failed);
    EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << reason;
    EXPECT_FALSE(lock.IsHeld());
    // Nothing was written through a link.
    EXPECT_EQ(ReadFile(folder.scratch + "/target"),
              Exists(folder.scratch + "/target") ? "kept" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PrivateLockRefusalTest,
    ::testing::Values(
        RefusalCase{"MissingParent",
                    [](const LockFolder& f) { rmdir(f.scratch.c_str()); },
                    "cannot create the lock folder (No such file"},
        RefusalCase{"FolderIsAFile", [](const LockFolder& f) { WriteFile(f.path, "x"); },
                    "lock folder is not a folder"},
        RefusalCase{"FolderIsALink",
                    [](const LockFolder& f) {
                        mkdir((f.scratch + "/real").c_str(), 0700);
                        symlink((f.scratch + "/real").c_str(), f.path.c_str());
                    },
                    "lock folder is a symbolic link"},
        RefusalCase{"FolderWritableByOthers",
                    [](const LockFolder& f) {
                        mkdir(f.path.c_str(), 0700);
                        chmod(f.path.c_str(), 0777);
                    },
                    "lock folder is writable by other users"},
        RefusalCase{"FileIsALink",
                    [](const LockFolder& f) {
                        MakePrivate(f);
                        WriteFile(f.scratch + "/target", "kept");
                        symlink((f.scratch + "/target").c_str(), f.File().c_str());
                    },
                    "lock file is a symbolic link"},
        RefusalCase{"FileIsADanglingLink",
                    [](const LockFolder& f) {
                        MakePrivate(f);
                        symlink((f.scratch + "/target").c_str(), f.File().c_str());
                    },
                    "lock file is a symbolic link"},
        RefusalCase{"FileIsAFolder",
                    [](const LockFolder& f) {
                        MakePrivate(f);
                        mkdir(f.File().c_str(), 0700);
                    },
                    "lock file is a folder"},
        RefusalCase{"FileIsAFifo",
                    [](const LockFolder& f) {
                        MakePrivate(f);
                        mkfifo(f.File().c_str(), 0600);
                    },
                    "lock file is not a plain file"},
        RefusalCase{"FileHasAnotherName",
                    [](const LockFolder& f) {
                        MakePrivate(f);
                        WriteFile(f.scratch + "/target", "kept");
                        link((f.scratch + "/target").c_str(), f.File().c_str());
                    },
                    "lock file has other names"}),
    [](const auto& test) { return std::string(test.param.name); });

// Only root can give a folder or file away; as another user the case cannot
// be set up.
TEST(PrivateLockTest, RefusesWhatBelongsToAnotherUser) {
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give a folder to another user";
    const uid_t nobody = 65534;
    {
        LockFolder folder;
        mkdir(folder.path.c_str(), 0700);
        ASSERT_EQ(chown(folder.path.c_str(), nobody, nobody), 0);
        PrivateLock lock;
        std::string reason;
        EXPECT_EQ(lock.TryTake(folder.path, kName, kNote, reason), Outcome::Failed);
        EXPECT_NE(reason.find("lock folder belongs to user 65534"), std::string::npos) << reason;
    }
    {
        LockFolder folder;
        mkdir(folder.path.c_str(), 0700);
        WriteFile(folder.File(), "");
        ASSERT_EQ(chown(folder.File().c_str(), nobody, nobody), 0);
        PrivateLock lock;
        std::string reason;
        EXPECT_EQ(lock.TryTake(folder.path, kName, kNote, reason), Outcome::Failed);
        EXPECT_NE(reason.find("lock file belongs to another user"), std::string::npos) << reason;
    }
}

// Another local user plants two links in a shared folder that root's lock
// folder would be made in: the folder's name leads back to the shared folder
// (owned by root, so a check that follows links passes) and the lock file's
// name to a file of root's. Root's lock must refuse and leave the file alone.
TEST(PrivateLockTest, LinksPlantedByAnotherUserNeverReachRootsFiles) {
    if (!IsRoot())
        GTEST_SKIP() << "the attack needs a root victim and an unprivileged attacker; this test "
                        "runs as uid "
                     << geteuid();
    std::string base = "/tmp/qel4410-attack-XXXXXX";
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    chmod(base.c_str(), 0755);
    const std::string shared = base + "/shared";  // world-writable, like /tmp without the sticky bit
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 0777);
    const std::string victim = base + "/victim";
    WriteFile(victim, "root's own data");
    chmod(victim.c_str(), 0600);
    const std::string folder = shared + "/locks";

    const int planted = RunUnprivileged([&] {
        return symlink(shared.c_str(), folder.c_str()) == 0 &&
                       symlink(victim.c_str(), (shared + "/" + kName).c_str()) == 0
                   ? 0
                   : 1;
    });
    if (planted == 100) {
        std::system(("rm -rf " + base).c_str());
        GTEST_SKIP() << "this machine does not let the test become user nobody";
    }
    ASSERT_EQ(planted, 0) << "the unprivileged user could not plant the links";

    PrivateLock lock;
    std::string reason;
    EXPECT_EQ(lock.TryTake(folder, kName, kNote, reason), Outcome::Failed);
    EXPECT_NE(reason.find("lock folder is a symbolic link"), std::string::npos) << reason;
    EXPECT_EQ(ReadFile(victim), "root's own data");
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 15);
    std::system(("rm -rf " + base).c_str());
}

// A child made by fork without exec, or a program it starts, does not keep
// the parent's lock: once the parent lets go, the lock is free although the
// child still runs.
enum class ChildKind { ForkOnly, ForkAndExec };

class PrivateLockChildTest : public ::testing::TestWithParam<ChildKind> {};

TEST_P(PrivateLockChildTest, AChildDoesNotKeepTheLock) {
    LockFolder folder;
    PrivateLock lock;
    std::string reason;
    ASSERT_EQ(lock.TryTake(folder.path, kName, kNote, reason), Outcome::Taken) << reason;

    int toChild[2];
    ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
    pid_t child;
    if (GetParam() == ChildKind::ForkOnly) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(toChild[1]);
            close(ready[0]);
            // The parent's lock is not this process's.
            PrivateLock mine;
            std::string why;
            const bool sawHeld = mine.TryTake(folder.path, kName, "child", why) == Outcome::Held &&
                                 !lock.IsHeld();
            char c = sawHeld ? 'h' : 'x';
            (void)!write(ready[1], &c, 1);
            while (read(toChild[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(c, 'h');
    } else {
        child = Spawn({HelperPath(), "temp-folder-wait"}, toChild[0], -1, {});
        ASSERT_GT(child, 0);
    }
    close(toChild[0]);

    lock.Release();
    PrivateLock next;
    EXPECT_EQ(next.TryTake(folder.path, kName, "next", reason), Outcome::Taken) << reason;

    close(toChild[1]);
    EXPECT_EQ(WaitExit(child), 0);
}

INSTANTIATE_TEST_SUITE_P(Children, PrivateLockChildTest,
                         ::testing::Values(ChildKind::ForkOnly, ChildKind::ForkAndExec),
                         [](const auto& test) {
                             return test.param == ChildKind::ForkOnly ? "ForkOnly" : "ForkAndExec";
                         });

// Holders that let go remove the file; one that opened it meanwhile must not
// take a lock on a file no longer under the name while another holds the new
// one.
TEST(PrivateLockTest, NeverTwoHoldersWhileTheyComeAndGo) {
    LockFolder folder;
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
    auto work = [&] {
        for (int i = 0; i < 300; ++i) {
            PrivateLock lock;
            std::string reason;
            const Outcome outcome = lock.TryTake(folder.path, kName, kNote, reason);
            if (outcome == Outcome::Failed) {
                ADD_FAILURE() << reason;
                return;
            }
            if (outcome != Outcome::Taken)
                continue;
            ++taken;
            if (holders.fetch_add(1) != 0)
                ++overlaps;
            holders.fetch_sub(1);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(taken.load(), 0);
    EXPECT_FALSE(Exists(folder.File()));
}

}  // namespace
