/*
 * Brings every module a recipe names to the recipe's contents, on many processors at once.
 * Apply::Run resolves the recipe's boards and processors against the engine's list, narrows them
 * by --only, and makes one Job per module. Each job has its own flash session and a quiet display
 * that answers the engine's questions from replace_all. Connecting, selecting the TIM type and
 * committing are started on every job before any is waited for; between them ModuleEditor stages
 * the edits and CountWrites tallies them. An engine error before the commits stops every commit,
 * while a refused job only drops out, and each outcome is reported as text or JSON.
 */
#include "programmer/Apply.h"

#include "include/BlockTypes.h"
#include "programmer/BootCheck.h"
#include "programmer/Engine.h"
#include "programmer/Errors.h"
#include "programmer/Recipe.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace qel::programmer {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The engine's error when a processor cannot reach its module's flash.
constexpr uint32_t kErrorNoFlashAccess = 27;
// The chain's fixed blocks come before the user blocks.
constexpr uint32_t kFirstUserPosition = 5;

// Eight hex digits with a prefix: 255 gives "0x000000FF".
std::string Hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

// The major number is in the high half and the minor in the low half: 0x00010002 gives "1.2".
std::string Version(uint32_t v) {
    return std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
}

// One module of the recipe on one processor, and how it went.
struct Job {
    const RecipeModule* module = nullptr;
    ProcessorName where;
    // Each job has its own display so that questions are answered per module; it writes to Apply's
    // /dev/null sink.
    std::unique_ptr<Display> display;
    std::shared_ptr<FlashSession> flash;
    // Set by ChooseTim to the recipe's tim, or else to the name of the detected type; empty while
    // not known.
    std::string tim;
    std::vector<std::string> changes;  // what the edits changed, for people
    enum class Status { UpToDate, Programmed, WouldProgram, Refused, Failed, BootFailed };
    Status status = Status::UpToDate;
    bool modified = false;
    uint32_t blocksWritten = 0;
    uint64_t bytesWritten = 0;
    Clock::time_point start;
    double seconds = 0;
    // Once this is set, the later steps of Run skip the job.
    std::optional<EngineError> error;
    // Says why the job is not written although no engine error occurred; unlike error, it never
    // stops other modules' commits.
    std::string refusal;
    std::optional<BootCheck::Result> boot;

    bool Failed() const { return error.has_value(); }
    // Keeps the first error, so a later one only sets the status again.
    void Fail(const EngineError& e) {
        if (!error)
            error = e;
        status = Status::Failed;
    }
};

// These names are also the JSON status values and the keys of Report's counts. The last return
// covers a value outside the enumeration.
const char* StatusName(Job::Status s) {
    switch (s) {
        case Job::Status::UpToDate:
            return "up-to-date";
        case Job::Status::Programmed:
            return "programmed";
        case Job::Status::WouldProgram:
            return "would-program";
        case Job::Status::Refused:
            return "refused";
        case Job::Status::Failed:
            return "failed";
        case Job::Status::BootFailed:
            return "boot-failed";
    }
    return "failed";
}

// A recipe name with a number is compared with the engine's number, and one without a number is
// compared by name. Widening to int64_t keeps the comparison signed.
bool Matches(const RecipeName& n, int number, const std::string& name) {
    return n.number ? static_cast<int64_t>(*n.number) == number : n.name == name;
}

