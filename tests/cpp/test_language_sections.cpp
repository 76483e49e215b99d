// The language of each paragraph: where sections begin and end, and which join.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf8.h"
#include "text/language_sections.h"
#include "text/lists.h"

using namespace kelvra_engine;

namespace {

// Each sample is a single paragraph long enough to be identified without a neighbour. The German,
// French and Spanish ones hold more bytes than characters, so an offset counted in bytes would
// come out too large after them.
const std::string german =
    "Der Zug nach München hatte heute wieder eine Stunde Verspätung. Die Fahrgäste warteten "
    "geduldig auf dem Bahnsteig und tranken Kaffee.";
const std::string french =
    "Le marché du samedi matin attire beaucoup de monde. On y trouve des légumes frais, du "
    "fromage de la région et des fleurs de toutes les couleurs.";
const std::string english =
    "The library opens at nine in the morning and closes late in the evening. Students often "
    "stay there until the last minute, reading quietly by the windows.";
const std::string spanish =
    "Mañana vamos a visitar a mis abuelos en el pueblo. Siempre nos preparan una comida enorme "
    "y después damos un paseo por el campo.";

// Offsets count characters and `end` is exclusive: "Hallo" at the start of a text is {0, 5}.
struct Expected {
    size_t begin, end;
    std::string language;  // "" for none
};

// A text built from pieces; `at(i)` is where piece i begins, in characters.
struct Pieces {
    std::vector<std::string> parts;
    std::string text() const {
        std::string all;
        for (const std::string& part : parts) all += part;
        return all;
    }
    // Adds up the parts before `index`, so at(0) is 0. With "Einleitung", "\n\n" and a paragraph,
    // at(2) is 10 + 2 = 12.
    size_t at(size_t index) const {
        size_t offset = 0;
        for (size_t i = 0; i < index; ++i) offset += count_code_points(parts[i]);
        return offset;
    }
    size_t end(size_t index) const { return at(index) + count_code_points(parts[index]); }
};

// An empty `among` puts no limit on the languages that may be answered.
void expect_sections(const std::string& text, const std::vector<Expected>& expected,
                     const LanguageSet& among = {}) {
    const std::vector<LanguageSection> sections = identify_sections(text, among);
    // A wrong count ends this helper before expected[i] could run past its end. It returns only
    // from here, so the calling test goes on with its next check.
    ASSERT_EQ(sections.size(), expected.size()) << text;
    for (size_t i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE("section " + std::to_string(i) + " of " + text);
        EXPECT_EQ(sections[i].begin, expected[i].begin);
        EXPECT_EQ(sections[i].end, expected[i].end);
        // A guess without a language is a null pointer, which becomes "" to match the expected
        // rows.
        const Language* language = sections[i].guess.language;
        const std::string_view name = language != nullptr ? language->name : "";
        EXPECT_EQ(name, expected[i].language);
    }
}

TEST(LanguageSections, EachParagraphGetsItsLanguage) {
    // Blank lines may hold blanks and carriage returns; paragraphs lose the white space
    // around them, and offsets count characters of the non-ASCII text before them.
    const Pieces text{{"  ", german, "\n\n", french, " \r\n \t\r\n\n", english, "\n\n\n  ",
                       spanish, "\n  \n"}};
    // The odd pieces are the paragraphs, the even ones the white space around them. The first
    // section begins at 2, after the two leading blanks.
    expect_sections(text.text(), {{text.at(1), text.end(1), "german"},
                                  {text.at(3), text.end(3), "french"},
                                  {text.at(5), text.end(5), "english"},
                                  {text.at(7), text.end(7), "spanish"}});
}

TEST(LanguageSections, LinesOfOneParagraphStayTogether) {
    // substr counts bytes: with its two umlauts the first sentence takes 65, so the cut falls just
    // before its full stop and splits no character. A cut inside an umlaut would leave both halves
    // invalid UTF-8.
    const std::string first_half = german.substr(0, 64), second_half = german.substr(64);
    const Pieces text{{first_half, "\n  ", second_half, "\n\n", french}};
    // A single line break does not end a paragraph, so the section runs over the break and the
    // indentation after it.
    expect_sections(text.text(),
                    {{0, text.end(2), "german"}, {text.at(4), text.end(4), "french"}});
}

TEST(LanguageSections, ShortParagraphsJoinTheNext) {
    // Headings too short to tell go with the paragraph under them.
    const Pieces headed{{"Einleitung", "\n\n", german, "\n\n", "Résumé", "\n\n", french}};
    // The joined section begins at its heading, so the blank line between heading and paragraph
    // counts towards its length.
    expect_sections(headed.text(), {{0, headed.end(2), "german"},
                                    {headed.at(4), headed.end(6), "french"}});
    // A run of short ones joins until it is long enough, here with the French after it.
    const Pieces run{{"1.", "\n\n", "2.", "\n\n", "Partie trois", "\n\n", french, "\n\n", english}};
    // Pieces 0, 2 and 4 are still too short when taken together, so the section goes on to the end
    // of piece 6. The English paragraph needs no partner.
    expect_sections(run.text(), {{0, run.end(6), "french"}, {run.at(8), run.end(8), "english"}});
}

TEST(LanguageSections, AShortLastParagraphJoinsTheOneBefore) {
    // No paragraph follows "Ende.", so the German section before it is extended to the end of
    // piece 4.
    const Pieces text{{english, "\n\n", german, "\n\n", "Ende."}};
    expect_sections(text.text(),
                    {{0, text.end(0), "english"}, {text.at(2), text.end(4), "german"}});
}

TEST(LanguageSections, TextsWithFewParagraphs) {
    struct Row {
        std::string text;
        std::vector<Expected> expected;
    };
    // Blank texts give no section at all, while text without a recognisable language gives one
    // with an empty name. In the fourth row two line breaks come first, so the nine characters
    // span 2 to 11. "Größe\n\nÄrger" is 5 + 2 + 5 = 12 characters but 15 bytes.
    const Row rows[] = {
        {"", {}},
        {" \n\t\r\n\n ", {}},
        {"Hallo", {{0, 5, ""}}},           // too short, and alone
        {"\n\n12345 678\n\n", {{2, 11, ""}}},
        {"Größe\n\nÄrger", {{0, 12, "german"}}},  // two short ones make one section
        {german, {{0, count_code_points(german), "german"}}},
    };
    for (const Row& row : rows) expect_sections(row.text, row.expected);
}

TEST(LanguageSections, AnswersOnlyTheLanguagesAllowed) {
    // Portuguese, which the engine lacks, with German in its detector's top three.
    const std::string mixed =
        "Eu gosto muito de viajar pelo mundo e conhecer pessoas novas. Amanhã vamos almoçar "
        "juntos no restaurante da esquina, perto da praça. Der Zug nach München hatte heute "
        "wieder eine Stunde Verspätung.";
    const Pieces text{{mixed, "\n\n", french}};
    expect_sections(text.text(), {{0, text.end(0), "german"}, {text.at(2), text.end(2), "french"}});
    // The limit changes the answers, not the boundaries: both sections remain, and neither is
    // given the nearest allowed language instead.
    expect_sections(text.text(), {{0, text.end(0), ""}, {text.at(2), text.end(2), ""}},
                    {find_language("english"), find_language("spanish")});
    // Called directly, because expect_sections compares only offsets and names, not `reliable` and
    // `percent`.
    const std::vector<LanguageSection> only_french =
        identify_sections(text.text(), {find_language("french")});
    ASSERT_EQ(only_french.size(), 2u);
    EXPECT_EQ(only_french[0].guess.language, nullptr);
    // This compares pointers, so the guess has to refer to the very entry that find_language
    // returns.
    EXPECT_EQ(only_french[1].guess.language, find_language("french"));
    EXPECT_TRUE(only_french[1].guess.reliable);
    EXPECT_GE(only_french[1].guess.percent, 90);
}

TEST(TextLists, SplitOnSeparatorsWithoutBlanksOrEmptyItems) {
    struct Row {
        std::string text;
        char separator;
        std::vector<std::string_view> items;
    };
    // Blanks go from the ends of an item but stay inside it. " a b ,c\n,,d " splits into " a b ",
    // "c\n", "" and "d "; trimming leaves "a b", "c" and "d", and the empty item is dropped.
    const Row rows[] = {
        {"", ',', {}},
        {" , ,\t,", ',', {}},
        {"a", ',', {"a"}},
        {" a b ,c\n,,d ", ',', {"a b", "c", "d"}},
        {"a,b;c", ';', {"a,b", "c"}},
        {"\xc2\xa0x", ',', {"\xc2\xa0x"}},  // only ASCII blanks are dropped
    };
    for (const Row& row : rows)
        EXPECT_EQ(split_list(row.text, row.separator), row.items) << row.text;
}

}  // namespace
