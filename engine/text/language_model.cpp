// The character n-gram language model: loading its file and scoring text with it.
//
// File format, version 1, written by tools/training/train_language_identifier.py; all numbers
// little-endian:
//
//   offset  size
//   0       8     magic "KVLANGID"
//   8       4     format version (1)
//   12      4     number of languages N (1 to 16)
//   16      4     highest gram order (1 to 8)
//   20      4     slot bits B: the table has 2^B slots (4 to 24)
//   24      4     cost units per nat (1 to 255)
//   28      4     used slots (fewer than 2^B, so that every probe ends)
//   32      8     FNV-1a 64 of every byte after the header
//   40      16*N  language names, UTF-8, NUL-padded; each one of the engine's, none twice
//   ...     2^B * (2+N)  slots: a 16-bit check (0: empty), then N one-byte costs
//
// The file must be exactly that long. A gram (code points of a lower-cased word with a
// space at each end, " der ", at most the highest order long) is found by its FNV-1a 64
// hash h over code points (h = (h xor code point) * prime for each): slot h mod 2^B, then the following ones (linear probing), until
// a slot whose check is h >> 48 (1 when that is 0), or an empty one: the gram is unknown
// and costs nothing. A slot's costs say how much less likely (in cost units: nats times the
// units per nat) the gram is in each language than in the language it suits best.
#include "language_model.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/api_error.h"
#include "core/library_folder.h"
#include "core/utf8.h"

namespace kelvra_engine {
namespace {

constexpr char magic[8] = {'K', 'V', 'L', 'A', 'N', 'G', 'I', 'D'};
constexpr uint32_t format_version = 1;
constexpr size_t header_bytes = 40;
constexpr size_t name_bytes = 16;
constexpr uint32_t max_order_limit = 8;
constexpr uint32_t min_slot_bits = 4, max_slot_bits = 24;

constexpr uint64_t fnv_offset = 0xcbf29ce484222325ULL;
constexpr uint64_t fnv_prime = 0x100000001b3ULL;

uint64_t fnv1a(const uint8_t* data, size_t size, uint64_t hash = fnv_offset) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * fnv_prime;
    return hash;
}

uint32_t read_u32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint64_t read_u64(const uint8_t* at) { return uint64_t(read_u32(at)) | uint64_t(read_u32(at + 4)) << 32; }

[[noreturn]] void damaged(const std::string& path, const std::string& reason) {
    throw ApiError(runtime_failure,
                   "the language identification model \"" + printable(path) + "\" " + reason);
}

// Tokens that are not prose: paths, options, addresses, numbers, "adduser(8)". Negative:
// a byte that is not UTF-8.
bool marks_non_prose(UChar32 c) {
    if (c < 0x80) {
        switch (c) {
            case '/': case '\\': case '_': case '@': case '=': case '<': case '>': case '{':
            case '}': case '|': case '[': case ']': case '#': case '$': case '%': case '~':
            case '*': case '+': case '&':
                return true;
            default:
                return c >= '0' && c <= '9';
        }
    }
    return u_isdigit(c);
}

bool is_space(UChar32 c) {
    return c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r')) : u_isUWhiteSpace(c);
}

bool is_letter(UChar32 c) {
    return c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') : u_isalpha(c) != 0;
}

}  // namespace

