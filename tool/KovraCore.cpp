/*
 * Keeps one CpuRecord per processor and turns the flash engine's notices into record state and
 * host commands. When the system reports state 2, Enumerate creates the records, hooks
 * FlashCallback to each flash and starts a connect. The engine then calls back with completions,
 * progress, status, questions and reread requests; OnFlashNotice stores what they carry under the
 * record's lock and posts a KovraCommand so the host refreshes. A successful connect leads through
 * SelectingTim to Ready, and Commit takes Ready records through Busy and back. listMutex_ guards
 * the list, connectsMutex_ the pending-connect count, and progressMutex_ keeps a progress sum
 * together with its reset.
 */
#include "tool/KovraCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using Lock = qel::platform::CriticalSectionLock;

const char* const kTimChangeReplaces =
    "Everything now on the flash will be replaced when you commit.";

// The engine's status texts that open its writing phase: from here on the
// flash is being changed.
bool IsWritingStatus(const std::string& text) {
    // Exact string comparison: the texts must match the engine's wording character for character.
    return text == "Writing to flash ..." || text == "Erasing the flash ...";
}

// Keeps what follows the last backslash, so a backslash-separated source path shows only its file
// name. A path without one is returned whole.
const char* CutAfterBackslash(const char* source) {
    const char* slash = std::strrchr(source, '\\');
    return slash ? slash + 1 : source;
}

// A fixed-size text of the engine's records, read up to its first zero.
template <size_t N>
std::string Bounded(const char (&text)[N]) {
    // strnlen stops at N, so a field filled to its end without a zero still yields N characters.
    return std::string(text, strnlen(text, N));
}

}  // namespace

const char* CommandName(KovraCommand command) {
    switch (command) {
        case KovraCommand::Populate:
            return "Populate";
        case KovraCommand::TargetInit:
            return "TargetInit";
        case KovraCommand::UpdateUI:
            return "UpdateUI";
        case KovraCommand::SetTreeStates:
            return "SetTreeStates";
        case KovraCommand::UpdatePercentage:
            return "UpdatePercentage";
        case KovraCommand::EnableDialogsFalse:
            return "EnableDialogsFalse";
        case KovraCommand::HideSplash:
            return "HideSplash";
        case KovraCommand::UpdateStatusString:
            return "UpdateStatusString";
    }
    return "";
}

// Builds the exception box text from the message, the detail in parentheses when there is one, and
// the line and source file name. A null message prints as empty, and snprintf cuts the whole text
// at 1023 characters.
std::string ExceptionText(const CFlashExc& error) {
    const std::string source = CutAfterBackslash(Bounded(error.source).c_str());
    const std::string detail = Bounded(error.detail);
    const char* message = error.GetMessage();
    if (!message)
        message = "";
    char text[1024];
    if (!detail.empty()) {
        std::snprintf(text, sizeof text,
                      "The following exception occured:\n\n%s (%s)\n\nDetails: line %d in %s.",
                      message, detail.c_str(), static_cast<int>(error.line), source.c_str());
    } else {
        std::snprintf(text, sizeof text,
                      "The following exception occured:\n\n%s\n\nDetails: line %d in %s.", message,
                      static_cast<int>(error.line), source.c_str());
    }
    return text;
}

KovraMessage ExceptionMessage(const CFlashExc& error) {
    return {ExceptionText(error), "Exception", KovraMessage::Icon::Error, KovraMessage::Buttons::Ok,
            KovraMessage::Answer::Ok};
}

// Returns at least 1. No database, a zero code, an unknown code, or a value below 1 all give 1.
int ProcessorsOfTim(const CQelTimInfo* database, uint32_t timCode) {
    if (!database || timCode == 0)
        return 1;
    const CQelTimRecord* tim = database->Find(timCode);
    if (!tim)
        return 1;
    try {
        return std::max(1, tim->GetInt("processors", 0));
    } catch (const TimExc&) {
        return 1;  // no "processors": the processor is alone on its TIM
    }
}

CKovraCore::CKovraCore(IKovraHost& host, const CQelTimInfo* database)
    : host_(host), database_(database) {}

