// Language identification: the six languages, short text, the ones the engine lacks, too
// little text, the languages allowed, and the n-gram model's file.
#include <gtest/gtest.h>

#include <cstdio>  // compact_lang_det.h uses FILE without including it
#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "text/language_identification.h"
#include "text/language_model.h"

using namespace kelvra_engine;

namespace {

// Gives a missing language a printable name, so rows can expect "(none)" and compare it like any
// other answer.
std::string_view name_of(const LanguageGuess& guess) {
    return guess.language != nullptr ? guess.language->name : "(none)";
}

struct Sample {
    std::string_view language;
    std::string text;
};

// Built once, on first use, and safe to call from several threads because a local static is
// initialised under the language's own lock. The order matters: another test takes the first
// German row by its index, 6.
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
        // Each sample is in one language, so nearly all of it has to be credited to that language;
        // the mixed texts further down have looser bounds.
        EXPECT_GE(guess.percent, 90) << row.text;
        EXPECT_LE(guess.percent, 100) << row.text;
    }
}

TEST(LanguageIdentification, GivesNoAnswerWithoutEnoughText) {
    // Nothing at all, blanks, digits, punctuation, and one real word that is too short to decide
    // on. No answer has one form throughout: a null language, 0 percent and not reliable.
    for (const std::string_view text : {"", "  \n", "12345 678 90", "!!! ... ??? -- ()", "Hello"}) {
        const LanguageGuess guess = identify_language(text);
        EXPECT_EQ(guess.language, nullptr) << '"' << text << "\" gave " << name_of(guess);
        EXPECT_EQ(guess.percent, 0) << text;
        EXPECT_FALSE(guess.reliable) << text;
    }
}

// The detector alone, as the engine takes it for long text it is sure of.
TEST(LanguageIdentification, MixedTextGetsTheDetectorsAnswerWithItsShare) {
    struct Row {
        std::string_view text;
        std::string_view expected;
        int min_percent, max_percent;
    };
    // The bounds lie on either side of one half: the first text is mostly German, while the second
    // is answered with German although its share stays below 50 percent. The percentage is thus
    // the share of the text and no measure of how sure the answer is.
    const Row rows[] = {
        {"Der Zug nach München hatte heute wieder eine Stunde Verspätung. Die Fahrgäste warteten "
         "geduldig auf dem Bahnsteig und tranken Kaffee. The train was late again today. Im "
         "Herbst sammeln die Kinder bunte Blätter im Park.",
         "german", 51, 100},
        // English has the larger share, yet the detector answers German on its scores (the
        // engine gives text this short to the model, which answers English).
        {"Zeigt die Hilfe an und beendet das Programm. Replaces the defaults (SIZE_MIN, SIZE_MAX "
         "and others). Multiple options can be given.",
         "german", 1, 49},
    };
    for (const Row& row : rows) {
        // Calls the detector's part directly, because identify_language may hand a short text to
        // the model and return another answer.
        const LanguageGuess guess = identify_with_detector(row.text);
        EXPECT_EQ(name_of(guess), row.expected) << row.text;
        EXPECT_GE(guess.percent, row.min_percent) << row.text;
        EXPECT_LE(guess.percent, row.max_percent) << row.text;
    }
}

// The detector's own top language and top three, to hold the answers against.
struct Detected {
    // Holds ISO codes, not the names the engine uses, so comparisons go through a language's
    // iso_code.
    std::string top;
    std::vector<std::string> top3;
};

