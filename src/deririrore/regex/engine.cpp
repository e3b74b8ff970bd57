#include "deririrore/regex/engine.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "deririrore/regex/automaton_gauge.hpp"
#include "deririrore/regex/charset.hpp"
#include "deririrore/regex/class_run.hpp"
#include "deririrore/regex/known_texts.hpp"
#include "deririrore/regex/parser.hpp"
#include "deririrore/value/thread_state.hpp"

namespace deririrore::regex {

// How the automaton's states grow on a pattern with ambiguous copies, in units of the finder's
// program size: a state after i characters holds at most `rest` positions outside those copies, and
// `growth` positions more per character read (each copy taking at least one character, at most i + 1
// copies are open at once); saturated where a copy may take none, so that all may be open at once.
struct AmbiguousCopies {
    bool found = false;
    uint64_t growth = 0;
    uint64_t copies_size = 0;
    uint64_t total_size = 0;
};

namespace {
// What the automata compiled on first need (Program::handover) hold in all, over every pattern of the
// process (their instructions as a size limit counts them): past it, no more are compiled, and the
// texts that would need one are cut short, so that exchanges reaching hundreds of large patterns do
// not hold gigabytes.
constexpr uint64_t kDeferredBytesLimit = uint64_t{256} << 20;
std::atomic<uint64_t> deferred_bytes_total{0};
std::atomic<uint64_t> automata_made_total{0};
// The machine's programs up to this size get their JIT code when compiled (a fraction of a millisecond);
// larger ones (a host name's 252 copied labels: 18 KB) on their first search, charged one step per
// kJitBytesPerStep bytes of the program, about what making it takes.
constexpr size_t kEagerJitBytes = 16384;
constexpr uint64_t kJitBytesPerStep = 64;
}  // namespace

// One compiled pattern, whichever way it runs: a scan over one class, the automaton, or the
// backtracking machine.
struct Program {
    std::optional<detail::ClassRun> run;
    // Answers in place of the automaton, which is compiled all the same so that every limit and
    // refusal stays the engine's; never in place of the backtracking machine, whose limits may stop
    // a match that the chain would finish.
    std::optional<detail::ClassChain> chain;
    std::unique_ptr<re2::RE2> re;
    // The machine's program. Its JIT code, which takes some milliseconds and a few times the program's
    // size to make for a large one, is made on the first search of a program larger than kEagerJitBytes
    // that can pay for it, into a copy (`jitted`, which searches read once set; `code` itself where
    // the JIT failed), so that no search reads a program while it is being changed. Until then the
    // interpreter runs `code` under the same limits.
    pcre2_code* code = nullptr;
    mutable std::atomic<const pcre2_code*> jitted{nullptr};
    mutable std::mutex jit_mutex;
    uint64_t match_limit = kDefaultBacktrackLimit;
    // The machine's match limit counts its backtracking, not the text a look-around or a
    // back-reference reads at each of its steps: a pattern with `scanning_items` such items has a
    // second program, `counted`, which reports each item it tries (with where it stands), so that
    // a search is charged the items and the distance they moved.
    // The counted program is compiled on a search's first need, from `counted_text` (null when the
    // machine cannot take it: the quiet program's reruns are then charged as if each item read the
    // whole text). A moved byte costs `byte_units`: more where a scanning item tests a class of
    // many ranges against each character.
    uint64_t scanning_items = 0;
    uint64_t byte_units = 1;
    // scanning_items * byte_units, what one unit of the limit may read per byte of the text (0 where
    // none scans); and whether a unit may read more than a byte at all (items that scan, or starts
    // that each get the limit afresh): set with those.
    uint64_t scan_units = 0;
    bool weighed = false;
    bool backrefs = false;
    bool fold_backrefs = false;  // a back-reference ignores case
    std::string counted_text;
    mutable std::once_flag counted_once;
    mutable pcre2_code* counted = nullptr;
    // An unanchored program is searched from every start, each under a match limit of its own: a
    // run's limit is divided among the starts.
    bool unanchored = false;
    // A pattern of `^` and look-aheads, a rest, and look-behinds and `$`, none of whose parts looks
    // around or refers back, holds exactly where each look-around's automaton matches (at the start
    // for a look-ahead, ending at the end for a look-behind; or, negated, does not) and the rest's
    // does: where the machine's first run stops (backtracking inside a look-ahead may take the whole
    // match limit on a short value; an unanchored search divides its limit among the starts), the
    // automata answer in time linear in the text. The machine answers first, as one search of its
    // costs less than several of the automata on a short text; the counted program, where there is
    // one, next, within what the automata would be charged. Their texts are written with the program
    // (`split_estimate` the instructions they may compile to), and compiled by the first call that
    // can pay for their compile, which is charged what it made (`split_parts`, empty where one will
    // not compile). Each is an automaton's program of its own, whose searches are measured and
    // charged as any automaton's, from the part as written (`source`, empty where its text is not
    // the one written for the automaton: such a part is charged its static bound).
    struct SplitText {
        std::string text;
        std::string source;
        bool negated = false;
    };
    struct SplitPart {
        std::unique_ptr<Program> automaton;
        bool negated = false;
    };
    std::vector<SplitText> split_texts;
    uint64_t split_estimate = 0;
    std::optional<uint64_t> split_size_limit;
    std::optional<uint64_t> split_dfa_size_limit;
    mutable std::mutex split_mutex;
    mutable std::atomic<bool> split_compiled{false};
    mutable std::vector<SplitPart> split_parts;
    mutable uint64_t split_size = 0;
    // Both engines hold a pattern on which the automaton may take seconds for one text: the machine
    // answers first, within its first run's limit (where an ordinary search ends); past it the
    // automaton answers the texts whose measured work stays within what the call has left, and the
    // others end with the machine's engine error.
    bool machine_first = false;
    // The automaton, compiled with the program, answers alone (set once built; never for a deferred
    // automaton, whose fields its compile writes while other searches may run).
    bool automaton_at_once = false;
    // Such a pattern whose automaton is larger than a first compile is given: it is compiled on the
    // first text that the machine's first run leaves open, within what that text's call has left
    // (up to the engine's own limits), and charged to it. So is an automaton that answers alone and
    // is larger than kEagerAutomatonBudget (`deferred`), on the first text it answers: a text whose
    // call cannot pay for the compile, or whose automaton the engine refuses then, is cut short.
    struct Handover {
        std::optional<uint64_t> size_limit;
        std::optional<uint64_t> dfa_size_limit;
        AmbiguousCopies copies;
    };
    std::optional<Handover> handover;
    mutable std::mutex handover_mutex;
    mutable std::atomic<bool> handed_over{false};
    // The compile's price in a call's steps (its instructions and its time beyond them), weighed on the
    // first need (0 until then; written under handover_mutex), and what the pattern's texts have paid
    // toward it: the steps their calls spent on roads the automaton would have spared (the looser walk,
    // the machine's runs) and what a call cut for want of the compile had left. Once paid, the
    // automaton is made, so that a pattern whose compile no one call can pay for answers later calls,
    // and texts walked one by one cost at most about twice what the cheaper of the two roads would have.
    mutable std::atomic<uint64_t> handover_price{0};
    mutable std::atomic<uint64_t> handover_paid{0};
    // A machine-first pattern's automaton is made: it answers first where its static bound holds.
    mutable std::atomic<bool> automaton_first{false};
    // The price of a compile that will never be made: beyond the engine's limits, or longer than a
    // process gives one pattern. Its texts are cut by the machine's limit, and tested on their face.
    static constexpr uint64_t kNeverMade = UINT64_MAX;
    // Whether the texts may have paid for it: its price, or where it is not weighed yet the least a
    // deferred compile costs (it is weighed then).
    bool automaton_paid() const noexcept;
    // The automaton those texts bought, where they did.
    const re2::RE2* bought_automaton(EngineWork& work) const {
        return automaton_paid() ? handover_automaton(work, false) : nullptr;
    }
    // Whether a text is tested on its face before the automaton is made, or the gauge's pass over every
    // state (see face_first).
    bool face_first = false;
    // Elsewhere, where the automaton is deferred and copies parts of its pattern, the lengths' test
    // alone (a pass over the characters), made with the program from the pattern at hand.
    std::unique_ptr<detail::LooseGauge> face_lengths;
    // What the programs it made on first need count in deferred_bytes_total.
    mutable std::atomic<uint64_t> held_bytes{0};
    void hold(uint64_t bytes) const {
        held_bytes.fetch_add(bytes, std::memory_order_relaxed);
        deferred_bytes_total.fetch_add(bytes, std::memory_order_relaxed);
    }
    bool deferred() const noexcept { return handover && !machine_first; }
    // The automaton's state sizes, in its instructions: at most `automaton_size`, and at most
    // `automaton_rest` plus `automaton_growth` per character read (growth is known only where the
    // machine answers first; elsewhere the rest is the whole program).
    uint64_t automaton_size = 0;
    uint64_t automaton_rest = 0;
    uint64_t automaton_growth = 0;
    // The longest text those sizes keep within kAutomatonWorkLimit.
    uint64_t automaton_direct = 0;
    // Whether the automaton's memory leaves its lazy states room to start (see dfa_starts): where it
    // does not, each search steps every position it holds at every byte, cached nowhere, which the
    // gauge (a model of those cached states) does not measure.
    bool states_start = true;
    // A text whose work these sizes cannot bound is measured by the gauge, built on first need from
    // the pattern as written (null when its program is too large: such texts are then cut short).
    std::string pattern;
    mutable std::once_flag gauge_once;
    mutable std::unique_ptr<detail::AutomatonGauge> gauge;
    // The gauge counts a class as one position where the automaton counts its instructions: this
    // many of those per position, found when the gauge is built.
    mutable uint64_t gauge_scale = 1;
    // What the states of every text cost, found with the gauge on the first text whose walk could
    // cost more than finding it; read once `bound_ready`.
    mutable std::once_flag bound_once;
    mutable std::atomic<bool> bound_ready{false};
    mutable detail::AutomatonGauge::Bound bound;
    // The first test of a long text whose walk grows past a small multiple of it (see LooseGauge),
    // built on first need from the pattern as written.
    mutable std::once_flag loose_once;
    mutable std::unique_ptr<detail::LooseGauge> loose;
    // The pattern as written, for that test, where the machine alone takes it (look-arounds or
    // back-references), and `pattern` is empty.
    std::string looser_source;
    // What the roads past the automaton's unmeasured search and the machine's first run learnt of long
    // texts: a verdict, or that the face tests refuse nothing.
    detail::KnownTexts known;
    uint64_t automaton_cache = 0;
    // Set aside by a thread before the automaton searches (see automaton_match).
    size_t match_reserve = 0;

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (code != nullptr) pcre2_code_free(code);
        if (counted != nullptr) pcre2_code_free(counted);
        const pcre2_code* made = jitted.load(std::memory_order_relaxed);
        if (made != nullptr && made != code) pcre2_code_free(const_cast<pcre2_code*>(made));
        deferred_bytes_total.fetch_sub(held_bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    // The machine's program, compiled where it is small (see `code`).
    void set_machine(pcre2_code* program);
    // Without a call's work, a pattern whose automaton answers alone and is larger than that work may
    // make (see kUncountedEngineSteps) ends with the match limit's error until a search within a call's
    // work has made it.
    BacktrackingMatch match(std::string_view text) const {
        EngineWork uncounted;
        return match(text, uncounted, false);
    }
    BacktrackingMatch match(std::string_view text, EngineWork& work, bool pays = true) const;
    // What is left comes in a register, and only a search that measured its work or was stopped tells
    // `call` (see settled): most searches store nothing.
    BacktrackingMatch search(std::string_view text, uint64_t allowed, SearchCall call) const {
        if (run) return {run->is_match(text) ? MatchOutcome::Matched : MatchOutcome::NotMatched};
        if (chain) return {chain->is_match(text) ? MatchOutcome::Matched : MatchOutcome::NotMatched};
        if (automaton_at_once) {
            // Most texts: the automaton alone, unmeasured, within its static bound where the call has
            // at least that much left (a call of any size has it for every such text).
            if (answers_unmeasured(text.size(), allowed)) return automaton_match(text);
            return automaton_search(text, allowed, call);
        }
        if (deferred()) return deferred_search(text, allowed, call);
        return machine_search(text, allowed, call);
    }
    void set_automaton(std::unique_ptr<re2::RE2> automaton, uint64_t memory, std::string_view source);
    void set_automaton_growth(const AmbiguousCopies& copies);

private:
    // The automaton's work on a text: states built (at most one per character), each of the size
    // it may reach by then.
    uint64_t automaton_work(uint64_t length) const;
    // Whether `left` steps, fewer than kUncountedEngineSteps, pay the automaton's static bound on a
    // text of `length` (at most kAutomatonWorkLimit: any call with more pays it).
    bool within_static_bound(uint64_t length, uint64_t left) const {
        return automaton_work(length) <= left * kPositionsPerStep;
    }
    // Whether the automaton runs the text unmeasured: within its static bound, and a call with `left`
    // steps pays that bound.
    [[gnu::always_inline]] bool answers_unmeasured(uint64_t length, uint64_t left) const {
        return length <= automaton_direct && (left >= kUncountedEngineSteps || within_static_bound(length, left));
    }
    // Whether the work of answering the text stays within what `work` allows, adding it to what it
    // spent: the gauge's walk (the states it built that no text built before), and where that walk
    // could not answer the text, the automaton's search besides. Where the walk answered the text
    // exactly, its answer comes with it, and the automaton need not search the text.
    struct Measured {
        bool affordable = false;
        std::optional<bool> matched;
        bool learnt = false;  // the face tests or the walk told it: worth keeping for the text
    };
    Measured measured_affordable(std::string_view text, EngineWork& work) const;
    // Whether the pattern refuses the text by its length or by the looser pattern's walk, charged
    // what that walk built.
    bool loose_refuses(std::string_view text, EngineWork& work, bool lengths_tested = false) const;
    // The same with the verdict those tests tell where the pattern is one counted part (see
    // LooseGauge::exact_): false refused, true matched, none where they do not tell.
    std::optional<bool> loose_verdict(std::string_view text, EngineWork& work, bool lengths_tested = false) const;
    // That verdict before the automaton is made, where the pattern's face is tested first.
    std::optional<BacktrackingMatch> face_answer(std::string_view text, EngineWork& work) const;
    const detail::LooseGauge* loose_gauge() const;
    // The same by the text's lengths alone, which walks nothing.
    bool refuses_length(std::string_view text) const;
    // The verdict kept for a long text by an earlier search (see `known`), and keeping one.
    std::optional<BacktrackingMatch> known_answer(std::string_view text) const;
    BacktrackingMatch learnt(std::string_view text, BacktrackingMatch m) const;
    BacktrackingMatch measured_match(const Measured& measured, std::string_view text) const;
    // The automaton's answer where what the call has left pays for it: its work measured, or its
    // static bound where the gauge cannot read the pattern or counted more than that bound.
    std::optional<BacktrackingMatch> automaton_answer(std::string_view text, EngineWork& work) const;
    // The automaton a machine-first pattern hands its open texts to, compiled on first need (null
    // where it cannot be, or the call cannot pay for its compile: with `pays_left`, the call then pays
    // what it has left toward it).
    const re2::RE2* handover_automaton(EngineWork& work, bool pays_left) const;
    // Adds to what the texts paid toward that compile the steps a road it would have spared took.
    void pay_toward_automaton(const EngineWork& work, uint64_t steps) const;
    void set_automaton_direct();
    [[gnu::always_inline]] inline BacktrackingMatch automaton_match(std::string_view text) const;
    [[gnu::noinline]] BacktrackingMatch automaton_match_reserving(std::string_view text) const;
    [[gnu::noinline]] BacktrackingMatch automaton_run(std::string_view text) const;
    // The machine's search, charged beyond its first run (see kMachineFirstLimit): that run, which
    // measures nothing, and where an engine error ends it, what comes after (machine_search_on).
    [[gnu::noinline]] BacktrackingMatch machine_search(std::string_view text, uint64_t allowed, SearchCall call) const;
    // A machine-first text the first run answered pays that run toward the automaton.
    [[gnu::noinline]] void pay_first_run(uint64_t length, uint64_t allowed, SearchCall call) const;
    [[gnu::noinline]] BacktrackingMatch machine_search_on(std::string_view text, uint64_t limit,
                                                          BacktrackingMatch first, uint64_t allowed,
                                                          SearchCall call) const;
    // A search the machine's first run stopped: a machine-first text handed to the automaton, or
    // answered by `split_parts`' automata where the call pays for them, else by the counted program
    // or the machine's reruns.
    BacktrackingMatch machine_stopped(std::string_view text, uint64_t limit, BacktrackingMatch stopped,
                                      EngineWork& work) const;
    // The same, without what earlier searches learnt of the text.
    BacktrackingMatch machine_open(std::string_view text, uint64_t limit, BacktrackingMatch stopped,
                                   EngineWork& work) const;
    [[gnu::noinline]] BacktrackingMatch machine_rerun(std::string_view text, uint64_t limit, uint64_t weight,
                                                      BacktrackingMatch stopped, EngineWork& work) const;
    // What one unit of the quiet program's match limit may cost at most, in eighths of a unit: an
    // item that scans reads up to the whole text, and an unanchored search runs once per start.
    [[gnu::always_inline]] inline uint64_t unit_weight(uint64_t length) const;
    // The limit of the machine's first run on a text of `length` bytes, which the text's reading pays;
    // and that run's limit in the program's units (fewer where one may read more than a byte).
    [[gnu::always_inline]] inline uint64_t first_limit(uint64_t length) const;
    [[gnu::always_inline]] inline uint64_t first_run_limit(uint64_t length) const;
    const pcre2_code* counted_program() const;
    // The machine's program to search with: its JIT code where made (see `code`).
    [[gnu::always_inline]] inline const pcre2_code* machine(EngineWork& work) const {
        if (const pcre2_code* ready = jitted.load(std::memory_order_acquire)) [[likely]]
            return ready;
        return machine_jit(work);
    }
    [[gnu::noinline]] const pcre2_code* machine_jit(EngineWork& work) const;
    // A search whose program has no JIT code yet: made where the call can pay for it.
    [[gnu::noinline]] BacktrackingMatch machine_search_unjitted(std::string_view text, uint64_t limit, uint64_t allowed,
                                                                SearchCall call) const;
    [[gnu::always_inline]] inline BacktrackingMatch machine_run(const pcre2_code* program, std::string_view text,
                                                                uint64_t limit) const;
    // Within at most `most` of the call's steps, where given.
    [[gnu::noinline]] BacktrackingMatch counted_match(std::string_view text, EngineWork& work, bool first_run_taken,
                                                      uint64_t most = std::numeric_limits<uint64_t>::max()) const;
    // The counted program (in place of the machine's first run, or after it): within a small multiple
    // of the text first, and where that does not end it and the pattern does not refuse the text on
    // its face, within what the call has left.
    [[gnu::noinline]] BacktrackingMatch counted_first(std::string_view text, EngineWork& work,
                                                      bool first_run_taken) const;
    // What the split's search of `length` bytes may cost at most, in a call's steps, its compile
    // included where it is still to be made.
    uint64_t split_bound(uint64_t length) const;
    // The split's automata, compiled where the call can pay for their compile; false where they
    // cannot be had.
    bool split_ready(EngineWork& work) const;
    // The search of `split_parts`' automata; none where the call cannot pay for them.
    std::optional<BacktrackingMatch> split_match(std::string_view text, EngineWork& work) const;
    // The texts of an automaton compiled on first need (`deferred`), that compile charged to the first
    // call that can pay for it.
    [[gnu::noinline]] BacktrackingMatch deferred_search(std::string_view text, uint64_t allowed, SearchCall call) const;
    // The automaton's texts beyond its static bound, measured.
    [[gnu::noinline]] BacktrackingMatch automaton_search(std::string_view text, uint64_t allowed,
                                                         SearchCall call) const;
    // Tells `call` of a search that measured work or that an engine stopped (see SearchCall).
    BacktrackingMatch settled(std::string_view text, BacktrackingMatch m, const EngineWork& work,
                              SearchCall call) const {
        if (work.spent != 0 || m.outcome == MatchOutcome::EngineError)
            call.settle(call.call, this, text, m, work.spent);
        return m;
    }
};

struct AutomatonRegex::Impl : Program {};
struct BacktrackingRegex::Impl : Program {};

struct EngineAccess {
    static std::shared_ptr<const AutomatonRegex> automaton(std::unique_ptr<AutomatonRegex::Impl> impl) {
        return std::shared_ptr<const AutomatonRegex>(new AutomatonRegex(std::move(impl)));
    }
    static std::shared_ptr<const BacktrackingRegex> backtracking(std::unique_ptr<BacktrackingRegex::Impl> impl) {
        return std::shared_ptr<const BacktrackingRegex>(new BacktrackingRegex(std::move(impl)));
    }
};

namespace {

using detail::Analysis;
using detail::AssertionKind;
using detail::GroupKind;
using detail::Node;
using detail::NodeKind;
using detail::Tree;
using Shape = detail::AutomatonShape;

// Emitted engine text above this size is refused as too large.
constexpr size_t kMaxEngineText = 16u << 20;
// Default program budget and lazy-automaton cache of the automaton engine.
constexpr uint64_t kDefaultProgramBudget = 10u << 20;
constexpr uint64_t kDefaultCacheBudget = 2u << 20;
// What one program instruction counts against a configured size limit.
constexpr uint64_t kInstructionBytes = 16;
// What the automaton's compiler may take per byte of the pattern's text (its parse tree, the
// simplified copy and the program's instructions with the compiler's own arrays).
constexpr uint64_t kCompileBytesPerChar = 1024;
// What a compile takes whatever its pattern (the program, its byte map and lists).
constexpr uint64_t kCompileReserveFloor = 1u << 20;
// The largest program, in estimated instructions, that the automaton is asked to build (some
// 60 ms of compile time); beyond it the backtracking machine, which repeats a single character
// without copying it, takes the pattern.
constexpr uint64_t kAutomatonBudget = 100000;
// A program estimated above this many instructions (some 10 ms of compile, about a megabyte held) is
// compiled on the first text that needs it, within what that text's call has left, and charged to it:
// a document of hundreds of large patterns, most of which no exchange reaches, then loads in what
// writing their texts takes, not in gigabytes.
constexpr uint64_t kEagerAutomatonBudget = 4096;
// The work (the positions of the states it builds, in its instructions) below which the automaton
// runs a text unmeasured: building its states costs up to some 20 ns per position, so that such a
// text stays within tens of milliseconds. Beyond it the gauge measures the text against what the
// call has left.
constexpr uint64_t kAutomatonWorkLimit = kUncountedEngineSteps * kPositionsPerStep;
// The gauge builds the states of every text once, so that no text need be read, up to this many
// times the work one text is given: some 30 ms, once per pattern.
constexpr uint64_t kGaugeBudgetFactor = 2;
// The gauge visits a position in some 5 ns (ordinary sentences under a pattern of many counted
// words): a call's step pays for this many, so that a body whose values each build states of their
// own is cut within about a second, and ordinary sentences the automaton answers are not.
constexpr uint64_t kGaugePositionsPerStep = 128;
// A walk that builds more positions than this, and this many per byte of its text, first asks
// whether the text's length or a looser pattern refuses it; that looser walk builds at most as many
// per byte, so that a text the pattern refuses on its face costs a small multiple of reading it.
constexpr uint64_t kLooseTestFrom = 65536;
constexpr uint64_t kLooseTestFromPerByte = 16;
constexpr uint64_t kLooseTestPerByte = 16;
// An automaton of this many instructions per character of its pattern is made only for a text its face
// test leaves open, where that test may refuse a text at all (see face_may_refuse): the test reads
// the counts without copying them, and classes once each.
constexpr uint64_t kFaceFirstCopies = 8;
// Below that, one of this many tests a text's lengths before it is made, where a match spans the text:
// the test's set-up, a pass over the pattern per kind of character, costs less than its compile.
constexpr uint64_t kLengthsFirstCopies = 2;
// The looser walk reads about this many bytes over states it kept (some hundred instructions a byte
// more than the automaton's search) in the time the automaton's compiler takes for one step's
// instructions.
constexpr uint64_t kWalkBytesPerStep = 32;
// The automaton's compiler takes about half a microsecond per instruction it makes: a call's step
// pays for two.
constexpr uint64_t kCompiledInstructionsPerStep = 2;
// The longest compile one pattern's automaton is given, in a call's steps (about half a minute), paid
// over as many calls as it takes; and the least a compile on first need costs.
constexpr uint64_t kMostCompileSteps = uint64_t{1} << 25;
constexpr uint64_t kLeastDeferredPrice = kEagerAutomatonBudget / kCompiledInstructionsPerStep;
// The machine's match limit counts its backtracking (its default, a million, some milliseconds); this
// many of its units are one step of a call's.
constexpr uint64_t kMatchesPerStep = 128;
// The machine's first run, within which an ordinary search ends: a few steps, and per byte of the text
// what the byte earns the call (one step per 8 bytes carried), so that it costs what reading the text
// does. Each run after it may be this many times larger.
constexpr uint64_t kMachineFirstLimit = 512;
constexpr uint64_t kMachineFirstLimitPerByte = kMatchesPerStep / 8;
constexpr uint64_t kMachineLimitGrowth = 16;
// A program that reports its items (Program::counted) is charged in units of one byte that its
// items moved over, and this many for each item tried (a report costs about what eight bytes of a
// scan do); a step of a call's is 512 units, half what kMatchesPerStep items cost, so that a search
// the call cannot pay stops within about the time a search of the quiet program would.
constexpr uint64_t kUnitsPerItem = 8;
constexpr uint64_t kUnitsPerStep = 512;
// n optional copies of one character cost the automaton's compiler as much time as about
// n * n / 256 instructions.
constexpr uint64_t kNestedOptionalDivisor = 256;
// The deepest nesting of optional pieces written for the automaton (see Emitter::nested_optional).
constexpr uint64_t kMaxNestedPieces = 200;
// The machine's compiled patterns are limited to 64 KiB; the estimate leaves the exact verdict to
// it and only stops patterns far beyond.
constexpr uint64_t kMachineLimit = 1u << 16;
constexpr uint64_t kMachineBudget = 4 * kMachineLimit;
// Run-time bounds of the backtracking machine besides the configurable match limit.
constexpr uint32_t kDepthLimit = 1000000;
constexpr uint32_t kHeapLimitKiB = 256u * 1024;
constexpr size_t kJitStackMax = 8u << 20;

RegexError compile_error(std::string detail) { return RegexError(RegexErrorKind::Compile, 0, std::move(detail)); }

RegexError too_large_error() {
    return RegexError(RegexErrorKind::TooLarge, 0,
                      "pattern too large: its compiled form would exceed the size limit of both regex engines");
}

// Saturating, with the processor's carry rather than a division: they run on every search.
inline uint64_t add_sat(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}
inline uint64_t mul_sat(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}
uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// What an automaton's compile costs a call, in its steps: its instructions and its time beyond them.
uint64_t compile_price(uint64_t instructions, uint64_t compile_extra) {
    return std::max<uint64_t>(ceil_div(add_sat(instructions, compile_extra), kCompiledInstructionsPerStep), 1);
}

// The automaton engine builds its lazy states within what its program leaves of two thirds of its
// memory, and starts them only with room for some 20 states of every instruction (its search that
// asks only whether there is a match marks each instruction besides): about this many bytes per
// instruction, counting every instruction as one a state may list. Below that room every search
// falls back on stepping each position at every byte (seconds for a program of a million
// instructions on 8 KiB).
constexpr uint64_t kStateRoomBytesPerInstruction = 416;
bool dfa_starts(uint64_t instructions, uint64_t memory) {
    return mul_sat(instructions, kStateRoomBytesPerInstruction) <= memory / 3 * 2;
}

uint32_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Byte-sequence ranges a code point range of one encoded length splits into.
uint64_t utf8_pieces(char32_t lo, char32_t hi, uint32_t len) {
    for (uint32_t k = 1; k < len; ++k) {
        const char32_t m = (char32_t{1} << (6 * k)) - 1;
        if ((lo & ~m) != (hi & ~m)) {
            if ((lo & m) != 0) return utf8_pieces(lo, lo | m, len) + utf8_pieces((lo | m) + 1, hi, len);
            if ((hi & m) != m) return utf8_pieces(lo, (hi & ~m) - 1, len) + utf8_pieces(hi & ~m, hi, len);
        }
    }
    return 1;
}

// What a code point range costs the automaton: one instruction per byte of each byte-sequence
// range it compiles to.
uint64_t automaton_range_cost(char32_t lo, char32_t hi) {
    static constexpr char32_t kLast[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
    uint64_t total = 0;
    char32_t first = 0;
    for (uint32_t len = 1; len <= 4; ++len) {
        const char32_t l = std::max(lo, first);
        const char32_t h = std::min(hi, kLast[len - 1]);
        if (l <= h) total += len * utf8_pieces(l, h, len);
        first = kLast[len - 1] + 1;
    }
    return total;
}

bool is_single(NodeKind kind) {
    return kind == NodeKind::Literal || kind == NodeKind::Dot || kind == NodeKind::PerlClass ||
           kind == NodeKind::UnicodeClass || kind == NodeKind::Bracketed;
}

// A counted repetition of a group that repeats one character or class, (x{a,b}){c,d}, as the one
// count x{c*a,d*b}, where the lengths each number of copies allows leave no gap between them. So
// written it costs the engines one run instead of copies, and leaves the automaton no choice of
// where each copy ends. For the automaton only (the machine keeps its groups and limits as written),
// and up to its count limit of 1000: its compile time grows with the square of a run's optional copies.
constexpr uint64_t kFlatCountLimit = 1000;

struct FlatCount {
    uint32_t child;
    uint64_t lo;
    uint64_t hi;
    bool bounded;
};

std::optional<FlatCount> flat_count(const Tree& t, const Node& node) {
    const Node& group = t.nodes[node.children[0]];
    if (group.kind != NodeKind::Group || group.children.size() != 1) return std::nullopt;
    const auto kind = static_cast<GroupKind>(group.sub);
    if (kind != GroupKind::NonCapturing && kind != GroupKind::Capture) return std::nullopt;
    const Node& inner = t.nodes[group.children[0]];
    if (inner.kind != NodeKind::Repetition || !is_single(t.nodes[inner.children[0]].kind)) return std::nullopt;
    const uint64_t a = inner.min;
    const uint64_t c = node.min;
    // Copies c and c + 1 (the closest pair) must leave no length between them.
    const bool more_than_one = !node.has_max || node.max > node.min;
    if (more_than_one && (inner.has_max ? c * (inner.max - a) + 1 < a : c == 0 && a > 1)) return std::nullopt;
    FlatCount flat{inner.children[0], c * a, 0, true};
    if ((node.has_max && node.max == 0) || (inner.has_max && inner.max == 0)) return flat;
    flat.bounded = node.has_max && inner.has_max;
    if (flat.bounded) flat.hi = uint64_t{node.max} * inner.max;
    if ((flat.bounded ? flat.hi : flat.lo) > kFlatCountLimit) return std::nullopt;
    return flat;
}

class Emitter {
public:
    // `budget` bounds the estimated size of the engine's program (instructions for the automaton,
    // bytes for the backtracking machine); a pattern that would go beyond it stops the emission
    // before any repeated part is copied, with `too_large` set.
    // With `shape`, the automaton's text is also laid out there, part by part as it is written.
    Emitter(const Tree& tree, bool pcre, std::string& out, uint64_t budget, detail::AutomatonShape* shape = nullptr)
        : t_(tree), pcre_(pcre), captures_(pcre && tree.has_backref), out_(out), budget_(budget), shape_(shape) {}

    bool emit(uint32_t id, uint64_t product) {
        if (out_.size() > kMaxEngineText) return too_large_text();
        const Node& node = t_.nodes[id];
        part_ = Shape::kNothing;
        switch (node.kind) {
            case NodeKind::Empty:
            case NodeKind::SetFlags:
                return true;
            case NodeKind::Literal:
                if (!detail::literal_needs_class(node)) {
                    escape(node.cp);
                    shape_char(node.cp);
                    return charge((pcre_ ? 1 : 0) + utf8_length(node.cp));
                }
                return charset(node);
            case NodeKind::Dot:
            case NodeKind::PerlClass:
            case NodeKind::UnicodeClass:
            case NodeKind::Bracketed:
                return charset(node);
            case NodeKind::Assertion:
                return assertion(node) && charge(1);
            case NodeKind::BackRef:
                if (looser_) {
                    // Whatever its group took: any text.
                    if (shape_) part_ = shape_->repeat(shape_->set({{0, 0x10FFFF}}), 0, 0, true);
                    return true;
                }
                if (!pcre_) return fail("back-references need the backtracking engine");
                return charge(3 * back_reference(node));
            case NodeKind::Group:
                return group(node, product);
            case NodeKind::Alternation:
            case NodeKind::Concat: {
                const bool alternation = node.kind == NodeKind::Alternation;
                if (alternation && !charge(pcre_ ? 3 * node.children.size() : node.children.size())) return false;
                std::vector<uint32_t> parts;
                for (size_t i = 0; i < node.children.size(); ++i) {
                    if (alternation && i > 0) out_.push_back('|');
                    if (!emit(node.children[i], product)) return false;
                    if (shape_) parts.push_back(part_);
                }
                if (shape_) part_ = alternation ? shape_->alternation(parts) : shape_->concat(parts);
                return true;
            }
            case NodeKind::Repetition:
                return repetition(node, product);
        }
        return true;
    }

    bool too_large() const noexcept { return too_large_; }
    // Writes look-arounds as nothing and back-references as any text (see looser_shape).
    void write_looser() noexcept { looser_ = true; }
    // The instructions what it wrote may compile to, as counted against its budget.
    uint64_t cost() const noexcept { return cost_; }
    // What the automaton's compiler takes beyond what its instructions cost: optional copies of a
    // group, like those of one character, cost it time that grows with their square (a million
    // instructions of `(?:^|a){1,100000}` take 12 s), whatever their instructions.
    uint64_t compile_extra() const noexcept { return compile_extra_; }
    // Of cost(), what the copies of counted parts beyond the first add (see kFaceFirstCopies).
    uint64_t copied() const noexcept { return copied_; }
    // The shape's part of what the last `emit` wrote.
    uint32_t part() const noexcept { return part_; }
    std::string error;

private:
    const Tree& t_;
    bool pcre_;
    bool captures_;  // capture groups are needed only for back-references
    std::string& out_;
    uint64_t budget_;
    uint64_t cost_ = 0;
    uint64_t compile_extra_ = 0;
    uint64_t copied_ = 0;
    bool too_large_ = false;
    bool names_indexed_ = false;
    bool looser_ = false;
    std::unordered_map<std::string_view, std::vector<uint32_t>> groups_by_name_;
    detail::AutomatonShape* shape_;
    uint32_t part_ = Shape::kNothing;

    // The shape's part of a set written as its ranges (or as every character but them).
    void shape_set(const icu::UnicodeSet& written, bool negated = false) {
        if (!shape_) return;
        icu::UnicodeSet set(written);
        if (negated) set.complement();
        std::vector<std::pair<char32_t, char32_t>> ranges;
        for (int32_t i = 0; i < set.getRangeCount(); ++i) {
            ranges.emplace_back(static_cast<char32_t>(set.getRangeStart(i)), static_cast<char32_t>(set.getRangeEnd(i)));
        }
        part_ = shape_->set(ranges);
    }
    void shape_char(char32_t c) {
        if (shape_) part_ = shape_->set({{c, c}});
    }

    bool fail(const char* message) {
        error = message;
        return false;
    }

    bool too_large_text() {
        too_large_ = true;
        return fail("pattern too large");
    }

    bool charge(uint64_t units) {
        cost_ = add_sat(cost_, units);
        if (cost_ > budget_) return too_large_text();
        return true;
    }

    static bool plain(char32_t c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

    void hex(char32_t c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(c));
        out_.append(buf);
    }

    void escape(char32_t c) {
        if (plain(c)) {
            out_.push_back(static_cast<char>(c));
        } else {
            hex(c);
        }
    }

    // Writes the ranges and returns what they cost the engine.
    uint64_t ranges(const icu::UnicodeSet& set) {
        uint64_t cost = 0;
        bool narrow = false;
        for (int32_t i = 0; i < set.getRangeCount(); ++i) {
            const auto lo = static_cast<char32_t>(set.getRangeStart(i));
            const auto hi = static_cast<char32_t>(set.getRangeEnd(i));
            escape(lo);
            if (hi != lo) {
                out_.push_back('-');
                escape(hi);
            }
            if (!pcre_) {
                cost += automaton_range_cost(lo, hi);
            } else if (hi < 0x100) {
                narrow = true;
            } else {
                narrow = narrow || lo < 0x100;
                cost += 1 + utf8_length(std::max<char32_t>(lo, 0x100)) + utf8_length(hi);
            }
        }
        // The machine keeps a bitmap for the characters below U+0100.
        return pcre_ ? cost + 3 + (narrow ? 32 : 0) : cost;
    }

    bool charset(const Node& node) {
        icu::UnicodeSet set;
        std::string err;
        if (!detail::node_charset(t_, node, set, err)) {
            error = err;
            return false;
        }
        if (set.isEmpty()) {
            out_.append("[^\\x{0}-\\x{10ffff}]");
            shape_set(set);
            return charge(pcre_ ? 33 : 1);
        }
        if (set.size() == 1) {
            const auto c = static_cast<char32_t>(set.charAt(0));
            escape(c);
            shape_char(c);
            return charge((pcre_ ? 1 : 0) + utf8_length(c));
        }
        icu::UnicodeSet rest(0, 0x10FFFF);
        rest.removeAll(set);
        detail::strip_surrogates(rest);
        if (rest.isEmpty() && !pcre_) {
            out_.append("(?s:.)");
            shape_set(rest, true);
            return charge(automaton_range_cost(0, 0x10FFFF));
        }
        uint64_t cost = 0;
        if (!rest.isEmpty() && rest.getRangeCount() < set.getRangeCount()) {
            out_.append("[^");
            cost = ranges(rest);
            shape_set(rest, true);
        } else {
            out_.push_back('[');
            cost = ranges(set);
            shape_set(set);
        }
        out_.push_back(']');
        return charge(cost);
    }

    // A name that several groups share (each in another alternative) refers to the one that took
    // part in the match, and matches the empty text when none did, as in ECMA-262:
    // "(?:(?(1)\g{1})(?(2)\g{2}))", flat so that many groups add no nesting. Returns the number of
    // groups referred to.
    size_t back_reference(const Node& node) {
        const bool fold = (node.flags & detail::kCaseInsensitive) != 0;
        if (!node.name.empty()) {
            if (!names_indexed_) {
                names_indexed_ = true;
                for (const auto& [name, index] : t_.capture_names) groups_by_name_[name].push_back(index);
            }
            auto it = groups_by_name_.find(node.name);
            if (it != groups_by_name_.end() && it->second.size() > 1) {
                out_.append(fold ? "(?i:" : "(?:");
                for (uint32_t group : it->second) {
                    const std::string n = std::to_string(group);
                    out_.append("(?(" + n + ")\\g{" + n + "})");
                }
                out_.push_back(')');
                return it->second.size();
            }
        }
        out_.append(fold ? "(?i:\\g{" : "\\g{");
        out_.append(std::to_string(node.min));
        out_.append(fold ? "})" : "}");
        return 1;
    }

    bool assertion(const Node& node) {
        const bool multi = (node.flags & detail::kMultiLine) != 0;
        auto written = [&](std::string_view text, Shape::Assertion kind) {
            out_.append(text);
            if (shape_) part_ = shape_->assertion(kind);
            return true;
        };
        switch (static_cast<AssertionKind>(node.sub)) {
            case AssertionKind::StartLine:
                return multi ? written("(?m:^)", Shape::kStartLine) : written("\\A", Shape::kStartText);
            case AssertionKind::EndLine:
                return multi ? written("(?m:$)", Shape::kEndLine) : written("\\z", Shape::kEndText);
            case AssertionKind::StartText:
                return written("\\A", Shape::kStartText);
            case AssertionKind::EndText:
                return written("\\z", Shape::kEndText);
            case AssertionKind::WordBoundary:
                return written("\\b", Shape::kWordBoundary);
            case AssertionKind::NotWordBoundary:
                return written("\\B", Shape::kNotWordBoundary);
            // In ECMA-262 these escapes are the characters themselves.
            case AssertionKind::AngleStart:
                escape('<');
                shape_char('<');
                return true;
            case AssertionKind::AngleEnd:
                escape('>');
                shape_char('>');
                return true;
            case AssertionKind::SpecialWordBoundary: return fail("special word boundary assertions are not supported");
        }
        return true;
    }

    bool group(const Node& node, uint64_t product) {
        if (looser_ && static_cast<GroupKind>(node.sub) > GroupKind::NonCapturing) {
            // A look-around only narrows what matches where it stands.
            if (shape_) part_ = shape_->add(detail::AutomatonShape::Part::Empty);
            return true;
        }
        switch (static_cast<GroupKind>(node.sub)) {
            case GroupKind::Capture: out_.append(captures_ ? "(" : "(?:"); break;
            case GroupKind::NonCapturing: out_.append("(?:"); break;
            case GroupKind::LookAhead: out_.append("(?="); break;
            case GroupKind::NegLookAhead: out_.append("(?!"); break;
            case GroupKind::LookBehind: out_.append("(?<="); break;
            case GroupKind::NegLookBehind: out_.append("(?<!"); break;
        }
        if (!pcre_ && static_cast<GroupKind>(node.sub) > GroupKind::NonCapturing) {
            return fail("look-around needs the backtracking engine");
        }
        if (!charge(pcre_ ? 6 : 0)) return false;
        if (!node.children.empty() && !emit(node.children[0], product)) return false;
        out_.push_back(')');
        if (shape_) part_ = shape_->group(part_);
        return true;
    }

    bool has_capture(uint32_t id) const {
        std::vector<uint32_t> stack{id};
        while (!stack.empty()) {
            const Node& node = t_.nodes[stack.back()];
            stack.pop_back();
            if (node.kind == NodeKind::Group && static_cast<GroupKind>(node.sub) == GroupKind::Capture) return true;
            stack.insert(stack.end(), node.children.begin(), node.children.end());
        }
        return false;
    }

    // Writes `n` copies of the atom (whose shape is `atom_part`) in counted pieces of at most `chunk`,
    // and returns the shape's part of them.
    uint32_t counted(std::string_view atom, uint32_t atom_part, uint64_t n, bool optional, uint64_t chunk,
                     std::string_view lazy) {
        std::vector<uint32_t> pieces;
        while (n > 0 && out_.size() <= kMaxEngineText) {
            const uint64_t k = std::min(n, chunk);
            out_.append(atom);
            if (shape_) {
                const auto count = static_cast<uint32_t>(k);
                pieces.push_back(optional || k > 1 ? shape_->repeat(atom_part, optional ? 0 : count, count, false)
                                                   : atom_part);
            }
            // Appended piece by piece: GCC 12 warns falsely about a concatenated temporary here.
            if (optional) {
                if (k == 1) {
                    out_.push_back('?');
                } else {
                    out_.append("{0,");
                    out_.append(std::to_string(k));
                    out_.push_back('}');
                }
                out_.append(lazy);
            } else if (k > 1) {
                out_.push_back('{');
                out_.append(std::to_string(k));
                out_.push_back('}');
            }
            n -= k;
        }
        return shape_ ? shape_->concat(pieces) : Shape::kNothing;
    }

    // Up to `n` optional copies for the automaton, in pieces of at most `chunk`, written so that each
    // number of copies has one way through: a piece is entered only after the one before it took all
    // its copies, as (?:x{c}(?:x{c}...|x{0,c-1})|x{0,c-1}). Optional pieces one after the other would
    // let any of them take the next copy, and the automaton's states would hold a position per way of
    // sharing the copies out among them, which grows with every copy read: seconds for a list of a
    // few thousand items.
    // Nested up to kMaxNestedPieces deep (the automaton's parser limits nesting), else one after the other.
    static bool nests(uint64_t n, uint64_t chunk) { return n > chunk && n / chunk <= kMaxNestedPieces; }
    uint32_t nested_optional(std::string_view atom, uint32_t atom_part, uint64_t n, uint64_t chunk, bool greedy,
                             std::string_view lazy) {
        uint64_t open = 0;
        auto rest_optional = [&](uint64_t k) { return counted(atom, atom_part, k, true, chunk, lazy); };
        uint32_t full = Shape::kNothing;
        uint32_t rest = Shape::kNothing;
        while (n > chunk && out_.size() <= kMaxEngineText) {
            out_.append("(?:");
            if (!greedy) {
                rest = rest_optional(chunk - 1);
                out_.push_back('|');
            }
            full = counted(atom, atom_part, chunk, false, chunk, lazy);
            ++open;
            n -= chunk;
        }
        uint32_t inner = rest_optional(n);
        for (; open > 0; --open) {
            if (greedy) {
                out_.push_back('|');
                rest = rest_optional(chunk - 1);
            }
            out_.push_back(')');
            if (shape_) {
                const uint32_t taken = shape_->concat({full, inner});
                inner =
                    shape_->group(shape_->alternation(greedy ? std::vector{taken, rest} : std::vector{rest, taken}));
            }
        }
        return inner;
    }

    // What the engine adds for a repetition beyond one copy of its atom, which costs `atom`. The
    // automaton copies the atom once per count, and compiles the optional copies of a single
    // character, which it nests one inside the next, in time that grows with their square. The
    // machine repeats a single character with one counted item, and copies a group once per count.
    uint64_t repetition_cost(uint64_t atom, uint64_t lo, uint64_t hi, bool bounded, bool single, uint64_t chunk) const {
        const uint64_t optional = bounded ? hi - lo : 1;
        uint64_t copies = add_sat(lo, optional);
        if (!pcre_) {
            // Nested pieces hold one piece less a copy besides each full one.
            if (bounded && nests(optional, chunk)) copies = add_sat(copies, mul_sat(optional / chunk, chunk - 1));
            const uint64_t extra = add_sat(mul_sat(atom, copies - std::min<uint64_t>(copies, 1)), optional);
            return single && bounded ? add_sat(extra, mul_sat(optional, optional) / kNestedOptionalDivisor) : extra;
        }
        if (single) {
            const uint64_t pieces = ceil_div(std::max<uint64_t>(lo, 1), chunk) + (bounded ? ceil_div(optional, chunk) : 1);
            return mul_sat(pieces, atom + 4);
        }
        return add_sat(mul_sat(copies, atom + 7), 7);
    }

    // Counted repetitions above the engine's limits (1000 for the automaton engine, including
    // the product of nested counts; 65535 for the backtracking machine) are written as a
    // sequence of smaller counted pieces, which matches the same strings.
    bool repetition(const Node& node, uint64_t product) {
        const bool greedy = node.greedy != ((node.flags & detail::kSwapGreed) != 0);
        const std::string_view lazy = greedy ? "" : "?";
        const std::optional<FlatCount> flat = pcre_ ? std::nullopt : flat_count(t_, node);
        const uint64_t lo = flat ? flat->lo : node.min;
        const uint64_t hi = flat ? flat->hi : node.max;
        const bool bounded = flat ? flat->bounded : node.has_max;
        const uint32_t child = flat ? flat->child : node.children[0];
        const bool simple = (lo == 0 && bounded && hi == 1) || (!bounded && lo <= 1);
        const size_t mark = out_.size();
        // Single characters and classes repeat as they are; the backtracking machine would copy a
        // repeated group once per count.
        const bool single = is_single(t_.nodes[child].kind);
        const uint64_t before = cost_;
        const uint64_t extra_before = compile_extra_;
        // A group that is not a look-around brackets itself: another bracket around it would be copied
        // with every copy the machine makes (an astral character's copies so outgrew its 64 KiB).
        const Node& child_node = t_.nodes[child];
        const bool bracketed = pcre_ && child_node.kind == NodeKind::Group &&
                               static_cast<GroupKind>(child_node.sub) <= GroupKind::NonCapturing;
        auto emit_atom = [&](uint64_t inner_product) -> bool {
            if (single || bracketed) return emit(child, inner_product);
            out_.append("(?:");
            if (!emit(child, inner_product)) return false;
            out_.push_back(')');
            if (shape_) part_ = shape_->group(part_);
            return true;
        };
        if (simple) {
            if (!emit_atom(product)) return false;
            out_.append(!bounded ? (lo == 0 ? "*" : "+") : "?");
            out_.append(lazy);
            if (shape_)
                part_ = shape_->repeat(part_, bounded ? 0 : static_cast<uint32_t>(lo), bounded ? 1 : 0, !bounded);
            return charge(pcre_ && !single ? 7 : 1);
        }
        const uint64_t limit = pcre_ ? 65535 : 1000;
        const uint64_t chunk = pcre_ ? limit : std::max<uint64_t>(1, limit / std::max<uint64_t>(1, product));
        const uint64_t largest = std::max(lo, bounded ? hi : 0);
        const bool whole = largest <= chunk;
        if (!emit_atom(mul_sat(product, whole ? std::max<uint64_t>(1, largest) : chunk))) return false;
        const uint64_t copies_cost =
            repetition_cost(std::max<uint64_t>(cost_ - before, 1), lo, hi, bounded, single, chunk);
        if (!charge(copies_cost)) return false;
        if (!pcre_) {
            copied_ = add_sat(copied_, copies_cost);
            const uint64_t copies = bounded ? hi : add_sat(lo, 1);
            const uint64_t inner = mul_sat(compile_extra_ - extra_before, copies - std::min<uint64_t>(copies, 1));
            const uint64_t optional = bounded && !single ? mul_sat(hi - lo, hi - lo) / kNestedOptionalDivisor : 0;
            compile_extra_ = add_sat(compile_extra_, add_sat(inner, optional));
        }
        if (whole) {
            out_.push_back('{');
            out_.append(std::to_string(lo));
            if (!bounded) {
                out_.push_back(',');
            } else if (hi != lo) {
                out_.push_back(',');
                out_.append(std::to_string(hi));
            }
            out_.push_back('}');
            out_.append(lazy);
            if (shape_) {
                part_ = shape_->repeat(part_, static_cast<uint32_t>(lo), static_cast<uint32_t>(bounded ? hi : lo),
                                       !bounded);
            }
            return true;
        }
        if (captures_ && has_capture(child)) return fail("repetition count too large for a repeated capture group");
        const std::string atom = out_.substr(mark);
        const uint32_t atom_part = part_;
        out_.resize(mark);
        const uint32_t required = counted(atom, atom_part, lo, false, chunk, lazy);
        uint32_t rest = Shape::kNothing;
        if (!bounded) {
            out_.append(atom);
            out_.push_back('*');
            out_.append(lazy);
            if (shape_) rest = shape_->repeat(atom_part, 0, 0, true);
        } else if (pcre_ || !nests(hi - lo, chunk)) {
            rest = counted(atom, atom_part, hi - lo, true, chunk, lazy);
        } else {
            rest = nested_optional(atom, atom_part, hi - lo, chunk, greedy, lazy);
        }
        if (shape_) part_ = shape_->concat({required, rest});
        if (out_.size() > kMaxEngineText) return too_large_text();
        return true;
    }
};

struct Pcre2Thread {
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;

    Pcre2Thread() {
        data = pcre2_match_data_create(1, nullptr);
        context = pcre2_match_context_create(nullptr);
        if (context != nullptr) {
            pcre2_set_depth_limit(context, kDepthLimit);
            pcre2_set_heap_limit(context, kHeapLimitKiB);
            jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
            if (jit_stack != nullptr) pcre2_jit_stack_assign(context, nullptr, jit_stack);
        }
    }
    ~Pcre2Thread() {
        if (data != nullptr) pcre2_match_data_free(data);
        if (context != nullptr) pcre2_match_context_free(context);
        if (jit_stack != nullptr) pcre2_jit_stack_free(jit_stack);
    }
    Pcre2Thread(const Pcre2Thread&) = delete;
    Pcre2Thread& operator=(const Pcre2Thread&) = delete;
};

Pcre2Thread& pcre2_thread() {
    return value::thread_state([] { return Pcre2Thread(); });
}

// What a search of a program that reports its items has done, and where it stops.
struct ScanCount {
    uint64_t units = 0;
    uint64_t limit = 0;
    size_t last = 0;
    uint64_t byte_units = 1;
    // The program's text, where it refers back (empty otherwise), and whether a reference ignores case.
    std::string_view backrefs;
    bool fold_backrefs = false;
};

// What a back-reference about to be tried at the report of `block` reads, and whether it holds. A
// compare that respects case reads nothing where the text left is shorter than what its group took,
// else up to the first byte that differs; one that ignores case (`fold`) compares character by
// character, up to its group's length or the text left. The machine's program writes each as \g{n}.
struct BackrefReading {
    size_t read = 0;
    bool holds = false;
};
[[gnu::noinline]] BackrefReading backref_reading(const pcre2_callout_block* block, std::string_view pattern,
                                                 bool fold) {
    const size_t at = block->pattern_position;
    if (at + 3 >= pattern.size() || pattern.compare(at, 3, "\\g{") != 0) return {};
    size_t group = 0;
    for (size_t i = at + 3; i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9'; ++i)
        group = group * 10 + static_cast<size_t>(pattern[i] - '0');
    if (group >= block->capture_top) return {};
    const PCRE2_SIZE begin = block->offset_vector[2 * group];
    const PCRE2_SIZE end = block->offset_vector[2 * group + 1];
    if (begin == PCRE2_UNSET || end == PCRE2_UNSET || end < begin) return {};
    const size_t length = end - begin;
    const size_t from = block->current_position;
    const size_t left = block->subject_length - std::min<size_t>(block->subject_length, from);
    if (fold) return {std::min(length, left), false};
    if (left < length) return {};
    const auto* subject = reinterpret_cast<const char*>(block->subject);
    size_t same = 0;
    while (same < length && subject[begin + same] == subject[from + same]) ++same;
    return same == length ? BackrefReading{length, true} : BackrefReading{same + 1, false};
}

int count_scan(pcre2_callout_block* block, void* data) {
    auto& count = *static_cast<ScanCount*>(data);
    const size_t at = block->current_position;
    count.units += kUnitsPerItem + (at > count.last ? at - count.last : count.last - at) * count.byte_units;
    count.last = at;
    // A compare moves by what it read where it holds (the next report is charged from there), and
    // nothing where it fails part way, though it read that far: its reading is charged either way.
    if (!count.backrefs.empty()) [[unlikely]] {
        const BackrefReading reading = backref_reading(block, count.backrefs, count.fold_backrefs);
        count.units += reading.read * count.byte_units;
        if (reading.holds) count.last = at + reading.read;
    }
    return count.units > count.limit ? PCRE2_ERROR_CALLOUT : 0;
}

// The items whose reading the machine's match limit does not count: a repetition inside a
// look-around reads up to the whole text each time the look-around is tried, and a back-reference
// reads what its group took, neither of them counted as backtracking. In an unanchored search,
// whose every start gets the limit afresh, every repetition may read up to the rest of the text
// from each start.
uint64_t scanning_items(const Tree& t, bool unanchored) {
    uint64_t count = 0;
    std::vector<std::pair<uint32_t, bool>> stack{{t.root, unanchored}};
    while (!stack.empty()) {
        const auto [index, scans] = stack.back();
        stack.pop_back();
        const Node& node = t.nodes[index];
        if (node.kind == NodeKind::BackRef ||
            (scans && node.kind == NodeKind::Repetition && (!node.has_max || node.max > 1)))
            ++count;
        const auto group = static_cast<GroupKind>(node.sub);
        const bool lookaround =
            node.kind == NodeKind::Group && group != GroupKind::Capture && group != GroupKind::NonCapturing;
        for (const uint32_t child : node.children) stack.emplace_back(child, scans || lookaround);
    }
    return count;
}

// The machine tests a character against a class's ranges above U+00FF one after another: a moved
// byte costs one unit, and one more for each this many such ranges of the costliest class the
// pattern holds, as the machine's program writes it (the class or its complement, whichever has
// fewer ranges).
constexpr uint64_t kRangesPerByteUnit = 4;

uint64_t byte_units(const Tree& t) {
    uint64_t widest = 0;
    for (const Node& node : t.nodes) {
        if (node.kind != NodeKind::Bracketed && node.kind != NodeKind::UnicodeClass && node.kind != NodeKind::PerlClass)
            continue;
        icu::UnicodeSet set;
        std::string error;
        if (!detail::node_charset(t, node, set, error)) continue;
        icu::UnicodeSet rest(0, 0x10FFFF);
        rest.removeAll(set);
        // Below U+0100 the machine tests a bitmap.
        set.remove(0, 0xFF);
        rest.remove(0, 0xFF);
        const auto ranges = static_cast<uint64_t>(std::min(set.getRangeCount(), rest.getRangeCount()));
        widest = std::max(widest, ranges);
    }
    return 1 + widest / kRangesPerByteUnit;
}

// Memory set aside for a thread's calls into the automaton engine, whose compiler and matcher
// cannot survive an allocation that fails part way (its walkers are left broken, its caches half
// made, and the process ends): the block is given back to the thread by a new-handler should one
// of its allocations fail, and the allocation is tried again. Each block holds a slot, found by its
// thread's id (no thread-local storage, which the handler cannot make while memory is exhausted).
// The slots are few; a thread that finds none runs with the probe alone.
class EngineReserve {
public:
    struct Slot {
        std::atomic<std::thread::id> owner{};
        std::atomic<void*> block{nullptr};
        // The size its holder records as set aside, cleared by the handler as it gives the block
        // back (on the holder's own thread), so that the holder's test is one load.
        std::atomic<size_t*> held_size{nullptr};
    };
    // A slot of this thread's holding `block` (freed where no slot is left); nullptr if none.
    static Slot* hold(void* block, size_t* held_size = nullptr) {
        install_handler();
        for (Slot& slot : slots()) {
            std::thread::id free_id;
            if (slot.owner.compare_exchange_strong(free_id, std::this_thread::get_id(), std::memory_order_acquire)) {
                slot.held_size.store(held_size, std::memory_order_relaxed);
                slot.block.store(block, std::memory_order_release);
                return &slot;
            }
        }
        std::free(block);
        return nullptr;
    }
    static void release(Slot* slot) {
        if (slot == nullptr) return;
        if (void* block = slot->block.exchange(nullptr, std::memory_order_acq_rel)) std::free(block);
        slot->held_size.store(nullptr, std::memory_order_relaxed);
        slot->owner.store(std::thread::id(), std::memory_order_release);
    }

private:
    // A thread holds one for its searches while it lives, and one more while it compiles.
    static constexpr size_t kSlots = 256;
    static std::array<Slot, kSlots>& slots() {
        static std::array<Slot, kSlots> all;
        return all;
    }
    // The allocator's handler when an allocation fails: a block of the failing thread, if it holds
    // one, is given back and the allocation tried again; else the handler found before, or the
    // failure as it would have been.
    static void give_back() {
        const std::thread::id self = std::this_thread::get_id();
        for (Slot& slot : slots()) {
            if (slot.owner.load(std::memory_order_acquire) != self) continue;
            if (void* block = slot.block.exchange(nullptr, std::memory_order_acq_rel)) {
                if (size_t* held = slot.held_size.load(std::memory_order_relaxed)) *held = 0;
                std::free(block);
                return;
            }
        }
        if (const std::new_handler previous = previous_handler()) return previous();
        throw std::bad_alloc();
    }
    static std::new_handler& previous_handler() {
        static std::new_handler previous = nullptr;
        return previous;
    }
    static void install_handler() {
        static const bool installed = [] {
            slots();
            previous_handler() = std::set_new_handler(give_back);
            return true;
        }();
        (void)installed;
    }
};

// One compile's reserve, from the thread's own heap (where a failed allocation of its compile is
// tried again); its absence is std::bad_alloc before the compiler is called.
class CompileReserve {
public:
    explicit CompileReserve(size_t size) {
        void* block = std::malloc(size);
        if (block == nullptr) throw std::bad_alloc();
        slot_ = EngineReserve::hold(block);
    }
    ~CompileReserve() { EngineReserve::release(slot_); }
    CompileReserve(const CompileReserve&) = delete;
    CompileReserve& operator=(const CompileReserve&) = delete;

private:
    EngineReserve::Slot* slot_ = nullptr;
};

// A thread's search reserve: plain data, read on every search; its slot is given back by a
// SearchReserveRelease when the thread ends. `size` is what its slot holds (0 once the handler took
// the block, and while no slot holds one).
struct SearchReserve {
    EngineReserve::Slot* slot = nullptr;
    size_t size = 0;
};
constinit thread_local SearchReserve search_reserve{};

struct SearchReserveRelease {
    ~SearchReserveRelease() {
        EngineReserve::release(std::exchange(search_reserve.slot, nullptr));
        search_reserve.size = 0;
    }
};

// Sets aside `size` bytes for the thread's searches; false where they cannot be had.
[[gnu::noinline]] bool make_search_reserve(SearchReserve& held, size_t size) {
    try {
        static_cast<void>(value::thread_state([] { return SearchReserveRelease(); }));
    } catch (const std::bad_alloc&) {
        return false;
    }
    EngineReserve::release(std::exchange(held.slot, nullptr));
    held.size = 0;
    void* block = std::malloc(size);
    if (block == nullptr) return false;
    held.slot = EngineReserve::hold(block, &held.size);
    // Without a slot, the probe alone vouches that the memory was there, and the next search probes again.
    if (held.slot != nullptr) held.size = size;
    return true;
}

// What the automaton engine may take at once for a pattern of `text_size` bytes, given `max_mem`:
// its compile (the parse tree, the simplified copy and the program's instructions with the
// compiler's own arrays), or the reverse program a search compiles on first need and the states
// one search adds to its cache; the program's share of max_mem bounds it.
uint64_t engine_reserve(uint64_t max_mem, uint64_t text_size) {
    return std::min(max_mem / 3 * 2, add_sat(kCompileReserveFloor, mul_sat(text_size, kCompileBytesPerChar)));
}

uint64_t automaton_memory(std::optional<uint64_t> size_limit, std::optional<uint64_t> dfa_size_limit) {
    // The program gets two thirds of the budget; the rest is the lazy automaton's cache.
    const uint64_t program = size_limit.value_or(kDefaultProgramBudget);
    const uint64_t cache = dfa_size_limit.value_or(kDefaultCacheBudget);
    return std::max<uint64_t>(std::min<uint64_t>(program / 2 * 3 + cache, uint64_t{1} << 40), 1);
}

Result<std::unique_ptr<re2::RE2>, RegexError> compile_re2(const std::string& text, std::optional<uint64_t> size_limit,
                                                          std::optional<uint64_t> dfa_size_limit) {
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    options.set_never_capture(true);
    const uint64_t max_mem = automaton_memory(size_limit, dfa_size_limit);
    options.set_max_mem(static_cast<int64_t>(max_mem));
    // The engine's compiler cannot survive an allocation that fails part way (its walkers are left
    // broken and end the process): the memory this pattern's compile may take is set aside first, its
    // absence exhausted memory before the compiler is called, and handed to the compile should another
    // thread take the rest meanwhile. The program's share of max_mem bounds it; a small pattern asks
    // for what its own size needs.
    const CompileReserve reserve(static_cast<size_t>(engine_reserve(max_mem, text.size())));
    auto re = std::make_unique<re2::RE2>(text, options);
    if (re->error_code() == re2::RE2::ErrorPatternTooLarge || re->error_code() == re2::RE2::ErrorRepeatSize) {
        return make_unexpected(too_large_error());
    }
    if (!re->ok()) return make_unexpected(compile_error(re->error()));
    if (size_limit && static_cast<uint64_t>(re->ProgramSize()) * kInstructionBytes > *size_limit) {
        return make_unexpected(too_large_error());
    }
    return re;
}

Result<pcre2_code*, RegexError> compile_pcre2(const std::string& text, std::optional<uint64_t> size_limit,
                                              bool reports_items = false) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context == nullptr) return make_unexpected(compile_error("out of memory"));
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    pcre2_set_bsr(context, PCRE2_BSR_UNICODE);
    pcre2_set_parens_nest_limit(context, 1000);
    int code_error = 0;
    PCRE2_SIZE offset = 0;
    const uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C |
                             (reports_items ? PCRE2_AUTO_CALLOUT : 0u);
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &code_error,
                                     &offset, context);
    pcre2_compile_context_free(context);
    if (code == nullptr && (code_error == PCRE2_ERROR_PATTERN_TOO_LARGE || code_error == PCRE2_ERROR_PATTERN_TOO_COMPLICATED)) {
        return make_unexpected(too_large_error());
    }
    if (code == nullptr) {
        PCRE2_UCHAR buf[256];
        const int len = pcre2_get_error_message(code_error, buf, sizeof buf);
        return make_unexpected(compile_error(len > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(len))
                                                     : std::string("unknown error")));
    }
    if (size_limit) {
        size_t size = 0;
        pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
        if (size > *size_limit) {
            pcre2_code_free(code);
            return make_unexpected(too_large_error());
        }
    }
    // Without the JIT the interpreter runs the pattern under the same limits. The machine's program of
    // a pattern gets its JIT code from Program::set_machine; a program that reports its items is made
    // on first need already.
    if (reports_items) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

RegexError refusal(const Analysis& a) { return detail::refusal_of(a); }

// A counted repetition whose part matches texts of several lengths, and may end on a character it
// may also begin with, gives the automaton many ways to split one text among the copies. Its
// states then hold many positions each and vary with every byte read, so they outgrow any cache
// and each byte costs a walk over the whole program: seconds for a few kilobytes. Up to this many
// positions in all the copies (copies times the part's program size) it stays within tens of
// milliseconds for 64 KiB of text; beyond, the machine answers first, within its match limit.
constexpr uint64_t kAmbiguousCopiesLimit = 1000;

// What the check needs of a part of the tree: the characters it may begin and end with, the
// lengths of the texts it matches (in characters, max_length saturated for no bound) and the size
// of its program.
struct PartShape {
    icu::UnicodeSet first;
    icu::UnicodeSet last;
    uint64_t min_length = 0;
    uint64_t max_length = 0;
    uint64_t size = 0;
};

class AmbiguousCopiesFinder {
public:
    explicit AmbiguousCopiesFinder(const Tree& tree) : t_(tree) {}

