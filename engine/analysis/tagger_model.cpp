// A language's trained tagger and lemmatizer.
#include "tagger_model.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/api_error.h"
#include "core/utf8.h"

namespace kelvra_engine {
namespace {

constexpr char magic[] = "KLVMODEL";
constexpr uint32_t version = 2;
constexpr size_t roles = 5;
constexpr size_t longest_suffix = 8;  // code points of a form that choose a lemma rule
// The training tool's names of the Universal parts of speech, in class order, and the
// engine's part of speech for each.
constexpr std::array<std::string_view, tag_classes> class_names = {
    "ADJ", "ADP", "ADV", "AUX", "CCONJ", "DET", "INTJ", "NOUN", "NUM", "PART", "PRON",
    "PROPN", "PUNCT", "SCONJ", "SYM", "VERB", "X"};
constexpr std::array<Pos, tag_classes> class_pos = {
    Pos::Adj, Pos::Prep, Pos::Adv, Pos::Aux, Pos::Conj, Pos::Det, Pos::Intj, Pos::Noun, Pos::Num,
    Pos::Part, Pos::Pron, Pos::Prop, Pos::Punct, Pos::Conj, Pos::Sym, Pos::Verb, Pos::X};
constexpr uint8_t start_tag = tag_classes;  // the "tag" before a sentence's first token
constexpr int cases = 5;                    // a shape's letter case is shape % cases
constexpr char pair_join = '\x01';          // between the two forms of a pair feature
constexpr std::string_view boundary_form("\0", 1);  // the "form" before and after a sentence
constexpr uint32_t boundary_id = 1;          // its number in pair features; forms from 2

// A pair feature's key: the token's form, the other form, and whether that one is after it.
uint64_t pair_key(uint32_t self, uint32_t other, bool after) {
    return (uint64_t{self} << 33) | (uint64_t{other} << 1) | (after ? 1 : 0);
}

// Every bit of the key moves the slot: pairs that share a form must not share a chain.
size_t pair_slot(uint64_t key, size_t mask) {
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    return key & mask;
}

void add_row(TagScores& sum, const int16_t* row) {
    for (size_t c = 0; c < tag_classes; ++c) sum[c] += row[c];
}

void add(TagScores& sum, const TagScores& row) {
    for (size_t c = 0; c < padded_classes; ++c) sum[c] += row[c];
}

// A feature's name: its template's letters and a number or text. (Appending, because
// operator+ on a literal and a temporary trips a false -Wrestrict in GCC 12.)
std::string feature_name(std::string_view prefix, std::string_view rest) {
    std::string name(prefix);
    name.append(rest);
    return name;
}

std::string feature_name(std::string_view prefix, size_t number) {
    return feature_name(prefix, std::to_string(number));
}

bool continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The byte offset `count` code points before `end` in valid UTF-8 (or 0).
size_t code_points_back(std::string_view text, size_t end, size_t count) {
    for (; count > 0 && end > 0; --count)
        do --end;
        while (end > 0 && continuation(text[end]));
    return end;
}

// The byte offset after the first `count` code points of valid UTF-8 (or its end).
size_t code_points_forward(std::string_view text, size_t count) {
    size_t at = 0;
    for (; count > 0 && at < text.size(); --count)
        do ++at;
        while (at < text.size() && continuation(text[at]));
    return at;
}

// The code point of valid UTF-8 that ends at byte `end` (> 0), and the byte where it starts.
std::pair<char32_t, size_t> code_point_before(std::string_view text, size_t end) {
    const size_t start = code_points_back(text, end, 1);
    auto offset = static_cast<int32_t>(start);
    UChar32 c;
    U8_NEXT(text.data(), offset, static_cast<int32_t>(text.size()), c);
    return {static_cast<char32_t>(c), start};
}

// The classes whose scores are above `bar`, as bits; all at once rather than with a branch
// per class, which is what keeps the beam cheap.
uint32_t classes_above(const TagScores& scores, int32_t bar) {
    uint32_t above = 0;
#if defined(__SSE2__)
    const __m128i bars = _mm_set1_epi32(bar);
    for (size_t at = 0; at < padded_classes; at += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scores.data() + at));
        const int bits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(four, bars)));
        above |= static_cast<uint32_t>(bits) << at;
    }