CKovraCore::~CKovraCore() = default;

void CKovraCore::StateCallback(void* context, int state) {
    static_cast<CKovraCore*>(context)->OnState(state);
}

// The context is the record's address, as registered in Enumerate and FlashCallbackOn, and the
// record leads to its core. The observer, when set, sees each notice after the core has handled
// it; the engine gets the core's answer.
int CKovraCore::FlashCallback(int kind, int a, intptr_t b, uintptr_t context) {
    auto* record = reinterpret_cast<CpuRecord*>(context);
    const int answer = record->dialog->OnFlashNotice(*record, kind, a, b);
    if (record->dialog->observer_)
        record->dialog->observer_(*record, kind, a, b);
    return answer;
}

// State 1 greys the dialogs and state 2 runs the whole enumeration inside this call. Other states
// are ignored.
void CKovraCore::OnState(int state) {
    if (state == 1)
        host_.Post(KovraCommand::EnableDialogsFalse);
    else if (state == 2)
        Enumerate();
}

// Each record joins the list before its callback is set and its connect starts, so an immediate
// notice finds it in Records(). pendingConnects_ is raised before Connect, so a fast completion
// cannot take it below the number still running.
void CKovraCore::Enumerate() {
    if (!system_)
        return;
    try {
        int boards = 0;
        system_->GetBoardCount(&boards);
        for (int b = 0; b < boards; ++b) {
            char boardName[64] = {};
            int size = sizeof boardName;
            system_->GetBoardName(b, boardName, &size);
            // Forces a terminator in case the engine filled all 64 bytes; the same is done for the
            // processor name.
            boardName[63] = '\0';
            int processors = 0;
            system_->GetProcessorCount(b, &processors);
            for (int p = 0; p < processors; ++p) {
                char processorName[64] = {};
                size = sizeof processorName;
                system_->GetProcessorName(b, p, processorName, &size);
                processorName[63] = '\0';
                IFFlash* flash = system_->GetFlash(b, p);

                auto owned = std::make_unique<CpuRecord>();
                CpuRecord* record = owned.get();
                record->name = std::string(boardName) + " : " + processorName;
                record->flash = flash;
                record->dialog = this;
                {
                    const std::lock_guard<std::mutex> guard(listMutex_);
                    records_.push_back(std::move(owned));
                }
                flash->SetCallback(&CKovraCore::FlashCallback, reinterpret_cast<uintptr_t>(record));
                SetCpuState(*record, CpuState::Connecting);
                {
                    const std::lock_guard<std::mutex> guard(connectsMutex_);
                    ++pendingConnects_;
                }
                flash->Connect();
            }
        }
    } catch (const CFlashExc& e) {
        host_.Ask(ExceptionMessage(e));
        return;
    }
    host_.Post(KovraCommand::TargetInit);
    enumerated_.store(true);
    host_.Post(KovraCommand::HideSplash);
    // Marks enumeration as ended. If every connect has already finished, the in-use summary is
    // given from here.
    ConnectEnded(nullptr);
}

// Each finished connect calls this with its record, and the end of enumeration calls it with null.
// It goes on only once both have happened and the count is zero, and setting -1 keeps any later
// call from passing. With two processors, the count reaches 2. If both connects end before the
// null call, that call proceeds; otherwise the second connect's call does.
void CKovraCore::ConnectEnded(CpuRecord* record) {
    {
        const std::lock_guard<std::mutex> guard(connectsMutex_);
        if (record)
            --pendingConnects_;
        else
            enumerationEnded_ = true;
        if (!enumerationEnded_ || pendingConnects_ != 0)
            return;
        pendingConnects_ = -1;  // told once
    }
    // Gathers every processor that recorded an in-use reason into one warning; with none, nothing
    // is shown.
    std::string text;
    for (CpuRecord* held : Records()) {
        const Lock guard(held->lock);
        if (!held->unavailable.empty())
            text += "\n" + held->name + ": " + held->unavailable;
    }
    if (text.empty())
        return;
    host_.Ask({"These processors are in use by another program and are not available here:\n" +
                   text,
               "Processors in use", KovraMessage::Icon::Warning, KovraMessage::Buttons::Ok,
               KovraMessage::Answer::Ok});
}

