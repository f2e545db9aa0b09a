/*
 * Builds the General page: a TIM type list, a Bootloader box and an FPGA bitstream box, each box a
 * read-only text with a status icon and Standard and Browse buttons. Populate reads the current
 * processor's record under its lock and fills the boxes, the intact-block note and the selected
 * type. The buttons hand their work to the processor's flash object, mostly through Guarded, and
 * choosing a type asks the core to select it. The icons are drawn in code on a transparent canvas,
 * and EngineText fetches path texts from the engine, growing its buffer once when the engine asks
 * for more room.
 */
#include "tool/DlgTarg.h"

#include "tool/IntactBlockSaver.h"
#include "tool/KovraIcons.h"
#include "tool/TargRules.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <stdexcept>

namespace {

// The TIM type list. Choosing a type reads the module's flash anew, so a
// choice must be deliberate: the list opened and an entry picked (click or
// Enter). A wheel notch over the closed list goes to the page; a key that
// would step or search through it opens it instead.
class CTimTypeCombo : public QComboBox {
  public:
    using QComboBox::QComboBox;

  protected:
    // Ignoring the wheel event lets it propagate to the parent, so scrolling the page over the
    // closed list never changes the type.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                // Keys that would step the selection open the popup instead, and moving inside the
                // popup does not choose anything yet.
                showPopup();
                event->accept();
                return;
            default:
                break;
        }
        // A printable character without Ctrl or Alt would start a keyboard search, so it opens the
        // popup too; Ctrl and Alt combinations, Tab, Escape and other keys go to the base handler.
        if (!event->text().isEmpty() && event->text().at(0).isPrint() &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            showPopup();
            event->accept();
            return;
        }
        QComboBox::keyPressEvent(event);
    }
};

// Both status icons are 24 pixels square, and the tick and the wrench are drawn at that size.
constexpr int kStatusIconSize = 24;
// kPathBuffer is the first buffer size EngineText offers; kBufferTooSmall is the engine error code
// that makes it retry with the size it was given.
constexpr uint32_t kPathBuffer = 260;
constexpr uint32_t kBufferTooSmall = 21;

