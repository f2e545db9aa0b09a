/*
 * Shows the current processor's dynamic address/value pairs in a two-column list and changes them
 * through its flash object. CDlgAddDynamic reads one pair from two edits and serves both Add and
 * Edit; for Edit it is first prefilled with the stored pair. Populate refills the list under the
 * record's lock and sets hasData_. EnableDialog combines hasData_ with the last requested state
 * into enabled_, which gates the buttons, the context menu and Add. A press in the list records
 * its row in selected_, which Edit and Delete pass to the flash object as the pair's index.
 */
#include "tool/DlgDynamics.h"

#include "tool/DynamicsRules.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A green disc with the letter d.
QIcon DynamicIcon() {
    // The pixmap is filled transparent, so only the disc and the letter are opaque.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#2e9d48"));
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    // The text rectangle is one row shorter than the pixmap, so the letter centres at 7.5, half a
    // pixel above the disc's centre at 8.
    painter.drawText(QRectF(0, 0, 16, 15), Qt::AlignCenter, QStringLiteral("d"));
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

// ---------------------------------------------------------------- add dialog

CDlgAddDynamic::CDlgAddDynamic(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dialogAddDynamic"));
    setWindowTitle(QStringLiteral("Add a dynamic value"));
    address_edit_ = new QLineEdit(this);
    address_edit_->setObjectName(QStringLiteral("editAddress"));
    value_edit_ = new QLineEdit(this);
    value_edit_->setObjectName(QStringLiteral("editValue"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is this class's override, so OK parses both texts before the dialog closes; Cancel
    // goes straight to reject and leaves the stored pair as it was prefilled.
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgAddDynamic::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Address"), address_edit_);
    form->addRow(QStringLiteral("Value"), value_edit_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Stores the pair as well as showing it, so accept starts from these numbers: address 0x10 and
// value 5 show as 0x00000010 and 0x00000005.
void CDlgAddDynamic::Prefill(uint32_t address, uint32_t value) {
    address_ = address;
    value_ = value;
    address_edit_->setText(QString::asprintf("0x%08X", address));
    value_edit_->setText(QString::asprintf("0x%08X", value));
}

void CDlgAddDynamic::accept() {
    // Each text is parsed straight into its stored field, so Address and Value read after Exec
    // give the parsed pair.
    ReadDynamicText(address_edit_->text().toStdString(), address_);
    ReadDynamicText(value_edit_->text().toStdString(), value_);
    QDialog::accept();
}

// ---------------------------------------------------------------- page

CDlgDynamics::CDlgDynamics(IKovraPageContext& context, QWidget* parent)
    : CKovraEnginePage(context, parent) {
    setObjectName(QStringLiteral("pageDynamics"));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("listDynamics"));
    list_->setRootIsDecorated(false);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("Value")});
    list_->setColumnWidth(0, 130);
    list_->setColumnWidth(1, 130);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAllColumnsShowFocus(true);
    // The filter sits on the viewport rather than the tree, so its mouse positions are viewport
    // coordinates, which is what itemAt expects.
    list_->viewport()->installEventFilter(this);

    add_ = PageButton(QStringLiteral("Add"), QStringLiteral("buttonAddDynamic"), this);
    edit_ = PageButton(QStringLiteral("&Edit"), QStringLiteral("buttonEditDynamic"), this);
    delete_ = PageButton(QStringLiteral("Delete"), QStringLiteral("buttonDeleteDynamic"), this);
    clear_ = PageButton(QStringLiteral("Clear"), QStringLiteral("buttonClearDynamics"), this);
    hex_ = new QCheckBox(QStringLiteral("Display values in hex"), this);
    hex_->setObjectName(QStringLiteral("checkHex"));
    // Starts checked, so the first fill shows hex.
    hex_->setChecked(true);
    auto* note = new QLabel(
        QStringLiteral("Dynamic values are assigned by the bootloader before the loaded program "
                       "is executed.  You can enter the values in either hex (0x89AB) or decimal "
                       "(1234) format.  "),
        this);
    note->setWordWrap(true);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {add_, edit_, delete_, clear_}) buttons->addWidget(button);
    buttons->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(list_, 1);
    row->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addWidget(hex_);
    layout->addWidget(note);

    connect(add_, &QPushButton::clicked, this, &CDlgDynamics::OnAdd);
    connect(edit_, &QPushButton::clicked, this, &CDlgDynamics::OnEdit);
    connect(delete_, &QPushButton::clicked, this, &CDlgDynamics::OnDelete);
    connect(clear_, &QPushButton::clicked, this, &CDlgDynamics::OnClear);
    // Each click refills the list, and Populate reads the box again to choose the format.
    connect(hex_, &QCheckBox::clicked, this, &CDlgDynamics::Populate);
}

void CDlgDynamics::Populate() {
    CpuRecord* current = Current();
    if (!current)
        return;
    // The lock is held for the whole refill, so dataRead and the dynamics list are read as one
    // state.
    const qel::platform::CriticalSectionLock guard(current->lock);
    list_->clear();
    // A processor not read yet shows nothing and offers nothing to act on:
    // rows left from the one selected before would name its values.
    hasData_ = current->dataRead;
    if (!hasData_)
        selected_ = -1;
    // Reapplies the last requested state, so enabled_ follows the new hasData_ without the main
    // dialog asking again.
    EnableDialog(requested_);
    if (!hasData_)
        return;
    const bool hex = hex_->isChecked();
    // Static, so the icon is painted once and shared by every row of every refill.
    static const QIcon icon = DynamicIcon();
    for (const DynamicEntry& entry : current->dynamics) {
        auto* item = new QTreeWidgetItem(list_, {Qt6(FormatDynamicAddress(entry.address)),
                                                 Qt6(FormatDynamicValue(entry.value, hex))});
        item->setIcon(0, icon);
    }
}

void CDlgDynamics::EnableDialog(bool enable) {
    requested_ = enable;
    // enabled_ needs both the request and data; hex_ follows the request alone.
    enabled_ = enable && hasData_;
    hex_->setEnabled(enable);
    for (QWidget* control : std::initializer_list<QWidget*>{edit_, clear_, delete_, add_})
        control->setEnabled(enabled_);
}

bool CDlgDynamics::eventFilter(QObject* watched, QEvent* event) {
    // Only presses made while enabled_ is set are handled here; other presses and every other
    // event go on to the base filter.
    if (watched == list_->viewport() && event->type() == QEvent::MouseButtonPress && enabled_) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QTreeWidgetItem* item = list_->itemAt(mouse->position().toPoint());
        // A press on empty space keeps the previous selection. The index is the row's top-level
        // position, which is the order Populate filled from the record's dynamics.
        if (item)
            selected_ = list_->indexOfTopLevelItem(item);
        if (mouse->button() == Qt::RightButton) {
            ShowMenu(mouse->position().toPoint());
            // Returning true keeps the right press from reaching the tree.
            return true;
        }
    }
    return CKovraPage::eventFilter(watched, event);
}

