/*
 * Parses a TOML recipe into a Recipe, checking every key, type and range, and throws RecipeError
 * with the file and the line and column of the node it refuses. ParseRecipe makes a fresh Reader
 * for one text. The Reader holds the file name for messages, the folder that relative file names
 * resolve against, and the board/processor pairs named so far. Read walks the [[module]] array and
 * Module checks each table through Name, Blocks, Dynamics and the scalar checkers. ReadRecipe
 * first checks the path with stat, then reads the whole file and passes the file's absolute parent
 * folder.
 */
#include "programmer/Recipe.h"

#include "include/BlockTypes.h"

#include <toml++/toml.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <sstream>

namespace qel::programmer {

namespace {

// Maps each block kind word to its subtype by exact, case-sensitive match; Blocks treats a subtype
// still zero after the search as an unknown kind.
struct Kind {
    const char* name;
    uint32_t subtype;
};
constexpr Kind kKinds[] = {{"exec", block::kSubTypeExec},
                           {"app", block::kSubTypeApp},
                           {"data", block::kSubTypeData},
                           {"srec", block::kSubTypeSRecord}};

// Every error place is the start of the node's region as toml++ reports it.
RecipePlace PlaceOf(const toml::source_region& region) {
    return {region.begin.line, region.begin.column};
}

// Reads one recipe; each check names the node it refuses.
class Reader {
  public:
    Reader(std::string file, std::string folder)
        : file_(std::move(file)), folder_(std::move(folder)) {}

    // A toml++ parse_error becomes a RecipeError at the error's position with its description, so
    // syntax errors and semantic errors share one format.
    Recipe Read(std::string_view text) {
        toml::table root;
        try {
            root = toml::parse(text, file_);
        } catch (const toml::parse_error& e) {
            throw RecipeError(file_, PlaceOf(e.source()), std::string(e.description()));
        }
        Recipe recipe;
        recipe.file = file_;
        // The top level may hold only 'module', so a stray key is refused before any module is
        // read.
        Keys(root, {"module"}, "a [[module]] table");
        const toml::node* modules = root.get("module");
        if (!modules)
            throw RecipeError(file_, {1, 1}, "expected at least one [[module]] table");
        const toml::array* list = modules->as_array();
        if (!list || list->empty())
            throw Error(*modules, "expected 'module' to be an array of tables ([[module]])");
        // Modules are read in file order, and the first refused one ends the read, so no partial
        // recipe is ever returned.
        for (const toml::node& m : *list) {
            const toml::table* t = m.as_table();
            if (!t)
                throw Error(m, "expected a [[module]] table");
            recipe.modules.push_back(Module(*t));
        }
        return recipe;
    }

  private:
    // Builds the error without throwing it, so callers write `throw Error(...)` and the compiler
    // sees each branch end.
    RecipeError Error(const toml::node& node, const std::string& what) const {
        return RecipeError(file_, PlaceOf(node.source()), what);
    }

    // Checks every key of the table against `known`. The expected list is rebuilt for each key
    // only for the message: {"address", "value"} gives "(expected address, value)". An empty table
    // passes.
    void Keys(const toml::table& t, std::initializer_list<const char*> known,
              const std::string& where) const {
        for (const auto& [key, node] : t) {
            bool ok = false;
            std::string list;
            for (const char* k : known) {
                ok = ok || key.str() == k;
                list += std::string(list.empty() ? "" : ", ") + k;
            }
            if (!ok)
                throw RecipeError(file_, PlaceOf(key.source()),
                                  "unknown key '" + std::string(key.str()) + "' in " + where +
                                      " (expected " + list + ")");
        }
    }

    // Only TOML integers pass, which toml++ holds as int64, so floats and strings are refused. For
    // example, -1 and 4294967296 are refused, while 0xFFFFFFFF is accepted.
    uint32_t Word(const toml::node& node, const std::string& what) const {
        const auto* n = node.as_integer();
        if (!n)
            throw Error(node, "expected " + what + " to be an integer from 0 to 0xFFFFFFFF");
        const int64_t v = n->get();
        if (v < 0 || v > 0xFFFFFFFFll)
            throw Error(node, "expected " + what + " from 0 to 0xFFFFFFFF, not " +
                                  std::to_string(v));
        return static_cast<uint32_t>(v);
    }

    // Empty strings are refused here, so every string a recipe yields has at least one character.
    std::string String(const toml::node& node, const std::string& what) const {
        const auto* s = node.as_string();
        if (!s)
            throw Error(node, "expected " + what + " to be a string in quotes");
        if (s->get().empty())
            throw Error(node, "expected " + what + ", not an empty string");
        return s->get();
    }

    bool Bool(const toml::node& node, const std::string& what) const {
        const auto* b = node.as_boolean();
        if (!b)
            throw Error(node, "expected " + what + " to be true or false");
        return b->get();
    }