// The recipe's processors as the engine knows them; a name the bench does
// not know, or one processor named twice (once by number, once by name), is
// the recipe's error.
std::vector<std::pair<const RecipeModule*, ProcessorName>> Resolve(
    const Recipe& recipe, const std::vector<ProcessorName>& all) {
    std::vector<std::pair<const RecipeModule*, ProcessorName>> out;
    std::map<std::pair<int, int>, RecipePlace> seen;
    for (const RecipeModule& m : recipe.modules) {
        // The board is checked on its own first, so that an unknown board gets its own message.
        bool boardKnown = false;
        for (const ProcessorName& p : all) boardKnown = boardKnown || Matches(m.board, p.board, p.boardName);
        if (!boardKnown)
            throw RecipeError(recipe.file, m.board.at,
                              "expected a board of the bench: there is no board " +
                                  (m.board.number ? m.board.Text() : "\"" + m.board.name + "\""));
        for (const RecipeName& n : m.processors) {
            const ProcessorName* found = nullptr;
            for (const ProcessorName& p : all)
                if (Matches(m.board, p.board, p.boardName) && Matches(n, p.processor, p.name))
                    found = &p;
            if (!found)
                throw RecipeError(recipe.file, n.at,
                                  "expected a processor of board " + m.board.Text() +
                                      ": there is no processor " +
                                      (n.number ? n.Text() : "\"" + n.name + "\""));
            // The key is the pair of numbers, so a processor named once by number and once by name
            // is still caught. The pairs come out in recipe order.
            if (!seen.emplace(std::make_pair(found->board, found->processor), n.at).second)
                throw RecipeError(recipe.file, n.at,
                                  "expected each processor once in a recipe: board " +
                                      std::to_string(found->board) + " processor " +
                                      std::to_string(found->processor) + " is named before");
            out.emplace_back(&m, *found);
        }
    }
    return out;
}

// --only BOARD:PROCESSOR, numbers or names, each naming a module of the recipe.
std::vector<bool> Selected(const std::vector<std::string>& only,
                           const std::vector<std::pair<const RecipeModule*, ProcessorName>>& jobs) {
    // With no --only, every job is selected. Otherwise each job starts unselected, and every
    // option must select at least one job.
    std::vector<bool> selected(jobs.size(), only.empty());
    for (const std::string& o : only) {
        // The last colon splits the text, so a board name may hold colons: "a:b:dsp" is board
        // "a:b", processor "dsp".
        const size_t colon = o.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == o.size())
            throw UsageError("--only takes BOARD:PROCESSOR, not '" + o + "'");
        const std::string board = o.substr(0, colon), processor = o.substr(colon + 1);
        bool any = false;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const ProcessorName& p = jobs[i].second;
            const auto bn = ParseNumber(board);
            const auto pn = ParseNumber(processor);
            // A part that parses as a number is compared with the number, and otherwise with the
            // name.
            const bool b = bn ? static_cast<int64_t>(*bn) == p.board : board == p.boardName;
            const bool q = pn ? static_cast<int64_t>(*pn) == p.processor : processor == p.name;
            if (b && q) {
                selected[i] = true;
                any = true;
            }
        }
        if (!any)
            throw UsageError("--only " + o + ": the recipe names no such module");
    }
    return selected;
}

UserBlockRecord Record(const RecipeBlock& b) {
    UserBlockRecord r{};
    r.bootable = b.bootable ? 1 : 0;
    r.bigEndian = b.bigEndian ? 1 : 0;
    // The name must fit together with its terminating zero; r{} leaves the rest of the field zero.
    if (b.file.size() >= sizeof(r.fileName))
        throw Failure("the file name is longer than " + std::to_string(sizeof(r.fileName) - 1) +
                      " characters: " + b.file);
    // Copies size + 1 bytes, so the terminating zero is copied as well.
    std::memcpy(r.fileName, b.file.c_str(), b.file.size() + 1);
    return r;
}

// Edits that bring one module to the recipe; the engine marks modified only
// what differs.
class ModuleEditor {
  public:
    // Holds the session's flash object for reads and checks; edits still go through
    // job.flash->Edit.
    explicit ModuleEditor(Job& job) : job_(job), flash_(job.flash->Get()) {}

    // The order is boot loader, bitstream, dynamic values, then user blocks, and a part the recipe
    // leaves out is not touched. An empty name means the standard one and is passed as null.
    void Run() {
        const RecipeModule& m = *job_.module;
        if (m.bootLoader)
            Edit("loading the boot loader", [&] {
                flash_->SetBootLoader(m.bootLoader->empty() ? nullptr : m.bootLoader->c_str());
            }, 1, "boot loader " + (m.bootLoader->empty() ? "standard" : *m.bootLoader));
        if (m.bitstream) {
            // A change in the question count shows that loading the bitstream raised a question.
            // When that question was not accepted, the job is refused.
            const int asked = job_.flash->BitstreamQuestions();
            Edit("loading the bitstream", [&] {
                flash_->SetBitstream(m.bitstream->empty() ? nullptr : m.bitstream->c_str());
            }, 3, "bitstream " + (m.bitstream->empty() ? "standard" : *m.bitstream));
            if (job_.flash->BitstreamQuestions() != asked && !job_.flash->BitstreamAccepted())
                job_.refusal = "the bitstream was not made for " + job_.tim +
                               " (replace_all = true takes it)";
        }
        if (m.dynamics)
            Dynamics(*m.dynamics);
        if (m.blocks)
            Blocks(*m.blocks);
    }

