/*
 * Draws the Advanced page: the usage lines, a vertical usage bar, a flash-map strip with a legend,
 * and the erase button. Populate reads the current record under its lock and passes the figures to
 * UsageOf and FlashMapOf. The segments go to CFlashMap, which keeps no spans. It recomputes them
 * with LayOutFlashMap for every paint, hover and widened check, so the drawing, the tooltip and
 * the scale note always agree for the strip's current width. The map and the legend take their
 * colours from FlashMapColour and FlashMapHatch, so the two look the same. Erase marks the record
 * Busy before it starts the engine's erase.
 */
#include "tool/DlgAdvanced.h"

#include "tool/KovraIcons.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

QColor FlashMapColour(const FlashSegment& segment) {
    switch (segment.kind) {
        case SegmentKind::System:
            return QColor("#6b7785");
        case SegmentKind::Bitstream:
            return QColor("#d98c2b");
        case SegmentKind::Dynamics:
            return QColor("#2e9d48");
        case SegmentKind::User: {
            // Neighbouring user blocks in two shades of blue.
            return segment.userIndex % 2 ? QColor("#5b8fd1") : QColor("#2f63a8");
        }
        case SegmentKind::Free:
            break;
    }
    return QColor("#f4f4f4");
}

QBrush FlashMapHatch() {
    // The hatch is semi-transparent and laid over the kind's colour, so a changed block still
    // shows what kind it is.
    return QBrush(QColor(255, 230, 80, 200), Qt::BDiagPattern);
}

namespace {

// A legend entry: a swatch drawn as the map draws the kind, and its name.
QWidget* LegendEntry(const FlashSegment& sample, const QString& text, QWidget* parent) {
    QPixmap swatch(14, 12);
    swatch.fill(FlashMapColour(sample));
    QPainter painter(&swatch);
    if (sample.modified)
        painter.fillRect(swatch.rect(), FlashMapHatch());
    painter.setPen(QColor("#8a8a8a"));
    // With a one-pixel pen, drawRect covers one pixel past the rect's right and bottom. The -1
    // adjustment keeps the border inside the 14×12 swatch.
    painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    painter.end();
    auto* entry = new QWidget(parent);
    auto* icon = new QLabel(entry);
    icon->setPixmap(swatch);
    auto* label = new QLabel(text, entry);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(3);
    row->addWidget(icon);
    row->addWidget(label);
    return entry;
}

}  // namespace

CFlashMap::CFlashMap(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("flashMap"));
    // The height is fixed by the size policy. The 30-pixel minimum leaves room for the strip's 9
    // pixels of vertical insets.
    setMinimumHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CFlashMap::SetMap(std::vector<FlashSegment> segments, uint32_t flashSize) {
    segments_ = std::move(segments);
    flashSize_ = flashSize;
    // Only the segments and the size are stored. Spans are recomputed from the width at paint
    // time, so a resize needs no new SetMap.
    update();
}

QRect CFlashMap::Strip() const {
    // The insets are 1 left, 4 top, 2 right and 5 bottom: a widget 300 wide gives a strip 297
    // wide. The extra right and bottom pixel holds the frame that paintEvent draws.
    return rect().adjusted(1, 4, -2, -5);
}

std::vector<SegmentSpan> CFlashMap::Spans() const {
    return LayOutFlashMap(segments_, flashSize_, Strip().width(), kMinimumBlockPixels);
}

bool CFlashMap::AnyWidened() const {
    const std::vector<SegmentSpan> spans = Spans();
    return std::any_of(spans.begin(), spans.end(), [](const SegmentSpan& s) { return s.widened; });
}

int CFlashMap::SegmentAt(int x) const {
    // By what is drawn, so that the tooltip names the block under the mouse.
    const QRect strip = Strip();
    // right() is inclusive, so the strip's last pixel column still counts.
    if (x < strip.left() || x > strip.right())
        return -1;
    const std::vector<SegmentSpan> spans = Spans();
    for (size_t i = 0; i < spans.size(); ++i) {
        const int left = strip.left() + spans[i].left;
        if (x >= left && x < left + spans[i].width)
            return static_cast<int>(i);
    }
    // An x inside the strip that no span covers, such as the last pixel after rounding, falls to
    // the last segment. With no segments it returns -1, and the tip is hidden.
    return spans.empty() ? -1 : static_cast<int>(spans.size()) - 1;
}

