// The blocking DSP user against a hand-driven user object: the test decides
// which notification comes, when, and on which thread.
#include "FakeAutomation.h"
#include "engine/Exc.h"
#include "engine/ccs/NewDspUser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace ccs_test;

// Counts DspStateChanged calls so tests can compare the count with how many notifications the user
// should pass on. The counter is atomic because notifications can arrive on a worker, deliverer or
// sender thread.
class CountingOwner : public CDspUserOwner {
  public:
    void DspStateChanged() override { ++changes; }
    std::atomic<int> changes{0};
};

// One of the five operations, run on a user.
struct Operation {
    // Used by the name generators of the parameterised suites, so test names end in for example
    // "/Load".
    const char* name;
    std::function<void(CNewDspUser&, const CCDspMemory&)> run;
    // Compared with the exact string FakeUser::Record logs, flags included as numbers: ReadMem is
    // expected to pass 0 and 0, WriteMem -1 and 0, and Load a flag of 0.
    const char* request;  // the fake's log entry
};

const Operation kHalt{"Halt", [](CNewDspUser& u, const CCDspMemory&) { u.Halt(); }, "Halt"};
const Operation kLoad{"Load", [](CNewDspUser& u, const CCDspMemory&) { u.Load("/p.out"); },
                      "Load:/p.out:0"};
const Operation kReadMem{"ReadMem", [](CNewDspUser& u, const CCDspMemory& m) { u.ReadMem(m); },
                         "ReadMem:0:0"};
const Operation kWriteMem{"WriteMem", [](CNewDspUser& u, const CCDspMemory& m) { u.WriteMem(m); },
                          "WriteMem:-1:0"};
const Operation kReset{"Reset", [](CNewDspUser& u, const CCDspMemory&) { u.Reset(); }, "Reset"};

class DspUserFixture {
  public:
    // The user and the memory each wrap the same fake through their own CCDspUser. The memory is
    // 16 bytes at 0x80000000, and the fake's CreateMemory gives it a 16-byte buffer.
    DspUserFixture() : user(CCDspUser(&fake, true)) {
        // The owner is set before any test sends a notification, so every count in the tests
        // starts from zero.
        user.SetOwner(&owner);
        CCDspUser plain(&fake, true);
        memory = CCDspMemory(plain, CCDspAddr(plain, 0x80000000), 16);
    }

    // Delivers to every connected sink of the events interface.
    template <class Events>
    void Send(const std::function<HResult(Events*)>& call) {
        // Runs synchronously on the calling thread, once per sink the user advised. If the user
        // advised none for that interface, nothing is delivered.
        fake.source.Fire<Events>(call);
    }
    void SendMemoryDone(VariantBool failed) {
        // Passes the fixture's own memory interface, so the user sees the memory it asked about.
        // The failed flag decides whether this is a completion or a reported failure.
        Send<IDspUserEvents>([&](IDspUserEvents* s) {
            return s->OnMemoryDone(static_cast<IDspMemory*>(memory.GetInterface()), failed);
        });
    }
    void SendHalted() {
        // pc lives only for the duration of the delivery; the user gets it just as a pointer
        // argument.
        FakeValue pc;
        Send<IDspUserEvents>([&](IDspUserEvents* s) { return s->OnHalted(&pc); });
    }
    // The completion of an operation, as the server sends it.
    void Complete(const std::string& request) {
        // Maps a logged request to its completion by exact match or by prefix; rfind(x, 0) == 0 is
        // a prefix test. So "Load:/p.out:0" gets OnProgramLoaded, while calls such as
        // "CreateMemory" get no notification.
        if (request == "Halt")
            SendHalted();
        if (request.rfind("Load", 0) == 0)
            Send<IDspUserEvents>(
                [](IDspUserEvents* s) { return s->OnProgramLoaded(0, kVariantFalse); });
        if (request.rfind("ReadMem", 0) == 0 || request.rfind("WriteMem", 0) == 0)
            SendMemoryDone(kVariantFalse);
        if (request == "Reset")
            Send<IDspUserEvents>([](IDspUserEvents* s) { return s->OnResetDone(0); });
    }
    // Completes every request inside the request call itself.
    void CompleteAtOnce() {
        // The completion arrives on the caller's thread before the request call has returned to
        // the user. Tests using this only return if the user counts a completion that arrives that
        // early.
        fake.onRequest = [this](const std::string& request) { Complete(request); };
    }
    // Starts op on its own thread; returns once the request was made.
    void StartAndWaitForRequest(const Operation& op) {
        // Only signals that the request happened; no completion is sent. The worker therefore
        // stays blocked until the test sends one or calls Abort.
        fake.onRequest = [this](const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            requested = true;
            cv.notify_all();
        };
        // op is captured by reference; the operations passed in are the namespace-scope constants,
        // so they outlive the thread.
        worker = std::thread([this, &op] {
            try {
                op.run(user, memory);
            } catch (const CExc& e) {
                // Only CExc is caught, so raised stays 0 when the operation succeeds.
                raised = e.code;
            }
            // Set whether the operation succeeded or raised. A false value seen while the worker
            // runs shows the operation is still waiting.
            returned = true;
        });
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers spurious wakeups and the case where the request was made before
        // this wait began. requested is never reset, so a second call on the same fixture would
        // not wait.
        cv.wait(lock, [this] { return requested; });
    }

