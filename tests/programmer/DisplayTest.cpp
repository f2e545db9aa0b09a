// The programmer's display without a process around it: the bar on a
// terminal, plain lines otherwise, repeated status texts, questions.
#include "programmer/Display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace qel::programmer {
namespace {

// Output into memory, input from a string.
class Console {
  public:
    // The input stream reads from the member copy input_, so it does not depend on the caller's
    // string. Its length counts one byte past the text, the terminating null, so even empty input
    // gives a buffer one byte long.
    explicit Console(const std::string& input = "") : input_(input) {
        // open_memstream only updates buffer_ and size_ when the stream is flushed or closed,
        // which is why Text flushes first.
        out_ = open_memstream(&buffer_, &size_);
        in_ = fmemopen(input_.data(), input_.size() + 1, "r");
    }
    // Both streams are closed before buffer_ is freed: the memory stream's buffer is final only
    // after fclose, and the caller must free it.
    ~Console() {
        std::fclose(out_);
        std::fclose(in_);
        std::free(buffer_);
    }
    // Status and results share out_, so Text shows them in the order they were written.
    Display Make(AnswerPolicy answers, bool terminalOut, bool terminalIn) {
        // Results and status in one stream, as a terminal shows them.
        return Display(answers, terminalOut, terminalIn, 100, out_, in_, out_);
    }
    // Each call returns everything written since construction, not just what came since the last
    // call, so one test can search the same text twice.
    std::string Text() {
        std::fflush(out_);
        return std::string(buffer_, size_);
    }

  private:
    std::string input_;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* out_ = nullptr;
    std::FILE* in_ = nullptr;
};

// The search resumes one past each match, so overlapping matches count: Count("aaa", "aa") is 2.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(DisplayTest, TerminalBarIsRedrawnInPlaceAndEndsWithALine) {
    Console console;
    Display display = console.Make(AnswerPolicy::Ask, true, true);
    display.SetClock([] { return 0.0; });
    display.Status("Erasing the flash ...");
    // Nine calls, from 0 up to 8 * 0x10000 = 524288 bytes, which is the "512.0 KiB" of the full
    // bar. Each call redraws the bar with a leading carriage return.
    for (uint32_t p = 0; p <= 8; ++p) display.Progress(p * 0x10000, 8 * 0x10000);
    display.Status("Flash contents inconcistent. Reverting to default");
    display.EndProgress();
    const std::string text = console.Text();

    EXPECT_EQ(Count(text, "\r  ["), 9u) << text;
    const size_t full = text.find("[##############################] 100%  512.0 KiB of 512.0 KiB");
    ASSERT_NE(full, std::string::npos) << text;
    // No line break while the bar runs, one when it is full, then the status.
    const size_t barStart = text.find("\r  [");
    // The first line break after the bar starts is the one after the full bar, so no bar before it
    // ended its line.
    EXPECT_EQ(text.find('\n', barStart), text.find('\n', full)) << text;
    EXPECT_NE(text.find("\nFlash contents inconcistent. Reverting to default\n", full),
              std::string::npos)
        << text;
}

// The rate is what moved since the phase began over the time it took; the
// time left is what remains at that rate.
TEST(DisplayTest, BarAndLinesTellRateAndTimeLeft) {
    // Bar and plain line must carry the same figures.
    for (const bool terminal : {true, false}) {
        Console console;
        Display display = console.Make(AnswerPolicy::Ask, terminal, false);
        double now = 100.0;
        display.SetClock([&] { return now; });
        display.Progress(0, 4 << 20);
        now += 2.0;
        display.Progress(1 << 20, 4 << 20);  // 1 MiB in 2 s: 3 MiB left, 6 s
        const std::string text = console.Text();
        // 1 MiB over 2 s is 512 KiB/s, and the 3 MiB left take 6 s at that rate, shown as 0:06.
        EXPECT_NE(text.find("25%  1.0 MiB of 4.0 MiB  512.0 KiB/s, 0:06 left"), std::string::npos)
            << text;
        now += 70.0;
        // 2097152 bytes over 72 s is about 29127 B/s, or 28.4 KiB/s. The 2 MiB left then take 72
        // s, shown as 1:12.
        display.Progress(2 << 20, 4 << 20);  // 2 MiB in 72 s: 2 MiB left, 72 s
        EXPECT_NE(console.Text().find("28.4 KiB/s, 1:12 left"), std::string::npos)
            << console.Text();
    }
}

TEST(DisplayTest, QuietDropsStatusAndProgressButNotResultsOrQuestions) {
    Console console;
    Display display = console.Make(AnswerPolicy::No, false, false);
    display.SetVerbosity(Verbosity::Quiet);
    display.Status("Writing to flash ...");
    display.Progress(50, 100);
    display.Info("a remark");
    display.Detail("a detail");
    display.Line("a result");
    EXPECT_FALSE(display.Ask("Go on?"));
    // Info and Detail are dropped along with status and progress. Only the result, the question
    // and the answer's reason remain.
    EXPECT_EQ(console.Text(), "a result\nGo on?\n(answered no by --no)\n");
    // A question --yes/--no must not answer is asked on the terminal or answered no.
    Console other;
    Display asking = other.Make(AnswerPolicy::Yes, false, false);
    // The second argument marks a question the policy must not answer. Without a terminal it is
    // answered no, even under Yes.
    EXPECT_FALSE(asking.Ask("Replace everything?", false));
    EXPECT_NE(other.Text().find("(answered no: no terminal to ask on)"), std::string::npos)
        << other.Text();
}

