// The main dialog under QTest on the offscreen platform, against the real
// engine on the default bench: start, automatic TIM selection, Commit with
// its progress, the close checks, a failing command, Help and About, and the
// bindings that fail before the dialog can work.
#include "tests/tool/FakeEngine.h"
#include "tests/tool/KovraDlgFixture.h"

#include "RegEdit.h"
#include "platform/DynamicLibrary.h"
#include "platform/SettingsHive.h"
#include "tool/HelpWindow.h"
#include "tool/KovraIcons.h"
#include "tool/KovraPage.h"
#include "tool/Splash.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QProgressBar>
#include <QSplitter>
#include <QTest>

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using ::testing::AnyOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Answer = KovraMessage::Answer;

// Upper bound for every qWaitFor here: when it runs out, qWaitFor returns false and the ASSERT or
// EXPECT around it fails instead of hanging. It is generous because engine starts and commits on
// the bench can be slow.
constexpr int kWaitMs = 120000;
// TreeImages() yields plain ints, so the enum values are cast once here and matchers such as Each
// and AnyOf compare them directly.
constexpr int kImageReady = static_cast<int>(TreeImage::Ready);
constexpr int kImageModified = static_cast<int>(TreeImage::Modified);
constexpr int kImageNoAccess = static_cast<int>(TreeImage::NoAccess);
constexpr int kImageBusy = static_cast<int>(TreeImage::Busy);

class KovraDlgTest : public KovraDlgFixture {
  protected:
    // A change big enough for a commit of several sectors.
    void AddDataBlock(size_t bytes = 512 * 1024) {
        // The record wraps a bench file of the requested size. The default of 512 KiB is what
        // makes the commit span several sectors, while the 4096-byte calls keep a commit short.
        const UserBlockRecord record = qel::e2e::UserRecord(bench_.WriteData("data.bin", bytes, 3));
        // The block goes to module 0's flash with id 0x42, the id that later checks of userBlocks
        // and IntactUserBlocks() look for.
        Record(0).flash->AddUserBlock(0x10, &record, 0x42, 1, 0, -1);
        // Flushes posted events so the dialog has reacted to the change (Commit enabled, the row
        // shown as Modified) before the caller checks it.
        QCoreApplication::sendPostedEvents();
    }
    // The General page greys its controls; Details alone stays usable.
    bool GeneralEnabled() { return Find<QWidget>("comboTimType")->isEnabled(); }
    // Holds the commit's worker at its first progress notice: the commit
    // has begun and cannot end while held.
    void HoldAtFirstProgress() {
        // The gate holds the first worker callback of kind 1 and lets earlier callbacks of other
        // kinds through, so the test sees the commit running but not yet writing.
        gate_.HoldWhen([](int kind, int, intptr_t) { return kind == 1; });
    }
    // Holds the worker as the engine shows this status text.
    void HoldAtStatus(const std::string& text) {
        // text is captured by value because the predicate outlives this call.
        gate_.HoldWhen([text](int kind, int a, intptr_t b) {
            // For kind 2 with a of 0, b carries a C string pointer. The non-zero check keeps a
            // null b from being read, and the comparison is by content, not by address.
            return kind == 2 && a == 0 && b && text == reinterpret_cast<const char*>(b);
        });
    }
    // Lets the held worker go on as the message box with this caption opens
    // (a stop closes the engine, which waits for its worker).
    void ReleaseOnMessage(const std::string& caption) {
        // The release happens while the box is open, before the scripted answer is returned.
        // Without it, the stop that follows a Yes would wait for a worker still held at the gate
        // and the test would stall.
        prompts_.onMessage = [this, caption](const KovraMessage& message) {
            if (message.caption == caption)
                gate_.Release();
        };
    }
    // The user blocks of module 0's flash, as ids; empty unless the chain
    // is whole and every payload intact.
    std::vector<uint32_t> IntactUserBlocks() {
        // Module 0's flash image is walked as stored by the bench, independent of what the
        // dialog's records say.
        const qel::e2e::ImageChain chain = qel::e2e::WalkImage(bench_.FlashImage(0, 0));
        std::vector<uint32_t> ids;
        // A chain that does not end properly yields an empty list even if some blocks were parsed.
        if (!chain.terminated)
            return ids;
        for (const qel::e2e::ImageBlock& block : chain.blocks) {
            // A single damaged payload empties the result, so a partial list of ids is never
            // returned.
            if (!block.payloadIntact)
                return {};
            // Only the low 16 bits of the type are compared with 5; the upper half is ignored.
            // Other block kinds are skipped.
            if ((block.header.type & 0xFFFF) == 5)
                ids.push_back(block.header.id);
        }
        return ids;
    }
    // A substring match, so tests need name only the key phrase of a longer status text.
    bool StatusSays(const char* words) { return Text("labelStatus").contains(words); }
};

// The two routes by which a user can ask the dialog to close during a commit.
enum class CloseVia { CancelButton, CloseBox };

// Every TEST_P on this fixture runs once per CloseVia value.
class KovraCloseDuringCommitTest : public KovraDlgTest,
                                   public ::testing::WithParamInterface<CloseVia> {
  protected:
    // CloseBox goes through close(), which raises the close event as the title bar's close box
    // does. CancelButton goes through the button's own handler, and the two must behave alike
    // while a commit runs.
    void AskToClose() {
        if (GetParam() == CloseVia::CancelButton)
            Click("buttonCancel");
        else
            dlg_->close();
    }
};

