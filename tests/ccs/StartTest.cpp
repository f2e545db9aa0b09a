// Attaching to or starting the bench server, with the settings key and the
// message output replaced by recorders.
#include "RegEdit.h"
#include "bench/include/QelBench.h"
#include "engine/ccs/AutomationServer.h"
#include "engine/ccs/CCSWrappers.h"
#include "tests/fixtures/TestTempDir.h"

#include <gtest/gtest.h>

#include "platform/SettingsHive.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qel::bench;

// Stands in for the start settings that CCApplication::Start consults. Each override only appends
// its name to log, so a test can compare the exact order of calls, and Open reports whatever
// exists holds.
class RecordingSettings : public qel::ccs::CStartSettings {
  public:
    // Returning false tells Start the settings key is absent. The tests then see "Open" alone in
    // the log, with no Close after it.
    bool Open() override {
        log.push_back("Open");
        return exists;
    }
    void DeleteRealtimeStart() override { log.push_back("Delete"); }
    void SetRealtimeStart() override { log.push_back("Set"); }
    void Close() override { log.push_back("Close"); }

    // True by default, so the key counts as present unless a test clears it before starting.
    bool exists = true;
    std::vector<std::string> log;
};

// Every message Start shows lands here as "caption|text". SetUp empties it so each test sees only
// its own.
std::vector<std::string> g_messages;
void RecordMessage(const char* caption, const char* text) {
    g_messages.push_back(std::string(caption) + "|" + text);
}

// The recorded form of the two realtime-start messages is the caption, a bar, then the text, as
// RecordMessage joins them.
const std::string kAlreadyStarted =
    "Code Composer|Could not start in realtime mode.\nCode Composer already started.";
const std::string kNotSetUp =
    "Code Composer|Could not start in realtime mode.\nCode Composer not set up properly.";

class StartTest : public testing::Test {
  protected:
    // Each test gets its own state folder, and QEL4410_BENCH is removed so no description path set
    // earlier leaks in. The recorders are installed before any start. The probe creation skips the
    // whole suite when the build has no bench server class.
    void SetUp() override {
        // Servers made by Start find their state through the environment.
        setenv("QEL4410_BENCH_STATE", dir.Path().c_str(), 1);
        unsetenv("QEL4410_BENCH");
        qel::ccs::SetStartSettings(&settings);
        qel::ccs::SetMessageBox(&RecordMessage);
        g_messages.clear();
        options.stateFolder = dir.Path();
        IApplication* probe = nullptr;
        if (QelBenchCreate(options, &probe) == kClassNotRegistered)
            GTEST_SKIP() << "no bench server in this build";
        probe->Release();
    }
    // Puts back the default hooks, so the recording settings, a member of this fixture, are not
    // left installed after the fixture is destroyed.
    void TearDown() override {
        qel::ccs::SetStartSettings(nullptr);
        qel::ccs::SetMessageBox(nullptr);
    }
    // A server of the test's own; registered as this process's active one or not.
    CCApplication Server(bool active) {
        // options is shared with the probe made in SetUp. registerActive decides whether
        // QelBenchGetActiveObject will find this server.
        options.registerActive = active;
        IApplication* raw = nullptr;
        EXPECT_EQ(QelBenchCreate(options, &raw), kOk);
        return CCApplication(raw, false);
    }
    // A successful lookup hands out a reference, which is released at once because only its
    // existence matters.
    static bool ActiveExists() {
        IUnknown* active = nullptr;
        if (Failed(QelBenchGetActiveObject(kClsidApplication, &active)))
            return false;
        active->Release();
        return true;
    }

    qel::fixtures::TestTempDir dir;
    RecordingSettings settings;
    BenchOptions options;
};

