/*
 * The main window of the programming tool and the IKovraHost its CKovraCore reports to: it builds
 * the processor tree, status group, four tabbed pages, the commit and progress row and the
 * buttons, then Initialise opens the TIM database, the core and the engine. Engine threads reach
 * the window only through Post, which queues a slot by the command's name on this object's thread,
 * and Ask, which parks the calling thread until the user-interface thread has shown the box. The
 * queued slots read the records and rules from the core and redraw from them. Closing goes through
 * StopRequestWhileWriting, which holds a close back while a write changes the flash, and ends in
 * Shutdown.
 */
#include "tool/KovraDlg.h"

#include "RegEdit.h"
#include "platform/DynamicLibrary.h"
#include "platform/EngineFolders.h"
#include "platform/ModulePath.h"
#include "tool/BusyAnimation.h"
#include "tool/DlgAdvanced.h"
#include "tool/DlgDynamics.h"
#include "tool/DlgTarg.h"
#include "tool/DlgUserBlocks.h"
#include "tool/HelpWindow.h"
#include "tool/KovraIcons.h"
#include "tool/KovraManual.h"
#include "tool/KovraPage.h"
#include "tool/Splash.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedLayout>
#include <QTabBar>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A tree item's data under this role is its index into core_->Records(); the root holds
// kRootIndex, which RecordOfItem turns into null.
constexpr int kRecordRole = Qt::UserRole;
constexpr int kRootIndex = -1;
// Passed by OnHelp to the help window with the manual's path.
constexpr int kHelpContextMainDialog = 102;

// The answer an engine thread gets when its box is never shown or never answered because Shutdown
// began.
KovraMessage::Answer DefaultAnswer(const KovraMessage& message) {
    return message.defaultAnswer;
}

// Put under the status line by the first close request during a write; a second request asks
// StopWriteQuestion instead.
const char* const kFinishingNote =
    "The write to the flash is being finished; the program closes when it is done. Cancel "
    "again to stop it at once.";
// Left on the status line by CloseWhenWritten when the awaited write ended unfinished; the pending
// close is then dropped.
const char* const kStayingNote =
    "The write did not finish, so the program stays open: commit again to complete it.";

// The default answer is No, so the write goes on unless the user picks Yes.
KovraMessage StopWriteQuestion() {
    return {
        "Stopping the write now leaves the module without a valid chain of blocks: it will "
        "not start from its flash until the flash is written again.\n\nDo you wish to stop "
        "the write anyway?",
        "Stop writing to the flash", KovraMessage::Icon::Warning, KovraMessage::Buttons::YesNo,
        KovraMessage::Answer::No};
}

// Shown after Shutdown has closed the engine in the middle of a write, just before the dialog
// ends.
KovraMessage WriteStoppedNotice() {
    return {
        "The write was stopped: the flash now holds no valid chain of blocks.\n\nTo put it "
        "right, start Kovra again and commit the module's blocks once more. The blocks still "
        "intact on the flash can be saved first, with Save blocks on the General page or "
        "with\n    qel-flash salvage BOARD PROCESSOR FOLDER",
        "Write stopped", KovraMessage::Icon::Warning};
}

}  // namespace

// An empty program folder falls back to the executable's folder; the engine is not opened here but
// in Initialise, after the window exists.
CKovraDlg::CKovraDlg(IKovraPrompts& prompts, const KovraLibraries& libraries, QWidget* parent)
    : QDialog(parent),
      prompts_(prompts),
      programFolder_(libraries.programFolder.empty()
                         ? qel::platform::DynamicLibrary::ExecutableFolder()
                         : libraries.programFolder),
      timBinder_(libraries.timInfo.c_str()),
      telmar_(
          [this](const std::string& text, const std::string& caption) {
              // The engine library's load errors are shown with no parent window, as they can come
              // before the dialog is on screen.
              prompts_.Message(nullptr, {text, caption, KovraMessage::Icon::Error});
          },
          libraries.telmar) {
    setObjectName(QStringLiteral("KovraDlg"));
    setWindowTitle(QStringLiteral("Halvern Flash Programming Utility"));
    setWindowIcon(KovraIcon());
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    CreateControls();
    splash_ = new CSplash(this);
    help_ = new CHelpWindow(this);
}

