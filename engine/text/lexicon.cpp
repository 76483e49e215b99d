// A language's lexicon.
#include "lexicon.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "core/api_error.h"
#include "core/utf8.h"

namespace kelvra_engine {
namespace {

// Reads a tab-separated lexicon into two structures: readings by exact form, which lookup()
// searches, and suffix rules, which suffix_pos() tries in order. load() holds one process-wide
// lock while it finds or parses a file, so threads asking for the same path share one object, and
// a lexicon does not change once it is shared.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const size_t tab = line.find('\t');
        // Without a tab, npos makes this the whole rest. Empty fields are kept: two tabs always
        // mean three fields.
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

}  // namespace

std::shared_ptr<const Lexicon> Lexicon::load(const std::string& file) {
    // Never destroyed: threads still analysing at exit may load one during static destruction.
    static std::mutex& mutex = *new std::mutex;
    static auto& loaded = *new std::map<std::string, std::shared_ptr<const Lexicon>>;
    std::lock_guard lock(mutex);
    if (auto found = loaded.find(file); found != loaded.end()) return found->second;

    std::ifstream in(file);
    if (!in) throw ApiError(runtime_failure, "cannot read the lexicon " + file);
    auto lexicon = std::make_shared<Lexicon>();
    lexicon->file_ = file;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Its forms and lemmas reach result texts, which must stay valid UTF-8.
        if (const size_t bad = first_invalid_utf8(line); bad != std::string::npos)
            throw ApiError(runtime_failure, "lexicon " + file + ", line " + std::to_string(number) +
                                                ": not valid UTF-8 (byte " + std::to_string(bad + 1) +
                                                " of the line)");
        const auto fields = split_tabs(line);
        const auto pos = fields.size() >= 2 ? pos_from_name(fields[1]) : std::nullopt;
        if (fields.size() > 3 || !pos || fields[0].empty())
            throw ApiError(runtime_failure, "lexicon " + file + ", line " + std::to_string(number) +
                                                ": expected form, part of speech and an optional "
                                                "lemma separated by tabs");
        // "-ing" is stored as the suffix "ing"; a lone "-" is an ordinary form.
        if (fields[0].size() > 1 && fields[0][0] == '-') {
            lexicon->suffixes_.emplace_back(fields[0].substr(1), *pos);
            continue;
        }
        // A form on several lines collects its readings in file order, so the file decides which
        // one lookup() gives first.
        lexicon->forms_[std::string(fields[0])].push_back(
            {*pos, fields.size() == 3 ? std::string(fields[2]) : std::string()});
    }
    // Stable, so a suffix listed twice keeps its earlier rule in front.
    std::stable_sort(lexicon->suffixes_.begin(), lexicon->suffixes_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    // Reached only after a full parse: a throw above leaves the map unchanged, and the next call
    // reads the file again.
    loaded.emplace(file, lexicon);
    return lexicon;
}

std::span<const Reading> Lexicon::lookup(std::string_view lower) const {
    const auto found = forms_.find(lower);
    if (found == forms_.end()) return {};
    return found->second;
}

std::optional<Pos> Lexicon::suffix_pos(std::string_view lower) const {
    // At least three bytes must precede the suffix: for "ing", "walking" (7 > 5) fits and "going"
    // (5) does not.
    for (const auto& [suffix, pos] : suffixes_)
        if (lower.size() > suffix.size() + 2 && lower.ends_with(suffix)) return pos;
    return std::nullopt;
}

}  // namespace kelvra_engine
