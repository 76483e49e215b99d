// Language identification: the six languages, the ones the engine lacks, and too little text.
#include <gtest/gtest.h>

#include <cstdio>  // compact_lang_det.h uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "text/language_identification.h"

using namespace kelvra_engine;

namespace {

std::string_view name_of(const LanguageGuess& guess) {
    return guess.language != nullptr ? guess.language->name : "(none)";
}

struct Sample {
    std::string_view language;
    std::string text;
};

const std::vector<Sample>& samples() {
    static const std::vector<Sample> rows = {
        {"dutch", "Gisteren hebben we met de hele familie een fietstocht door de polder gemaakt. "
                  "Het waaide hard, maar de zon scheen de hele dag."},
        {"dutch", "De bibliotheek in ons dorp is verhuisd naar een nieuw gebouw naast het station. "
                  "Er is nu veel meer ruimte om rustig te lezen en te studeren."},
        {"english", "The library opens at nine in the morning and closes late in the evening. "
                    "Students often stay there until the last minute, reading quietly by the "
                    "windows."},
        {"english", "We walked along the river after dinner. The water was calm, and the lights "
                    "of the town were reflected in it."},
        {"french", "Le marché du samedi matin attire beaucoup de monde. On y trouve des légumes "
                   "frais, du fromage de la région et des fleurs de toutes les couleurs."},
        {"french", "Elle a passé l'été chez sa grand-mère au bord de la mer. Chaque soir, elles "
                   "se promenaient sur la plage en parlant de tout et de rien."},
        {"german", "Der Zug nach München hatte heute wieder eine Stunde Verspätung. Die Fahrgäste "
                   "warteten geduldig auf dem Bahnsteig und tranken Kaffee."},
        // Control characters and a noncharacter are valid UTF-8 and must not stop the detector.
        {"german", std::string("Im Herbst sammeln die Kinder bunte Blätter im Park.\t\x01 ") +
                       '\0' + "Zu Hause kleben sie diese in ein großes Heft \xef\xbf\xbe und "
                              "schreiben die Namen der Bäume dazu."},
        {"italian", "Ogni domenica la famiglia si riunisce per il pranzo dalla nonna. La pasta "
                    "fatta in casa è sempre la parte più attesa della giornata."},
        {"italian", "Il treno per Firenze è partito con venti minuti di ritardo. I passeggeri "
                    "hanno approfittato dell'attesa per leggere il giornale e bere un caffè."},
        {"spanish", "Mañana vamos a visitar a mis abuelos en el pueblo. Siempre nos preparan una "
                    "comida enorme y después damos un paseo por el campo."},
        {"spanish", "El museo abrió una nueva sala dedicada a la pintura contemporánea. Muchos "
                    "visitantes se quedaron sorprendidos por los colores tan vivos de los "
                    "cuadros."},
    };
    return rows;
}

TEST(LanguageIdentification, IdentifiesEachSupportedLanguage) {
    for (const Sample& row : samples()) {
        const LanguageGuess guess = identify_language(row.text);
        EXPECT_EQ(name_of(guess), row.language) << row.text;
        EXPECT_TRUE(guess.reliable) << row.text;
        EXPECT_GE(guess.percent, 90) << row.text;
        EXPECT_LE(guess.percent, 100) << row.text;
    }
}

TEST(LanguageIdentification, GivesNoAnswerWithoutEnoughText) {
    for (const std::string_view text : {"", "  \n", "12345 678 90", "!!! ... ??? -- ()", "Hello"}) {
        const LanguageGuess guess = identify_language(text);
        EXPECT_EQ(guess.language, nullptr) << '"' << text << "\" gave " << name_of(guess);
        EXPECT_EQ(guess.percent, 0) << text;
        EXPECT_FALSE(guess.reliable) << text;
    }
}

TEST(LanguageIdentification, MixedTextGetsTheDetectorsAnswerWithItsShare) {
    struct Row {
        std::string_view text;
        std::string_view expected;
        int min_percent, max_percent;
    };
    const Row rows[] = {
        {"Der Zug nach München hatte heute wieder eine Stunde Verspätung. Die Fahrgäste warteten "
         "geduldig auf dem Bahnsteig und tranken Kaffee. The train was late again today. Im "
         "Herbst sammeln die Kinder bunte Blätter im Park.",
         "german", 51, 100},
        // English has the larger share, yet the detector answers German on its scores.
        {"Zeigt die Hilfe an und beendet das Programm. Replaces the defaults (SIZE_MIN, SIZE_MAX "
         "and others). Multiple options can be given.",
         "german", 1, 49},
    };
    for (const Row& row : rows) {
        const LanguageGuess guess = identify_language(row.text);
        EXPECT_EQ(name_of(guess), row.expected) << row.text;
        EXPECT_GE(guess.percent, row.min_percent) << row.text;
        EXPECT_LE(guess.percent, row.max_percent) << row.text;
    }
}

// The detector's own top language and top three, to hold the answers against.
struct Detected {
    std::string top;
    std::vector<std::string> top3;
};

Detected detect(std::string_view text) {
    const CLD2::CLDHints no_hints = {nullptr, nullptr, CLD2::UNKNOWN_ENCODING,
                                     CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top3[3];
    int percent3[3];
    double scores3[3];
    int text_bytes = 0;
    bool reliable = false;
    const CLD2::Language top = CLD2::ExtDetectLanguageSummary(
        text.data(), static_cast<int>(text.size()), true, &no_hints, 0, top3, percent3, scores3,
        nullptr, &text_bytes, &reliable);
    Detected detected{CLD2::LanguageCode(top), {}};
    for (CLD2::Language language : top3)
        if (language != CLD2::UNKNOWN_LANGUAGE) detected.top3.emplace_back(CLD2::LanguageCode(language));
    return detected;
}

TEST(LanguageIdentification, AnswersForOtherLanguagesOnlyFromTheTopThree) {
    struct Row {
        std::string_view text;
        std::string_view detector_top;  // the detector's answer, none of the engine's
        std::string_view expected;
    };
    const Row rows[] = {
        {"Eu gosto muito de viajar pelo mundo e conhecer pessoas novas. Amanhã vamos almoçar "
         "juntos no restaurante da esquina, perto da praça.",
         "pt", "(none)"},
        {"Wczoraj poszliśmy z dziećmi do kina na nowy film. Po seansie zjedliśmy obiad w małej "
         "restauracji niedaleko rynku.",
         "pl", "(none)"},
        // Portuguese is the detector's answer, yet German has the larger share of the three.
        {"Eu gosto muito de viajar pelo mundo e conhecer pessoas novas. Amanhã vamos almoçar "
         "juntos no restaurante da esquina, perto da praça. Der Zug nach München hatte heute "
         "wieder eine Stunde Verspätung.",
         "pt", "german"},
    };
    for (const Row& row : rows) {
        const Detected detected = detect(row.text);
        ASSERT_EQ(detected.top, row.detector_top) << row.text;
        const LanguageGuess guess = identify_language(row.text);
        EXPECT_EQ(name_of(guess), row.expected) << row.text;
        if (guess.language == nullptr) continue;
        EXPECT_NE(std::find(detected.top3.begin(), detected.top3.end(), guess.language->iso_code),
                  detected.top3.end())
            << name_of(guess) << " is not among the detector's top three for " << row.text;
        EXPECT_FALSE(guess.reliable) << "a fallback is never the detector's reliable answer";
        EXPECT_GT(guess.percent, 0);
        EXPECT_LT(guess.percent, 100);
    }
}

TEST(LanguageIdentification, GivesTheSameAnswersFromConcurrentThreads) {
    const auto identify_all = [] {
        std::vector<std::string_view> names;
        for (int round = 0; round < 20; ++round)
            for (const Sample& row : samples()) names.push_back(name_of(identify_language(row.text)));
        return names;
    };
    const std::vector<std::string_view> alone = identify_all();
    std::vector<std::future<std::vector<std::string_view>>> threads;
    for (int i = 0; i < 4; ++i) threads.push_back(std::async(std::launch::async, identify_all));
    for (auto& thread : threads) EXPECT_EQ(thread.get(), alone);
}

}  // namespace