    AmbiguousCopies find() {
        found_.total_size = shape(t_.root).size;
        return found_;
    }

private:
    PartShape shape(uint32_t id) {
        const Node& node = t_.nodes[id];
        PartShape out;
        switch (node.kind) {
            case NodeKind::Literal:
            case NodeKind::Dot:
            case NodeKind::PerlClass:
            case NodeKind::UnicodeClass:
            case NodeKind::Bracketed: {
                std::string error;
                // An unknown property stops the build elsewhere; any character is the safe guess here.
                if (!detail::node_charset(t_, node, out.first, error)) out.first.set(0, 0x10FFFF);
                out.last = out.first;
                out.min_length = out.max_length = out.size = 1;
                return out;
            }
            case NodeKind::Group:
                if (node.children.empty()) return out;
                return shape(node.children[0]);
            case NodeKind::Concat: {
                bool open_front = true;
                std::vector<PartShape> parts;
                parts.reserve(node.children.size());
                for (uint32_t child : node.children) parts.push_back(shape(child));
                for (const PartShape& part : parts) {
                    if (open_front) out.first.addAll(part.first);
                    open_front = open_front && part.min_length == 0;
                    out.min_length = add_sat(out.min_length, part.min_length);
                    out.max_length = add_sat(out.max_length, part.max_length);
                    out.size = add_sat(out.size, part.size);
                }
                for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
                    out.last.addAll(part->last);
                    if (part->min_length != 0) break;
                }
                return out;
            }
            case NodeKind::Alternation: {
                out.min_length = std::numeric_limits<uint64_t>::max();
                for (uint32_t child : node.children) {
                    const PartShape part = shape(child);
                    out.first.addAll(part.first);
                    out.last.addAll(part.last);
                    out.min_length = std::min(out.min_length, part.min_length);
                    out.max_length = std::max(out.max_length, part.max_length);
                    out.size = add_sat(out.size, add_sat(part.size, 1));
                }
                if (node.children.empty()) out.min_length = 0;
                return out;
            }
            case NodeKind::Repetition:
                return repetition(node);
            case NodeKind::BackRef:
                out.max_length = std::numeric_limits<uint64_t>::max();
                out.size = 1;
                return out;
            case NodeKind::Empty:
            case NodeKind::SetFlags:
            case NodeKind::Assertion:
                return out;
        }
        return out;
    }

