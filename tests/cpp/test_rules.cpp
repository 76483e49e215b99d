// The rule language on real sentences: each pattern element, captures, alternatives,
// quantifiers, lexicons, rule order, attributes, and Python targets' actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/document_builder.h"
#include "core/api_error.h"
#include "model/loaded_domain.h"
#include "rules/domain_compiler.h"
#include "rules/matcher.h"
#include "rules/rule_set.h"
#include "text/languages.h"

using namespace kelvra_engine;
using namespace kelvra_engine::rules;

namespace {

// Parses and builds the set in one step; an error in the rules throws and fails the calling test.
// Tests that check origins rely on the file name test.rules.
std::unique_ptr<RuleSet> compile(const std::string& text) {
    RuleSource source;
    parse_rules(text, "test.rules", analysis_tokens, source);
    // The source is moved into the set and must not be used afterwards.
    return std::make_unique<RuleSet>(std::move(source));
}

// Tagged with the bundled English lexicon, as an analyzer would; guarded by `guard` when given.
std::shared_ptr<Document> analyse(const std::string& text, std::shared_ptr<std::mutex> guard = nullptr) {
    // A static is loaded on the first call and shared by all later ones, so the many tests in this
    // file read the lexicon and the model from disk once.
    static const auto lexicon = kelvra_engine::Lexicon::load(KELVRA_BUILD_ENGINE_FOLDER "/lexicons/english.tsv");
    static const auto model = TaggerModel::load(KELVRA_BUILD_ENGINE_FOLDER "/models/english.bin");
    // The guard is the mutex the document works under. A document that is to replace another in a
    // result is given that result's guard, so both share one lock.
    return build_document(text, *find_language("english"), *lexicon, *model, std::move(guard));
}

// The text a concept covers, with the spaces between its tokens as they stand in the document.
std::string span_text(const Document& d, const Concept& c) {
    // Both token indices are inclusive, while byte_end is one past the last byte. For a
    // single-token concept the two lookups hit the same token.
    const uint32_t begin = d.tokens[c.first_token].byte_begin, end = d.tokens[c.last_token].byte_end;
    return d.text().substr(begin, end - begin);
}

// The live concepts in stream order, as "Uri(text)" with attributes as "{key=value,...}".
std::vector<std::string> annotations(const Document& d) {
    std::vector<std::string> out;
    // The entries of a sentence form a chain that starts at its marker and ends at no_entry, so
    // walking sentence by sentence gives text order.
    for (const Sentence& s : d.sentences)
        for (EntryId e = s.start_marker; e != no_entry; e = d.entries[e].next) {
            // The chain also holds entries of other kinds. Only for a concept is `item` an index
            // into the concepts, so this test must come before the lookup.
            if (d.entries[e].kind != kelvra::plugins::AnnotationKind::concept_kind) continue;
            const Concept& c = d.concepts[d.entries[e].item];
            // A removed concept keeps its slot in the list and is only flagged, so it has to be
            // skipped here.
            if (c.deleted) continue;
            std::string text = c.uri + "(" + span_text(d, c) + ")";
            // The opening brace goes before the first attribute and the closing one after the
            // last, so a concept without attributes gets no braces at all.
            for (size_t a = 0; a < c.attributes.size(); ++a)
                text += (a == 0 ? "{" : ",") + c.attributes[a].first + "=" + c.attributes[a].second +
                        (a + 1 == c.attributes.size() ? "}" : "");
            out.push_back(text);
        }
    return out;
}

// Records the actions of Python targets and answers them with `keep`.
class Recorder : public ActionRunner {
public:
    // The answer given to each action. With false, the concept of the capture is removed again.
    bool keep = true;
    // One line of text per action, in the order they ran, so that a test can compare order and
    // content at once.
    std::vector<std::string> calls;
    // Called once the concept of the capture is in the document, so its name and text can be read
    // from there.
    bool run(Document& d, const RuleAction& a) override {
        std::string call = a.target.module + "::" + a.target.function + " at " + a.origin.text() +
                           (a.lexicon ? " (lexicon)" : "") + " capture " + d.concepts[a.capture_concept].uri +
                           "(" + span_text(d, d.concepts[a.capture_concept]) + ")";
        // The rule concept is optional: a rule whose Python capture has no capture around it has
        // none, and the line then ends after the capture.
        if (a.rule_concept)
            call += " rule " + d.concepts[*a.rule_concept].uri + "(" + span_text(d, d.concepts[*a.rule_concept]) + ")";
        calls.push_back(call);
        return keep;
    }
};

// Runs rules on a text from scratch and returns what they left behind. Each call builds its own
// set and document, so no concept carries over between cases.
std::vector<std::string> annotate(const std::string& rules, const std::string& text) {
    const auto set = compile(rules);
    auto document = analyse(text);
    // The table does not look at actions; apply_rules needs a runner all the same.
    Recorder actions;
    apply_rules(*set, *document, actions);
    return annotations(*document);
}

// One sentence, the rules run on it, and the concepts that must be there afterwards.
struct Case {
    // Shown only when the case fails; it has no effect on the test.
    const char* what;
    const char* rules;
    const char* text;
    // Listed by position and not by the order of the rules. Of two concepts with the same start
    // the longer comes first, as in Place(in Paris) before City(Paris), although lexicons run
    // first. Over the same span the one placed earlier comes first, as with City(Paris) before
    // Foreign(Paris).
    std::vector<std::string> expected;
};

// Two cases worth following: in the First and Last case, `(Prop)+` could take John Ronald Tolkien,
// but must leave Tolkien for the second capture. In the Zip case, 75001 has Paris before it and
// "and" after it, so it matches; 12345 has no city before it; 75002 has "Paris," before it, but
// the number 3 after it breaks the condition on what follows.
const Case cases[] = {
    {"a literal with a capital matches that spelling only", R"(rule: { "Inc" } = Suffix;)",
     "Acme Inc, Beta inc and Gamma INC.", {"Suffix(Inc)"}},
    {"a literal in lower case matches any case", R"(rule: { "inc" } = Suffix;)",
     "Acme Inc, Beta inc and Gamma INC.", {"Suffix(Inc)", "Suffix(inc)", "Suffix(INC)"}},
    {"a literal of several tokens matches them in a row", R"(rule: { "New York" } = X;)",
     "They flew from New York to York.", {"X(New York)"}},
    {"a part of speech", R"(rule: { (Num) } = N;)", "It cost 12 euros or 5.", {"N(12)", "N(5)"}},
    {"a part of speech among a token's readings", R"(rule: { (Adj) "York" } = X;)",
     "They flew from New York.", {"X(New York)"}},
    {"a regex matches the whole literal", R"(rule: { /[0-9]{4}/ } = Year;)", "In 2024, not 12345 or 202.",
     {"Year(2024)"}},
    {"a concept in the sentence", "lexicon: { Paris } = City;\nrule: { \"in\" City } = Place;",
     "We live in Paris and in Rome.", {"Place(in Paris)", "City(Paris)"}},
    {"a concept over its whole span", "lexicon: { New York } = City;\nrule: { City \"is\" } = X;",
     "New York is big.", {"X(New York is)", "City(New York)"}},
    {"captures nest", R"(rule: { "Dr." { (Prop)+ } = Name } = Person;)", "We saw Dr. John Smith there.",
     {"Person(Dr. John Smith)", "Name(John Smith)"}},
    {"alternatives", R"(rule: { (Prop)+ ( "Inc" | "Ltd" | "GmbH" ) } = Company;)",
     "Shares of Acme Widget Ltd and Beta GmbH rose.", {"Company(Acme Widget Ltd)", "Company(Beta GmbH)"}},
    {"part-of-speech names inside parentheses", R"(rule: { "of" (Adj | Prop)+ } = X;)",
     "Shares of Acme Widget Ltd rose.", {"X(of Acme Widget Ltd)"}},
    {"? takes the element when it can", R"(rule: { (Prop) ","? "Ltd" } = Company;)",
     "They sued Acme Ltd and Bolt, Ltd today.", {"Company(Acme Ltd)", "Company(Bolt, Ltd)"}},
    {"* and + are greedy", R"(rule: { "the" (Adj)* (Noun)+ } = NP;)", "the big red dog barked at the cat.",
     {"NP(the big red dog)", "NP(the cat)"}},
    {"a greedy quantifier gives back what the rest needs",
     R"(rule: { { (Prop)+ } = First { (Prop) } = Last } = Name;)", "We met John Ronald Tolkien today.",
     {"Name(John Ronald Tolkien)", "First(John Ronald)", "Last(Tolkien)"}},
    {"the longest match at a start wins over an earlier alternative", R"(rule: { ( "New" | "New York" ) } = X;)",
     "They flew from New York.", {"X(New York)"}},
    {"one rule's matches never overlap", R"(rule: { (Prop) (Prop) } = Pair;)", "We saw Alpha Beta Gamma Delta.",
     {"Pair(Alpha Beta)", "Pair(Gamma Delta)"}},
    {"different rules overlap and nest", "rule: { (Prop) (Prop) } = Pair;\nrule: { (Prop) (Prop) (Prop) } = Three;",
     "We saw Alpha Beta Gamma.", {"Three(Alpha Beta Gamma)", "Pair(Alpha Beta)"}},
    {"a repeated capture annotates each repetition", R"(rule: { { (Prop) } = Word+ "Inc" } = Company;)",
     "Shares of Acme Widget Inc rose.", {"Company(Acme Widget Inc)", "Word(Acme)", "Word(Widget)"}},
    {"a capture that matches no token annotates nothing", R"(rule: { "the" { (Adj)* } = Mods (Noun) } = NP;)",
     "the dog barked.", {"NP(the dog)"}},
    {"a match of no token annotates nothing", R"(rule: { (Adj)* } = X;)", "It was big.", {"X(big)"}},
    {"lexicons: the longest entry wins, entries of several tokens",
     "lexicon: { New, New York, New York City } = Place;", "New York City is big, New Delhi too.",
     {"Place(New York City)", "Place(New)"}},
    {"lexicons: entries in lower case match any case, others as written", "lexicon: { paris, Rome } = City;",
     "PARIS, Paris, paris, Rome, ROME, rome.", {"City(PARIS)", "City(Paris)", "City(paris)", "City(Rome)"}},
    {"lexicons run before rules, whatever the file order", "rule: { \"in\" City } = Place;\nlexicon: { Paris } = City;",
     "We live in Paris.", {"Place(in Paris)", "City(Paris)"}},
    {"a later rule sees an earlier rule's concepts, not the other way round",
     "rule: { Amount \"euros\" } = Money;\nrule: { (Num) } = Amount;\nrule: { Amount \"euros\" } = Price;",
     "It costs 12 euros.", {"Price(12 euros)", "Amount(12)"}},
    {"attributes", "lexicon: { Zürich, Geneva } = City(country: \"CH\", kind: \"city\");", "From Zürich to Geneva.",
     {"City(Zürich){country=CH,kind=city}", "City(Geneva){country=CH,kind=city}"}},
    {"matches stay within a sentence", R"(rule: { "end" "." (Prop) } = X;)", "This is the end. Bob came.", {}},
    {"comments and layout", "# people\nrule: {  # a title\n  \"Dr.\"  # then a name\n  (Prop)+\n} = Person;",
     "We saw Dr. John Smith there.", {"Person(Dr. John Smith)"}},
    // The case rule holds for a quoted text of several tokens as a whole.
    {"a text of several tokens with a capital matches that spelling only", R"(rule: { "New york" } = R;)",
     "New York, New YORK and New york.", {"R(New york)"}},
    {"a text of several tokens in lower case matches any case", R"(rule: { "new york" } = R;)",
     "New York, New YORK and New york.", {"R(New York)", "R(New YORK)", "R(New york)"}},
    {"a literal marked i matches any case", R"(rule: { "NASA"i } = Org;)", "NASA, Nasa and nasa.",
     {"Org(NASA)", "Org(Nasa)", "Org(nasa)"}},
    {"a concept in parentheses, alone or repeated",
     "lexicon: { Paris, Rome, Oslo } = City;\nrule: { \"from\" ( City ) \"to\" ( City )+ } = Trip;",
     "We flew from Paris to Rome Oslo.", {"Trip(from Paris to Rome Oslo)", "City(Paris)", "City(Rome)", "City(Oslo)"}},
    // Token tests.
    {"a token's lemma", R"(rule: { [lemma: "go"] } = Go;)", "She went home and goes out; they have gone.",
     {"Go(went)", "Go(goes)", "Go(gone)"}},
    {"a set of lower-case forms", R"(rule: { [lower: { "a", "an" }] (Noun) } = NP;)", "A dog and an owl.",
     {"NP(A dog)", "NP(an owl)"}},
    {"a token's shape", R"(rule: { [shape: "dd.dd"] } = Price;)", "It costs 12.50 or 3.5 euros.", {"Price(12.50)"}},
    {"flags and lengths together", R"(rule: { [digit, length: 4] } = Year;)", "In 2024, not 12345 or 202.",
     {"Year(2024)"}},
    {"a length range", R"(rule: { [alpha, length: 7..] } = Long;)", "Short words and lengthy ones.",
     {"Long(lengthy)"}},
    {"title case, upper case, lower case", R"(rule: { [title] [upper] } = X;
rule: { [lower, length: 3..] [!lower] } = Y;)", "We met Anna at IBM and Bob OK.",
     {"Y(met Anna)", "Y(and Bob)", "X(Bob OK)"}},
    {"looks like a number, an e-mail address, a web address",
     "rule: { [like_number] } = N;\nrule: { [like_email] } = Mail;\nrule: { [like_url] } = Url;",
     "Ten people sent 1,000 notes to bob@example.org via www.example.com/a today.",
     {"N(Ten)", "N(1,000)", "Mail(bob@example.org)", "Url(www.example.com/a)"}},
    {"a part of speech among several in a token test", R"(rule: { [pos: { Adj, Num }] (Noun) } = X;)",
     "Two dogs saw red cars.", {"X(Two dogs)", "X(red cars)"}},
    // Negation and the wildcard.
    {"a token that is not a literal", R"(rule: { "very" !"very" } = V;)", "very good and very very bad.",
     {"V(very good)", "V(very bad)"}},
    {"a token that meets no condition of a negated test", R"(rule: { "very" ![punct] } = V;)",
     "It was very good, very, very bad.", {"V(very good)", "V(very bad)"}},
    {"a token that is none of the alternatives", R"(rule: { (Det) !( "dog" | (Adj) )+ } = X;)",
     "The cat and a big dog.", {"X(The cat and a)"}},
    {"a token outside a concept", "lexicon: { Paris } = City;\nrule: { \"in\" { !City } = Place } = In;",
     "We live in Paris and work in Rome.", {"City(Paris)", "In(in Rome)", "Place(Rome)"}},
    {"the wildcard is any one token", R"(rule: { "from" _ "to" } = Span;)", "from Paris to Rome, from here on.",
     {"Span(from Paris to)"}},
    // Bounded repetition.
    {"{n,m} takes as many as it can", R"(rule: { (Prop){2,3} } = Name;)",
     "We met John Ronald Reuel Tolkien Smith there.", {"Name(John Ronald Reuel)", "Name(Tolkien Smith)"}},
    {"{n} exactly, {n,} at least, {,m} at most",
     "rule: { \"a\"{2} } = Two;\nrule: { \"b\"{3,} } = Three;\nrule: { \"c\"{,2} \"d\" } = D;",
     "a a a b b b b c c c d", {"Two(a a)", "Three(b b b b)", "D(c c d)"}},
    // Conditions on a concept's attributes.
    {"a concept with an attribute, or without it",
     "lexicon: { Zürich, Geneva } = City(country: \"CH\");\nlexicon: { Paris } = City(country: \"FR\");\n"
     "rule: { City(country: \"CH\") } = Swiss;\nrule: { City(!country: { \"CH\", \"DE\" }) } = Foreign;",
     "From Paris to Geneva.",
     {"City(Paris){country=FR}", "Foreign(Paris)", "City(Geneva){country=CH}", "Swiss(Geneva)"}},
    // Context that is not part of the match.
    {"context before", R"(rule: < "Dr." > { (Prop)+ } = Name;)", "We saw Dr. John Smith and John Brown.",
     {"Name(John Smith)"}},
    {"context after", R"(rule: { (Prop)+ } = Speaker < [lemma: "say"] >;)", "John Smith said hello to Mary Jones.",
     {"Speaker(John Smith)"}},
    {"context of concepts and alternatives, before and after",
     "lexicon: { Paris } = City;\nrule: < City ( \",\" | \"in\" )? > { /[0-9]{5}/ } = Zip < !(Num) >;",
     "Paris 75001 and 12345 or Paris, 75002 3.", {"City(Paris)", "Zip(75001)", "City(Paris)"}},
    // All matches.
    {"a rule of all matches reports overlapping ones", R"(rule all: { (Prop) (Prop) } = Pair;)",
     "We saw Alpha Beta Gamma Delta.", {"Pair(Alpha Beta)", "Pair(Beta Gamma)", "Pair(Gamma Delta)"}},
};

}  // namespace

