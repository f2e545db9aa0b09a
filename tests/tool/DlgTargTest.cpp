// The General page on the real engine: the TIM type list, the standard boot
// loader and bitstream with the "Searching ..." window, Browse with its
// remembered start folders, a bitstream made for another TIM, Details, the
// status icons before and after a commit, engine errors and the page greyed
// while the processor is busy.
#include "RegEdit.h"
#include "tests/tool/KovraDlgFixture.h"
#include "tool/DlgTarg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Time limit in milliseconds for QTest::qWaitFor while waiting for the gate to catch the engine's
// worker; 120000 ms is two minutes, so a slow engine run does not end the wait early.
constexpr int kWaitMs = 120000;

// Whether a window showed and hid, and what the engine's FPGA block held
// at both moments.
class ShowWatch : public QObject {
  public:
    // Keeps the flash interface without owning it: the class has no destructor, so the caller
    // keeps the engine alive while the filter is installed.
    explicit ShowWatch(IFFlash* flash) : flash_(flash) {}
    // Number of Show events seen on the watched window.
    int shown = 0;
    // Number of Hide events seen on the watched window.
    int hidden = 0;
    // ~0u means no event was seen yet; it differs from the 0 the test expects for an empty FPGA
    // block.
    uint32_t versionWhenShown = ~0u;
    uint32_t versionWhenHidden = ~0u;

  protected:
    // Only counts and samples. Returning the base class result, which is false for QObject, lets
    // the window show and hide exactly as it would without the watcher.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            ++shown;
            // Sampled while the Show event is delivered, so it tells what the FPGA block held
            // before the search ran.
            versionWhenShown = FpgaVersion();
        } else if (event->type() == QEvent::Hide) {
            ++hidden;
            // Sampled while the Hide event is delivered, so it tells whether the bitstream was
            // already taken when the window went away.
            versionWhenHidden = FpgaVersion();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // Reads the FPGA block into a scratch buffer of FPGA_RECORD_SIZE bytes and returns only the
    // header's version field; the header starts zeroed.
    uint32_t FpgaVersion() {
        BlockHeader header{};
        std::vector<uint8_t> record(FPGA_RECORD_SIZE);
        flash_->GetFpgaBlock(&header, record.data());
        return header.version;
    }
    IFFlash* flash_;
};

// Helpers that read the General page's widgets and the stored settings the way a user would see
// them, after flushing the queued updates.
class DlgTargTest : public KovraDlgFixture {
  protected:
    QComboBox* Combo() { return Find<QComboBox>("comboTimType"); }
    // Every entry of the TIM type combo, in list order, so a test can compare the whole list in
    // one check.
    QStringList Entries() {
        QStringList entries;
        for (int i = 0; i < Combo()->count(); ++i) entries << Combo()->itemText(i);
        return entries;
    }
    void Choose(const QString& text) { ChooseTimType(text); }
    std::string BootText() {
        // Posted events are flushed first: the page may update the text box through queued events,
        // and reading before they run would return the old text.
        QCoreApplication::sendPostedEvents();
        return Find<QPlainTextEdit>("editBootloader")->toPlainText().toStdString();
    }
    std::string FpgaText() {
        QCoreApplication::sendPostedEvents();
        return Find<QPlainTextEdit>("editBitstream")->toPlainText().toStdString();
    }
    // -1 while hidden, else its state.
    int Icon(const char* name) {
        QCoreApplication::sendPostedEvents();
        auto* icon = Find<CStatusIcon>(name);
        return icon->isVisible() ? icon->State() : -1;
    }
    // Reads a string from the tool's stored settings. Any result other than CRegEdit::Done is
    // reported as the literal "(missing)", so a test can tell an unset key from a stored empty
    // value.
    std::string Setting(const char* name) {
        std::string value;
        if (CRegEdit(kKovraSettingsKey, kKovraSettingsApp).GetString(name, value) != CRegEdit::Done)
            return "(missing)";
        return value;
    }
    // Asks the engine for its default bitstream folder or boot loader folder. The 1024-byte buffer
    // starts zero-filled and size is passed in as its capacity.
    std::string EngineFolder(bool bitstreams) {
        char folder[1024] = {};
        uint32_t size = sizeof folder;
        if (bitstreams)
            Record(0).flash->GetBitstreamPath(folder, &size);
        else
            Record(0).flash->GetBootloaderPath(folder, &size);
        return folder;
    }
    // The five controls the page greys while the processor is busy. buttonDetails is not in the
    // list, since the tests expect it to stay enabled.
    std::vector<QWidget*> Controls() {
        return {Combo(), Find<QWidget>("buttonBootloaderStandard"),
                Find<QWidget>("buttonBootloaderBrowse"), Find<QWidget>("buttonBitstreamStandard"),
                Find<QWidget>("buttonBitstreamBrowse")};
    }
};