// Splits at the first " : ", which Enumerate placed between board and processor. Without it, the
// whole name is the board and the processor is empty.
std::string CKovraCore::Describe(const CpuRecord& record) const {
    const Lock guard(record.lock);
    const std::string::size_type cut = record.name.find(" : ");
    const std::string board = record.name.substr(0, cut);
    const std::string processor =
        cut == std::string::npos ? std::string() : record.name.substr(cut + 3);
    // A zero code, or one the database cannot name, falls back to whether a TIM notice has arrived
    // yet.
    std::string tim = record.timCode != 0 ? NameOf(record.timCode) : "";
    if (tim.empty())
        tim = record.timKnown ? "not detected" : "not known yet";
    const char* state = "starting";
    switch (record.state) {
        case CpuState::Created:
            break;
        case CpuState::Connecting:
            state = "connecting";
            break;
        case CpuState::SelectingTim:
            state = "selecting the TIM type";
            break;
        case CpuState::Ready:
            state = record.modified ? "ready, changes not yet written" : "ready";
            break;
        case CpuState::Busy:
            state = "writing or erasing";
            break;
    }
    if (record.noRomAccess)
        state = "not available (no access to the ROM)";
    return "Board: " + board + "\nProcessor: " + processor + "\nTIM type: " + tim +
           "\nState: " + state;
}

std::string CKovraCore::NameOf(uint32_t code) const {
    const char* name = database_ ? database_->NameOf(code) : nullptr;
    return name ? name : "";
}

// Runs on the engine's side for every notice of a hooked flash, and its return is the engine's
// answer. Kind 0 is a completion with its result in a, and kind 1 is progress as a done of b. Kind
// 2 is a status event, kind 3 a question, and kind 4 rereads the record. Any other kind only asks
// for a UI update.
int CKovraCore::OnFlashNotice(CpuRecord& record, int kind, int a, intptr_t b) {
    switch (kind) {
        case 0:
            Completion(record, a);
            host_.Post(KovraCommand::UpdateUI);
            return 0;
        case 1: {
            // progressMutex_ is taken before the record lock, the same order as in
            // UpdatePercentage and Completion, so a stored pair cannot fall between a sum and its
            // reset.
            const std::lock_guard<std::mutex> progress(progressMutex_);
            const Lock guard(record.lock);
            record.progressDone = static_cast<uint32_t>(a);
            record.progressTotal = static_cast<uint32_t>(b);
        }
            host_.Post(KovraCommand::UpdatePercentage);
            return 0;
        case 2: {
            const Lock guard(record.lock);
            // When a is 0, b points to a status text. Other values of a carry chain or TIM events,
            // and when a is 1 the TIM code itself arrives in b.
            if (a == 0) {
                const char* text = reinterpret_cast<const char*>(b);
                record.statusText = text ? text : "";
                // The first writing or erasing text during a Busy command marks the record as
                // writing, and the intact-block count no longer holds.
                if (record.state == CpuState::Busy && IsWritingStatus(record.statusText)) {
                    record.writing = true;
                    record.intactBlocks = -1;  // being written over
                }
            } else if (a == TELMAR_STATUS_CHAIN_READ) {
                record.defaultChain = false;
            } else if (a == TELMAR_STATUS_DEFAULT_CHAIN) {
                record.defaultChain = true;
            } else if (a == 1) {
                record.timKnown = true;
                record.timCode = static_cast<uint32_t>(b);
            } else if (a == 2) {
                record.timKnown = true;
                record.timCode = 0;
            }
        }
            host_.Post(KovraCommand::UpdateStatusString);
            return 0;
        case 3:
            // Answers differ by question. When a is 1, the engine gets 1 if the user declines and
            // 0 if they agree; when a is 2, it gets 1 only for Yes.
            if (a == 1) {
                KovraMessage question{
                    "This TIM is currently programmed as an " + NameOf(static_cast<uint32_t>(b)) +
                        ".\nIf you continue, it will be changed and may not work correctly.\nDo "
                        "you wish to continue?\n\n" +
                        kTimChangeReplaces,
                    "Changing TIM type", KovraMessage::Icon::Warning, KovraMessage::Buttons::YesNo,
                    KovraMessage::Answer::No};
                if (host_.Ask(question) != KovraMessage::Answer::Yes)
                    return 1;
                {
                    // The new type's chain replaces the flash's: Commit
                    // need not ask again.
                    const Lock guard(record.lock);
                    record.replaceAgreed = true;
                }
                host_.Post(KovraCommand::UpdateUI);
                return 0;
            }
            if (a == 2) {
                const char* file = reinterpret_cast<const char*>(b);
                KovraMessage question{
                    std::string(file ? file : "") +
                        "\nhas not been designed for the TIM you selected.\n\nAre you sure you "
                        "want to continue?",
                    "Warning", KovraMessage::Icon::Warning, KovraMessage::Buttons::YesNo,
                    KovraMessage::Answer::No};
                return host_.Ask(question) == KovraMessage::Answer::Yes ? 1 : 0;
            }
            // The erase notice offers only OK, so the engine receives 1 once the box is closed.
            if (a == 3) {
                KovraMessage notice{
                    "Click OK to start the erase.  Please note that\nno progress will be reported "
                    "during this potentially \ntime consuming operation.\n",
                    "Notice",
                    KovraMessage::Icon::Information,
                    KovraMessage::Buttons::Ok,
                    KovraMessage::Answer::Ok,
                    true};
                host_.Ask(notice);
                return 1;
            }
            host_.Post(KovraCommand::UpdateUI);
            return 0;
        case 4:
            RefreshCpu(record);
            return 0;
        default:
            host_.Post(KovraCommand::UpdateUI);
            return 0;
    }
}

