/*
 * Shows the current processor's user blocks in a list and lets the user add, insert, edit, delete,
 * verify, update, reorder and boot-flag them. Populate rebuilds the rows from the CpuRecord under
 * its lock, while every action on the flash goes through Run, which hands a CUserBlockActions to
 * Guarded and can pause the core's flash callbacks for the length of a batch. CAcceptListCtrl
 * turns dropped files, the Delete key and its own row drag into signals that the page handles. The
 * page keeps two selection notions: selected_, the row last clicked or made current, and
 * SelectedRows, the full sorted selection. enabled_ combines the caller's request with whether the
 * processor has been read.
 */
#include "tool/DlgUserBlocks.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The local files among what was dropped.
QStringList LocalFiles(const QMimeData* data) {
    // Null data, data without URLs and URLs that are not local files all add nothing, so an empty
    // result means there is nothing to accept.
    QStringList files;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
    return files;
}

// A transparent base, so any pixel a picture leaves unpainted shows the row's own background.
QPixmap Blank16() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Fills a 13×13 rounded square inside the 16×16 pixmap, then centres the letter in white, bold at
// 11 pixels, over it.
void DrawLetter(QPainter& painter, const QColor& colour, const QString& letter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 16, 15), Qt::AlignCenter, letter);
}

// The type column's pictures: a coloured cube, a window, a data sheet, a
// letter S and a letter u.
QPixmap TypePicture(BlockTypeImage image) {
    // Every case starts from the transparent base, so an enum value the switch does not list
    // yields an empty picture rather than garbage.
    QPixmap pixmap = Blank16();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (image) {
        case BlockTypeImage::Program: {
            // Three faces of the cube share the centre vertex (8, 7.5): red on top, blue on the
            // left, green on the right, all outlined with the same dark pen.
            const QPointF top[] = {{8, 1.5}, {14.5, 4.5}, {8, 7.5}, {1.5, 4.5}};
            const QPointF left[] = {{1.5, 4.5}, {8, 7.5}, {8, 14.5}, {1.5, 11.5}};
            const QPointF right[] = {{8, 7.5}, {14.5, 4.5}, {14.5, 11.5}, {8, 14.5}};
            painter.setPen(QPen(QColor("#24364f"), 0.8));
            painter.setBrush(QColor("#e25b4b"));
            painter.drawPolygon(top, 4);
            painter.setBrush(QColor("#4f8fd6"));
            painter.drawPolygon(left, 4);
            painter.setBrush(QColor("#5cb85c"));
            painter.drawPolygon(right, 4);
            break;
        }
        case BlockTypeImage::Application:
            painter.setPen(QPen(QColor("#24364f"), 1));
            painter.setBrush(Qt::white);
            painter.drawRect(QRectF(1.5, 2.5, 13, 11));
            painter.fillRect(QRectF(2, 3, 12, 3), QColor("#2f63a8"));
            painter.fillRect(QRectF(4, 8, 5, 1.2), QColor("#6b7785"));
            painter.fillRect(QRectF(4, 10.5, 8, 1.2), QColor("#6b7785"));
            break;
        case BlockTypeImage::RawData: {
            QPainterPath sheet;
            sheet.moveTo(3.5, 1.5);
            sheet.lineTo(10, 1.5);
            sheet.lineTo(12.5, 4);
            sheet.lineTo(12.5, 14.5);
            sheet.lineTo(3.5, 14.5);
            sheet.closeSubpath();
            painter.setPen(QPen(QColor("#6b7785"), 1));
            painter.setBrush(Qt::white);
            painter.drawPath(sheet);
            // y takes the values 5, 7, 9 and 11, giving four grey text lines on the sheet.
            for (int y = 5; y <= 12; y += 2)
                painter.fillRect(QRectF(5, y, 6, 0.9), QColor("#9aa5b1"));
            break;
        }
        case BlockTypeImage::SRecord:
            DrawLetter(painter, QColor("#8e44ad"), QStringLiteral("S"));
            break;
        case BlockTypeImage::Unknown:
            DrawLetter(painter, QColor("#7f8c8d"), QStringLiteral("u"));
            break;
    }
    return pixmap;
}