TEST_F(DlgTargTest, TimTypeStandardFilesAndTheIconsAroundACommit) {
    Open();  // nothing programmed: no TIM type detected
    ASSERT_TRUE(Find<QWidget>("pageGeneral")->isVisible());
    // The placeholder entry comes first, then the TIM types.
    EXPECT_EQ(Entries(), QStringList({"No TIM type selected", "QT-6201", "QT-6202C", "QT-6300N",
                                      "QT-6403", "QT-6415W", "QT-6710B"}));
    EXPECT_EQ(Combo()->currentText(), "No TIM type selected");

    Choose("QT-6201");
    // Checked right after the choice and before waiting: the selection has already started, so the
    // processor is in SelectingTim.
    EXPECT_EQ(StateOf(0), CpuState::SelectingTim);
    WaitUntilAllReady();
    EXPECT_EQ(Combo()->currentText(), "QT-6201");
    // Selecting a type loads neither file. Both boxes stay empty and both icons stay hidden.
    EXPECT_EQ(BootText(), "");
    EXPECT_EQ(Icon("iconBootloader"), -1);
    EXPECT_EQ(FpgaText(), "");
    EXPECT_EQ(Icon("iconBitstream"), -1);

    Click("buttonBootloaderStandard");
    // The sample boot loader's whole name, not its first 15 characters.
    EXPECT_THAT(BootText(), StartsWith("Version 2.01 (QT6201 BL v2.1)"));
    EXPECT_THAT(BootText(), Not(HasSubstr("programmed")));
    // The icon shows 1 while the file is taken but not yet written. After the commit below, the
    // same icons show 0.
    EXPECT_EQ(Icon("iconBootloader"), 1);

    auto* searching = Find<QWidget>("dialogSearching");
    // The watcher is installed only around the click, so it counts only the show and hide of this
    // one search.
    ShowWatch watch(Record(0).flash);
    searching->installEventFilter(&watch);
    Click("buttonBitstreamStandard");
    searching->removeEventFilter(&watch);
    // Exactly one show and one hide: the Searching window opened once for the search and closed
    // once.
    EXPECT_EQ(watch.shown, 1);
    EXPECT_EQ(watch.hidden, 1);
    EXPECT_EQ(watch.versionWhenShown, 0u);   // up before the search
    EXPECT_NE(watch.versionWhenHidden, 0u);  // and until the bitstream was taken
    EXPECT_FALSE(searching->isVisible());
    // The bitstream the engine is expected to pick for QT-6201. The box shows the version line,
    // then this full path, each on its own line.
    const std::string best = bench_.Firmware("bitstreams", "qt6201_32_v2p0.sbf");
    EXPECT_THAT(FpgaText(), StartsWith("Version 2.00\n" + best + "\n"));
    EXPECT_EQ(Icon("iconBitstream"), 1);
    EXPECT_TRUE(prompts_.messages.empty());

    // After the commit both files are on the flash. The icons turn to 0 and each box adds its
    // programmed-on line after the name.
    CommitAndWait();
    EXPECT_EQ(Icon("iconBootloader"), 0);
    EXPECT_EQ(Icon("iconBitstream"), 0);
    EXPECT_THAT(BootText(), HasSubstr(") programmed on "));
    EXPECT_THAT(FpgaText(), HasSubstr(best + "\nProgrammed on "));
    EXPECT_TRUE(prompts_.messages.empty());

    // Another processor, not read yet: empty boxes, no icons, no type.
    Tree()->setCurrentItem(Tree()->topLevelItem(0)->child(1));
    EXPECT_EQ(BootText(), "");
    EXPECT_EQ(FpgaText(), "");
    EXPECT_EQ(Icon("iconBootloader"), -1);
    EXPECT_EQ(Icon("iconBitstream"), -1);
    EXPECT_EQ(Combo()->currentText(), "No TIM type selected");
    // Back on the first processor, the state it was read in comes back: icon 0 and the type it was
    // given.
    Tree()->setCurrentItem(Tree()->topLevelItem(0)->child(0));
    EXPECT_EQ(Icon("iconBootloader"), 0);
    EXPECT_EQ(Combo()->currentText(), "QT-6201");
}