// Handles the end of a command. The state is read once under the lock and used throughout, because
// SelectTim and SetCpuState change it while this runs. A result of 0 succeeds, 1 and 2 stop, and 2
// also leaves an engine error to show.
void CKovraCore::Completion(CpuRecord& record, int result) {
    CpuState state;
    uint32_t code;
    {
        const Lock guard(record.lock);
        state = record.state;
        code = record.timCode;
        if (state == CpuState::Busy && result == 0)
            record.defaultChain = false;  // the flash holds this chain now
    }
    if (state == CpuState::Connecting) {
        // Only a connect that ended with result 2 is checked for the two in-use errors.
        const CFlashExc* error = result == 2 ? record.flash->GetLastError() : nullptr;
        if (error && (error->code == TELMAR_ERROR_PROCESSOR_IN_USE ||
                      error->code == TELMAR_ERROR_CANNOT_CLAIM)) {
            // Told with the others in one box, not one box each.
            const std::string detail(error->detail, strnlen(error->detail, sizeof error->detail));
            // Keeps the detail from "held by " onward, or all of it when that text is absent.
            const size_t by = detail.find("held by ");
            {
                const Lock guard(record.lock);
                record.unavailable = by == std::string::npos ? detail : detail.substr(by);
            }
            // The in-use record becomes Ready without being read; SetTreeStates then marks it
            // without ROM access because unavailable is set.
            SetCpuState(record, CpuState::Ready);
            host_.Post(KovraCommand::SetTreeStates);
            ConnectEnded(&record);
            return;
        }
        // Every other connect outcome also counts down, then falls through to the handling by
        // result below.
        ConnectEnded(&record);
    }
    // Commit clears writeFailed_, and any Busy record that stops sets it, so it covers all
    // processors of one commit.
    if (state == CpuState::Busy && (result == 1 || result == 2))
        writeFailed_.store(true);
    if (result == 0) {
        if (state == CpuState::SelectingTim)
            CountIntactBlocks(record);
        // A connect that found a TIM code goes on to select that type by name and stays out of
        // Ready; a connect with code 0 goes straight to Ready.
        if (state == CpuState::Connecting && code != 0)
            SelectTim(record, NameOf(code));
        else if (state == CpuState::Connecting || state == CpuState::SelectingTim ||
                 state == CpuState::Busy)
            SetCpuState(record, CpuState::Ready);
        return;
    }
    if (result == 2) {
        if (const CFlashExc* error = record.flash->GetLastError())
            host_.Ask(ExceptionMessage(*error));
    }
    if (result == 1 || result == 2) {
        // A command that stopped part-way never reports its last step; its
        // counters would keep the sum over all processors from reaching
        // its total, and the line from ever reading "Complete" again.
        {
            const std::lock_guard<std::mutex> progress(progressMutex_);
            const Lock guard(record.lock);
            record.progressDone = 0;
            record.progressTotal = 0;
        }
        complete_.store(false);
        host_.Post(KovraCommand::UpdatePercentage);
        SetCpuState(record, CpuState::Ready);
        // Populate is posted only when the stopped processor is the one shown.
        if (Current() == &record)
            host_.Post(KovraCommand::Populate);
    }
}