  private:
    // Runs one edit through the session, then records the change text only when the chain position
    // it touches is now marked modified: position 1 for the boot loader, 3 for the bitstream.
    template <class F>
    void Edit(const std::string& doing, F&& f, uint32_t position, const std::string& what) {
        job_.flash->Edit(doing, std::forward<F>(f));
        if (Guard("checking for changes", [&] { return flash_->IsBlockModified(position); }))
            job_.changes.push_back(what);
    }

    // The stored values are compared first, in order, so identical values leave the flash
    // unmarked. Any difference rewrites the whole list.
    void Dynamics(const std::vector<RecipeDynamic>& want) {
        const bool same = job_.flash->Edit("reading the dynamic values", [&] {
            uint32_t count = 0;
            flash_->GetDynamicCount(&count);
            if (count != want.size())
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t address = 0, value = 0;
                flash_->GetDynamic(i, &address, &value);
                if (address != want[i].address || value != want[i].value)
                    return false;
            }
            return true;
        });
        if (same)
            return;
        job_.flash->Edit("setting the dynamic values", [&] {
            flash_->ClearDynamics();
            for (const RecipeDynamic& d : want) flash_->AddDynamic(d.address, d.value);
        });
        job_.changes.push_back(std::to_string(want.size()) + " dynamic value" +
                               (want.size() == 1 ? "" : "s"));
    }

    // Read afresh on each call, because the adds and removes in Blocks change the count.
    uint32_t UserCount() {
        return Guard("counting the user blocks", [&] {
            uint32_t n = 0;
            flash_->GetUserBlockCount(&n);
            return n;
        });
    }

    // Same kind, byte order and content as the file gives: only the id,
    // version and bootable flag may still differ.
    bool SameContent(uint32_t index, const RecipeBlock& b, BlockHeader& h) {
        UserBlockRecord r{};
        Guard("reading a user block", [&] { flash_->GetUserBlock(index, &h, &r); });
        // Kind and byte order are checked from the stored record before the content is compared.
        if (block::SubTypeOf(h.type) != b.subtype || (r.bigEndian != 0) != b.bigEndian)
            return false;
        try {
            // Throws on any difference, which is caught below.
            flash_->VerifyUserBlock(index, b.file.c_str());
            return true;
        } catch (const CFlashExc&) {
            return false;  // differs, or the file is unusable: adding it tells which
        }
    }

    void Blocks(const std::vector<RecipeBlock>& want) {
        // Records whether any wanted block is bootable; it is acted on after the loop.
        bool bootable = false;
        for (uint32_t i = 0; i < want.size(); ++i) {
            const RecipeBlock& b = want[i];
            bootable = bootable || b.bootable;
            // Major 1 and minor 2 give 0x00010002.
            const uint32_t version = b.major << 16 | b.minor;
            const std::string name = "user block " + std::to_string(i) + " (" + b.kind + " " +
                                     b.file + ")";
            BlockHeader h{};
            // The content is compared only for an index that exists. When the content matches,
            // only the id, version and bootable flag are set in place, at chain position i + 5
            // behind the fixed blocks.
            if (i < UserCount() && SameContent(i, b, h)) {
                const uint32_t position = i + kFirstUserPosition;
                job_.flash->Edit("changing " + name, [&] {
                    flash_->SetBlockId(position, b.id);
                    flash_->SetBlockVersion(position, version);
                    flash_->SetUserBlockBootable(i, b.bootable);
                });
                if (Guard("checking for changes", [&] { return flash_->IsBlockModified(position); }))
                    job_.changes.push_back(name + ": id " + Hex8(b.id) + ", version " +
                                           Version(version) + (b.bootable ? ", bootable" : ""));
                continue;
            }
            const UserBlockRecord record = Record(b);
            // Added before the old one goes: a block of the same size then
            // takes its place and the blocks after it stay where they are.
            job_.flash->Edit("adding " + name, [&] {
                // Counted before the add. When an old block sits at i, the new one goes in at i,
                // and the old one, pushed to i + 1, is removed.
                const bool replacing = i < UserCount();
                flash_->AddUserBlock(b.subtype, &record, b.id, b.major, b.minor,
                                     static_cast<int32_t>(i));
                if (replacing)
                    flash_->RemoveUserBlock(i + 1);
            });
            job_.changes.push_back(name + " written");
        }
        // Surplus blocks are removed from the end: with 5 stored and 3 wanted, block 4 is removed,
        // then block 3.
        for (uint32_t n = UserCount(); n > want.size(); --n) {
            job_.flash->Edit("removing user block " + std::to_string(n - 1),
                             [&] { flash_->RemoveUserBlock(n - 1); });
            job_.changes.push_back("user block " + std::to_string(n - 1) + " removed");
        }
        // Booting is switched on only when it is off and some wanted block is bootable; it is
        // never switched off here.
        if (bootable && !Guard("reading the boot switch", [&] { return flash_->IsBoot(); })) {
            Edit("switching booting on", [&] { flash_->SetBoot(true); }, 1, "booting on");
        }
    }

    Job& job_;
    IFFlash* flash_;
};