// EXPECT and not ASSERT, so a failing case does not stop the ones after it. The message prints
// rules and text, because the line number is the same for all cases.
TEST(Rules, MatchRealSentences) {
    for (const Case& c : cases)
        EXPECT_EQ(annotate(c.rules, c.text), c.expected) << c.what << "\nrules: " << c.rules << "\ntext: " << c.text;
}

// Applying the same set again to a document that already has its concepts must change nothing.
TEST(Rules, ProcessingTwiceAddsNothingTwice) {
    const auto set = compile("lexicon: { Geneva } = City(country: \"CH\");\n"
                             "rule: { \"in\" City } = Place;\nrule: { (Prop)+ \"Inc\" } = Company;");
    auto document = analyse("Shares of Acme Inc rose in Geneva.");
    Recorder actions;
    // The return value counts the concepts that were added: one City, one Place and one Company.
    EXPECT_EQ(apply_rules(*set, *document, actions), 3u);
    const auto first = annotations(*document);
    EXPECT_EQ(first, (std::vector<std::string>{"Company(Acme Inc)", "Place(in Geneva)", "City(Geneva){country=CH}"}));
    // Every match of the second run finds its concept in place, so the count is 0.
    EXPECT_EQ(apply_rules(*set, *document, actions), 0u);
    EXPECT_EQ(annotations(*document), first);
    // Counts the slots, flagged ones included, so this also rules out that the second run removed
    // concepts and placed them anew.
    EXPECT_EQ(document->concepts.size(), 3u);
}

