// Analysing a text into a document.
#include "document_builder.h"

#include "form_cache.h"
#include "tagger.h"

namespace kelvra_engine {
namespace {

// Walks forward through the text, turning increasing byte offsets into code-point offsets.
class OffsetCursor {
public:
    explicit OffsetCursor(std::string_view text) : text_(text) {}
    uint32_t code_point_at(uint32_t byte) {
        for (; byte_ < byte; ++byte_)
            code_point_ += (static_cast<unsigned char>(text_[byte_]) & 0xC0) != 0x80;
        return code_point_;
    }

private:
    std::string_view text_;
    uint32_t byte_ = 0;
    uint32_t code_point_ = 0;
};

// Tagging the sentence reads all of a form's description; asking for it early lets the
// memory fetch it while the sentence's other words are looked up.
void prefetch(const FormType& form) {
    const auto* bytes = reinterpret_cast<const char*>(&form);
    for (size_t line = 0; line < sizeof(FormType); line += 64) __builtin_prefetch(bytes + line);
}

// Long texts are segmented a piece at a time, so that the segmentation's own records stay
// small next to the document's. A piece ends after a line break, where a sentence and a
// token always end.
constexpr size_t piece_bytes = 256 * 1024;

std::string_view piece_at(std::string_view body, size_t from) {
    if (body.size() - from <= piece_bytes) return body.substr(from);
    const size_t line_end = body.find('\n', from + piece_bytes);
    return line_end == std::string_view::npos ? body.substr(from) : body.substr(from, line_end + 1 - from);
}

// A store's descriptions are forgotten between sentences once they take more than this,
// or than the cache's bound when there is one: a large document then keeps only its strings.
constexpr size_t most_form_bytes = 32 * 1024 * 1024;

std::shared_ptr<Document> build_with(std::string text, const Language& language,
                                     const std::shared_ptr<FormStore>& store, size_t form_bytes,
                                     std::shared_ptr<std::mutex> guard = nullptr) {
    auto document = Document::create(std::move(text), language, std::move(guard));
    document->strings = store->strings();
    const std::string_view body = document->text();
    OffsetCursor cursor(body);
    TokenTagger tagger(*store);
    std::vector<FormType*> forms;
    std::vector<Token> tokens;

    for (size_t from = 0; from < body.size();) {
        const std::string_view piece = piece_at(body, from);
        const auto offset = static_cast<uint32_t>(from);
        from += piece.size();
        const Segmentation segmentation = segment(piece, language);
        for (const SentenceSpan& sentence : segmentation.sentences) {
            forms.clear();
            tokens.clear();
            for (uint32_t i = 0; i < sentence.token_count; ++i) {
                const TokenSpan& span = segmentation.tokens[sentence.first_token + i];
                Token token{};
                token.byte_begin = offset + span.byte_begin;
                token.byte_end = offset + span.byte_end;
                token.begin = cursor.code_point_at(token.byte_begin);
                token.shape = span.shape;
                FormType& form = store->form(body.substr(token.byte_begin, token.byte_end - token.byte_begin),
                                             span.shape);
                prefetch(form);
                forms.push_back(&form);
                tokens.push_back(token);
            }
            tagger.tag(forms, tokens);
            document->open_sentence();
            for (const Token& token : tokens) document->add_token(token);
            document->close_sentence();
            if (store->form_bytes() > form_bytes) store->forget_forms();
        }
    }
    return document;
}

}  // namespace

std::shared_ptr<Document> build_document(std::string text, const Language& language,
                                         const std::shared_ptr<const Lexicon>& lexicon,
                                         const std::shared_ptr<const TaggerModel>& model,
                                         size_t cache_bytes, std::shared_ptr<std::mutex> guard) {
    return build_with(std::move(text), language, form_store_for(language, lexicon, model, cache_bytes),
                      cache_bytes > 0 ? cache_bytes : most_form_bytes, std::move(guard));
}

std::shared_ptr<Document> build_document(std::string text, const Language& language,
                                         const Lexicon& lexicon, const TaggerModel& model,
                                         std::shared_ptr<std::mutex> guard) {
    return build_with(std::move(text), language, std::make_shared<FormStore>(language, lexicon, model),
                      most_form_bytes, std::move(guard));
}

}  // namespace kelvra_engine