// Creates the dialog by hand instead of using Open(), so the splash and the greyed General page
// can be checked while the start is still running in the background.
TEST_F(KovraDlgTest, StartSelectsTheDetectedTimOfAProgrammedModule) {
    ProgramFirstModule();
    dlg_ = CreateKovraDlg(prompts_);
    ASSERT_TRUE(dlg_);
    dlg_->show();
    // Initialise returns at once; detection goes on afterwards, which is why the splash is still
    // visible on the next line.
    ASSERT_TRUE(dlg_->Initialise());
    EXPECT_TRUE(dlg_->Splash()->isVisible());
    EXPECT_EQ(dlg_->Splash()->Message(), "Please wait while Code Composer starts.");
    EXPECT_FALSE(GeneralEnabled());
    // The splash hiding marks the end of the start; after it, WaitUntilAllReady waits for every
    // processor to settle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->Splash()->isVisible(); }, kWaitMs));
    WaitUntilAllReady();

    QTreeWidgetItem* root = Tree()->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), "CPUs");
    // Ten processor rows, of which only the first and last names are checked.
    ASSERT_EQ(root->childCount(), 10);
    EXPECT_EQ(root->child(0)->text(0), "QEL carrier board : CPU_1");
    EXPECT_EQ(root->child(9)->text(0), "QEL carrier board : CPU_8");
    EXPECT_EQ(Tree()->currentItem(), root->child(0));
    // The current record is module 0, the module ProgramFirstModule programmed, chosen
    // automatically.
    EXPECT_EQ(dlg_->Core().Current(), &Record(0));
    {
        // The record's fields are written by the engine's worker, so they are read only under its
        // lock.
        const qel::platform::CriticalSectionLock guard(Record(0).lock);
        EXPECT_EQ(Record(0).timCode, 0x11u);
        EXPECT_TRUE(Record(0).dataRead);
        EXPECT_NE(Record(0).bootHeader.version, 0u);
    }
    EXPECT_TRUE(GeneralEnabled());
    EXPECT_TRUE(Find<QWidget>("pageGeneral")->isVisible());
    EXPECT_THAT(TreeImages(), Each(kImageReady));
    // Nothing has been edited yet, so there is nothing to commit.
    EXPECT_FALSE(Find<QPushButton>("buttonCommit")->isEnabled());
    EXPECT_FALSE(Find<QWidget>("animationBusy")->isVisible());
    EXPECT_TRUE(prompts_.messages.empty());

    // The root item selects nothing.
    Tree()->setCurrentItem(root);
    // Lets the selection change be handled; selecting the root keeps the previous record current
    // rather than clearing it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(dlg_->Core().Current(), &Record(0));
}

TEST_F(KovraDlgTest, TreeShowsEveryNameWholeAndTellsMoreOnHover) {
    ProgramFirstModule();
    Open();
    QCoreApplication::sendPostedEvents();
    QTreeWidget* tree = Tree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 10);
    // Width of the tree's only column; every name must fit in it unclipped.
    const int column = tree->header()->sectionSize(0);
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        SCOPED_TRACE(item->text(0).toStdString());
        // The row's rectangle starts after its indentation.
        const int needed = tree->visualItemRect(item).left() + tree->iconSize().width() +
                           tree->fontMetrics().horizontalAdvance(item->text(0));
        EXPECT_GE(column, needed);
        // At the window's first size none of it is scrolled out of view.
        EXPECT_LE(needed, tree->viewport()->width());
    }
    EXPECT_TRUE(Find<QSplitter>("splitterTree"));
    // Tooltips list board, processor, TIM type and state on separate lines; a processor without a
    // detected TIM reads "not detected".
    EXPECT_EQ(root->child(0)->toolTip(0).toStdString(),
              "Board: QEL carrier board\nProcessor: CPU_1\nTIM type: QT-6201\nState: ready");
    EXPECT_EQ(root->child(1)->toolTip(0).toStdString(),
              "Board: QEL carrier board\nProcessor: CPU_2\nTIM type: not detected\nState: ready");
}

TEST_F(KovraDlgTest, CommitShowsProgressAndEndsComplete) {
    ProgramFirstModule();
    Open();
    AddDataBlock();
    // The block added above marks module 0 as modified, which enables Commit and changes its row
    // image.
    EXPECT_TRUE(Find<QPushButton>("buttonCommit")->isEnabled());
    EXPECT_EQ(TreeImages().at(0), kImageModified);

    std::vector<int> shown;
    // Every value the bar takes is recorded, so the order of updates can be checked after the
    // commit.
    QObject::connect(Find<QProgressBar>("progressCommit"), &QProgressBar::valueChanged,
                     [&](int value) { shown.push_back(value); });
    HoldAtFirstProgress();
    Click("buttonCommit");
    // Both conditions are needed: the worker held at its first progress notice and the dialog in
    // its busy state, so the busy UI can be checked mid-commit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding() && dlg_->IsBusy(); }, kWaitMs));
    EXPECT_TRUE(Find<QWidget>("animationBusy")->isVisible());
    EXPECT_EQ(TreeImages().at(0), kImageBusy);
    EXPECT_FALSE(GeneralEnabled());
    gate_.Release();

    WaitUntilAllReady();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text("labelPercentage") == "Complete"; }, kWaitMs));
    EXPECT_EQ(Progress(), 100);
    ASSERT_FALSE(shown.empty());
    // is_sorted allows equal neighbours: the bar may repeat a value but never goes back.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(shown.back(), 100);
    // After a commit each row is back to Ready, or NoAccess for the processors that cannot be
    // reached.
    EXPECT_THAT(TreeImages(), Each(AnyOf(kImageReady, kImageNoAccess)));
    EXPECT_FALSE(Find<QWidget>("animationBusy")->isVisible());
    EXPECT_FALSE(Find<QPushButton>("buttonCommit")->isEnabled());
    EXPECT_TRUE(GeneralEnabled());
    EXPECT_TRUE(prompts_.messages.empty());
    const qel::platform::CriticalSectionLock guard(Record(0).lock);
    // The committed record holds exactly the one block that was added, id 0x42.
    ASSERT_EQ(Record(0).userBlocks.size(), 1u);
    EXPECT_EQ(Record(0).userBlocks[0].header.id, 0x42u);
}