// The state picture: a yellow flag for the block the boot loader starts.
QPixmap FlagPicture() {
    QPixmap pixmap = Blank16();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor("#5a4a1a"), 1.2));
    painter.drawLine(QPointF(3.5, 1.5), QPointF(3.5, 14.5));
    const QPointF cloth[] = {{4, 2}, {14, 4.5}, {4, 8}};
    painter.setPen(QPen(QColor("#b8860b"), 0.8));
    painter.setBrush(QColor("#ffd21f"));
    painter.drawPolygon(cloth, 3);
    return pixmap;
}

// The state picture and the type picture side by side, as the list shows them.
QIcon RowIcon(BlockTypeImage image, bool flagged) {
    // 34 pixels wide: the flag takes x 0–15, two pixels are left empty, and the type picture takes
    // x 18–33. Unflagged rows keep the left slot empty, so type pictures line up down the column.
    QPixmap pixmap(34, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (flagged)
        painter.drawPixmap(0, 0, FlagPicture());
    painter.drawPixmap(18, 0, TypePicture(image));
    painter.end();
    return QIcon(pixmap);
}

// Item i is filled from BlockTypeIndex i, so a combo's currentIndex can be cast straight back to
// the enum, as both Properties methods do.
QComboBox* TypeCombo(QWidget* parent, const char* (*text)(BlockTypeIndex)) {
    auto* combo = new QComboBox(parent);
    for (int i = 0; i < kBlockTypeCount; ++i)
        combo->addItem(QLatin1String(text(static_cast<BlockTypeIndex>(i))));
    return combo;
}

// Only the maximum width is capped; the object name is set from the given text.
QLineEdit* NumberEdit(QWidget* parent, const char* name, int width) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaximumWidth(width);
    return edit;
}

}  // namespace

// ---------------------------------------------------------------- the list

CAcceptListCtrl::CAcceptListCtrl(QWidget* parent) : QTreeWidget(parent) {
    // Files from outside only: blocks are moved by the list's own drag.
    setAcceptDrops(true);
    // A tree widget receives drops on its viewport, so the viewport must accept them as well.
    viewport()->setAcceptDrops(true);
}