// A concept that did not come from a rule is found by name and span, and is completed instead of
// doubled.
TEST(Rules, AnExistingConceptIsReusedAndGetsTheRulesAttributes) {
    auto document = analyse("We live in Geneva.");
    // Tokens count from 0 and the last one is inclusive: We is 0, live 1, in 2 and Geneva 3.
    document->add_concept(3, 3, "City");
    Recorder actions;
    // Returns 0 although the attribute is new, since only added concepts count. The compiled set
    // is a temporary that lives until the end of this statement, long enough for the call.
    EXPECT_EQ(apply_rules(*compile("lexicon: { Geneva } = City(country: \"CH\");"), *document, actions), 0u);
    EXPECT_EQ(annotations(*document), std::vector<std::string>{"City(Geneva){country=CH}"});
}

// A target's attributes go onto the concept it places, few or many: a name the concept has
// takes the new value in its place, new names go last in order, and of a name given twice
// the value given last counts.
TEST(Rules, ATargetsAttributesMergeIntoTheConceptsFewOrMany) {
    // Makes the attribute names k0, k1 and so on, so that an index stands for a name in the loops
    // below.
    const auto key = [](int i) {
        std::string name = "k";
        name += std::to_string(i);
        return name;
    };
    // The same merge with a short and a long list must give the same kind of result, in the same
    // order.
    for (const int n : {4, 40}) {
        auto document = analyse("We live in Geneva.");
        // Kept as an index, so it stays usable even if the list of concepts grows.
        const uint32_t city = document->add_concept(3, 3, "City");
        // The concept starts with k0 to k(n-1), all with the value "old".
        for (int i = 0; i < n; ++i) document->concepts[city].attributes.emplace_back(key(i), "old");
        std::string given;
        // Half of these names are on the concept already and half are new. For n = 4 the target
        // gives k2 to k5, while the concept has k0 to k3.
        for (int i = n / 2; i < n / 2 + n; ++i) given += key(i) + ": \"new\", ";
        // Then two names are given a second time, one that the concept had and one that is new:
        // for n = 4, k3 and k5.
        given += key(n / 2 + 1) + ": \"again\", ";
        // No comma after the last attribute, since the language refuses one before the closing
        // parenthesis.
        given += key(n + 1) + ": \"again\"";
        Recorder actions;
        apply_rules(*compile("lexicon: { Geneva } = City(" + given + ");"), *document, actions);
        std::vector<std::pair<std::string, std::string>> expected;
        // For n = 4 this expects k0 and k1 old, k2 new, k3 again, k4 new and k5 again: the old
        // names keep their places and the new ones follow in the order given.
        for (int i = 0; i < n / 2 + n; ++i)
            expected.emplace_back(key(i), i < n / 2 ? "old" : i == n / 2 + 1 || i == n + 1 ? "again" : "new");
        // The target must have found the existing City; a second concept would mean that the
        // attributes went elsewhere.
        ASSERT_EQ(document->concepts.size(), 1u);
        EXPECT_EQ(document->concepts[city].attributes, expected) << n << " attributes";
    }
}