void CKovraCore::RefreshCpu(CpuRecord& record) {
    ReadCpu(record);
    // Posted once the lock is released: a host may take locks of its own.
    if (Current() == &record)
        host_.Post(KovraCommand::Populate);
    host_.Post(KovraCommand::SetTreeStates);
}

void CKovraCore::ReadCpu(CpuRecord& record) {
    // Read without the record's lock, then swapped in under it: the engine
    // takes its flash lock in every getter, and its worker holds that lock
    // while its notices take the record's lock. Holding the record's lock
    // across the getters would take the two the other way round.
    IFFlash* flash = record.flash;
    // Each part is filled in its own try, so one failing getter leaves the others' values intact.
    struct {
        bool timRead = false;
        uint32_t timCode = 0;
        BlockHeader bootHeader{};
        std::string bootName;
        bool bootChanged = false;
        BlockHeader fpgaHeader{};
        std::array<uint8_t, FPGA_RECORD_SIZE> fpgaRecord{};
        bool fpgaChanged = false;
        std::vector<UserBlockEntry> userBlocks;
        std::vector<DynamicEntry> dynamics;
        std::vector<ChainBlock> chain;
        uint32_t flashSize = 0;
        uint32_t usedSize = 0;
        bool modified = false;
    } read;
    // timRead records whether the read succeeded, so a failed read keeps the record's code instead
    // of storing 0.
    try {
        flash->GetTimType(&read.timCode);
        read.timRead = true;
    } catch (const CFlashExc&) {
        // The code stays as the last notice gave it.
    }
    try {
        char name[16] = {};
        uint32_t size = sizeof name;
        flash->GetBootLoaderInfo(&read.bootHeader, name, &size);
        name[15] = '\0';
        read.bootName = name;
        read.bootChanged = flash->IsBlockModified(1);
    } catch (const CFlashExc&) {
        read.bootHeader = {};
        read.bootName.clear();
        read.bootChanged = false;
    }
    try {
        flash->GetFpgaBlock(&read.fpgaHeader, read.fpgaRecord.data());
        read.fpgaChanged = flash->IsBlockModified(3);
    } catch (const CFlashExc&) {
        read.fpgaHeader = {};
        read.fpgaRecord.fill(0);
        read.fpgaChanged = false;
    }
    try {
        uint32_t count = 0;
        flash->GetUserBlockCount(&count);
        std::vector<UserBlockEntry> blocks(count);
        for (uint32_t i = count; i-- > 0;)
            flash->GetUserBlock(i, &blocks[i].header, &blocks[i].record);
        read.userBlocks = std::move(blocks);
    } catch (const CFlashExc&) {
        read.userBlocks.clear();  // empty, never partial
    }
    try {
        uint32_t count = 0;
        flash->GetDynamicCount(&count);
        std::vector<DynamicEntry> values(count);
        for (uint32_t i = count; i-- > 0;)
            flash->GetDynamic(i, &values[i].address, &values[i].value);
        read.dynamics = std::move(values);
    } catch (const CFlashExc&) {
        read.dynamics.clear();
    }
    try {
        uint32_t count = 0;
        flash->GetBlockCount(&count);
        std::vector<ChainBlock> chain(count);
        for (uint32_t i = 0; i < count; ++i) {
            flash->GetBlock(i, &chain[i].header, nullptr, 0);
            chain[i].modified = flash->IsBlockModified(i);
        }
        read.chain = std::move(chain);
    } catch (const CFlashExc&) {
        read.chain.clear();
    }
    try {
        flash->GetFlashSize(&read.flashSize);
        flash->GetUsedSize(&read.usedSize);
    } catch (const CFlashExc&) {
        read.flashSize = 0;
        read.usedSize = 0;
    }
    try {
        read.modified = flash->IsModified();
    } catch (const CFlashExc&) {
        read.modified = false;
    }

    // Everything is swapped in under one lock, so a reader never sees part of an old read beside
    // part of a new one.
    const Lock guard(record.lock);
    // Set even when every getter failed; modified is then false, so Committable and AnyUnwritten
    // leave the record out.
    record.dataRead = true;
    if (read.timRead)
        record.timCode = read.timCode;
    record.bootHeader = read.bootHeader;
    record.bootName = std::move(read.bootName);
    record.bootChanged = read.bootChanged;
    record.fpgaHeader = read.fpgaHeader;
    record.fpgaRecord = read.fpgaRecord;
    record.fpgaChanged = read.fpgaChanged;
    record.userBlocks = std::move(read.userBlocks);
    record.dynamics = std::move(read.dynamics);
    record.chain = std::move(read.chain);
    record.flashSize = read.flashSize;
    record.usedSize = read.usedSize;
    record.modified = read.modified;
}