// Drags carrying no local file, or arriving while the list is not accepting, are refused from the
// start.
void CAcceptListCtrl::dragEnterEvent(QDragEnterEvent* event) {
    if (accepting_ && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// The same test is repeated for every move, because ignoring a move event marks that position as
// one where nothing can be dropped.
void CAcceptListCtrl::dragMoveEvent(QDragMoveEvent* event) {
    if (accepting_ && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

// accepting_ is checked once more at drop time, since SetAccepting can switch it off while a drag
// is under way.
void CAcceptListCtrl::dropEvent(QDropEvent* event) {
    const QStringList files = LocalFiles(event->mimeData());
    if (!accepting_ || files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The point is in viewport coordinates, which is what OnDrop's itemAt expects.
    emit FilesDropped(event->position().toPoint(), files);
}

// Delete is handed to the page as a signal; every other key keeps the tree's usual handling.
void CAcceptListCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        emit DeletePressed();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

// Reorders rows with plain mouse events instead of Qt drag and drop. A left press on a row records
// that row, a move past the drag distance starts carrying a snapshot of the row, and the release
// ends it through EndDrag. A press on empty space records -1, so no drag can start from it.
bool CAcceptListCtrl::viewportEvent(QEvent* event) {
    const auto rowAt = [this](const QPoint& at) {
        QTreeWidgetItem* item = itemAt(at);
        return item ? indexOfTopLevelItem(item) : -1;
    };
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Presses are tracked only for the left button and only while the list is accepting;
            // otherwise pressed_ stays -1 from the previous release.
            if (mouse->button() == Qt::LeftButton && accepting_) {
                pressed_ = rowAt(mouse->position().toPoint());
                pressPoint_ = mouse->position().toPoint();
            }
            break;
        }
        case QEvent::MouseMove: {
            // No row was pressed, so the move goes to the tree unchanged.
            if (pressed_ < 0)
                break;
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (!dragging_) {
                // With a drag distance of 10, moving 4 right and 5 down gives a Manhattan length
                // of 9, which still counts as a click.
                if ((at - pressPoint_).manhattanLength() < QApplication::startDragDistance())
                    break;
                dragging_ = true;
                dragImage_ = new QLabel(viewport());
                // The label is a snapshot of the pressed row grabbed from the viewport. Because it
                // is transparent for mouse events, moves and the release still reach the viewport
                // underneath it.
                dragImage_->setPixmap(viewport()->grab(visualItemRect(topLevelItem(pressed_))));
                dragImage_->setWindowOpacity(0.7);
                dragImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
                dragImage_->adjustSize();
                dragImage_->show();
            }
            // Keeps the carried image just below and to the right of the pointer.
            dragImage_->move(at + QPoint(8, 4));
            // The row under the pointer becomes current and so marks where the block would land.
            if (QTreeWidgetItem* under = itemAt(at))
                setCurrentItem(under);
            // Once a drag has started, moves are consumed, so the tree's own mouse handling does
            // not also act on them.
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                break;
            // A release that ends a drag is consumed. A plain click clears the press and passes
            // on, so the tree can select the row.
            if (dragging_) {
                EndDrag(mouse->position().toPoint());
                return true;
            }
            pressed_ = -1;
            break;
        }
        default:
            break;
    }
    return QTreeWidget::viewportEvent(event);
}

// All drag state is cleared before the target is looked up, so nothing is left over even when no
// move is emitted. Dropping on empty space or on the starting row emits nothing; carrying row 2
// onto row 0 emits BlockMoved(2, 0).
void CAcceptListCtrl::EndDrag(const QPoint& at) {
    const int from = pressed_;
    delete dragImage_;
    dragImage_ = nullptr;
    dragging_ = false;
    pressed_ = -1;
    QTreeWidgetItem* target = itemAt(at);
    const int to = target ? indexOfTopLevelItem(target) : -1;
    if (to >= 0 && to != from)
        emit BlockMoved(from, to);
}

// ---------------------------------------------------------------- add dialog

CDlgBlockAdd::CDlgBlockAdd(const QString& folder, QWidget* parent)
    : QFileDialog(parent, QStringLiteral("Select the file to add"), folder) {
    setObjectName(QStringLiteral("dialogBlockAdd"));
    // The panel is added into the dialog's own layout below, which only a non-native dialog has.
    setOption(QFileDialog::DontUseNativeDialog);
    // The filters' own texts name their patterns the way users know them.
    setOption(QFileDialog::HideNameFilterDetails);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    // The first filter, all files, is the one selected when the dialog opens.
    setNameFilters({QStringLiteral("All files (*.*) (*)"),
                    QStringLiteral("Executable files(*.app, *.out) (*.app *.out)")});

    auto* panel = new QGroupBox(QStringLiteral("Add as type"), this);
    type_ = TypeCombo(panel, AddDialogTypeText);
    type_->setObjectName(QStringLiteral("comboAddType"));
    bootable_ = new QCheckBox(QStringLiteral("Bootable"), panel);
    bootable_->setObjectName(QStringLiteral("checkBootable"));
    bigEndian_ = new QCheckBox(QStringLiteral("Bigendian"), panel);
    bigEndian_->setObjectName(QStringLiteral("checkBigEndian"));
    id_ = NumberEdit(panel, "editId", 100);
    major_ = NumberEdit(panel, "editMajor", 40);
    minor_ = NumberEdit(panel, "editMinor", 40);
    auto* version = new QHBoxLayout;
    version->addWidget(major_);
    version->addWidget(new QLabel(QStringLiteral("."), panel));
    version->addWidget(minor_);
    version->addStretch(1);
    auto* form = new QGridLayout(panel);
    form->addWidget(type_, 0, 0, 1, 2);
    form->addWidget(bootable_, 1, 0);
    form->addWidget(bigEndian_, 1, 1);
    form->addWidget(new QLabel(QStringLiteral("ID"), panel), 0, 2);
    form->addWidget(id_, 0, 3);
    form->addWidget(new QLabel(QStringLiteral("Version"), panel), 1, 2);
    form->addLayout(version, 1, 3);
    // The non-native dialog lays itself out as a grid, and the panel is appended as a new row
    // spanning every column. If the layout is not a grid, the panel is never placed.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(panel, grid->rowCount(), 0, 1, grid->columnCount());

    connect(type_, &QComboBox::currentIndexChanged, this, &CDlgBlockAdd::OnTypeChanged);
    // currentChanged fires as the user highlights files, so the type is guessed again for each
    // highlighted file.
    connect(this, &QFileDialog::currentChanged, this, &CDlgBlockAdd::ChooseFile);
    // A path typed or pasted never passes through currentChanged: the
    // dialog's answer is guessed from unless it was guessed from already
    // (a type picked by hand after that guess stays).
    connect(this, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (file != guessedFrom_)
            ChooseFile(file);
        chosen_ = file;
    });
    // The combo is already at index 0 after its items are added, so setting it again emits
    // nothing; hence the direct OnTypeChanged call.
    type_->setCurrentIndex(0);
    OnTypeChanged(0);
}

// A disabled box keeps its check mark, and Properties still reads it.
void CDlgBlockAdd::OnTypeChanged(int index) {
    const PanelState state = PanelStateOf(static_cast<BlockTypeIndex>(index));
    bootable_->setEnabled(state.bootableEnabled);
    bigEndian_->setEnabled(state.bigEndianEnabled);
}

// guessedFrom_ records which path the type was guessed from, so fileSelected does not guess again
// and overwrite a type the user picked after the guess. A path without a dot leaves the type as it
// was.
void CDlgBlockAdd::ChooseFile(const QString& path) {
    chosen_ = path;
    guessedFrom_ = path;
    const std::string text = path.toStdString();
    if (HasDot(text))
        type_->setCurrentIndex(static_cast<int>(GuessTypeIndex(text)));
}

// The file falls back to the dialog's first selected file when nothing was chosen; with no
// selection either, value(0) gives an empty name. The result passes through AcceptedAddProperties
// before it is returned.
BlockProperties CDlgBlockAdd::Properties() const {
    BlockProperties block;
    block.type = static_cast<BlockTypeIndex>(type_->currentIndex());
    block.bootable = bootable_->isChecked();
    block.bigEndian = bigEndian_->isChecked();
    block.id = ReadBlockId(id_->text().toStdString());
    block.major = ReadVersionPart(major_->text().toStdString());
    block.minor = ReadVersionPart(minor_->text().toStdString());
    block.fileName = (chosen_.isEmpty() ? selectedFiles().value(0) : chosen_).toStdString();
    return AcceptedAddProperties(block);
}

// ---------------------------------------------------------------- properties

CDlgEditBlock::CDlgEditBlock(IKovraPrompts& prompts, const BlockProperties& block, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
    setObjectName(QStringLiteral("dialogEditBlock"));
    setWindowTitle(QStringLiteral("Block properties"));
    id_ = NumberEdit(this, "editId", 110);
    id_->setText(Qt6(FormatBlockId(block.id)));
    major_ = NumberEdit(this, "editMajor", 50);
    major_->setText(QString::number(block.major));
    minor_ = NumberEdit(this, "editMinor", 50);
    minor_->setText(QString::number(block.minor));
    type_ = TypeCombo(this, EditDialogTypeText);
    type_->setObjectName(QStringLiteral("comboEditType"));
    file_ = new QLineEdit(Qt6(block.fileName), this);
    file_->setObjectName(QStringLiteral("editFileName"));
    file_->setMinimumWidth(320);
    QPushButton* browse =
        PageButton(QStringLiteral("..."), QStringLiteral("buttonBrowseBlock"), this);
    boot_ = new QCheckBox(QStringLiteral("Boot from ROM"), this);
    boot_->setObjectName(QStringLiteral("checkBootFromRom"));
    boot_->setChecked(block.bootable);
    bigEndian_ = new QCheckBox(QStringLiteral("Bigendian"), this);
    bigEndian_->setObjectName(QStringLiteral("checkBigEndian"));
    bigEndian_->setChecked(block.bigEndian);

    auto* version = new QHBoxLayout;
    version->addWidget(major_);
    version->addWidget(new QLabel(QStringLiteral("."), this));
    version->addWidget(minor_);
    version->addStretch(1);
    auto* file = new QHBoxLayout;
    file->addWidget(file_, 1);
    file->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("ID"), id_);
    form->addRow(QStringLiteral("Version"), version);
    form->addRow(QStringLiteral("Type"), type_);
    form->addRow(QStringLiteral("File"), file);
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(boot_);
    boxes->addWidget(bigEndian_);
    boxes->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(boxes);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &CDlgEditBlock::OnBrowse);
    connect(type_, &QComboBox::currentIndexChanged, this, &CDlgEditBlock::OnTypeChanged);
    // If the block's type is index 0, setting the combo emits no change, so the checkboxes are set
    // up directly afterwards.
    type_->setCurrentIndex(static_cast<int>(block.type));
    OnTypeChanged(type_->currentIndex());
}