// What the commit will write: the blocks marked modified (a dry run tells
// their bytes; a commit, the bytes of the sectors it wrote).
void CountWrites(Job& job) {
    IFFlash* flash = job.flash->Get();
    Guard("reading the block chain", [&] {
        uint32_t count = 0;
        flash->GetBlockCount(&count);
        // Each modified block counts with its full size. After a commit, CommitAll replaces the
        // byte count with the session's progress total when that total is not zero.
        for (uint32_t i = 0; i < count; ++i) {
            if (!flash->IsBlockModified(i))
                continue;
            BlockHeader h{};
            flash->GetBlock(i, &h, nullptr, 0);
            ++job.blocksWritten;
            job.bytesWritten += h.totalSize;
        }
    });
}

// what() names the step the error occurred in, as the "while" of JobText shows.
Json ErrorJson(const EngineError& e) {
    return {{"code", e.code},     {"message", e.message}, {"detail", e.detail},
            {"source", e.source}, {"line", e.line},       {"doing", e.what()}};
}

Json JobJson(const Job& j) {
    // A TIM type that is not known is written as null.
    Json o = {{"board", j.where.board},
              {"processor", j.where.processor},
              {"processorName", j.where.name},
              {"tim", j.tim.empty() ? Json(nullptr) : Json(j.tim)},
              {"status", StatusName(j.status)},
              {"blocksWritten", j.blocksWritten},
              {"bytesWritten", j.bytesWritten},
              {"seconds", j.seconds}};
    // An engine error takes precedence over a refusal, and a refusal carries only a message.
    if (j.error)
        o["error"] = ErrorJson(*j.error);
    else if (!j.refusal.empty())
        o["error"] = {{"message", j.refusal}};
    if (!j.changes.empty())
        o["changes"] = j.changes;
    if (j.boot)
        o["boot"] = j.boot->report;
    return o;
}

std::string JobText(const Job& j) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.2f s", j.seconds);
    std::string line = "board " + std::to_string(j.where.board) + " processor " +
                       std::to_string(j.where.processor) + " " + j.where.name +
                       (j.tim.empty() ? "" : " (" + j.tim + ")") + ": " + StatusName(j.status);
    // Block and byte counts appear only for jobs that reached the commit.
    if (j.status == Job::Status::Programmed || j.status == Job::Status::BootFailed)
        line += ", " + std::to_string(j.blocksWritten) + " block" +
                (j.blocksWritten == 1 ? "" : "s") + " written, " +
                std::to_string(j.bytesWritten) + " bytes";
    line += ", " + std::string(seconds);
    // Details go on further, indented lines; CommitAll shows only the first line.
    if (j.error)
        line += "\n  error " + std::to_string(j.error->code) + ": " + j.error->message +
                (j.error->detail.empty() ? "" : " (" + j.error->detail + ")") + " while " +
                j.error->what();
    else if (!j.refusal.empty())
        line += "\n  " + j.refusal;
    for (const std::string& c : j.changes) line += "\n  " + c;
    if (j.boot)
        line += "\n  " + j.boot->text;
    return line;
}

