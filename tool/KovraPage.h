// What the main dialog asks of each of its pages, what a page may ask of the
// main dialog (IKovraPageContext), and the no-access page shown instead of
// them for the further processors of a TIM.
#pragma once

#include "tool/KovraCore.h"
#include "tool/KovraPrompts.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class CFlashExc;
class IFFlash;
class QPushButton;

// All a page reaches of the main dialog: the records (the current one, the
// TIM database, state changes), the prompts, the exception box, the file
// dialog with its remembered start, and a redraw. The pages know nothing
// else of the dialog that holds them.
class IKovraPageContext {
  public:
    virtual ~IKovraPageContext() = default;
    virtual CKovraCore& Core() = 0;
    virtual IKovraPrompts& Prompts() = 0;
    // A message box; returns the answer.
    virtual KovraMessage::Answer Ask(const KovraMessage& message) = 0;
    virtual void ShowException(const CFlashExc& error) = 0;
    // A file chosen in the file dialog, which starts from the full path kept
    // in the settings value valueName (from defaultStart, then kept there,
    // while it has none); the choice is kept in the value. Empty when
    // cancelled.
    virtual QString BrowseForFile(const QString& initialFile, const char* valueName,
                                  const QString& defaultStart,
                                  const QList<IKovraPrompts::FileFilter>& filters,
                                  const QString& defaultExtension, const QString& title) = 0;
    virtual void UpdateUI() = 0;
};

// The engine's and the rules' texts as the widgets take them.
inline QString Qt6(const std::string& text) {
    return QString::fromStdString(text);
}

// A page's button: named for the tests, and never the default button, so
// that Enter in a page's list or box does not press it.
QPushButton* PageButton(const QString& text, const QString& objectName, QWidget* parent);

class CKovraPage : public QWidget {
    Q_OBJECT
  public:
    explicit CKovraPage(QWidget* parent = nullptr) : QWidget(parent) {}
    // Refills the page from the current record.
    virtual void Populate() {}
    virtual void EnableDialog(bool enable) { setEnabled(enable); }
};

// A page that works on the current processor's flash object.
class CKovraEnginePage : public CKovraPage {
    Q_OBJECT
  public:
    explicit CKovraEnginePage(IKovraPageContext& context, QWidget* parent = nullptr)
        : CKovraPage(parent), context_(context) {}

  protected:
    CpuRecord* Current() const;
    // The current record's flash object, or null.
    IFFlash* Flash() const;
    // Runs an engine call when the page may (enabled, a flash object to
    // call); an engine error goes to the exception box.
    void Guarded(const std::function<void(IFFlash&)>& call);

    IKovraPageContext& context_;
    bool enabled_ = true;
};

class CDlgNoAccess : public CKovraPage {
    Q_OBJECT
  public:
    explicit CDlgNoAccess(QWidget* parent = nullptr);
};