void CDlgEditBlock::OnTypeChanged(int index) {
    const PanelState state = PanelStateOf(static_cast<BlockTypeIndex>(index));
    boot_->setEnabled(state.bootableEnabled);
    bigEndian_->setEnabled(state.bigEndianEnabled);
}

// The file dialog opens in the folder of whatever the field holds; QFileInfo resolves a relative
// or empty name against the working directory. An empty answer, meaning cancel, leaves the field
// unchanged.
void CDlgEditBlock::OnBrowse() {
    IKovraPrompts::FileQuery query;
    query.title = QStringLiteral("Open");
    query.fileName = file_->text();
    query.folder = QFileInfo(file_->text()).absolutePath();
    const QString chosen = prompts_.OpenFile(this, query);
    if (!chosen.isEmpty())
        file_->setText(chosen);
}

BlockProperties CDlgEditBlock::Properties() const {
    BlockProperties block;
    block.id = ReadBlockId(id_->text().toStdString());
    block.major = ReadVersionPart(major_->text().toStdString());
    block.minor = ReadVersionPart(minor_->text().toStdString());
    block.bootable = boot_->isChecked();
    block.bigEndian = bigEndian_->isChecked();
    block.type = static_cast<BlockTypeIndex>(type_->currentIndex());
    block.fileName = file_->text().toStdString();
    // As in the add dialog: a block turned into raw data no longer boots.
    return AcceptedAddProperties(block);
}

