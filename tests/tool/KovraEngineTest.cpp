// The records and callbacks against the real engine on the default bench,
// without a window: this thread stands in for the user-interface thread and
// the engine's threads change the records and ask questions. Built for
// ThreadSanitizer too, where a record touched without its lock would show.
#include "EngineBench.h"
#include "tool/KovraCore.h"
#include "tool/TelmarLoad.h"

#include "QelTimInfoLoad.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using Answer = KovraMessage::Answer;
using qel::e2e::EngineBench;
using Lock = qel::platform::CriticalSectionLock;

// Posts wake the waiting test; questions are answered on the asking thread.
class ThreadedHost : public IKovraHost {
  public:
    // The command itself is not run. Each post is counted under the mutex, and the notify comes
    // after the lock is released, so the woken waiter can take the mutex at once.
    void Post(KovraCommand) override {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            ++posts_;
        }
        changed_.notify_all();
    }
    // Ask runs on whichever engine thread asks. The mutex guards both the record and the queue
    // against the test thread's Asked(). When the queue is empty, the message's own default answer
    // is returned.
    Answer Ask(const KovraMessage& message) override {
        const std::lock_guard<std::mutex> guard(mutex_);
        asked.push_back(message);
        if (answers.empty())
            return message.defaultAnswer;
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Waits, posts after posts, until the condition holds; the deadline only
    // turns a hang into a failure.
    template <class Condition>
    bool WaitUntil(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for checks the condition on every notify and on spurious wakeups. It returns false
        // only after 120 s with the condition still false.
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] {
            // The mutex is released while the condition runs, because a condition may call
            // Asked(), which locks the same non-recursive std::mutex and would deadlock otherwise.
            lock.unlock();
            const bool met = condition();
            lock.lock();
            return met;
        });
    }
    // A copy is returned, so the caller can inspect it without holding the lock.
    std::vector<KovraMessage> Asked() {
        const std::lock_guard<std::mutex> guard(mutex_);
        return asked;
    }

    std::deque<Answer> answers;
    std::vector<KovraMessage> asked;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int posts_ = 0;
};

CpuState StateOf(const CpuRecord& record) {
    // The state is read under the record's own lock, because engine threads write it.
    const Lock guard(record.lock);
    return record.state;
}

class KovraEngineTest : public ::testing::Test {
  protected:
    // Module 0 (QT-6201) programmed with the standard boot loader, as a
    // module from the factory would be.
    void ProgramFirstModule() {
        IFFlash* flash = bench_.Flash(0, 0);
        bench_.ConnectAndSelect(flash, "QT-6201");
        // A null boot loader selects the standard one.
        flash->SetBootLoader(nullptr);
        ASSERT_EQ(flash->Commit(), 0) << qel::e2e::Describe(flash->GetLastError());
        // The bench's session is closed before Start. While this process holds the processor
        // connected, the core sees it as in use, as the last test shows.
        bench_.Close();
    }
    void Start() {
        core_ = std::make_unique<CKovraCore>(host_, database_);
        // Engine threads call the observer. It keeps the largest third value seen on kind-1
        // notices, which the commit test expects to be above 0.
        core_->SetNoticeObserver([this](CpuRecord&, int kind, int, intptr_t b) {
            if (kind == 1)
                highestTotal_.store(std::max(highestTotal_.load(), static_cast<uint32_t>(b)));
        });
        system_ = telmar_.Open(&CKovraCore::StateCallback, core_.get(), 0);
        ASSERT_NE(system_, nullptr);
        // The core is given the system before Connect, so that whatever Connect sets off finds the
        // core already bound to it.
        core_->SetSystem(system_);
        system_->Connect();
        // Enumerated() is needed too, because AllReady is true for an empty list of records.
        ASSERT_TRUE(host_.WaitUntil([&] { return core_->Enumerated() && AllReady(); }));
    }
    bool AllReady() {
        // AllReady returns false at the first record that is not Ready.
        for (CpuRecord* record : core_->Records())
            if (StateOf(*record) != CpuState::Ready)
                return false;
        return true;
    }
    void TearDown() override {
        // The system is closed first, so engine threads stop calling into the core before its
        // records are cleared. The database goes last, because the core was built with it.
        telmar_.Close(system_);
        if (core_)
            core_->ClearRecords();
        if (database_)
            timBinder_.QelTimInfoClose(database_);
    }
    // at() makes a bad index throw, which fails the test instead of reading past the list.
    CpuRecord& Record(size_t index) { return *core_->Records().at(index); }

    EngineBench bench_;
    ThreadedHost host_;
    CQelTimInfoLoad timBinder_;
    // This initializer relies on timBinder_ being declared, and so built, before database_.
    CQelTimInfo* database_ = timBinder_.QelTimInfoOpen(0);
    // Load errors from Telmar fail the test running at that moment.
    CTelmarLoad telmar_{[](const std::string& text, const std::string&) { FAIL() << text; }};
    std::unique_ptr<CKovraCore> core_;
    IFSystem* system_ = nullptr;
    // The value is atomic because the notice observer stores it from engine threads.
    std::atomic<uint32_t> highestTotal_{0};
};

