/*
 * Turns the tool's toolkit-neutral prompt requests into real Qt windows. Message maps the
 * request's icon, button set and default answer onto a QMessageBox, then maps the pressed button
 * back. OpenFile rewrites the query into the shared file-dialog question. The remaining methods
 * only run the given dialog or menu, so a scripted implementation can stand in for every modal
 * call.
 */
#include "tool/KovraPrompts.h"

#include "tool/KovraIcons.h"
#include "widgets/AboutBox.h"
#include "widgets/FileDialog.h"

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

namespace {

// Ok, and any value the switch does not list, fall through to QMessageBox::Ok.
QMessageBox::StandardButton ButtonOf(KovraMessage::Answer answer) {
    switch (answer) {
        case KovraMessage::Answer::Yes:
            return QMessageBox::Yes;
        case KovraMessage::Answer::No:
            return QMessageBox::No;
        case KovraMessage::Answer::Cancel:
            return QMessageBox::Cancel;
        case KovraMessage::Answer::Ok:
            break;
    }
    return QMessageBox::Ok;
}

}  // namespace

KovraMessage::Answer CKovraQtPrompts::Message(QWidget* parent, const KovraMessage& message) {
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (message.icon) {
        case KovraMessage::Icon::Warning:
            icon = QMessageBox::Warning;
            break;
        case KovraMessage::Icon::Error:
            icon = QMessageBox::Critical;
            break;
        case KovraMessage::Icon::Question:
            icon = QMessageBox::Question;
            break;
        case KovraMessage::Icon::Information:
            break;
    }
    // Any button set other than YesNo and YesNoCancel shows a single OK button.
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (message.buttons == KovraMessage::Buttons::YesNo)
        buttons = QMessageBox::Yes | QMessageBox::No;
    else if (message.buttons == KovraMessage::Buttons::YesNoCancel)
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QMessageBox box(icon, QString::fromStdString(message.caption),
                    QString::fromStdString(message.text), buttons, parent);
    box.setDefaultButton(ButtonOf(message.defaultAnswer));
    if (message.systemModal)
        box.setWindowModality(Qt::ApplicationModal);
    // exec blocks until the box closes; with ApplicationModal set, it blocks input to every window
    // of the application, not only the parent.
    switch (box.exec()) {
        case QMessageBox::Yes:
            return KovraMessage::Answer::Yes;
        case QMessageBox::No:
            return KovraMessage::Answer::No;
        case QMessageBox::Cancel:
            return KovraMessage::Answer::Cancel;
        // Any other result, such as pressing OK, gives Ok only when the box offered just OK;
        // otherwise it is read as Cancel.
        default:
            return message.buttons == KovraMessage::Buttons::Ok ? KovraMessage::Answer::Ok
                                                                : KovraMessage::Answer::Cancel;
    }
}

QString CKovraQtPrompts::OpenFile(QWidget* parent, const FileQuery& query) {
    // The braced values follow the declaration order of ExistingFileQuestion: title, filters,
    // suffix, folder, file name; filters start empty and are copied one by one below.
    ExistingFileQuestion question{
        query.title, {}, query.defaultSuffix, query.folder, query.fileName};
    for (const FileFilter& filter : query.filters)
        question.filters.push_back({filter.description, filter.patterns});
    return AskForExistingFile(parent, question);
}

QString CKovraQtPrompts::ChooseFolder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

void CKovraQtPrompts::About(QWidget* parent) {
    CAboutBox about(
        QStringLiteral("Kovra"), KovraIconImage(48),
        {QStringLiteral("Kovra Version 1.0"), QStringLiteral("QEL4410 flash programming utility")},
        parent);
    about.exec();
}

int CKovraQtPrompts::Exec(QDialog& dialog) {
    return dialog.exec();
}

void CKovraQtPrompts::Menu(QMenu& menu, const QPoint& at) {
    menu.exec(at);
}