// Every state change clears writing, so it holds only from a writing status to the end of that
// command.
void CKovraCore::SetCpuState(CpuRecord& record, CpuState state) {
    if (state == CpuState::Busy)
        complete_.store(false);  // a new commit or erase: its own percentage
    {
        const Lock guard(record.lock);
        record.state = state;
        record.writing = false;
    }
    host_.Post(KovraCommand::UpdateUI);
}

// Clears what belonged to the previous chain before the engine selects the new type. The outcome
// comes back later as a completion seen in state SelectingTim.
void CKovraCore::SelectTim(CpuRecord& record, const std::string& timName) {
    {
        const Lock guard(record.lock);
        record.state = CpuState::SelectingTim;
        record.defaultChain = false;
        record.replaceAgreed = false;
        record.intactBlocks = -1;
    }
    record.flash->SelectTimType(timName.c_str(), nullptr);
    host_.Post(KovraCommand::UpdateUI);
}

// Pairs with FlashCallbackOn, which sets the same hook as Enumerate; while it is off, no notice of
// this flash reaches the core.
void CKovraCore::FlashCallbackOff(CpuRecord& record) {
    record.flash->SetCallback(nullptr, 0);
}

void CKovraCore::FlashCallbackOn(CpuRecord& record) {
    record.flash->SetCallback(&CKovraCore::FlashCallback, reinterpret_cast<uintptr_t>(&record));
    record.flash->NotifyChanged();
}

// A snapshot of raw pointers taken under listMutex_, so callers walk it without holding the list
// lock; the pointers stay valid until ClearRecords.
std::vector<CpuRecord*> CKovraCore::Records() const {
    const std::lock_guard<std::mutex> guard(listMutex_);
    std::vector<CpuRecord*> all;
    all.reserve(records_.size());
    for (const auto& record : records_) all.push_back(record.get());
    return all;
}

// Walks the records in list order, so records that follow one with a multi-processor TIM are
// marked without ROM access. A TIM whose "processors" is 3 sets skip to 2, and the next two
// records become NoAccess, each lowering skip by one. An in-use record is NoAccess too but starts
// no skip of its own.
void CKovraCore::SetTreeStates() {
    int skip = 0;
    for (CpuRecord* record : Records()) {
        const Lock guard(record->lock);
        if (skip > 0 || !record->unavailable.empty()) {
            record->noRomAccess = true;
            record->image = TreeImage::NoAccess;
            skip = std::max(0, skip - 1);
            continue;
        }
        record->noRomAccess = false;
        if (record->timCode != 0)
            skip = ProcessorsOfTim(database_, record->timCode) - 1;
        record->image = record->state == CpuState::Busy ? TreeImage::Busy
                        : record->modified              ? TreeImage::Modified
                                                        : TreeImage::Ready;
    }
}

