/*
 * Sends user-facing output to three streams: results and documents to one, status lines, a
 * progress bar and yes/no prompts to another, and answers read from a third. Progress and Status
 * share phase state (position_, total_, status_, lastLines_) that EndProgress resets, and on a
 * terminal the bar is a single line repainted with a carriage return. Any text printed while the
 * bar is up goes through ClearBar first and is followed by DrawBar, so the bar always stays on the
 * bottom line.
 */
#include "programmer/Display.h"

#include "platform/Terminal.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qel::programmer {

namespace {

// Picks the unit by threshold, so 1536 gives "1.5 KiB", 1048576 gives "1.0 MiB" and 1000 gives
// "1000 bytes".
std::string Bytes(uint64_t n) {
    char text[48];
    if (n >= (1u << 20))
        std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(n) / (1u << 20));
    else if (n >= 1024)
        std::snprintf(text, sizeof(text), "%.1f KiB", static_cast<double>(n) / 1024);
    else
        std::snprintf(text, sizeof(text), "%llu bytes", static_cast<unsigned long long>(n));
    return text;
}

// Multiplies in 64 bits so position * 100 cannot overflow 32 bits, and clamps to 100 when position
// runs past total; for example 3 of 4 gives 75.
int Percent(uint32_t position, uint32_t total) {
    if (total == 0)
        return 0;
    return static_cast<int>(std::min<uint64_t>(100, uint64_t{position} * 100 / total));
}

// A monotonic clock, so a change of the wall clock cannot skew rates or time left.
double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
size_t Utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t code;
    // The lead ranges already reject C0/C1 (overlong two-byte forms) and F5 and above; the least
    // table below catches overlong three- and four-byte forms, such as E0 80 80 decoding to 0,
    // which is below 0x800.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Checks that enough bytes remain before reading continuation bytes, so a sequence cut off at
    // the end is never read past the string.
    if (text.size() - i < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

// Copies printable ASCII and well-formed UTF-8 unchanged, writes newline and tab as \n and \t, and
// writes every other byte as \xHH, so ESC [ becomes \x1B[ and no raw control byte reaches the
// terminal.
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // ASCII controls and DEL get length 0 here and fall through to escaping.
        size_t length = c >= 0x80 ? Utf8Length(text, i) : 0;
        // C1 controls (U+0080 to U+009F) steer terminals as well.
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            length = 0;
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
        ++i;
    }
    return out;
}

// A width of 20 or less, including 0 or a negative value from a failed query, falls back to 80.
Display::Display(AnswerPolicy answers, bool terminalStatus, bool terminalIn, int columns,
                 std::FILE* results, std::FILE* in, std::FILE* status)
    : answers_(answers),
      terminalStatus_(terminalStatus),
      terminalIn_(terminalIn),
      columns_(columns > 20 ? columns : 80),
      out_(results),
      in_(in),
      err_(status),
      clock_(SteadySeconds) {}

Display Display::ForConsole(AnswerPolicy answers, Verbosity verbosity) {
    using platform::StandardStream;
    // The bar and the width follow stderr because status is drawn there, while prompting depends
    // on whether stdin is a terminal.
    Display d(answers, platform::IsTerminal(StandardStream::Error),
              platform::IsTerminal(StandardStream::Input),
              platform::TerminalColumns(StandardStream::Error));
    d.SetVerbosity(verbosity);
    return d;
}

void Display::Status(const std::string& text) {
    if (text.empty())
        return;
    status_ = text;  // also when quiet: it tells what a long wait is at
    if (quiet_ || verbosity_ == Verbosity::Quiet)
        return;
    // Status texts alternate while data is shipped load by load ("Loading data
    // to DSP ...", "Writing to flash ..."): a text seen in the last two lines
    // is only shown in the bar.
    if (text != lastLines_[0] && text != lastLines_[1]) {
        StatusLine(text);
        lastLines_[1] = lastLines_[0];
        lastLines_[0] = text;
    } else if (barDrawn_) {
        DrawBar();
    }
    std::fflush(err_);
}

