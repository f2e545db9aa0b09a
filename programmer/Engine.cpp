/*
 * Binds the flash engine library by name, opens its root object with a state callback, waits until
 * the engine is attached, lists boards and processors, and hands out one FlashSession per
 * processor's flash; TimCatalog wraps the TIM description library for names and flash addresses. A
 * session's callback may run on the engine's worker thread: status and progress notices are
 * queued, and questions are queued with a ticket while the worker blocks until the owning thread
 * answers. Run triggers a command and WaitFinished drains the queue on the owning thread, showing
 * progress and answering questions, until the finished notice arrives. Calls made on the owning
 * thread get their notices and questions handled inline.
 */
#include "programmer/Engine.h"

#include "QelTimInfo.h"
#include "TelmarErrors.h"
#include "platform/Suggest.h"
#include "programmer/Interrupt.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace qel::programmer {

namespace {

// The engine's status texts that say the flash itself is being changed.
constexpr const char* kWritingStatus = "Writing to flash ...";
constexpr const char* kErasingStatus = "Erasing the flash ...";

// Sixteen bytes hold the longest result, "0xFFFFFFFF", and its terminator; for example 6699
// becomes "0x1A2B".
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", v);
    return text;
}

// Names come through a buffer and an in/out size; a name that does not fit
// raises "Buffer too small" and reports the size it needs.
template <class Get>
std::string ReadName(const std::string& doing, Get&& get) {
    // Starts at 256 bytes; a name that is too long gets exactly one retry with the size the engine
    // reported.
    std::vector<char> buffer(256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int size = static_cast<int>(buffer.size());
        try {
            get(buffer.data(), &size);
            // Forces a terminator in case the engine filled the buffer to its end.
            buffer.back() = '\0';
            return buffer.data();
        } catch (const CFlashExc& e) {
            // Anything but a too-small buffer, a second failure, or a reported size no larger than
            // the buffer would loop again for nothing, so it ends as an EngineError.
            if (e.code != ERR_BUFFER_TOO_SMALL || attempt > 0 ||
                size <= static_cast<int>(buffer.size())) {
                throw EngineError(doing, e);
            }
            buffer.assign(static_cast<size_t>(size), '\0');
        }
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------- TIM catalog

TimCatalog::TimCatalog() {
    Guard("loading the TIM description library",
          [&] { binder_ = std::make_unique<CQelTimInfoLoad>(); });
    // A null database means the library loaded but found no data, which is reported separately
    // from a load failure.
    database_ = binder_->QelTimInfoOpen(0);
    if (!database_)
        throw Failure("the TIM description library could not open its data (see QEL4410_TIMDATA)");
}

TimCatalog::~TimCatalog() {
    // Runs before binder_ is destroyed, since members go after the destructor body, so the close
    // function is called while the library is still bound.
    if (database_ && binder_->QelTimInfoClose)
        binder_->QelTimInfoClose(database_);
}

std::string TimCatalog::NameOf(uint32_t code) const {
    const CQelTimRecord* record = database_->Find(code);
    return record ? record->Name() : std::string();
}

std::vector<TimCatalog::Entry> TimCatalog::Entries() const {
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < database_->Count(); ++i) {
        const CQelTimRecord* record = database_->At(i);
        if (!record)
            continue;
        // The comment is optional: a record without one, or whose lookup throws TimExc, is still
        // listed with an empty comment.
        Entry e{record->Name(), record->Code(), {}};
        try {
            const char* comment = record->GetString("Comment", nullptr);
            if (comment)
                e.comment = comment;
        } catch (const TimExc&) {
            // No comment: nothing to show.
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string TimCatalog::DataFolder() const {
    const char* folder = database_->DataFolder();
    return folder ? folder : "";
}

std::optional<uint32_t> TimCatalog::FlashAddress(uint32_t code) const {
    const CQelTimRecord* record = database_->Find(code);
    if (!record)
        return std::nullopt;
    try {
        // Both values default to 0 and are added as unsigned 32-bit numbers, so the sum wraps; for
        // example Flash_Addr 0x80000000 plus Flash_Offset 0x100 gives 0x80000100.
        return static_cast<uint32_t>(record->GetInt("Flash_Addr", 0)) +
               static_cast<uint32_t>(record->GetInt("Flash_Offset", 0));
    } catch (const TimExc&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- engine

Engine::Engine() {
    if (!library_.Load("Telmar.dll"))
        throw Failure("cannot load the flash engine libTelmar.so: " + library_.LastError());
    // Both exports are resolved before anything is opened, so a missing symbol leaves nothing to
    // close.
    auto open = reinterpret_cast<TelmarOpenFn>(library_.Symbol("TelmarOpen"));
    close_ = reinterpret_cast<TelmarCloseFn>(library_.Symbol("TelmarClose"));
    if (!open)
        throw Failure("libTelmar.so does not export TelmarOpen");
    if (!close_)
        throw Failure("libTelmar.so does not export TelmarClose");
    // OnState gets this engine as its context and may be called from another thread, hence the
    // mutex and condition variable.
    system_ = open(&Engine::OnState, this, 0);
    if (!system_)
        throw Failure("TelmarOpen returned no engine");
    if (!system_->Connect())
        throw Failure("the engine could not start its connect");
    std::unique_lock<std::mutex> lock(mutex_);
    // Connect only starts the attach; the wait polls in 100 ms slices so an interrupt is noticed
    // while the engine has not yet reported state 2 or 0.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return state_ == 2 || state_ == 0; })) {
        if (InterruptRequested()) {
            // The lock is dropped first, so a state callback that the close may trigger can still
            // take the mutex.
            lock.unlock();
            close_(system_);
            system_ = nullptr;
            throw Interrupted();
        }
    }
    // Only state 2 counts as attached; state 0 also ends the wait but fails here.
    if (state_ != 2)
        throw Failure("the engine could not attach to the debugger (Code Composer Studio)");
}

Engine::~Engine() {
    // Closing each session first releases any engine callback blocked on an unanswered question
    // and makes later ones answer at once, before the engine itself is closed.
    for (const auto& session : sessions_) session->Close();
    if (system_)
        close_(system_);
    sessions_.clear();
}

std::shared_ptr<FlashSession> Engine::Session(const ProcessorName& which, Display& display,
                                              const TimCatalog& tims, double waitNotice) {
    // The engine keeps a shared reference so that its destructor can close the session and keep it
    // alive until after the engine is gone.
    auto session = std::make_shared<FlashSession>(Flash(which), display, tims, waitNotice);
    sessions_.push_back(session);
    return session;
}

void Engine::OnState(void* context, int state) {
    auto* self = static_cast<Engine*>(context);
    std::lock_guard<std::mutex> guard(self->mutex_);
    self->state_ = state;
    self->changed_.notify_all();
}

std::vector<ProcessorName> Engine::Processors() {
    std::vector<ProcessorName> all;
    int boards = 0;
    Guard("counting the boards", [&] { system_->GetBoardCount(&boards); });
    // Boards and processors are numbered from 0 up to the counts the engine reports, so the list
    // runs board by board, processor by processor.
    for (int b = 0; b < boards; ++b) {
        const std::string boardName = ReadName("reading a board name", [&](char* buf, int* size) {
            system_->GetBoardName(b, buf, size);
        });
        int processors = 0;
        Guard("counting the processors", [&] { system_->GetProcessorCount(b, &processors); });
        for (int p = 0; p < processors; ++p) {
            const std::string name =
                ReadName("reading a processor name",
                         [&](char* buf, int* size) { system_->GetProcessorName(b, p, buf, size); });
            all.push_back({b, p, boardName, name});
        }
    }
    return all;
}

ProcessorName Engine::Find(const std::string& board, const std::string& processor) {
    const std::vector<ProcessorName> all = Processors();
    // A board or processor the debugger does not have is a wrong command
    // line: told with the ones it has, and the nearest name to a typo.
    std::vector<std::string> boardNames;
    std::string boards;
    for (const ProcessorName& p : all)
        if (p.processor == 0) {
            boardNames.push_back(p.boardName);
            boards += "\n  " + std::to_string(p.board) + " \"" + p.boardName + "\"";
        }
    int b = -1;
    const auto boardNumber = ParseNumber(board);
    for (const ProcessorName& p : all)
        if (boardNumber ? p.board == static_cast<int64_t>(*boardNumber) : p.boardName == board)
            b = p.board;
    if (b < 0)
        throw UsageError((boardNumber ? "there is no board " + board
                                      : "there is no board named \"" + board + "\"" +
                                            platform::DidYouMean(board, boardNames)) +
                         "; the boards are:" + boards);
    std::vector<std::string> names;
    std::string known;
    const auto number = ParseNumber(processor);
    for (const ProcessorName& p : all) {
        if (p.board != b)
            continue;
        // The first processor on the chosen board that matches by number or name is returned; the
        // others build the error text.
        if (number ? p.processor == static_cast<int64_t>(*number) : p.name == processor)
            return p;
        names.push_back(p.name);
        known += "\n  " + std::to_string(p.processor) + " \"" + p.name + "\"";
    }
    throw UsageError("board " + std::to_string(b) +
                     (number ? " has no processor " + processor
                             : " has no processor named \"" + processor + "\"" +
                                   platform::DidYouMean(processor, names)) +
                     "; its processors are:" + known);
}

IFFlash* Engine::Flash(const ProcessorName& which) {
    return Guard("opening the flash of board " + std::to_string(which.board) + " processor " +
                     std::to_string(which.processor),
                 [&] { return system_->GetFlash(which.board, which.processor); });
}

// ---------------------------------------------------------------- flash session

FlashSession::FlashSession(IFFlash* flash, Display& display, const TimCatalog& tims,
                           double waitNotice)
    : flash_(flash),
      display_(display),
      tims_(tims),
      owner_(std::this_thread::get_id()),
      waitNotice_(waitNotice) {
    // The session's address travels as the integer context and Callback casts it back, so the
    // session must outlive the flash's callback.
    flash_->SetCallback(&FlashSession::Callback, reinterpret_cast<uintptr_t>(this));
}

// The engine has gone with its flash objects by now (Engine keeps the session).
FlashSession::~FlashSession() = default;

void FlashSession::Close() {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    // Marks every ticket handed out so far as answered, so each callback waiting for an answer
    // wakes and sees closed_.
    answeredTicket_ = nextTicket_;
    answer_ = 0;
    changed_.notify_all();
}

int FlashSession::Callback(int kind, int a, intptr_t b, uintptr_t context) {
    return reinterpret_cast<FlashSession*>(context)->OnNotice(kind, a, b);
}

int FlashSession::OnNotice(int kind, int a, intptr_t b) {
    if (kind == TELMAR_NOTICE_CHAIN_CHANGED)
        return 0;  // the commands re-read what they show
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_)
            return kind == TELMAR_NOTICE_QUESTION && a == TELMAR_QUESTION_CHANGE_TIM ? 1 : 0;
    }
    Notice n{kind, a, b, {}, 0};
    // Texts live only as long as the call.
    if (((kind == TELMAR_NOTICE_STATUS && a == TELMAR_STATUS_TEXT) ||
         (kind == TELMAR_NOTICE_QUESTION && a == TELMAR_QUESTION_FOREIGN_BITSTREAM)) &&
        b)
        n.text = reinterpret_cast<const char*>(b);
    // On the owning thread this notice comes from inside its own engine call, and queuing it would
    // block that thread waiting on itself, so it is handled at once.
    if (std::this_thread::get_id() == owner_) {
        // Sent from inside a call this thread made (an edit): show it now.
        if (kind == TELMAR_NOTICE_QUESTION)
            return AnswerQuestion(n.a, n.b);
        Handle(n);
        return 0;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (kind == TELMAR_NOTICE_QUESTION) {
        // Tickets rise by one per question; the worker sleeps until the owning thread's
        // answeredTicket_ reaches its own number, then takes answer_ set for that ticket.
        n.ticket = ++nextTicket_;
        queue_.push_back(n);
        changed_.notify_all();
        changed_.wait(lock, [&] { return answeredTicket_ >= n.ticket; });
        return closed_ ? (n.a == TELMAR_QUESTION_CHANGE_TIM ? 1 : 0) : answer_;
    }
    // Other notices are only queued; the worker returns 0 and goes on without waiting for them to
    // be shown.
    queue_.push_back(std::move(n));
    changed_.notify_all();
    return 0;
}

void FlashSession::Handle(const Notice& n) {
    switch (n.kind) {
        case TELMAR_NOTICE_PROGRESS:
            // Kept before drawing, so ProgressTotal reports the last total even when the display
            // is quiet.
            progressTotal_ = static_cast<uint32_t>(n.b);
            display_.Progress(static_cast<uint32_t>(n.a), static_cast<uint32_t>(n.b));
            break;
        case TELMAR_NOTICE_STATUS:
            if (n.a == TELMAR_STATUS_TEXT) {
                // Before it is shown: a stop asked for on seeing it waits.
                if (n.text == kWritingStatus || n.text == kErasingStatus)
                    writing_.emplace();
                display_.Status(n.text);
            }
            if (n.a == TELMAR_STATUS_TIM_DETECTED)
                detectedCode_ = static_cast<uint32_t>(n.b);
            if (n.a == TELMAR_STATUS_TIM_NOT_DETECTED)
                detectedCode_ = 0;
            if (n.a == TELMAR_STATUS_CHAIN_READ)
                chainRead_ = true;
            if (n.a == TELMAR_STATUS_DEFAULT_CHAIN) {
                reverted_ = true;
                revertReason_ = static_cast<uint32_t>(n.b);
            }
            break;
        default:
            break;
    }
}

// Returns the engine's answer codes: for a TIM change 0 goes on and 1 cancels, for a foreign
// bitstream 1 accepts and 0 declines, and a chip erase is always let through with 1.
int FlashSession::AnswerQuestion(int question, intptr_t value) {
    switch (question) {
        case TELMAR_QUESTION_CHANGE_TIM: {
            const auto code = static_cast<uint32_t>(value);
            std::string name = tims_.NameOf(code);
            if (name.empty())
                name = "unknown TIM type " + Hex(code);
            const bool go = display_.Ask("This TIM is currently programmed as an " + name +
                                         ".\nIf you continue, it will be changed and may not "
                                         "work correctly.\nEverything on its flash will be "
                                         "replaced.\nDo you wish to continue?");
            timChangeAccepted_ = go;
            return go ? 0 : 1;  // non-zero cancels the selection
        }
        case TELMAR_QUESTION_FOREIGN_BITSTREAM: {
            // The file name comes from outside the program, so it is escaped before it reaches the
            // terminal, and a null pointer reads as an empty name.
            const char* file = value ? reinterpret_cast<const char*>(value) : "";
            ++bitstreamQuestions_;
            bitstreamAccepted_ =
                display_.Ask(EscapeText(file) +
                             "\nhas not been designed for the TIM you selected.\n\nAre you sure "
                             "you want to continue?");
            return bitstreamAccepted_ ? 1 : 0;
        }
        case TELMAR_QUESTION_CHIP_ERASE:
            display_.Notice(
                "Chip erase: no progress is reported during this potentially time consuming "
                "operation.");
            return 1;
        default:
            return 0;
    }
}

FlashSession::Result FlashSession::Run(const std::string& doing,
                                       const std::function<int()>& trigger) {
    ThrowIfInterrupted();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Drops notices left over from an earlier command, so WaitFinished sees only this one's.
        queue_.clear();
    }
    // However the command ends, its write is over.
    struct EndWrite {
        std::optional<FlashWriteScope>& scope;
        // Resets the write scope on every way out, returns and exceptions alike, so a later
        // interrupt is no longer held back.
        ~EndWrite() { scope.reset(); }
    } endWrite{writing_};
    const int immediate = Guard(doing, trigger);
    // -1 means the command was started on the worker and its end comes as a finished notice; any
    // other value is already the final result code.
    if (immediate != -1) {
        // The engine ran it synchronously after all (no callback in place).
        if (immediate == TELMAR_FINISHED_FAILED) {
            const CFlashExc* error = flash_->GetLastError();
            if (!error)
                throw Failure(doing + " failed without an error record");
            throw EngineError(doing, *error);
        }
        return immediate == TELMAR_FINISHED_CANCELLED ? Cancelled : Done;
    }
    return WaitFinished(doing);
}

void FlashSession::StartConnect() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.clear();
    }
    // Start* calls only trigger the command and do not wait for its notices; WaitFinished must
    // follow before anything else runs on the session.
    Guard("connecting", [&] { return flash_->Connect(); });
}

void FlashSession::StartSelect(const std::string& tim) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.clear();
    }
    // Cleared before selecting, so ChainRead and Reverted report only what this selection's
    // notices set.
    chainRead_ = false;
    reverted_ = false;
    uint32_t detail = 0;
    Guard("selecting TIM type " + tim, [&] { return flash_->SelectTimType(tim.c_str(), &detail); });
}