TEST_F(KovraDlgTest, CompleteLastsOnlyUntilTheNextEdit) {
    ProgramFirstModule();
    Open();
    AddDataBlock(4096);
    CommitAndWait();
    EXPECT_EQ(Progress(), 100);

    // A new edit after a finished commit clears both the "Complete" text and the bar.
    AddDataBlock(4096);
    EXPECT_EQ(Text("labelPercentage"), "");
    EXPECT_EQ(Progress(), 0);

    // Nor does it come back while the next commit runs.
    HoldAtFirstProgress();
    Click("buttonCommit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding(); }, kWaitMs));
    // Posted events are flushed first, so a stale "Complete" would already show if the dialog
    // still posted one.
    QCoreApplication::sendPostedEvents();
    EXPECT_NE(Text("labelPercentage"), "Complete");
    gate_.Release();
    WaitUntilAllReady();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text("labelPercentage") == "Complete"; }, kWaitMs));
}

TEST_F(KovraDlgTest, OkWithoutBootLoaderShowsTheNoteOnceAndCloses) {
    // Without ProgramFirstModule the flash has no boot loader, so Ok shows the note before
    // closing.
    Open();
    Click("buttonOk");
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Important");
    EXPECT_EQ(prompts_.messages[0].text,
              "Note that you currently have no bootloader programmed.\nThe module will not "
              "function correctly until a valid\nbootloader is programmed");
    EXPECT_EQ(dlg_->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg_->isVisible());
    // The splash is reused to show the shutdown message after the dialog hides.
    EXPECT_EQ(dlg_->Splash()->Message(), "Closing program. Please wait ...");
    // Closing the engine empties the record list.
    EXPECT_TRUE(dlg_->Core().Records().empty());
}

TEST_F(KovraDlgTest, CancelDuringACommitAsksFirst) {
    ProgramFirstModule();
    Open();
    AddDataBlock();
    HoldAtFirstProgress();
    Click("buttonCommit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding() && dlg_->IsBusy(); }, kWaitMs));

    // Answers are consumed in order, one per message box; No keeps the dialog and the running
    // commit.
    prompts_.answers.push_back(Answer::No);
    Click("buttonCancel");
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Flash data not written");
    EXPECT_EQ(prompts_.messages[0].text, "Do you wish to discard your changes?");
    EXPECT_TRUE(dlg_->isVisible());
    gate_.Release();
    // The held commit is let go and runs to its end despite the earlier Cancel.
    WaitUntilAllReady();

    // Nothing runs: Cancel closes at once.
    Click("buttonCancel");
    EXPECT_EQ(prompts_.messages.size(), 1u);
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(dlg_->result(), QDialog::Rejected);
}

// The first progress notice comes before any writing, so a confirmed close stops the commit
// without finishing it.
TEST_P(KovraCloseDuringCommitTest, BeforeTheWriteBeginsStopsAtOnceWhenConfirmed) {
    ProgramFirstModule();
    Open();
    AddDataBlock();
    bench_.Control();  // kept for looking at the flash once the dialog has gone
    HoldAtFirstProgress();
    Click("buttonCommit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding() && dlg_->IsBusy(); }, kWaitMs));
    // Yes confirms the discard, and the release lets the stop join the worker while the box is
    // still open.
    prompts_.answers = {Answer::Yes};
    ReleaseOnMessage("Flash data not written");
    AskToClose();
    // Closing completes inside AskToClose, so the dialog is already hidden when it returns.
    EXPECT_FALSE(dlg_->isVisible());
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].text, "Do you wish to discard your changes?");
}