TEST_F(DlgTargTest, OnlyADeliberateChoiceSelectsATimType) {
    Open();  // nothing programmed: no TIM type detected
    // True only if the combo still shows the placeholder and processor 0 stayed Ready, meaning no
    // selection was started. Posted events are flushed first, so a queued selection would show up
    // here.
    const auto untouched = [&] {
        QCoreApplication::sendPostedEvents();
        return Combo()->currentText() == "No TIM type selected" && StateOf(0) == CpuState::Ready;
    };
    // Focus is set so that the key clicks below reach the combo.
    Combo()->setFocus();

    // A wheel notch over the closed list.
    QWheelEvent wheel(QPointF(5, 5), Combo()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Combo(), &wheel);
    EXPECT_TRUE(untouched());

    // Keys that step or search through the closed list open it instead.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Q}) {
        SCOPED_TRACE(key);
        QTest::keyClick(Combo(), key);
        EXPECT_TRUE(untouched());
        EXPECT_TRUE(Combo()->view()->isVisible());
        // Closed again, so each key starts from a closed list.
        Combo()->hidePopup();
    }
    EXPECT_TRUE(prompts_.messages.empty());

    // In the opened list, Enter on an entry chooses it.
    Combo()->showPopup();
    QAbstractItemView* view = Combo()->view();
    // Moves the popup's highlight to QT-6201 without choosing it; only the Return below counts as
    // the choice.
    view->setCurrentIndex(view->model()->index(Combo()->findText("QT-6201"), 0));
    QTest::keyClick(view, Qt::Key_Return);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Combo()->currentText(), "QT-6201");
    WaitUntilAllReady();
    // Record(0) is shared with the engine's worker, so dataRead is read under its lock.
    const qel::platform::CriticalSectionLock guard(Record(0).lock);
    EXPECT_TRUE(Record(0).dataRead);  // the type was selected and the flash read
}