QImage Canvas(int size) {
    // Premultiplied ARGB filled transparent, so everything outside the drawn shapes is
    // see-through.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A green tick on a light disc: the flash holds what the box shows.
QPixmap TickPixmap(int size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid scaled to the requested size: at 48 pixels each unit is 2 pixels.
    painter.scale(size / 24.0, size / 24.0);
    painter.setPen(QPen(QColor("#1f9a3a"), 1.2));
    painter.setBrush(QColor("#e3f4e6"));
    painter.drawEllipse(QRectF(1, 1, 22, 22));
    painter.setPen(QPen(QColor("#1f9a3a"), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(6.5, 12.5);
    tick.lineTo(10.5, 16.5);
    tick.lineTo(17.5, 7.5);
    // The brush is dropped so the open tick path is only stroked, not filled.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
    painter.end();
    return QPixmap::fromImage(image);
}

// A yellow wrench: changed and not yet written.
QPixmap WrenchPixmap(int size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 24.0, size / 24.0);
    // The origin moves to the centre and turns 45 degrees, so the wrench, drawn upright around the
    // origin, lies diagonally.
    painter.translate(12, 12);
    painter.rotate(45);
    painter.setPen(QPen(QColor("#8f6a00"), 1));
    painter.setBrush(QColor("#f2c230"));
    QPainterPath handle;
    handle.addRoundedRect(QRectF(-2.4, -2, 4.8, 13), 2, 2);
    QPainterPath jaw;
    jaw.addEllipse(QPointF(0, -5.5), 5.8, 5.8);
    QPainterPath gap;
    gap.addRect(QRectF(-2, -12.5, 4, 7.5));
    // The handle joined with the jaw disc, minus the narrow rectangle through the top of the disc,
    // leaves an open jaw as one filled outline.
    painter.drawPath(handle.united(jaw).subtracted(gap));
    painter.end();
    return QPixmap::fromImage(image);
}

// A magnifier over a page of text.
QPixmap MagnifierPixmap(int size) {
    QImage image = Canvas(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // This icon uses a 32-unit grid, so MagnifierPixmap(32) draws it at one unit per pixel.
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(QPen(QColor("#7c8794"), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(3.5, 2.5, 17, 22));
    painter.setPen(QPen(QColor("#b8bec6"), 1.4));
    for (int i = 0; i < 5; ++i)
        painter.drawLine(QPointF(6.5, 7 + i * 3.5), QPointF(17.5, 7 + i * 3.5));
    painter.setPen(QPen(QColor("#5a4a3a"), 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(22.5, 22.5), QPointF(29, 29));
    painter.setPen(QPen(QColor("#2f63a8"), 2.4));
    painter.setBrush(QColor(180, 215, 250, 170));
    painter.drawEllipse(QPointF(17, 17), 7, 7);
    painter.end();
    return QPixmap::fromImage(image);
}

// A text from one of the engine's getters. The 260 bytes a Windows path
// takes are too few for some paths here: the size the engine asks for is
// given when it says so.
template <class Getter>
std::string EngineText(Getter&& get) {
    std::string buffer(kPathBuffer, '\0');
    uint32_t size = kPathBuffer;
    // The getter receives the buffer and its size by pointer, so after a too-small failure size
    // holds the length the engine asks for.
    try {
        get(buffer.data(), &size);
    } catch (const CFlashExc& e) {
        // Any other error, or a too-small error that asks for no more than the buffer already has,
        // is rethrown unchanged.
        if (e.code != kBufferTooSmall || size <= buffer.size())
            throw;
        // For example, a 300-byte path fails with size set to 300, the buffer grows to 300 bytes,
        // and any exception from the second call propagates.
        buffer.assign(size, '\0');
        get(buffer.data(), &size);
    }
    // c_str stops at the first NUL, so the returned string has the text's length, not the
    // buffer's.
    return buffer.c_str();
}

}  // namespace

// ---------------------------------------------------------------- companions

CStatusIcon::CStatusIcon(QWidget* parent) : QLabel(parent) {
    setFixedSize(kStatusIconSize, kStatusIconSize);
    QSizePolicy keep = sizePolicy();
    keep.setRetainSizeWhenHidden(true);  // the box does not move when it shows
    setSizePolicy(keep);
}

void CStatusIcon::SetState(int state) {
    // Drawn once each and shared by both boxes.
    static const QPixmap tick = TickPixmap(kStatusIconSize);
    static const QPixmap wrench = WrenchPixmap(kStatusIconSize);
    // Only 0 and 1 are known; any other state leaves the last pixmap, tooltip and state_ in place.
    if (state != 0 && state != 1)
        return;
    state_ = state;
    setPixmap(state == 0 ? tick : wrench);
    setToolTip(state == 0 ? QStringLiteral("Programmed in the flash")
                          : QStringLiteral("Changed, not yet written"));
}

CDlgTimInfo::CDlgTimInfo(const QString& name, const QString& comment, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dialogTimInfo"));
    setWindowTitle(QStringLiteral("TIM details"));
    auto* icon = new QLabel(this);
    // The program icon is shown at 32 pixels, top-aligned beside the name and the comment.
    icon->setPixmap(KovraIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto* nameLabel = new QLabel(name, this);
    nameLabel->setObjectName(QStringLiteral("labelTimName"));
    QFont bold = nameLabel->font();
    bold.setBold(true);
    nameLabel->setFont(bold);
    auto* commentLabel = new QLabel(comment, this);
    commentLabel->setObjectName(QStringLiteral("labelTimComment"));
    commentLabel->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* texts = new QVBoxLayout;
    texts->addWidget(nameLabel);
    texts->addWidget(commentLabel, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

CDlgSearching::CDlgSearching(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dialogSearching"));
    setWindowTitle(QStringLiteral("Searching ..."));
    // Non-modal, so OnFpgaStandard can show it and then carry on with the search on the same
    // thread.
    setModal(false);
    auto* icon = new QLabel(this);
    icon->setPixmap(MagnifierPixmap(32));
    icon->setAlignment(Qt::AlignTop);
    auto* line = new QLabel(
        QStringLiteral("Searching for the most appropriate bitstream file for this TIM"), this);
    auto* wait = new QLabel(QStringLiteral("Please wait ...."), this);
    auto* texts = new QVBoxLayout;
    texts->addWidget(line);
    texts->addWidget(wait);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(icon);
    layout->addLayout(texts, 1);
}

// ---------------------------------------------------------------- page

CDlgTarg::CDlgTarg(IKovraPageContext& context, QWidget* parent)
    : CKovraEnginePage(context, parent) {
    setObjectName(QStringLiteral("pageGeneral"));

    auto* timGroup = new QGroupBox(QStringLiteral("TIM type"), this);
    // The list uses the restricted combo above, so wheel and stepping keys cannot choose a type by
    // accident.
    timTypes_ = new CTimTypeCombo(timGroup);
    timTypes_->setObjectName(QStringLiteral("comboTimType"));
    timTypes_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    details_ = PageButton(QStringLiteral("&Details"), QStringLiteral("buttonDetails"), timGroup);
    auto* timRow = new QHBoxLayout;
    timRow->addWidget(timTypes_, 1);
    timRow->addWidget(details_);
    intact_ = new QLabel(timGroup);
    intact_->setObjectName(QStringLiteral("labelIntactBlocks"));
    intact_->setWordWrap(true);
    // The intact-blocks note and its button stay hidden until Populate finds a record they apply
    // to.
    intact_->hide();
    saveIntact_ =
        PageButton(QStringLiteral("&Save blocks..."), QStringLiteral("buttonSaveIntact"), timGroup);
    saveIntact_->hide();
    auto* intactRow = new QHBoxLayout;
    intactRow->addWidget(intact_, 1);
    intactRow->addWidget(saveIntact_, 0, Qt::AlignTop);
    auto* timColumn = new QVBoxLayout(timGroup);
    timColumn->addLayout(timRow);
    timColumn->addLayout(intactRow);

    // A box: the read-only text, its status icon and Standard / Browse.
    auto makeBox = [this](const QString& title, const QString& name, QPlainTextEdit*& text,
                          CStatusIcon*& icon, QPushButton*& standard, QPushButton*& browse) {
        // The lambda fills the caller's member pointers through its reference parameters, so both
        // boxes share one layout and get object names built from name, such as editBootloader and
        // buttonBitstreamBrowse.
        auto* group = new QGroupBox(title, this);
        text = new QPlainTextEdit(group);
        text->setObjectName(QStringLiteral("edit") + name);
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        icon = new CStatusIcon(group);
        icon->setObjectName(QStringLiteral("icon") + name);
        // Hidden until ShowBox has a state to show.
        icon->hide();
        standard = PageButton(QStringLiteral("&Standard"),
                              QStringLiteral("button") + name + QStringLiteral("Standard"), group);
        browse = PageButton(QStringLiteral("&Browse"),
                            QStringLiteral("button") + name + QStringLiteral("Browse"), group);
        auto* side = new QVBoxLayout;
        side->addWidget(icon, 0, Qt::AlignHCenter);
        side->addStretch(1);
        side->addWidget(standard);
        side->addWidget(browse);
        auto* row = new QHBoxLayout(group);
        row->addWidget(text, 1);
        row->addLayout(side);
        return group;
    };
    QGroupBox* bootGroup = makeBox(QStringLiteral("Bootloader"), QStringLiteral("Bootloader"),
                                   bootText_, bootIcon_, bootStandard_, bootBrowse_);
    QGroupBox* fpgaGroup = makeBox(QStringLiteral("FPGA bitstream"), QStringLiteral("Bitstream"),
                                   fpgaText_, fpgaIcon_, fpgaStandard_, fpgaBrowse_);
    // The bootloader text is capped at three lines plus 12 pixels of frame, and the bitstream box
    // takes the spare height through its stretch of 1.
    bootText_->setMaximumHeight(bootText_->fontMetrics().lineSpacing() * 3 + 12);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(timGroup);
    layout->addWidget(bootGroup);
    layout->addWidget(fpgaGroup, 1);

    // Starts with the tick, but the icon stays hidden until Populate shows it.
    bootIcon_->SetState(0);
    // Created once and reused by each Standard search.
    searching_ = new CDlgSearching(this);
    searching_->hide();

    // activated fires only when the user picks an entry, so the setCurrentIndex calls in Populate
    // and FillTimTypes never start a new read.
    connect(timTypes_, &QComboBox::activated, this, &CDlgTarg::OnTimTypeChosen);
    connect(details_, &QPushButton::clicked, this, &CDlgTarg::OnDetails);
    connect(bootStandard_, &QPushButton::clicked, this, &CDlgTarg::OnBootStandard);
    connect(bootBrowse_, &QPushButton::clicked, this, &CDlgTarg::OnBootBrowse);
    connect(fpgaStandard_, &QPushButton::clicked, this, &CDlgTarg::OnFpgaStandard);
    connect(fpgaBrowse_, &QPushButton::clicked, this, &CDlgTarg::OnFpgaBrowse);
    connect(saveIntact_, &QPushButton::clicked, this, &CDlgTarg::OnSaveIntact);
}

void CDlgTarg::FillTimTypes() {
    // Without a database the list is left as it was.
    const CQelTimInfo* database = context_.Core().Database();
    if (!database)
        return;
    timTypes_->clear();
    int none = 0;
    for (const TimTypeEntry& entry : TimTypeEntries(database)) {
        // The entry without a TIM record is the one selected at the end; if several lack one the
        // last wins, and if none does, index 0 is selected.
        if (!entry.tim)
            none = timTypes_->count();
        // Each item carries its entry's record pointer as an integer, which OnTimTypeChosen reads
        // back; the entry without a record carries 0.
        timTypes_->addItem(Qt6(entry.text),
                           QVariant::fromValue(reinterpret_cast<quintptr>(entry.tim)));
    }
    timTypes_->setCurrentIndex(none);
}

void CDlgTarg::ShowBox(QPlainTextEdit* edit, CStatusIcon* icon, const std::string& text, bool shown,
                       int state) {
    // The texts keep the line ends they were written with; the edit wants
    // plain ones.
    QString plain = Qt6(text);
    // For example, a text of a, CR LF, b becomes a, LF, b.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    edit->setPlainText(plain);
    // The state is set only for an icon that is shown; a hidden icon keeps its last state.
    if (shown)
        icon->SetState(state);
    icon->setVisible(shown);
}

void CDlgTarg::Populate() {
    CpuRecord* current = Current();
    if (!current)
        return;
    const qel::platform::CriticalSectionLock guard(current->lock);
    // -1 means no note, because the flash was not read or the chain is not the default one. 0
    // shows the note without the Save button, and any count above 0 shows both.
    const int intact = current->dataRead && current->defaultChain ? current->intactBlocks : -1;
    intact_->setVisible(intact >= 0);
    saveIntact_->setVisible(intact > 0);
    if (intact == 0) {
        intact_->setText(
            QStringLiteral("The flash holds no valid chain of blocks, and no intact block."));
    } else if (intact > 0) {
        intact_->setText(QStringLiteral("The flash holds no valid chain of blocks, but %1 intact "
                                        "block(s) were found on it. Save them before you commit: "
                                        "the commit replaces them.")
                             .arg(intact));
    }
    if (!current->dataRead) {
        ShowBox(bootText_, bootIcon_, {}, false, 0);
        ShowBox(fpgaText_, fpgaIcon_, {}, false, 0);
        // The list is sorted: its first entry may be a TIM type.
        const int none = timTypes_->findData(QVariant::fromValue(quintptr{0}));
        // If no entry carries 0, the first entry is selected.
        timTypes_->setCurrentIndex(none >= 0 ? none : 0);
        return;
    }
    // BootLoaderBox and BitstreamBox decide each text and whether and how the icon shows; ShowBox
    // only applies the result.
    const StatusBox boot =
        BootLoaderBox(current->bootHeader, current->bootName, current->bootChanged);
    ShowBox(bootText_, bootIcon_, boot.text, boot.iconShown, boot.iconState);
    const StatusBox fpga =
        BitstreamBox(current->fpgaHeader, current->fpgaRecord.data(), current->fpgaChanged);
    ShowBox(fpgaText_, fpgaIcon_, fpga.text, fpga.iconShown, fpga.iconState);
    // If the TIM type is not known, the selection is left alone. Otherwise the entry texts are
    // matched by FindTimEntry against the database's name for the code, or against an empty name
    // when the database has none.
    if (current->timKnown) {
        const CQelTimInfo* database = context_.Core().Database();
        const char* name = database ? database->NameOf(current->timCode) : nullptr;
        std::vector<std::string> entries;
        for (int i = 0; i < timTypes_->count(); ++i)
            entries.push_back(timTypes_->itemText(i).toStdString());
        timTypes_->setCurrentIndex(FindTimEntry(entries, name ? name : ""));
    }
}

void CDlgTarg::EnableDialog(bool enable) {
    enabled_ = enable;
    // Details is not in this list, so it stays clickable whichever state is asked for.
    for (QWidget* control : std::initializer_list<QWidget*>{
             timTypes_, bootStandard_, bootBrowse_, fpgaStandard_, fpgaBrowse_, saveIntact_})
        control->setEnabled(enable);
}

void CDlgTarg::OnTimTypeChosen(int index) {
    // The entry without a TIM record carries 0, which comes back as a null record and is ignored.
    const auto* tim =
        reinterpret_cast<const CQelTimRecord*>(timTypes_->itemData(index).value<quintptr>());
    CpuRecord* current = Current();
    if (!tim || !current || !enabled_)
        return;
    // The selected type again reads the flash anew (after it changed behind
    // the tool's back, say); changes not yet written go only when confirmed.
    if (IsSelectedType(*current, *tim) && !context_.Core().ConfirmReread(*current))
        return;
    try {
        // SelectTim is given the chosen type's name; an engine failure is reported here and not
        // passed on.
        context_.Core().SelectTim(*current, tim->Name());
    } catch (const CFlashExc& e) {
        context_.ShowException(e);
    }
}

bool CDlgTarg::IsSelectedType(const CpuRecord& record, const CQelTimRecord& tim) const {
    const CQelTimInfo* database = context_.Core().Database();
    // The lock keeps dataRead and timCode consistent while they are compared.
    const qel::platform::CriticalSectionLock guard(record.lock);
    // A timCode of 0 counts as no type selected.
    if (!record.dataRead || record.timCode == 0 || !database)
        return false;
    const char* selected = database->NameOf(record.timCode);
    // The names are compared as strings, and a null name on either side counts as a different
    // type.
    return selected && tim.Name() && std::string(selected) == tim.Name();
}

void CDlgTarg::OnDetails() {
    CpuRecord* current = Current();
    const CQelTimInfo* database = context_.Core().Database();
    if (!current || !database)
        return;
    uint32_t code;
    {
        // The code is copied inside this scope, so the lock is released before the modal details
        // dialog opens.
        const qel::platform::CriticalSectionLock guard(current->lock);
        code = current->timCode;
    }
    try {
        const CQelTimRecord* tim = database->Find(code);
        if (!tim)
            return;  // no description for the module's TIM type: nothing to show
        const char* comment = tim->GetString("Comment", nullptr);
        CDlgTimInfo info(QString::fromUtf8(tim->Name()), QString::fromUtf8(comment ? comment : ""),
                         this);
        context_.Prompts().Exec(info);
    } catch (const TimExc&) {
        // A description without a comment shows nothing.
    }
}

void CDlgTarg::OnBootStandard() {
    // Standard hands SetBootLoader no path.
    Guarded([](IFFlash& flash) { flash.SetBootLoader(nullptr); });
}

void CDlgTarg::OnBootBrowse() {
    Guarded([this](IFFlash& flash) {
        // The browse dialog starts in the folder the engine reports for the bootloader.
        const std::string folder = EngineText(
            [&](char* buffer, uint32_t* size) { flash.GetBootloaderPath(buffer, size); });
        const QString path = context_.BrowseForFile(
            {}, "PathBrowseBootloader", Qt6(folder),
            {{QStringLiteral("Bootloader (*.out)"), {QStringLiteral("*.out")}}},
            QStringLiteral(".out"), QStringLiteral("Select file"));
        // An empty path means the browse was cancelled, and nothing changes.
        if (!path.isEmpty())
            flash.SetBootLoader(path.toStdString().c_str());
    });
}

void CDlgTarg::OnFpgaStandard() {
    CpuRecord* current = Current();
    // With no record, no flash object or a disabled page, the search does not start.
    if (!current || !current->flash || !enabled_)
        return;
    searching_->adjustSize();
    // Centres the dialog on the page: the page's centre in global coordinates, minus the dialog's
    // own centre, gives its top-left corner.
    searching_->move(mapToGlobal(rect().center()) - searching_->rect().center());
    searching_->show();
    // Painted before the search holds this thread; a click meanwhile waits.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    try {
        // As with the bootloader's Standard, no path is passed, and the call runs on this thread
        // while the dialog is up.
        current->flash->SetBitstream(nullptr);
    } catch (const CFlashExc& e) {
        // The dialog is hidden before the error is shown, so the two never appear at once.
        searching_->hide();
        context_.ShowException(e);
        return;
    }
    searching_->hide();
}

void CDlgTarg::OnSaveIntact() {
    Guarded([this](IFFlash& flash) {
        const QString folder =
            context_.Prompts().ChooseFolder(this, QStringLiteral("Save the intact blocks to"));
        // An empty folder means the choice was cancelled.
        if (folder.isEmpty())
            return;
        try {
            // SaveIntactBlocks returns the number of blocks it wrote; a runtime_error from it is
            // shown as an error message instead of being passed on.
            const int saved = SaveIntactBlocks(flash, folder.toStdString());
            context_.Prompts().Message(
                this, {QStringLiteral("%1 block(s) were saved to %2, each with its attributes in "
                                      "blocks.txt.")
                           .arg(saved)
                           .arg(folder)
                           .toStdString(),
                       "Intact blocks saved", KovraMessage::Icon::Information});
        } catch (const std::runtime_error& e) {
            context_.Prompts().Message(this, {e.what(), "Error", KovraMessage::Icon::Error});
        }
    });
}

void CDlgTarg::OnFpgaBrowse() {
    Guarded([this](IFFlash& flash) {
        BlockHeader header{};
        std::vector<uint8_t> record(FPGA_RECORD_SIZE, 0);
        // The current FPGA block's record supplies the file name offered in the dialog.
        flash.GetFpgaBlock(&header, record.data());
        const std::string name = FpgaFileName(record.data());
        // When BitstreamBrowseStart yields no start, the engine's bitstream path is used instead.
        std::string start = BitstreamBrowseStart(name, {});
        if (start.empty())
            start = EngineText(
                [&](char* buffer, uint32_t* size) { flash.GetBitstreamPath(buffer, size); });
        // The filters offer bitstream files or all files, with *.sbf as the default extension; an
        // empty path leaves the bitstream unchanged.
        const QString path = context_.BrowseForFile(
            Qt6(name), "PathBrowseFpga", Qt6(start),
            {{QStringLiteral("Bitstream (*.bit, *.dat, *.sbf)"),
              {QStringLiteral("*.bit"), QStringLiteral("*.dat"), QStringLiteral("*.sbf")}},
             {QStringLiteral("All files (*.*)"), {QStringLiteral("*")}}},
            QStringLiteral("*.sbf"), QStringLiteral("Select file"));
        if (!path.isEmpty())
            flash.SetBitstream(path.toStdString().c_str());
    });
}