    PartShape repetition(const Node& node) {
        // The automaton gets a flattened count as one run, which it matches in one pass.
        const std::optional<FlatCount> flat = flat_count(t_, node);
        const uint64_t lo = flat ? flat->lo : node.min;
        const uint64_t hi = flat ? flat->hi : node.max;
        const bool bounded = flat ? flat->bounded : node.has_max;
        PartShape part = shape(flat ? flat->child : node.children[0]);
        const uint64_t copies = bounded ? hi : add_sat(lo, 1);
        PartShape out;
        if (copies == 0) return out;
        out.first = part.first;
        out.last = part.last;
        out.min_length = mul_sat(part.min_length, lo);
        out.max_length =
            bounded || part.max_length == 0 ? mul_sat(part.max_length, hi) : std::numeric_limits<uint64_t>::max();
        const bool simple = (lo == 0 && bounded && hi == 1) || (!bounded && lo <= 1);
        if (simple) {
            out.size = add_sat(part.size, 1);
            return out;
        }
        out.size = add_sat(mul_sat(part.size, copies), copies);
        const bool varies = part.min_length != part.max_length;
        const bool seams = part.min_length == 0 || part.last.containsSome(part.first);
        if (varies && seams && mul_sat(part.size, copies) > kAmbiguousCopiesLimit) {
            found_.found = true;
            found_.copies_size = add_sat(found_.copies_size, mul_sat(part.size, copies));
            found_.growth = add_sat(found_.growth, part.min_length == 0 ? std::numeric_limits<uint64_t>::max()
                                                                        : ceil_div(part.size, part.min_length));
        }
        return out;
    }