void CFlashMap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect strip = Strip();
    painter.fillRect(strip, QColor("#f4f4f4"));
    // Clipping is needed because LayOutFlashMap may place spans past the strip's end when many
    // small blocks are widened.
    painter.setClipRect(strip);
    const std::vector<SegmentSpan> spans = Spans();
    for (size_t i = 0; i < spans.size(); ++i) {
        // segments_[i] matches spans[i] because LayOutFlashMap emits exactly one span per segment,
        // in order.
        const FlashSegment& s = segments_[i];
        const QRect box(strip.left() + spans[i].left, strip.top(), spans[i].width, strip.height());
        painter.fillRect(box, FlashMapColour(s));
        if (s.modified) {
            // Changed blocks are hatched until they are written.
            painter.fillRect(box, FlashMapHatch());
        }
        if (s.kind != SegmentKind::Free) {
            painter.setPen(QColor(255, 255, 255, 160));
            // A faint white line on each block's last pixel column separates neighbours of the
            // same colour.
            painter.drawLine(box.topRight(), box.bottomRight());
        }
    }
    // Clipping is turned off before the frame is drawn, because the frame reaches one pixel past
    // the strip.
    painter.setClipping(false);
    painter.setPen(QColor("#8a8a8a"));
    painter.drawRect(strip);
}

bool CFlashMap::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = SegmentAt(help->pos().x());
        if (index >= 0)
            QToolTip::showText(help->globalPos(),
                               QString::fromStdString(SegmentTip(segments_[index])), this);
        else
            QToolTip::hideText();
        // The event is consumed even when no tip is shown, so QWidget's own tooltip handling never
        // runs for the map.
        return true;
    }
    return QWidget::event(event);
}