TEST_P(KovraCloseDuringCommitTest, WhileWritingFinishesTheCommitThenCloses) {
    ProgramFirstModule();
    Open();
    AddDataBlock();
    bench_.Control();
    // Holding at this status puts the worker inside the writing phase, where a close request is
    // deferred instead of asked.
    HoldAtStatus("Writing to flash ...");
    Click("buttonCommit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding(); }, kWaitMs));
    AskToClose();
    // No box is shown: the request is recorded and the status line tells the user the commit will
    // finish first.
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(prompts_.messages.empty());
    EXPECT_TRUE(StatusSays("being finished")) << Text("labelStatus").toStdString();
    EXPECT_TRUE(StatusSays("closes when it is done"));
    gate_.Release();

    // Once the write completes, the dialog closes by itself with Rejected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg_->isVisible(); }, kWaitMs));
    EXPECT_EQ(dlg_->result(), QDialog::Rejected);
    EXPECT_TRUE(prompts_.messages.empty());
    // The deferred close did not cut the write short: the flash holds a whole chain with block
    // 0x42.
    EXPECT_EQ(IntactUserBlocks(), std::vector<uint32_t>{0x42});
}

TEST_P(KovraCloseDuringCommitTest, WhileWritingASecondConfirmedRequestStopsAtOnce) {
    ProgramFirstModule();
    Open();
    AddDataBlock();
    HoldAtStatus("Writing to flash ...");
    Click("buttonCommit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding(); }, kWaitMs));
    // The first request is always made with Cancel, whatever the parameter, and is deferred
    // without a prompt.
    Click("buttonCancel");
    ASSERT_TRUE(prompts_.messages.empty());

    // A second request during the write does ask. No keeps writing, and the question defaults to
    // No.
    prompts_.answers = {Answer::No};
    AskToClose();
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Stop writing to the flash");
    EXPECT_THAT(prompts_.messages[0].text, HasSubstr("without a valid chain of blocks"));
    EXPECT_EQ(prompts_.messages[0].defaultAnswer, Answer::No);
    EXPECT_TRUE(dlg_->isVisible());

    prompts_.answers = {Answer::Yes};
    ReleaseOnMessage("Stop writing to the flash");
    AskToClose();
    EXPECT_FALSE(dlg_->isVisible());
    // Three boxes in all: the refused question, the accepted question, then the report of the
    // stopped write at index 2.
    ASSERT_EQ(prompts_.messages.size(), 3u);
    EXPECT_EQ(prompts_.messages[2].caption, "Write stopped");
    EXPECT_THAT(prompts_.messages[2].text, HasSubstr("holds no valid chain"));
    EXPECT_THAT(prompts_.messages[2].text, HasSubstr("commit"));
    EXPECT_THAT(prompts_.messages[2].text, HasSubstr("qel-flash salvage"));
}

INSTANTIATE_TEST_SUITE_P(Requests, KovraCloseDuringCommitTest,
                         ::testing::Values(CloseVia::CancelButton, CloseVia::CloseBox),
                         [](const ::testing::TestParamInfo<CloseVia>& via) {
                             // Gives the instances readable names ending in Cancel or CloseBox
                             // instead of numeric indices.
                             return via.param == CloseVia::CancelButton ? "Cancel" : "CloseBox";
                         });

TEST_F(KovraDlgTest, AWriteThatFailsKeepsTheChangesAndTheProgramOpenForTheRetry) {
    ProgramFirstModule();
    Open();
    AddDataBlock();
    CommitAndWait();
    // A block in front moves the one behind it.
    const UserBlockRecord front =
        qel::e2e::UserRecord(bench_.WriteData("front.bin", 512 * 1024, 9));
    // Block 0x41 is placed in front of 0x42, which the later check of userBlocks[0] confirms.
    Record(0).flash->AddUserBlock(0x10, &front, 0x41, 1, 0, 0);
    QCoreApplication::sendPostedEvents();
    // Earlier messages are dropped, so the count below counts only what the failing commit shows.
    prompts_.messages.clear();

    // The load of the staged data fails once the writing phase has begun.
    HoldAtStatus("Loading data to DSP ...");
    Click("buttonCommit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding(); }, kWaitMs));
    Click("buttonCancel");  // to close once written
    // The fault is armed while the worker is held, so the commit's earlier steps ran without it
    // and only the load that follows meets it.
    bench_.Control()->SetFault(0, 0, qel::bench::Fault::FailLoad, 1);
    gate_.Release();
    // The exception box is the sign that the failure has reached the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts_.messages.empty(); }, kWaitMs));
    WaitUntilAllReady();
    // Faults are cleared so the retry below can succeed.
    bench_.Control()->ClearFaults(0, 0);
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Exception");
    // After a failed write, the close requested with Cancel is not carried out; the dialog stays
    // open for a retry.
    ASSERT_TRUE(dlg_->isVisible());
    EXPECT_TRUE(StatusSays("commit again")) << Text("labelStatus").toStdString();
    EXPECT_TRUE(Find<QPushButton>("buttonCommit")->isEnabled());
    // The changes survive the failure: the row is still Modified and the record keeps both blocks,
    // 0x41 first.
    EXPECT_EQ(TreeImages().at(0), kImageModified);
    {
        const qel::platform::CriticalSectionLock guard(Record(0).lock);
        ASSERT_EQ(Record(0).userBlocks.size(), 2u);
        EXPECT_EQ(Record(0).userBlocks[0].header.id, 0x41u);
    }

    // After a successful retry the retry hint is gone and Cancel closes at once, since nothing is
    // pending.
    CommitAndWait();
    EXPECT_FALSE(StatusSays("commit again"));
    Click("buttonCancel");
    EXPECT_FALSE(dlg_->isVisible());
    // Both blocks are on the flash, intact and in the order the record held them.
    EXPECT_EQ(IntactUserBlocks(), (std::vector<uint32_t>{0x41, 0x42}));
}

TEST_F(KovraDlgTest, AFlashWithoutAValidChainOffersItsIntactBlocksAndAsksBeforeItIsReplaced) {
    // The flash is programmed straight through the engine interface, without the dialog: no boot
    // loader and one 4096-byte block.
    IFFlash* flash = bench_.Flash(0, 0);
    bench_.ConnectAndSelect(flash, "QT-6201");
    flash->SetBootLoader(nullptr);
    const std::string data = bench_.WriteData("data.bin", 4096, 5);
    const UserBlockRecord record = qel::e2e::UserRecord(data);
    flash->AddUserBlock(0x10, &record, 0x42, 1, 0, -1);
    ASSERT_EQ(flash->Commit(), 0) << qel::e2e::Describe(flash->GetLastError());
    std::string path;
    // The path of the file that backs the flash image, to be edited once the bench is closed.
    bench_.Control()->GetFlashImagePath(0, 0, &path);
    const qel::e2e::ImageChain programmed = qel::e2e::WalkImage(bench_.FlashImage(0, 0));
    ASSERT_FALSE(programmed.blocks.empty());
    // Closes the bench so the image file can be changed and the dialog opens on it fresh.
    bench_.Close();
    // The boot loader's header is lost: the flash holds data, but no chain.
    {
        // Opened for both reading and writing so the file is not truncated; only the first block's
        // header is overwritten.
        std::fstream image(path, std::ios::binary | std::ios::in | std::ios::out);
        image.seekp(programmed.blocks[0].offset);
        const std::string zeros(sizeof(BlockHeader), '\0');
        image.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    Open();
    // Snapshot used to prove that answering No leaves the flash untouched.
    const std::vector<uint8_t> before = bench_.FlashImage(0, 0);
    ASSERT_FALSE(qel::e2e::WalkImage(before).terminated);
    // With the header gone the TIM type may not be detected, so QT-6201 is picked as a user would.
    if (Record(0).timCode == 0) {
        auto* combo = Find<QComboBox>("comboTimType");
        const int index = combo->findText("QT-6201");
        combo->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to run
        // the dialog's handler.
        emit combo->activated(index);
        WaitUntilAllReady();
    }
    // A flash without a valid chain counts as needing a write, so Commit becomes enabled without
    // any edit.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Find<QPushButton>("buttonCommit")->isEnabled(); }, kWaitMs));
    QCoreApplication::sendPostedEvents();

    // The blocks past the lost header are intact, and can be saved.
    EXPECT_TRUE(Find<QLabel>("labelIntactBlocks")->isVisible());
    EXPECT_TRUE(Text("labelIntactBlocks").contains("intact block"))
        << Text("labelIntactBlocks").toStdString();
    const std::string saved = bench_.Temp().Path() + "/saved";
    std::filesystem::create_directory(saved);
    // The folder chooser is scripted to return the new directory.
    prompts_.folders = {QString::fromStdString(saved)};
    Click("buttonSaveIntact");
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Intact blocks saved");
    // Each line of blocks.txt starts with a file name, ending at the first space, and every name
    // listed must exist in the folder.
    std::ifstream list(saved + "/blocks.txt");
    std::string line;
    int lines = 0;
    bool fdb = false;
    while (std::getline(list, line)) {
        ++lines;
        const std::string file = line.substr(0, line.find(' '));
        EXPECT_TRUE(std::filesystem::exists(saved + "/" + file)) << file;
        fdb = fdb || file.find("-fdb-") != std::string::npos;
    }
    EXPECT_GT(lines, 0);
    EXPECT_TRUE(fdb);
    // Raw data comes back as the very bytes that were added.
    auto bytes = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    bool dataFound = false;
    // The saved file of the data block must match the file the block was made from, byte for byte.
    for (const auto& entry : std::filesystem::directory_iterator(saved)) {
        if (entry.path().filename().string().find("-data-66.bin") == std::string::npos)
            continue;
        dataFound = true;
        EXPECT_EQ(bytes(entry.path().string()), bytes(data));
    }
    EXPECT_TRUE(dataFound);
    // The label reports as many blocks as blocks.txt has lines.
    EXPECT_TRUE(Text("labelIntactBlocks").contains(QString::number(lines)));
    prompts_.messages.clear();

    // Refusing the replacement leaves the image byte-identical and Commit still enabled.
    prompts_.answers = {Answer::No};
    Click("buttonCommit");
    WaitUntilAllReady();
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Replacing the flash's contents");
    EXPECT_THAT(prompts_.messages[0].text, HasSubstr("everything on the flash will be replaced"));
    EXPECT_EQ(bench_.FlashImage(0, 0), before);
    EXPECT_TRUE(Find<QPushButton>("buttonCommit")->isEnabled());

    prompts_.answers = {Answer::Yes};
    CommitAndWait();
    // Two messages since the clear: the refused question and the accepted one.
    EXPECT_EQ(prompts_.messages.size(), 2u);
    EXPECT_TRUE(qel::e2e::WalkImage(bench_.FlashImage(0, 0)).terminated);
    QCoreApplication::sendPostedEvents();
    // Once the flash holds a valid chain, the intact-block label hides.
    EXPECT_FALSE(Find<QLabel>("labelIntactBlocks")->isVisible());
}

TEST_F(KovraDlgTest, CancelWithUnwrittenChangesClosesWithoutAsking) {
    ProgramFirstModule();
    Open();
    AddDataBlock(4096);
    // Cancel discards unwritten changes silently; only the close box asks, as the next test shows.
    Click("buttonCancel");
    EXPECT_TRUE(prompts_.messages.empty());
    EXPECT_FALSE(dlg_->isVisible());
}

TEST_F(KovraDlgTest, CloseBoxWithUnwrittenChangesAsks) {
    ProgramFirstModule();
    Open();
    AddDataBlock(4096);
    // The first close is refused with No, the second accepted with Yes; both boxes carry the same
    // caption.
    prompts_.answers = {Answer::No, Answer::Yes};
    dlg_->close();
    EXPECT_TRUE(dlg_->isVisible());
    dlg_->close();
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(dlg_->result(), QDialog::Rejected);
    EXPECT_THAT(prompts_.Captions(),
                ElementsAre("Flash data not written", "Flash data not written"));
}

TEST_F(KovraDlgTest, FailingCommandShowsTheExceptionAndStaysUsable) {
    ProgramFirstModule();
    Open();
    AddDataBlock(4096);
    // The fault is armed before the commit starts, so the failure happens inside the commit.
    bench_.Control()->SetFault(0, 0, qel::bench::Fault::FailLoad, 1000);
    Click("buttonCommit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts_.messages.empty(); }, kWaitMs));
    WaitUntilAllReady();
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Exception");
    EXPECT_EQ(prompts_.messages[0].icon, KovraMessage::Icon::Error);
    // Only the fixed prefix is checked; the rest is the exception's own text.
    EXPECT_TRUE(QString::fromStdString(prompts_.messages[0].text)
                    .startsWith("The following exception occured:\n\n"));

    bench_.Control()->ClearFaults(0, 0);
    // After the failure the General page is usable again.
    EXPECT_TRUE(GeneralEnabled());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Find<QPushButton>("buttonCommit")->isEnabled(); }, kWaitMs));
    Click("buttonCommit");
    WaitUntilAllReady();
    // Written now (how much is left to write after the failure depends on
    // where it failed, so the percentage line is not looked at).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const qel::platform::CriticalSectionLock guard(Record(0).lock);
            return !Record(0).modified;
        },
        kWaitMs));
    // The successful retry adds no message to the one from the failure.
    EXPECT_EQ(prompts_.messages.size(), 1u);
    EXPECT_THAT(TreeImages(), Each(AnyOf(kImageReady, kImageNoAccess)));
}