TEST_F(DlgTargTest, BrowseStartsWhereTheLastChoiceWas) {
    ProgramFirstModule();  // boot loader, no bitstream
    Open();
    EXPECT_EQ(Icon("iconBootloader"), 0);
    // At the start, neither browse start folder has been stored.
    EXPECT_EQ(Setting("PathBrowseBootloader"), "(missing)");
    EXPECT_EQ(Setting("PathBrowseFpga"), "(missing)");
    const std::string loader = bench_.Firmware("bootloaders", "bl_qt6201.out");
    const std::string first = bench_.Firmware("bitstreams", "qt6201_v1p0.sbf");

    // Answers to the file dialog, used in order: first the boot loader, then an empty string,
    // which the page treats as Cancel.
    prompts_.files = {QString::fromStdString(loader), QString()};
    Click("buttonBootloaderBrowse");
    // The chosen file is stored at once as the next start, with its full path.
    EXPECT_EQ(Setting("PathBrowseBootloader"), loader);
    // The boot loader the module holds already: nothing to write.
    EXPECT_EQ(Icon("iconBootloader"), 0);
    Click("buttonBootloaderBrowse");  // cancelled
    // Each Browse records one query, even when it is cancelled.
    ASSERT_EQ(prompts_.queries.size(), 2u);
    const IKovraPrompts::FileQuery& boot = prompts_.queries[0];
    EXPECT_EQ(boot.title, "Select file");
    // With nothing stored, the first query starts in the engine's boot loader folder with no file
    // name.
    EXPECT_EQ(boot.folder.toStdString(), EngineFolder(false));
    EXPECT_EQ(boot.fileName, "");
    EXPECT_EQ(boot.defaultSuffix, "out");
    ASSERT_EQ(boot.filters.size(), 1);
    EXPECT_EQ(boot.filters[0].description, "Bootloader (*.out)");
    EXPECT_EQ(boot.filters[0].patterns, QStringList({"*.out"}));
    // The second query starts at the stored full path of the last file, not at its folder.
    EXPECT_EQ(prompts_.queries[1].folder.toStdString(), loader);
    // A cancelled browse leaves the stored path as it was.
    EXPECT_EQ(Setting("PathBrowseBootloader"), loader);

    // No bitstream yet: the engine's folder, kept before the dialog opens.
    prompts_.files = {QString()};
    Click("buttonBitstreamBrowse");
    EXPECT_EQ(Setting("PathBrowseFpga"), EngineFolder(true));
    // This time a bitstream is chosen. The third bitstream browse, below, is cancelled by the
    // empty answer.
    prompts_.files = {QString::fromStdString(first), QString()};
    Click("buttonBitstreamBrowse");
    EXPECT_EQ(Setting("PathBrowseFpga"), first);
    // The version line, the full path, then the notes line the engine reads from the bitstream.
    EXPECT_EQ(FpgaText(), "Version 1.00\n" + first + "\nNotes: QT-6201 first release");
    Click("buttonBitstreamBrowse");
    // Five queries so far: two for the boot loader and three for the bitstream (cancel, choose,
    // cancel).
    ASSERT_EQ(prompts_.queries.size(), 5u);
    const IKovraPrompts::FileQuery& fpga = prompts_.queries[2];
    EXPECT_EQ(fpga.folder.toStdString(), EngineFolder(true));
    EXPECT_EQ(fpga.fileName, "");
    EXPECT_EQ(fpga.defaultSuffix, "sbf");
    ASSERT_EQ(fpga.filters.size(), 2);
    EXPECT_EQ(fpga.filters[0].description, "Bitstream (*.bit, *.dat, *.sbf)");
    EXPECT_EQ(fpga.filters[0].patterns, QStringList({"*.bit", "*.dat", "*.sbf"}));
    EXPECT_EQ(fpga.filters[1].description, "All files (*.*)");
    // The second bitstream query also starts in the engine's folder, because that folder was the
    // stored value.
    EXPECT_EQ(prompts_.queries[3].folder.toStdString(), EngineFolder(true));
    // The last choice: its full path, and the block's file as the name.
    EXPECT_EQ(prompts_.queries[4].folder.toStdString(), first);
    EXPECT_EQ(prompts_.queries[4].fileName.toStdString(), first);
    EXPECT_TRUE(prompts_.messages.empty());
}