void CDlgDynamics::ShowMenu(const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("menuDynamics"));
    // A point over a row offers actions on that row; empty space offers Add and Clear.
    if (list_->itemAt(at)) {
        connect(menu.addAction(QStringLiteral("&Edit")), &QAction::triggered, this,
                &CDlgDynamics::OnEdit);
        connect(menu.addAction(QStringLiteral("&Delete")), &QAction::triggered, this,
                &CDlgDynamics::OnDelete);
    } else {
        connect(menu.addAction(QStringLiteral("&Add dynamic value")), &QAction::triggered, this,
                &CDlgDynamics::OnAdd);
        connect(menu.addAction(QStringLiteral("&Clear all values")), &QAction::triggered, this,
                &CDlgDynamics::OnClear);
    }
    // The menu is shown through the context's prompts at the press point mapped to global
    // coordinates.
    context_.Prompts().Menu(menu, list_->viewport()->mapToGlobal(at));
}

void CDlgDynamics::OnAdd() {
    // Checked before the dialog opens, so no pair is asked for when there is no flash object or
    // the page is disabled.
    if (!Flash() || !enabled_)
        return;
    CDlgAddDynamic add(this);
    if (context_.Prompts().Exec(add) != QDialog::Accepted)
        return;
    Guarded([&](IFFlash& flash) { flash.AddDynamic(add.Address(), add.Value()); });
}

void CDlgDynamics::OnEdit() {
    Guarded([&](IFFlash& flash) {
        uint32_t address = 0;
        uint32_t value = 0;
        // Reads the selected pair to prefill the dialog; the same index is written back only if
        // the dialog is accepted.
        flash.GetDynamic(static_cast<uint32_t>(selected_), &address, &value);
        CDlgAddDynamic edit(this);
        edit.Prefill(address, value);
        if (context_.Prompts().Exec(edit) != QDialog::Accepted)
            return;
        flash.SetDynamic(static_cast<uint32_t>(selected_), edit.Address(), edit.Value());
    });
}

void CDlgDynamics::OnDelete() {
    Guarded([&](IFFlash& flash) { flash.RemoveDynamic(static_cast<uint32_t>(selected_)); });
}

void CDlgDynamics::OnClear() {
    // Clear removes every pair in a single flash call.
    Guarded([](IFFlash& flash) { flash.ClearDynamics(); });
}