// ---------------------------------------------------------------- page

CDlgUserBlocks::CDlgUserBlocks(IKovraPageContext& context, QWidget* parent)
    : CKovraEnginePage(context, parent) {
    setObjectName(QStringLiteral("pageUserBlocks"));
    list_ = new CAcceptListCtrl(this);
    list_->setObjectName(QStringLiteral("listUserBlocks"));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAllColumnsShowFocus(true);
    list_->setUniformRowHeights(true);
    // Matches the 34×16 pictures built by RowIcon.
    list_->setIconSize(QSize(34, 16));
    const struct {
        const char* title;
        int width;
    } columns[] = {{"Type", 100}, {"Id", 50},    {"Index", 50},     {"Bytes", 70},
                   {"Ver", 40},   {"Date", 130}, {"Filename", 180}, {"Endian", 30}};
    QStringList titles;
    for (const auto& column : columns) titles << QLatin1String(column.title);
    list_->setHeaderLabels(titles);
    // The Type column gets 18 extra pixels for the flag slot drawn before the type picture.
    for (int i = 0; i < 8; ++i) list_->setColumnWidth(i, columns[i].width + (i == 0 ? 18 : 0));
    // The page's filter sees viewport presses before the tree does; it uses them to track
    // selected_ and to open the context menu.
    list_->viewport()->installEventFilter(this);

    add_ = PageButton(QStringLiteral("&Add"), QStringLiteral("buttonAddBlock"), this);
    edit_ = PageButton(QStringLiteral("&Edit"), QStringLiteral("buttonEditBlock"), this);
    delete_ = PageButton(QStringLiteral("&Delete"), QStringLiteral("buttonDeleteBlock"), this);
    verify_ = PageButton(QStringLiteral("&Verify"), QStringLiteral("buttonVerifyBlock"), this);
    updateAll_ = PageButton(QStringLiteral("&Update all"), QStringLiteral("buttonUpdateAll"), this);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {add_, edit_, delete_, verify_, updateAll_})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    // The Add button passes -1, while the row menu's Insert passes the clicked row.
    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(-1); });
    connect(edit_, &QPushButton::clicked, this, &CDlgUserBlocks::OnEdit);
    connect(delete_, &QPushButton::clicked, this, &CDlgUserBlocks::OnDelete);
    connect(verify_, &QPushButton::clicked, this, &CDlgUserBlocks::OnVerify);
    connect(updateAll_, &QPushButton::clicked, this, &CDlgUserBlocks::OnUpdateAll);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CDlgUserBlocks::UpdateButtons);
    // A null current item, as while the list is cleared, leaves selected_ as it was.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            selected_ = list_->indexOfTopLevelItem(item);
    });
    // The double-clicked row is made selected_ before OnEdit, which edits selected_ rather than
    // the selection.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        selected_ = list_->indexOfTopLevelItem(item);
        OnEdit();
    });
    connect(list_, &CAcceptListCtrl::DeletePressed, this, &CDlgUserBlocks::OnDelete);
    connect(list_, &CAcceptListCtrl::FilesDropped, this, &CDlgUserBlocks::OnDrop);
    connect(list_, &CAcceptListCtrl::BlockMoved, this, &CDlgUserBlocks::OnMove);
    FitColumns();
    UpdateButtons();
}