TEST_F(KovraEngineTest, StartSelectsTheTimReadFromAProgrammedModule) {
    ProgramFirstModule();
    Start();
    // The default bench enumerates 10 processors.
    ASSERT_EQ(core_->Records().size(), 10u);
    EXPECT_EQ(Record(0).name, "QEL carrier board : CPU_1");
    {
        const Lock guard(Record(0).lock);
        // The code read back for the QT-6201 programmed above.
        EXPECT_EQ(Record(0).timCode, 0x11u);
        EXPECT_TRUE(Record(0).dataRead);
        EXPECT_NE(Record(0).bootHeader.version, 0u);
        EXPECT_FALSE(Record(0).modified);
        EXPECT_GT(Record(0).flashSize, 0u);
    }
    // An unchanged, programmed module asks no question at start.
    EXPECT_TRUE(host_.Asked().empty());
}

TEST_F(KovraEngineTest, CommitReportsProgressAndRereads) {
    ProgramFirstModule();
    Start();
    CpuRecord& record = Record(0);
    core_->SetCurrent(&record);
    // An edit on this thread: the change notice re-reads here, at once.
    record.flash->AddDynamic(0x80000000, 1234);
    {
        const Lock guard(record.lock);
        EXPECT_TRUE(record.modified);
        ASSERT_EQ(record.dynamics.size(), 1u);
    }
    core_->SetTreeStates();
    // AnyCommittable is checked after SetTreeStates has run on the edited record.
    ASSERT_TRUE(core_->AnyCommittable());
    core_->Commit();
    // Commit marks the record Busy before it returns, so Busy can be checked before the worker
    // finishes.
    EXPECT_EQ(StateOf(record), CpuState::Busy);
    ASSERT_TRUE(host_.WaitUntil([&] { return StateOf(record) == CpuState::Ready; }));
    // At least one progress notice with a total arrived during the commit.
    EXPECT_GT(highestTotal_.load(), 0u);
    const Lock guard(record.lock);
    EXPECT_FALSE(record.modified);
    ASSERT_EQ(record.dynamics.size(), 1u);
    // The edit survived the write and the re-read after it.
    EXPECT_EQ(record.dynamics[0].value, 1234u);
    EXPECT_TRUE(host_.Asked().empty());
}

TEST_F(KovraEngineTest, QuestionOnTheWorkerAnsweredNoKeepsTheTim) {
    ProgramFirstModule();
    Start();
    CpuRecord& record = Record(0);
    core_->SetCurrent(&record);
    // The answer is queued before SelectTim, so the question asked on the worker thread finds it.
    host_.answers.push_back(Answer::No);
    core_->SelectTim(record, "QT-6202C");
    ASSERT_TRUE(host_.WaitUntil([&] { return StateOf(record) == CpuState::Ready; }));
    const std::vector<KovraMessage> asked = host_.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Changing TIM type");
    EXPECT_NE(asked[0].text.find("programmed as an QT-6201."), std::string::npos) << asked[0].text;
    core_->FlashCallbackOn(record);  // a fresh read of what the engine holds
    const Lock guard(record.lock);
    // Answering No leaves the TIM code and the modified flag as they were.
    EXPECT_EQ(record.timCode, 0x11u);
    EXPECT_FALSE(record.modified);
}

TEST_F(KovraEngineTest, FailedCommandShowsTheErrorAndReturnsToReady) {
    ProgramFirstModule();
    Start();
    CpuRecord& record = Record(0);
    record.flash->AddDynamic(0x80000000, 1);
    // This bench fault makes processor 0 of carrier 0 fail.
    bench_.Control()->SetFault(0, 0, qel::bench::Fault::FailLoad, 100);
    core_->Commit();
    // A failed command still returns the record to Ready.
    ASSERT_TRUE(host_.WaitUntil([&] { return StateOf(record) == CpuState::Ready; }));
    bench_.Control()->ClearFaults(0, 0);
    const std::vector<KovraMessage> asked = host_.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Exception");
    // rfind with position 0 tests that the text starts with this prefix.
    EXPECT_EQ(asked[0].text.rfind("The following exception occured:\n\n", 0), 0u);
}

// A second Kovra while another job holds processors: one box names them all
// with their holder, in tree order, and they are shown as not available.
TEST_F(KovraEngineTest, ProcessorsHeldElsewhereAreToldOnceAndNotAvailable) {
    // Connecting processors 0 and 2 from this process makes them held when the core starts. The
    // holder is therefore this process, named by its short name and pid.
    for (int processor : {0, 2})
        ASSERT_EQ(bench_.Flash(0, processor)->Connect(), 0)
            << qel::e2e::Describe(bench_.Flash(0, processor)->GetLastError());
    Start();
    // The question comes from an engine thread after start, so the test waits for it.
    ASSERT_TRUE(host_.WaitUntil([&] { return !host_.Asked().empty(); }));
    const std::vector<KovraMessage> asked = host_.Asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Processors in use");
    const std::string holder = "held by " + std::string(program_invocation_short_name) +
                               " (process " + std::to_string(getpid()) + ")";
    const size_t first = asked[0].text.find("QEL carrier board : CPU_1: " + holder);
    const size_t second = asked[0].text.find("QEL carrier board : CPU_3A: " + holder);
    EXPECT_NE(first, std::string::npos) << asked[0].text;
    EXPECT_NE(second, std::string::npos) << asked[0].text;
    // The names appear in tree order: CPU_1 before CPU_3A.
    EXPECT_LT(first, second) << asked[0].text;

    core_->SetTreeStates();
    for (size_t index : {0u, 1u, 2u}) {
        const Lock guard(Record(index).lock);
        // Only record 1 was left unheld, so only it keeps ROM access.
        EXPECT_EQ(Record(index).noRomAccess, index != 1) << index;
    }
    core_->SetCurrent(&Record(0));
    EXPECT_EQ(core_->StatusString(), "CPU not available");
    EXPECT_FALSE(core_->AnyBusy());
}

}  // namespace
