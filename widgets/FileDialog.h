// The file-open dialog both dialog programs show: an existing file, filters
// shown by their own texts.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

struct FileFilterText {
    QString description;  // shown as it stands; names its patterns itself
    QStringList patterns;
};

struct ExistingFileQuestion {
    QString title;
    QList<FileFilterText> filters;  // none: every file
    QString defaultSuffix;          // without the point
    QString folder;                 // where the dialog starts; empty: its own choice
    QString fileName;               // preselected; empty: none
};

// The chosen file, or an empty string when cancelled.
QString AskForExistingFile(QWidget* parent, const ExistingFileQuestion& question);