    // Declared first, so the fake is constructed before and destroyed after the user and the
    // memory that refer to it; owner likewise outlives user.
    FakeUser fake;
    CountingOwner owner;
    CNewDspUser user;
    CCDspMemory memory;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable cv;
    bool requested = false;
    // Written on the worker thread and holds the CExc code, or 0.
    std::atomic<uint32_t> raised{0};
    // Atomic because tests read it while the worker may still be running.
    std::atomic<bool> returned{false};
};

class DspUserTest : public testing::Test, public DspUserFixture {
  protected:
    // If a test leaves a worker blocked, for example after a failed expectation, Abort ends its
    // wait so join cannot hang. This body runs before the fixture's members are destroyed.
    ~DspUserTest() override {
        if (worker.joinable()) {
            user.Abort();
            worker.join();
        }
    }
};

// Returns the CExc code, or 0 when the call returns normally, and checks that the exception came
// from "NewDspUser". Exceptions of any other type propagate to the test.
uint32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CExc& e) {
        EXPECT_STREQ(e.source, "NewDspUser");
        return e.code;
    }
    return 0;
}

// ---------------------------------------------------------------- abort

class OperationTest : public testing::TestWithParam<Operation>, public DspUserFixture {};

TEST_P(OperationTest, RaisesWithoutCallingTheServer) {
    // Called twice to show that the aborted state persists. The loop then checks that the
    // operation's request never reached the fake.
    user.Abort();
    EXPECT_EQ(CodeOf([&] { GetParam().run(user, memory); }), ERR_DSP_USER_ABORTED);
    EXPECT_EQ(CodeOf([&] { GetParam().run(user, memory); }), ERR_DSP_USER_ABORTED);
    for (const std::string& call : fake.Calls()) EXPECT_NE(call, GetParam().request);
}

TEST_P(OperationTest, IssuesTheRequestWithItsFlags) {
    // Each request is completed inside its own call. The test checks that the last logged call is
    // exactly the operation's request and that nothing is left pending.
    CompleteAtOnce();
    GetParam().run(user, memory);
    EXPECT_EQ(fake.Calls().back(), GetParam().request);
    EXPECT_STREQ(user.PendingOperation(), "");
}

INSTANTIATE_TEST_SUITE_P(All, OperationTest,
                         testing::Values(kHalt, kLoad, kReadMem, kWriteMem, kReset),
                         [](const testing::TestParamInfo<Operation>& p) { return p.param.name; });

TEST_F(DspUserTest, AbortDuringTheWaitEndsItAndTheOperationFails) {
    // The worker blocks inside ReadMem, with the user reporting "ReadMem" as pending.
    StartAndWaitForRequest(kReadMem);
    EXPECT_STREQ(user.PendingOperation(), "ReadMem");
    user.Abort();
    worker.join();
    EXPECT_TRUE(returned);
    // Not a success: the read never completed.
    EXPECT_EQ(raised, ERR_DSP_USER_ABORTED);
    EXPECT_STREQ(user.PendingOperation(), "");
    // After the abort, later operations are refused with the same code.
    EXPECT_EQ(CodeOf([&] { user.Halt(); }), ERR_DSP_USER_ABORTED);
}