// The percentage is taken over all counters together: 30 of 100 on one processor and 70 of 100 on
// another read 50 %. When the sums meet, counters are cleared and complete_ is set. With no totals
// and complete_ false, the view keeps its defaults.
PercentageView CKovraCore::UpdatePercentage() {
    // Sum and reset in one step: a progress notice stored in between would
    // be wiped by the reset without ever being shown.
    const std::lock_guard<std::mutex> progress(progressMutex_);
    const std::vector<CpuRecord*> all = Records();
    uint64_t done = 0;
    uint64_t total = 0;
    for (CpuRecord* record : all) {
        const Lock guard(record->lock);
        done += record->progressDone;
        total += record->progressTotal;
    }
    PercentageView view;
    if (total != 0) {
        view.percent = static_cast<int>(done * 100 / total);
        view.line = "Percentage done " + std::to_string(view.percent) + " %";
        complete_.store(false);
    }
    // Equal sums end the round, and two zeros count as equal.
    if (done == total) {
        for (CpuRecord* record : all) {
            const Lock guard(record->lock);
            record->progressDone = 0;
            record->progressTotal = 0;
        }
        if (total != 0) {
            view.line = "Complete";
            complete_.store(true);
        }
    }
    // Handlers run after the notices that posted them, so a later one can
    // find the counters already reset: it keeps "Complete" instead of
    // wiping it.
    if (total == 0 && complete_.load()) {
        view.percent = 100;
        view.line = "Complete";
    }
    return view;
}

// Records without ROM access never count as busy; every other record must be Ready.
bool CKovraCore::AnyBusy() const {
    for (CpuRecord* record : Records()) {
        const Lock guard(record->lock);
        if (!record->noRomAccess && record->state != CpuState::Ready)
            return true;
    }
    return false;
}

bool CKovraCore::Committable(const CpuRecord& record) {
    const Lock guard(record.lock);
    return record.state == CpuState::Ready && record.dataRead && !record.noRomAccess &&
           record.modified;
}

bool CKovraCore::AnyUnwritten() const {
    for (CpuRecord* record : Records()) {
        const Lock guard(record->lock);
        if (record->dataRead && !record->noRomAccess && record->modified)
            return true;
    }
    return false;
}

// Uses the same test as AnyUnwritten; Commit still applies Committable, which also needs Ready, to
// each record.
bool CKovraCore::AnyCommittable() const {
    return AnyUnwritten();
}

bool CKovraCore::AnyWriting() const {
    for (CpuRecord* record : Records()) {
        const Lock guard(record->lock);
        if (record->state == CpuState::Busy && record->writing)
            return true;
    }
    return false;
}

bool CKovraCore::AnyCommitOrErase() const {
    for (CpuRecord* record : Records()) {
        const Lock guard(record->lock);
        if (record->state == CpuState::Busy)
            return true;
    }
    return false;
}

// Starts a commit on each record that passes both checks and skips the others. Each commit runs on
// and ends through its own completion notice.
void CKovraCore::Commit() {
    writeFailed_.store(false);
    for (CpuRecord* record : Records()) {
        if (!Committable(*record) || !ConfirmReplace(*record))
            continue;
        SetCpuState(*record, CpuState::Busy);
        record->flash->Commit();
    }
}

// Scans only a flash on the default chain. A zero unerased size leaves the count at -1 without
// scanning, and the count is posted only when known and shown.
void CKovraCore::CountIntactBlocks(CpuRecord& record) {
    // Still selecting, on the engine's thread: the pages stay greyed while
    // the flash is scanned.
    {
        const Lock guard(record.lock);
        if (!record.defaultChain)
            return;
    }
    int found = -1;
    try {
        uint32_t unerased = 0;
        record.flash->GetUnerasedSize(&unerased);
        if (unerased != 0) {
            uint32_t count = 0;
            record.flash->FindIntactBlocks(&count);
            found = static_cast<int>(count);
        }
    } catch (const CFlashExc&) {
        found = -1;  // not known: the page says nothing of it
    }
    {
        const Lock guard(record.lock);
        record.intactBlocks = found;
    }
    if (found >= 0 && Current() == &record)
        host_.Post(KovraCommand::Populate);
}