// A non-realtime start still opens the settings and deletes the realtime value before closing
// them. It reuses the registered server rather than creating a second one.
TEST_F(StartTest, AttachesToTheRunningServerAndDeletesTheValue) {
    CCApplication running = Server(true);
    CCApplication app = CCApplication::Start(false);
    EXPECT_EQ(app.GetInterface(), running.GetInterface()) << "no second server";
    EXPECT_TRUE(app.AllConnected());
    EXPECT_EQ(settings.log, (std::vector<std::string>{"Open", "Delete", "Close"}));
    EXPECT_TRUE(g_messages.empty());
}

// With the key absent, Open fails and Start goes on without touching the settings again, so the
// log holds only "Open".
TEST_F(StartTest, CreatesAServerWhenNoneRuns) {
    settings.exists = false;
    ASSERT_FALSE(ActiveExists());
    CCApplication app = CCApplication::Start(false);
    EXPECT_TRUE(app.IsValid());
    EXPECT_TRUE(ActiveExists()) << "the created server becomes the active one";
    EXPECT_EQ(app.GetDspBoards().Item(0).GetName(), "QEL carrier board");
    EXPECT_EQ(settings.log, (std::vector<std::string>{"Open"}));
    EXPECT_TRUE(g_messages.empty());
    // The next start attaches to it.
    CCApplication again = CCApplication::Start(false);
    EXPECT_EQ(again.GetInterface(), app.GetInterface());
}

// Asking for realtime while a server is already active cannot be honoured. The user is told, the
// value is still deleted, and Start attaches to the running server.
TEST_F(StartTest, RealtimeWhileRunningSaysSoAndAttaches) {
    CCApplication running = Server(true);
    CCApplication app = CCApplication::Start(true);
    EXPECT_EQ(app.GetInterface(), running.GetInterface());
    EXPECT_EQ(g_messages, std::vector<std::string>{kAlreadyStarted});
    EXPECT_EQ(settings.log, (std::vector<std::string>{"Open", "Delete", "Close"}));
}

// Server(false) leaves no active object, so Start cannot attach, yet the named lock shows that a
// server exists. Start warns as in the running case, but then creates its own server.
TEST_F(StartTest, RealtimeWhileTheLockIsHeldElsewhereSaysSoAndCreates) {
    // A server that is not this process's active one still holds the lock.
    CCApplication elsewhere = Server(false);
    ASSERT_TRUE(QelBenchNamedLockExists(QelBenchLockName()));
    CCApplication app = CCApplication::Start(true);
    EXPECT_TRUE(app.IsValid());
    EXPECT_NE(app.GetInterface(), elsewhere.GetInterface());
    EXPECT_EQ(g_messages, std::vector<std::string>{kAlreadyStarted});
    EXPECT_EQ(settings.log, (std::vector<std::string>{"Open", "Delete", "Close"}));
}

// With no server at all, the value is cleared first, set for the creation and deleted again right
// after. A realtime request therefore never outlives the start that made it.
TEST_F(StartTest, RealtimeStartSetsTheValueAroundTheCreation) {
    CCApplication app = CCApplication::Start(true);
    EXPECT_TRUE(app.IsValid());
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(settings.log, (std::vector<std::string>{"Open", "Delete", "Set", "Delete", "Close"}));
}

// The missing key turns the realtime request into a normal start: only the "not set up" message is
// shown, and the server's realtime flag, read through IBenchControl, is false. realtime starts
// true, so the check also proves that GetRealtime wrote it.
TEST_F(StartTest, RealtimeWithoutTheKeySaysSoAndStartsNormally) {
    settings.exists = false;
    CCApplication app = CCApplication::Start(true);
    EXPECT_TRUE(app.IsValid());
    EXPECT_EQ(g_messages, std::vector<std::string>{kNotSetUp});
    VariantBool realtime = kVariantTrue;
    IBenchControl* control = nullptr;
    ASSERT_EQ(
        app.GetInterface()->QueryInterface(IBenchControl::kIid, reinterpret_cast<void**>(&control)),
        kOk);
    EXPECT_EQ(control->GetRealtime(&realtime), kOk);
    EXPECT_EQ(realtime, kVariantFalse);
    control->Release();
}

