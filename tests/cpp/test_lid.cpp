// Language identifiers through the SDK: the language of a text, the languages of its
// paragraphs, their options, handles and overrides.
#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "kelvra_sdk.h"
#include "log_capture.h"
#include "sdk_calls.h"

using namespace sdk_calls;

namespace {

// Gives each test its own engine and wraps the C calls, so that a test can work with strings and
// parsed JSON. Handles are held in `Object`, which releases them when it goes out of scope.
// Identifiers made in a test body are therefore released before the fixture's engine.
class LidTest : public EngineTest {
protected:
    Object engine = new_engine();

    // For options that are expected to work. Tests of refused options call the SDK directly, since
    // they need the failed status and the null handle.
    Object new_lid(std::string_view options = "{}") {
        ApiStatus status = fresh_status();
        void* lid = dax_api_get_lid_engine(engine.handle, options.data(), options.size(), &status);
        return adopt(lid, status);
    }

    // A text without a recognised language also returns "", so the status check is what tells that
    // answer from a failed call.
    static std::string identify(const Object& lid, std::string_view text) {
        char buffer[100];
        ApiStatus status = fresh_status();
        const size_t length = dax_api_language_identification(lid.handle, text.data(), text.size(),
                                                              buffer, sizeof buffer, &status);
        EXPECT_EQ(status.code, 0) << status.message;
        // The returned length is that of the whole answer and can exceed the buffer, hence the
        // min. The string is built from the length because the call writes no terminator to rely
        // on.
        return std::string(buffer, std::min(length, sizeof buffer));
    }