// pause is filled before the callbacks are switched off, so its destructor switches them back on
// even if the call throws; it runs when Run returns, after Guarded has finished. When quiet is
// false, core stays null and the destructor does nothing.
template <class Call>
void CDlgUserBlocks::Run(Call&& call, bool quiet) {
    // Turned on again whatever happens, after the exception box: one
    // re-read for the whole batch.
    struct Quiet {
        CKovraCore* core = nullptr;
        CpuRecord* record = nullptr;
        ~Quiet() {
            if (core)
                core->FlashCallbackOn(*record);
        }
    } pause;
    Guarded([&](IFFlash& flash) {
        if (quiet) {
            pause = {&context_.Core(), Current()};
            context_.Core().FlashCallbackOff(*pause.record);
        }
        CUserBlockActions actions(flash);
        call(actions, flash);
    });
}

// selectedItems comes in the order rows were picked; sorting puts the lowest row first, which
// OnDelete relies on.
std::vector<int> CDlgUserBlocks::SelectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list_->selectedItems())
        rows.push_back(list_->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The record's lock is held while dataRead and userBlocks are read and the list is rebuilt.
void CDlgUserBlocks::Populate() {
    CpuRecord* current = Current();
    if (!current)
        return;
    const qel::platform::CriticalSectionLock guard(current->lock);
    // A processor not read yet shows nothing and offers nothing to act on:
    // rows left from the one selected before would name its blocks.
    hasData_ = current->dataRead;
    if (!hasData_) {
        // Blocking signals keeps clear from firing selection and current-item signals, which would
        // run UpdateButtons and change selected_ halfway through the rebuild.
        const QSignalBlocker quiet(list_);
        list_->clear();
        shown_ = nullptr;
        selected_ = -1;
        EnableDialog(requested_);
        return;
    }
    // The rows chosen before stay chosen by their place, for the same processor.
    const bool same = shown_ == current;
    shown_ = current;
    if (!same)
        selected_ = -1;
    // The selection and current row are saved before the clear, and only for the same processor.
    const std::vector<int> chosen = same ? SelectedRows() : std::vector<int>();
    const int currentRow =
        same && list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    {
        const QSignalBlocker quiet(list_);
        list_->clear();
        for (size_t i = 0; i < current->userBlocks.size(); ++i) {
            const UserBlockRow row = DescribeUserBlock(current->userBlocks[i], static_cast<int>(i));
            auto* item = new QTreeWidgetItem(list_);
            for (int c = 0; c < 8; ++c) item->setText(c, Qt6(row.columns[static_cast<size_t>(c)]));
            item->setIcon(0, RowIcon(row.image, row.bootFlag));
        }
        // NoUpdate restores the current row without touching the selection, which is then restored
        // by position. Rows past the new end are dropped: with rows 1 and 4 chosen and three rows
        // left, only row 1 is selected again.
        if (currentRow >= 0 && currentRow < list_->topLevelItemCount())
            list_->setCurrentItem(list_->topLevelItem(currentRow), 0,
                                  QItemSelectionModel::NoUpdate);
        for (int row : chosen)
            if (row < list_->topLevelItemCount())
                list_->topLevelItem(row)->setSelected(true);
    }
    FitColumns();
    // Applies the caller's last request against the new hasData_.
    EnableDialog(requested_);
}

void CDlgUserBlocks::FitColumns() {
    // Wide enough for the widest text, title included; never narrower than
    // the column was, so a width the user dragged wider stays.
    for (int c = 0; c < list_->columnCount(); ++c) {
        const int before = list_->columnWidth(c);
        list_->resizeColumnToContents(c);
        if (list_->columnWidth(c) < before)
            list_->setColumnWidth(c, before);
    }
}

// requested_ remembers what the caller asked for, so Populate can apply it again once the
// processor has data; enabled_ requires both.
void CDlgUserBlocks::EnableDialog(bool enable) {
    requested_ = enable;
    enabled_ = enable && hasData_;
    list_->SetAccepting(enabled_);
    UpdateButtons();
}

// Add and Update all need only an enabled page; Edit, Delete and Verify also need a selection.
void CDlgUserBlocks::UpdateButtons() {
    const bool any = !list_->selectedItems().isEmpty();
    add_->setEnabled(enabled_);
    updateAll_->setEnabled(enabled_);
    for (QPushButton* button : {edit_, delete_, verify_}) button->setEnabled(enabled_ && any);
}

// Any press while enabled updates selected_ to the row under the pointer, or -1. A right press on
// an unselected row selects just that row, one on a selected row keeps a multiple selection, and
// one on empty space clears it. The right press is consumed, so the tree does not change the
// selection again.
bool CDlgUserBlocks::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonPress && enabled_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QTreeWidgetItem* item = list_->itemAt(mouse->position().toPoint());
        selected_ = item ? list_->indexOfTopLevelItem(item) : -1;
        if (mouse->button() == Qt::RightButton) {
            if (item && !item->isSelected()) {
                list_->clearSelection();
                item->setSelected(true);
            }
            if (!item)
                list_->clearSelection();
            UpdateButtons();
            ShowMenu(mouse->position().toPoint());
            return true;
        }
    }
    return CKovraPage::eventFilter(watched, event);
}