void FlashSession::StartCommit() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.clear();
    }
    // Reset so ProgressTotal stays 0 unless this commit sends a progress notice.
    progressTotal_ = 0;
    Guard("committing", [&] { return flash_->Commit(); });
}

FlashSession::Result FlashSession::WaitFinished(const std::string& doing) {
    using Clock = std::chrono::steady_clock;
    // A step that sends nothing for waitNotice_ seconds is told, then again
    // each time the silence has doubled.
    auto quietSince = Clock::now();
    // With waitNotice_ of 10 seconds, a silent engine is reported after about 10, 20, 40 and 80
    // seconds; any notice resets both the clock and the threshold.
    double nextNotice = waitNotice_;
    for (;;) {
        Notice n;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (queue_.empty()) {
                changed_.wait_for(lock, std::chrono::milliseconds(100));
                // A stop asked for while the flash is written waits for the
                // write: cut short, it would leave no valid chain.
                if (InterruptRequested() && !InterruptDeferred()) {
                    lock.unlock();
                    display_.EndProgress();
                    throw Interrupted();
                }
                const double silent =
                    std::chrono::duration<double>(Clock::now() - quietSince).count();
                if (queue_.empty() && silent >= nextNotice) {
                    // The lock is released while the display writes, so the worker can still queue
                    // notices.
                    lock.unlock();
                    const std::string status = display_.LastStatus();
                    char seconds[32];
                    std::snprintf(seconds, sizeof(seconds), "%.0f s", silent);
                    display_.Waiting("qel-flash: still " + doing + ": waiting for the engine" +
                                     (status.empty() ? std::string() : " (at \"" + status + "\")") +
                                     ", " + seconds + " without news");
                    nextNotice *= 2;
                    lock.lock();
                }
            }
            n = std::move(queue_.front());
            queue_.pop_front();
        }
        quietSince = Clock::now();
        nextNotice = waitNotice_;
        if (n.kind == TELMAR_NOTICE_FINISHED) {
            display_.EndProgress();
            if (n.a == TELMAR_FINISHED_FAILED) {
                const CFlashExc* error = flash_->GetLastError();
                if (!error)
                    throw Failure(doing + " failed without an error record");
                throw EngineError(doing, *error);
            }
            return n.a == TELMAR_FINISHED_CANCELLED ? Cancelled : Done;
        }
        if (n.kind == TELMAR_NOTICE_QUESTION) {
            // The queued copy of the file name is passed, since the engine's own pointer was valid
            // only during its callback.
            const int answer = AnswerQuestion(n.a, n.a == TELMAR_QUESTION_FOREIGN_BITSTREAM
                                                       ? reinterpret_cast<intptr_t>(n.text.c_str())
                                                       : n.b);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                answer_ = answer;
                // Setting the ticket after answer_, under the same lock, lets the waiting worker
                // read the answer meant for its question.
                answeredTicket_ = n.ticket;
            }
            changed_.notify_all();
            continue;
        }
        Handle(n);
    }
}

FlashSession::Result FlashSession::Connect() {
    return Run("connecting", [&] { return flash_->Connect(); });
}

FlashSession::Result FlashSession::Select(const std::string& tim) {
    // Resets the same flags as StartSelect before the selection runs.
    chainRead_ = false;
    reverted_ = false;
    uint32_t detail = 0;
    return Run("selecting TIM type " + tim,
               [&] { return flash_->SelectTimType(tim.c_str(), &detail); });
}

FlashSession::Result FlashSession::Commit() {
    return Run("committing", [&] { return flash_->Commit(); });
}

FlashSession::Result FlashSession::Erase() {
    return Run("erasing", [&] { return flash_->Erase(); });
}

}  // namespace qel::programmer
