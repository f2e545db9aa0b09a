// A production recipe: what each named module's flash must hold, read from a
// TOML file. Reading checks everything that can be checked without the
// engine; the rest (names the bench does not know, a processor named twice
// by name and by number) is checked against the engine by `apply`.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qel::programmer {

// A place in the recipe file, for errors.
struct RecipePlace {
    uint32_t line = 0;
    uint32_t column = 0;
};

// "FILE:LINE:COLUMN: what was expected" (exit status 2).
class RecipeError : public std::runtime_error {
  public:
    RecipeError(const std::string& file, RecipePlace at, const std::string& what);
    const std::string& File() const { return file_; }
    RecipePlace At() const { return at_; }
    const std::string& What() const { return what_; }

  private:
    std::string file_;
    RecipePlace at_;
    std::string what_;
};

struct RecipeBlock {
    std::string kind;  // exec, app, data, srec
    uint32_t subtype = 0;
    std::string file;  // absolute, or relative to the recipe's folder resolved
    uint32_t id = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    bool bootable = false;
    bool bigEndian = false;
    RecipePlace at;
};

struct RecipeDynamic {
    uint32_t address = 0;
    uint32_t value = 0;
    RecipePlace at;
};

// A number, or a name as written in quotes.
struct RecipeName {
    std::optional<uint32_t> number;
    std::string name;
    RecipePlace at;
    std::string Text() const { return number ? std::to_string(*number) : name; }
};

struct RecipeModule {
    RecipePlace at;
    RecipeName board;
    std::vector<RecipeName> processors;  // one entry per processor it names
    std::optional<std::string> tim;
    // Left out: keep what the module holds; empty: the TIM's standard file.
    std::optional<std::string> bootLoader;
    std::optional<std::string> bitstream;
    // Left out: keep; present (also empty): exactly these, in this order.
    std::optional<std::vector<RecipeBlock>> blocks;
    std::optional<std::vector<RecipeDynamic>> dynamics;
    bool replaceAll = false;
};

struct Recipe {
    std::string file;
    std::vector<RecipeModule> modules;
};

// Recipes are small: a larger file is refused before it is read.
inline constexpr size_t kMaxRecipeBytes = 1u << 20;

// Reads and checks a recipe file; throws RecipeError.
Recipe ReadRecipe(const std::string& path);
// The same for recipe text; relative file names are taken from `folder`.
Recipe ParseRecipe(std::string_view text, const std::string& file, const std::string& folder);

}  // namespace qel::programmer