    // Integers are numbers, strings are names.
    RecipeName Name(const toml::node& node, const std::string& what) const {
        // The node's own place is kept with the name. For example, 7 sets number to 7 and leaves
        // name empty, while "dsp" sets name and leaves number unset.
        RecipeName n;
        n.at = PlaceOf(node.source());
        if (node.is_integer())
            n.number = Word(node, what);
        else if (node.is_string())
            n.name = String(node, what);
        else
            throw Error(node, "expected " + what + " to be a number or a name in quotes");
        return n;
    }

    // Absolute paths are only normalized; relative ones are joined to folder_ first. For example,
    // folder "/r" with "../img/a.bin" gives "/img/a.bin". The file is not opened or checked here.
    std::string File(const toml::node& node, const std::string& what) const {
        const std::string text = String(node, what);
        const std::filesystem::path path(text);
        if (path.is_absolute())
            return path.lexically_normal().string();
        return (std::filesystem::path(folder_) / path).lexically_normal().string();
    }

    // "standard" or a file.
    std::string StandardOrFile(const toml::node& node, const std::string& what) const {
        // Only the exact string "standard" gives the empty string that RecipeModule reads as the
        // TIM's standard file. Any other value, including a non-string, goes to File, whose
        // message then names both forms.
        if (node.is_string() && node.as_string()->get() == "standard")
            return {};
        return File(node, what + " (\"standard\" or a file)");
    }

    // Fields left out stay nullopt or false, which RecipeModule reads as keeping what the module
    // holds.
    RecipeModule Module(const toml::table& t) {
        Keys(t,
             {"board", "processor", "processors", "tim", "bootloader", "bitstream", "block",
              "dynamic", "replace_all"},
             "a [[module]]");
        RecipeModule m;
        m.at = PlaceOf(t.source());
        const toml::node* board = t.get("board");
        if (!board)
            throw RecipeError(file_, m.at, "expected 'board' in this [[module]]");
        m.board = Name(*board, "'board'");
        const toml::node* one = t.get("processor");
        const toml::node* many = t.get("processors");
        // Exactly one of 'processor' and 'processors' must appear; a single 'processor' becomes a
        // one-entry list, so later code sees only the list.
        if (one && many)
            throw Error(*many, "expected 'processor' or 'processors', not both");
        if (!one && !many)
            throw RecipeError(file_, m.at, "expected 'processor' or 'processors' in this [[module]]");
        if (one) {
            m.processors.push_back(Name(*one, "'processor'"));
        } else {
            const toml::array* list = many->as_array();
            if (!list || list->empty())
                throw Error(*many, "expected 'processors' to be a list of numbers or names");
            for (const toml::node& p : *list) m.processors.push_back(Name(p, "each processor"));
        }
        for (const RecipeName& p : m.processors) {
            // The key marks processor numbers with '#' and names with '$'. Board 3 with processor
            // "dsp" gives "3\n$dsp", while processor 3 gives "3\n#3". named_ lives for the whole
            // Reader, so a pair repeated in another module or within one list is refused at its
            // second place.
            const std::string key = m.board.Text() + "\n" + (p.number ? "#" : "$") + p.Text();
            if (!named_.insert(key).second)
                throw RecipeError(file_, p.at,
                                  "expected each processor once in a recipe: board " +
                                      m.board.Text() + " processor " + p.Text() +
                                      " is named before");
        }
        if (const toml::node* n = t.get("tim"))
            m.tim = String(*n, "'tim'");
        if (const toml::node* n = t.get("bootloader"))
            m.bootLoader = StandardOrFile(*n, "'bootloader'");
        if (const toml::node* n = t.get("bitstream"))
            m.bitstream = StandardOrFile(*n, "'bitstream'");
        if (const toml::node* n = t.get("replace_all"))
            m.replaceAll = Bool(*n, "'replace_all'");
        // `block = []` yields an engaged empty vector, which the header reads as "exactly these",
        // i.e. no user blocks at all.
        if (const toml::node* n = t.get("block"))
            m.blocks = Blocks(*n);
        if (const toml::node* n = t.get("dynamic"))
            m.dynamics = Dynamics(*n);
        return m;
    }

    // Accepts an array whose every element is a table, including an empty one. The returned
    // reference points into the parsed tree, which lives for the duration of Read.
    const toml::array& Tables(const toml::node& node, const std::string& name) const {
        const toml::array* list = node.as_array();
        if (!list)
            throw Error(node, "expected '" + name + "' to be an array of tables ([[module." +
                                  name + "]]) or []");
        for (const toml::node& e : *list)
            if (!e.is_table())
                throw Error(e, "expected each '" + name + "' to be a table");
        return *list;
    }

