// The power-on boot check of the simulated bench, as a C entry point of its
// library: a programming tool loads the library by name and looks the
// function up, so it links nothing of the bench.
#pragma once

#include <cstdint>

// The library and the symbol.
inline constexpr const char* kBenchLibraryName = "libqel_bench.so";
inline constexpr const char* kBenchBootCheckSymbol = "QelBenchBootCheck";

// Results of the check.
inline constexpr int32_t kBootCheckBoots = 0;
inline constexpr int32_t kBootCheckWouldNotBoot = 1;
// No such board or processor, or the bench's description or image unusable.
inline constexpr int32_t kBootCheckUnusable = 2;

// Powers on processor `processor` (numbered across the board) of board
// `board` of the bench configured for this process, on a model of its own,
// and writes the report as one JSON object, NUL-terminated, into `report`
// (at most `capacity` bytes; cut short when longer). When unusable the
// object holds "error".
extern "C" {
using QelBenchBootCheckFn = int32_t (*)(int32_t board, int32_t processor, char* report,
                                        uint32_t capacity);
}

// What the bench serving this process stands on, for a client that names its
// debugger server: "description ..., state folder ...", NUL-terminated, at
// most `capacity` bytes. Returns 0.
inline constexpr const char* kBenchDescribeSymbol = "QelBenchDescribe";
extern "C" {
using QelBenchDescribeFn = int32_t (*)(char* text, uint32_t capacity);
}