TEST_F(KovraDlgTest, AProcessorNotReadYetShowsNoRowsAndNothingToActOn) {
    ProgramFirstModule();
    Open();
    AddDataBlock(4096);
    // Adds a dynamic entry so module 0 has a row on the dynamics page too.
    Record(0).flash->AddDynamic(0x1000, 7);
    QCoreApplication::sendPostedEvents();
    auto* blocks = Find<QTreeWidget>("listUserBlocks");
    auto* dynamics = Find<QTreeWidget>("listDynamics");
    ASSERT_EQ(blocks->topLevelItemCount(), 1);
    ASSERT_EQ(dynamics->topLevelItemCount(), 1);
    // Rows are selected on both pages first, so the switch to CPU_2 must drop both selections
    // along with the rows.
    ShowPage(1);
    blocks->topLevelItem(0)->setSelected(true);
    ShowPage(2);
    QTest::mouseClick(dynamics->viewport(), Qt::LeftButton, {},
                      dynamics->visualItemRect(dynamics->topLevelItem(0)).center());

    // CPU_2: ready, no TIM type chosen, nothing read.
    Tree()->setCurrentItem(Tree()->topLevelItem(0)->child(1));
    QCoreApplication::sendPostedEvents();
    {
        const qel::platform::CriticalSectionLock guard(Record(1).lock);
        ASSERT_FALSE(Record(1).dataRead);
        ASSERT_EQ(Record(1).state, CpuState::Ready);
    }
    EXPECT_EQ(blocks->topLevelItemCount(), 0);
    EXPECT_EQ(dynamics->topLevelItemCount(), 0);
    // Every action, Add included, is disabled while the selected processor has no data read.
    for (const char* button : {"buttonAddBlock", "buttonEditBlock", "buttonDeleteBlock",
                               "buttonVerifyBlock", "buttonUpdateAll", "buttonAddDynamic",
                               "buttonEditDynamic", "buttonDeleteDynamic", "buttonClearDynamics"}) {
        SCOPED_TRACE(button);
        EXPECT_FALSE(Find<QPushButton>(button)->isEnabled());
    }
    // The Delete key, which needs no button, acts on nothing either.
    ShowPage(1);
    // With no row shown, Delete shows no confirmation.
    QTest::keyClick(blocks, Qt::Key_Delete);
    EXPECT_TRUE(prompts_.messages.empty());

    // Back on CPU_1 its rows and buttons return.
    Tree()->setCurrentItem(Tree()->topLevelItem(0)->child(0));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(blocks->topLevelItemCount(), 1);
    EXPECT_EQ(dynamics->topLevelItemCount(), 1);
    EXPECT_TRUE(Find<QPushButton>("buttonAddBlock")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("buttonAddDynamic")->isEnabled());
}

