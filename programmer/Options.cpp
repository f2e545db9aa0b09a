/*
 * Turns the argument list into an Options value. The Parser walks the arguments once, handling
 * each option as it appears and collecting the positional words. It then checks the command name,
 * the number of positionals for that command, and that every command-specific option fits the
 * command. Job edits are appended to options_.edits in command-line order, and qualifiers such as
 * --id attach to the latest --add. Every mistake is thrown as a UsageError.
 */
#include "programmer/Options.h"

#include "include/BlockTypes.h"
#include "platform/CommandLine.h"
#include "platform/Suggest.h"
#include "programmer/Errors.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace qel::programmer {

const char* const kUsageText =
    "Usage: qel-flash [OPTIONS] COMMAND [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "Reads, programs and erases the flash of QEL4410 DSP modules through the\n"
    "flash engine libTelmar.so, bound at run time as the programming tool binds it.\n"
    "\n"
    "Commands:\n"
    "  list [--probe]             boards and processors, each processor's detected TIM\n"
    "                             type; --probe also selects that type and tells\n"
    "                             whether the flash programmer read the flash\n"
    "  tims                       the TIM types of the TIM description library\n"
    "  show BOARD PROCESSOR       the flash of one processor: its chain of blocks with\n"
    "                             offsets, sizes, types, ids, versions, CRCs, write\n"
    "                             times and files, the dynamic values, size and use\n"
    "  program BOARD PROCESSOR JOB-OPTIONS\n"
    "                             change the flash and commit it (below)\n"
    "  apply RECIPE [--only BOARD:PROCESSOR ...] [--dry-run] [--json] [--boot-check]\n"
    "                             bring every module a TOML recipe names to what it\n"
    "                             asks for, all at once, writing only what differs\n"
    "                             (see the README; --json: one JSON object per line)\n"
    "  erase BOARD PROCESSOR      erase the whole flash\n"
    "  verify BOARD PROCESSOR [INDEX [FILE]]\n"
    "                             compare user blocks with files: every block with the\n"
    "                             file it was made from, or block INDEX with FILE\n"
    "  salvage BOARD PROCESSOR DIR\n"
    "                             save the intact blocks of a flash whose chain is cut\n"
    "                             or damaged to DIR, with their attributes in\n"
    "                             DIR/blocks.txt, and print the job that puts them back\n"
    "\n"
    "BOARD and PROCESSOR are numbers from 0, as 'list' shows them, or names.\n"
    "\n"
    "Options of show, program, erase and verify:\n"
    "  --tim NAME                 the TIM type to select (default: the detected one)\n"
    "\n"
    "Job options of program. --bootloader and --bitstream come first, the others\n"
    "apply in the order given; INDEX counts user blocks from 0:\n"
    "  --bootloader standard|FILE\n"
    "                             the TIM's standard boot loader, or this boot loader file\n"
    "  --bitstream standard|FILE  the newest bitstream for the TIM from the bitstream\n"
    "                             folder, or this SBF, .bit or .dat file\n"
    "  --add KIND FILE            add a user block; KIND is exec (COFF executable), app\n"
    "                             (Diamond application), data (raw data) or srec\n"
    "                             (S-record file). These follow an --add and qualify it:\n"
    "      --id N                   block id (default 0)\n"
    "      --version MAJOR[.MINOR]  block version (default 0.0); also --block-version\n"
    "      --bootable               the boot loader starts this block\n"
    "      --big-endian             read the file with each 32-bit word byte-reversed\n"
    "      --at INDEX               its place among the user blocks (default: last)\n"
    "  --remove INDEX             remove user block INDEX\n"
    "  --move FROM TO             move user block FROM to place TO\n"
    "  --dynamic ADDRESS=VALUE    set a dynamic value (a new address is appended)\n"
    "  --remove-dynamic ADDRESS   remove the dynamic value of ADDRESS\n"
    "  --clear-dynamics           remove every dynamic value\n"
    "  --dry-run                  show the chain that would be written; write nothing\n"
    "  --boot-check               after the commit, power the module on (simulated\n"
    "                             bench) and tell what runs, or why it would not boot\n"
    "  --replace-all              commit even when the flash holds no valid chain of\n"
    "                             blocks: whatever it holds is replaced (without it,\n"
    "                             that is asked on the terminal, or refused)\n"
    "\n"
    "Recipes of apply (TOML; relative files from the recipe's folder). Example,\n"
    "firmware/samples/default-bench.toml for the default bench:\n"
    "  [[module]]\n"
    "  board = 0\n"
    "  processor = \"CPU_1\"          # number or name; or processors = [0, 8]\n"
    "  tim = \"QT-6201\"              # left out: the detected type\n"
    "  bootloader = \"standard\"      # or a file; left out: keep\n"
    "  bitstream = \"standard\"       # likewise\n"
    "  replace_all = true           # may write over no valid chain, another TIM\n"
    "    [[module.block]]           # the user blocks, in order (block = [] for none)\n"
    "    kind = \"exec\"              # exec, app, data or srec\n"
    "    file = \"hello.out\"\n"
    "    id = 1\n"
    "    version = \"1.0\"\n"
    "    bootable = true            # big_endian = false\n"
    "    [[module.dynamic]]         # the dynamic values, in order\n"
    "    address = 0x80000100\n"
    "    value = 42\n"
    "Left-out block or dynamic lists keep what the module holds. Every module is\n"
    "read and edited before the first commit; a module that matches is up to date\n"
    "and not written. --json: one object per module per line (board, processor,\n"
    "processorName, tim, status, blocksWritten, bytesWritten, seconds, error,\n"
    "boot), then a summary object. Recipe errors name FILE:LINE:COLUMN (exit 2).\n"
    "\n"
    "General options:\n"
    "  --yes, --no                answer the engine's questions: whether to go on with\n"
    "                             another TIM type than the module holds, whether to\n"
    "                             take a bitstream not made for the TIM. Without them\n"
    "                             they are asked on the terminal, and answered no when\n"
    "                             there is none.\n"
    "  --registry FOLDER          settings folder (sets QEL4410_REGISTRY)\n"
    "  --json                     list, tims, show and verify: the result as one JSON\n"
    "                             document on standard output (see the README);\n"
    "                             apply: JSON Lines\n"
    "  -q, --quiet                no status texts, progress or remarks; results,\n"
    "                             questions and errors only\n"
    "  -v, --verbose              more detail: the debugger server behind the engine,\n"
    "                             the processor and TIM type found, and the engine's\n"
    "                             source and line in its errors; may be repeated. The\n"
    "                             last of -q and -v wins\n"
    "  --wait-notice SECONDS      say what a step waits for once it took this long\n"
    "                             (default 5)\n"
    "  -h, --help                 this text\n"
    "  -V, --version              the program's name and version\n"
    "\n"
    "Results go to standard output; status texts, progress, questions and errors\n"
    "to standard error. Options may stand anywhere; --name=value is --name value.\n"
    "Numbers are decimal or 0x hexadecimal. Missing engine folder settings\n"
    "(BootloaderPath, BitstreamPath, FprogPath) are filled with the firmware\n"
    "folders beside this program (firmware/), else those of the installation\n"
    "(share/qel4410).\n"
    "\n"
    "Environment:\n"
    "  QEL4410_REGISTRY      settings folder (HKEY_LOCAL_MACHINE.reg,\n"
    "                        HKEY_CURRENT_USER.reg); default\n"
    "                        $XDG_CONFIG_HOME/qel4410/registry or\n"
    "                        ~/.config/qel4410/registry\n"
    "  QEL4410_TIMDATA       folder of the TIM descriptions (*.tim)\n"
    "  QEL4410_BENCH         bench description file of the simulated bench\n"
    "  QEL4410_BENCH_STATE   folder of the bench's flash images and fault switches\n"
    "  QEL4410_BENCH_TIMING  off or realistic: the bench's timing\n"
    "  TMPDIR                where the engine's private temporary folder goes\n"
    "\n"
    "Ctrl-C, SIGTERM or SIGHUP closes the engine (stopping what the DSP does) and\n"
    "exits with 128 + the signal (130 for Ctrl-C). While a commit or an erase writes\n"
    "the flash, the write is finished first; a second signal ends at once and leaves\n"
    "the module without a valid chain of blocks.\n"
    "\n"
    "Exit status: 0 done, 1 failed (engine errors are shown with code, text and\n"
    "detail; with -v also the engine's source and line), 2 wrong command line\n"
    "(also a TIM type, board, processor or user block index that does not exist;\n"
    "TIM type names match without regard to case), 3 cancelled by an answer,\n"
    "128 + signal interrupted (130 for Ctrl-C).\n";