LanguageModel LanguageModel::load(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) damaged(path, "is missing");
    if (!std::filesystem::is_regular_file(status)) damaged(path, "is not a file");
    std::ifstream file(path, std::ios::binary);
    if (!file) damaged(path, "cannot be opened");
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0);
    if (size < 0) damaged(path, "cannot be read");
    uint8_t header[header_bytes];
    if (static_cast<size_t>(size) < header_bytes || !file.read(reinterpret_cast<char*>(header), header_bytes))
        damaged(path, "is truncated: " + std::to_string(size) + " bytes, shorter than its header");
    if (std::memcmp(header, magic, sizeof magic) != 0)
        damaged(path, "is not a language identification model (wrong magic)");
    const uint32_t version = read_u32(header + 8);
    if (version != format_version)
        damaged(path, "has format version " + std::to_string(version) + "; this engine reads version " +
                          std::to_string(format_version));
    const uint32_t language_count = read_u32(header + 12), max_order = read_u32(header + 16),
                   slot_bits = read_u32(header + 20), units = read_u32(header + 24),
                   used = read_u32(header + 28);
    if (language_count < 1 || language_count > max_languages || max_order < 1 ||
        max_order > max_order_limit || slot_bits < min_slot_bits || slot_bits > max_slot_bits ||
        units < 1 || units > 255 || used >= (uint32_t(1) << slot_bits))
        damaged(path, "is damaged: its header is out of range");
    const size_t entry_bytes = 2 + language_count;
    const size_t slots = size_t(1) << slot_bits;
    const size_t expected = header_bytes + name_bytes * language_count + slots * entry_bytes;
    if (static_cast<size_t>(size) != expected)
        damaged(path, std::string(static_cast<size_t>(size) < expected ? "is truncated" : "is damaged") +
                          ": " + std::to_string(size) + " bytes where its header promises " +
                          std::to_string(expected));
    std::vector<uint8_t> payload(expected - header_bytes);
    if (!file.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(payload.size())))
        damaged(path, "cannot be read");
    if (fnv1a(payload.data(), payload.size()) != read_u64(header + 32))
        damaged(path, "is damaged: its checksum does not match");

    LanguageModel model;
    for (uint32_t i = 0; i < language_count; ++i) {
        const char* name = reinterpret_cast<const char*>(payload.data() + i * name_bytes);
        const std::string_view text(name, strnlen(name, name_bytes));
        const Language* language = find_language(text);
        if (language == nullptr)
            damaged(path, "names a language the engine lacks: \"" + printable(text) + "\"");
        if (std::find(model.languages_.begin(), model.languages_.end(), language) != model.languages_.end())
            damaged(path, "names \"" + std::string(text) + "\" twice");
        model.languages_.push_back(language);
    }
    payload.erase(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(name_bytes * language_count));
    size_t occupied = 0;
    for (size_t slot = 0; slot < slots; ++slot)
        occupied += (payload[slot * entry_bytes] | payload[slot * entry_bytes + 1]) != 0;
    if (occupied != used) damaged(path, "is damaged: its table does not match its header");
    model.max_order_ = static_cast<int>(max_order);
    model.units_per_nat_ = static_cast<int>(units);
    model.slot_mask_ = slots - 1;
    model.entry_bytes_ = entry_bytes;
    model.slots_ = std::move(payload);
    return model;
}

const LanguageModel& LanguageModel::installed() {
    // A function-local static: initialised once, by the first thread, while the others wait;
    // a throw leaves it uninitialised, so the next call tries again. Never destroyed: threads
    // still analysing when the process exits (a Python host's daemon threads) read it during
    // static destruction.
    static const LanguageModel& model = *new LanguageModel(load(model_folder() + "/language_identification.bin"));
    return model;
}

// Adds the costs of the grams with these hashes to `totals`, one per language, and counts
// those the model does not know. A template for each number of languages N: with N fixed,
// the compiler keeps the entries' arithmetic in registers.
template <size_t N>
void LanguageModel::look_up_all(const LanguageModel& model, const std::vector<uint64_t>& hashes,
                                uint32_t* totals, size_t& unknown) {
    constexpr size_t entry_bytes = 2 + N;
    const uint8_t* const slots = model.slots_.data();
    const uint64_t mask = model.slot_mask_;
    uint32_t sums[N > 0 ? N : 1] = {};
    constexpr size_t ahead = 8;  // prefetching the slots a few grams ahead hides cache misses
    const size_t count = hashes.size();
    for (size_t i = 0; i < std::min(ahead, count); ++i)
        __builtin_prefetch(slots + (hashes[i] & mask) * entry_bytes);
    for (size_t i = 0; i < count; ++i) {
        if (i + ahead < count) __builtin_prefetch(slots + (hashes[i + ahead] & mask) * entry_bytes);
        const uint64_t hash = hashes[i];
        const auto check = static_cast<uint16_t>(hash >> 48 != 0 ? hash >> 48 : 1);
        for (uint64_t slot = hash & mask;; slot = (slot + 1) & mask) {
            uint8_t entry[entry_bytes];
            std::memcpy(entry, slots + slot * entry_bytes, entry_bytes);
            const auto found = static_cast<uint16_t>(entry[0] | entry[1] << 8);
            if (found == 0) {
                ++unknown;
                break;
            }
            if (found != check) continue;
            for (size_t language = 0; language < N; ++language) sums[language] += entry[2 + language];
            break;
        }
    }
    for (size_t language = 0; language < N; ++language) totals[language] = sums[language];
}

