/*
 * Shows the real modal windows behind IGorlinPrompts: each method builds its Qt dialog, runs it
 * with exec() and returns once the user closes it.
 */
#include "builder/GorlinPrompts.h"

#include "builder/GorlinIcon.h"
#include "widgets/AboutBox.h"
#include "widgets/FileDialog.h"

#include <QMessageBox>

void CGorlinQtPrompts::Message(QWidget* parent, const QString& text, const QString& caption,
                               Icon icon) {
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::Information, caption,
                    text, QMessageBox::Ok, parent);
    box.exec();
}

QString CGorlinQtPrompts::OpenFile(QWidget* parent, const FileQuery& query) {
    // The query's filters are converted one by one into the question's own filter type, keeping
    // their order.
    ExistingFileQuestion question{query.title, {}, query.defaultSuffix, query.folder, {}};
    for (const FileFilter& filter : query.filters)
        question.filters.push_back({filter.description, filter.patterns});
    return AskForExistingFile(parent, question);
}

void CGorlinQtPrompts::About(QWidget* parent) {
    CAboutBox about(QStringLiteral("Gorlin"), GorlinIconImage(48),
                    {QStringLiteral("Gorlin Version 1.0")}, parent);
    about.exec();
}