    std::vector<RecipeBlock> Blocks(const toml::node& node) const {
        std::vector<RecipeBlock> blocks;
        for (const toml::node& e : Tables(node, "block")) {
            const toml::table& t = *e.as_table();
            Keys(t, {"kind", "file", "id", "version", "bootable", "big_endian"},
                 "a [[module.block]]");
            RecipeBlock b;
            b.at = PlaceOf(t.source());
            const toml::node* kind = t.get("kind");
            if (!kind)
                throw RecipeError(file_, b.at, "expected 'kind' (exec, app, data or srec)");
            b.kind = String(*kind, "'kind'");
            // Kind words are distinct, so at most one entry matches.
            for (const Kind& k : kKinds)
                if (b.kind == k.name)
                    b.subtype = k.subtype;
            if (!b.subtype)
                throw Error(*kind, "expected 'kind' to be exec, app, data or srec, not \"" +
                                       b.kind + "\"");
            const toml::node* file = t.get("file");
            if (!file)
                throw RecipeError(file_, b.at, "expected 'file' in this block");
            b.file = File(*file, "'file'");
            // A block without 'id', 'version', 'bootable' or 'big_endian' keeps 0, 0.0, false and
            // false.
            if (const toml::node* n = t.get("id"))
                b.id = Word(*n, "'id'");
            if (const toml::node* n = t.get("version"))
                Version(*n, b);
            if (const toml::node* n = t.get("bootable"))
                b.bootable = Bool(*n, "'bootable'");
            if (const toml::node* n = t.get("big_endian"))
                b.bigEndian = Bool(*n, "'big_endian'");
            blocks.push_back(std::move(b));
        }
        return blocks;
    }

    // "MAJOR[.MINOR]", each 0 to 65535.
    void Version(const toml::node& node, RecipeBlock& b) const {
        // "1" gives 1.0. "1.2" gives 1.2. "1.", ".5" and "1.2.3" are refused, because the minor
        // part is empty or holds a dot.
        const std::string text = String(node, "'version' (\"MAJOR.MINOR\")");
        const size_t dot = text.find('.');
        auto part = [&](const std::string& digits) -> std::optional<uint32_t> {
            // The five-digit limit keeps stoul within range before the 65535 check. "00001" is
            // accepted as 1, while "65536" is refused.
            if (digits.empty() || digits.size() > 5 ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            const uint32_t v = static_cast<uint32_t>(std::stoul(digits));
            return v <= 0xFFFF ? std::optional<uint32_t>(v) : std::nullopt;
        };
        const auto major = part(text.substr(0, dot));
        const auto minor = dot == std::string::npos ? std::optional<uint32_t>(0)
                                                    : part(text.substr(dot + 1));
        if (!major || !minor)
            throw Error(node, "expected 'version' as \"MAJOR.MINOR\" (each 0 to 65535), not \"" +
                                  text + "\"");
        b.major = *major;
        b.minor = *minor;
    }

    std::vector<RecipeDynamic> Dynamics(const toml::node& node) const {
        std::vector<RecipeDynamic> values;
        // The address set is local to one module's list, so one address may appear once in each
        // module.
        std::set<uint32_t> addresses;
        for (const toml::node& e : Tables(node, "dynamic")) {
            const toml::table& t = *e.as_table();
            Keys(t, {"address", "value"}, "a [[module.dynamic]]");
            RecipeDynamic d;
            d.at = PlaceOf(t.source());
            const toml::node* address = t.get("address");
            const toml::node* value = t.get("value");
            if (!address || !value)
                throw RecipeError(file_, d.at, "expected 'address' and 'value' in this value");
            d.address = Word(*address, "'address'");
            d.value = Word(*value, "'value'");
            if (!addresses.insert(d.address).second) {
                // Sixteen bytes hold "0x" plus eight hex digits and the terminator.
                char text[16];
                std::snprintf(text, sizeof(text), "0x%08X", d.address);
                throw Error(*address, std::string("expected each address once in a module: ") +
                                          text + " is given before");
            }
            values.push_back(d);
        }
        return values;
    }

    std::string file_;
    std::string folder_;
    // Board/processor keys of every module read so far by this Reader.
    std::set<std::string> named_;
};

}  // namespace

// A line of 0 marks an error with no place, as ReadRecipe's file checks give. The message is then
// "FILE: what"; otherwise it is "FILE:LINE:COLUMN: what". what_ keeps the bare text.
RecipeError::RecipeError(const std::string& file, RecipePlace at, const std::string& what)
    : std::runtime_error(at.line == 0 ? file + ": " + what
                                      : file + ":" + std::to_string(at.line) + ":" +
                                            std::to_string(at.column) + ": " + what),
      file_(file),
      at_(at),
      what_(what) {}

// A new Reader per call means duplicate processors are checked within one text only.
Recipe ParseRecipe(std::string_view text, const std::string& file, const std::string& folder) {
    return Reader(file, folder).Read(text);
}

Recipe ReadRecipe(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw RecipeError(path, {}, "cannot read the recipe: no such file");
    if (!S_ISREG(st.st_mode))
        throw RecipeError(path, {}, "expected the recipe to be a regular file");
    // The size is checked before reading, so a file over 1 MiB is never loaded; exactly 1048576
    // bytes is accepted.
    if (static_cast<uint64_t>(st.st_size) > kMaxRecipeBytes)
        throw RecipeError(path, {}, "expected a recipe of at most 1 MiB");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        throw RecipeError(path, {}, "cannot read the recipe");
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // For example, "recipes/line.toml" run from /work gives folder "/work/recipes". If absolute()
    // fails, "." is used.
    const std::string folder = ec ? std::string(".") : absolute.parent_path().string();
    return ParseRecipe(text.str(), path, folder);
}

}  // namespace qel::programmer
