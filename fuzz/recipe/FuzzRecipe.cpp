// The recipe reader of qel-flash apply on arbitrary text: it reads a recipe
// or refuses it with a RecipeError, and a recipe it reads keeps its rules.
#include "programmer/Recipe.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qel::programmer;
    if (size > kMaxRecipeBytes)
        return 0;
    try {
        const Recipe r = ParseRecipe(
            std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.toml", "/recipes");
        for (const RecipeModule& m : r.modules) {
            if (m.processors.empty())
                __builtin_trap();
            if (m.dynamics) {
                std::set<uint32_t> addresses;
                for (const RecipeDynamic& d : *m.dynamics)
                    if (!addresses.insert(d.address).second)
                        __builtin_trap();
            }
            if (m.blocks)
                for (const RecipeBlock& b : *m.blocks)
                    if (b.subtype == 0 || b.file.empty() || b.major > 0xFFFF || b.minor > 0xFFFF)
                        __builtin_trap();
        }
    } catch (const RecipeError&) {
    }
    return 0;
}
