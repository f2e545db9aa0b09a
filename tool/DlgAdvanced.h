// The Advanced page: how much of the current processor's flash is used, as
// four lines, a vertical bar and a map of the chain along the flash, and
// Erase Flash.
#pragma once

#include "tool/AdvancedRules.h"
#include "tool/KovraPage.h"

#include <vector>

class QBrush;
class QColor;
class QLabel;
class QProgressBar;
class QPushButton;

// Narrower than this a block could not be seen or pointed at.
inline constexpr int kMinimumBlockPixels = 3;

// The colours the map and its legend give a segment, and the hatching of
// blocks not yet written.
QColor FlashMapColour(const FlashSegment& segment);
QBrush FlashMapHatch();

// The chain drawn to scale along the flash, one segment per block, with a
// tooltip per segment; a block too small to be seen is drawn
// kMinimumBlockPixels wide.
class CFlashMap : public QWidget {
    Q_OBJECT
  public:
    explicit CFlashMap(QWidget* parent = nullptr);
    void SetMap(std::vector<FlashSegment> segments, uint32_t flashSize);
    const std::vector<FlashSegment>& Segments() const { return segments_; }
    // Where each segment is drawn, from the strip's left edge.
    std::vector<SegmentSpan> Spans() const;
    // Some block is drawn wider than its share of the flash.
    bool AnyWidened() const;
    // The segment drawn at x, or -1.
    int SegmentAt(int x) const;
    QSize sizeHint() const override { return {300, 34}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    QRect Strip() const;
    std::vector<FlashSegment> segments_;
    uint32_t flashSize_ = 0;
};

class CDlgAdvanced : public CKovraEnginePage {
    Q_OBJECT
  public:
    explicit CDlgAdvanced(IKovraPageContext& context, QWidget* parent = nullptr);
    void Populate() override;
    void EnableDialog(bool enable) override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OnErase();
    void UpdateScaleNote();

    QLabel* unused_ = nullptr;
    QLabel* used_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* percent_ = nullptr;
    QPushButton* erase_ = nullptr;
    QProgressBar* bar_ = nullptr;
    CFlashMap* map_ = nullptr;
    QLabel* scaleNote_ = nullptr;
};
