// Tokens and sentences as each language writes them: what the boundary rules give, joined and
// split by the language's conventions, and what those conventions must leave alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/languages.h"
#include "text/segmenter.h"

using namespace kelvra_engine;

namespace {

// The tokens of `text` separated by spaces, sentences separated by " // ".
std::string tokens_of(const std::string& text, const char* language) {
    const Segmentation s = segment(text, *find_language(language));
    std::string out;
    for (const SentenceSpan& sentence : s.sentences) {
        if (!out.empty()) out += " //";
        for (uint32_t i = 0; i < sentence.token_count; ++i) {
            const TokenSpan& t = s.tokens[sentence.first_token + i];
            if (!out.empty()) out += ' ';
            out += text.substr(t.byte_begin, t.byte_end - t.byte_begin);
        }
    }
    return out;
}

struct Row {
    const char* language;
    const char* text;
    const char* expected;
};

const Row rows[] = {
    // English keeps contractions and possessives whole; an abbreviation keeps its full stop.
    {"english", "I don't think John's car is here.", "I don't think John's car is here ."},
    {"english", "The U.S. economy grew, e.g. in May.", "The U.S. economy grew , e.g. in May ."},
    {"english", "George W. Bush met Mr. Smith on Sept. 9.", "George W. Bush met Mr. Smith on Sept. 9 ."},
    {"english", "We sold pens, ink, etc. and more.", "We sold pens , ink , etc. and more ."},
    {"english", "It was the letter s. Then it ended.", "It was the letter s . // Then it ended ."},
    // Hyphens: after a prefix one token, otherwise three.
    {"english", "Send an e-mail about the long-term non-stop plan.",
     "Send an e-mail about the long - term non-stop plan ."},
    // Numbers: dates, times and telephone numbers whole; ranges are three tokens.
    {"english", "Call 713-853-3989 at 8:00 on 11/28/2000, not 3-4 times.",
     "Call 713-853-3989 at 8:00 on 11/28/2000 , not 3 - 4 times ."},
    {"english", "Mail carol.st.clair@enron.com or see http://www.example.com/a/b.",
     "Mail carol.st.clair@enron.com or see http://www.example.com/a/b ."},
    // An address that ends a sentence leaves the full stop to it; an initialism keeps its own.
    {"english", "Mail me at bob@example.com.", "Mail me at bob@example.com ."},
    {"english", "Mail me at bob@example.com. Then go.", "Mail me at bob@example.com . // Then go ."},
    {"english", "Write at bob@example.org. Or call.", "Write at bob@example.org . // Or call ."},
    {"english", "Look at example.com. Or at www.example.com.",
     "Look at example.com . // Or at www.example.com ."},
    {"english", "See http://www.example.com. Then go.", "See http://www.example.com . // Then go ."},
    {"english", "See <https://gnu.org/licenses/gpl.html>. Or <www.x.org/a>, or <bob@x.org>.",
     "See < https://gnu.org/licenses/gpl.html > . // Or < www.x.org/a > , or < bob@x.org > ."},
    {"english", "He lives in the U.S. He has a Ph.D. and an M.Sc.",
     "He lives in the U.S. // He has a Ph.D. and an M.Sc."},
    {"english", "Wait... what?! No -- never!! Great game :) see #topics",
     "Wait ... what ?! // No -- never !! // Great game :) see #topics"},
    {"english", "a smile:)x", "a smile : ) x"},
    // Text written without capitals still has sentences.
    {"english", "i am here. call me later.", "i am here . // call me later ."},

    // French: elided words stand apart, "aujourd'hui" does not; inverted pronouns too.
    {"french", "L'homme qu'il a vu aujourd'hui n'est pas là.",
     "L' homme qu' il a vu aujourd'hui n' est pas là ."},
    {"french", "Jusqu’à l’école, jusqu' au bout.", "Jusqu’ à l’ école , jusqu' au bout ."},
    {"french", "Peut-être viendra-t-il, dit-elle. Est-ce vrai ?",
     "Peut-être viendra -t-il , dit -elle . // Est -ce vrai ?"},
    {"french", "Celui-ci et Jean-Claude vont au Royaume-Uni.", "Celui-ci et Jean-Claude vont au Royaume-Uni ."},
    {"french", "M. Dupont a payé 3,5 euros.", "M. Dupont a payé 3,5 euros ."},

    // Italian: any word before an apostrophe is elided; a truncated word keeps it.
    {"italian", "Dell'anno scorso, l'amico e un'amica sull'isola.",
     "Dell' anno scorso , l' amico e un' amica sull' isola ."},
    {"italian", "Un po' di musica degli anni '60 con O'Neill.", "Un po' di musica degli anni '60 con O'Neill ."},

    // German: ordinals keep their full stop, years do not; hyphens stand apart.
    {"german", "Am 13. Mai kam er. Das war 1913. Der Lehrer. Sehr gut.",
     "Am 13. Mai kam er . // Das war 1913 . // Der Lehrer . // Sehr gut ."},
    {"german", "Der US-Präsident kam z. B. im 20. Jahrhundert.",
     "Der US - Präsident kam z. B. im 20. Jahrhundert ."},
    {"german", "Er sagte ``Ja'' und ging.", "Er sagte `` Ja '' und ging ."},
    {"german", "Kapitel IV.\n\nDer Text.", "Kapitel IV. // Der Text ."},  // a paragraph ends

    // Dutch: hyphenated and slashed words, a hyphen for a left-out end, "'t".
    {"dutch", "Noord- en Zuid-Holland en/of 't huis van auto's.",
     "Noord- en Zuid-Holland en/of 't huis van auto's ."},
    {"dutch", ",,Ik kom,'' zei hij. Hij won. '' Daarna ging hij.",
     ",, Ik kom , '' zei hij . // Hij won . '' // Daarna ging hij ."},

    // Spanish: a unit's power stays with it; "EE.UU." keeps its full stop, an address does not.
    {"spanish", "Tiene 20 m² de superficie.", "Tiene 20 m² de superficie ."},
    {"spanish", "Vive en EE.UU. Escribe a ana@correo.es.", "Vive en EE.UU. // Escribe a ana@correo.es ."},
};

TEST(Segmenter, TokensAndSentencesFollowTheLanguagesConventions) {
    for (const Row& row : rows)
        EXPECT_EQ(tokens_of(row.text, row.language), row.expected) << row.language << ": " << row.text;
}

// Where sentences end beyond the boundary rules, each rule with text it must leave whole.
const Row sentence_rows[] = {
    // An opening quotation mark or a list's dash after a full stop starts the next sentence.
    {"dutch", "Hij won. ,,Daarna ging hij weg,'' zei hij.",
     "Hij won . // ,, Daarna ging hij weg , '' zei hij ."},
    {"dutch", "Hij zei ,,ja'' en ging.", "Hij zei ,, ja '' en ging ."},
    {"german", "Er ging. „Ja“, sagte sie. »Nein«, sagte er.",
     "Er ging . // „ Ja “ , sagte sie . // » Nein « , sagte er ."},
    {"french", "Il part. « Non », dit-il. Il dit « non » et part.",
     "Il part . // « Non » , dit -il . // Il dit « non » et part ."},
    {"english", "He left. “No,” she said.", "He left . // “ No , ” she said ."},
    {"french", "Il fut brûlé. - Sorcière de Loudun. - 15 janvier 1992 : un rapport.",
     "Il fut brûlé . // - Sorcière de Loudun . // - 15 janvier 1992 : un rapport ."},
    {"french", "Il fut brûlé - dit-on - en 1634.", "Il fut brûlé - dit -on - en 1634 ."},
    {"dutch", "Het boek verscheen in 2000. (debat UFSIA, 1992.) Zie ook (p. 5).",
     "Het boek verscheen in 2000 . // ( debat UFSIA , 1992 . ) // Zie ook ( p. 5 ) ."},
    // A straight quote after a full stop closes the one still open on its line; one that
    // touches the word after it opens.
    {"dutch", "Hij zei: \"Het is een bekend theorema. \" Maar toen ging hij.",
     "Hij zei : \" Het is een bekend theorema . \" // Maar toen ging hij ."},
    {"english", "He said \"no\" and left. \"Why?\" she asked. \"THE END",
     "He said \" no \" and left . // \" Why ? \" she asked . // \" THE END"},
    {"english", "(We fly next day. ) Hop on a bus. [See below. ] Then go.",
     "( We fly next day . ) // Hop on a bus . // [ See below . ] // Then go ."},
    {"english", "\u201CStop!\u201D he cried. \u201CStop!\u201D He ran.",
     "\u201C Stop ! \u201D he cried . // \u201C Stop ! \u201D // He ran ."},
    // A number after a full stop starts a sentence, though a word written small follows it.
    {"english", "He joined us this week. 2005 is going to rock!",
     "He joined us this week . // 2005 is going to rock !"},
    {"english", "See p. 5 and Fig. 3 at ext. 37625; it cost 3.5 million.",
     "See p. 5 and Fig. 3 at ext. 37625 ; it cost 3.5 million ."},
    {"german", "Siehe Art. 5 Abs. 2 des Gesetzes.", "Siehe Art. 5 Abs. 2 des Gesetzes ."},
    // Abbreviations that rarely end a sentence.
    {"english", "Thanks again Nina. PS. Love the site! Drs. Ali and Lee came. P.S. Call me.",
     "Thanks again Nina . // PS. Love the site ! // Drs. Ali and Lee came . // P.S. Call me ."},
    {"german", "Es kam z.T. Regen, u.U. auch Schnee.", "Es kam z.T. Regen , u.U. auch Schnee ."},
    {"dutch", "Het is m.a.w. Jan zijn taak, i.p.v. Piet.", "Het is m.a.w. Jan zijn taak , i.p.v. Piet ."},
    // German: "3." before a capital is an ordinal after an article or preposition, or before
    // a month; otherwise a number that ends a sentence.
    {"german", "Er wurde 3. Dann kam Peter.", "Er wurde 3 . // Dann kam Peter ."},
    // A unit's letter after a number may end a sentence; an initial does not.
    {"french", "Elle dure 72 h. La suite vient.", "Elle dure 72 h. // La suite vient ."},
    {"german", "Am 1. Januar 49 v. Chr. sprach er.", "Am 1. Januar 49 v. Chr. sprach er ."},
    {"german", "Der 2. Weltkrieg, vom 19. bis 20. Jahrhundert, 3. Oktober, Ludwig XIV. Er kam.",
     "Der 2. Weltkrieg , vom 19. bis 20. Jahrhundert , 3. Oktober , Ludwig XIV. Er kam ."},
    // Lines: a line broken before a word written small goes on; a new block, final
    // punctuation or a blank line ends it.
    {"english", "I would like to come over to your place and\nsee you tomorrow, or the day after that,\n"
                "then leave for the airport in the evening\nThanks",
     "I would like to come over to your place and see you tomorrow , or the day after that , "
     "then leave for the airport in the evening // Thanks"},
    {"english", "Shopping list for the weekend\napples\nbananas, pears,\nplums",
     "Shopping list for the weekend // apples // bananas , pears , // plums"},
    {"english", "Agenda\n- first\n* second\n1. third\n2) fourth\n10. Tenth",
     "Agenda // - first // * second // 1 . third // 2 ) fourth // 10 . Tenth"},
    {"english", "It was 1999.\n12. Then it ended.", "It was 1999 . // 12 . Then it ended ."},
    {"english", "We won the game in the last minute of the match.\nthen we left\n\n"
                "There was more text on the next line than fits in one\r\nand more",
     "We won the game in the last minute of the match . // then we left // "
     "There was more text on the next line than fits in one and more"},
    {"english", "All:\nIt is done.", "All : // It is done ."},
    // A letter's sign-off and a message header's date and time stand apart.
    {"english", "See you there. Best regards, Debra Perlingiere", "See you there . // Best regards , // Debra Perlingiere"},
    {"english", "Sincerely,\nTraci", "Sincerely , // Traci"},
    {"english", "He sends his regards, Mr. Smith. Regards, as ever.",
     "He sends his regards , Mr. Smith . // Regards , as ever ."},
    {"german", "Bis bald. Viele Grüße, Anna", "Bis bald . // Viele Grüße , // Anna"},
    {"english", "Kay Mann 04/26/2001 07:17 AM Will you be there?",
     "Kay Mann // 04/26/2001 07:17 AM // Will you be there ?"},
    {"english", "<bob@x.com> 02/13/2001 08:02:11 PM All: It is done.",
     "< bob@x.com > // 02/13/2001 08:02:11 PM // All : It is done ."},
    {"english", "The call on 04/26/2001 07:17 AM went well.", "The call on 04/26/2001 07:17 AM went well ."},
    {"english", "Christa Winfrey\n08/08/2000 11:36 AM have you heard?",
     "Christa Winfrey // 08/08/2000 11:36 AM // have you heard ?"},
    // Marks that open a sentence touching its first word stay with it; question marks
    // between letters stand for lost characters and a question mark in a web address ends
    // nothing.
    {"english", "We won!\n\n...Now comes the fun part.", "We won ! // ... Now comes the fun part ."},
    {"dutch", "De stad e???d??a) ligt in Egypte. Really?Yes.", "De stad e???d??a ) ligt in Egypte . // Really ? // Yes ."},
    {"english", "See http://x.com/a?b=c for more. Go to www.x.com/?q=Test now.",
     "See http://x.com/a?b=c for more . // Go to www.x.com/?q=Test now ."},
    {"english", "Really? Yes.", "Really ? // Yes ."},
    // A heading or line run into the next: a capitalised pronoun, article or the like after a
    // word on its line, before a word written small or a number, starts a sentence; a name
    // ("Le Monde"), a title's capitals, "I" and the polite "Sie" do not.
    {"french", "Décès de Guy Hosneld Il laisse une femme.", "Décès de Guy Hosneld // Il laisse une femme ."},
    {"french", "Patients âgés (65 ans) En raison du délai.", "Patients âgés ( 65 ans ) // En raison du délai ."},
    {"french", "Substance active ACLASTA L'utilisation est simple.",
     "Substance active ACLASTA // L' utilisation est simple ."},
    {"french", "Il lit Le Monde chaque matin.", "Il lit Le Monde chaque matin ."},
    {"dutch", "Lid Vlaamse Raad (1988-1995) In het jaar 1980 kwam Willy Van den Bussche.",
     "Lid Vlaamse Raad ( 1988-1995 ) // In het jaar 1980 kwam Willy Van den Bussche ."},
    {"italian", "Capitolo primo Il ragazzo corre.", "Capitolo primo // Il ragazzo corre ."},
    {"english", "Hope all is well Thanks for the note. I think I know.",
     "Hope all is well Thanks for the note . // I think I know ."},
    {"english", "Lovely Cottage This cottage is charming. We read When The lights go out.",
     "Lovely Cottage // This cottage is charming . // We read When The lights go out ."},
    {"german", "Wir treffen Sie morgen in Berlin.", "Wir treffen Sie morgen in Berlin ."},
    // Runs of final punctuation end a sentence before a capital, not before a word written small.
    {"english", "Wait\u2026 What now? No service.. But good!!!! Yes?! Hmm\u2026 ok then... fine",
     "Wait \u2026 // What now ? // No service .. // But good !!!! // Yes ?! // Hmm \u2026 ok then ... fine"},
};

TEST(Segmenter, SentencesEndWhereTheTextSaysAndNowhereElse) {
    for (const Row& row : sentence_rows)
        EXPECT_EQ(tokens_of(row.text, row.language), row.expected) << row.language << ": " << row.text;
}

TEST(Segmenter, JoinedAndSplitTokensHaveTheShapeOfWhatTheyAre) {
    struct ShapeRow {
        const char* language;
        const char* text;
        const char* token;
        Shape shape;
    };
    const ShapeRow shape_rows[] = {
        {"french", "l'homme", "l'", Shape::word},
        {"french", "dit-il", "-il", Shape::word},
        {"english", "Dr. Who", "Dr.", Shape::word},
        {"english", "an e-mail", "e-mail", Shape::word},
        {"english", "on 9/11", "9/11", Shape::number},
        {"english", "wait...", "...", Shape::punctuation},
        {"english", "fun :)", ":)", Shape::symbol},
        {"english", "see a@b.org", "a@b.org", Shape::word},
        {"german", "am 13. Mai", "13.", Shape::number},
    };
    for (const ShapeRow& row : shape_rows) {
        const std::string text = row.text;
        const Segmentation s = segment(text, *find_language(row.language));
        bool found = false;
        for (const TokenSpan& t : s.tokens) {
            if (text.substr(t.byte_begin, t.byte_end - t.byte_begin) != row.token) continue;
            found = true;
            EXPECT_EQ(static_cast<int>(t.shape), static_cast<int>(row.shape)) << row.text;
        }
        EXPECT_TRUE(found) << row.token << " in " << row.text;
    }
}

// Odd text, in every language: tokens stay in order, inside the text, without white space,
// and every token belongs to exactly one sentence.
TEST(Segmenter, OddTextKeepsTokensOrderedAndFreeOfWhiteSpace) {
    const std::string texts[] = {
        "'", "''", "-", "- -", "l'", "'l", "a-", "-a", "a--b", "http://", "://", "@", "a@", "@b",
        "www./", ":", ":-", ":)", "#", "13.", ".13", "...", "a. b. c.", "U.S", "e.g", "''a''",
        "d'l'a'", "’’’", "jusqu'", "a-t-il", "-t-il", "m²²", "1/2/3/4:5", "x\u00A0y", "Dr.\nDr.",
        std::string("a\0'b", 4), "http://a.b/c d@e.f. ,, ,,x `` ''", "M. . . -il -ce'",
        ". ,,", ". -", "a. - ", "?a", "a?", "a?b", "?\n?", ", a", "Regards,", "Regards, A",
        "1/2/3", "1/2/3 4:5", "A 1/2/3 4:5 AM", "4:5 AM B", "a\nb", "\na", "3. Mai", "x 3. X",
        "a??", "a??b", "a?B", "x.com/a?b", ") a", ". )", "\" \"", "a. \"", "?\" a", "1.\n2. a",
        "a \u2026 B", "\u2026", "a h. B",
    };
    for (const Language& language : supported_languages()) {
        for (const std::string& text : texts) {
            const Segmentation s = segment(text, language);
            uint32_t at = 0;
            for (const TokenSpan& t : s.tokens) {
                EXPECT_LE(at, t.byte_begin) << language.name << ": " << text;
                EXPECT_LT(t.byte_begin, t.byte_end) << language.name << ": " << text;
                EXPECT_LE(t.byte_end, text.size()) << language.name << ": " << text;
                const std::string literal = text.substr(t.byte_begin, t.byte_end - t.byte_begin);
                EXPECT_EQ(literal.find_first_of(std::string(" \n\t\0", 4)), std::string::npos)
                    << language.name << ": " << text;
                EXPECT_EQ(literal.find("\u00A0"), std::string::npos) << language.name << ": " << text;
                at = t.byte_end;
            }
            uint32_t covered = 0;
            for (const SentenceSpan& sentence : s.sentences) {
                EXPECT_EQ(sentence.first_token, covered) << language.name << ": " << text;
                EXPECT_GT(sentence.token_count, 0u) << language.name << ": " << text;
                covered += sentence.token_count;
            }
            EXPECT_EQ(covered, s.tokens.size()) << language.name << ": " << text;
        }
    }
}

}  // namespace