TEST(DisplayTest, PlainOutputGivesALineAtEachQuarter) {
    Console console;
    Display display = console.Make(AnswerPolicy::Ask, false, false);
    display.SetClock([] { return 0.0; });
    for (uint32_t p = 0; p <= 100; p += 10) display.Progress(p, 100);
    const std::string text = console.Text();
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    // Eleven calls give five lines: 0%, 30% (the first at or past a quarter), 50%, 80% and 100%.
    EXPECT_EQ(Count(text, "\n"), 5u) << text;
    for (const char* line : {"    0%  0 bytes of 100 bytes\n", "   30%  30 bytes", "   50%",
                             "   80%", "  100%  100 bytes of 100 bytes\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(DisplayTest, AlternatingStatusTextsAreShownOnce) {
    Console console;
    Display display = console.Make(AnswerPolicy::Ask, false, false);
    display.Status("Writing to flash ...");
    for (int i = 0; i < 5; ++i) {
        display.Status("Loading data to DSP ...");
        display.Status("Writing to flash ...");
    }
    // The expected text shows that Status("") does not reset the shown texts, and that "Writing to
    // flash ..." prints again once another text came between.
    display.Status("");  // ends nothing: only a finished command does
    display.Status("Calculating write cost ...");
    display.Status("Writing to flash ...");
    EXPECT_EQ(console.Text(),
              "Writing to flash ...\nLoading data to DSP ...\nCalculating write cost ...\n"
              "Writing to flash ...\n");
}

struct AskCase {
    AnswerPolicy policy;
    bool terminal;
    const char* input;
    bool answer;
    const char* shows;
};

// gtest uses this to name a failing case; the policy is printed as its number.
void PrintTo(const AskCase& c, std::ostream* os) {
    *os << "policy " << static_cast<int>(c.policy) << (c.terminal ? ", terminal" : "")
        << ", input \"" << c.input << "\"";
}

class DisplayAskTest : public ::testing::TestWithParam<AskCase> {};

TEST_P(DisplayAskTest, AnswersAsTold) {
    const AskCase& c = GetParam();
    Console console(c.input);
    // Output is never a terminal here; only the input side follows c.terminal.
    Display display = console.Make(c.policy, false, c.terminal);
    EXPECT_EQ(display.Ask("Do you wish to continue?"), c.answer);
    const std::string text = console.Text();
    // rfind from position 0 checks that the output begins with the question.
    EXPECT_EQ(text.rfind("Do you wish to continue?\n", 0), 0u) << text;
    EXPECT_NE(text.find(c.shows), std::string::npos) << text;
}

// "what?" is not an answer, so the prompt repeats and "[y/n] " appears twice before "N" answers
// no. Empty input on a terminal ends as no, with "end of input".
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayAskTest,
    ::testing::Values(AskCase{AnswerPolicy::Yes, false, "", true, "(answered yes by --yes)"},
                      AskCase{AnswerPolicy::No, true, "y\n", false, "(answered no by --no)"},
                      AskCase{AnswerPolicy::Ask, false, "y\n", false, "no terminal to ask on"},
                      AskCase{AnswerPolicy::Ask, true, "yes\n", true, "[y/n] "},
                      AskCase{AnswerPolicy::Ask, true, "what?\nN\n", false, "[y/n] [y/n] "},
                      AskCase{AnswerPolicy::Ask, true, "", false, "end of input"}));

// Names come from files and from the flash: none may start a line of its
// own or reach the terminal as a control sequence; valid UTF-8 stays.
TEST(DisplayTest, ResultLinesEscapeControlsAndBytesThatAreNotUtf8) {
    // The nul case is built with an explicit length of 6 so the embedded zero byte stays in the
    // string.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain /a b.bin", "plain /a b.bin"},
        {"x\n  2   0x00000000 forged", "x\\n  2   0x00000000 forged"},
        {"tab\there\r", "tab\\there\\x0D"},
        {"\x1b[2Jclear", "\\x1B[2Jclear"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff \xc3 end", "bad \\xFF \\xC3 end"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\xC2\\x9B2J"},
        {std::string("nul\0in", 6), "nul\\x00in"},
    };
    // Line must escape exactly as EscapeText does and add only the newline.
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeText(c.in), c.out);
        Console console;
        console.Make(AnswerPolicy::Ask, false, false).Line(c.in);
        EXPECT_EQ(console.Text(), c.out + "\n");
    }
}

}  // namespace
}  // namespace qel::programmer