// Runs `step` on every job still in the running, then waits for each.
template <class Start>
void AllAtOnce(std::vector<Job*>& jobs, const std::string& doing, Start&& start) {
    std::vector<Job*> started;
    // Every job is started before any is waited for, so the modules work side by side. Jobs that
    // already failed or were refused are left out.
    for (Job* j : jobs) {
        if (j->Failed() || !j->refusal.empty())
            continue;
        // An error while starting or waiting fails only that job.
        try {
            start(*j);
            started.push_back(j);
        } catch (const EngineError& e) {
            j->Fail(e);
        }
    }
    for (Job* j : started) {
        try {
            // A cancelled step becomes a refusal, unless the job already has one.
            if (j->flash->WaitFinished(doing) == FlashSession::Cancelled && j->refusal.empty())
                j->refusal = doing + " was cancelled";
        } catch (const EngineError& e) {
            j->Fail(e);
        }
    }
}

class Apply {
  public:
    Apply(const Options& options, Display& display) : options_(options), display_(display) {}

    int Run() {
        const Recipe recipe = ReadRecipe(options_.recipe);
        tims_ = std::make_unique<TimCatalog>();
        engine_ = std::make_unique<Engine>();
        // The recipe's names are checked against these before any module is touched, and an
        // unknown name ends the run.
        const std::vector<ProcessorName> processors = engine_->Processors();
        const auto resolved = Resolve(recipe, processors);
        const std::vector<bool> selected = Selected(options_.only, resolved);
        // Opened before the jobs are made, since every job's display writes to it.
        sink_ = std::fopen("/dev/null", "r+");
        if (!sink_)
            throw Failure("cannot open /dev/null");
        for (size_t i = 0; i < resolved.size(); ++i) {
            if (!selected[i])
                continue;
            jobs_.push_back(NewJob(resolved[i].first, resolved[i].second));
        }
        std::vector<Job*> all;
        for (auto& j : jobs_) all.push_back(j.get());

        Status("connecting to " + std::to_string(all.size()) + " module" +
               (all.size() == 1 ? "" : "s"));
        AllAtOnce(all, "connecting", [](Job& j) { j.flash->StartConnect(); });
        // Choosing the TIM type needs what the connection detected, so it waits until every
        // connect has finished.
        for (Job* j : all) ChooseTim(*j);
        Status("reading the flash");
        AllAtOnce(all, "selecting the TIM type", [](Job& j) { j.flash->StartSelect(j.tim); });
        // When the selection was cancelled on a flash that reports a detected type, the refusal is
        // restated as the type the module holds.
        for (Job* j : all)
            if (!j->Failed() && !j->refusal.empty() && j->flash->DetectedCode())
                j->refusal = "the module holds TIM type " +
                             tims_->NameOf(j->flash->DetectedCode()) + ", not " + j->tim +
                             " (replace_all = true changes it)";
        // A processor that cannot reach its flash is treated as the recipe's error and ends the
        // whole run. This holds whether the job failed with that code or the session reverted for
        // it.
        for (Job* j : all) {
            if ((j->error && j->error->code == kErrorNoFlashAccess) ||
                (!j->error && j->flash->Reverted() &&
                 j->flash->RevertReason() == kErrorNoFlashAccess))
                throw NoFlashAccess(recipe, *j);
        }
        // Runs only after selection, since it reads whether the session reverted.
        for (Job* j : all) CheckChain(*j);
        Status("comparing with the recipe");
        // Edits are staged per job and written only by the commit. A job's error is kept with that
        // job, and the others go on.
        for (Job* j : all) {
            if (j->Failed() || !j->refusal.empty())
                continue;
            try {
                ModuleEditor(*j).Run();
                // Decides whether the job needs a commit at all.
                j->modified = Guard("checking for changes", [&] { return (*j->flash)->IsModified(); });
                if (j->modified)
                    CountWrites(*j);
            } catch (const EngineError& e) {
                j->Fail(e);
            }
        }
        // Only engine errors count here. Refusals, whether set now or before, never stop the other
        // commits.
        const bool anyFailed = std::any_of(all.begin(), all.end(), [](Job* j) { return j->Failed(); });
        for (Job* j : all) {
            if (j->Failed())
                continue;
            // A refused job fails a real run but is only marked refused in a dry run.
            if (!j->refusal.empty())
                j->status = options_.dryRun ? Job::Status::Refused : Job::Status::Failed;
            else if (!j->modified)
                j->status = Job::Status::UpToDate;
            else if (options_.dryRun)
                j->status = Job::Status::WouldProgram;
            else if (anyFailed) {
                // Nothing is written anywhere when a module fails before the commits.
                j->refusal = "not written: another module failed before the first commit";
                j->status = Job::Status::Failed;
            } else
                j->status = Job::Status::Programmed;
        }
        // Commits happen only when no job failed, and then every job marked programmed is written.
        if (!options_.dryRun && !anyFailed)
            CommitAll(all);
        // The boot is checked only after a real run.
        if (options_.bootCheck && !options_.dryRun)
            CheckBoot(all);
        return Report(all, anyFailed);
    }