#else
    for (size_t k = 0; k < padded_classes; ++k) above |= static_cast<uint32_t>(scores[k] > bar) << k;
#endif
    return above & ((1u << tag_classes) - 1);
}

// The largest of the classes' scores, in a tree rather than a chain of comparisons.
int32_t top_score(const TagScores& scores) {
    std::array<int32_t, 16> level;
    for (size_t c = 0; c < 16; ++c) level[c] = scores[c];
    for (size_t width = 8; width > 0; width /= 2)
        for (size_t c = 0; c < width; ++c) level[c] = std::max(level[c], level[c + width]);
    static_assert(tag_classes == 17);
    return std::max(level[0], scores[16]);
}

}  // namespace

int word_shape(std::string_view raw) {
    int letters = 0, upper = 0, digits = 0, length = 0;
    bool first_upper = false, all_punctuation = true, all_symbols = true;
    bool hyphen = false, period = false, apostrophe = false;
    for (int32_t offset = 0; offset < static_cast<int32_t>(raw.size());) {
        UChar32 c;
        U8_NEXT(raw.data(), offset, static_cast<int32_t>(raw.size()), c);
        const uint32_t category = U_MASK(u_charType(c < 0 ? 0xFFFD : c));
        const bool is_upper = (category & U_GC_LU_MASK) != 0;
        if (length == 0) first_upper = is_upper;
        ++length;
        letters += (category & U_GC_L_MASK) != 0;
        upper += is_upper;
        digits += (category & U_GC_ND_MASK) != 0;
        all_punctuation = all_punctuation && (category & U_GC_P_MASK) != 0;
        all_symbols = all_symbols && (category & U_GC_S_MASK) != 0;
        hyphen = hyphen || c == '-';
        period = period || c == '.';
        apostrophe = apostrophe || c == '\'' || c == 0x2019;
    }
    const int letter_case = letters == 0                        ? 0
                            : upper == 0                        ? 1
                            : upper == letters && letters > 1   ? 3
                            : first_upper && upper == 1         ? 2
                                                                : 4;
    const int digit = digits == 0 ? 0 : digits == length ? 2 : 1;
    int value = std::min(length, 4) - 1;
    for (const bool flag : {all_symbols, all_punctuation, apostrophe, period, hyphen})
        value = value * 2 + flag;
    return letter_case + 5 * (digit + 3 * value);
}

// Reads the file's sections, checking every length and index against what was read.
class TaggerModel::Reader {
public:
    Reader(TaggerModel& model, std::string data) : model_(model), data_(std::move(data)) {}