// Token indices run through the whole document and do not start again with each sentence. "Bob
// came" would fit the verb part as well, but has no Name on it, so it gives no Event.
TEST(Rules, ConceptsOfEverySentenceAreSeen) {
    auto document = analyse("Bob came. Then Alice came. Then Carol left.");
    document->add_concept(4, 4, "Name");   // Alice, in the second sentence
    document->add_concept(8, 8, "Name");   // Carol, in the third
    Recorder actions;
    apply_rules(*compile("rule: { Name (Verb) } = Event;"), *document, actions);
    EXPECT_EQ(annotations(*document),
              (std::vector<std::string>{"Event(Alice came)", "Name(Alice)", "Event(Carol left)", "Name(Carol)"}));
}

// Checks the order of the actions, the concepts each one is given, and the name a concept gets
// when its target is only a function.
TEST(Rules, PythonTargetsCallTheirActionWithTheMatchsConcepts) {
    const auto set = compile("rule: { \"silly\" { \"person\" } = ::python::jokes::silly_person } = rule_context;\n"
                             "rule: \"a\" { (Noun) } = ::python::pkg.mod::noun;\n"
                             "lexicon: { Geneva } = ::python::places::city;");
    auto document = analyse("A silly person saw a dog in Geneva.");
    Recorder actions;
    apply_rules(*set, *document, actions);
    // The lexicon's action comes first although it is written last, then those of the rules in
    // file order. For a lexicon, the rule concept is the entry's own concept. The second rule has
    // no capture around its Python one, so its line names no rule concept.
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{
                  "places::city at test.rules:3 (lexicon) capture city(Geneva) rule city(Geneva)",
                  "jokes::silly_person at test.rules:1 capture silly_person(person) rule rule_context(silly person)",
                  "pkg.mod::noun at test.rules:2 capture noun(dog)"}));
    // A target that is only a function names its concept after the function, without the module:
    // pkg.mod::noun gives noun.
    EXPECT_EQ(annotations(*document),
              (std::vector<std::string>{"rule_context(silly person)", "silly_person(person)", "noun(dog)", "city(Geneva)"}));
}