    // The engine goes first: its flash objects call the jobs' displays until then.
    ~Apply() {
        // The engine is released before the jobs, and the sink is closed last, after every display
        // that writes to it.
        engine_.reset();
        jobs_.clear();
        if (sink_)
            std::fclose(sink_);
    }

  private:
    std::unique_ptr<Job> NewJob(const RecipeModule* module, const ProcessorName& where) {
        auto job = std::make_unique<Job>();
        job->module = module;
        job->where = where;
        // Questions are answered by the recipe: yes only with replace_all.
        job->display = std::make_unique<Display>(
            module && module->replaceAll ? AnswerPolicy::Yes : AnswerPolicy::No, false, false, 80,
            sink_, sink_, sink_);
        job->display->SetQuiet(true);
        // The start time is kept per job, and that job's seconds are measured from it.
        job->flash = engine_->Session(job->where, *job->display, *tims_, options_.waitNotice);
        job->start = Clock::now();
        return job;
    }

    // Points at the processor's own name in the recipe when it is found there, and otherwise at
    // the module.
    RecipeError NoFlashAccess(const Recipe& recipe, const Job& j) const {
        RecipePlace at = j.module->at;
        for (const RecipeName& n : j.module->processors)
            if (Matches(n, j.where.processor, j.where.name))
                at = n.at;
        return RecipeError(recipe.file, at,
                           "expected a processor that reaches its module's flash: processor " +
                               std::to_string(j.where.processor) + " \"" + j.where.name +
                               "\" does not");
    }

    // Progress stays off in quiet mode and in JSON mode, so JSON output holds only the job and
    // summary lines.
    void Status(const std::string& text) {
        if (options_.verbosity != Verbosity::Quiet && !options_.json)
            display_.Info(text + " ...");
    }

    // A tim named in the recipe takes precedence over the detected type; with neither, the job is
    // refused.
    void ChooseTim(Job& j) {
        if (j.Failed())
            return;
        if (j.module->tim) {
            j.tim = *j.module->tim;
            return;
        }
        if (j.flash->DetectedCode())
            j.tim = tims_->NameOf(j.flash->DetectedCode());
        if (j.tim.empty())
            j.refusal = "the TIM type was not detected: the recipe must name it (tim = ...)";
    }

    // A flash with no valid chain is written over only when the recipe says so.
    void CheckChain(Job& j) {
        if (j.Failed() || !j.refusal.empty())
            return;
        // A reverted session means no valid chain was found. An accepted TIM change or replace_all
        // allows the flash to be written over.
        if (j.flash->Reverted() && !j.flash->TimChangeAccepted() && !j.module->replaceAll)
            j.refusal =
                "the flash holds no valid chain of blocks: writing it replaces whatever it holds "
                "(replace_all = true does so)";
    }

    void CommitAll(std::vector<Job*>& all) {
        std::vector<Job*> writing;
        for (Job* j : all)
            if (j->status == Job::Status::Programmed)
                writing.push_back(j);
        if (writing.empty())
            return;
        Status("writing " + std::to_string(writing.size()) + " module" +
               (writing.size() == 1 ? "" : "s") + " at once");
        AllAtOnce(writing, "committing", [](Job& j) { j.flash->StartCommit(); });
        for (Job* j : writing) {
            // Committed jobs are timed when the commits end; all others are timed in Report.
            j->seconds = std::chrono::duration<double>(Clock::now() - j->start).count();
            // The session's progress total, when not zero, replaces the estimate from CountWrites.
            if (!j->Failed() && j->flash->ProgressTotal() != 0)
                j->bytesWritten = j->flash->ProgressTotal();
            // A refusal set while committing, such as a cancel, fails the job.
            if (!j->Failed() && !j->refusal.empty())
                j->status = Job::Status::Failed;
            // A progress line is shown only when standard error is a terminal.
            if (!options_.json && options_.verbosity != Verbosity::Quiet && isatty(2))
                display_.Info(JobText(*j).substr(0, JobText(*j).find('\n')));
        }
    }