TEST_F(DspUserTest, AbortAfterAReportedFailureRaisesThatFailure) {
    // The worker is blocked in Halt when a memory failure arrives. The expected result is that the
    // failure code wins over the abort code, and that the owner is told of a change exactly once.
    StartAndWaitForRequest(kHalt);
    SendMemoryDone(kVariantTrue);  // not the halt's completion, but a failure
    user.Abort();
    worker.join();
    EXPECT_EQ(raised, ERR_CCS_MEMORY_ABORTED);
    EXPECT_EQ(owner.changes, 1);
}

// ---------------------------------------------------------------- completions and failures

struct FailureCase {
    const char* name;
    Operation op;
    // Runs inside the request call, on the caller's thread, before the request returns to the
    // user.
    std::function<void(DspUserFixture&)> notifications;
    // The code CodeOf should report, 0 for success.
    uint32_t code;
};

class CompletionTest : public testing::TestWithParam<FailureCase>, public DspUserFixture {};

TEST_P(CompletionTest, RaisesWhatTheNotificationsReported) {
    // The notifications of the current case are delivered from inside the request.
    fake.onRequest = [this](const std::string&) { GetParam().notifications(*this); };
    EXPECT_EQ(CodeOf([&] { GetParam().op.run(user, memory); }), GetParam().code);
    EXPECT_STREQ(user.PendingOperation(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionTest,
    testing::Values(FailureCase{"ReadMemFails", kReadMem,
                                [](DspUserFixture& f) { f.SendMemoryDone(kVariantTrue); },
                                ERR_CCS_MEMORY_ABORTED},
                    FailureCase{"WriteMemFails", kWriteMem,
                                [](DspUserFixture& f) { f.SendMemoryDone(kVariantTrue); },
                                ERR_CCS_MEMORY_ABORTED},
                    FailureCase{"FlagOneIsNoFailure", kReadMem,
                                [](DspUserFixture& f) { f.SendMemoryDone(VariantBool(1)); }, 0},
                    FailureCase{"LoadFails", kLoad,
                                [](DspUserFixture& f) {
                                    f.Send<IDspUserEvents>([](IDspUserEvents* s) {
                                        return s->OnProgramLoaded(3, kVariantFalse);
                                    });
                                },
                                ERR_CCS_LOAD_FAILED},
                    FailureCase{"LoadStatusZero", kLoad,
                                [](DspUserFixture& f) {
                                    // A status of 0 with a true flag is expected to succeed, so
                                    // the load's result follows the status here.
                                    f.Send<IDspUserEvents>([](IDspUserEvents* s) {
                                        return s->OnProgramLoaded(0, kVariantTrue);
                                    });
                                },
                                0},
                    FailureCase{"ResetFails", kReset,
                                [](DspUserFixture& f) {
                                    f.Send<IDspUserEvents>(
                                        [](IDspUserEvents* s) { return s->OnResetDone(2); });
                                },
                                ERR_CCS_RESET_FAILED},
                    FailureCase{"RestartFailureDuringLoad", kLoad,
                                [](DspUserFixture& f) {
                                    // A restart failure arrives before a load that itself
                                    // succeeds. The load is expected to raise the restart failure.
                                    f.Send<IDspUserEvents>(
                                        [](IDspUserEvents* s) { return s->OnRestartDone(1); });
                                    f.Send<IDspUserEvents>([](IDspUserEvents* s) {
                                        return s->OnProgramLoaded(0, kVariantFalse);
                                    });
                                },
                                ERR_CCS_RESTART_FAILED},
                    FailureCase{"MemoryFailureDuringHalt", kHalt,
                                [](DspUserFixture& f) {
                                    // A memory failure arrives before the halt's own completion,
                                    // and the halt is expected to raise it.
                                    f.SendMemoryDone(kVariantTrue);
                                    f.SendHalted();
                                },
                                ERR_CCS_MEMORY_ABORTED}),
    [](const testing::TestParamInfo<FailureCase>& p) { return p.param.name; });

TEST_F(DspUserTest, NextOperationStartsWithAClearErrorState) {
    // Every request is answered with a memory failure.
    fake.onRequest = [this](const std::string&) { SendMemoryDone(kVariantTrue); };
    EXPECT_EQ(CodeOf([&] { user.ReadMem(memory); }), ERR_CCS_MEMORY_ABORTED);
    // The error state survives the failed operation.
    EXPECT_EQ(user.GetErrorState(), CNewDspUser::MemoryFailed);
    CompleteAtOnce();
    // The state is reset when the next operation starts.
    EXPECT_EQ(CodeOf([&] { user.ReadMem(memory); }), 0u);
    EXPECT_EQ(user.GetErrorState(), CNewDspUser::NoError);
}

TEST_F(DspUserTest, ResetDuringHaltTellsTheOwnerAndTheHaltStillWaitsForItsOwnCompletion) {
    StartAndWaitForRequest(kHalt);
    // A reset completes while the halt waits.
    Send<IDspUserEvents>([](IDspUserEvents* s) { return s->OnResetDone(0); });
    EXPECT_EQ(owner.changes, 1);
    EXPECT_FALSE(returned) << "a reset must not complete a halt";
    // Only OnHalted ends the halt's wait.
    SendHalted();
    worker.join();
    EXPECT_EQ(raised, 0u);
}

TEST_F(DspUserTest, UnaskedEventsWhileIdleReachTheOwnerButHaltDoesNot) {
    // With no operation pending, OnHalted changes neither the owner count nor the error state.
    SendHalted();
    EXPECT_EQ(owner.changes, 0);
    EXPECT_EQ(user.GetErrorState(), CNewDspUser::NoError);
    SendMemoryDone(kVariantFalse);
    Send<IDspUserEvents>([](IDspUserEvents* s) { return s->OnResetDone(0); });
    Send<IDspUserEvents>([](IDspUserEvents* s) { return s->OnProgramLoaded(0, kVariantFalse); });
    Send<IDspUserEvents>([](IDspUserEvents* s) { return s->OnRestartDone(0); });
    // Of these four unasked notifications, exactly three are expected to reach the owner.
    EXPECT_EQ(owner.changes, 3);
    FakeValue pc;
    Send<IDspUserEvents>([&](IDspUserEvents* s) { return s->OnPcChanged(&pc); });
    Send<IDspUserEvents>([&](IDspUserEvents* s) { return s->OnStoppedAt(&pc); });
    // OnPcChanged and OnStoppedAt each add one more.
    EXPECT_EQ(owner.changes, 5);
}

TEST_F(DspUserTest, AddressNotificationsReachTheOwnerEvenWhileBusy) {
    // Every request first sees a PC change, then its completion, both inside the request call.
    fake.onRequest = [this](const std::string& request) {
        FakeValue pc;
        Send<IDspUserEvents>([&](IDspUserEvents* s) { return s->OnPcChanged(&pc); });
        Complete(request);
    };
    user.ReadMem(memory);
    // Only the PC change counts; the ReadMem completion itself does not reach the owner.
    EXPECT_EQ(owner.changes, 1);
}

// ---------------------------------------------------------------- refusals

TEST_F(DspUserTest, RefusedRequestThrowsTheCodeAndLeavesTheUserIdle) {
    // Any failure code a server may answer (here the bench's "refused").
    constexpr HResult kRequestRefused = static_cast<HResult>(0x80041001);
    // Every request now answers with this code after being logged.
    fake.refuse = kRequestRefused;
    try {
        user.Halt();
        // Reached only if Halt did not throw.
        FAIL();
    } catch (const CCException& e) {
        // The server's code comes back as a CCException, not as a CExc.
        EXPECT_EQ(e.Code(), kRequestRefused);
    }
    EXPECT_STREQ(user.PendingOperation(), "");
    // An unasked halt now is no completion of anything ...
    SendHalted();
    EXPECT_EQ(owner.changes, 0);
    // ... and must not end the wait of the next operation early.
    fake.refuse = kOk;
    // requested is still false here, because the refused Halt ran while onRequest was empty.
    StartAndWaitForRequest(kReadMem);
    // The earlier unasked halt has not ended ReadMem's wait.
    EXPECT_FALSE(returned);
    SendMemoryDone(kVariantFalse);
    worker.join();
    EXPECT_EQ(raised, 0u);
}

// ---------------------------------------------------------------- threads

TEST_F(DspUserTest, CompletionFromAnotherThreadEndsTheWait) {
    // One deliverer thread, as the server has one per board.
    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::vector<std::string> queue;
    bool stop = false;
    std::thread deliverer([&] {
        std::unique_lock<std::mutex> lock(queueMutex);
        for (;;) {
            // Wakes for work or for stop.
            queueCv.wait(lock, [&] { return stop || !queue.empty(); });
            // Returns only when stop is set and the queue is empty, so every queued request is
            // completed first.
            if (queue.empty())
                return;
            const std::string request = queue.front();
            queue.erase(queue.begin());
            // The lock is dropped during Complete, so onRequest on the test thread can queue the
            // next request while a completion is being delivered.
            lock.unlock();
            Complete(request);
            lock.lock();
        }
    });
    // The request is only queued here. Each operation therefore waits for a completion delivered
    // on the deliverer thread.
    fake.onRequest = [&](const std::string& request) {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(request);
        queueCv.notify_all();
    };
    // 50 rounds of all five operations, each blocking until the deliverer completes it.
    for (int i = 0; i < 50; ++i) {
        user.ReadMem(memory);
        user.WriteMem(memory);
        user.Halt();
        user.Load("/p.out");
        user.Reset();
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
        queueCv.notify_all();
    }
    deliverer.join();
    // Every notification was the completion of a pending operation, so none reach the owner.
    EXPECT_EQ(owner.changes, 0);
}

TEST(DspUserLifetimeTest, DestructionWhileNotificationsArriveIsSafe) {
    FakeUser fake;
    std::atomic<bool> stop{false};
    // Fires PC changes continuously, so sinks are advised and unadvised while deliveries are in
    // flight.
    std::thread sender([&] {
        FakeValue pc;
        while (!stop) {
            fake.source.Fire<IDspUserEvents>(
                [&](IDspUserEvents* s) { return s->OnPcChanged(&pc); });
            std::this_thread::yield();
        }
    });
    CountingOwner owner;
    for (int i = 0; i < 100; ++i) {
        // Each iteration builds a user on the shared fake, sets its owner and destroys it while
        // the sender keeps firing.
        CNewDspUser user{CCDspUser(&fake, true)};
        user.SetOwner(&owner);
    }
    stop = true;
    sender.join();
    // Back to the creator's single reference: every reference the users took was released.
    EXPECT_EQ(fake.refs, 1);
}

TEST(DspUserAssignTest, AssignmentTakesOnlyTheObjectAndConnections) {
    std::vector<Guid> eleven(std::begin(kUserEventsIids), std::end(kUserEventsIids));
    // Drops the fourth identifier, so partial offers every events interface but one.
    eleven.erase(eleven.begin() + 3);
    FakeUser partial(eleven), full;
    CountingOwner owner;
    CNewDspUser member;
    member.SetOwner(&owner);
    // The abort flag and owner set here must survive both assignments.
    member.Abort();
    // From an object missing one connection point, the assigned user ends up with none of its
    // interfaces connected.
    member = CNewDspUser(CCDspUser(&partial, true));
    EXPECT_EQ(member.GetInterface(), &partial);
    EXPECT_FALSE(member.AllConnected());
    for (const Guid& iid : kUserEventsIids) EXPECT_FALSE(member.IsConnected(iid));
    EXPECT_TRUE(member.IsAborted()) << "flags stay with the target";
    // Assigning again from a full object connects every interface.
    member = CNewDspUser(CCDspUser(&full, true));
    EXPECT_TRUE(member.AllConnected());
    FakeValue pc;
    // A notification from the newly assigned object reaches the owner set before either
    // assignment.
    full.source.Fire<IDspUserEvents>([&](IDspUserEvents* s) { return s->OnPcChanged(&pc); });
    EXPECT_EQ(owner.changes, 1) << "the owner stays with the target";
}

}  // namespace