Detected detect(std::string_view text) {
    // No hints are given about content language, top-level domain, encoding or language, so the
    // detector judges by the text alone.
    const CLD2::CLDHints no_hints = {nullptr, nullptr, CLD2::UNKNOWN_ENCODING,
                                     CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top3[3];
    int percent3[3];
    double scores3[3];
    int text_bytes = 0;
    bool reliable = false;
    // Asks the library itself, so the engine's answers are held against an independent call. The
    // text is passed as plain text, without markup to skip, with no flags and no request for
    // results by chunk.
    const CLD2::Language top = CLD2::ExtDetectLanguageSummary(
        text.data(), static_cast<int>(text.size()), true, &no_hints, 0, top3, percent3, scores3,
        nullptr, &text_bytes, &reliable);
    Detected detected{CLD2::LanguageCode(top), {}};
    // The library always fills three slots and marks those it has no language for as unknown, so
    // fewer than three codes may remain.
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
        // Checks the premise of the row first: if the detector stopped naming this language on
        // top, the expectations below would no longer test the fallback.
        ASSERT_EQ(detected.top, row.detector_top) << row.text;
        const LanguageGuess guess = identify_language(row.text);
        EXPECT_EQ(name_of(guess), row.expected) << row.text;
        // No answer is the right result where none of the engine's languages is among the three;
        // the checks below need a language to look at.
        if (guess.language == nullptr) continue;
        EXPECT_NE(std::find(detected.top3.begin(), detected.top3.end(), guess.language->iso_code),
                  detected.top3.end())
            << name_of(guess) << " is not among the detector's top three for " << row.text;
        EXPECT_FALSE(guess.reliable) << "a fallback is never the detector's reliable answer";
        EXPECT_GT(guess.percent, 0);
        // Another language holds part of the text, since the detector put it on top, so the share
        // of a fallback can be neither nothing nor all of it.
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
    // The reference is finished before another thread starts, so the concurrent answers are
    // compared with ones that nothing could disturb.
    const std::vector<std::string_view> alone = identify_all();
    std::vector<std::future<std::vector<std::string_view>>> threads;
    // The async policy forces a thread for each task. The default policy may put the work off
    // until get(), which would run the four one after another.
    for (int i = 0; i < 4; ++i) threads.push_back(std::async(std::launch::async, identify_all));
    for (auto& thread : threads) EXPECT_EQ(thread.get(), alone);
}

}  // namespace