    void CheckBoot(std::vector<Job*>& all) {
        // When the check is unavailable this is said once, and Run is still called for each job. A
        // job is marked boot-failed only when its check ran and it did not boot.
        const BootCheck check;
        if (!check.Available())
            display_.Info("qel-flash: " + check.Unavailable() + "; the boot is not checked");
        for (Job* j : all) {
            // Only modules that were written or already up to date are checked.
            if (j->status != Job::Status::Programmed && j->status != Job::Status::UpToDate)
                continue;
            j->boot = check.Run(j->where.board, j->where.processor);
            if (j->boot->checked && !j->boot->boots)
                j->status = Job::Status::BootFailed;
        }
    }

    int Report(const std::vector<Job*>& all, bool anyFailed) {
        std::map<std::string, int> counts;
        bool asAsked = !anyFailed;
        for (Job* j : all) {
            // Jobs that were not committed get their time here.
            if (j->seconds == 0)
                j->seconds = std::chrono::duration<double>(Clock::now() - j->start).count();
            ++counts[StatusName(j->status)];
            // The exit is done only when nothing failed before the commits and no job ended
            // failed, boot-failed or refused, so a dry run with a refusal also fails.
            asAsked = asAsked && j->status != Job::Status::Failed &&
                      j->status != Job::Status::BootFailed && j->status != Job::Status::Refused;
            if (options_.json)
                display_.Line(JobJson(*j).dump());
            else
                display_.Line(JobText(*j));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begun_).count();
        const int exit = asAsked ? kExitDone : kExitFailed;
        if (options_.json) {
            Json summary = {{"summary", true}, {"modules", all.size()}};
            // JSON lists all six counts, zeros included. The text line lists only the statuses
            // present, in alphabetical order, as in "3 modules: 1 programmed, 2 up-to-date in 4.10
            // s".
            for (const char* s : {"up-to-date", "programmed", "would-program", "refused", "failed",
                                  "boot-failed"})
                summary[s] = counts[s];
            summary["dryRun"] = options_.dryRun;
            summary["seconds"] = seconds;
            summary["exit"] = exit;
            display_.Line(summary.dump());
        } else {
            std::string line = std::to_string(all.size()) + " module" +
                               (all.size() == 1 ? "" : "s") + ":";
            bool first = true;
            for (const auto& [name, n] : counts) {
                line += std::string(first ? " " : ", ") + std::to_string(n) + " " + name;
                first = false;
            }
            char time[32];
            std::snprintf(time, sizeof(time), " in %.2f s", seconds);
            display_.Line(line + time + (options_.dryRun ? " (dry run: nothing written)" : ""));
            if (anyFailed && !options_.dryRun)
                display_.Line("Nothing was written: a module failed before the first commit.");
        }
        return exit;
    }

    const Options& options_;
    Display& display_;
    // Set at construction, so the summary time includes reading the recipe and connecting.
    const Clock::time_point begun_ = Clock::now();
    std::unique_ptr<TimCatalog> tims_;
    std::unique_ptr<Engine> engine_;
    std::FILE* sink_ = nullptr;
    // Owns the jobs; the destructor releases the engine before them.
    std::vector<std::unique_ptr<Job>> jobs_;
};

}  // namespace

int ApplyCommand(const Options& options, Display& display) {
    try {
        // Recipe and usage errors end with the usage exit code after stdout is flushed, so earlier
        // output comes before the message. Other exceptions pass to the caller.
        return Apply(options, display).Run();
    } catch (const RecipeError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qel-flash: %s\n", e.what());
        return kExitUsage;
    } catch (const UsageError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qel-flash: %s\n", e.what());
        return kExitUsage;
    }
}

}  // namespace qel::programmer