    void read() {
        if (data_.size() < 20 || std::memcmp(data_.data(), magic, 8) != 0)
            fail("it is not a tagger model (no \"KLVMODEL\" header)");
        at_ = 8;
        if (const uint32_t found = u32(); found != version)
            fail("version " + std::to_string(found) + ", this engine reads version " + std::to_string(version));
        if (u32() != tag_classes) fail("it has another number of classes");
        const uint32_t sections = u32();
        for (uint32_t s = 0; s < sections; ++s) {
            need(8);
            const std::string name = data_.substr(at_, 4);
            at_ += 4;
            const uint32_t size = u32();
            need(size);
            const size_t end = at_ + size;
            section(name);
            if (at_ != end) fail("section " + name + " has " + std::to_string(end - at_) + " bytes left over");
        }
        if (at_ != data_.size()) fail("bytes after the last section");
        if (!seen_tags_) fail("it has no part-of-speech names");
        model_.index_pairs(pairs_);
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw ApiError(runtime_failure, "the tagger model " + model_.file_ + " is damaged: " + what);
    }

private:
    void need(size_t bytes) const {
        if (bytes > data_.size() - at_) fail("it ends early, at byte " + std::to_string(data_.size()));
    }
    uint32_t u32() {
        need(4);
        uint32_t value;
        std::memcpy(&value, data_.data() + at_, 4);
        at_ += 4;
        return value;
    }
    uint8_t u8() {
        need(1);
        return static_cast<uint8_t>(data_[at_++]);
    }
    std::string_view text() {
        need(2);
        uint16_t size;
        std::memcpy(&size, data_.data() + at_, 2);
        at_ += 2;
        need(size);
        const std::string_view value(data_.data() + at_, size);
        at_ += size;
        if (first_invalid_utf8(value) != std::string_view::npos) fail("a text is not valid UTF-8");
        return value;
    }
    std::string_view lemma_text() {
        const std::string_view lemma = text();
        if (lemma.empty()) fail("an empty lemma");
        return lemma;
    }
    // A form's lemmas of a section come together, so that the form keeps one range of them:
    // the next one, at `size`, extends it.
    void extend_range(uint32_t& begin, uint32_t& count, size_t size) {
        if (count == 0) begin = static_cast<uint32_t>(size);
        else if (begin + count != size) fail("the lemmas of a form are not together");
        ++count;
    }
    uint8_t tag_class() {
        const uint8_t value = u8();
        if (value >= tag_classes) fail("a class out of range");
        return value;
    }
    uint32_t rows(size_t count) {
        need(count * tag_classes * 2);
        const auto first = static_cast<uint32_t>(model_.weights_.size() / tag_classes);
        const size_t old = model_.weights_.size();
        model_.weights_.resize(old + count * tag_classes);
        std::memcpy(model_.weights_.data() + old, data_.data() + at_, count * tag_classes * 2);
        at_ += count * tag_classes * 2;
        return first;
    }
    // One row of weights that the model does not keep among its rows: a pair feature's,
    // which goes to the table of pairs.
    Row row() {
        Row weights;
        need(sizeof weights);
        std::memcpy(weights.data(), data_.data() + at_, sizeof weights);
        at_ += sizeof weights;
        return weights;
    }
    // An item count that cannot ask for more memory than the payload could describe.
    uint32_t count(size_t smallest_item) {
        const uint32_t value = u32();
        if (value > (data_.size() - at_) / smallest_item) fail("a count larger than its section");
        return value;
    }

    void section(const std::string& name) {
        if (name == "TAGS") {
            if (count(2) != tag_classes) fail("it names another number of classes");
            for (size_t c = 0; c < tag_classes; ++c)
                if (text() != class_names[c]) fail("unexpected part-of-speech names");
            seen_tags_ = true;
        } else if (name == "VOCB") {
            for (uint32_t n = count(2 + roles * tag_classes * 2); n > 0; --n) {
                const std::string_view form = text();
                model_.forms_.insert(form).rows = static_cast<int32_t>(rows(roles));
            }
        } else if (name == "FEAT") {
            for (uint32_t n = count(2 + tag_classes * 2); n > 0; --n) {
                const std::string_view feature = text();
                if (!add_pair(feature)) model_.features_.insert(feature) = rows(1);
            }
        } else if (name == "SCRP") {
            for (uint32_t n = count(8); n > 0; --n) {
                Script script;
                script.front_cut = text();
                script.front_add = text();
                script.back_cut = text();
                script.back_add = text();
                script.expands = count_code_points(script.front_add) + count_code_points(script.back_add) >=
                                 count_code_points(script.front_cut) + count_code_points(script.back_cut) + expansion;
                model_.scripts_.push_back(std::move(script));
            }
        } else if (name == "SUFR") {
            for (uint32_t n = count(7); n > 0; --n) {
                const uint8_t tag = tag_class();
                const std::string_view suffix = text();
                const uint32_t script = u32();
                if (script >= model_.scripts_.size()) fail("a lemma rule names a missing script");
                if (count_code_points(suffix) > longest_suffix) fail("a lemma rule's suffix is too long");
                model_.add_rule(tag, suffix, script);
            }
        } else if (name == "LEMX") {
            for (uint32_t n = count(5); n > 0; --n) {
                LearnedForm& form = model_.forms_.insert(text());
                const uint8_t tag = tag_class();
                const std::string_view lemma = lemma_text();
                extend_range(form.lemmas_begin, form.lemma_count, model_.exceptions_.size());
                model_.exceptions_.emplace_back(tag, lemma);
            }
        } else if (name == "LEMC") {
            for (uint32_t n = count(6); n > 0; --n) {
                LearnedForm& form = model_.forms_.insert(text());
                const uint8_t tag = tag_class();
                const uint8_t after = u8();
                if (after > sentence_end) fail("a class out of range");
                const std::string_view lemma = lemma_text();
                extend_range(form.contexts_begin, form.context_count, model_.contexts_.size());
                model_.contexts_.push_back({tag, after, std::string(lemma)});
            }
        } else if (name == "LEMK") {
            for (uint32_t n = count(2); n > 0; --n) model_.known_lemmas_.insert(text()) = true;
        } else {
            fail("an unknown section \"" + printable(name) + "\"");
        }
    }