namespace {

// About 50 characters each, the length at which the detector alone often has no answer.
const std::vector<Sample>& short_samples() {
    static const std::vector<Sample> rows = {
        {"dutch", "Morgen gaan we met de trein naar de kust."},
        {"dutch", "Hij heeft zijn fiets bij de bakker laten staan."},
        {"dutch", "Kun je de ramen even dichtdoen voordat het regent?"},
        {"english", "She forgot her umbrella on the bus this morning."},
        {"english", "Could you send me the report before Friday?"},
        {"english", "The children were playing in the garden all day."},
        {"french", "Nous avons mangé une tarte aux pommes hier soir."},
        {"french", "Il faut acheter du pain avant que la boulangerie ferme."},
        {"french", "Où as-tu rangé les clés de la voiture ?"},
        {"german", "Wir fahren morgen mit dem Fahrrad zum See."},
        {"german", "Kannst du bitte das Fenster schließen?"},
        {"german", "Meine Schwester wohnt seit drei Jahren in Köln."},
        {"italian", "Domani andiamo al mare con i nostri amici."},
        {"italian", "Hai già comprato il regalo per tua madre?"},
        {"italian", "Il gatto dorme sempre sul divano del salotto."},
        {"spanish", "Mi hermano trabaja en una tienda de zapatos."},
        {"spanish", "¿Has visto las llaves que dejé en la mesa?"},
        {"spanish", "Esta tarde vamos a jugar al fútbol en el parque."},
    };
    return rows;
}

TEST(LanguageIdentification, IdentifiesShortSentencesInEachLanguage) {
    for (const Sample& row : short_samples()) {
        // Guards what this test is about: a sample that reached detector_bytes could be answered
        // by the detector and say nothing about the model. The size is in bytes, so an accented
        // letter counts as two.
        ASSERT_LT(row.text.size(), detector_bytes) << "the model's answer, not the detector's";
        const LanguageGuess guess = identify_language(row.text);
        EXPECT_EQ(name_of(guess), row.language) << row.text;
        EXPECT_GE(guess.percent, 1) << row.text;
        EXPECT_LE(guess.percent, 100) << row.text;
    }
}

TEST(LanguageIdentification, PathsNumbersAndOptionsDoNotCount) {
    // Without the skipped tokens, "etc", "passwd" and "shadow" would count for English.
    const LanguageGuess guess =
        identify_language("Die Dateien /etc/passwd und /etc/shadow werden mit --force 2 geprüft");
    // Once the two paths, the option and the number are skipped, "Die Dateien und werden mit
    // geprüft" is left, which is German. In the next line each of the four tokens is skipped, so
    // nothing remains to judge.
    EXPECT_EQ(name_of(guess), "german");
    EXPECT_EQ(name_of(identify_language("/usr/share/doc 12345 apt_get(8) --help=all")), "(none)");
}

const Language* language(std::string_view name) { return find_language(name); }

TEST(LanguageIdentification, AmongRestrictsTheAnswer) {
    struct Row {
        std::string text;
        LanguageSet among;
        std::string_view expected;
    };
    const std::string spanish = "Esta tarde vamos a jugar al fútbol en el parque.";
    // Index 6 follows two rows each of Dutch, English and French; a row added before it would
    // change the text and break the expectations below.
    const std::string german = samples()[6].text;  // long: the detector's answer
    // An empty set means no restriction. A set limits the answer and does not force one: Spanish
    // text with only Italian and French allowed gives no language, not the nearer of the two. The
    // German rows show the same for text long enough for the detector.
    const Row rows[] = {
        {spanish, {}, "spanish"},
        {spanish, {language("italian"), language("spanish")}, "spanish"},
        {spanish, {language("spanish")}, "spanish"},
        // Text in another of the engine's languages is in none of those allowed.
        {spanish, {language("italian"), language("french")}, "(none)"},
        {german, {language("german"), language("dutch")}, "german"},
        {german, {language("english"), language("dutch")}, "(none)"},
    };
    for (const Row& row : rows) {
        const LanguageGuess guess = identify_language(row.text, row.among);
        EXPECT_EQ(name_of(guess), row.expected) << row.text << " among " << row.among.size();
        if (guess.language != nullptr) {
            // Languages are compared by address, which works because the set and the guess point
            // to the same objects.
            EXPECT_TRUE(row.among.empty() || std::find(row.among.begin(), row.among.end(),
                                                       guess.language) != row.among.end());
        }
    }
}

TEST(LanguageIdentification, ShortTextGetsTheSameAnswersFromConcurrentThreads) {
    const auto identify_all = [] {
        std::vector<std::string_view> names;
        for (int round = 0; round < 50; ++round)
            for (const Sample& row : short_samples())
                names.push_back(name_of(identify_language(row.text)));
        return names;
    };
    std::vector<std::future<std::vector<std::string_view>>> threads;
    for (int i = 0; i < 4; ++i) threads.push_back(std::async(std::launch::async, identify_all));
    // Runs while the four threads are at work, so five passes overlap. Each is 50 rounds over the
    // short samples, which go to the model.
    const std::vector<std::string_view> alone = identify_all();
    for (auto& thread : threads) EXPECT_EQ(thread.get(), alone);
}

// The model file: a copy of the trained one, damaged in one way per row.
class LanguageModelFile : public ::testing::Test {
protected:
    // Reads the whole file as raw bytes. A file that cannot be opened gives an empty string and no
    // error, so a test that cuts or patches the bytes has to check the size first.
    static std::string trained() {
        std::ifstream file(KELVRA_BUILD_ENGINE_FOLDER "/models/language_identification.bin",
                           std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (folder_ / name).string();
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // written out before the caller loads the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The framework makes a new fixture object for each test, so the folder is created here and
    // removed with everything in it after that test.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("kelvra-lid-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

// FNV-1a 64 of the bytes after the header, as the file's checksum.
void reseal(std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    // The header is 40 bytes long and its last 8 hold the checksum, so hashing starts at 40 and
    // does not include its own result.
    for (size_t i = 40; i < bytes.size(); ++i)
        hash = (hash ^ static_cast<uint8_t>(bytes[i])) * 0x100000001b3ULL;
    // Writes the low byte first, at offset 32, and the highest at 39.
    for (int i = 0; i < 8; ++i) bytes[32 + i] = static_cast<char>(hash >> (8 * i));
}

TEST_F(LanguageModelFile, TheTrainedModelLoadsAndKnowsTheSixLanguages) {
    const std::string path = write("good.bin", trained());
    const LanguageModel model = LanguageModel::load(path);
    EXPECT_EQ(model.languages().size(), supported_languages().size());
    // The empty set allows every language, and the model just loaded is passed in, so the answer
    // comes from the file written here.
    EXPECT_EQ(name_of(identify_with_model("Kannst du bitte das Fenster schließen?", {}, model)),
              "german");
}

uint32_t cost_of(const LanguageScores& scores, const Language* language) {
    const auto found = std::find_if(scores.costs.begin(), scores.costs.end(),
                                    [&](const LanguageCost& cost) { return cost.language == language; });
    // Records a failure without ending the test, since the function returns a value; the 0 below
    // keeps a missing language from being read through the end iterator.
    EXPECT_NE(found, scores.costs.end()) << language->name;
    return found == scores.costs.end() ? 0 : found->cost;
}

// A capitalised word's grams count capitalised_weight of what the same word in lower case
// costs; the letters and grams counted are the same.
TEST_F(LanguageModelFile, CapitalisedWordsCountLess) {
    const LanguageModel model = LanguageModel::load(write("good.bin", trained()));
    const auto [numerator, denominator] = LanguageModel::capitalised_weight;
    ASSERT_LT(numerator, denominator);
    // Integer division rounded to the nearest: adding half the denominator first makes halves go
    // up. Were the weight 1/4, a cost of 10 would give (10 + 2) / 4 = 3, where plain division
    // gives 2.
    const auto weighted = [&](uint32_t cost) { return (cost * numerator + denominator / 2) / denominator; };
    struct Row {
        std::string_view lower, capitalised;
    };
    // The rows cover capitals outside ASCII and words written wholly in capitals, which count as
    // capitalised just like those with only the first letter raised.
    const Row rows[] = {
        {"zhongshan yat sen", "Zhongshan Yat Sen"},
        {"ekaterina andreïeva", "Ekaterina Andreïeva"},
        {"élise über", "Élise Über"},
        {"country music hall", "COUNTRY MUSIC HALL"},
    };
    for (const Row& row : rows) {
        const LanguageScores lower = model.score(row.lower), capitalised = model.score(row.capitalised);
        EXPECT_EQ(capitalised.letters, lower.letters) << row.capitalised;
        EXPECT_EQ(capitalised.grams, lower.grams) << row.capitalised;
        EXPECT_EQ(capitalised.unknown, lower.unknown) << row.capitalised;
        bool any_cost = false;
        for (const LanguageCost& cost : lower.costs) {
            // The weight is applied once to the sum over all three words. Rounding word by word or
            // gram by gram could drift from this value, so the model has to add up first and round
            // last.
            EXPECT_EQ(cost_of(capitalised, cost.language), weighted(cost.cost))
                << row.capitalised << " in " << cost.language->name;
            any_cost = any_cost || cost.cost > 0;
        }
        // Zero weighted is still zero, so a text without any cost would pass the loop above even
        // if the weight were ignored.
        EXPECT_TRUE(any_cost) << row.lower << " costs nothing: the row shows nothing";
    }
    // Mixed: only the capitalised word is weighted.
    const LanguageScores mixed = model.score("zhongshan Yat"), word = model.score("zhongshan"),
                         name = model.score("yat");
    // The cost of the mixed text is that of "zhongshan" in full plus the weighted cost of "yat".
    // Adding two separate scores works only because no gram reaches across the blank between the
    // words.
    for (const LanguageCost& cost : mixed.costs)
        EXPECT_EQ(cost.cost, cost_of(word, cost.language) + weighted(cost_of(name, cost.language)))
            << cost.language->name;
}

TEST_F(LanguageModelFile, AMissingOrDamagedFileIsAnErrorThatNamesIt) {
    const std::string good = trained();
    // Stops here if the trained file could not be read, because the rows below patch and cut at
    // fixed offsets and at the middle.
    ASSERT_GT(good.size(), 1000u);
    // Overwrites as many bytes as it is given, so the file keeps its size and cannot be refused as
    // truncated or too long. Sealing renews the checksum, which lets the damage get past that
    // check.
    const auto with = [&](size_t offset, std::string_view bytes, bool sealed) {
        std::string damaged = good;
        damaged.replace(offset, bytes.size(), bytes);
        if (sealed) reseal(damaged);
        return damaged;
    };
    struct Row {
        std::string name, bytes, message;
    };
    // Header rows need no new checksum, as it covers only the bytes from 40 on. The names at 40
    // and 56 lie behind it, so those two rows are sealed to reach the check of the names, while
    // the flipped byte is left unsealed to be caught by the checksum. Inverting that byte changes
    // it whatever its value was. Literals with NULs state their length, or they would be cut at
    // the first one.
    const Row rows[] = {
        {"empty.bin", "", "is truncated: 0 bytes, shorter than its header"},
        {"magic.bin", with(0, "KVLANGIX", false), "is not a language identification model (wrong magic)"},
        {"version.bin", with(8, std::string("\x02\0\0\0", 4), false),
         "has format version 2; this engine reads version 1"},
        {"header.bin", good.substr(0, 30), "is truncated: 30 bytes, shorter than its header"},
        {"truncated.bin", good.substr(0, good.size() - 1), "is truncated: "},
        {"longer.bin", good + "x", "is damaged: "},
        {"slots.bin", with(20, std::string("\x1f\0\0\0", 4), false),
         "is damaged: its header is out of range"},
        {"languages.bin", with(12, std::string("\0\0\0\0", 4), false),
         "is damaged: its header is out of range"},
        {"flipped.bin", with(good.size() / 2, std::string(1, static_cast<char>(~good[good.size() / 2])), false),
         "is damaged: its checksum does not match"},
        {"full.bin", with(28, std::string("\0\0\0\0", 4), false),
         "is damaged: its table does not match its header"},
        {"klingon.bin", with(40, std::string("klingon\0", 8), true),
         "names a language the engine lacks: \"klingon\""},
        {"twice.bin", with(56, std::string("english\0", 8), true), "names \"english\" twice"},
    };
    for (const Row& row : rows) {
        const std::string path = write(row.name, row.bytes);
        try {
            LanguageModel::load(path);
            ADD_FAILURE() << row.name << " loaded";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), runtime_failure) << row.name;
            const std::string expected =
                "the language identification model \"" + path + "\" " + row.message;
            // Compares only the beginning, because some rows leave out the details that follow,
            // such as what comes after "is truncated: ".
            EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected) << row.name;
        }
    }
    // The folder exists but has no file of this name. Its message is compared in full, which keeps
    // a missing file apart from an empty one, reported as truncated.
    const std::string missing = (folder_ / "missing.bin").string();
    try {
        LanguageModel::load(missing);
        ADD_FAILURE() << "a missing file loaded";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), runtime_failure);
        EXPECT_EQ(std::string(error.what()), "the language identification model \"" + missing +
                                                 "\" is missing");
    }
}

}  // namespace