// Pointing QEL4410_BENCH at a file that does not exist makes the server's creation fail. Start
// reports that as a CCException carrying the server's code instead of returning an application.
TEST_F(StartTest, ServerThatCannotStartThrowsItsCode) {
    setenv("QEL4410_BENCH", (dir.Path() + "/missing-description.txt").c_str(), 1);
    try {
        CCApplication::Start(false);
        ADD_FAILURE() << "started without a description";
    } catch (const CCException& e) {
        EXPECT_EQ(e.Code(), kBadDescription);
    }
    unsetenv("QEL4410_BENCH");
}

// The real settings key of this user: the server sees the realtime request
// while it starts, and the request is gone afterwards.
TEST_F(StartTest, RealtimeRequestReachesTheServerThroughTheUserSettings) {
    using qel::platform::Hive;
    using qel::platform::KeyAccess;
    using qel::platform::SettingsKey;
    // The registry is redirected into the test's folder, and clearing the start-settings hook
    // makes Start use the user settings instead of the recorder. The key is created up front so
    // that Open succeeds and the realtime path is taken.
    setenv("QEL4410_REGISTRY", (dir.Path() + "/registry").c_str(), 1);
    qel::ccs::SetStartSettings(nullptr);
    ASSERT_TRUE(SettingsKey::Open(Hive::CurrentUser, kSettingsKey, KeyAccess::ReadWrite));
    CCApplication app = CCApplication::Start(true);
    IBenchControl* control = nullptr;
    ASSERT_EQ(
        app.GetInterface()->QueryInterface(IBenchControl::kIid, reinterpret_cast<void**>(&control)),
        kOk);
    // Starts false, so a true result can only come from the server.
    VariantBool realtime = kVariantFalse;
    EXPECT_EQ(control->GetRealtime(&realtime), kOk);
    EXPECT_EQ(realtime, kVariantTrue);
    control->Release();
    auto key = SettingsKey::Open(Hive::CurrentUser, kSettingsKey, KeyAccess::Read);
    ASSERT_TRUE(key);
    std::vector<uint8_t> value;
    // kNotFound for the realtime value shows that Start deleted it after the server had read it.
    EXPECT_EQ(key->GetBinary(kRealtimeValue, value), SettingsKey::kNotFound)
        << "no realtime request is left behind";
    unsetenv("QEL4410_REGISTRY");
}

// A server library that cannot be bound fails the start with a text that
// names it, before the debugger's settings are touched.
TEST_F(StartTest, AServerThatCannotBeBoundIsNamed) {
    // Each case names the library through the AutomationServer string. The missing path cannot be
    // loaded at all, while libQelTimInfo.so loads but lacks the entry point. The settings log is
    // cleared for each case and must stay empty, which shows the failure comes before Open.
    setenv("QEL4410_REGISTRY", (dir.Path() + "/registry").c_str(), 1);
    struct Case {
        std::string library;
        const char* says;
    };
    for (const Case& c : {Case{dir.Path() + "/missing-server.so", "could not be loaded"},
                          Case{"libQelTimInfo.so", "lacks the entry point"}}) {
        CRegEdit("SOFTWARE\\Halvern\\QEL4410", "Telmar").SetString("AutomationServer", c.library);
        settings.log.clear();
        try {
            CCApplication::Start(false);
            ADD_FAILURE() << "started without a server: " << c.library;
        } catch (const CCServerNotLoaded& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.library), std::string::npos) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
        }
        EXPECT_TRUE(settings.log.empty());
    }
    // Without the setting: the bench beside the engine.
    CRegEdit("SOFTWARE\\Halvern\\QEL4410", "Telmar").SetString("AutomationServer", "");
    // Once the value is reset the start succeeds again, so the failures above came from the
    // setting alone.
    EXPECT_TRUE(CCApplication::Start(false).IsValid());
    unsetenv("QEL4410_REGISTRY");
}

}  // namespace
