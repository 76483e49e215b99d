// The language of each paragraph of a text.
#include "language_sections.h"

#include "core/utf8.h"
#include "text/lists.h"

namespace kelvra_engine {
namespace {

// Splits a text into paragraphs at blank lines, joins neighbours until a group is long enough to
// identify, and gets one guess per group from identify_language(). Each span is kept twice: bytes
// to cut the text, code points to measure and report. Joining moves only a group's end, so the
// blank lines between its paragraphs stay inside the section.
struct Span {
    size_t byte_begin, byte_end;
    size_t begin, end;  // code points
};

std::vector<Span> paragraphs(std::string_view text) {
    std::vector<Span> found;
    // Code points of text[0, counted): offsets only grow, so the text is counted once.
    size_t counted = 0, code_points = 0;
    // Calls must come with bytes that never decrease, or the unsigned length would wrap; close()
    // therefore converts the start before the end.
    const auto code_point_at = [&](size_t byte) {
        code_points += count_code_points(text.substr(counted, byte - counted));
        counted = byte;
        return code_points;
    };
    bool open = false;
    size_t byte_begin = 0, byte_end = 0;
    const auto close = [&] {
        if (!open) return;
        const size_t begin = code_point_at(byte_begin);
        found.push_back({byte_begin, byte_end, begin, code_point_at(byte_end)});
        open = false;
    };
    for (size_t line = 0; line < text.size();) {
        size_t line_end = text.find('\n', line);
        if (line_end == std::string_view::npos) line_end = text.size();
        size_t first = line;
        while (first < line_end && is_blank(text[first])) ++first;
        if (first == line_end) {
            close();
        } else {
            // Stops at `first` at the latest, which holds a character that is not blank.
            size_t last = line_end;
            while (is_blank(text[last - 1])) --last;
            if (!open) byte_begin = first;
            open = true;
            byte_end = last;
        }
        line = line_end + 1;
    }
    close();
    return found;
}

}  // namespace

std::vector<LanguageSection> identify_sections(std::string_view text, const LanguageSet& among,
                                               size_t shortest) {
    // Groups of paragraphs, each long enough or the last; then the last one, if short,
    // joins the group before it.
    std::vector<Span> groups;
    bool pending = false;
    size_t pending_length = 0;
    for (const Span& paragraph : paragraphs(text)) {
        if (pending) {
            groups.back().byte_end = paragraph.byte_end;
            groups.back().end = paragraph.end;
        } else {
            groups.push_back(paragraph);
            pending_length = 0;
        }
        // Blank lines between paragraphs do not count. With shortest 20, paragraphs of 8, 15 and 5
        // characters give 8 (pending), 23 (complete), then 5 in a new group.
        pending_length += paragraph.end - paragraph.begin;
        pending = pending_length < shortest;
    }
    // That leftover 5 joins the 23; a lone short group has none before it and stays.
    if (pending && groups.size() > 1) {
        const Span last = groups.back();
        groups.pop_back();
        groups.back().byte_end = last.byte_end;
        groups.back().end = last.end;
    }
    std::vector<LanguageSection> sections;
    sections.reserve(groups.size());
    for (const Span& group : groups) {
        const std::string_view part =
            text.substr(group.byte_begin, group.byte_end - group.byte_begin);
        sections.push_back({group.begin, group.end, identify_language(part, among)});
    }
    return sections;
}

}  // namespace kelvra_engine