    const Tree& t_;
    AmbiguousCopies found_;
};

// Defined with the builders below.
uint64_t automaton_ceiling(std::optional<uint64_t> size_limit, std::optional<uint64_t> dfa_size_limit);
// Where `estimate` is given, it receives the instructions the engine text is estimated to compile to, and
// `copied` those of them that the copies of counted parts add.
Result<std::unique_ptr<re2::RE2>, RegexError> automaton_program(
    const Analysis& a, uint64_t budget, std::optional<uint64_t> size_limit, std::optional<uint64_t> dfa_size_limit,
    uint64_t eager = std::numeric_limits<uint64_t>::max(), uint64_t* estimate = nullptr,
    uint64_t* compile_extra = nullptr, uint64_t* copied = nullptr);

}  // namespace

std::string RegexError::message() const {
    switch (kind_) {
        case RegexErrorKind::Parse:
            return "Parsing error at position " + std::to_string(position_) + ": " + detail_;
        case RegexErrorKind::Compile:
        case RegexErrorKind::TooLarge:
            return "Error compiling regex: " + detail_;
        case RegexErrorKind::BacktrackLimitExceeded:
            return "Error executing regex: Max limit for backtracking count exceeded";
        case RegexErrorKind::StackLimitExceeded:
            return "Error executing regex: Max stack size exceeded for backtracking";
        case RegexErrorKind::EvaluationFailed:
            return "Error executing regex: " + (detail_.empty() ? std::string("evaluation failed") : detail_);
    }
    return {};
}