// Without a flash, no menu is shown. MenuFor picks the menu from whether the press hit a row and
// how many rows are selected.
void CDlgUserBlocks::ShowMenu(const QPoint& at) {
    IFFlash* flash = Flash();
    if (!flash)
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menuUserBlocks"));
    // slot can be a member-function pointer or a lambda; both are connected to triggered with the
    // page as context.
    const auto add = [&](QMenu& into, const char* text, auto slot) {
        QAction* action = into.addAction(QLatin1String(text));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    const int count = static_cast<int>(list_->selectedItems().size());
    switch (MenuFor(list_->itemAt(at) != nullptr, count)) {
        case UserBlockMenu::Empty:
            add(menu, "&Add block", [this] { OnAdd(-1); });
            add(menu, "&Update all blocks", &CDlgUserBlocks::OnUpdateAll);
            break;
        case UserBlockMenu::Single: {
            BlockHeader header{};
            UserBlockRecord record{};
            try {
                // Reads the block that the filter's press just stored in selected_, to decide
                // which Boot entries are enabled. A flash error is shown and no menu appears.
                flash->GetUserBlock(static_cast<uint32_t>(selected_), &header, &record);
            } catch (const CFlashExc& e) {
                context_.ShowException(e);
                return;
            }
            const BootMenuState boot = BootMenuStateOf(header.type, record.bootable != 0);
            add(menu, "&Edit", &CDlgUserBlocks::OnEdit);
            add(menu, "&Insert", [this] { OnAdd(selected_); });
            add(menu, "&Delete", &CDlgUserBlocks::OnDelete);
            add(menu, "&Verify", &CDlgUserBlocks::OnVerify);
            add(menu, "&Update", &CDlgUserBlocks::OnUpdate);
            QMenu* bootMenu = menu.addMenu(QStringLiteral("&Boot"));
            bootMenu->setEnabled(boot.bootMenu);
            add(*bootMenu, "&Boot from this block", &CDlgUserBlocks::OnBootFrom)
                ->setEnabled(boot.bootFrom);
            add(*bootMenu, "&Cancel boot from this block", &CDlgUserBlocks::OnCancelBoot)
                ->setEnabled(boot.cancelBoot);
            break;
        }
        case UserBlockMenu::Multiple:
            add(menu, "&Delete", &CDlgUserBlocks::OnDelete);
            add(menu, "&Verify", &CDlgUserBlocks::OnVerify);
            add(menu, "&Update", &CDlgUserBlocks::OnUpdate);
            break;
    }
    // The viewport-local point is mapped to screen coordinates for the menu.
    context_.Prompts().Menu(menu, list_->viewport()->mapToGlobal(at));
}

// Does nothing without a flash or while the page is disabled, and nothing if the dialog is
// cancelled. The new file's folder becomes the starting folder for the next add.
void CDlgUserBlocks::OnAdd(int32_t position) {
    if (!Flash() || !enabled_)
        return;
    CDlgBlockAdd add(lastFolder_, this);
    if (context_.Prompts().Exec(add) != QDialog::Accepted)
        return;
    const BlockProperties block = add.Properties();
    lastFolder_ = QFileInfo(QString::fromStdString(block.fileName)).absolutePath();
    Run([&](CUserBlockActions& actions, IFFlash&) { actions.Add(block, position); });
}

void CDlgUserBlocks::OnEdit() {
    if (selected_ < 0)
        return;
    const auto index = static_cast<uint32_t>(selected_);
    // Reading the block, the edit dialog and the Edit call all run inside one guarded call.
    // Cancelling returns from the lambda with nothing changed.
    Run([&](CUserBlockActions& actions, IFFlash& flash) {
        UserBlockEntry entry;
        flash.GetUserBlock(index, &entry.header, &entry.record);
        const BlockProperties before = PropertiesOf(entry);
        CDlgEditBlock edit(context_.Prompts(), before, this);
        if (context_.Prompts().Exec(edit) != QDialog::Accepted)
            return;
        actions.Edit(index, before, edit.Properties());
    });
}

void CDlgUserBlocks::OnDelete() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || !enabled_ || !Flash())
        return;
    // Deleted quietly, as one batch.
    Run([&](CUserBlockActions& actions, IFFlash&) { actions.Delete(rows); }, true);
    // The first removed place stays chosen while it still has a row.
    list_->clearSelection();
    // The lowest removed index is made current only if the list still has a row there.
    if (rows.front() < list_->topLevelItemCount()) {
        QTreeWidgetItem* item = list_->topLevelItem(rows.front());
        list_->setCurrentItem(item);
        list_->setFocus();
    }
    UpdateButtons();
}