// Asks at most once per selection: SelectTim clears replaceAgreed, and it is set here or by the
// TIM change question.
bool CKovraCore::ConfirmReplace(CpuRecord& record) {
    std::string name;
    {
        const Lock guard(record.lock);
        if (!record.defaultChain || record.replaceAgreed)
            return true;
        name = record.name;
    }
    // Only a flash that holds something loses it; one that cannot tell is
    // treated as holding data.
    uint32_t unerased = 1;
    try {
        record.flash->GetUnerasedSize(&unerased);
    } catch (const CFlashExc&) {
        unerased = 1;
    }
    if (unerased == 0)
        return true;
    const KovraMessage question{
        "The flash of " + name +
            " holds data but no valid chain of blocks.\nIf you commit, everything on the flash "
            "will be replaced.\n\nDo you wish to continue?",
        "Replacing the flash's contents", KovraMessage::Icon::Warning, KovraMessage::Buttons::YesNo,
        KovraMessage::Answer::No};
    if (host_.Ask(question) != KovraMessage::Answer::Yes)
        return false;
    const Lock guard(record.lock);
    record.replaceAgreed = true;
    return true;
}

namespace {

// The default answer is No. Rereading asks Yes/No, while closing and cancelling ask Yes/No/Cancel,
// where only Yes lets the action go on.
KovraMessage DiscardQuestion(KovraMessage::Buttons buttons = KovraMessage::Buttons::YesNoCancel) {
    return {"Do you wish to discard your changes?", "Flash data not written",
            KovraMessage::Icon::Warning, buttons, KovraMessage::Answer::No};
}

}  // namespace

// Agrees without asking when nothing has been read or nothing has changed.
bool CKovraCore::ConfirmReread(const CpuRecord& record) {
    {
        const Lock guard(record.lock);
        if (!record.dataRead || !record.modified)
            return true;
    }
    return host_.Ask(DiscardQuestion(KovraMessage::Buttons::YesNo)) == KovraMessage::Answer::Yes;
}

// Unwritten changes on any processor decide alone. Without them the close always goes on, after at
// most one note about the shown processor. A boot loader version of 0 is reported before a
// bitstream version of 0.
bool CKovraCore::CanClose() {
    if (AnyUnwritten())
        return host_.Ask(DiscardQuestion()) == KovraMessage::Answer::Yes;
    CpuRecord* current = Current();
    if (!current)
        return true;
    uint32_t bootVersion;
    uint32_t fpgaVersion;
    {
        const Lock guard(current->lock);
        bootVersion = current->bootHeader.version;
        fpgaVersion = current->fpgaHeader.version;
    }
    if (bootVersion == 0) {
        host_.Ask(
            {"Note that you currently have no bootloader programmed.\nThe module will not "
             "function correctly until a valid\nbootloader is programmed",
             "Important", KovraMessage::Icon::Information});
    } else if (fpgaVersion == 0) {
        host_.Ask(
            {"Note that you currently have no FPGA bitstream programmed.\nThe module will "
             "not function correctly until\na valid bitstream is programmed",
             "Important", KovraMessage::Icon::Information});
    }
    return true;
}

bool CKovraCore::ConfirmCancel(bool busy) {
    if (!busy)
        return true;
    return host_.Ask(DiscardQuestion()) == KovraMessage::Answer::Yes;
}

// An empty string when no processor is shown; otherwise its last status text, unless it has no ROM
// access.
std::string CKovraCore::StatusString() const {
    CpuRecord* current = Current();
    if (!current)
        return {};
    const Lock guard(current->lock);
    return current->noRomAccess ? "CPU not available" : current->statusText;
}

// current_ is cleared first, so Current() stops returning a record the list is about to destroy.
void CKovraCore::ClearRecords() {
    current_.store(nullptr);
    const std::lock_guard<std::mutex> guard(listMutex_);
    records_.clear();
}