TEST_F(KovraDlgTest, FurtherProcessorsOfATimShowTheNoAccessPage) {
    IFFlash* flash = bench_.Flash(0, 2);  // CPU_3A, first of three on a QT-6403
    bench_.ConnectAndSelect(flash, "QT-6403");
    flash->SetBootLoader(nullptr);
    ASSERT_EQ(flash->Commit(), 0) << qel::e2e::Describe(flash->GetLastError());
    bench_.Close();
    Open();
    const std::vector<int> images = TreeImages();
    ASSERT_EQ(images.size(), 10u);
    // Rows 2 to 5: the programmed processor is Ready, the next two processors of the same TIM are
    // NoAccess, and the row after them is Ready.
    EXPECT_THAT(std::vector<int>(images.begin() + 2, images.begin() + 6),
                ElementsAre(kImageReady, kImageNoAccess, kImageNoAccess, kImageReady));

    // Choosing a NoAccess row swaps the General page for the no-access page and sets the status
    // text.
    Tree()->setCurrentItem(Tree()->topLevelItem(0)->child(3));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(Find<QWidget>("pageNoAccess")->isVisible());
    EXPECT_FALSE(Find<QWidget>("pageGeneral")->isVisible());
    EXPECT_EQ(Text("labelStatus"), "CPU not available");

    // Going back to a reachable row restores the General page.
    Tree()->setCurrentItem(Tree()->topLevelItem(0)->child(2));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(Find<QWidget>("pageNoAccess")->isVisible());
    EXPECT_TRUE(Find<QWidget>("pageGeneral")->isVisible());
}

