/*
 * Runs the simulated bench's power-on boot check through a function looked up by symbol in the
 * bench library, and turns the JSON report it writes into a Result. The constructor loads the
 * library and resolves the symbol once, and keeps a reason in unavailable_ if either step fails.
 * Run then either reports that reason without calling anything, or gives the function a
 * zero-filled buffer to write its report into. An unusable result code, an unparsable report or a
 * report that is not an object gives checked=false. Otherwise boots follows the result code, and a
 * one-line text is built from the report's fields.
 */
#include "programmer/BootCheck.h"

#include "include/BenchBootCheck.h"

#include <cstdio>
#include <vector>

namespace qel::programmer {

namespace {

// Prints at least eight upper-case hex digits after 0x: 4096 gives 0x00001000.
std::string Hex8(uint64_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

BootCheck::BootCheck() {
    if (!library_.Load(kBenchLibraryName)) {
        unavailable_ = "the boot check needs the simulated bench's library " +
                       std::string(kBenchLibraryName) + ", which is not there (" +
                       library_.LastError() + ")";
        return;
    }
    check_ = library_.Symbol(kBenchBootCheckSymbol);
    if (!check_)
        unavailable_ = "the bench library " + std::string(kBenchLibraryName) +
                       " has no boot check (" + kBenchBootCheckSymbol + ")";
}

BootCheck::Result BootCheck::Run(int board, int processor) const {
    Result r;
    // With no resolved function the reason found by the constructor is reported, so Run can be
    // called whether or not the check is available.
    if (!check_) {
        r.report = {{"checked", false}, {"reason", unavailable_}};
        r.text = "boot not checked: " + unavailable_;
        return r;
    }
    // A 64 KiB buffer, zero-filled, so any part the bench leaves unwritten reads as the end of the
    // text when parsed.
    std::vector<char> report(64 * 1024, '\0');
    const auto check = reinterpret_cast<QelBenchBootCheckFn>(check_);
    const int32_t result = check(board, processor, report.data(),
                                 static_cast<uint32_t>(report.size()));
    // Parsed with exceptions off: a malformed report gives a discarded value instead of throwing.
    const auto parsed = nlohmann::ordered_json::parse(report.data(), nullptr, false);
    if (result == kBootCheckUnusable || parsed.is_discarded() || !parsed.is_object()) {
        // The bench's own reason is used only when the report is an object with a string "error";
        // anything else gets the generic reason.
        const std::string why = parsed.is_object() && parsed.contains("error") &&
                                        parsed["error"].is_string()
                                    ? parsed["error"].get<std::string>()
                                    : std::string("the bench gave no readable report");
        r.report = {{"checked", false}, {"reason", why}};
        r.text = "boot not checked: " + why;
        return r;
    }
    r.checked = true;
    r.boots = result == kBootCheckBoots;
    r.report = parsed;
    if (r.boots) {
        // Missing fields fall back to defaults: with no "values" array the count is 0, giving "0
        // dynamic values applied", and exactly one value drops the plural s.
        const size_t values = parsed.value("values", nlohmann::ordered_json::array()).size();
        r.text = "boots: block id " + std::to_string(parsed.value("blockId", 0u)) +
                 ", entry point " + Hex8(parsed.value("entry", 0u)) + ", " +
                 std::to_string(values) + " dynamic value" + (values == 1 ? "" : "s") +
                 " applied";
    } else {
        r.text = "would not boot: " + parsed.value("reason", std::string("no reason given"));
    }
    return r;
}

}  // namespace qel::programmer