// Accepts decimal or 0x/0X hexadecimal from 0 to 0xFFFFFFFF, with no sign, space or suffix;
// anything else gives nullopt. Examples: "0x1F" gives 31 and "4294967295" gives 0xFFFFFFFF, while
// "4294967296", "0x" and "1e3" give nullopt.
std::optional<uint32_t> ParseNumber(const std::string& text) {
    // Refused up front because strtoull itself would skip leading whitespace and accept a sign,
    // wrapping "-1" to a huge value.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return std::nullopt;
    // size > 2 keeps "0x" alone as decimal text, which then fails the digit check.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return std::nullopt;
    // After this check strtoull has nothing to skip or stop on, so *end is only set by the range
    // test below.
    for (char c : digits) {
        const bool ok =
            hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok)
            return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    // Besides the range, a text of more than 20 digits is refused even when its value is small, as
    // 21 zeros followed by 1.
    if (*end || value > 0xFFFFFFFFull || digits.size() > 20)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

namespace {

// Maps a KIND word of --add to the block subtype it stands for.
struct Kind {
    const char* name;
    uint32_t subtype;
};
// Matched by exact, case-sensitive name in the --add branch.
constexpr std::array<Kind, 4> kKinds{{{"exec", block::kSubTypeExec},
                                      {"app", block::kSubTypeApp},
                                      {"data", block::kSubTypeData},
                                      {"srec", block::kSubTypeSRecord}}};

// The words accepted as COMMAND, and the candidates offered when one is misspelt.
const std::vector<std::string> kCommands{"list",   "tims",  "show",   "program",
                                         "erase",  "verify", "apply", "salvage"};

// Used only to suggest a near name for an unknown option. Acceptance is decided by the branches of
// Parser::Option, so a new option needs an entry in both.
const std::vector<std::string> kOptionNames{"--help",
                                            "--version",
                                            "--quiet",
                                            "--verbose",
                                            "--json",
                                            "--replace-all",
                                            "--wait-notice",
                                            "--yes",
                                            "--no",
                                            "--registry",
                                            "--tim",
                                            "--probe",
                                            "--dry-run",
                                            "--bootloader",
                                            "--bitstream",
                                            "--add",
                                            "--id",
                                            "--block-version",
                                            "--bootable",
                                            "--big-endian",
                                            "--at",
                                            "--remove",
                                            "--move",
                                            "--dynamic",
                                            "--remove-dynamic",
                                            "--clear-dynamics",
                                            "--only",
                                            "--boot-check"};

// -v, -vv, -vvv: each v asks for more; the console has one level beyond normal.
bool IsVerboseFlag(const std::string& o) {
    // "-v", "-vv" and "--verbose" match, while "-" alone, "--" and "-vx" do not; all matches give
    // the same Verbose level.
    return o == "--verbose" ||
           (o.size() >= 2 && o[0] == '-' && o.find_first_not_of('v', 1) == std::string::npos);
}

// Options that CheckOptionsFit does not name otherwise fall through to this test, so they fit
// program only.
bool IsJobCommand(const std::string& c) {
    return c == "program";
}
// These commands take BOARD PROCESSOR as their first two positionals, and only they accept --tim.
bool TakesProcessor(const std::string& c) {
    return c == "show" || c == "program" || c == "erase" || c == "verify" || c == "salvage";
}

// Used once per call. Parse reads args_ to the end and returns options_. used_ keeps the
// command-specific options for CheckOptionsFit, since the command is known only after every
// argument is read. seenModifiers_ holds the qualifiers given since the latest --add.
class Parser {
  public:
    explicit Parser(const std::vector<std::string>& args) : args_(args) {}

    Options Parse() {
        std::vector<std::string> positional;
        try {
            // Each option takes its own values from args_ inside Option, so options may stand
            // anywhere between the positionals.
            while (!args_.Done()) {
                if (args_.NextIsOption())
                    Option(args_.Take());
                else
                    positional.push_back(args_.Take());
            }
        } catch (const platform::CommandLineError& e) {
            // Errors from the reader keep their text but become UsageError, like every other
            // mistake here.
            throw UsageError(e.what());
        }
        // Help or version returns before any command check, so "--help bogus" succeeds; an unknown
        // option has already thrown in the loop above.
        if (options_.help || options_.version)
            return options_;
        if (positional.empty())
            throw UsageError("no command given");
        options_.command = positional[0];
        const std::string& c = options_.command;
        if (std::find(kCommands.begin(), kCommands.end(), c) == kCommands.end())
            throw UsageError("unknown command '" + c + "'" + platform::DidYouMean(c, kCommands));
        // Runs before the positional counts, so a misplaced option is reported even when
        // positionals are also wrong.
        CheckOptionsFit();
        // expected counts the positionals the command uses, the command word included; anything
        // beyond is refused below. Example: list gives 1 and show gives 3.
        size_t expected = 1;
        if (TakesProcessor(c)) {
            if (positional.size() < 3)
                throw UsageError(c + " needs BOARD PROCESSOR");
            options_.board = positional[1];
            options_.processor = positional[2];
            expected = 3;
        }
        if (c == "apply") {
            if (positional.size() < 2)
                throw UsageError("apply needs RECIPE");
            options_.recipe = positional[1];
            expected = 2;
        }
        // INDEX and FILE are optional. "verify 0 1 2 f.out" sets expected to 5, and a sixth word
        // is refused because the min caps expected at 5.
        if (c == "verify" && positional.size() > 3) {
            auto index = ParseNumber(positional[3]);
            if (!index)
                throw UsageError("INDEX must be a number, not '" + positional[3] + "'");
            options_.verifyIndex = *index;
            if (positional.size() > 4)
                options_.verifyFile = positional[4];
            expected = std::min<size_t>(positional.size(), 5);
        }
        // BOARD and PROCESSOR were filled above, since salvage takes a processor; DIR raises
        // expected from 3 to 4.
        if (c == "salvage") {
            if (positional.size() < 4)
                throw UsageError("salvage needs BOARD PROCESSOR DIR");
            options_.salvageDir = positional[3];
            expected = 4;
        }
        if (positional.size() > expected)
            throw UsageError("unexpected argument '" + positional[expected] + "'");
        // A program run with only --dry-run, --boot-check or --replace-all has nothing to write
        // and is refused.
        if (c == "program" && !options_.bootLoader && !options_.bitstream && options_.edits.empty())
            throw UsageError("program needs at least one job option (see --help)");
        return options_;
    }

  private:
    // what names the awaited value in the error message.
    std::string Value(const std::string& option, const std::string& what = "a value") {
        try {
            return args_.Value(option, what);
        } catch (const platform::CommandLineError& e) {
            throw UsageError(e.what());
        }
    }

    // Example: "--id 0x10" gives 16, while "--id ten" reports "--id: the id must be a number, not
    // 'ten'".
    uint32_t Number(const std::string& option, const std::string& what) {
        const std::string text = Value(option, what);
        auto n = ParseNumber(text);
        if (!n)
            throw UsageError(option + ": " + what + " must be a number, not '" + text + "'");
        return *n;
    }

    // A qualifier must follow an --add with no other edit between. "--add exec a.out --remove 0
    // --id 3" fails because the last edit is the removal.
    UserBlockSpec& LastAdd(const std::string& option) {
        if (options_.edits.empty() || options_.edits.back().kind != Edit::AddBlock)
            throw UsageError(option + " must follow --add KIND FILE");
        return options_.edits.back().block;
    }

    // seenModifiers_ is emptied by each --add, so each qualifier may appear once per block.
    void Once(const std::string& option) {
        for (const std::string& seen : seenModifiers_)
            if (seen == option)
                throw UsageError(option + " given twice for one --add");
        seenModifiers_.push_back(option);
    }

    void Option(const std::string& o) {
        if (o == "-h" || o == "--help") {
            options_.help = true;
        } else if (o == "-V" || (o == "--version" && !QualifyingAdd())) {
            options_.version = true;
        } else if (o == "-q" || o == "--quiet" || IsVerboseFlag(o)) {
            // The last of them wins, so an alias may carry one and the user override it.
            options_.verbosity = IsVerboseFlag(o) ? Verbosity::Verbose : Verbosity::Quiet;
        } else if (o == "--json") {
            options_.json = true;
            // Recorded for CheckOptionsFit. Options left unrecorded, such as --yes, --registry or
            // --wait-notice, fit every command.
            used_.push_back(o);
        } else if (o == "--replace-all") {
            options_.replaceAll = true;
            used_.push_back(o);
        } else if (o == "--wait-notice") {
            const std::string text = Value(o, "SECONDS");
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            // Accepts the range (0, 86400]; !(seconds > 0) also refuses NaN. Example: "0" is
            // refused, "2.5" is taken.
            if (text.empty() || *end || !(seconds > 0) || seconds > 86400)
                throw UsageError("--wait-notice: '" + text + "' is not a number of seconds");
            options_.waitNotice = seconds;
        } else if (o == "--yes" || o == "--no") {
            const AnswerPolicy p = o == "--yes" ? AnswerPolicy::Yes : AnswerPolicy::No;
            // Repeating the same answer is allowed; only the opposite option conflicts.
            if (options_.answers != AnswerPolicy::Ask && options_.answers != p)
                throw UsageError("--yes and --no exclude each other");
            options_.answers = p;
        } else if (o == "--registry") {
            options_.registry = Value(o, "a folder");
            // An empty folder value is refused.
            if (options_.registry.empty())
                throw UsageError("--registry needs a folder");
        } else if (o == "--tim") {
            options_.tim = Value(o, "a TIM type name");
            used_.push_back(o);
        } else if (o == "--probe") {
            options_.probe = true;
            used_.push_back(o);
        } else if (o == "--dry-run") {
            options_.dryRun = true;
            used_.push_back(o);
        } else if (o == "--boot-check") {
            options_.bootCheck = true;
            used_.push_back(o);
        } else if (o == "--only") {
            options_.only.push_back(Value(o, "BOARD:PROCESSOR"));
            used_.push_back(o);
        } else if (o == "--bootloader" || o == "--bitstream") {
            std::string v = Value(o, "'standard' or a file");
            if (v.empty())
                throw UsageError(o + " needs 'standard' or a file");
            // "standard" is stored as an engaged empty string. The empty check above keeps it
            // apart from a file, so empty always means the standard one.
            if (v == "standard")
                v.clear();
            auto& slot = o == "--bootloader" ? options_.bootLoader : options_.bitstream;
            // Each may be set once; a second one is refused rather than overriding the first.
            if (slot)
                throw UsageError(o + " given twice");
            slot = v;
            used_.push_back(o);
        } else if (o == "--add") {
            Edit e;
            e.kind = Edit::AddBlock;
            // --add takes two values, KIND first and then FILE.
            e.block.kind = Value(o, "KIND FILE");
            for (const Kind& k : kKinds)
                if (e.block.kind == k.name)
                    e.block.subtype = k.subtype;
            // Reached when KIND matched no entry of kKinds.
            if (!e.block.subtype)
                throw UsageError("--add: unknown kind '" + e.block.kind +
                                 "' (exec, app, data or srec)");
            e.block.file = Value(o, "a file after the kind");
            if (e.block.file.empty())
                throw UsageError("--add needs a file");
            options_.edits.push_back(e);
            // Starts a fresh qualifier set for the block just added.
            seenModifiers_.clear();
            used_.push_back(o);
        } else if (o == "--id") {
            UserBlockSpec& b = LastAdd(o);
            Once(o);
            // Once runs before the value is read, so a duplicate --id is refused even when its
            // value is also bad.
            b.id = Number(o, "the id");
        } else if (o == "--version" || o == "--block-version") {
            UserBlockSpec& b = LastAdd(o);
            // --version and --block-version share one key, so one of each for the same block
            // counts as given twice.
            Once("--version");
            const std::string text = Value(o, "MAJOR[.MINOR]");
            const size_t dot = text.find('.');
            // Examples: "1.2" gives 1.2 and "3" gives 3.0. "1." fails because the minor text is
            // empty, and "1.2.3" fails because "2.3" is not a number. Each part is capped at
            // 65535.
            auto major = ParseNumber(text.substr(0, dot));
            auto minor = dot == std::string::npos ? std::optional<uint32_t>(0)
                                                  : ParseNumber(text.substr(dot + 1));
            if (!major || !minor || *major > 0xFFFF || *minor > 0xFFFF)
                throw UsageError("--version: '" + text + "' is not MAJOR[.MINOR] (0 to 65535)");
            b.major = *major;
            b.minor = *minor;
        } else if (o == "--bootable") {
            LastAdd(o).bootable = true;
            Once(o);
        } else if (o == "--big-endian") {
            LastAdd(o).bigEndian = true;
            Once(o);
        } else if (o == "--at") {
            UserBlockSpec& b = LastAdd(o);
            Once(o);
            const uint32_t at = Number(o, "the index");
            // Kept within int32_t range, so the cast below cannot turn negative.
            if (at > 0x7FFFFFFF)
                throw UsageError("--at: index too large");
            b.at = static_cast<int32_t>(at);
        } else if (o == "--remove") {
            Edit e;
            e.kind = Edit::RemoveBlock;
            // Indices are only recorded here and not checked against the flash.
            e.first = Number(o, "INDEX");
            Add(o, e);
        } else if (o == "--move") {
            Edit e;
            e.kind = Edit::MoveBlock;
            e.first = Number(o, "FROM");
            e.second = Number(o, "TO");
            Add(o, e);
        } else if (o == "--dynamic") {
            const std::string text = Value(o, "ADDRESS=VALUE");
            const size_t eq = text.find('=');
            auto address = ParseNumber(text.substr(0, eq));
            // Without '=', value stays empty and the option is refused. Example: "0x80000100=42"
            // sets address 0x80000100 to 42.
            auto value = eq == std::string::npos ? std::nullopt : ParseNumber(text.substr(eq + 1));
            if (!address || !value)
                throw UsageError("--dynamic: '" + text + "' is not ADDRESS=VALUE");
            Edit e;
            e.kind = Edit::SetDynamic;
            e.first = *address;
            e.second = *value;
            Add(o, e);
        } else if (o == "--remove-dynamic") {
            Edit e;
            e.kind = Edit::RemoveDynamic;
            e.first = Number(o, "ADDRESS");
            Add(o, e);
        } else if (o == "--clear-dynamics") {
            Edit e;
            e.kind = Edit::ClearDynamics;
            Add(o, e);
        } else {
            // Anything not matched above ends here, including single-dash forms other than -h, -V,
            // -q and runs of v.
            throw UsageError("unknown option '" + o + "'" + platform::DidYouMean(o, kOptionNames));
        }
    }

    // --version right after an --add (and its qualifiers) is the block's.
    bool QualifyingAdd() const {
        return !options_.edits.empty() && options_.edits.back().kind == Edit::AddBlock;
    }

    // Appends a non-add edit and records the option. seenModifiers_ is left as it is, because
    // LastAdd refuses any qualifier after this edit anyway.
    void Add(const std::string& option, const Edit& e) {
        options_.edits.push_back(e);
        used_.push_back(option);
    }

    // Options that belong to one command only are refused with the others.
    void CheckOptionsFit() const {
        const std::string& c = options_.command;
        for (const std::string& o : used_) {
            bool fits = false;
            // --tim fits the BOARD PROCESSOR commands; --json fits list, tims, show, verify and
            // apply; --dry-run and --boot-check fit program and apply; --only fits apply; --probe
            // fits list. --replace-all, --bootloader, --bitstream, --add and the edits fit program
            // only.
            if (o == "--tim")
                fits = TakesProcessor(c);
            else if (o == "--json")
                fits = c == "list" || c == "tims" || c == "show" || c == "verify" || c == "apply";
            else if (o == "--dry-run" || o == "--boot-check")
                fits = IsJobCommand(c) || c == "apply";
            else if (o == "--only")
                fits = c == "apply";
            else if (o == "--probe")
                fits = c == "list";
            else
                fits = IsJobCommand(c);
            // The first option that does not fit ends parsing.
            if (!fits)
                throw UsageError(o + " does not apply to " + c);
        }
    }

    platform::ArgReader args_;
    Options options_;
    std::vector<std::string> used_;
    std::vector<std::string> seenModifiers_;
};

}  // namespace

// A fresh Parser per call, so nothing carries over between calls.
Options ParseCommandLine(const std::vector<std::string>& args) {
    return Parser(args).Parse();
}

}  // namespace qel::programmer