std::string pattern_evaluation_failed_message(std::string_view pattern) {
    std::string out = "Regex engine failed to evaluate pattern '";
    out.append(pattern);
    out.push_back('\'');
    return out;
}

AutomatonRegex::AutomatonRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AutomatonRegex::~AutomatonRegex() = default;

BacktrackingMatch AutomatonRegex::match(std::string_view text) const { return impl_->match(text); }
BacktrackingMatch AutomatonRegex::match(std::string_view text, EngineWork& work) const {
    return impl_->match(text, work);
}
BacktrackingMatch AutomatonRegex::search(std::string_view text, uint64_t allowed, SearchCall call) const {
    return impl_->search(text, allowed, call);
}
const detail::ClassRun* AutomatonRegex::class_run() const noexcept { return impl_->run ? &*impl_->run : nullptr; }

BacktrackingRegex::BacktrackingRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BacktrackingRegex::~BacktrackingRegex() = default;

bool BacktrackingRegex::backtracks() const noexcept { return impl_->code != nullptr; }
const detail::ClassRun* BacktrackingRegex::class_run() const noexcept { return impl_->run ? &*impl_->run : nullptr; }

BacktrackingMatch BacktrackingRegex::match(std::string_view text) const { return impl_->match(text); }
BacktrackingMatch BacktrackingRegex::match(std::string_view text, EngineWork& work) const {
    return impl_->match(text, work);
}
BacktrackingMatch BacktrackingRegex::search(std::string_view text, uint64_t allowed, SearchCall call) const {
    return impl_->search(text, allowed, call);
}

BacktrackingMatch Program::match(std::string_view text, EngineWork& work, bool pays) const {
    const SearchCall add_spent{[](void* into, const void*, std::string_view, BacktrackingMatch, uint64_t spent) {
                                   auto& work = *static_cast<EngineWork*>(into);
                                   work.spent = add_sat(work.spent, spent);
                               },
                               &work, pays};
    return search(text, work.allowed - std::min(work.allowed, work.spent), add_spent);
}

BacktrackingMatch Program::automaton_search(std::string_view text, uint64_t allowed, SearchCall call) const {
    // A text on which the automaton would take more than the call has left is cut short as the
    // machine's would be.
    if (const std::optional<BacktrackingMatch> answer = known_answer(text)) return *answer;
    EngineWork work{allowed, 0, call.pays};
    const std::optional<BacktrackingMatch> answer = automaton_answer(text, work);
    const BacktrackingMatch cut{MatchOutcome::EngineError, RegexErrorKind::BacktrackLimitExceeded};
    return settled(text, answer.value_or(cut), work, call);
}

BacktrackingMatch Program::deferred_search(std::string_view text, uint64_t allowed, SearchCall call) const {
    if (const std::optional<BacktrackingMatch> answer = known_answer(text)) return *answer;
    EngineWork work{allowed, 0, call.pays};
    BacktrackingMatch m{MatchOutcome::EngineError, RegexErrorKind::BacktrackLimitExceeded};
    // A text the pattern refuses on its face makes nothing: the automaton is made for a text whose
    // verdict needs it, or once the texts walked so have paid for it, to answer in their place.
    // A bought automaton searches measured: a text whose walk would build many states pauses for the
    // looser walk, which refuses it for less than that search.
    const bool bought = bought_automaton(work) != nullptr;
    if (!bought) {
        if (const std::optional<BacktrackingMatch> answer = face_answer(text, work))
            return settled(text, learnt(text, *answer), work, call);
    }
    if (handover_automaton(work, true) == nullptr) [[unlikely]] {
        // A call that could not pay for the compile needed more than it had left, paid that toward it,
        // and is cut by its budget; one whose compile will never be made, or refused for the memory
        // the process holds, is cut by the match limit.
        if (!handed_over.load(std::memory_order_acquire) &&
            handover_price.load(std::memory_order_relaxed) != kNeverMade &&
            deferred_bytes_total.load(std::memory_order_relaxed) <= kDeferredBytesLimit)
            work.spent = std::max(work.spent, add_sat(work.allowed, 1));
        return settled(text, m, work, call);
    }
    if (!bought && answers_unmeasured(text.size(), work.allowed - std::min(work.allowed, work.spent))) {
        m = automaton_match(text);
    } else if (const std::optional<BacktrackingMatch> answer = automaton_answer(text, work)) {
        // A text on which the automaton would take more than the call has left is cut short as the
        // machine's would be.
        m = *answer;
    }
    return settled(text, m, work, call);
}

std::optional<BacktrackingMatch> Program::automaton_answer(std::string_view text, EngineWork& work) const {
    const uint64_t spent_before = work.spent;
    const Measured measured = measured_affordable(text, work);
    if (measured.affordable) {
        const BacktrackingMatch m = measured_match(measured, text);
        return measured.learnt ? learnt(text, m) : m;
    }
    if (text.size() <= automaton_direct) {
        // Within the static bound, which is what the search costs at most: the call pays it where
        // the gauge cannot read the pattern, or where it can pay that and not the gauge's count.
        const uint64_t bound = ceil_div(automaton_work(text.size()), kPositionsPerStep);
        if (bound <= work.allowed - std::min(work.allowed, spent_before)) {
            work.spent = add_sat(spent_before, bound);
            return automaton_match(text);
        }
    }
    return std::nullopt;
}

