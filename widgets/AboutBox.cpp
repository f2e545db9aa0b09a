/*
 * Builds a fixed-size About dialog: the icon at top left, the text lines stacked to its right, and
 * below them an OK button that accepts the dialog.
 */
#include "widgets/AboutBox.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

CAboutBox::CAboutBox(const QString& program, const QImage& icon, const QStringList& lines,
                     QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("About ") + program);
    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap::fromImage(icon));
    picture->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    for (const QString& line : lines) {
        auto* label = new QLabel(line, this);
        // Only the first line gets the object name, since the count is zero just before that label
        // is added.
        if (texts->count() == 0)
            label->setObjectName(QStringLiteral("aboutText"));
        texts->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(picture);
    row->addSpacing(12);
    // Stretch 1 gives any spare width to the text column, not the icon.
    row->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
