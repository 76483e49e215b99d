// Prints how much of mixed-language documents identify_sections() gives the right language.
//
// Reads one JSON document a line, {"text": ..., "paragraphs": [[begin, end, language], ...]}
// with character offsets, as written by language_sections_accuracy.py. For several settings
// of the shortest section it prints the share of paragraph characters whose section has the
// paragraph's language, by language, the share of paragraphs mostly right, and the sections
// per paragraph; then how fast
// identification runs on the whole corpus.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/language_identification.h"
#include "text/language_sections.h"

using namespace kelvra_engine;

namespace {

struct Paragraph {
    size_t begin, end;
    std::string language;
};

struct Document {
    std::string text;
    std::vector<Paragraph> paragraphs;
};

struct Tally {
    size_t characters = 0, right = 0;
    size_t paragraphs = 0, right_paragraphs = 0;  // those with most of their characters right
    void add(size_t all, size_t correct) {
        characters += all;
        right += correct;
        ++paragraphs;
        right_paragraphs += 2 * correct > all;
    }
    void add(const Tally& other) {
        characters += other.characters;
        right += other.right;
        paragraphs += other.paragraphs;
        right_paragraphs += other.right_paragraphs;
    }
    double share() const { return characters == 0 ? 0.0 : 100.0 * right / characters; }
    double paragraph_share() const {
        return paragraphs == 0 ? 0.0 : 100.0 * right_paragraphs / paragraphs;
    }
};

// Characters of each paragraph that lie in a section of its language.
void score(const Document& document, const std::vector<LanguageSection>& sections,
           std::map<std::string, Tally>& by_language) {
    for (const Paragraph& paragraph : document.paragraphs) {
        size_t right = 0;
        for (const LanguageSection& section : sections) {
            const size_t begin = std::max(section.begin, paragraph.begin);
            const size_t end = std::min(section.end, paragraph.end);
            const bool same = section.guess.language != nullptr &&
                              section.guess.language->name == paragraph.language;
            if (begin < end && same) right += end - begin;
        }
        by_language[paragraph.language].add(paragraph.end - paragraph.begin, right);
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    std::vector<Document> documents;
    size_t paragraphs = 0, bytes = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto json = nlohmann::json::parse(line);
        Document document{json["text"], {}};
        for (const auto& p : json["paragraphs"])
            document.paragraphs.push_back({p[0].get<size_t>(), p[1].get<size_t>(), p[2]});
        paragraphs += document.paragraphs.size();
        bytes += document.text.size();
        documents.push_back(std::move(document));
    }
    std::printf("%zu documents, %zu paragraphs, %.1f KB\n\n", documents.size(), paragraphs,
                bytes / 1024.0);

    const std::vector<std::string> languages = {"dutch", "english", "french",
                                                "german", "italian", "spanish"};
    std::printf("Share of characters in a section of their paragraph's language, in %%\n");
    std::printf("  %-9s", "shortest");
    for (const std::string& language : languages) std::printf(" %8s", language.c_str());
    std::printf(" %8s %11s %19s\n", "all", "paragraphs", "sections/paragraph");
    for (const size_t shortest : {0, 10, 20, 30, 40, 60, 80, 120}) {
        std::map<std::string, Tally> by_language;
        size_t sections = 0;
        for (const Document& document : documents) {
            const auto found = identify_sections(document.text, {}, shortest);
            sections += found.size();
            score(document, found, by_language);
        }
        Tally all;
        std::printf("  %-9zu", shortest);
        for (const std::string& language : languages) {
            std::printf(" %8.1f", by_language[language].share());
            all.add(by_language[language]);
        }
        std::printf(" %8.1f %11.1f %19.2f%s\n", all.share(), all.paragraph_share(),
                    double(sections) / paragraphs,
                    shortest == shortest_section ? "  (the engine's)" : "");
    }

    // Speed: the corpus in sections, and as one text.
    std::string corpus;
    for (const Document& document : documents) corpus += document.text + "\n\n";
    auto start = std::chrono::steady_clock::now();
    const size_t found = identify_sections(corpus).size();
    const double sectioned = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const LanguageGuess whole = identify_language(corpus);
    const double at_once = seconds_since(start);
    std::printf("\nSpeed on the corpus as one text of %.1f MB:\n", corpus.size() / 1048576.0);
    std::printf("  identify_sections: %zu sections in %.3f s, %.1f MB/s\n", found, sectioned,
                corpus.size() / 1048576.0 / sectioned);
    std::printf("  identify_language: %s in %.3f s, %.1f MB/s\n",
                whole.language ? std::string(whole.language->name).c_str() : "none", at_once,
                corpus.size() / 1048576.0 / at_once);
    return 0;
}