TEST_F(DlgTargTest, BitstreamForAnotherTimIsTakenOnlyWhenConfirmed) {
    ProgramFirstModule();
    Open();
    const std::string other = bench_.Firmware("bitstreams", "qt6300n_v1p0.sbf");
    // The same file is offered twice: refused at the first warning and taken at the second.
    prompts_.files = {QString::fromStdString(other), QString::fromStdString(other)};
    // Answers are used in order, one per warning: No for the first browse and Yes for the second.
    prompts_.answers = {KovraMessage::Answer::No, KovraMessage::Answer::Yes};

    Click("buttonBitstreamBrowse");
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Warning");
    EXPECT_EQ(prompts_.messages[0].text,
              other +
                  "\nhas not been designed for the TIM you selected.\n\nAre you sure you want to "
                  "continue?");
    EXPECT_EQ(prompts_.messages[0].buttons, KovraMessage::Buttons::YesNo);
    // No is the default button, so pressing Enter keeps the foreign bitstream out.
    EXPECT_EQ(prompts_.messages[0].defaultAnswer, KovraMessage::Answer::No);
    // Refused: nothing is taken, the box stays empty and the icon stays hidden.
    EXPECT_EQ(FpgaText(), "");
    EXPECT_EQ(Icon("iconBitstream"), -1);

    Click("buttonBitstreamBrowse");
    // The second browse warns again; only the Yes answer lets the file in.
    ASSERT_EQ(prompts_.messages.size(), 2u);
    EXPECT_THAT(FpgaText(), StartsWith("Version 1.00\n" + other + "\n"));
    EXPECT_EQ(Icon("iconBitstream"), 1);
}

TEST_F(DlgTargTest, AnotherTimTypeRefusedShowsTheModulesTypeAgain) {
    ProgramFirstModule();
    Open();
    // The boot text while the module's own type is shown, kept to compare after the refusal.
    const std::string before = BootText();
    ASSERT_THAT(before, StartsWith("Version "));
    Choose("QT-6403");  // the question is answered with its default, No
    WaitUntilAllReady();
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Changing TIM type");
    // The refusal puts the module's type back in the combo and leaves the boot loader text
    // untouched.
    EXPECT_EQ(Combo()->currentText(), "QT-6201");
    EXPECT_EQ(BootText(), before);
}

TEST_F(DlgTargTest, PickingTheSelectedTypeAgainReadsTheFlashAndAsksFirstOverChanges) {
    ProgramFirstModule();
    Open();
    // Nothing unwritten: the flash is read again at once.
    gate_.HoldWhen([](int kind, int a, intptr_t) {
        return kind == TELMAR_NOTICE_STATUS && a == TELMAR_STATUS_CHAIN_READ;
    });
    Choose("QT-6201");
    // Waits until the engine reaches the held notice. Release then lets the read finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding(); }, 120000));
    gate_.Release();
    WaitUntilAllReady();
    // No question is asked, since there was nothing to discard.
    EXPECT_TRUE(prompts_.messages.empty());

    // Changes not yet written: kept on No, dropped by the new read on Yes.
    Record(0).flash->AddDynamic(0x100, 1);
    QCoreApplication::sendPostedEvents();
    uint32_t values = 0;
    prompts_.answers = {KovraMessage::Answer::No};
    Choose("QT-6201");
    // No keeps the changes and starts no read, so the processor is still Ready right after the
    // choice.
    EXPECT_EQ(StateOf(0), CpuState::Ready);
    WaitUntilAllReady();
    Record(0).flash->GetDynamicCount(&values);
    EXPECT_EQ(values, 1u);
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].text, "Do you wish to discard your changes?");

    prompts_.answers = {KovraMessage::Answer::Yes};
    // Yes starts the read, which replaces the unwritten value and leaves none.
    Choose("QT-6201");
    WaitUntilAllReady();
    Record(0).flash->GetDynamicCount(&values);
    EXPECT_EQ(values, 0u);
    // One question per choice that had changes: two in all.
    EXPECT_EQ(prompts_.messages.size(), 2u);
    EXPECT_EQ(Combo()->currentText(), "QT-6201");
}