template <size_t... N>
constexpr std::array<LanguageModel::LookUp, sizeof...(N)> LanguageModel::look_ups(std::index_sequence<N...>) {
    return {&look_up_all<N>...};
}

const std::array<LanguageModel::LookUp, LanguageModel::max_languages + 1> LanguageModel::look_up =
    LanguageModel::look_ups(std::make_index_sequence<LanguageModel::max_languages + 1>());

LanguageScores LanguageModel::score(std::string_view text, size_t max_bytes) const {
    // First the hashes of all grams, those of capitalised words apart, then their lookups
    // (look_up_all).
    std::vector<uint64_t> hashes, capitalised_hashes;
    hashes.reserve(text.size() * static_cast<size_t>(max_order_));
    std::vector<UChar32> word{' '};  // the marked word: space, lower-cased letters, space
    bool capitalised = false;        // the word's first letter is upper case
    size_t letters = 0;
    const auto hash_word = [&] {
        word.push_back(' ');
        std::vector<uint64_t>& into = capitalised ? capitalised_hashes : hashes;
        const size_t length = word.size();
        const auto order = static_cast<size_t>(max_order_);
        for (size_t begin = 0; begin + 1 < length; ++begin) {
            uint64_t hash = fnv_offset;
            const size_t end = std::min(length, begin + order);
            for (size_t last = begin; last < end; ++last) {
                hash = (hash ^ static_cast<uint32_t>(word[last])) * fnv_prime;
                if (last != 0) into.push_back(hash);  // not the lone leading space
            }
        }
        word.resize(1);
    };

    text = utf8_prefix(text, std::min<size_t>(max_bytes, INT32_MAX));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        // One whitespace-separated token: [token_begin, token_end).
        UChar32 c;
        const int32_t token_begin = at;
        U8_NEXT(bytes, at, length, c);
        if (is_space(c)) continue;
        bool prose = !marks_non_prose(c);
        int32_t token_end = at;
        while (at < length) {
            int32_t next = at;
            U8_NEXT(bytes, next, length, c);
            if (is_space(c)) break;
            prose = prose && !marks_non_prose(c);
            at = token_end = next;
        }
        if (!prose) continue;
        // Its words: runs of letters.
        for (int32_t i = token_begin; i < token_end;) {
            U8_NEXT(bytes, i, token_end, c);
            if (is_letter(c)) {
                if (word.size() == 1) capitalised = c < 0x80 ? (c >= 'A' && c <= 'Z') : u_isupper(c) != 0;
                word.push_back(c < 0x80 ? (c | 0x20) : u_tolower(c));
                ++letters;
                if (i < token_end) continue;
            }
            if (word.size() > 1) hash_word();
        }
    }

    std::array<uint32_t, max_languages> totals{}, capitalised_totals{};
    size_t unknown = 0;
    look_up[languages_.size()](*this, hashes, totals.data(), unknown);
    look_up[languages_.size()](*this, capitalised_hashes, capitalised_totals.data(), unknown);
    LanguageScores scores;
    scores.letters = letters;
    scores.grams = hashes.size() + capitalised_hashes.size();
    scores.unknown = unknown;
    for (size_t i = 0; i < languages_.size(); ++i) {
        const uint64_t weighted = (uint64_t(capitalised_totals[i]) * capitalised_weight.first +
                                   capitalised_weight.second / 2) / capitalised_weight.second;
        scores.costs.push_back({languages_[i], static_cast<uint32_t>(totals[i] + weighted)});
    }
    std::stable_sort(scores.costs.begin(), scores.costs.end(),
                     [](const LanguageCost& a, const LanguageCost& b) { return a.cost < b.cost; });
    return scores;
}

}  // namespace kelvra_engine
