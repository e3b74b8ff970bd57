#pragma once
// What the automaton's search of one text costs, measured before the automaton runs it. The
// automaton builds one state per new transition it meets, each as large as the positions the
// pattern may be at by then; on most patterns a few positions, but where the pattern lets one text
// be split in many ways its states hold thousands and vary with every byte: seconds for 64 KiB.
// The automaton gives no sign of this and cannot be stopped once it runs, so the gauge walks the
// same program the same way (same direction, same anchors, same cached states) and counts the
// positions of the states it builds, up to a limit. It decides whether the automaton runs; where its
// walk answered the text exactly, that answer is the automaton's, which then need not search again.
// Like the automaton, it keeps the states it built for the searches after (until they fill its
// cache): a text is counted the states no text built before it, so that the thousandth short value
// of an ordinary shape costs next to nothing, and values that fill the cache again and again cost
// each time what they build.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace deririrore::regex::detail {

struct Analysis;

// The automaton's pattern as the writer of its text lays it out, made beside that text
// (`engine_text`): each part stands for what a piece of the text means, counted repetitions and
// the copies the writer makes of them as written. The gauge's program is made from it.
struct AutomatonShape {
    enum Assertion : uint8_t { kStartText, kEndText, kStartLine, kEndLine, kWordBoundary, kNotWordBoundary };
    // What a piece of text that writes nothing stands for.
    static constexpr uint32_t kNothing = UINT32_MAX;

    struct Part {
        enum Kind : uint8_t { Empty, Set, Assert, Concat, Alt, Repeat };
        Kind kind = Empty;
        uint8_t assertion = 0;
        bool unbounded = false;
        // A concatenation that no group closes, which the one around it takes in as its own parts.
        bool open = false;
        uint32_t set = 0;
        uint32_t min = 0;
        uint32_t max = 0;
        std::vector<uint32_t> parts;
    };
    std::vector<Part> parts;
    std::vector<std::pair<uint32_t, uint32_t>> sets;  // (first range, count) in ranges
    std::vector<std::pair<char32_t, char32_t>> ranges;
    uint32_t root = kNothing;

    // Each returns its part. `set` takes sorted ranges that neither overlap nor touch.
    uint32_t add(Part::Kind kind, std::vector<uint32_t> list = {});
    uint32_t set(const std::vector<std::pair<char32_t, char32_t>>& set_ranges);
    uint32_t assertion(Assertion kind);
    uint32_t repeat(uint32_t part, uint32_t min, uint32_t max, bool unbounded);
    uint32_t concat(std::initializer_list<uint32_t> list) { return concat(std::vector<uint32_t>(list)); }
    uint32_t concat(const std::vector<uint32_t>& list);
    uint32_t alternation(const std::vector<uint32_t>& branches);
    // A part written within a group, which closes it.
    uint32_t group(uint32_t part);
};

class StateCache;

class AutomatonGauge {
public:
    ~AutomatonGauge();
    AutomatonGauge(const AutomatonGauge&) = delete;
    AutomatonGauge& operator=(const AutomatonGauge&) = delete;

    // The program of the pattern as the automaton engine is given it; null when that engine cannot
    // take the pattern. With the automaton's program size in `instructions`, its states are counted
    // at what they take of its cache of `cache_bytes`. Where the automaton's states cannot start
    // (`states_start` false), it never gives up on a cache it does not have: the walk is the search,
    // and rebuilds its states where they fill its cache.
    static std::unique_ptr<AutomatonGauge> of(const Analysis& analysis, uint64_t cache_bytes, uint64_t instructions = 0,
                                              bool states_start = true);

