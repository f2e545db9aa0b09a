// A program's About box: its icon beside its name and version, and further
// lines of text under them, with an OK button.
#pragma once

#include <QDialog>
#include <QImage>
#include <QStringList>

class CAboutBox : public QDialog {
  public:
    // Caption "About <program>"; the first line is named "aboutText".
    CAboutBox(const QString& program, const QImage& icon, const QStringList& lines,
              QWidget* parent = nullptr);
};
