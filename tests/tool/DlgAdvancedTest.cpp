// The Advanced page on the real engine: the usage lines, bar and flash map
// of a programmed module, and Erase Flash back to the default chain.
#include "tests/tool/KovraDlgFixture.h"
#include "tool/DlgAdvanced.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTabBar>
#include <QTest>

namespace {

// Adds to the dialog fixture a way to open the Advanced page and to reach its flash map widget.
class DlgAdvancedTest : public KovraDlgFixture {
  protected:
    // Tab 3 is the Advanced page. Posted events are sent so that the page switch takes effect
    // before the visibility check.
    void ShowAdvanced() {
        Find<QTabBar>("tabPages")->setCurrentIndex(3);
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(Find<QWidget>("pageAdvanced")->isVisible());
    }
    CFlashMap* Map() { return Find<CFlashMap>("flashMap"); }
};

// The flash size is 2097152 bytes here. The used size is read under the record's lock because the
// engine updates it from its own thread.
TEST_F(DlgAdvancedTest, ShowsTheUsageOfAProgrammedModule) {
    ProgramFirstModule();
    Open();
    ShowAdvanced();
    uint32_t used;
    {
        const qel::platform::CriticalSectionLock guard(Record(0).lock);
        used = Record(0).usedSize;
    }
    ASSERT_GT(used, 0u);
    EXPECT_EQ(Text("labelTotal"), "The flash provides 2.0MB (2097152 bytes)");
    EXPECT_EQ(Text("labelUsed").toStdString(),
              FormatSize(used) + " (" + std::to_string(used) + " bytes) have been used");
    // The product is taken in 64 bits so that used × 100 cannot wrap before the division. The bar
    // and the percent line must give the same whole percent.
    const int percent = static_cast<int>(uint64_t{used} * 100 / 2097152);
    EXPECT_EQ(Text("labelPercentUsed"), QString("%1% of the flash is used").arg(percent));
    EXPECT_EQ(Find<QProgressBar>("barUsage")->value(), percent);

    const std::vector<FlashSegment>& map = Map()->Segments();
    ASSERT_GE(map.size(), 3u);
    EXPECT_EQ(map.front().kind, SegmentKind::System);
    EXPECT_EQ(map.front().offset, 0u);
    EXPECT_EQ(map.back().kind, SegmentKind::Free);
    EXPECT_EQ(map.back().offset + map.back().size, 2097152u);
    // Four pixels from the right edge must fall inside the last segment, the free space, which
    // ends exactly at the end of the flash.
    EXPECT_EQ(Map()->SegmentAt(Map()->width() - 4), static_cast<int>(map.size()) - 1);
}

// The boot loader and a small program on 2 MiB: about 1 % of the flash.
TEST_F(DlgAdvancedTest, EveryBlockOfATypicalChainCanBeSeenAndTheLegendSaysWhatItIs) {
    ProgramFirstModule();
    Open();
    const UserBlockRecord program =
        qel::e2e::UserRecord(bench_.WriteExecutable("hello.out", 0x80001000, 3000, 1));
    Record(0).flash->AddUserBlock(0x01, &program, 1, 1, 0, -1);
    QCoreApplication::sendPostedEvents();
    ShowAdvanced();
    const std::vector<FlashSegment>& map = Map()->Segments();
    const std::vector<SegmentSpan> spans = Map()->Spans();
    ASSERT_EQ(spans.size(), map.size());
    ASSERT_GE(map.size(), 3u);
    // Every segment but the free space is checked. Each is at least the minimum width of 3, and a
    // point one pixel inside its span must hit that segment.
    for (size_t i = 0; i + 1 < map.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(spans[i].width, 3);
        // The block under its own pixels answers the tooltip.
        EXPECT_EQ(Map()->SegmentAt(Map()->rect().left() + 1 + spans[i].left + 1),
                  static_cast<int>(i));
    }
    // At least one block is drawn wider than its share, so the scale note is shown.
    EXPECT_TRUE(Map()->AnyWidened());
    EXPECT_TRUE(Find<QLabel>("labelMapScale")->isVisible());
    QStringList legend;
    for (QLabel* label : Find<QWidget>("flashMapLegend")->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            legend << label->text();
    EXPECT_EQ(legend, QStringList({"System", "Bitstream", "Dynamic values", "User blocks", "Free",
                                   "Not yet written"}));
}

TEST_F(DlgAdvancedTest, EraseReturnsToTheDefaultChain) {
    ProgramFirstModule();
    Open();
    // A 4096-byte data block and a dynamic value are added without being written, so at least one
    // segment must be marked as modified before the erase.
    const UserBlockRecord record = qel::e2e::UserRecord(bench_.WriteData("d.bin", 4096, 1));
    Record(0).flash->AddUserBlock(0x10, &record, 1, 1, 0, -1);
    Record(0).flash->AddDynamic(0x100, 1);
    QCoreApplication::sendPostedEvents();
    ShowAdvanced();
    const bool hatched = std::any_of(Map()->Segments().begin(), Map()->Segments().end(),
                                     [](const FlashSegment& s) { return s.modified; });
    EXPECT_TRUE(hatched);

    // The erase runs in the background. The dialog must report busy right after the click and is
    // waited on until every processor is ready.
    Click("buttonErase");
    EXPECT_TRUE(dlg_->IsBusy());
    WaitUntilAllReady();
    const qel::platform::CriticalSectionLock guard(Record(0).lock);
    EXPECT_TRUE(Record(0).userBlocks.empty());
    EXPECT_TRUE(Record(0).dynamics.empty());
    EXPECT_TRUE(prompts_.messages.empty());  // no chip erase on this TIM: no notice
}

// The state is changed directly behind the dialog, so the button stays enabled as it was drawn.
// The click must neither start work nor change the state. The state is put back to Ready
// afterwards so that the fixture finds the processor as the test found it.
TEST_F(DlgAdvancedTest, EraseOnAProcessorThatIsNotReadyDoesNothing) {
    ProgramFirstModule();
    Open();
    ShowAdvanced();
    {
        const qel::platform::CriticalSectionLock guard(Record(0).lock);
        Record(0).state = CpuState::SelectingTim;
    }
    Find<QPushButton>("buttonErase")->click();  // enabled as it was drawn
    EXPECT_FALSE(dlg_->IsBusy());
    {
        const qel::platform::CriticalSectionLock guard(Record(0).lock);
        EXPECT_EQ(Record(0).state, CpuState::SelectingTim);
        Record(0).state = CpuState::Ready;
    }
}

}  // namespace
