/*
 * Holds the helpers the pages share: the button factory, the engine page's route to the current
 * record's flash object through the context, and the fixed content of the no-access page. Engine
 * pages send each engine call through Guarded, which drops the call when the page is disabled or
 * the current record has no flash object, and hands any CFlashExc to the context's exception box
 * so that it never leaves the call.
 */
#include "tool/KovraPage.h"

#include "tool/KovraIcons.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QPushButton* PageButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    return button;
}

CpuRecord* CKovraEnginePage::Current() const {
    return context_.Core().Current();
}

IFFlash* CKovraEnginePage::Flash() const {
    CpuRecord* current = Current();
    // This is null both when no record is current and when the current record has no flash object.
    return current ? current->flash : nullptr;
}

void CKovraEnginePage::Guarded(const std::function<void(IFFlash&)>& call) {
    IFFlash* flash = Flash();
    if (!flash || !enabled_)
        return;
    try {
        call(*flash);
    } catch (const CFlashExc& e) {
        context_.ShowException(e);
    }
}

CDlgNoAccess::CDlgNoAccess(QWidget* parent) : CKovraPage(parent) {
    setObjectName(QStringLiteral("pageNoAccess"));
    auto* group = new QGroupBox(QStringLiteral("Note"), this);
    auto* icon = new QLabel(group);
    icon->setPixmap(NoAccessPixmap(32));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(
        QStringLiteral("This processor is one of several on a TIM and does not have access to "
                       "the ROM. Please select the next processor above with a green tick."),
        group);
    text->setWordWrap(true);
    auto* row = new QHBoxLayout(group);
    row->addWidget(icon);
    // Stretch factor 1 gives the text all of the spare width, so the icon keeps the width of its
    // pixmap.
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addStretch(1);
}