    struct Reading {
        uint64_t work = 0;     // positions in the states built, up to just past the limit
        uint64_t visited = 0;  // of those, the ones the walk visited (not the search estimated past them)
        uint64_t known = 0;    // positions in the kept states it went through, built before
        bool over = false;     // the walk went beyond the limit and stopped there
        bool matched = false;  // the walk's own verdict, where it finished
        // The automaton would give up on its states (its cache filled too fast) and search the text
        // again without them: `work` estimates that search, and the walk has no verdict.
        bool given_up = false;
        // The walk finished with `matched` on well-formed UTF-8 (the texts the regex fuzz target
        // holds it to the automaton on): the automaton's search would answer the same.
        bool exact = false;
        // The walk built states past `pause` and stopped there, keeping what it built: it has no
        // verdict, and a reading after it walks again through the states this one built.
        bool paused = false;
    };
    // Walks the text as the automaton's search would, from the states kept by the readings before
    // (a reading that finds them in use walks without them, as a cold search), stopping once the work
    // exceeds `limit`, or pausing once it exceeds `pause`.
    Reading read(std::string_view text, uint64_t limit, uint64_t pause = UINT64_MAX) const;

    // Every state the search of any text may build, with every transition out of it, built once
    // up to `budget`: what they cost in all, and the most one transition costs. No text costs
    // more than the total (when they fit the automaton's cache), nor more than the widest
    // transition per character read.
    struct Bound {
        bool complete = false;
        uint64_t total = 0;
        uint64_t widest = 0;
    };
    Bound bound_every_text(uint64_t budget) const;

    // The program's size in positions, to compare with the automaton's instructions.
    size_t size() const noexcept { return insts_.size(); }

    struct Inst {
        enum Op : uint8_t { Char, Split, Assert, Match };
        Op op = Match;
        uint8_t assertion = 0;
        uint32_t out = 0;
        uint32_t out1 = 0;
        uint32_t set = 0;  // Char: index of its ranges
    };

private:
    friend class GaugeBuilder;
    friend class LooseGauge;
    AutomatonGauge();
    // With `counted` (a part of the shape), the split that begins each copy of the first place it is
    // written is set in `loop`.
    static std::unique_ptr<AutomatonGauge> of_shape(AutomatonShape& shape, uint64_t cache_bytes,
                                                    uint32_t counted = AutomatonShape::kNothing,
                                                    uint32_t* loop = nullptr);
    std::vector<Inst> insts_;
    std::vector<std::pair<uint32_t, uint32_t>> sets_;  // (first range, count) in ranges_
    std::vector<std::pair<char32_t, char32_t>> ranges_;
    uint32_t start_ = 0;
    bool anchored_ = false;   // no search from later starts
    // The text is read from its end; the automaton searches on to the match's leftmost start, the walk
    // stops at its first match.
    bool backwards_ = false;
    bool has_context_ = false;
    bool gives_up_ = true;
    uint64_t cache_bytes_ = 0;
    uint64_t position_bytes_ = 4;
    // The states the readings built, kept for the next ones.
    mutable std::mutex kept_mutex_;
    mutable std::unique_ptr<StateCache> kept_;
    // What kept_ counts in the process-wide total of kept states (under kept_mutex_).
    mutable uint64_t kept_counted_ = 0;

    // Counts kept_ in that total after a reading, and drops it where the total goes past its limit.
    void account_kept() const;

    bool contains(uint32_t set, char32_t c) const;
};

// A first test of a long text that costs a small multiple of reading it, for the texts whose walk
// above grows past that, or whose search the backtracking machine's first run could not end. A match
// of a pattern anchored at both ends spans the text, so a text of more or fewer characters than the
// pattern's matches can hold, in all or of one kind, is refused; and a looser pattern (each counted
// repetition of many positions read as any number of its copies, at least one where one is needed;
// look-arounds read as nothing, back-references as any text) holds every text the pattern matches in
// states of a few positions, so a text it refuses the pattern refuses. Where neither refuses, it
// tells nothing.
class LooseGauge {
public:
    ~LooseGauge();
    LooseGauge(const LooseGauge&) = delete;
    LooseGauge& operator=(const LooseGauge&) = delete;

    // Of the pattern's looser shape (see looser_shape); null where it has none. With `lengths_only`,
    // only the lengths are tested: nothing is walked, and nothing but their counts is made.
    static std::unique_ptr<LooseGauge> of(const Analysis& analysis, bool lengths_only = false);