namespace {

TEST(LanguageIdentification, ShortTextInALanguageTheEngineLacks) {
    struct Row {
        std::string_view text;
        std::string_view expected;
    };
    // The model can name only the engine's own languages, so the first three rows end without an
    // answer only if the detector's word is heeded. The rows after them need the opposite: the
    // language the detector names must not suppress the model's answer.
    const Row rows[] = {
        // The detector is sure, and the language is none of our languages' close relatives.
        {"Wczoraj poszliśmy z dziećmi do kina na nowy film.", "(none)"},
        {"Igår gick vi till stranden och badade i havet hela eftermiddagen.", "(none)"},
        {"Tegnap moziba mentünk a gyerekekkel, utána egy étteremben vacsoráztunk.", "(none)"},
        // Catalan, which the detector names for short Spanish too: the model decides.
        {"Ahir vam anar al cinema amb els nens i després vam sopar a un restaurant.", "spanish"},
        // Our languages with foreign names, which alone make the detector name Romanian or
        // Estonian; and German, whose capitalised nouns must not be all it is judged by.
        {"le hameau de Colacu, commune de Fundu Moldovei, judeţ", "french"},
        {"1892 dans le village de Ruşii-Mănăstioara, en Bucovine,", "french"},
        {"al municipio (vald) de Viimsi, en el condado de Harjumaa.", "spanish"},
        {"Gruppenpasswörter beinhalten ein Sicherheitsrisiko,", "german"},
    };
    for (const Row& row : rows) EXPECT_EQ(name_of(identify_language(row.text)), row.expected) << row.text;
}

}  // namespace