const re2::RE2* Program::handover_automaton(EngineWork& work, bool pays_left) const {
    if (!handover || handed_over.load(std::memory_order_acquire)) return re.get();
    const std::lock_guard<std::mutex> lock(handover_mutex);
    if (handed_over.load(std::memory_order_relaxed)) return re.get();
    // Where the programs compiled so are already holding their share of the process, or the compile's
    // memory cannot be had, a later text tries again.
    if (deferred_bytes_total.load(std::memory_order_relaxed) > kDeferredBytesLimit) return nullptr;
    const std::shared_ptr<const Analysis> a = detail::analyze_pattern(pattern);
    const uint64_t ceiling = automaton_ceiling(handover->size_limit, handover->dfa_size_limit);
    if (handover_price.load(std::memory_order_relaxed) == 0) {
        // The compile cannot be stopped once begun: what it will take, its time included, is weighed
        // first, once. A program beyond the engine's limits, or whose compile would take longer than a
        // process gives one pattern, is never made, and its texts are cut by the machine's limit.
        uint64_t estimate = 0;
        uint64_t compile_extra = 0;
        const Result<std::unique_ptr<re2::RE2>, RegexError> weighed = automaton_program(
            *a, ceiling, handover->size_limit, handover->dfa_size_limit, 0, &estimate, &compile_extra);
        const uint64_t price = compile_price(estimate, compile_extra);
        handover_price.store(!weighed || price > kMostCompileSteps ? kNeverMade : price, std::memory_order_relaxed);
    }
    // A call whose steps left, with what the pattern's texts paid before, do not pay for the compile
    // pays what it has left toward it.
    const uint64_t left = work.allowed - std::min(work.allowed, work.spent);
    const uint64_t price = handover_price.load(std::memory_order_relaxed);
    if (price == kNeverMade) return nullptr;
    const uint64_t owed = price - std::min(price, handover_paid.load(std::memory_order_relaxed));
    if (left < owed) {
        if (pays_left && work.pays) {
            handover_paid.fetch_add(left, std::memory_order_relaxed);
            work.spent = add_sat(work.spent, left);
        }
        return nullptr;
    }
    Result<std::unique_ptr<re2::RE2>, RegexError> compiled = make_unexpected(too_large_error());
    try {
        compiled = automaton_program(*a, ceiling, handover->size_limit, handover->dfa_size_limit);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    work.spent = add_sat(work.spent, owed);
    if (compiled) {
        const auto instructions = static_cast<uint64_t>(std::max((*compiled)->ProgramSize(), 1));
        hold(mul_sat(instructions, kInstructionBytes));
        automata_made_total.fetch_add(1, std::memory_order_relaxed);
        // Written once, before any search reads it: a machine-first or deferred program's searches
        // reach the automaton only through here, after `handed_over`; no program is made const.
        auto& self = const_cast<Program&>(*this);
        const std::string source = pattern;
        self.set_automaton(std::move(*compiled), automaton_memory(handover->size_limit, handover->dfa_size_limit),
                           source);
        if (machine_first) self.set_automaton_growth(handover->copies);
    }
    handed_over.store(true, std::memory_order_release);
    if (machine_first && re) automaton_first.store(true, std::memory_order_release);
    return re.get();
}

bool Program::automaton_paid() const noexcept {
    const uint64_t price = handover_price.load(std::memory_order_relaxed);
    return price != kNeverMade &&
           handover_paid.load(std::memory_order_relaxed) >= (price != 0 ? price : kLeastDeferredPrice);
}

void Program::pay_toward_automaton(const EngineWork& work, uint64_t steps) const {
    if (!handover || !work.pays || steps == 0 || handed_over.load(std::memory_order_acquire)) return;
    handover_paid.fetch_add(std::min(steps, kMostCompileSteps), std::memory_order_relaxed);
}

BacktrackingMatch Program::measured_match(const Measured& measured, std::string_view text) const {
    if (!measured.matched) return automaton_match(text);
    return {*measured.matched ? MatchOutcome::Matched : MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
}

void Program::set_automaton(std::unique_ptr<re2::RE2> automaton, uint64_t memory, std::string_view source) {
    re = std::move(automaton);
    pattern = source;
    automaton_size = static_cast<uint64_t>(std::max(re->ProgramSize(), 1));
    automaton_rest = automaton_size;
    states_start = dfa_starts(automaton_size, memory);
    set_automaton_direct();
    // The automaton's cache for one direction of search is about a third of its memory.
    automaton_cache = memory / 3;
    match_reserve = static_cast<size_t>(engine_reserve(memory, re->pattern().size()));
}

void Program::set_automaton_growth(const AmbiguousCopies& copies) {
    // The finder counts a class as one position; the automaton's program counts its instructions.
    const uint64_t scale = ceil_div(automaton_size, std::max<uint64_t>(copies.total_size, 1));
    automaton_rest = automaton_size - std::min(automaton_size, mul_sat(copies.copies_size, automaton_size) /
                                                                   std::max<uint64_t>(copies.total_size, 1));
    automaton_growth = mul_sat(copies.growth, scale);
    set_automaton_direct();
}

uint64_t Program::automaton_work(uint64_t length) const {
    const uint64_t state = std::min(automaton_size, add_sat(automaton_rest, mul_sat(length + 1, automaton_growth)));
    return mul_sat(length, state);
}

void Program::set_automaton_direct() {
    uint64_t lo = 0;
    uint64_t hi = kAutomatonWorkLimit;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo + 1) / 2;
        if (automaton_work(mid) <= kAutomatonWorkLimit) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    automaton_direct = lo;
}

Program::Measured Program::measured_affordable(std::string_view text, EngineWork& work) const {
    std::call_once(gauge_once, [this] {
        // A part of another pattern whose text is not the one written for its automaton is not measured.
        if (pattern.empty()) return;
        gauge = detail::AutomatonGauge::of(*detail::analyze_pattern(pattern), automaton_cache, automaton_size,
                                           states_start);
        if (!gauge) return;
        gauge_scale = ceil_div(automaton_size, std::max<size_t>(gauge->size(), 1));
    });
    if (!gauge) return {};
    // States that every text shares are built once and kept: no text need be read. The pass over
    // them waits for a text whose walk may cost more than the pass (a short value of a pattern met
    // once is walked for far less), and where it copies counted parts, that its lengths (a pass over
    // its characters) do not refuse: a text refused on its face makes nothing.
    const bool face_passed =
        text.size() >= detail::KnownTexts::kFrom && known.find(text) == detail::KnownTexts::Fact::FacePassed;
    bool lengths_tested = face_passed;
    const uint64_t pass = kGaugeBudgetFactor * kAutomatonWorkLimit / gauge_scale;
    if (states_start && !bound_ready.load(std::memory_order_acquire) && mul_sat(text.size(), gauge->size()) > pass) {
        if (face_first && !lengths_tested) {
            if (refuses_length(text)) return {true, false, true};
            lengths_tested = true;
        }
        std::call_once(bound_once, [this, pass] {
            bound = gauge->bound_every_text(pass);
            bound_ready.store(true, std::memory_order_release);
        });
    }
    const uint64_t once = kAutomatonWorkLimit / gauge_scale;
    if (bound_ready.load(std::memory_order_acquire) && bound.complete &&
        (bound.total <= once || mul_sat(text.size(), bound.widest) <= once))
        return {true, std::nullopt};
    // Otherwise the gauge walks the text within what the call has left, and is charged the states it
    // built: where its walk answered the text, that is all the work done. A text its lengths refuse is
    // not walked at all; a walk that grows past a small multiple of the text pauses for the looser
    // walk, which costs less than the walk so far, and goes on where that does not refuse the text.
    if (!lengths_tested && refuses_length(text)) return {true, false, true};
    // The pause leaves the test at least half of what the call has left.
    uint64_t steps_left = work.allowed - std::min(work.allowed, work.spent);
    const uint64_t limit = mul_sat(steps_left, kGaugePositionsPerStep);
    const uint64_t pause = std::min(limit / 2, add_sat(kLooseTestFrom, mul_sat(text.size(), kLooseTestFromPerByte)));
    detail::AutomatonGauge::Reading reading = gauge->read(text, limit, pause);
    if (reading.paused) {
        work.spent = add_sat(work.spent, reading.work / kGaugePositionsPerStep);
        if (const std::optional<bool> verdict = loose_verdict(text, work, true)) return {true, *verdict, true};
        steps_left = work.allowed - std::min(work.allowed, work.spent);
        reading = gauge->read(text, mul_sat(steps_left, kGaugePositionsPerStep));
    } else if (!reading.exact) {
        // Given up (or past the call) before it paused: what it visited is the work done.
        if (const std::optional<bool> verdict = loose_verdict(text, work, true)) {
            work.spent = add_sat(work.spent, reading.visited / kGaugePositionsPerStep);
            return {true, *verdict, true};
        }
    }
    if (reading.exact || reading.over || !states_start) {
        work.spent = add_sat(work.spent, reading.work / kGaugePositionsPerStep);
        if (reading.exact) return {true, reading.matched, true};
        // Without its states the automaton's search is bounded by its static bound alone.
        return {};
    }
    // The automaton searches the text, which its walk could not answer: its cache may lack any state
    // the walk went through, each counted in the automaton's instructions (and where it would give
    // up on its states, the walk counted its search without them).
    const uint64_t search = mul_sat(add_sat(reading.work, reading.known), gauge_scale);
    const uint64_t left = mul_sat(steps_left, kPositionsPerStep);
    work.spent = add_sat(work.spent, std::min(search, left) / kPositionsPerStep);
    return {search <= left, std::nullopt, true};
}

bool Program::refuses_length(std::string_view text) const {
    const detail::LooseGauge* test = loose_gauge();
    return test != nullptr && test->refuses_length(text);
}

const detail::LooseGauge* Program::loose_gauge() const {
    std::call_once(loose_once, [this] {
        const std::string& source = pattern.empty() ? looser_source : pattern;
        if (!source.empty()) loose = detail::LooseGauge::of(*detail::analyze_pattern(source));
    });
    return loose.get();
}

bool Program::loose_refuses(std::string_view text, EngineWork& work, bool lengths_tested) const {
    const std::optional<bool> verdict = loose_verdict(text, work, lengths_tested);
    return verdict && !*verdict;
}

std::optional<BacktrackingMatch> Program::face_answer(std::string_view text, EngineWork& work) const {
    // Where the looser pattern is not read first, the text's lengths and kinds alone (a pass over its
    // characters) may still refuse it before the automaton is made.
    if (!face_first) {
        if (face_lengths == nullptr || !face_lengths->refuses_length(text)) return std::nullopt;
        return BacktrackingMatch{MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
    }
    const std::optional<bool> verdict = loose_verdict(text, work);
    if (!verdict) return std::nullopt;
    return BacktrackingMatch{*verdict ? MatchOutcome::Matched : MatchOutcome::NotMatched,
                             RegexErrorKind::EvaluationFailed};
}

std::optional<bool> Program::loose_verdict(std::string_view text, EngineWork& work, bool lengths_tested) const {
    if (loose_gauge() == nullptr) return std::nullopt;
    using Fact = detail::KnownTexts::Fact;
    const bool long_text = text.size() >= detail::KnownTexts::kFrom;
    if (long_text && known.find(text) == Fact::FacePassed) return std::nullopt;
    const uint64_t left = work.allowed - std::min(work.allowed, work.spent);
    const uint64_t limit = std::min(mul_sat(left, kGaugePositionsPerStep),
                                    add_sat(kLooseTestFrom, mul_sat(text.size(), kLooseTestPerByte)));
    const detail::LooseGauge::Verdict verdict =
        loose->refuses(text, limit, lengths_tested, mul_sat(left, kGaugePositionsPerStep));
    work.spent = add_sat(work.spent, verdict.work / kGaugePositionsPerStep);
    // The walk, which the automaton would spare, is paid toward it: the states it built, and its reading
    // of the text over states it kept (uncharged, as the text's reading pays for it).
    if (verdict.walked)
        pay_toward_automaton(
            work, add_sat(ceil_div(verdict.work, kGaugePositionsPerStep), ceil_div(text.size(), kWalkBytesPerStep)));
    if (verdict.matched) {
        if (long_text) known.keep(text, Fact::Matched);
        return true;
    }
    if (long_text && verdict.passed) known.keep(text, Fact::FacePassed);
    if (verdict.refused) return false;
    return std::nullopt;
}

std::optional<BacktrackingMatch> Program::known_answer(std::string_view text) const {
    if (text.size() < detail::KnownTexts::kFrom) return std::nullopt;
    switch (known.find(text)) {
        case detail::KnownTexts::Fact::Matched:
            return BacktrackingMatch{MatchOutcome::Matched, RegexErrorKind::EvaluationFailed};
        case detail::KnownTexts::Fact::Refused:
            return BacktrackingMatch{MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
        default:
            return std::nullopt;
    }
}

BacktrackingMatch Program::learnt(std::string_view text, BacktrackingMatch m) const {
    if (m.outcome == MatchOutcome::Matched) known.keep(text, detail::KnownTexts::Fact::Matched);
    if (m.outcome == MatchOutcome::NotMatched) known.keep(text, detail::KnownTexts::Fact::Refused);
    return m;
}

inline BacktrackingMatch Program::automaton_match(std::string_view text) const {
    // Without its reserve the search is not begun: its failure part way would end the process. The
    // reserve is kept from one search to the next (a search costs no allocation of its own) and made
    // again, out of line, once a failed allocation took it.
    if (search_reserve.size < match_reserve) [[unlikely]]
        return automaton_match_reserving(text);
    return automaton_run(text);
}

BacktrackingMatch Program::automaton_run(std::string_view text) const {
    const bool found = re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re);
    return {found ? MatchOutcome::Matched : MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
}

BacktrackingMatch Program::automaton_match_reserving(std::string_view text) const {
    if (!make_search_reserve(search_reserve, match_reserve))
        return {MatchOutcome::EvaluationFailed, RegexErrorKind::EvaluationFailed};
    return automaton_run(text);
}

inline BacktrackingMatch Program::machine_run(const pcre2_code* program, std::string_view text, uint64_t limit) const {
    Pcre2Thread& state = pcre2_thread();
    if (state.data == nullptr || state.context == nullptr) return {MatchOutcome::EvaluationFailed, RegexErrorKind::EvaluationFailed};
    if (limit == 0) return {MatchOutcome::EngineError, RegexErrorKind::BacktrackLimitExceeded};
    pcre2_set_match_limit(state.context, static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX)));
    // The machine refuses a null subject even when it is empty.
    const char* subject = text.data() != nullptr ? text.data() : "";
    const int rc =
        pcre2_match(program, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0, state.data, state.context);
    if (rc >= 0) return {MatchOutcome::Matched, RegexErrorKind::EvaluationFailed};
    switch (rc) {
        case PCRE2_ERROR_NOMATCH:
            return {MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
        case PCRE2_ERROR_MATCHLIMIT:
        case PCRE2_ERROR_CALLOUT:
            return {MatchOutcome::EngineError, RegexErrorKind::BacktrackLimitExceeded};
        case PCRE2_ERROR_DEPTHLIMIT:
        case PCRE2_ERROR_HEAPLIMIT:
        case PCRE2_ERROR_JIT_STACKLIMIT:
            return {MatchOutcome::EngineError, RegexErrorKind::StackLimitExceeded};
        default:
            return {MatchOutcome::EvaluationFailed, RegexErrorKind::EvaluationFailed};
    }
}

inline uint64_t Program::first_limit(uint64_t length) const {
    return std::min(match_limit, kMachineFirstLimit + length * kMachineFirstLimitPerByte);
}

inline uint64_t Program::first_run_limit(uint64_t length) const {
    const uint64_t first = first_limit(length);
    // Where one unit of the limit may read more than a byte (items that scan, starts that each get
    // the limit afresh), the first run takes as few units as keep what they may read within what
    // such a run may take; a text that needs more is searched by the program that reports its items
    // (counted_match).
    return weighed ? mul_sat(first, kUnitsPerItem) / unit_weight(length) : first;
}

inline uint64_t Program::unit_weight(uint64_t length) const {
    const uint64_t scan = scan_units != 0 ? mul_sat(scan_units, length + 1) : kUnitsPerItem;
    return unanchored ? mul_sat(scan, length + 1) : scan;
}

const pcre2_code* Program::counted_program() const {
    std::call_once(counted_once, [this] {
        if (auto program = compile_pcre2(counted_text, std::nullopt, true)) counted = *program;
    });
    return counted;
}

void Program::set_machine(pcre2_code* program) {
    code = program;
    size_t size = 0;
    pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
    if (size > kEagerJitBytes) return;
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    jitted.store(code, std::memory_order_release);
}

const pcre2_code* Program::machine_jit(EngineWork& work) const {
    size_t size = 0;
    pcre2_pattern_info(code, PCRE2_INFO_SIZE, &size);
    const uint64_t cost = ceil_div(size, kJitBytesPerStep);
    // A search whose call cannot pay for it, or in a process whose programs made on first need hold
    // their share, runs the interpreter; a later one tries again.
    if (work.allowed - std::min(work.allowed, work.spent) < cost ||
        deferred_bytes_total.load(std::memory_order_relaxed) > kDeferredBytesLimit)
        return code;
    const std::lock_guard<std::mutex> lock(jit_mutex);
    if (const pcre2_code* ready = jitted.load(std::memory_order_relaxed)) return ready;
    pcre2_code* copy = pcre2_code_copy(code);
    if (copy == nullptr) return code;
    work.spent = add_sat(work.spent, cost);
    if (pcre2_jit_compile(copy, PCRE2_JIT_COMPLETE) != 0) {
        pcre2_code_free(copy);
        jitted.store(code, std::memory_order_release);
        return code;
    }
    size_t jit_size = 0;
    pcre2_pattern_info(copy, PCRE2_INFO_JITSIZE, &jit_size);
    hold(add_sat(size, jit_size));
    jitted.store(copy, std::memory_order_release);
    return copy;
}

BacktrackingMatch Program::machine_search(std::string_view text, uint64_t allowed, SearchCall call) const {
    // The machine does not tell what it used. Its first run, proportional to the text, is charged
    // nothing beyond the text's reading; a search it stops runs again (machine_stopped), and what that
    // learnt of a long text answers it the next time before the first run.
    if (text.size() >= detail::KnownTexts::kFrom) [[unlikely]] {
        if (const std::optional<BacktrackingMatch> answer = known_answer(text)) return *answer;
    }
    const uint64_t limit = first_run_limit(text.size());
    // A back-reference compares at each unit without counting it, up to its group's length: the quiet
    // program takes only a text whose every compare at every position stays within the first run.
    if (backrefs && mul_sat(text.size(), text.size()) > mul_sat(limit, kUnitsPerItem) && counted_program() != nullptr)
        [[unlikely]] {
        EngineWork work{allowed, 0, call.pays};
        return settled(text, learnt(text, counted_first(text, work, false)), work, call);
    }
    // Once a pattern that the machine answers first has its automaton, the automaton answers the texts
    // its static bound holds: a text the machine refuses costs it its whole first run.
    if (automaton_first.load(std::memory_order_acquire) && answers_unmeasured(text.size(), allowed)) [[unlikely]]
        return automaton_match(text);
    const pcre2_code* program = jitted.load(std::memory_order_acquire);
    if (program == nullptr) [[unlikely]]
        return machine_search_unjitted(text, limit, allowed, call);
    const BacktrackingMatch first = machine_run(program, text, limit);
    if (first.outcome == MatchOutcome::EngineError) [[unlikely]]
        return machine_search_on(text, limit, first, allowed, call);
    // Only a refusal pays its first run toward the automaton: a text the run matched took what the
    // automaton's search would, and one matching texts bought would answer them dearer than the machine.
    if (machine_first && call.pays && first.outcome == MatchOutcome::NotMatched &&
        !handed_over.load(std::memory_order_relaxed)) [[unlikely]]
        pay_first_run(text.size(), allowed, call);
    return first;
}

void Program::pay_first_run(uint64_t length, uint64_t allowed, SearchCall call) const {
    // What the first run may take is paid toward the automaton; once paid, it is made, at no charge
    // to this call.
    EngineWork work{allowed, 0, call.pays};
    pay_toward_automaton(work, ceil_div(first_limit(length), kMatchesPerStep));
    bought_automaton(work);
}

BacktrackingMatch Program::machine_search_unjitted(std::string_view text, uint64_t limit, uint64_t allowed,
                                                   SearchCall call) const {
    EngineWork work{allowed, 0, call.pays};
    BacktrackingMatch m = machine_run(machine_jit(work), text, limit);
    if (m.outcome == MatchOutcome::EngineError && m.error == RegexErrorKind::BacktrackLimitExceeded)
        m = machine_stopped(text, limit, m, work);
    return settled(text, m, work, call);
}

BacktrackingMatch Program::machine_search_on(std::string_view text, uint64_t limit, BacktrackingMatch first,
                                             uint64_t allowed, SearchCall call) const {
    EngineWork work{allowed, 0, call.pays};
    const BacktrackingMatch m =
        first.error == RegexErrorKind::BacktrackLimitExceeded ? machine_stopped(text, limit, first, work) : first;
    return settled(text, m, work, call);
}

BacktrackingMatch Program::machine_stopped(std::string_view text, uint64_t limit, BacktrackingMatch stopped,
                                           EngineWork& work) const {
    if (text.size() < detail::KnownTexts::kFrom) return machine_open(text, limit, stopped, work);
    return learnt(text, machine_open(text, limit, stopped, work));
}

BacktrackingMatch Program::machine_open(std::string_view text, uint64_t limit, BacktrackingMatch stopped,
                                        EngineWork& work) const {
    if (machine_first) {
        // A text the first run leaves open goes to the automaton, which answers an ordinary one at
        // once (the gauge counts only the states no text built before). The machine's further runs,
        // charged what they may use, answer where there is no automaton, or the call cannot pay for
        // its search. A text the pattern refuses on its face, or whose face tells its verdict, makes
        // no automaton.
        // What the face tests (see loose_verdict) and the machine's reruns take is paid toward the
        // automaton.
        if (!handed_over.load(std::memory_order_acquire) && bought_automaton(work) == nullptr) {
            if (const std::optional<BacktrackingMatch> answer = face_answer(text, work)) return *answer;
        }
        if (handover_automaton(work, false) != nullptr) {
            if (const std::optional<BacktrackingMatch> answer = automaton_answer(text, work)) return *answer;
        }
        const uint64_t spent_before = work.spent;
        const BacktrackingMatch m = machine_rerun(text, limit, kUnitsPerItem, stopped, work);
        pay_toward_automaton(work, work.spent - spent_before);
        return m;
    }
    const bool counted_road = scanning_items != 0 && counted_program() != nullptr;
    if (!split_texts.empty() && (!split_compiled.load(std::memory_order_acquire) || !split_parts.empty())) {
        // The cheaper of the two roads: the counted program within what the machine's next run would
        // take, what the automata would be charged at most, and half what the call has left, which
        // answers an ordinary value as the machine would; the automata, measured, where that run
        // stops; and the counted program with what is left where they cannot be had.
        if (counted_road) {
            const uint64_t left = work.allowed - std::min(work.allowed, work.spent);
            const uint64_t first = first_limit(text.size());
            const uint64_t next_run =
                ceil_div(mul_sat(mul_sat(first, kMachineLimitGrowth), kUnitsPerItem), kUnitsPerStep);
            const uint64_t most = std::min({next_run, split_bound(text.size()), left / 2});
            const BacktrackingMatch m = counted_match(text, work, true, most);
            if (m.outcome != MatchOutcome::EngineError) return m;
        }
        if (const std::optional<BacktrackingMatch> answered = split_match(text, work)) return *answered;
    }
    // Before the roads whose work grows past the text's reading: a text the pattern refuses on its face
    // is refused for a small multiple of that reading.
    if (counted_road) return counted_first(text, work, true);
    if (loose_refuses(text, work)) return {MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
    return machine_rerun(text, limit, weighed ? unit_weight(text.size()) : kUnitsPerItem, stopped, work);
}

BacktrackingMatch Program::machine_rerun(std::string_view text, uint64_t limit, uint64_t weight, BacktrackingMatch m,
                                         EngineWork& work) const {
    // Within limits kMachineLimitGrowth times larger, up to its own and what the call has left, each
    // run charged its limit at the unit's weight (what it used at most), so that a costly search
    // costs the call about what it did.
    constexpr uint64_t kEighthsPerStep = kMatchesPerStep * kUnitsPerItem;
    for (;;) {
        const uint64_t left = work.allowed - std::min(work.allowed, work.spent);
        const uint64_t next = std::min({match_limit, mul_sat(std::max<uint64_t>(limit, 1), kMachineLimitGrowth),
                                        mul_sat(left, kEighthsPerStep) / weight});
        if (next <= limit) return m;
        limit = next;
        m = machine_run(machine(work), text, limit);
        work.spent = add_sat(work.spent, ceil_div(mul_sat(limit, weight), kEighthsPerStep));
        if (m.outcome != MatchOutcome::EngineError || m.error != RegexErrorKind::BacktrackLimitExceeded) return m;
    }
}

uint64_t Program::split_bound(uint64_t length) const {
    // Each automaton reads the text once, its states at most its program's size.
    if (split_compiled.load(std::memory_order_acquire)) return ceil_div(mul_sat(length, split_size), kPositionsPerStep);
    return add_sat(ceil_div(mul_sat(length, split_estimate), kPositionsPerStep),
                   ceil_div(split_estimate, kCompiledInstructionsPerStep));
}

bool Program::split_ready(EngineWork& work) const {
    if (split_compiled.load(std::memory_order_acquire)) return !split_parts.empty();
    // A call that cannot pay for the compile leaves it to a later one.
    const uint64_t left = work.allowed - std::min(work.allowed, work.spent);
    if (mul_sat(left, kCompiledInstructionsPerStep) < split_estimate) return false;
    const std::lock_guard<std::mutex> lock(split_mutex);
    if (split_compiled.load(std::memory_order_relaxed)) return !split_parts.empty();
    std::vector<SplitPart> parts;
    uint64_t size = 0;
    const uint64_t memory = automaton_memory(split_size_limit, split_dfa_size_limit);
    for (const SplitText& part : split_texts) {
        // Where the compile's memory cannot be had, the machine answers as it would without them.
        Result<std::unique_ptr<re2::RE2>, RegexError> re = make_unexpected(too_large_error());
        try {
            re = compile_re2(part.text, split_size_limit, split_dfa_size_limit);
        } catch (const std::bad_alloc&) {
            parts.clear();
            break;
        }
        if (!re) {
            parts.clear();
            break;
        }
        const auto instructions = static_cast<uint64_t>(std::max((*re)->ProgramSize(), 1));
        size = add_sat(size, instructions);
        work.spent = add_sat(work.spent, ceil_div(instructions, kCompiledInstructionsPerStep));
        auto automaton = std::make_unique<Program>();
        automaton->set_automaton(std::move(*re), memory, part.source);
        parts.push_back({std::move(automaton), part.negated});
    }
    split_parts = std::move(parts);
    split_size = size;
    split_compiled.store(true, std::memory_order_release);
    return !split_parts.empty();
}

std::optional<BacktrackingMatch> Program::split_match(std::string_view text, EngineWork& work) const {
    if (!split_ready(work)) return std::nullopt;
    // Each automaton's search is charged as the automaton's are; where the call cannot pay for one,
    // the machine searches as it would without them.
    for (const SplitPart& part : split_parts) {
        const std::optional<BacktrackingMatch> answer = part.automaton->automaton_answer(text, work);
        if (!answer) return std::nullopt;
        if (answer->outcome != MatchOutcome::Matched && answer->outcome != MatchOutcome::NotMatched) return answer;
        if (answer->matched() == part.negated)
            return BacktrackingMatch{MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
    }
    return BacktrackingMatch{MatchOutcome::Matched, RegexErrorKind::EvaluationFailed};
}

BacktrackingMatch Program::counted_match(std::string_view text, EngineWork& work, bool first_run_taken,
                                         uint64_t most) const {
    // One run: in place of the machine's first run, what that run may take is uncharged; after it,
    // which took that already, nothing is. The rest is charged as counted, and the run stops where
    // the call has no more left.
    const uint64_t first = first_limit(text.size());
    const uint64_t free_units = first_run_taken ? 0 : mul_sat(first, kUnitsPerItem);
    const uint64_t left = std::min(most, work.allowed - std::min(work.allowed, work.spent));
    ScanCount count{0, add_sat(free_units, mul_sat(left, kUnitsPerStep)), 0, byte_units, {}};
    if (backrefs) {
        count.backrefs = counted_text;
        count.fold_backrefs = fold_backrefs;
    }
    Pcre2Thread& state = pcre2_thread();
    if (state.context == nullptr) return {MatchOutcome::EvaluationFailed, RegexErrorKind::EvaluationFailed};
    pcre2_set_callout(state.context, count_scan, &count);
    const BacktrackingMatch m =
        machine_run(counted, text, std::min(match_limit, add_sat(first, mul_sat(left, kMatchesPerStep))));
    pcre2_set_callout(state.context, nullptr, nullptr);
    // A run stopped for want of steps spent what the call had left, as the machine's reruns do.
    if (count.units > free_units)
        work.spent = add_sat(work.spent, std::min(left, ceil_div(count.units - free_units, kUnitsPerStep)));
    return m;
}

BacktrackingMatch Program::counted_first(std::string_view text, EngineWork& work, bool first_run_taken) const {
    const uint64_t left = work.allowed - std::min(work.allowed, work.spent);
    const uint64_t most = add_sat(kLooseTestFrom, mul_sat(text.size(), kLooseTestFromPerByte)) / kGaugePositionsPerStep;
    if (most >= left) {
        // A call with little left: the looser test first, then what is left.
        if (loose_refuses(text, work)) return {MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
        return counted_match(text, work, first_run_taken);
    }
    const uint64_t spent_before = work.spent;
    const BacktrackingMatch m = counted_match(text, work, first_run_taken, most);
    if (m.outcome != MatchOutcome::EngineError || m.error != RegexErrorKind::BacktrackLimitExceeded ||
        work.spent - spent_before < most)
        return m;
    if (loose_refuses(text, work)) return {MatchOutcome::NotMatched, RegexErrorKind::EvaluationFailed};
    return counted_match(text, work, true);
}

Result<bool, RegexError> BacktrackingRegex::is_match(std::string_view text) const {
    const BacktrackingMatch m = match(text);
    switch (m.outcome) {
        case MatchOutcome::Matched: return true;
        case MatchOutcome::NotMatched: return false;
        case MatchOutcome::EngineError: return make_unexpected(RegexError(m.error));
        case MatchOutcome::EvaluationFailed: break;
    }
    return make_unexpected(RegexError(RegexErrorKind::EvaluationFailed));
}

namespace detail {

RegexError refusal_of(const Analysis& a) {
    if (a.count_too_large) return too_large_error();
    if (a.kind == TranslationKind::Untranslatable) return RegexError(RegexErrorKind::Parse, a.error_offset, a.error);
    return compile_error(a.error);
}

Result<std::string, RegexError> engine_text(const Analysis& a, bool backtracking_machine, AutomatonShape* shape) {
    if (!a.engine_ok) return make_unexpected(refusal(a));
    std::string out;
    Emitter emitter(a.tree, backtracking_machine, out, std::numeric_limits<uint64_t>::max(),
                    backtracking_machine ? nullptr : shape);
    if (!emitter.emit(a.tree.root, 1)) return make_unexpected(compile_error(emitter.error));
    if (shape != nullptr) shape->root = emitter.part();
    return out;
}

uint64_t automata_made_on_first_need() { return automata_made_total.load(std::memory_order_relaxed); }

bool looser_shape(const Analysis& a, AutomatonShape& shape, bool& loosened) {
    if (!a.engine_ok) return false;
    loosened = a.tree.has_lookaround || a.tree.has_backref;
    std::string out;
    Emitter emitter(a.tree, false, out, std::numeric_limits<uint64_t>::max(), &shape);
    emitter.write_looser();
    if (!emitter.emit(a.tree.root, 1)) return false;
    shape.root = emitter.part();
    return true;
}

}  // namespace detail

namespace {

// The most instructions the automaton can be given under the limits, as a bound for the
// estimate, which counts large classes at up to twice what they compile to.
uint64_t automaton_ceiling(std::optional<uint64_t> size_limit, std::optional<uint64_t> dfa_size_limit) {
    uint64_t instructions = automaton_memory(size_limit, dfa_size_limit) / 3 * 2 / 32;
    if (size_limit) instructions = std::min(instructions, *size_limit / kInstructionBytes);
    return add_sat(mul_sat(instructions, 2), 64);
}

// The automaton's program for the pattern, when its estimated size stays within `budget`;
// TooLarge when it does not or the engine finds it too large. Null, uncompiled, where the estimate
// stays within `budget` but it or the compile's time exceeds `eager`. `compile_extra`, where given,
// receives the compile's time beyond its size (see Emitter::compile_extra).
Result<std::unique_ptr<re2::RE2>, RegexError> automaton_program(const Analysis& a, uint64_t budget,
                                                                std::optional<uint64_t> size_limit,
                                                                std::optional<uint64_t> dfa_size_limit, uint64_t eager,
                                                                uint64_t* estimate, uint64_t* compile_extra,
                                                                uint64_t* copied) {
    std::string text;
    Emitter emitter(a.tree, false, text, budget);
    if (!emitter.emit(a.tree.root, 1)) {
        return make_unexpected(emitter.too_large() ? too_large_error() : compile_error(emitter.error));
    }
    if (estimate != nullptr) *estimate = emitter.cost();
    if (compile_extra != nullptr) *compile_extra = emitter.compile_extra();
    if (copied != nullptr) *copied = emitter.copied();
    const uint64_t compile_time = add_sat(emitter.cost(), emitter.compile_extra());
    if (compile_time > eager) return std::unique_ptr<re2::RE2>();
    return compile_re2(text, size_limit, dfa_size_limit);
}

uint64_t machine_budget(std::optional<uint64_t> size_limit) {
    return std::min(kMachineBudget, add_sat(mul_sat(size_limit.value_or(kMachineLimit), 4), 64));
}

// Whether every match begins at the start of the text (ends at its end, with `end`) by what `id`
// begins (ends) with: a `^` (`$`), not multi-line, or a look-ahead or group that begins (ends) so. The
// machine then fails every other start at once, though it does not see that a look-ahead anchors the
// search.
bool at_text_edge(const Tree& t, uint32_t id, bool end) {
    const Node& node = t.nodes[id];
    switch (node.kind) {
        case NodeKind::Assertion: {
            const auto kind = static_cast<AssertionKind>(node.sub);
            return kind == (end ? AssertionKind::EndText : AssertionKind::StartText) ||
                   (kind == (end ? AssertionKind::EndLine : AssertionKind::StartLine) &&
                    (node.flags & detail::kMultiLine) == 0);
        }
        case NodeKind::Concat:
            return !node.children.empty() && at_text_edge(t, end ? node.children.back() : node.children[0], end);
        case NodeKind::Group: {
            const auto group = static_cast<GroupKind>(node.sub);
            return (group == GroupKind::Capture || group == GroupKind::NonCapturing || group == GroupKind::LookAhead) &&
                   !node.children.empty() && at_text_edge(t, node.children[0], end);
        }
        case NodeKind::Alternation:
            return !node.children.empty() && std::all_of(node.children.begin(), node.children.end(),
                                                         [&](uint32_t child) { return at_text_edge(t, child, end); });
        default:
            return false;
    }
}

// Whether every match must begin at the start of the text.
bool anchored_at_start(const Tree& t) {
    const Node* node = &t.nodes[t.root];
    if (node->kind == NodeKind::Concat && !node->children.empty()) node = &t.nodes[node->children[0]];
    if (node->kind != NodeKind::Assertion) return false;
    const auto kind = static_cast<AssertionKind>(node->sub);
    return kind == AssertionKind::StartText ||
           (kind == AssertionKind::StartLine && (node->flags & detail::kMultiLine) == 0);
}

// The machine's program of a pattern without look-around or back-references, or none. With
// `one_start`, a pattern not anchored at the start is searched from the start alone, as
// "\A(?s:.*?)(?:pattern)": the machine counts its match limit afresh at every start it tries, so
// only one start bounds the work of a whole text.
std::optional<pcre2_code*> machine_program(const Analysis& a, std::optional<uint64_t> size_limit, bool one_start) {
    std::string text;
    const bool wrap = one_start && !anchored_at_start(a.tree);
    if (wrap) text = "\\A(?s:.*?)(?:";
    Emitter emitter(a.tree, true, text, machine_budget(size_limit));
    if (!emitter.emit(a.tree.root, 1)) return std::nullopt;
    if (wrap) text.push_back(')');
    auto code = compile_pcre2(text, size_limit);
    if (!code) return std::nullopt;
    return *code;
}

// Whether nothing below `id` looks around or refers back.
bool without_lookaround(const Tree& t, uint32_t id) {
    std::vector<uint32_t> stack{id};
    while (!stack.empty()) {
        const Node& node = t.nodes[stack.back()];
        stack.pop_back();
        if (node.kind == NodeKind::BackRef) return false;
        if (node.kind == NodeKind::Group) {
            const auto group = static_cast<GroupKind>(node.sub);
            if (group != GroupKind::Capture && group != GroupKind::NonCapturing) return false;
        }
        stack.insert(stack.end(), node.children.begin(), node.children.end());
    }
    return true;
}

// The automaton's text of `items` in sequence, adding the instructions it may compile to to
// `estimate`; none where the automaton will not take them.
std::optional<std::string> part_text(const Tree& t, const std::vector<uint32_t>& items, uint64_t& estimate) {
    std::string text;
    Emitter emitter(t, false, text, kAutomatonBudget);
    for (const uint32_t id : items) {
        if (!without_lookaround(t, id)) return std::nullopt;
        text.append("(?:");
        if (!emitter.emit(id, 1)) return std::nullopt;
        text.push_back(')');
    }
    estimate = add_sat(estimate, emitter.cost());
    return text;
}

// The part as written, each item as a group of its own, from which its automaton's states are
// measured: empty where that, read again, does not write `text` for the automaton.
std::string part_source(const Analysis& a, const std::vector<uint32_t>& items, const std::string& text) {
    std::string source;
    for (const uint32_t id : items) {
        const Node& node = a.tree.nodes[id];
        if (node.end < node.start || node.end > a.pattern.size()) return {};
        source.append("(?:").append(a.pattern, node.start, node.end - node.start).push_back(')');
    }
    const std::shared_ptr<const Analysis> again = detail::analyze_pattern(source);
    const Result<std::string, RegexError> written = detail::engine_text(*again, false, nullptr);
    return written && *written == text ? source : std::string();
}

bool is_anchor(const Node& node, AssertionKind text, AssertionKind line) {
    if (node.kind != NodeKind::Assertion) return false;
    const auto kind = static_cast<AssertionKind>(node.sub);
    return kind == text || (kind == line && (node.flags & detail::kMultiLine) == 0);
}

// Splits a pattern of `^` and look-aheads, a rest, and look-behinds and `$` (see Program::split_parts),
// where each part is plain and the automaton takes it; otherwise leaves the program to the machine alone.
void set_split(const Analysis& a, Program& program, std::optional<uint64_t> size_limit,
               std::optional<uint64_t> dfa_size_limit) {
    const Tree& t = a.tree;
    const Node& root = t.nodes[t.root];
    if (root.kind != NodeKind::Concat || root.children.size() < 2) return;
    std::span<const uint32_t> items(root.children);
    const auto group_of = [&](uint32_t id, GroupKind plain, GroupKind negated) -> std::optional<bool> {
        const Node& node = t.nodes[id];
        const auto group = static_cast<GroupKind>(node.sub);
        if (node.kind != NodeKind::Group || node.children.size() != 1 || (group != plain && group != negated))
            return std::nullopt;
        return group == negated;
    };
    std::optional<uint32_t> start;
    std::optional<uint32_t> end;
    std::vector<std::pair<std::vector<uint32_t>, bool>> parts;
    if (is_anchor(t.nodes[items.front()], AssertionKind::StartText, AssertionKind::StartLine)) {
        start = items.front();
        items = items.subspan(1);
        while (!items.empty()) {
            const std::optional<bool> negated = group_of(items.front(), GroupKind::LookAhead, GroupKind::NegLookAhead);
            if (!negated) break;
            parts.push_back({{*start, t.nodes[items.front()].children[0]}, *negated});
            items = items.subspan(1);
        }
    }
    if (!items.empty() && is_anchor(t.nodes[items.back()], AssertionKind::EndText, AssertionKind::EndLine)) {
        end = items.back();
        items = items.subspan(0, items.size() - 1);
        while (!items.empty()) {
            const std::optional<bool> negated = group_of(items.back(), GroupKind::LookBehind, GroupKind::NegLookBehind);
            if (!negated) break;
            parts.push_back({{t.nodes[items.back()].children[0], *end}, *negated});
            items = items.subspan(0, items.size() - 1);
        }
    }
    if (parts.empty()) return;
    std::vector<uint32_t> rest;
    if (start) rest.push_back(*start);
    rest.insert(rest.end(), items.begin(), items.end());
    if (end) rest.push_back(*end);
    parts.push_back({std::move(rest), false});
    std::vector<Program::SplitText> texts;
    uint64_t estimate = 0;
    for (const auto& [part, negated] : parts) {
        std::optional<std::string> text = part_text(t, part, estimate);
        if (!text) return;
        std::string source = part_source(a, part, *text);
        texts.push_back({std::move(*text), std::move(source), negated});
    }
    program.split_texts = std::move(texts);
    program.split_estimate = std::max<uint64_t>(estimate, 1);
    program.split_size_limit = size_limit;
    program.split_dfa_size_limit = dfa_size_limit;
}

// Whether a match spans the text, so that the text's lengths and kinds of characters may refuse it.
bool spans_text(const Analysis& a) {
    return at_text_edge(a.tree, a.tree.root, false) && at_text_edge(a.tree, a.tree.root, true);
}

// Whether the face test may refuse any text: by its lengths and kinds where a match spans the text, by
// the looser walk where counted parts are copied (the walk reads them as any number of copies). Any
// other pattern (letters of every script between two stars, unanchored) it passes whole, and its
// set-up (the classes resolved again) is spent for nothing before the automaton is made anyway.
bool face_may_refuse(const Analysis& a, uint64_t copied) { return copied != 0 || spans_text(a); }

// An automaton of far more instructions than its pattern has characters, whose face test may refuse:
// the test reads the counts without copying them, and costs far less than its compile or its pass.
bool face_first(const Analysis& a, uint64_t estimate, uint64_t copied) {
    return estimate > mul_sat(a.pattern.size(), kFaceFirstCopies) && face_may_refuse(a, copied);
}

// Leaves the automaton to be compiled on the first text that needs it (see Program::handover); `price`
// is the compile's (see compile_price), where weighed already.
void defer_automaton(const Analysis& a, Program& program, std::optional<uint64_t> size_limit,
                     std::optional<uint64_t> dfa_size_limit, const AmbiguousCopies& copies, uint64_t estimate,
                     uint64_t copied, uint64_t price = 0) {
    program.pattern = a.pattern;
    program.handover = Program::Handover{size_limit, dfa_size_limit, copies};
    if (price <= kMostCompileSteps) program.handover_price.store(price, std::memory_order_relaxed);
    program.face_first = face_first(a, estimate, copied);
    if (!program.face_first && estimate >= mul_sat(a.pattern.size(), kLengthsFirstCopies) && spans_text(a))
        program.face_lengths = detail::LooseGauge::of(a, true);
}

// Builds the program of a translatable pattern: the class scan when the pattern is one; else the
// automaton when it may take the pattern and compiles it quickly (up to its size limits when the
// options chose it, for its linear-time matching); else the backtracking machine; else the
// automaton up to its size limits. Each estimate is made while writing the engine's text, so a
// pattern too large for an engine costs time linear in its own text, never in its counts.
Result<Ok, RegexError> build_program(const Analysis& a, Program& program, bool automaton_chosen,
                                     std::optional<uint64_t> size_limit, std::optional<uint64_t> dfa_size_limit) {
    if (!a.engine_ok) return make_unexpected(refusal(a));
    const bool machine_only = a.tree.has_lookaround || a.tree.has_backref;
    const uint64_t ceiling = automaton_ceiling(size_limit, dfa_size_limit);
    if (!machine_only) {
        if (auto run = detail::class_run_of(a); run && (!size_limit || run->size_bytes() <= *size_limit)) {
            program.run = std::move(*run);
            return Ok{};
        }
        // Where the automaton may take seconds for one text, the machine answers first: its match
        // limit bounds the work of every text, and the automaton still takes the pattern alone when
        // the machine cannot.
        const AmbiguousCopies ambiguous = AmbiguousCopiesFinder(a.tree).find();
        if (ambiguous.found) {
            if (auto code = machine_program(a, size_limit, true)) {
                program.set_machine(*code);
                program.machine_first = true;
            }
        }
        const uint64_t first_budget = automaton_chosen ? ceiling : std::min(kAutomatonBudget, ceiling);
        uint64_t estimate = 0;
        uint64_t compile_extra = 0;
        uint64_t copied = 0;
        auto re = automaton_program(a, first_budget, size_limit, dfa_size_limit, kEagerAutomatonBudget, &estimate,
                                    &compile_extra, &copied);
        if (re && *re == nullptr) {
            defer_automaton(a, program, size_limit, dfa_size_limit, ambiguous, estimate, copied,
                            compile_price(estimate, compile_extra));
            return Ok{};
        }
        if (re) {
            program.face_first = face_first(a, estimate, copied);
            program.set_automaton(std::move(*re), automaton_memory(size_limit, dfa_size_limit), a.pattern);
            if (program.machine_first) program.set_automaton_growth(ambiguous);
            program.automaton_at_once = !program.machine_first;
            return Ok{};
        }
        if (re.error().kind() != RegexErrorKind::TooLarge) return make_unexpected(std::move(re).error());
        if (program.machine_first) {
            if (!automaton_chosen && ceiling > first_budget)
                // Too large to count: its copies, which make it ambiguous, are taken to be all of it.
                defer_automaton(a, program, size_limit, dfa_size_limit, ambiguous, UINT64_MAX, UINT64_MAX);
            return Ok{};
        }
    }
    const uint64_t budget = machine_budget(size_limit);
    std::string text;
    Emitter emitter(a.tree, true, text, budget);
    if (emitter.emit(a.tree.root, 1)) {
        auto code = compile_pcre2(text, size_limit);
        if (code) {
            program.set_machine(*code);
            uint32_t options = 0;
            pcre2_pattern_info(program.code, PCRE2_INFO_ALLOPTIONS, &options);
            program.unanchored = (options & PCRE2_ANCHORED) == 0 && !at_text_edge(a.tree, a.tree.root, false);
            if (machine_only) program.scanning_items = scanning_items(a.tree, program.unanchored);
            program.weighed = program.scanning_items != 0 || program.unanchored;
            program.backrefs = a.tree.has_backref;
            program.fold_backrefs = std::any_of(a.tree.nodes.begin(), a.tree.nodes.end(), [](const Node& node) {
                return node.kind == NodeKind::BackRef && (node.flags & detail::kCaseInsensitive) != 0;
            });
            if (machine_only) {
                set_split(a, program, size_limit, dfa_size_limit);
                program.looser_source = a.pattern;
            }
            if (program.scanning_items != 0) {
                program.byte_units = byte_units(a.tree);
                program.scan_units = mul_sat(program.scanning_items, program.byte_units);
                program.counted_text = std::move(text);
            }
            return Ok{};
        }
        if (code.error().kind() != RegexErrorKind::TooLarge) return make_unexpected(std::move(code).error());
    } else if (!emitter.too_large()) {
        return make_unexpected(compile_error(emitter.error));
    }
    if (!machine_only && !automaton_chosen && ceiling > kAutomatonBudget) {
        // Larger than kEagerAutomatonBudget by far: only its text is written now, so that a pattern
        // beyond the ceiling is refused here, with the rest.
        uint64_t estimate = 0;
        uint64_t compile_extra = 0;
        uint64_t copied = 0;
        auto re = automaton_program(a, ceiling, size_limit, dfa_size_limit, 0, &estimate, &compile_extra, &copied);
        if (!re) return make_unexpected(std::move(re).error());
        defer_automaton(a, program, size_limit, dfa_size_limit, {}, estimate, copied,
                        compile_price(estimate, compile_extra));
        return Ok{};
    }
    return make_unexpected(too_large_error());
}

}  // namespace

namespace detail {

Result<std::shared_ptr<const AutomatonRegex>, RegexError> build_automaton_regex(const Analysis& a,
                                                                               const AutomatonLimits& limits) {
    if (a.engine_ok && (a.tree.has_lookaround || a.tree.has_backref)) {
        return make_unexpected(compile_error("look-around, including look-ahead and look-behind, is not supported"));
    }
    auto impl = std::make_unique<AutomatonRegex::Impl>();
    auto built = build_program(a, *impl, true, limits.size_limit, limits.dfa_size_limit);
    if (!built) return make_unexpected(std::move(built).error());
    if (impl->re || impl->deferred()) impl->chain = class_chain_of(a);
    return EngineAccess::automaton(std::move(impl));
}

Result<std::shared_ptr<const BacktrackingRegex>, RegexError> build_backtracking_regex(const Analysis& a,
                                                                                     const BacktrackingLimits& limits) {
    auto impl = std::make_unique<BacktrackingRegex::Impl>();
    impl->match_limit = limits.backtrack_limit.value_or(kDefaultBacktrackLimit);
    auto built = build_program(a, *impl, false, limits.size_limit, limits.dfa_size_limit);
    if (!built) return make_unexpected(std::move(built).error());
    if (impl->re || impl->deferred()) impl->chain = class_chain_of(a);
    return EngineAccess::backtracking(std::move(impl));
}

}  // namespace detail

Result<std::shared_ptr<const AutomatonRegex>, RegexError> build_automaton_regex(std::string_view pattern,
                                                                               const AutomatonLimits& limits) {
    return detail::build_automaton_regex(*detail::analyze_pattern(pattern), limits);
}

Result<std::shared_ptr<const BacktrackingRegex>, RegexError> build_backtracking_regex(std::string_view pattern,
                                                                                     const BacktrackingLimits& limits) {
    return detail::build_backtracking_regex(*detail::analyze_pattern(pattern), limits);
}

}  // namespace deririrore::regex
