// One bench server at a time holds sessions on a module, as a debugger owns
// its emulator: another server (another process, or another instance on the
// same state folder however it is spelled) is refused every processor of
// that module and told who holds it.
#include "TestBench.h"


#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace benchtest {
namespace {

using Sessions = BenchTest;

// GetDspUser of a task of `app`; the holder when refused.
HResult TakeUser(IApplication* app, int board, int processor, IDspUser** user,
                 std::string* holder) {
    IDspBoards* boards = nullptr;
    IDspBoard* b = nullptr;
    IDspTasks* tasks = nullptr;
    IDspTask* task = nullptr;
    EXPECT_EQ(app->GetDspBoards(&boards), kOk);
    EXPECT_EQ(boards->Item(board, &b), kOk);
    EXPECT_EQ(b->GetDspTasks(&tasks), kOk);
    EXPECT_EQ(tasks->Item(processor, &task), kOk);
    *user = nullptr;
    const HResult hr = task->GetDspUser(user);
    holder->clear();
    IModuleHolder* holderOf = nullptr;
    if (Succeeded(task->QueryInterface(IModuleHolder::kIid, reinterpret_cast<void**>(&holderOf)))) {
        holderOf->GetHolder(holder);
        holderOf->Release();
    }
    task->Release();
    tasks->Release();
    b->Release();
    boards->Release();
    return hr;
}

TEST_F(Sessions, AnotherServerIsRefusedEveryProcessorOfAHeldModule) {
    ASSERT_NE(Proc(0, 0).User(), nullptr);  // module M0: processors 0 and 1
    const std::string thisProcess = "(process " + std::to_string(getpid()) + ")";

    // The same state folder, spelled with a trailing '/'.
    IApplication* other = CreateBench(kTestDescription, dir_.Path() + "/state/");
    ASSERT_NE(other, nullptr);
    for (int processor : {0, 1}) {
        IDspUser* user = nullptr;
        std::string holder;
        EXPECT_EQ(TakeUser(other, 0, processor, &user, &holder), kModuleHeld) << processor;
        EXPECT_EQ(user, nullptr);
        EXPECT_NE(holder.find(thisProcess), std::string::npos) << holder;
    }
    // Another module is free.
    IDspUser* free = nullptr;
    std::string holder;
    ASSERT_EQ(TakeUser(other, 0, 2, &free, &holder), kOk) << holder;
    free->Release();

    // The holder lets go: its sessions end, the module is free.
    clients_.clear();
    IDspUser* user = nullptr;
    ASSERT_EQ(TakeUser(other, 0, 1, &user, &holder), kOk) << holder;
    // Now this bench is the one refused, and its lock file names the holder.
    IDspUser* refused = nullptr;
    EXPECT_EQ(TakeUser(app_, 0, 0, &refused, &holder), kModuleHeld);
    user->Release();
    EXPECT_EQ(TakeUser(app_, 0, 0, &refused, &holder), kOk) << holder;
    refused->Release();
    other->Release();
}

TEST_F(Sessions, NoSessionWithoutTheModulesLock) {
    const std::string image = std::filesystem::path(ImagePath(0, 0)).filename().string();
    ASSERT_EQ(mkdir((dir_.Path() + "/state/locks/" + image + ".session").c_str(), 0700), 0);
    IDspUser* user = nullptr;
    std::string reason;
    EXPECT_EQ(TakeUser(app_, 0, 0, &user, &reason), kModuleNotClaimed);
    EXPECT_EQ(user, nullptr);
    EXPECT_NE(reason.find(image + ".session"), std::string::npos) << reason;
}

}  // namespace
}  // namespace benchtest