// With "via", the name and the attributes come from the target and the function only supplies the
// action. The quoted "version" is needed for a match but lies outside the capture, so the concept
// covers 2.4.1 alone.
TEST(Rules, APythonTargetNamesItsConceptWhenAskedTo) {
    const auto set = compile("rule: \"version\" { /[0-9.]+/ } = Version(kind: \"release\") via ::python::m::check;");
    auto document = analyse("Install version 2.4.1 today.");
    Recorder actions;
    apply_rules(*set, *document, actions);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"m::check at test.rules:1 capture Version(2.4.1)"}));
    EXPECT_EQ(annotations(*document), (std::vector<std::string>{"Version(2.4.1){kind=release}"}));
}

// Only the concept of the capture depends on the answer; the one of the capture around it stays.
TEST(Rules, AnActionAnsweringFalseRemovesItsCaptureConcept) {
    const auto set = compile("rule: { \"silly\" { \"person\" } = ::python::jokes::silly_person } = rule_context;");
    auto document = analyse("A silly person came.");
    Recorder actions;
    // Set before the rules are applied, as the runner is asked while they run.
    actions.keep = false;
    apply_rules(*set, *document, actions);
    // The action does run once, so the concept is missing because of the answer and not because
    // nothing matched.
    EXPECT_EQ(actions.calls.size(), 1u);
    EXPECT_EQ(annotations(*document), std::vector<std::string>{"rule_context(silly person)"});
    // The outer capture is placed first and has index 0, so the inner one is at 1. Its slot is
    // still there and carries the flag.
    EXPECT_TRUE(document->concepts[1].deleted);
}