    // A pair feature, "P<form>\x01<after>" or "Q<before>\x01<form>", goes to the table of
    // pairs under its forms' numbers; false for any other feature.
    bool add_pair(std::string_view feature) {
        const size_t join = feature.find(pair_join);
        if (feature.empty() || (feature[0] != 'P' && feature[0] != 'Q') || join == std::string_view::npos)
            return false;
        const bool after = feature[0] == 'P';
        const std::string_view first = feature.substr(1, join - 1), second = feature.substr(join + 1);
        const std::string_view self = after ? first : second, other = after ? second : first;
        const uint32_t self_id = id_of(self);
        model_.forms_.insert(self).pairs = true;
        const uint32_t other_id = other == boundary_form ? boundary_id : id_of(other);
        pairs_.emplace_back(pair_key(self_id, other_id, after), row());
        return true;
    }
    uint32_t id_of(std::string_view form) {
        LearnedForm& learned = model_.forms_.insert(form);
        if (learned.id == 0) {
            if (next_id_ == UINT32_MAX >> 1) fail("too many forms in pair features");
            learned.id = next_id_++;
        }
        return learned.id;
    }

    TaggerModel& model_;
    std::string data_;
    std::vector<std::pair<uint64_t, Row>> pairs_;  // key and weights of each pair feature
    uint32_t next_id_ = boundary_id + 1;
    size_t at_ = 0;
    bool seen_tags_ = false;
};

std::shared_ptr<const TaggerModel> TaggerModel::read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ApiError(runtime_failure, "cannot read the tagger model " + file);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto model = std::make_shared<TaggerModel>();
    model->file_ = file;
    model->suffix_nodes_.resize(tag_classes);
    Reader(*model, std::move(bytes).str()).read();

    for (size_t c = 0; c < tag_classes; ++c) model->engine_pos_[c] = class_pos[c];
    model->proper_noun_ = 11;
    model->noun_ = 7;
    const auto resolve = [&](TagScores& row, const std::string& name) {
        row = {};
        model->add_feature(row, name);
    };
    // Tagging adds the rows that depend only on the two tags before and the letter case to
    // every hypothesis (the bias, the tag before, both tags before, the tag before with the
    // case): one row per combination does, with the same sums.
    model->history_.resize((tag_classes + 1) * (tag_classes + 1) * cases);
    model->history_top_.resize(model->history_.size());
    for (size_t t2 = 0; t2 <= tag_classes; ++t2)
        for (size_t t1 = 0; t1 <= tag_classes; ++t1)
            for (size_t c = 0; c < cases; ++c) {
                const size_t at = (t2 * (tag_classes + 1) + t1) * cases + c;
                TagScores& row = model->history_[at];
                resolve(row, "bias");
                model->add_feature(row, feature_name("t", t1));
                model->add_feature(row, feature_name(feature_name("T", t2) + "_", t1));
                model->add_feature(row, feature_name(feature_name("c", t1) + "_", c));
                model->history_top_[at] = *std::max_element(row.begin(), row.begin() + tag_classes);
            }
    for (size_t before = 0; before <= cases; ++before)
        for (size_t c = 0; c < cases; ++c)
            resolve(model->case_pair_[before * cases + c], feature_name(feature_name("d", before) + "_", c));
    const char* boundary_roles[] = {"prev", "prev2", "next", "next2"};
    for (size_t r = 0; r < 4; ++r)
        resolve(model->boundary_[r], feature_name(feature_name(boundary_roles[r], "w"), boundary_form));
    model->shape_rows_.resize(4 * word_shapes);
    for (int shape = 0; shape < word_shapes; ++shape) {
        const auto row = static_cast<size_t>(shape);
        resolve(model->shape_rows_[4 * row], feature_name("curh", row));
        resolve(model->shape_rows_[4 * row + 1], feature_name("prevh", row));
        resolve(model->shape_rows_[4 * row + 2], feature_name("nexth", row));
        resolve(model->shape_rows_[4 * row + 3], feature_name("i", row));
    }
    for (size_t p = 0; p < model->readings_.size(); ++p)
        resolve(model->readings_[p], feature_name("x", pos_name(static_cast<Pos>(p))));
    return model;
}