    struct Verdict {
        bool refused = false;
        uint64_t work = 0;  // positions of the states the looser walk built, up to just past `limit`
        bool passed = false;  // neither the lengths nor the whole looser walk refuse it
        bool matched = false;  // the pattern itself matches it (see `exact_`)
        bool walked = false;   // the looser walk read the text (its lengths did not refuse it)
        uint64_t copies = 0;   // the fewest copies a match takes, where the fewest copies' walk passed it
    };
    // Whether the pattern refuses the text, known within `limit` positions of the looser walk; by the
    // walk alone where the caller tested the lengths already. The count of copies may go on up to its
    // program per character, within `most` in all.
    Verdict refuses(std::string_view text, uint64_t limit, bool lengths_tested = false,
                    uint64_t most = UINT64_MAX) const;
    // Whether the text's length alone refuses it: no walk.
    bool refuses_length(std::string_view text) const;
    // Whether the copies of the pattern's counted repetition a match of the text needs at least are
    // more than it allows, known within `limit` positions (see `copies_`).
    Verdict refuses_copies(std::string_view text, uint64_t limit) const;

private:
    LooseGauge();
    std::unique_ptr<AutomatonGauge> walk_;  // null where the looser pattern is the pattern itself
    bool whole_ = false;                    // anchored at the start and the end of the text
    uint64_t min_length_ = 0;
    uint64_t max_length_ = UINT64_MAX;  // in characters; UINT64_MAX where unbounded
    // Where the pattern spans the text: the characters from `first` up to the next kind's are in the
    // same sets, and a match reads at least `least` and at most `most` of them.
    struct Kind {
        char32_t first;
        uint64_t least;
        uint64_t most;
    };
    std::vector<Kind> kinds_;
    size_t kind_of(char32_t c) const;
    // The kind of each ASCII character, read without a search of the kinds.
    std::array<uint8_t, 128> ascii_kinds_{};
    // Where the pattern spans the text with a counted repetition of many copies of few positions each
    // (words of up to 20 letters, 2,000 of them): the pattern with it read as any number of copies as
    // written, the rest as the looser pattern, walked with the fewest copies each position can have
    // taken (`copies_loop_` begins a copy). A text whose every match takes more copies than
    // `copies_most_` the pattern refuses: runs of 21 letters take two copies each.
    std::unique_ptr<AutomatonGauge> copies_;
    uint32_t copies_loop_ = 0;
    uint64_t copies_most_ = 0;
    // The fewest characters one copy reads: a match of n characters takes at most n / that copies, so
    // a text of no more than `copies_most_` times that many bytes is not counted (0: every text is).
    uint64_t copy_least_ = 0;
    // Where the pattern is, between its anchors, nothing but `exact_least_` to `exact_most_` copies of
    // one part that reads characters alone: the pattern's verdict, which needs no automaton, from that
    // part read as any number of copies. Where each copy reads `exact_length_` characters or any from
    // none, the fewest copies tell it; otherwise (`exact_counts_`) the numbers of copies each position
    // can be reached with.
    std::unique_ptr<AutomatonGauge> exact_;
    uint32_t exact_loop_ = 0;
    uint64_t exact_least_ = 0;
    uint64_t exact_most_ = 0;
    uint64_t exact_length_ = 0;
    bool exact_counts_ = false;
    void exact_of(const AutomatonShape& shape, const std::vector<uint32_t>& list);
    static uint64_t copies_limit(const AutomatonGauge& copies, std::string_view text, uint64_t limit);
    // The walk of `gauge` with the fewest copies (begun at `loop`) each position is reached with, up to
    // `most` copies, within `limit` positions.
    static Verdict count_copies(const AutomatonGauge& gauge, uint32_t loop, uint64_t most, std::string_view text,
                                uint64_t limit);
    // The walk of `gauge` with every number of copies each position is reached with, as a few runs of
    // numbers, up to `most`: the verdict of `least` to `most` copies, within `limit` positions visited,
    // or none where it goes past that or the runs grow many.
    static Verdict count_copy_numbers(const AutomatonGauge& gauge, uint32_t loop, uint64_t least, uint64_t most,
                                      std::string_view text, uint64_t limit);
};

}  // namespace deririrore::regex::detail