// An action that adds a concept: the rules after it see it, as they see any other.
TEST(Rules, ConceptsAddedByAnActionAreSeenByLaterRules) {
    // Places a second concept over the tokens of the capture, in the middle of apply_rules.
    class Adder : public ActionRunner {
    public:
        bool run(Document& d, const RuleAction& a) override {
            d.add_concept(d.concepts[a.capture_concept].first_token, d.concepts[a.capture_concept].last_token, "Added");
            return true;
        }
    } adder;
    // No rule here has Added as its target, so the second rule can match only if it sees what the
    // first rule's action put into the document.
    const auto set = compile("rule: { (Num) } = ::python::m::f;\nrule: { Added \"euros\" } = Money;");
    auto document = analyse("It costs 12 euros.");
    apply_rules(*set, *document, adder);
    // f and Added cover the same token and stand in the order they were placed; Money comes before
    // both because it is longer.
    EXPECT_EQ(annotations(*document), (std::vector<std::string>{"Money(12 euros)", "f(12)", "Added(12)"}));
}

// Patterns that a backtracking matcher would take exponential time over: the matcher
// follows all paths at once, so a long sentence is done in one pass.
TEST(Rules, NestedQuantifiersOverALongSentence) {
    // One sentence with a run of 3000 proper nouns and no "Inc" in it.
    std::string text = "We saw";
    for (int i = 0; i < 3000; ++i) text += " Alpha";
    text += " today.";
    auto document = analyse(text);
    Recorder actions;
    // The first rule can split the run among its nested stars in countless ways and fails in all
    // of them for want of "Inc". The second can divide the run into ones and twos just as freely,
    // but has to report a single longest match.
    apply_rules(*compile("rule: { ((Prop)* (Prop)*)* \"Inc\" } = Company;\nrule: { ((Prop) | (Prop) (Prop))+ } = Names;"),
                *document, actions);
    // One annotation in all: no Company, and one Names instead of many short ones.
    EXPECT_EQ(annotations(*document).size(), 1u);
    EXPECT_EQ(document->concepts[0].uri, "Names");
    // The last token is inclusive, so a difference of 2999 means that all 3000 tokens are covered.
    EXPECT_EQ(document->concepts[0].last_token - document->concepts[0].first_token, 2999u);
}