CKovraDlg::~CKovraDlg() {
    // Shutdown closes the engine and drops the records first, so no engine thread still uses the
    // database when it is handed back.
    Shutdown();
    // Handed back before the TIM library is unloaded with the binder: its
    // records would otherwise outlive the code that owns them.
    if (openedDatabase_ && timBinder_.QelTimInfoClose)
        timBinder_.QelTimInfoClose(openedDatabase_);
}

// The tree and status group form the left pane of a splitter whose right pane is the tab bar over
// the page stack; the percentage, progress bar and Commit sit below, the Help, Cancel and OK
// buttons last.
void CKovraDlg::CreateControls() {
    auto* menuBar = new QMenuBar(this);
    QMenu* helpMenu = menuBar->addMenu(tr("&Help"));
    // F1 is where users look for the manual; the About box stays in the menu.
    QAction* contents = helpMenu->addAction(QStringLiteral("Kovra &Help"));
    contents->setObjectName(QStringLiteral("actionHelp"));
    contents->setShortcut(QKeySequence::HelpContents);
    contents->setShortcutContext(Qt::WindowShortcut);
    // Added to the dialog as well as the menu, so the F1 shortcut has this window as its context.
    addAction(contents);
    connect(contents, &QAction::triggered, this, &CKovraDlg::OnHelp);
    about_ = helpMenu->addAction(QStringLiteral("&About Kovra..."));
    about_->setObjectName(QStringLiteral("actionAbout"));

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("treeCpus"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setRootIsDecorated(true);
    tree_->setIconSize(QSize(16, 16));
    // Processors are told apart by the end of their names: the column is as
    // wide as its widest row and scrolls sideways when the pane is narrower.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree_->setMinimumWidth(120);

    statusGroup_ = new QGroupBox(this);
    statusGroup_->setObjectName(QStringLiteral("groupStatus"));
    status_ = new QLabel(statusGroup_);
    status_->setObjectName(QStringLiteral("labelStatus"));
    status_->setWordWrap(true);
    // At least two lines high, so a wrapped status line does not make the group grow and shift the
    // tree.
    status_->setMinimumHeight(status_->fontMetrics().height() * 2);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    animation_ = new CBusyAnimation(statusGroup_);
    animation_->setObjectName(QStringLiteral("animationBusy"));
    animation_->setFixedSize(animation_->sizeHint());
    QSizePolicy keep = animation_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);  // the status line does not move when it shows
    animation_->setSizePolicy(keep);
    animation_->hide();
    auto* statusLayout = new QVBoxLayout(statusGroup_);
    statusLayout->addWidget(status_);
    statusLayout->addWidget(animation_, 0, Qt::AlignHCenter | Qt::AlignBottom);

    auto* pageArea = new QWidget(this);
    tabs_ = new QTabBar(pageArea);
    tabs_->setObjectName(QStringLiteral("tabPages"));
    tabs_->setDrawBase(true);
    // Tab i shows pages_[i] and stack widget i; ShowPage relies on this order.
    for (const char* title : {"General", "User blocks", "Dynamics", "Advanced"})
        tabs_->addTab(QLatin1String(title));
    auto* frame = new QWidget(pageArea);
    frame->setObjectName(QStringLiteral("pageFrame"));
    pageStack_ = new QStackedLayout(frame);
    auto* pageLayout = new QVBoxLayout(pageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(tabs_);
    pageLayout->addWidget(frame, 1);
    CreatePages();

    commit_ = new QPushButton(QStringLiteral("Commit"), this);
    commit_->setObjectName(QStringLiteral("buttonCommit"));
    commit_->setEnabled(false);
    helpButton_ = new QPushButton(QStringLiteral("&Help"), this);
    helpButton_->setObjectName(QStringLiteral("buttonHelp"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("buttonCancel"));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("buttonOk"));
    // No button becomes the default by taking the focus, so Enter in a page field presses neither
    // Commit nor OK.
    for (QPushButton* button : {commit_, helpButton_, cancel_, ok_}) button->setAutoDefault(false);
    percentage_ = new QLabel(this);
    percentage_->setObjectName(QStringLiteral("labelPercentage"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progressCommit"));
    // 0 to 100, the range of PercentageView::percent.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);

    auto* leftPane = new QWidget(this);
    auto* left = new QVBoxLayout(leftPane);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(tree_, 1);
    left->addWidget(statusGroup_);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("splitterTree"));
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(leftPane);
    splitter_->addWidget(pageArea);
    // Only the page area grows with the window; the tree pane keeps the width FitTreePane gave it.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(splitter_, 1);
    auto* progressRow = new QGridLayout;
    progressRow->addWidget(percentage_, 0, 0);
    progressRow->addWidget(progress_, 1, 0);
    progressRow->addWidget(commit_, 1, 1, Qt::AlignRight);
    progressRow->setColumnStretch(0, 3);
    progressRow->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(helpButton_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addLayout(top, 1);
    layout->addLayout(progressRow);
    layout->addLayout(buttons);
    resize(860, 540);

    connect(tree_, &QTreeWidget::currentItemChanged, this, &CKovraDlg::OnTreeSelection);
    connect(tabs_, &QTabBar::currentChanged, this, &CKovraDlg::ShowPage);
    connect(commit_, &QPushButton::clicked, this, &CKovraDlg::OnCommit);
    connect(helpButton_, &QPushButton::clicked, this, &CKovraDlg::OnHelp);
    connect(cancel_, &QPushButton::clicked, this, &CKovraDlg::reject);
    connect(ok_, &QPushButton::clicked, this, &CKovraDlg::accept);
    connect(about_, &QAction::triggered, this, [this] { prompts_.About(this); });
}

// A slot left null gets a blank page with the tab's object name, so the stack holds one widget per
// tab; the no-access page follows them at index 4 and ShowPage puts it in place of any tab.
void CKovraDlg::CreatePages() {
    static const char* const names[4] = {"pageGeneral", "pageUserBlocks", "pageDynamics",
                                         "pageAdvanced"};
    pages_[0] = general_ = new CDlgTarg(*this);
    pages_[1] = new CDlgUserBlocks(*this);
    pages_[2] = new CDlgDynamics(*this);
    pages_[3] = new CDlgAdvanced(*this);
    for (int i = 0; i < 4; ++i) {
        if (!pages_[i]) {
            pages_[i] = new CKovraPage;
            pages_[i]->setObjectName(QLatin1String(names[i]));
        }
        pageStack_->addWidget(pages_[i]);
    }
    noAccess_ = new CDlgNoAccess;
    pageStack_->addWidget(noAccess_);
    pageStack_->setCurrentIndex(0);
}

// Returns false, with pages disabled, when the engine cannot be opened, a library load failure
// included. The core needs the database and this window as host before Open, because the engine's
// state callback gets the core as its context; the pages stay disabled until UpdateUI finds the
// enumeration done and the current processor Ready.
bool CKovraDlg::Initialise() {
    splash_->ShowMessage(QStringLiteral("Please wait while Code Composer starts."));
    // A user who never ran kovra-setup still gets a working engine; a value
    // that is set, by the user or the installer, is never written over.
    qel::platform::FillMissingEngineFolders(qel::platform::FirmwareRoots(programFolder_), "Kovra");
    // Null when the TIM library lacks its open function; the core is built with that null
    // database.
    database_ = timBinder_.QelTimInfoOpen ? timBinder_.QelTimInfoOpen(0) : nullptr;
    // Kept apart from database_, which Shutdown clears, so the destructor can still close the
    // database it opened.
    openedDatabase_ = database_;
    core_ = std::make_unique<CKovraCore>(*this, database_);
    // Set before Open so the notices from the very first connect already reach the observer.
    core_->SetNoticeObserver(observer_);
    try {
        system_ = telmar_.Open(&CKovraCore::StateCallback, core_.get(), 0);
    } catch (const CTelmarLoad::LoadExc&) {
        system_ = nullptr;
    }
    if (!system_) {
        prompts_.Message(
            this, {"The flash engine could not be started.", "Error", KovraMessage::Icon::Error});
        EnableDialogs(false);
        return false;
    }
    core_->SetSystem(system_);
    // The connect's progress comes back through StateCallback to the core, which posts commands to
    // this window.
    system_->Connect();
    EnableDialogs(false);
    return true;
}

void CKovraDlg::Post(KovraCommand command) {
    // CommandName must name one of this class's invokable slots; the queued call runs on the
    // dialog's thread whichever thread posts.
    QMetaObject::invokeMethod(this, CommandName(command), Qt::QueuedConnection);
}

KovraMessage::Answer CKovraDlg::Ask(const KovraMessage& message) {
    // Already on the user-interface thread: the box is shown at once and its answer returned.
    if (QThread::currentThread() == thread())
        return prompts_.Message(this, message);
    // An engine thread: the user-interface thread shows the box while this
    // one waits. Shutdown answers what is still open, so that an engine
    // thread waiting here never blocks the engine's close.
    std::unique_lock<std::mutex> lock(promptMutex_);
    // After ReleasePrompts no box is queued; the caller gets the message's default answer.
    if (closing_)
        return DefaultAnswer(message);
    // Shared, so the request stays valid for this waiting thread after ReleasePrompts has cleared
    // the queue.
    auto request = std::make_shared<PendingPrompt>();
    request->message = message;
    pendingPrompts_.push_back(request);
    // One AnswerPrompts run may answer several requests; later queued runs then find the queue
    // empty and return.
    QMetaObject::invokeMethod(this, "AnswerPrompts", Qt::QueuedConnection);
    // notify_all wakes every waiter; each goes on only when its own request is answered or closing
    // began.
    promptDone_.wait(lock, [&] { return request->done || closing_; });
    // An answer given before closing wins over the default, as done is checked first.
    return request->done ? request->answer : DefaultAnswer(message);
}

void CKovraDlg::AnswerPrompts() {
    // The lock is not held while a box is shown: the box runs an event loop in which Shutdown, on
    // this same thread, takes the non-recursive promptMutex_ in ReleasePrompts, and engine threads
    // must still be able to queue.
    for (;;) {
        std::shared_ptr<PendingPrompt> request;
        {
            const std::lock_guard<std::mutex> guard(promptMutex_);
            // Once closing, the requests left have been dropped and their waiters return the
            // default answer.
            if (pendingPrompts_.empty() || closing_)
                return;
            request = pendingPrompts_.front();
            pendingPrompts_.pop_front();
        }
        const KovraMessage::Answer answer = prompts_.Message(this, request->message);
        {
            const std::lock_guard<std::mutex> guard(promptMutex_);
            request->answer = answer;
            request->done = true;
        }
        promptDone_.notify_all();
    }
}

// Called by Shutdown before the engine is closed, so an engine thread waiting in Ask returns and
// cannot hold up that close.
void CKovraDlg::ReleasePrompts() {
    {
        const std::lock_guard<std::mutex> guard(promptMutex_);
        closing_ = true;
        pendingPrompts_.clear();
    }
    promptDone_.notify_all();
}

void CKovraDlg::ShowException(const CFlashExc& error) {
    // Through Ask, so an exception from any thread is shown on the user-interface thread and its
    // thread waits until the box is dismissed.
    Ask(ExceptionMessage(error));
}

void CKovraDlg::Shutdown() {
    // Reached from accept, reject, closeEvent, the stop path, CloseNow and the destructor; only
    // the first call does anything.
    if (shutDown_)
        return;
    shutDown_ = true;
    splash_->ShowMessage(QStringLiteral("Closing program. Please wait ..."));
    ReleasePrompts();
    // The engine is closed before the records are cleared, so no callback runs on a freed record.
    telmar_.Close(system_);
    system_ = nullptr;
    database_ = nullptr;
    if (core_) {
        core_->SetSystem(nullptr);
        core_->ClearRecords();
    }
    if (animation_)
        animation_->Stop();
}

CpuRecord* CKovraDlg::RecordOfItem(const QTreeWidgetItem* item) const {
    if (!item || !core_)
        return nullptr;
    // The pointer is looked up on each call from the stored index: after ClearRecords the list is
    // empty and every item, like the root with -1, gives null.
    const int index = item->data(0, kRecordRole).toInt();
    const std::vector<CpuRecord*> records = core_->Records();
    return index >= 0 && index < static_cast<int>(records.size()) ? records[index] : nullptr;
}

// ---------------------------------------------------------------- commands

void CKovraDlg::Populate() {
    // Queued command: the pages refill only when a processor is selected, then the enabled states
    // and Commit follow the records.
    if (!core_)
        return;
    if (core_->Current()) {
        for (CKovraPage* page : pages_) page->Populate();
    }
    UpdateUI();
    commit_->setEnabled(core_->AnyCommittable());
    // New edits after a commit: its "Complete" no longer tells their state.
    if (core_->ShowsComplete() && core_->AnyUnwritten() && !core_->AnyBusy()) {
        core_->ForgetComplete();
        UpdatePercentage();
    }
}

void CKovraDlg::TargetInit() {
    if (!core_)
        return;
    // The tree is rebuilt from the records in enumeration order; item i stores index i under
    // kRecordRole.
    general_->FillTimTypes();
    tree_->clear();
    auto* root = new QTreeWidgetItem(tree_, QStringList(QStringLiteral("CPUs")));
    root->setIcon(0, TreeImagePixmap(TreeImage::Root));
    root->setData(0, kRecordRole, kRootIndex);
    const std::vector<CpuRecord*> records = core_->Records();
    for (size_t i = 0; i < records.size(); ++i) {
        auto* item =
            new QTreeWidgetItem(root, QStringList(QString::fromStdString(records[i]->name)));
        item->setData(0, kRecordRole, static_cast<int>(i));
        item->setIcon(0, TreeImagePixmap(TreeImage::Ready));
    }
    root->setExpanded(true);
    FitTreePane();
    // Selecting the first processor fires OnTreeSelection, which makes it current and posts
    // Populate; with no records nothing is current.
    if (!records.empty())
        tree_->setCurrentItem(root->child(0));
}

void CKovraDlg::FitTreePane() {
    // Wide enough for the longest name, up to half the window; beyond that
    // the tree scrolls and the tooltips tell the whole name.
    tree_->resizeColumnToContents(0);
    const int frame = tree_->frameWidth() * 2 + tree_->verticalScrollBar()->sizeHint().width();
    const int wanted = tree_->header()->sectionSize(0) + frame;
    const int total = splitter_->width();
    const int left = std::min(std::max(wanted, splitter_->sizes().value(0)), total / 2);
    splitter_->setSizes({left, total - left});
}

void CKovraDlg::UpdateUI() {
    // Before the enumeration ends every page stays disabled.
    if (!core_ || !core_->Enumerated()) {
        EnableDialogs(false);
        return;
    }
    CpuRecord* current = core_->Current();
    bool ready = false;
    if (current) {
        const qel::platform::CriticalSectionLock guard(current->lock);
        ready = current->state == CpuState::Ready;
    }
    EnableDialogs(ready);
    // A pending close is checked on each update, as UpdateUI runs when the records change; after
    // CloseNow the records are gone, so nothing below may run.
    if (closeWhenWritten_) {
        CloseWhenWritten();
        if (shutDown_)
            return;
    }
    SetTreeStates();
    ShowPage(tabs_->currentIndex());
    const bool busy = core_->AnyBusy();
    // Started or stopped only when AnyBusy changes, so repeated updates do not restart the
    // animation.
    if (busy != busy_) {
        if (busy) {
            animation_->show();
            animation_->Play(0, 10, 10000);
        } else {
            animation_->hide();
            animation_->Stop();
        }
        busy_ = busy;
    }
}

void CKovraDlg::SetTreeStates() {
    if (!core_)
        return;
    // The core sets each record's image first; each item then reads it under the record's lock.
    core_->SetTreeStates();
    QTreeWidgetItem* root = tree_->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        if (CpuRecord* record = RecordOfItem(item)) {
            TreeImage image;
            {
                const qel::platform::CriticalSectionLock guard(record->lock);
                image = record->image;
            }
            item->setIcon(0, TreeImagePixmap(image));
            // The image's enum number is also kept as item data under the next role.
            item->setData(0, Qt::UserRole + 1, static_cast<int>(image));
            item->setToolTip(0, QString::fromStdString(core_->Describe(*record)));
        }
    }
}

void CKovraDlg::UpdatePercentage() {
    if (!core_)
        return;
    const PercentageView view = core_->UpdatePercentage();
    percentage_->setText(QString::fromStdString(view.line));
    progress_->setValue(view.percent);
}

void CKovraDlg::EnableDialogsFalse() {
    EnableDialogs(false);
}

// The splash's focus is noted before hiding it, as a hidden window no longer reports being active.
void CKovraDlg::HideSplash() {
    const bool hadFocus = splash_->isActiveWindow();
    splash_->hide();
    // The keys go to the main window again, not to the hidden splash.
    if (hadFocus && isVisible())
        activateWindow();
}

void CKovraDlg::UpdateStatusString() {
    // With no current processor the status line is left as it is.
    if (!core_ || !core_->Current())
        return;
    QString text = QString::fromStdString(core_->StatusString());
    // The close note goes on its own line under the processor's status, or alone when that status
    // is empty.
    if (!closeNote_.isEmpty())
        text = text.isEmpty() ? closeNote_ : text + QLatin1Char('\n') + closeNote_;
    status_->setText(text);
}

void CKovraDlg::EnableDialogs(bool enable) {
    // Only the four tab pages; the no-access page is not enabled or disabled here.
    for (CKovraPage* page : pages_) page->EnableDialog(enable);
}

// The start folder comes from the named setting; a missing value is replaced by defaultStart and
// stored. The chosen path is stored so the next browse starts there; Cancel returns an empty
// string and leaves the setting.
QString CKovraDlg::BrowseForFile(const QString& initialFile, const char* valueName,
                                 const QString& defaultStart,
                                 const QList<IKovraPrompts::FileFilter>& filters,
                                 const QString& defaultExtension, const QString& title) {
    std::string start;
    if (CRegEdit(kKovraSettingsKey, kKovraSettingsApp).GetString(valueName, start) !=
        CRegEdit::Done) {
        start = defaultStart.toStdString();
        CRegEdit(kKovraSettingsKey, kKovraSettingsApp).SetString(valueName, start);
    }
    // The dialog wants the bare suffix: "*.sbf" would be appended whole to
    // a name typed without one, which then never names an existing file.
    QString suffix = defaultExtension;
    // Example: "*.sbf" and ".sbf" both become "sbf".
    while (suffix.startsWith(QLatin1Char('*')) || suffix.startsWith(QLatin1Char('.')))
        suffix.remove(0, 1);
    const QString path = prompts_.OpenFile(
        this, {title, filters, suffix, QString::fromStdString(start), initialFile});
    if (path.isEmpty())
        return {};
    CRegEdit(kKovraSettingsKey, kKovraSettingsApp).SetString(valueName, path.toStdString());
    return path;
}

// ---------------------------------------------------------------- controls

void CKovraDlg::OnTreeSelection() {
    QTreeWidgetItem* item = tree_->currentItem();
    CpuRecord* record = RecordOfItem(item);
    // The root "CPUs" maps to no record and changes nothing.
    if (!record)
        return;  // the root "CPUs"
    SelectProcessor(record);
    Post(KovraCommand::Populate);
}

void CKovraDlg::SelectProcessor(CpuRecord* record) {
    core_->SetCurrent(record);
    CpuState state;
    {
        const qel::platform::CriticalSectionLock guard(record->lock);
        state = record->state;
    }
    // The record's own state is set again, so whatever the core does for a state is done for the
    // newly current processor.
    core_->SetCpuState(*record, state);
    ShowPage(tabs_->currentIndex());
    // The status line belongs to the processor now selected, not to the
    // one whose notice came last.
    UpdateStatusString();
}

void CKovraDlg::ShowPage(int index) {
    CpuRecord* current = core_ ? core_->Current() : nullptr;
    bool noAccess = false;
    // A processor without ROM access shows the no-access page whatever tab is chosen; an index
    // outside 0 to 3 leaves the stack as it is.
    if (current) {
        const qel::platform::CriticalSectionLock guard(current->lock);
        noAccess = current->noRomAccess;
    }
    if (noAccess)
        pageStack_->setCurrentWidget(noAccess_);
    else if (index >= 0 && index < 4)
        pageStack_->setCurrentWidget(pages_[index]);
}

void CKovraDlg::OnCommit() {
    if (!core_)
        return;
    // A staying note from an unfinished write is dropped once the user commits again; a finishing
    // note stays while the close still waits.
    if (!closeWhenWritten_ && !closeNote_.isEmpty()) {
        closeNote_.clear();
        UpdateStatusString();
    }
    // The percentage line is emptied before the commit starts, so the last commit's "Complete"
    // does not stand for this one.
    core_->ForgetComplete();
    UpdatePercentage();
    core_->Commit();
}

void CKovraDlg::OnHelp() {
    std::string path;
    // Without the value (nothing installed from a package writes it) the
    // manual installed with the program is opened; the value is not written.
    const bool set =
        CRegEdit(kKovraSettingsKey, kKovraSettingsApp).GetString("Help", path) == CRegEdit::Done;
    if (!set)
        path = InstalledKovraManual(programFolder_);
    if (!set && path.empty()) {
        prompts_.Message(
            this, {"Help file not specified. Contact Halvern", "Error", KovraMessage::Icon::Error});
        return;
    }
    help_->Open(QString::fromStdString(path), kHelpContextMainDialog);
}

// ---------------------------------------------------------------- closing

bool CKovraDlg::StopRequestWhileWriting() {
    // Returns true when it has dealt with the close request, so the caller must not close; false
    // when no write runs or waits.
    if (shutDown_ || !core_ || !(closeWhenWritten_ || core_->AnyWriting()))
        return false;
    if (!closeWhenWritten_) {
        // A write stopped half-way leaves the flash without a valid chain:
        // this request waits for the end of the write.
        closeWhenWritten_ = true;
        closeNote_ = QLatin1String(kFinishingNote);
        UpdateStatusString();
        return true;
    }
    // On No closeWhenWritten_ stays set: the dialog still closes after the write, and another
    // request asks again.
    if (prompts_.Message(this, StopWriteQuestion()) != KovraMessage::Answer::Yes)
        return true;
    Shutdown();
    prompts_.Message(this, WriteStoppedNotice());
    // done, not reject: the overridden reject would ask ConfirmCancel again after the user already
    // chose to stop.
    done(QDialog::Rejected);
    return true;
}

void CKovraDlg::CloseWhenWritten() {
    // Called from UpdateUI while a close waits; nothing happens until no commit or erase runs.
    if (core_->AnyCommitOrErase())
        return;
    closeWhenWritten_ = false;
    if (core_->LastWriteFailed()) {
        // Closing now would lose the changes the retry needs.
        closeNote_ = QLatin1String(kStayingNote);
        UpdateStatusString();
        return;
    }
    closeNote_.clear();
    CloseNow();
}

void CKovraDlg::CloseNow() {
    Shutdown();
    done(QDialog::Rejected);
}

void CKovraDlg::accept() {
    // OK: a running or awaited write takes the request first, then CanClose may refuse it.
    if (StopRequestWhileWriting())
        return;
    if (core_ && !core_->CanClose())
        return;
    Shutdown();
    QDialog::accept();
}

void CKovraDlg::reject() {
    // Cancel and Escape: ConfirmCancel is told whether the busy animation was last showing.
    if (StopRequestWhileWriting())
        return;
    if (core_ && !core_->ConfirmCancel(busy_))
        return;
    Shutdown();
    QDialog::reject();
}

void CKovraDlg::closeEvent(QCloseEvent* event) {
    // After Shutdown, for example once done() has run, the window closes without further checks.
    if (shutDown_) {
        event->accept();
        return;
    }
    if (StopRequestWhileWriting()) {
        event->ignore();
        return;
    }
    if (core_ && !core_->CanClose()) {
        event->ignore();
        return;
    }
    Shutdown();
    event->ignore();  // done() hides the dialog and ends its loop
    done(QDialog::Rejected);
}
