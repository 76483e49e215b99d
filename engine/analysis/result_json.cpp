// The JSON documents of an analysis result.
#include "result_json.h"

#include "core/engine_version.h"
#include "core/json_writer.h"

namespace kelvra_engine {
namespace {

using kelvra::plugins::AnnotationKind;

// A concept without attributes still gets the member, as an empty object.
void write_attributes(JsonWriter& json, const Concept& c) {
    json.key("attributes").begin_object();
    for (const auto& [name, value] : c.attributes) json.member(name, value);
    json.end_object();
}

void write_concept(JsonWriter& json, const Document& document, const Concept& c) {
    json.begin_object()
        .member("begin", document.concept_begin(c))
        .member("end", document.concept_end(c))
        .member("uri", c.uri);
    write_attributes(json, c);
    json.end_object();
}

// The literal is cut out by the token's byte offsets, which are kept apart from the begin and end
// written here. Only the first reading is given: the tagger's own choice, which TokenTagger puts
// before the lexicon's others.
void write_token(JsonWriter& json, const Document& document, const Token& token) {
    const std::string_view text = document.text();
    json.begin_object()
        .member("begin", token.begin)
        .member("end", document.end(token))
        .member("literal", text.substr(token.byte_begin, token.byte_end - token.byte_begin))
        .member("stem", document.string(token.stem))
        .member("head", document.string(token.head))
        .member("pos", pos_name(token.readings[0]))
        .end_object();
}

}  // namespace

// Goes through the sentences in order and takes each one's tokens from the token table but its
// concepts from the annotation stream. Every sentence must have at least one token, since its
// begin and end are read from its first and last.
std::string result_json(const Document& document, const AnalysisFacts& facts) {
    std::string out;
    // A rough guess that saves regrowing the string: 1000 tokens reserve 96256 bytes. A longer
    // result still fits, as the string grows.
    out.reserve(document.tokens.size() * 96 + 256);
    JsonWriter json(out);
    json.begin_object()
        .member("id", facts.id)
        .member("language", document.language().name)
        .member("length", document.length());
    json.key("sentences").begin_array();
    for (const Sentence& sentence : document.sentences) {
        const Token& first = document.tokens[sentence.first_token];
        // With first_token 10 and token_count 4 the last token is 13.
        const Token& last = document.tokens[sentence.first_token + sentence.token_count - 1];
        json.begin_object().member("begin", first.begin).member("end", document.end(last));
        json.key("tokens").begin_array();
        for (uint32_t i = 0; i < sentence.token_count; ++i)
            write_token(json, document, document.tokens[sentence.first_token + i]);
        json.end_array();
        json.key("concepts").begin_array();
        document.entries.walk(sentence.start_marker, no_entry, [&](EntryId, const Entry& entry) {
            // A concept also has an end entry in the stream; passing over that one writes the
            // concept once.
            if (entry.kind != AnnotationKind::concept_kind) return;
            const Concept& c = document.concepts[entry.item];
            // A deleted concept can still have its entries in the stream, so the flag has to be
            // tested here.
            if (!c.deleted) write_concept(json, document, c);
        });
        json.end_array().end_object();
    }
    json.end_array().end_object();
    return out;
}

std::string metadata_json(const Document& document, const AnalysisFacts& facts) {
    size_t live_concepts = 0;
    // Adds 1 for each concept not deleted: five concepts with two deleted count as 3.
    for (const Concept& c : document.concepts) live_concepts += !c.deleted;
    std::string out;
    JsonWriter json(out);
    json.begin_object()
        .member("id", facts.id)
        .member("language", document.language().name)
        .member("language_source", facts.language_source);
    // A language set by option has no identification figures to report, so the member is left out
    // rather than written with empty values.
    if (facts.language_source != "option") {
        json.key("identification")
            .begin_object()
            .member("percent", facts.identification_percent)
            .member("reliable", facts.identification_reliable)
            .end_object();
    }
    // The characters are the same number as the length in result_json; the bytes are the size of
    // the stored text.
    json.member("characters", document.length())
        .member("bytes", document.text().size())
        .member("sentences", document.sentences.size())
        .member("tokens", document.tokens.size())
        .member("concepts", live_concepts)
        .member("lexicon", facts.lexicon)
        .member("model", facts.model);
    json.key("options").begin_object();
    for (const auto& [key, value] : facts.options) json.member(key, value);
    json.end_object();
    json.member("engine_version", engine_version).end_object();
    return out;
}

std::string internal_json(const Document& document, const AnalysisFacts& facts) {
    // Indexed by the entry's kind, so the names must stand in the order of AnnotationKind's
    // values, and a new kind needs its name here.
    static constexpr std::string_view kind_names[] = {"", "sentence_start", "concept", "token",
                                                      "concept_end", "sentence_end"};
    std::string out;
    JsonWriter json(out);
    json.begin_object().member("id", facts.id);
    json.key("sentences").begin_array();
    for (const Sentence& sentence : document.sentences) {
        // A sentence is a bare array of its entries here, not an object as in result_json.
        json.begin_array();
        document.entries.walk(sentence.start_marker, no_entry, [&](EntryId e, const Entry& entry) {
            json.begin_object().member("entry", e).member("kind", kind_names[entry.kind]);
            if (entry.kind == AnnotationKind::token_kind) {
                // What item refers to depends on the kind: a place in the tokens here, in the
                // concepts below. Entries of other kinds get only their number and kind.
                const Token& token = document.tokens[entry.item];
                json.member("token", entry.item).member("begin", token.begin).member("end", document.end(token));
                json.key("readings").begin_array();
                // All the readings, in the order the tagger left them, where result_json gives
                // just the first.
                for (uint8_t r = 0; r < token.reading_count; ++r)
                    json.string(pos_name(token.readings[r]));
                json.end_array();
            } else if (entry.kind == AnnotationKind::concept_kind ||
                       entry.kind == AnnotationKind::concept_end) {
                // The start and end entries of a concept both write its number, by which a reader
                // can pair them.
                const Concept& c = document.concepts[entry.item];
                json.member("concept", entry.item).member("uri", c.uri).member("deleted", c.deleted);
            }
            json.end_object();
        });
        json.end_array();
    }
    json.end_array().end_object();
    return out;
}

}  // namespace kelvra_engine