    // The section JSON through the two calls, the section handle released again.
    static nlohmann::json sections(const Object& lid, std::string_view text) {
        ApiStatus status = fresh_status();
        void* handle =
            dax_api_language_identification_section(lid.handle, text.data(), text.size(), &status);
        // `section` holds the handle until the function returns, by which time the JSON has been
        // parsed into a value of its own.
        const Object section = adopt(handle, status);
        status = fresh_status();
        const char* json = dax_api_language_identification_section_json(section.handle, &status);
        EXPECT_EQ(status.code, 0) << status.message;
        // A null pointer becomes a JSON null, which differs from the empty array of a text without
        // sections.
        return json == nullptr ? nlohmann::json() : nlohmann::json::parse(json);
    }
};

// Code points of UTF-8 text: every byte that does not continue a character.
size_t characters(std::string_view text) {
    size_t count = 0;
    // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80. "Übersicht"
    // begins with 0xC3 0x9C; the second byte is skipped, and 10 bytes count as 9 characters.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

struct Sample {
    std::string language;
    std::string text;
};

// The table is built once and lives until the program ends, so tests may keep references to its
// texts.
const std::vector<Sample>& samples() {
    // Tests pick rows by index: 0 is Dutch, 1 English, 2 French and 3 German. A new row placed
    // before these would shift them and break those tests.
    static const std::vector<Sample> rows = {
        {"dutch", "De bibliotheek in ons dorp is verhuisd naar een nieuw gebouw naast het "
                  "station. Er is nu veel meer ruimte om rustig te lezen en te studeren."},
        {"english", "We walked along the river after dinner. The water was calm, and the "
                    "lights of the town were reflected in it."},
        {"french", "Elle a passé l'été chez sa grand-mère au bord de la mer. Chaque soir, elles "
                   "se promenaient sur la plage en parlant de tout et de rien."},
        {"german", "Im Herbst sammeln die Kinder bunte Blätter im Park. Zu Hause kleben sie "
                   "diese in ein großes Heft und schreiben die Namen der Bäume dazu."},
        {"italian", "Il treno per Firenze è partito con venti minuti di ritardo. I passeggeri "
                    "hanno approfittato dell'attesa per leggere il giornale e bere un caffè."},
        {"spanish", "El museo abrió una nueva sala dedicada a la pintura contemporánea. Muchos "
                    "visitantes se quedaron sorprendidos por los colores tan vivos."},
    };
    return rows;
}

TEST_F(LidTest, NamesTheLanguageOfRealSentences) {
    const Object lid = new_lid();
    for (const Sample& row : samples())
        EXPECT_EQ(identify(lid, row.text), row.language) << row.text;
}

TEST_F(LidTest, AnswersNothingForTooLittleTextOrOtherLanguages) {
    const Object lid = new_lid();
    // The last text is long enough but in Polish, which is not among the engine's languages.
    // `identify` also expects status 0, so having no answer must not count as an error.
    for (const std::string text :
         {"", "   ", "Hello", "12345 678", "!!! ???",
          "Wczoraj poszliśmy z dziećmi do kina na nowy film. Po seansie zjedliśmy obiad w małej "
          "restauracji niedaleko rynku."}) {
        EXPECT_EQ(identify(lid, text), "") << text;
    }
}

TEST_F(LidTest, ACallerBufferGetsWhatFitsAndTheWholeLength) {
    const Object lid = new_lid();
    const std::string& text = samples()[1].text;  // english
    char buffer[8];
    // The filler shows which bytes the call has touched.
    std::memset(buffer, '#', sizeof buffer);
    ApiStatus status = fresh_status();
    // The stated capacity is 3 although the array holds 8. The result is still 7, the length of
    // "english", which tells a caller how large a buffer to bring.
    EXPECT_EQ(dax_api_language_identification(lid.handle, text.data(), text.size(), buffer, 3,
                                              &status),
              7u);
    // All eight bytes are compared: three letters arrive, no terminator follows them, and nothing
    // is written past the stated capacity.
    EXPECT_EQ(std::string(buffer, sizeof buffer), "eng#####");
    // No buffer at all only asks for the length.
    EXPECT_EQ(dax_api_language_identification(lid.handle, text.data(), text.size(), nullptr, 0,
                                              &status),
              7u);
    EXPECT_EQ(status.code, 0) << status.message;
}

TEST_F(LidTest, RefusesTextThatIsNotUtf8) {
    const Object lid = new_lid();
    // The byte 0xFC cannot occur in UTF-8. "Der Zug nach M" takes 14 bytes, so it sits at offset
    // 14, counted from zero. The escape ends before "n" because that is no hex digit.
    const std::string text = "Der Zug nach M\xfcnchen";
    const Failure expected{4, "the text is not valid UTF-8: invalid byte at offset 14"};
    char buffer[100];
    ApiStatus status = fresh_status();
    EXPECT_EQ(dax_api_language_identification(lid.handle, text.data(), text.size(), buffer,
                                              sizeof buffer, &status),
              0u);
    // Both calls must report the same failure, one returning length 0 and the other a null handle.
    EXPECT_EQ(failure_of(status), expected);
    status = fresh_status();
    EXPECT_EQ(
        dax_api_language_identification_section(lid.handle, text.data(), text.size(), &status),
        nullptr);
    EXPECT_EQ(failure_of(status), expected);
}

TEST_F(LidTest, LanguagesOptionLimitsTheAnswers) {
    // Portuguese, which the engine lacks, with German among the detector's next guesses.
    const std::string text =
        "Eu gosto muito de viajar pelo mundo e conhecer pessoas novas. Amanhã vamos almoçar "
        "juntos no restaurante da esquina, perto da praça. Der Zug nach München hatte heute "
        "wieder eine Stunde Verspätung.";
    struct Row {
        std::string options;
        std::string mixed, german;  // the answers for `text` and for German
    };
    // An empty list means no limit, just like a missing option, and blanks around names are
    // ignored. In the last row even the purely German text gets no answer, rather than the closest
    // of the allowed languages.
    const Row rows[] = {
        {"{}", "german", "german"},
        {R"({"languages":""})", "german", "german"},
        {R"({"languages":"german"})", "german", "german"},
        {R"({"languages":" french , german "})", "german", "german"},
        {R"({"languages":"english,spanish"})", "", ""},
    };
    for (const Row& row : rows) {
        const Object lid = new_lid(row.options);
        EXPECT_EQ(identify(lid, text), row.mixed) << row.options;
        EXPECT_EQ(identify(lid, samples()[3].text), row.german) << row.options;
    }
}

TEST_F(LidTest, RefusesOptionsItCannotUse) {
    struct Row {
        std::string options;
        Failure failure;
    };
    // One bad name is enough to refuse the whole list: "german" is valid in the first row, yet the
    // message names "klingon". Wrong JSON types are refused with the same code 4.
    const Row rows[] = {
        {R"({"languages":"german,klingon"})",
         {4, R"(option "languages": unknown language "klingon"; the engine knows )"
             "dutch,english,french,german,italian,spanish"}},
        {R"({"languages":"auto"})",
         {4, R"(option "languages": unknown language "auto"; the engine knows )"
             "dutch,english,french,german,italian,spanish"}},
        {R"({"languages":7})",
         {4, "language identifier options: the value of \"languages\" must be a text, not "
             "number"}},
        {"[]", {4, "language identifier options must be a JSON object of texts, not array"}},
    };
    for (const Row& row : rows) {
        ApiStatus status = fresh_status();
        // A refused call hands out no handle, so there is nothing to adopt or release here.
        EXPECT_EQ(dax_api_get_lid_engine(engine.handle, row.options.data(), row.options.size(),
                                         &status),
                  nullptr);
        EXPECT_EQ(failure_of(status), row.failure) << row.options;
    }
}

TEST_F(LidTest, UnknownOptionsAreNamedInTheLog) {
    // The capture has to start before the identifier is made, because the options are read during
    // that call.
    LogCapture log;
    const Object lid = new_lid(R"({"colour":"red","languages":"german"})");
    EXPECT_TRUE(log.contains("language identifier options: ignoring unknown options colour"));
}

TEST_F(LidTest, LongTextsAndSectionCountsAreLogged) {
    LogCapture log;
    const Object lid = new_lid();
    // Whole copies are added until the text reaches 1 MiB, so its final size is a multiple of one
    // copy plus its two line breaks.
    std::string text;
    while (text.size() < 1024 * 1024) text += samples()[3].text + "\n\n";
    EXPECT_EQ(identify(lid, text), "german");
    EXPECT_TRUE(log.contains("identifying the language of a long text of " +
                             std::to_string(text.size()) + " bytes"));
    // The division is exact for that reason. Both sizes are in bytes, as are the sizes in the log
    // messages.
    const size_t paragraphs = text.size() / (samples()[3].text.size() + 2);
    // Neighbouring sections in the same language are not merged: each copy is long enough to stand
    // alone and keeps its own section.
    EXPECT_EQ(sections(lid, text).size(), paragraphs);
    EXPECT_TRUE(log.contains("identified the languages of " + std::to_string(paragraphs) +
                             " section(s) in a text of " + std::to_string(text.size()) + " bytes"));
}

TEST_F(LidTest, SectionsFollowParagraphsInCharacters) {
    const Object lid = new_lid();
    const std::string heading = "Übersicht";  // 9 characters, 10 bytes
    const std::string& german = samples()[3].text;
    const std::string& french = samples()[2].text;
    const std::string& english = samples()[1].text;
    // The three separators differ in length: 2, 3 and 4 characters. The sums below add exactly
    // these, so a change here must be made there as well.
    const std::string text = heading + "\n\n" + german + "\n \n" + french + "\r\n\r\n" + english;
    ASSERT_EQ(characters(heading), 9u);
    // The heading is too short to stand alone and joins the German paragraph. The first section
    // thus begins at 0 and ends after 9 + 2 characters plus the paragraph.
    const size_t german_end = 9 + 2 + characters(german);
    const size_t french_begin = german_end + 3, french_end = french_begin + characters(french);
    const size_t english_begin = french_end + 4;
    const size_t english_end = english_begin + characters(english);
    ASSERT_LT(characters(german), german.size()) << "the offsets are to count characters";
    const nlohmann::json json = sections(lid, text);
    // Stops the test before the loop would index sections that do not exist.
    ASSERT_EQ(json.size(), 3u) << json;
    const struct {
        size_t begin, end;
        const char* language;
    } expected[] = {{0, german_end, "german"},
                    {french_begin, french_end, "french"},
                    {english_begin, english_end, "english"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(json[i]["begin"], expected[i].begin) << json[i];
        EXPECT_EQ(json[i]["end"], expected[i].end) << json[i];
        EXPECT_EQ(json[i]["language"], expected[i].language) << json[i];
        EXPECT_GE(json[i]["confidence"].get<int>(), 90) << json[i];
        EXPECT_LE(json[i]["confidence"].get<int>(), 100) << json[i];
        EXPECT_EQ(json[i]["reliable"], true) << json[i];
    }
}

TEST_F(LidTest, SectionsOfTextsWithoutLanguage) {
    const Object lid = new_lid();
    EXPECT_EQ(sections(lid, ""), nlohmann::json::array());
    EXPECT_EQ(sections(lid, "\n \n\t"), nlohmann::json::array());
    // Digits make a section but no language. The line break before them is left out, so the five
    // characters span 1 to 6.
    EXPECT_EQ(sections(lid, "\n12345\n"),
              nlohmann::json::parse(
                  R"([{"begin":1,"end":6,"language":"","confidence":0,"reliable":false}])"));
}

TEST_F(LidTest, RefusesHandlesOfTheWrongKindOrReleased) {
    const Object lid = new_lid();
    ApiStatus status = fresh_status();
    // This section stays alive through the test, so its handle is wrong below only by its kind and
    // not because it was released.
    void* section_handle = dax_api_language_identification_section(lid.handle, "Hallo", 5, &status);
    const Object section = adopt(section_handle, status);
    void* released = nullptr;
    {
        const Object gone = new_lid();
        // The raw value is copied out before `gone` releases the handle at the end of the block,
        // which leaves a handle that was once valid.
        released = gone.handle;
    }
    char buffer[16];
    // The cast gives all four entries the type void*; with a bare nullptr the list's element type
    // could not be deduced.
    for (void* wrong : {released, engine.handle, section.handle, static_cast<void*>(nullptr)}) {
        status = fresh_status();
        EXPECT_EQ(
            dax_api_language_identification(wrong, "Hallo", 5, buffer, sizeof buffer, &status),
            0u);
        EXPECT_EQ(status.code, 1) << status.message;
        status = fresh_status();
        EXPECT_EQ(dax_api_language_identification_section(wrong, "Hallo", 5, &status), nullptr);
        EXPECT_EQ(status.code, 1) << status.message;
    }
    // Here the identifier is the wrong kind, while a section handle would be the right one.
    for (void* wrong : {released, lid.handle, static_cast<void*>(nullptr)}) {
        status = fresh_status();
        EXPECT_EQ(dax_api_language_identification_section_json(wrong, &status), nullptr);
        EXPECT_EQ(status.code, 1) << status.message;
    }
    status = fresh_status();
    // The reverse mix-up: an identifier passed where an engine is expected. The message has to
    // name both kinds.
    EXPECT_EQ(dax_api_get_lid_engine(lid.handle, "{}", 2, &status), nullptr);
    EXPECT_EQ(status.code, 1) << status.message;
    EXPECT_NE(std::strstr(status.message, "names a language identifier, not a engine"), nullptr)
        << status.message;
}

TEST_F(LidTest, AnIdentifierKeepsItsEngineAlive) {
    // Uses an engine of its own, since it is released halfway through while the fixture's engine
    // lives on.
    Object engine_of_lid = new_engine();
    ApiStatus status = fresh_status();
    void* lid_handle = dax_api_get_lid_engine(engine_of_lid.handle, "{}", 2, &status);
    const Object lid = adopt(lid_handle, status);
    // Copied before the move, because is_live needs the value after `engine_of_lid` has given it
    // up. The temporary in the next block takes over the handle and releases it at the closing
    // brace.
    void* engine_handle = engine_of_lid.handle;
    { const Object released = std::move(engine_of_lid); }
    EXPECT_FALSE(is_live(engine_handle));  // the handle goes, the engine object stays
    // Identifying a text again shows that the identifier still has a working engine behind it.
    EXPECT_EQ(identify(lid, samples()[0].text), "dutch");
}

TEST_F(LidTest, OverridesReplaceOrFailTheWork) {
    const Object lid = new_lid();
    // A reply longer than the buffer: the length says so, the buffer gets what fits.
    const std::string long_reply(150, 'x');
    // The reply is served in place of the real work. It follows the same buffer rule as a real
    // answer: 150 is returned and the first 100 bytes are copied.
    kelvra_test_reply_next("dax_api_language_identification", kelvra_test_text, long_reply.data(),
                           long_reply.size(), -1, -1);
    char buffer[100];
    ApiStatus status = fresh_status();
    EXPECT_EQ(
        dax_api_language_identification(lid.handle, "text", 4, buffer, sizeof buffer, &status),
        150u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(100, 'x'));

    kelvra_test_fail_next("dax_api_language_identification_section", 2, "no sections");
    status = fresh_status();
    EXPECT_EQ(dax_api_language_identification_section(lid.handle, "text", 4, &status), nullptr);
    EXPECT_EQ(failure_of(status), (Failure{2, "no sections"}));

    status = fresh_status();
    // The failure set above applied to one call only, so this one does the real work and yields a
    // section for the JSON call.
    void* section_handle = dax_api_language_identification_section(lid.handle, "Hallo", 5, &status);
    const Object section = adopt(section_handle, status);
    kelvra_test_reply_next("dax_api_language_identification_section_json", kelvra_test_null,
                           nullptr, 0, -1, -1);
    EXPECT_EQ(dax_api_language_identification_section_json(section.handle, &status), nullptr);
    // Unlike kelvra_test_fail_next, this lets the call finish first, so it reports failure 3 and
    // still returns a new identifier.
    kelvra_test_fail_after_next("dax_api_get_lid_engine", 3, "late");
    status = fresh_status();
    void* late = dax_api_get_lid_engine(engine.handle, "{}", 2, &status);
    EXPECT_EQ(failure_of(status), (Failure{3, "late"}));
    ASSERT_NE(late, nullptr) << "a failure after the work still hands the object over";
    // The caller owns that handle despite the error status, and holding it in an `Object` releases
    // it at the end of the test.
    const Object adopted(late);
}

}  // namespace