TEST_F(KovraDlgTest, HelpOpensTheManualAtTheMainDialog) {
    Open();
    Click("buttonHelp");
    CHelpWindow* help = dlg_->HelpWindow();
    ASSERT_TRUE(help->isVisible());
    EXPECT_TRUE(help->File().endsWith("/help/Kovra.html"));
    // The manual's first three topics in order; the first is where the main dialog opens it.
    EXPECT_THAT(help->Topics().mid(0, 3).join(' ').toStdString(), "main commit general");
    EXPECT_EQ(help->CurrentTopic(), "main");
    auto* previous = help->findChild<QPushButton*>("buttonPreviousTopic");
    auto* next = help->findChild<QPushButton*>("buttonNextTopic");
    // At the first topic there is no previous one, so Previous is disabled; Next and Previous then
    // step one topic each way.
    EXPECT_FALSE(previous->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(help->CurrentTopic(), "commit");
    QTest::mouseClick(previous, Qt::LeftButton);
    EXPECT_EQ(help->CurrentTopic(), "main");
    EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(KovraDlgTest, HelpWithoutItsSettingOpensTheInstalledManual) {
    Open();
    auto key = qel::platform::SettingsKey::Open(qel::platform::Hive::LocalMachine,
                                                "SOFTWARE\\Halvern\\QEL4410\\Kovra",
                                                qel::platform::KeyAccess::ReadWrite);
    ASSERT_TRUE(key);
    // Without the Help value the manual beside the executable is used and no error is shown.
    key->DeleteValue("Help");
    key.reset();
    Click("buttonHelp");
    EXPECT_TRUE(prompts_.messages.empty());
    ASSERT_TRUE(dlg_->HelpWindow()->isVisible());
    EXPECT_EQ(dlg_->HelpWindow()->File().toStdString(),
              qel::platform::DynamicLibrary::ExecutableFolder() + "/help/Kovra.html");
    EXPECT_EQ(dlg_->HelpWindow()->CurrentTopic(), "main");
    std::string value;
    // Opening help with the fallback does not store the path in the settings.
    EXPECT_NE(CRegEdit(kKovraSettingsKey, kKovraSettingsApp).GetString("Help", value),
              CRegEdit::Done);  // the tool never writes it
}

// A user who never ran kovra-setup: the engine's folder values that are
// missing are pointed at the firmware beside the program; one the user set
// is kept.
TEST_F(KovraDlgTest, AStartFillsOnlyTheMissingEngineFolders) {
    ProgramFirstModule();
    const std::string firmware = qel::platform::DynamicLibrary::ExecutableFolder() + "/firmware";
    const std::string own = bench_.Temp().Path() + "/my bitstreams";
    // The user's own folder exists, so the start has no reason to replace it.
    std::filesystem::create_directories(own);
    {
        auto key = qel::platform::SettingsKey::Open(qel::platform::Hive::LocalMachine,
                                                    "SOFTWARE\\Halvern\\QEL4410\\Telmar",
                                                    qel::platform::KeyAccess::ReadWrite);
        ASSERT_TRUE(key);
        // Two folder values are removed and one is set, to check both kinds in one start.
        key->DeleteValue("BootloaderPath");
        key->DeleteValue("FprogPath");
        ASSERT_EQ(key->SetString("BitstreamPath", own), qel::platform::SettingsKey::kDone);
    }
    Open();
    // The start completes without any message and still detects and reads module 0.
    EXPECT_TRUE(prompts_.messages.empty());
    {
        const qel::platform::CriticalSectionLock guard(Record(0).lock);
        EXPECT_EQ(Record(0).timCode, 0x11u);
        EXPECT_TRUE(Record(0).dataRead);
        EXPECT_NE(Record(0).bootHeader.version, 0u);
    }
    auto key = qel::platform::SettingsKey::Open(qel::platform::Hive::LocalMachine,
                                                "SOFTWARE\\Halvern\\QEL4410\\Telmar",
                                                qel::platform::KeyAccess::Read);
    ASSERT_TRUE(key);
    std::string boot, programmers, bitstreams;
    EXPECT_EQ(key->GetString("BootloaderPath", boot), qel::platform::SettingsKey::kDone);
    EXPECT_EQ(key->GetString("FprogPath", programmers), qel::platform::SettingsKey::kDone);
    EXPECT_EQ(key->GetString("BitstreamPath", bitstreams), qel::platform::SettingsKey::kDone);
    // weakly_canonical normalises both sides, so separators or ".." segments in the stored path do
    // not matter.
    EXPECT_EQ(std::filesystem::weakly_canonical(boot),
              std::filesystem::weakly_canonical(firmware + "/bootloaders"));
    EXPECT_EQ(std::filesystem::weakly_canonical(programmers),
              std::filesystem::weakly_canonical(firmware + "/programmers"));
    // The value the user set is left exactly as written.
    EXPECT_EQ(bitstreams, own);
}

TEST_F(KovraDlgTest, HelpWithoutItsSettingTellsSo) {
    // A program folder that holds no manual.
    libraries_.programFolder = bench_.Temp().Path();
    Open();
    struct Case {
        const char* name;
        std::function<void(qel::platform::SettingsKey&)> set;
        bool message;
    };
    // Each case changes the Help value, then checks whether the error box or the help window
    // results.
    const Case cases[] = {
        {"missing", [](auto& key) { key.DeleteValue("Help"); }, true},
        {"not a string", [](auto& key) { key.SetDword("Help", 1); }, true},
        // An empty path still opens the help window.
        {"empty", [](auto& key) { key.SetString("Help", ""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = qel::platform::SettingsKey::Open(qel::platform::Hive::LocalMachine,
                                                    "SOFTWARE\\Halvern\\QEL4410\\Kovra",
                                                    qel::platform::KeyAccess::ReadWrite);
        ASSERT_TRUE(key);
        c.set(*key);
        key.reset();
        // The window is hidden and the messages cleared before each case, so every case is judged
        // alone.
        dlg_->HelpWindow()->hide();
        prompts_.messages.clear();
        Click("buttonHelp");
        if (c.message) {
            ASSERT_EQ(prompts_.messages.size(), 1u);
            EXPECT_EQ(prompts_.messages[0].text, "Help file not specified. Contact Halvern");
            EXPECT_EQ(prompts_.messages[0].caption, "Error");
            EXPECT_FALSE(dlg_->HelpWindow()->isVisible());
        } else {
            EXPECT_TRUE(prompts_.messages.empty());
            EXPECT_TRUE(dlg_->HelpWindow()->isVisible());
            // An empty value opens the window with an empty file path instead of showing the
            // error.
            EXPECT_EQ(dlg_->HelpWindow()->File(), "");
        }
    }
    std::string value;
    // Read after the last case, which stored an empty string; the value is unchanged by opening
    // help.
    EXPECT_EQ(CRegEdit(kKovraSettingsKey, kKovraSettingsApp).GetString("Help", value),
              CRegEdit::Done);
    EXPECT_EQ(value, "");  // the tool never wrote it back
}

TEST_F(KovraDlgTest, F1OpensTheManualAndTheHelpMenuTheAboutBox) {
    Open();
    // F1 is sent to the tree with focus, so the shortcut works from the dialog's main widget.
    Tree()->setFocus();
    QTest::keyClick(Tree(), Qt::Key_F1);
    EXPECT_TRUE(dlg_->HelpWindow()->isVisible());
    EXPECT_EQ(dlg_->HelpWindow()->CurrentTopic(), "main");
    EXPECT_EQ(prompts_.aboutBoxes, 0);
    // The About box is reached through the Help menu's action; the scripted prompts count it
    // instead of showing it.
    QAction* about = Find<QAction>("actionAbout");
    EXPECT_EQ(about->text(), "&About Kovra...");
    about->trigger();
    EXPECT_EQ(prompts_.aboutBoxes, 1);
    EXPECT_TRUE(prompts_.messages.empty());
}

// WCAG's relative luminance and contrast ratio.
double Luminance(QColor c) {
    const auto channel = [](double v) {
        // Example: a channel of 0.5 gives ((0.5 + 0.055) / 1.055) to the power 2.4, about 0.214;
        // values at or below 0.03928 are scaled linearly instead.
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights sum to 1, so white gives 1 and black gives 0.
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(QColor a, QColor b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The larger luminance goes on top, so the ratio is at least 1; white on black gives 1.05 /
    // 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(KovraTreeImages, BusyChevronsStandOutOnBothRowBackgrounds) {
    QTreeWidget tree;
    // The busy image is checked against both row backgrounds: normal and selected.
    for (const QColor background : {tree.palette().color(QPalette::Active, QPalette::Base),
                                    tree.palette().color(QPalette::Active, QPalette::Highlight)}) {
        SCOPED_TRACE(background.name().toStdString());
        // An ARGB32 image filled with an opaque background lets the pixmap's transparency blend
        // onto it, as in a real row.
        QImage row(16, 16, QImage::Format_ARGB32);
        row.fill(background);
        QPainter painter(&row);
        painter.drawPixmap(0, 0, TreeImagePixmap(TreeImage::Busy));
        painter.end();
        // Enough of the picture to be seen: a good part of a chevron's area.
        int standingOut = 0;
        // Counts the pixels of the 16 by 16 row that reach a contrast of 3 with the background.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (Contrast(row.pixelColor(x, y), background) >= 3.0)
                    ++standingOut;
        // At least 24 of the 256 pixels must stand out.
        EXPECT_GE(standingOut, 24);
    }
}

// One binding scenario: a name for the test, the libraries handed to the factory, and the error
// texts expected, in order.
struct BindingCase {
    const char* name;
    KovraLibraries libraries;
    std::vector<std::string> texts;
};

// Makes gtest print the case's name instead of a dump of the struct's bytes.
void PrintTo(const BindingCase& c, std::ostream* os) {
    *os << c.name;
}

class KovraBindingTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(KovraBindingTest, FailedBindingTellsAndGivesNoDialog) {
    const BindingCase& c = GetParam();
    CScriptedPrompts prompts;
    // A failed binding yields no dialog at all.
    EXPECT_EQ(CreateKovraDlg(prompts, c.libraries), nullptr);
    std::vector<std::string> texts;
    for (const KovraMessage& m : prompts.messages) {
        texts.push_back(m.text);
        EXPECT_EQ(m.icon, KovraMessage::Icon::Error);
    }
    // The texts must match exactly and in order, so any extra message fails the case.
    EXPECT_EQ(texts, c.texts);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, KovraBindingTest,
    ::testing::Values(BindingCase{"EngineAbsent",
                                  {"libKovraNoSuchEngine.so", "QelTimInfo.dll", ""},
                                  {"Could not find Telmar.dll"}},
                      BindingCase{"EngineWithoutClose",
                                  {"libkovra_open_only_telmar.so", "QelTimInfo.dll", ""},
                                  {"Could not locate TelmarClose() function."}},
                      BindingCase{"TimLibraryAbsent",
                                  {"Telmar.dll", "libKovraNoSuchTimInfo.so", ""},
                                  {"Could not find QelTimInfo.dll"}}),
    kovra_test::CaseName());

TEST(KovraHelpTopics, HeadingsWithAnchorsInOrder) {
    // Only h2 headings that hold a named anchor become topics, in document order. The tag's case,
    // its attributes and leading spaces do not matter, while anchors in h1 or p are ignored.
    EXPECT_EQ(HelpTopicsOf("<h1>x</h1><h2><a name=\"a\"></a>A</h2><p><a name=\"no\">"
                           "</a></p><H2 class=\"t\"> <a name=\"b\">B</a></H2>"),
              QStringList({"a", "b"}));
    // A known help context maps to its topic name; an unknown one gives an empty string.
    EXPECT_EQ(HelpTopicOfContext(102), "main");
    EXPECT_EQ(HelpTopicOfContext(1), "");
}

}  // namespace
