/*
 * Runs a blocking open-file dialog that accepts only an existing file and returns its path.
 */
#include "widgets/FileDialog.h"

#include <QFileDialog>

QString AskForExistingFile(QWidget* parent, const ExistingFileQuestion& question) {
    // The dialog shows each filter's own text; the patterns added for it to
    // read stay hidden.
    QStringList filters;
    for (const FileFilterText& filter : question.filters)
        filters << filter.description + " (" + filter.patterns.join(' ') + ")";
    QFileDialog dialog(parent, question.title, question.folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // With no filters, the dialog keeps its own default and lists every file.
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(question.defaultSuffix);
    if (!question.fileName.isEmpty())
        dialog.selectFile(question.fileName);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // value(0) gives an empty string if the selection is empty.
    return dialog.selectedFiles().value(0);
}