std::shared_ptr<const TaggerModel> TaggerModel::load(const std::string& file) {
    // Never destroyed: threads still analysing at exit may load one during static destruction.
    static std::mutex& mutex = *new std::mutex;
    static auto& loaded = *new std::map<std::string, std::shared_ptr<const TaggerModel>>;
    std::lock_guard lock(mutex);
    if (auto found = loaded.find(file); found != loaded.end()) return found->second;
    auto model = read(file);
    loaded.emplace(file, model);
    return model;
}

const int16_t* TaggerModel::feature(std::string_view name) const {
    const uint32_t* row = features_.find(name);
    return row == nullptr ? nullptr : weights_.data() + size_t{*row} * tag_classes;
}

void TaggerModel::add_feature(TagScores& sum, std::string_view name) const {
    if (const int16_t* row = feature(name)) add_row(sum, row);
}

void TaggerModel::index_pairs(const std::vector<std::pair<uint64_t, Row>>& rows) {
    size_t slots = 16;
    while (slots < rows.size() * 3 / 2) slots *= 2;
    pair_keys_.assign(slots, 0);
    pair_weights_.assign(slots, {});
    for (const auto& [key, row] : rows)
        for (size_t i = pair_slot(key, slots - 1);; i = (i + 1) & (slots - 1))
            if (pair_keys_[i] == 0 || pair_keys_[i] == key) {
                // A repeated feature: the last row counts.
                pair_keys_[i] = key;
                pair_weights_[i] = row;
                break;
            }
}

void TaggerModel::add_pair(TagScores& sum, uint64_t key) const {
    const size_t mask = pair_keys_.size() - 1;
    for (size_t i = pair_slot(key, mask);; i = (i + 1) & mask) {
        if (pair_keys_[i] == 0) return;
        if (pair_keys_[i] == key) {
            add_row(sum, pair_weights_[i].data());
            return;
        }
    }
}

void TaggerModel::add_pairs(TagScores& sum, std::span<const FormVectors* const> sentence, size_t i) const {
    const uint32_t self = sentence[i]->pair_id;
    // 0 for a form no pair names: then there is nothing to look up.
    const auto id_at = [&](size_t j, bool inside) { return inside ? sentence[j]->pair_id : boundary_id; };
    if (const uint32_t after = id_at(i + 1, i + 1 < sentence.size()); after != 0)
        add_pair(sum, pair_key(self, after, true));
    if (const uint32_t before = id_at(i - 1, i > 0); before != 0) add_pair(sum, pair_key(self, before, false));
}

void TaggerModel::add_rule(uint8_t tag_class, std::string_view suffix, uint32_t script) {
    uint32_t node = tag_class;
    // From the last code point of the suffix towards its first.
    for (size_t end = suffix.size(); end > 0;) {
        const auto [c, start] = code_point_before(suffix, end);
        end = start;
        auto& children = suffix_nodes_[node].children;
        auto found = std::lower_bound(children.begin(), children.end(), std::pair<char32_t, uint32_t>(c, 0));
        if (found == children.end() || found->first != c) {
            const auto child = static_cast<uint32_t>(suffix_nodes_.size());
            children.insert(found, {c, child});
            suffix_nodes_.emplace_back();
            node = child;
        } else {
            node = found->second;
        }
    }
    suffix_nodes_[node].script = static_cast<int32_t>(script);
}