// Verifies the selected rows in ascending order and asks one message per row.
void CDlgUserBlocks::OnVerify() {
    const std::vector<int> rows = SelectedRows();
    Run([&](CUserBlockActions& actions, IFFlash&) {
        for (int row : rows) {
            std::string file;
            const VerifyOutcome outcome = actions.Verify(static_cast<uint32_t>(row), file);
            context_.Ask(VerifyMessage(outcome, file));
        }
    });
}

void CDlgUserBlocks::OnUpdate() {
    std::vector<uint32_t> rows;
    for (int row : SelectedRows()) rows.push_back(static_cast<uint32_t>(row));
    Run([&](CUserBlockActions& actions, IFFlash&) {
        // Errors on single blocks are shown through the callback handed to Update.
        actions.Update(rows, [this](const CFlashExc& e) { context_.ShowException(e); });
    });
}

void CDlgUserBlocks::OnUpdateAll() {
    // Runs quietly, with per-block errors shown through the callback.
    Run(
        [this](CUserBlockActions& actions, IFFlash&) {
            actions.UpdateAll([this](const CFlashExc& e) { context_.ShowException(e); });
        },
        true);
}

// Acts on selected_, the row the context menu was opened on.
void CDlgUserBlocks::OnBootFrom() {
    Run([this](CUserBlockActions& actions, IFFlash&) {
        actions.BootFrom(static_cast<uint32_t>(selected_));
    });
}

void CDlgUserBlocks::OnCancelBoot() {
    Run([this](CUserBlockActions& actions, IFFlash&) {
        actions.CancelBoot(static_cast<uint32_t>(selected_));
    });
}

// The position is the row under the drop point, or -1 for empty space. Questions that Drop asks go
// through context_.Ask, and its answer is returned to Drop.
void CDlgUserBlocks::OnDrop(const QPoint& at, const QStringList& files) {
    QTreeWidgetItem* item = list_->itemAt(at);
    const int32_t position = item ? list_->indexOfTopLevelItem(item) : -1;
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(file.toStdString());
    Run(
        [&](CUserBlockActions& actions, IFFlash&) {
            actions.Drop(paths, position,
                         [this](const KovraMessage& question) { return context_.Ask(question); });
        },
        true);
}

// from and to are the list rows that the list's own drag reported.
void CDlgUserBlocks::OnMove(int from, int to) {
    Run([&](CUserBlockActions& actions, IFFlash&) {
        actions.Move(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
    });
}