CDlgAdvanced::CDlgAdvanced(IKovraPageContext& context, QWidget* parent)
    : CKovraEnginePage(context, parent) {
    // The screenshot test finds the page by this object name.
    setObjectName(QStringLiteral("pageAdvanced"));
    auto* usage = new QGroupBox(QStringLiteral("Flash usage"), this);
    total_ = new QLabel(usage);
    total_->setObjectName(QStringLiteral("labelTotal"));
    used_ = new QLabel(usage);
    used_->setObjectName(QStringLiteral("labelUsed"));
    unused_ = new QLabel(usage);
    unused_->setObjectName(QStringLiteral("labelUnused"));
    percent_ = new QLabel(usage);
    percent_->setObjectName(QStringLiteral("labelPercentUsed"));
    bar_ = new QProgressBar(usage);
    bar_->setObjectName(QStringLiteral("barUsage"));
    bar_->setOrientation(Qt::Vertical);
    // The range 0–100 matches UsageView::percent.
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(18);
    auto* icon = new QLabel(usage);
    icon->setPixmap(TreeImagePixmap(TreeImage::Root)
                        .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    map_ = new CFlashMap(usage);

    auto* lines = new QVBoxLayout;
    for (QLabel* line : {total_, used_, unused_, percent_}) lines->addWidget(line);
    lines->addStretch(1);
    auto* barColumn = new QVBoxLayout;
    barColumn->addWidget(new QLabel(QStringLiteral("100 %"), usage), 0, Qt::AlignHCenter);
    barColumn->addWidget(bar_, 1, Qt::AlignHCenter);
    barColumn->addWidget(new QLabel(QStringLiteral("0 %"), usage), 0, Qt::AlignHCenter);
    auto* grid = new QGridLayout(usage);
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    grid->addLayout(lines, 0, 1);
    grid->addLayout(barColumn, 0, 2);
    grid->addWidget(map_, 1, 0, 1, 3);
    auto* legend = new QWidget(usage);
    legend->setObjectName(QStringLiteral("flashMapLegend"));
    auto* legendRow = new QHBoxLayout(legend);
    legendRow->setContentsMargins(0, 0, 0, 0);
    legendRow->setSpacing(0);
    // These segments exist only to give the legend the same colours and hatch that the map uses.
    const auto sample = [](SegmentKind kind, int userIndex = -1, bool modified = false) {
        FlashSegment s;
        s.kind = kind;
        s.userIndex = userIndex;
        s.modified = modified;
        return s;
    };
    legendRow->addWidget(
        LegendEntry(sample(SegmentKind::System), QStringLiteral("System"), legend));
    legendRow->addWidget(
        LegendEntry(sample(SegmentKind::Bitstream), QStringLiteral("Bitstream"), legend));
    legendRow->addWidget(
        LegendEntry(sample(SegmentKind::Dynamics), QStringLiteral("Dynamic values"), legend));
    legendRow->addWidget(
        LegendEntry(sample(SegmentKind::User, 0), QStringLiteral("User blocks"), legend));
    legendRow->addWidget(LegendEntry(sample(SegmentKind::Free), QStringLiteral("Free"), legend));
    // The "Not yet written" sample is user block 0 with the hatch laid over it.
    legendRow->addWidget(
        LegendEntry(sample(SegmentKind::User, 0, true), QStringLiteral("Not yet written"), legend));
    legendRow->addStretch(1);
    grid->addWidget(legend, 2, 0, 1, 3);
    // QString::arg replaces every %1, so the one argument fills both places.
    scaleNote_ = new QLabel(
        QStringLiteral("Blocks smaller than %1 pixels are drawn %1 pixels wide, so the map "
                       "is not to scale for them; hover over a block for its size.")
            .arg(kMinimumBlockPixels),
        usage);
    scaleNote_->setObjectName(QStringLiteral("labelMapScale"));
    scaleNote_->setWordWrap(true);
    // The note stays hidden until the map has a widened block; UpdateScaleNote decides.
    scaleNote_->hide();
    grid->addWidget(scaleNote_, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    erase_ = new QPushButton(QStringLiteral("Erase Flash"), this);
    erase_->setObjectName(QStringLiteral("buttonErase"));
    erase_->setAutoDefault(false);
    auto* eraseText = new QLabel(QStringLiteral("Set every bit in the flash to '1'.  This "
                                                "operation might take a long time to complete."),
                                 this);
    eraseText->setWordWrap(true);
    auto* eraseRow = new QHBoxLayout;
    eraseRow->addWidget(erase_);
    eraseRow->addWidget(eraseText, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(usage, 1);
    layout->addLayout(eraseRow);

    connect(erase_, &QPushButton::clicked, this, &CDlgAdvanced::OnErase);
}

void CDlgAdvanced::Populate() {
    CpuRecord* current = Current();
    // With no current record, the page keeps whatever it showed last.
    if (!current)
        return;
    // The lock is held while the record's fields are read, because engine threads change the
    // record.
    const qel::platform::CriticalSectionLock guard(current->lock);
    const UsageView view = UsageOf(current->dataRead, current->flashSize, current->usedSize);
    total_->setText(QString::fromStdString(view.total));
    used_->setText(QString::fromStdString(view.used));
    unused_->setText(QString::fromStdString(view.unused));
    // When the flash size is 0, the percentage line and the bar keep their previous values, while
    // the other lines are still updated.
    if (view.percentKnown) {
        percent_->setText(QString::fromStdString(view.percentLine));
        bar_->setValue(view.percent);
    }
    // Data that has not been read gives an empty map, which paints only the background and frame.
    map_->SetMap(current->dataRead ? FlashMapOf(current->chain, current->flashSize)
                                   : std::vector<FlashSegment>{},
                 current->flashSize);
    // The note is updated after SetMap, because whether any block is widened depends on the new
    // segments.
    UpdateScaleNote();
}

void CDlgAdvanced::UpdateScaleNote() {
    scaleNote_->setVisible(map_->AnyWidened());
}

void CDlgAdvanced::resizeEvent(QResizeEvent* event) {
    CKovraEnginePage::resizeEvent(event);
    UpdateScaleNote();  // a narrower map may widen more blocks
}

void CDlgAdvanced::EnableDialog(bool enable) {
    // The map, the legend and the scale note are not in this list, so they stay enabled.
    for (QWidget* control :
         std::initializer_list<QWidget*>{erase_, bar_, total_, used_, unused_, percent_})
        control->setEnabled(enable);
}

void CDlgAdvanced::OnErase() {
    CpuRecord* current = Current();
    if (!current)
        return;
    {
        const qel::platform::CriticalSectionLock guard(current->lock);
        // Erase starts only from Ready, so a second click while the record is Busy does nothing.
        // The lock is released before the state is changed.
        if (current->state != CpuState::Ready)
            return;
    }
    // The record is made Busy, and the UI refreshed, before Erase is called, so the page shows the
    // busy state while the erase runs.
    context_.Core().SetCpuState(*current, CpuState::Busy);
    context_.UpdateUI();
    current->flash->Erase();  // the outcome arrives as its finish notice
}