// Clearing first keeps the text from landing on the bar's line; the bar is then redrawn below it.
void Display::StatusLine(const std::string& text) {
    ClearBar();
    std::fprintf(err_, "%s\n", text.c_str());
    if (barDrawn_)
        DrawBar();
    std::fflush(err_);
}

// Speed since the phase started; it stays empty for the first half second or while nothing has
// moved. For example, 2 MiB in 4 s gives 512 KiB/s, and with 6 MiB left that is 12 s, shown as
// "0:12 left".
std::string Display::Rate() const {
    const double elapsed = clock_() - phaseStart_;
    if (elapsed < 0.5 || position_ <= phasePosition_)
        return {};
    const double rate = (position_ - phasePosition_) / elapsed;
    char text[64];
    const auto left = static_cast<long>((total_ - std::min(position_, total_)) / rate + 0.5);
    std::snprintf(text, sizeof(text), "%s/s, %ld:%02ld left",
                  Bytes(static_cast<uint64_t>(rate)).c_str(), left / 60, left % 60);
    return text;
}

void Display::Progress(uint32_t position, uint32_t total) {
    if (quiet_ || verbosity_ == Verbosity::Quiet || total == 0)
        return;
    // A change of total or a position moving backwards starts a new phase, which resets the rate
    // baseline and the quarter lines.
    if (total != total_ || position < position_) {
        // A new phase (reading, writing).
        lastPercentLine_ = -1;
        phaseStart_ = clock_();
        phasePosition_ = position;
    }
    position_ = position;
    total_ = total;
    if (terminalStatus_) {
        DrawBar();
        // Once complete the bar is left in place and barDrawn_ is cleared, so later status lines
        // do not redraw it.
        if (position >= total) {
            // Complete: keep the full bar and go on below it.
            std::fprintf(err_, "\n");
            barDrawn_ = false;
            barWidth_ = 0;
        }
    } else {
        // Plain output: a line at every quarter.
        const int percent = Percent(position, total);
        // percent / 25 * 25 rounds down to 0, 25, 50, 75 or 100, and each is printed once per
        // phase; lastPercentLine_ starting at -1 makes 0% the first line.
        if (percent / 25 * 25 > lastPercentLine_) {
            lastPercentLine_ = percent / 25 * 25;
            const std::string rate = position < total ? Rate() : std::string();
            std::fprintf(err_, "  %3d%%  %s of %s%s%s\n", percent, Bytes(position).c_str(),
                         Bytes(total).c_str(), rate.empty() ? "" : "  ", rate.c_str());
        }
    }
    std::fflush(err_);
}

void Display::DrawBar() {
    if (!terminalStatus_ || total_ == 0)
        return;
    const int percent = Percent(position_, total_);
    const int cells = 30;
    // With 30 cells, 50% fills 15 and 99% fills 29.
    const int filled = percent * cells / 100;
    std::string line = "  [" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(cells - filled), '.') + "] ";
    char figures[64];
    std::snprintf(figures, sizeof(figures), "%3d%%  %s of %s", percent, Bytes(position_).c_str(),
                  Bytes(total_).c_str());
    line += figures;
    if (position_ < total_) {
        const std::string rate = Rate();
        if (!rate.empty())
            line += "  " + rate;
    }
    if (!status_.empty())
        line += "  " + status_;
    // Cutting to one less than the width keeps the line from wrapping, which would stop the
    // carriage return from repainting it; the cut counts bytes, not columns.
    const size_t room = static_cast<size_t>(columns_ - 1);
    if (line.size() > room)
        line.resize(room);
    const size_t drawn = line.size();
    // Pads with spaces so a shorter line fully covers the previous, longer one.
    if (drawn < barWidth_)
        line += std::string(barWidth_ - drawn, ' ');
    std::fprintf(err_, "\r%s", line.c_str());
    barWidth_ = drawn;
    barDrawn_ = true;
}