namespace {

// Takes the rules through a compiled file on disk, as a real domain would go, instead of handing
// the set over in memory. The file has a fixed name, so each call writes over the one before.
std::shared_ptr<const LoadedDomain> loaded(const std::string& rules) {
    const auto file = (std::filesystem::temp_directory_path() / "kelvra-test-jokes.kdom").string();
    // The rules are passed as text under the option "rules", and messages about them then use that
    // word as the file name, as in rules:1.
    compile_domain({{"rules", rules}, {"output", file}});
    return LoadedDomain::read("jokes", file);
}

// An analysed text wrapped as a result with empty facts, which is what process_with_domain works
// on.
std::shared_ptr<AnalysisResult> result_of(const std::string& text) {
    return std::make_shared<AnalysisResult>(analyse(text), AnalysisFacts{});
}

// The messages tested below name the rule as rules:1 and the lexicon as rules:2, so the two
// statements have to stay on these lines.
const char* const joke_rules =
    "rule: { \"silly\" { \"person\" } = ::python::jokes::silly_person } = rule_context;\n"
    "lexicon: { clown } = ::python::jokes::clown;";

}  // namespace

// The hook runs with the result's lock let go: it can read the result, as Python code
// called from it may, and so can any other thread meanwhile.
TEST(ProcessWithDomain, TheHookRunsWithoutTheResultsLock) {
    const auto domain = loaded(joke_rules);
    const auto result = result_of("A silly person met a clown.");
    std::vector<std::string> seen;
    // The expectations sit inside the hook, because the call and its references are handed over
    // only while it runs.
    process_with_domain(*domain, *result, [&](const ActionCall& call) {
        // Compares addresses and not text: the hook gets a reference to the domain's own name, not
        // a copy.
        EXPECT_EQ(&call.domain_name, &domain->name());
        EXPECT_EQ(call.document, result->document());
        // Reading the JSON takes the result's lock. If process_with_domain still held it, this
        // line would block instead of returning, since a std::mutex cannot be locked twice by one
        // thread.
        seen.push_back(call.action.target.function + " sees " + std::to_string(result->json().size() > 0) +
                       " " + call.document->concepts[call.action.capture_concept].uri);
        // Answers false for the clown only, so its concept is removed while the one of the other
        // action stays.
        return call.action.target.function != "clown";
    });
    // The lexicon's action runs first, although it is on the second line and its word comes later
    // in the text.
    EXPECT_EQ(seen, (std::vector<std::string>{"clown sees 1 clown", "silly_person sees 1 silly_person"}));
    EXPECT_EQ(annotations(*result->document()),
              (std::vector<std::string>{"rule_context(silly person)", "silly_person(person)"}));
}