void TaggerModel::describe(std::string_view raw, std::string_view lower, std::span<const Pos> readings,
                           FormVectors& out) const {
    out.shape = word_shape(raw);
    const TagScores* shape_rows = shape_rows_.data() + 4 * out.shape;
    TagScores* role_sums[roles] = {&out.self, &out.before, &out.two_before, &out.after, &out.two_after};
    out.learned = forms_.find(lower);
    out.pair_id = out.learned == nullptr ? 0 : out.learned->id;
    out.pairs = out.learned != nullptr && out.learned->pairs;
    out.context_lemmas = out.learned != nullptr && out.learned->context_count != 0;
    if (out.learned != nullptr && out.learned->rows >= 0) {
        for (size_t r = 0; r < roles; ++r) {
            *role_sums[r] = {};
            add_row(*role_sums[r], weights_.data() + (static_cast<size_t>(out.learned->rows) + r) * tag_classes);
        }
    } else {
        // The features a form has besides its identity: affixes of its own, the suffix of
        // a neighbour. Forms too long for the model's vocabulary take this path as well.
        for (TagScores* sum : role_sums) *sum = {};
        const size_t length = count_code_points(lower);
        static constexpr std::string_view suffix_names[] = {"", "s1", "s2", "s3", "s4"};
        static constexpr std::string_view prefix_names[] = {"", "p1", "p2", "p3"};
        for (size_t k = 1; k <= 4 && k < length; ++k)
            add_feature(out.self, feature_name(suffix_names[k], lower.substr(code_points_back(lower, lower.size(), k))));
        for (size_t k = 1; k <= 3 && k < length; ++k)
            add_feature(out.self, feature_name(prefix_names[k], lower.substr(0, code_points_forward(lower, k))));
        const std::string_view suffix = lower.substr(code_points_back(lower, lower.size(), 3));
        add_feature(out.before, feature_name("prevs", suffix));
        add_feature(out.after, feature_name("nexts", suffix));
    }
    add(out.self, shape_rows[0]);
    add(out.before, shape_rows[1]);
    add(out.after, shape_rows[2]);
    for (const Pos reading : readings) add(out.self, readings_[static_cast<size_t>(reading)]);
}

void TaggerModel::tag(std::span<const FormVectors* const> sentence, std::span<uint8_t> classes,
                      Scratch& scratch) const {
    struct Hypothesis {
        int64_t total;
        uint8_t tag1, tag2;  // the class before the next token, and the one before that
    };
    const size_t n = sentence.size();
    if (n == 0) return;
    auto& paths = scratch.paths;
    paths.resize(n);
    std::array<Hypothesis, beam_width> beam{}, next{};
    size_t size = 1;
    beam[0] = {0, start_tag, start_tag};
    for (size_t i = 0; i < n; ++i) {
        // What the classes before do not change, once per token.
        TagScores local = sentence[i]->self;
        const int letter_case = sentence[i]->shape % cases;
        const int case_before = i == 0 ? cases : sentence[i - 1]->shape % cases;
        add(local, case_pair_[case_before * cases + letter_case]);
        if (i == 0) add(local, shape_rows_[4 * sentence[i]->shape + 3]);
        add(local, i >= 1 ? sentence[i - 1]->before : boundary_[0]);
        add(local, i >= 2 ? sentence[i - 2]->two_before : boundary_[1]);
        add(local, i + 1 < n ? sentence[i + 1]->after : boundary_[2]);
        add(local, i + 2 < n ? sentence[i + 2]->two_after : boundary_[3]);
        if (sentence[i]->pairs) add_pairs(local, sentence, i);
        const int64_t local_top = top_score(local);
        // The best extensions, in order of total, then of the hypothesis they extend, then
        // of class: a candidate goes after every one at least as good, as in training.
        size_t kept = 0;
        auto& steps = paths[i];
        const auto keep = [&](const Hypothesis& from, int64_t total, uint8_t c, size_t rank) {
            // One hypothesis per two last classes: the scores ahead depend on them alone, so
            // a worse one with the same two can never overtake.
            size_t at = 0;
            while (at < kept && (next[at].tag1 != c || next[at].tag2 != from.tag1)) ++at;
            if (at < kept) {
                if (total <= next[at].total) return;
                for (; at + 1 < kept; ++at) {
                    next[at] = next[at + 1];
                    steps[at] = steps[at + 1];
                }
                --kept;
            }
            at = kept < beam_width ? kept++ : kept - 1;
            for (; at > 0 && next[at - 1].total < total; --at) {
                next[at] = next[at - 1];
                steps[at] = steps[at - 1];
            }
            next[at] = {total, c, from.tag1};
            steps[at] = {c, static_cast<uint8_t>(rank)};
        };
        // Only candidates at most beam_margin behind the best can stay; the best extension
        // of the best hypothesis sets that floor, which the others can only raise.
        int64_t floor = INT64_MIN;
        for (size_t rank = 0; rank < size; ++rank) {
            const Hypothesis& from = beam[rank];
            const size_t history = (from.tag2 * (tag_classes + 1) + from.tag1) * cases + letter_case;
            if (rank > 0 && from.total + local_top + history_top_[history] < floor) continue;
            TagScores scores = local;
            add(scores, history_[history]);
            if (rank == 0) floor = from.total + top_score(scores) - beam_margin;
            // Above the floor and, in a full beam, above its last total.
            const int64_t bar = kept == beam_width ? std::max(next[kept - 1].total, floor - 1) : floor - 1;
            const auto relative = static_cast<int32_t>(std::clamp<int64_t>(bar - from.total, INT32_MIN, INT32_MAX));
            for (uint32_t above = classes_above(scores, relative); above != 0; above &= above - 1) {
                const auto k = static_cast<uint8_t>(std::countr_zero(above));
                const int64_t total = from.total + scores[k];
                if (kept < beam_width || total > next[kept - 1].total) keep(from, total, k, rank);
            }
        }
        // Hypotheses far behind the best do not come back: the training tool's decoding
        // drops them the same way, and most tokens are left with one or two to extend.
        while (kept > 1 && next[kept - 1].total < next[0].total - beam_margin) --kept;
        beam = next;
        size = kept;
    }
    // Back from the best hypothesis at the last token.
    uint8_t rank = 0;
    for (size_t i = n; i-- > 0;) {
        classes[i] = paths[i][rank].tag_class;
        rank = paths[i][rank].parent;
    }
}