TEST_F(DlgTargTest, DetailsShowTheDescriptionOfTheModulesTimType) {
    Open();
    Click("buttonDetails");  // no TIM type known: nothing to show
    EXPECT_TRUE(prompts_.messages.empty());

    Choose("QT-6201");
    WaitUntilAllReady();
    QStringList shown;
    // Handler for the next modal dialog: it records the title and both labels, then accepts the
    // dialog.
    prompts_.dialogs.push_back([&](QDialog& dialog) {
        shown << dialog.windowTitle() << dialog.findChild<QLabel*>("labelTimName")->text()
              << dialog.findChild<QLabel*>("labelTimComment")->text();
        dialog.accept();
        return dialog.result();
    });
    dlg_->EnableDialogs(false);  // Details alone stays usable
    EXPECT_TRUE(Find<QWidget>("buttonDetails")->isEnabled());
    Click("buttonDetails");
    EXPECT_EQ(shown, QStringList({"TIM details", "QT-6201",
                                  "Single-processor TIM with 2 MiB of flash and 16 MiB of SDRAM"}));
    // The handler was used up, which shows the Details dialog really opened.
    EXPECT_TRUE(prompts_.dialogs.empty());
    dlg_->EnableDialogs(true);
}

TEST_F(DlgTargTest, EngineErrorsGoToTheExceptionBox) {
    Open();  // no TIM type selected: the engine has nothing to search for
    // With no type there is nothing to search for. The engine's error reaches the prompts as an
    // Exception box, and the Searching window is not left showing.
    Click("buttonBitstreamStandard");
    ASSERT_EQ(prompts_.messages.size(), 1u);
    EXPECT_EQ(prompts_.messages[0].caption, "Exception");
    EXPECT_FALSE(Find<QWidget>("dialogSearching")->isVisible());

    Choose("QT-6201");
    WaitUntilAllReady();
    Click("buttonBootloaderStandard");
    const std::string before = BootText();
    ASSERT_THAT(before, StartsWith("Version "));
    // 512 bytes written by the bench under a .out name; the engine fails to read them as a boot
    // loader.
    prompts_.files = {QString::fromStdString(bench_.WriteData("broken.out", 512, 3))};
    Click("buttonBootloaderBrowse");
    ASSERT_EQ(prompts_.messages.size(), 2u);
    EXPECT_EQ(prompts_.messages[1].caption, "Exception");
    EXPECT_THAT(prompts_.messages[1].text, StartsWith("The following exception occured:\n\n"));
    // The failed browse keeps the standard boot loader already taken: same text, and the icon is
    // still 1.
    EXPECT_EQ(BootText(), before);
    EXPECT_EQ(Icon("iconBootloader"), 1);
}

TEST_F(DlgTargTest, GreyedWhileTheTimTypeIsSelectedAndNoneSelectedDoesNothing) {
    ProgramFirstModule();
    Open();
    EXPECT_EQ(Combo()->currentText(), "QT-6201");
    // Choosing the placeholder starts nothing: no state change, no busy flag, no question, and the
    // controls stay enabled.
    Choose("No TIM type selected");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(StateOf(0), CpuState::Ready);
    EXPECT_FALSE(dlg_->IsBusy());
    EXPECT_TRUE(prompts_.messages.empty());
    for (QWidget* control : Controls()) EXPECT_TRUE(control->isEnabled());

    // Held on the engine's worker part-way through the selection of
    // another type, which the user confirms.
    QThread* ui = QThread::currentThread();
    // Holds the first engine call made off the UI thread, part-way through the selection.
    gate_.HoldWhen([ui](int, int, intptr_t) { return QThread::currentThread() != ui; });
    // Answers the Changing TIM type question with Yes, since the module already has QT-6201.
    prompts_.answers.push_back(KovraMessage::Answer::Yes);
    Choose("QT-6202C");
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate_.Holding(); }, kWaitMs));
    QCoreApplication::sendPostedEvents();
    for (QWidget* control : Controls())
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // Details stays usable while the processor is busy.
    EXPECT_TRUE(Find<QWidget>("buttonDetails")->isEnabled());
    gate_.Release();
    WaitUntilAllReady();
    for (QWidget* control : Controls()) EXPECT_TRUE(control->isEnabled());
    EXPECT_EQ(Combo()->currentText(), "QT-6202C");
    // The type change was the only question asked.
    EXPECT_EQ(prompts_.Captions(), std::vector<std::string>({"Changing TIM type"}));
}

}  // namespace