// Two kinds of failure: no hook to run an action, and a document that was exchanged while the hook
// ran.
TEST(ProcessWithDomain, FailuresOfPythonTargets) {
    const auto domain = loaded(joke_rules);
    struct Row {
        const char* text;
        const char* message;
    };
    // Each text sets off just one of the two statements, so each message can be traced to one of
    // them.
    const Row rows[] = {
        {"A silly person came.", "rule at rules:1 calls the Python function jokes::silly_person, but no "
                                 "Python plug-in runs rule actions here"},
        {"A clown came.", "lexicon at rules:2 calls the Python function jokes::clown, but no Python plug-in "
                          "runs rule actions here"},
    };
    for (const Row& row : rows) {
        // A new result for each row, so concepts left by the failed run before it play no part.
        const auto result = result_of(row.text);
        try {
            // Without a hook the call succeeds only as long as no Python target matches; here one
            // does, so it must throw.
            process_with_domain(*domain, *result);
            ADD_FAILURE() << row.text;
        } catch (const ApiError& e) {
            EXPECT_EQ(e.code(), runtime_failure);
            // The whole message is compared, because it has to name the statement, its line and
            // the function.
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    // A result analysed again while the hook ran: the work on the old document is refused.
    const auto result = result_of("A silly person came.");
    try {
        process_with_domain(*domain, *result, [&](const ActionCall&) {
            // Possible from within the hook only because the lock is let go. The new document is
            // built with the result's own guard, so it works under the same mutex as the one it
            // replaces.
            result->replace(analyse("A silly person came.", result->guard()), AnalysisFacts{});
            // Answering true does not save the run: after the hook returns, the exchanged document
            // is noticed and the call throws.
            return true;
        });
        ADD_FAILURE() << "processed";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code(), runtime_failure);
        EXPECT_STREQ(e.what(), "the result was analysed again while a domain was annotating it; process it again");
    }
    // What the first pass placed went over to the new document, and is reused.
    EXPECT_EQ(process_with_domain(*domain, *result, [](const ActionCall&) { return true; }), 0u);
    // Both concepts were in the old document before the hook was called. They appear once each, so
    // the second run neither lost nor doubled them.
    EXPECT_EQ(annotations(*result->document()),
              (std::vector<std::string>{"rule_context(silly person)", "silly_person(person)"}));
}