TaggerModel::Lemma TaggerModel::lemma(std::string_view lower, uint8_t tag_class, std::span<const Reading> known,
                                      const LearnedForm* learned) const {
    if (learned != nullptr)
        for (uint32_t i = 0; i < learned->lemma_count; ++i)
            if (const auto& [tag, lemma] = exceptions_[learned->lemmas_begin + i]; tag == tag_class)
                return {lemma, true};
    for (const Reading& reading : known)
        if (reading.pos == engine_pos_[tag_class] && !reading.lemma.empty()) return {reading.lemma, true};

    // The deepest rule along the form's suffix whose cuts leave something of the form.
    const size_t length = count_code_points(lower);
    std::array<int32_t, longest_suffix + 1> found{};
    size_t depth = 0;
    found[0] = suffix_nodes_[tag_class].script;
    size_t end = lower.size();
    for (uint32_t node = tag_class; depth < std::min(length, longest_suffix);) {
        const auto [c, start] = code_point_before(lower, end);
        end = start;
        const auto& children = suffix_nodes_[node].children;
        const auto child = std::lower_bound(children.begin(), children.end(), std::pair<char32_t, uint32_t>(c, 0));
        if (child == children.end() || child->first != c) break;
        node = child->second;
        found[++depth] = suffix_nodes_[node].script;
    }
    // A shorter suffix's rule that makes a lemma of the training text wins over the deepest.
    std::optional<std::string> first;
    for (size_t d = depth + 1; d-- > 0;) {
        if (found[d] < 0) continue;
        const Script& script = scripts_[static_cast<size_t>(found[d])];
        // Something of the form must stay between the cuts.
        if (script.front_cut.size() + script.back_cut.size() >= lower.size() ||
            !lower.starts_with(script.front_cut) || !lower.ends_with(script.back_cut))
            continue;
        std::string lemma = script.front_add;
        lemma += lower.substr(script.front_cut.size(), lower.size() - script.front_cut.size() - script.back_cut.size());
        lemma += script.back_add;
        if (known_lemmas_.find(lemma) != nullptr) return {std::move(lemma), false};
        if (!first && !script.expands) first = std::move(lemma);
    }
    return {first ? std::move(*first) : std::string(lower), false};
}

int32_t TaggerModel::context_lemma_index(const LearnedForm& learned, uint8_t tag_class, uint8_t class_after) const {
    for (uint32_t i = learned.contexts_begin; i < learned.contexts_begin + learned.context_count; ++i)
        if (contexts_[i].tag_class == tag_class && contexts_[i].class_after == class_after)
            return static_cast<int32_t>(i);
    return -1;
}

}  // namespace kelvra_engine