void Display::ClearBar() {
    if (!barDrawn_)
        return;
    // Blanks the line and returns to column 0 but leaves barDrawn_ set, so callers can redraw
    // afterwards.
    std::fprintf(err_, "\r%s\r", std::string(barWidth_, ' ').c_str());
}

// Resets all phase state, including status_ and the recent lines, so the next bar starts without
// stale text or suppressed repeats.
void Display::EndProgress() {
    if (barDrawn_) {
        DrawBar();
        std::fprintf(err_, "\n");
    }
    barDrawn_ = false;
    barWidth_ = 0;
    total_ = 0;
    position_ = 0;
    lastPercentLine_ = -1;
    status_.clear();
    lastLines_[0].clear();
    lastLines_[1].clear();
    std::fflush(err_);
}

// Escapes control bytes, while Document writes its text unchanged.
void Display::Line(const std::string& text) {
    Document(EscapeText(text));
}

void Display::Document(const std::string& text) {
    // The bar only needs clearing when results share the status stream.
    if (out_ == err_)
        ClearBar();
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    if (out_ == err_ && barDrawn_)
        DrawBar();
}

void Display::Info(const std::string& text) {
    if (verbosity_ != Verbosity::Quiet)
        StatusLine(text);
}

void Display::Detail(const std::string& text) {
    if (verbosity_ == Verbosity::Verbose)
        StatusLine(text);
}

void Display::Waiting(const std::string& text) {
    if (verbosity_ != Verbosity::Quiet)
        StatusLine(text);
}

// Shown even when quiet_ is set or verbosity is Quiet.
void Display::Notice(const std::string& text) {
    StatusLine(text);
}

// When interruptFd_ is set, waits on both input and that descriptor. Input on the interrupt
// descriptor or a poll error returns false, which Ask takes as no, and EINTR retries. Any event on
// input, hang-up included, goes on to fgets.
bool Display::ReadAnswer(char* reply, int size) {
    if (interruptFd_ >= 0) {
        pollfd fds[2] = {{fileno(in_), POLLIN, 0}, {interruptFd_, POLLIN, 0}};
        for (;;) {
            const int n = poll(fds, 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[1].revents & POLLIN))
                return false;
            if (fds[0].revents)
                break;
        }
    }
    return std::fgets(reply, size, in_) != nullptr;
}

bool Display::Ask(const std::string& question, bool policyApplies) {
    ClearBar();
    std::fprintf(err_, "%s\n", question.c_str());
    bool yes = false;
    // A set policy answers only questions that allow it; otherwise a missing terminal or end of
    // input means no.
    if (policyApplies && answers_ != AnswerPolicy::Ask) {
        yes = answers_ == AnswerPolicy::Yes;
        std::fprintf(err_, "(answered %s by %s)\n", yes ? "yes" : "no", yes ? "--yes" : "--no");
    } else if (!terminalIn_) {
        std::fprintf(err_, policyApplies
                               ? "(answered no: no terminal to ask on; --yes or --no answers it)\n"
                               : "(answered no: no terminal to ask on)\n");
    } else {
        for (;;) {
            std::fprintf(err_, "[y/n] ");
            std::fflush(err_);
            char reply[64];
            if (!ReadAnswer(reply, sizeof(reply))) {
                std::fprintf(err_, "\n(answered no: end of input)\n");
                break;
            }
            // Only the first character counts, so "yes" is taken as yes, while an empty or other
            // reply asks again.
            const char c = reply[0];
            if (c == 'y' || c == 'Y') {
                yes = true;
                break;
            }
            if (c == 'n' || c == 'N')
                break;
        }
    }
    if (barDrawn_)
        DrawBar();
    std::fflush(err_);
    return yes;
}

}  // namespace qel::programmer
