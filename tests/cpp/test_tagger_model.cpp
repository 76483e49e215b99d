// The trained tagger's model file: damage is refused with the file's name and never read
// past its end, and tagging is the same on every thread.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "analysis/document_builder.h"
#include "analysis/tagger_model.h"
#include "core/api_error.h"
#include "text/languages.h"

using namespace kelvra_engine;
namespace fs = std::filesystem;

namespace {

const std::string model_folder = KELVRA_BUILD_ENGINE_FOLDER "/models";

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty string.
std::string read_bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of its statement, so the file is complete
// before its path is returned. The same name overwrites the earlier file.
std::string write_bytes(const std::string& name, const std::string& bytes) {
    const fs::path file = fs::temp_directory_path() / ("kelvra-model-" + name + ".bin");
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
}

// The message of the error that reading `file` raises, or "" when it reads.
std::string read_error(const std::string& file) {
    try {
        TaggerModel::read(file);
    } catch (const ApiError& error) {
        // An expectation, not an assertion, so the message is still returned and checked by the
        // caller.
        EXPECT_EQ(error.code(), runtime_failure);
        return error.what();
    }
    return "";
}

// Copies the value in the machine's own byte order. The caller must make sure that four bytes from
// `at` lie inside the string.
void put_u32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

}  // namespace

TEST(TaggerModel, DamagedFilesAreRefusedNamingTheFile) {
    const std::string good = read_bytes(model_folder + "/italian.bin");
    // The edits below reach up to byte 31 and one halves the file, so an empty or tiny model would
    // make them meaningless.
    ASSERT_GT(good.size(), 1000u);
    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
        const char* says;
    };
    // The edits show the layout they rely on: the header text at 0, the version at 8, the number
    // of classes at 12, the first section's name at 20, its length at 24 and a count at 28.
    // Writing 1 at byte 8 must give "version 1, this engine reads version 2". If the format
    // changes, these offsets must follow.
    const Damage damages[] = {
        {"empty", [](std::string& b) { b.clear(); }, "no \"KLVMODEL\" header"},
        {"magic", [](std::string& b) { b[0] = 'X'; }, "no \"KLVMODEL\" header"},
        {"version", [](std::string& b) { put_u32(b, 8, 1); }, "version 1, this engine reads version 2"},
        {"classes", [](std::string& b) { put_u32(b, 12, 16); }, "another number of classes"},
        {"truncated-half", [](std::string& b) { b.resize(b.size() / 2); }, "ends early"},
        {"truncated-one-byte", [](std::string& b) { b.pop_back(); }, "ends early"},
        {"trailing-byte", [](std::string& b) { b.push_back('\0'); }, "after the last section"},
        {"section-too-long", [](std::string& b) { put_u32(b, 24, 0xFFFFFFFFu); }, "ends early"},
        {"section-name", [](std::string& b) { b[20] = '?'; }, "unknown section"},
        {"count-too-large", [](std::string& b) { put_u32(b, 28, 0x10000000u); }, "count larger"},
    };
    for (const Damage& damage : damages) {
        // A fresh copy for each row, so the damages do not add up.
        std::string bytes = good;
        damage.apply(bytes);
        const std::string file = write_bytes(damage.name, bytes);
        const std::string message = read_error(file);
        EXPECT_NE(message.find("the tagger model " + file + " is damaged"), std::string::npos)
            << damage.name << ": " << message;
        EXPECT_NE(message.find(damage.says), std::string::npos) << damage.name << ": " << message;
        fs::remove(file);
    }
    const std::string missing = (fs::temp_directory_path() / "kelvra-no-such-model.bin").string();
    // A file that is not there gets a message of its own, compared in full, which does not call
    // the model damaged.
    EXPECT_EQ(read_error(missing), "cannot read the tagger model " + missing);
}

// Whatever byte of the tables' structure is changed, reading either refuses the file or
// gives a model that tags: it never reads outside the file.
TEST(TaggerModel, AnyChangedByteIsReadSafely) {
    const std::string good = read_bytes(model_folder + "/italian.bin");
    const auto lexicon = Lexicon::load(KELVRA_BUILD_ENGINE_FOLDER "/lexicons/italian.tsv");
    // Steps of 7 over the first 600 bytes try 86 positions, from 0 to 595, which keeps the test
    // short while still reaching varied offsets.
    for (size_t at = 0; at < 600; at += 7) {
        std::string bytes = good;
        // XOR with a value other than zero is certain to change the byte, whatever it held.
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        const std::string file = write_bytes("flip", bytes);
        std::shared_ptr<const TaggerModel> model;
        try {
            // Uses read() and not load(), which hands out one shared model per file: the same file
            // name holds new bytes in each round.
            model = TaggerModel::read(file);
        } catch (const ApiError& error) {
            // A refusal is a good outcome as long as it names the file; there is no model to try,
            // so the round ends here.
            EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
            continue;
        }
        const auto document = build_document("Il gatto dorme sul divano.", *find_language("italian"),
                                             *lexicon, *model);
        // Five words and the full stop make 6 tokens. The tags are not checked, since a changed
        // byte may well alter them.
        EXPECT_EQ(document->tokens.size(), 6u) << "byte " << at;
    }
}

TEST(TaggerModel, EveryThreadTagsTheSameText) {
    const auto lexicon = Lexicon::load(KELVRA_BUILD_ENGINE_FOLDER "/lexicons/english.tsv");
    const auto model = TaggerModel::load(model_folder + "/english.bin");
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "The children were running to the station, but the trains had already left. "
                "She bought three books and read them quickly. ";
    // Builds a separate document on each call and shares the text, the lexicon and the model, so a
    // difference between threads would come from those shared parts.
    const auto tags = [&] {
        std::vector<std::pair<Pos, std::string>> found;
        const auto document = build_document(text, *find_language("english"), *lexicon, *model);
        // The head is copied into a string of its own, because the document is gone when the
        // lambda returns.
        for (const Token& token : document->tokens)
            found.emplace_back(token.readings[0], std::string(document->string(token.head)));
        return found;
    };
    // Computed before the threads start, as the reference they must all match.
    const auto expected = tags();
    // Sized in advance, so each thread writes to its own element and the vector does not move
    // while they run.
    std::vector<std::vector<std::pair<Pos, std::string>>> seen(4);
    std::vector<std::thread> threads;
    for (auto& result : seen) threads.emplace_back([&] { result = tags(); });
    // The results may be read only after the threads have finished.
    for (auto& thread : threads) thread.join();
    for (const auto& result : seen) EXPECT_EQ(result, expected);
    // Compares pointers: a second load must hand back the same model object, not an equal copy.
    EXPECT_EQ(TaggerModel::load(model_folder + "/english.bin"), model) << "loaded once per process";
}
