#pragma once
// Patterns that repeat one character class, anchored or not: `^.{0,262144}$`, `^[a-z0-9]{1,64}$`,
// `\d{3,}`, `^\p{L}+`. Such a pattern only bounds a length or asks for a run of class members, so
// it is matched by one scan over the text; an engine would expand the counts into copies of the
// class, in time and memory that grow with them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace deririrore::regex::detail {

struct Analysis;

class ClassRun {
public:
    // Unanchored search, as the engines do it. Counts characters (code points); a byte that is not
    // part of well-formed UTF-8 is a character outside every class.
    bool is_match(std::string_view text) const {
        return scan_ == Scan::Bytewise || text.size() < kWordScanFrom ? match<false, 0, false>(text, 0)
                                                                      : match_by_words(text);
    }

    bool contains(char32_t c) const;

    // What the scan holds, measured against a configured size limit as an engine's program is.
    size_t size_bytes() const noexcept;

private:
    friend std::optional<ClassRun> class_run_of(const Analysis& analysis);

    // How ASCII text is tested eight bytes at a time: by the ranges of members, or by the ranges of
    // ASCII bytes that are not members, whichever are fewer; byte by byte when both are too many.
    enum class Scan : uint8_t { Bytewise, Members, Outsiders };
    static constexpr size_t kMaxRanges = 4;
    // Below four bytes the bytes cost less to test one by one than a word costs to assemble.
    static constexpr size_t kWordScanFrom = 4;

    // The scan, byte by byte or by words, from a start of `known` bytes that are ASCII members;
    // for words, the number of ranges and whether they are those of members are fixed, so that the
    // test's constants are worked out once per text and kept in registers.
    template <bool Words, size_t Ranges, bool ByMembers>
    [[gnu::noinline]] bool match(std::string_view text, size_t known) const;
    // The ASCII members at the start of the text counted first: a text of nothing else is answered
    // by its length, any other scanned on from there.
    template <size_t Ranges, bool ByMembers>
    [[gnu::always_inline]] bool match_ascii_first(std::string_view text) const;
    bool match_by_words(std::string_view text) const;

    std::array<uint64_t, 2> ascii_{};                        // members below U+0080
    std::unique_ptr<std::pair<char32_t, char32_t>[]> wide_;  // sorted ranges at or above U+0080
    uint32_t wide_count_ = 0;
    uint32_t min_ = 1;
    uint32_t max_ = 1;
    bool bounded_ = true;
    bool at_start_ = false;  // `^` without the multi-line flag: start of the text
    bool at_end_ = false;    // `$` without the multi-line flag: end of the text
    Scan scan_ = Scan::Bytewise;
    uint8_t range_count_ = 0;
    // The ranges (per `scan_`) as the word test adds them: 0x80 - first and 0x7f - last of each.
    std::array<std::pair<uint8_t, uint8_t>, kMaxRanges> ranges_{};
};

// The run a translatable pattern without look-around or back-references is, if it is one: an
// optional start anchor, one single-character item (literal, `.`, class escape, Unicode class or
// bracketed class, possibly inside plain groups) with or without a quantifier, an optional end
// anchor.
std::optional<ClassRun> class_run_of(const Analysis& analysis);

// Patterns held between both anchors that chain repeated classes, where each run's length is fixed
// by its count or, when the next run shares no character with it and takes at least one, by where
// its own characters end: `^[a-z][a-z0-9_]+$`, `^[a-z_]+\.[a-z_]+$`, `^\d{4}-\d{2}-\d{2}$`. No run
// can then end anywhere else, so one pass over the text, without going back, answers what an
// engine would. Characters are code points; a byte of malformed UTF-8 is a character outside
// every class, as for ClassRun.
class ClassChain {
public:
    bool is_match(std::string_view text) const;

private:
    friend std::optional<ClassChain> class_chain_of(const Analysis& analysis);

    struct Link {
        std::array<uint64_t, 2> ascii{};                  // members below U+0080
        std::vector<std::pair<char32_t, char32_t>> wide;  // sorted ranges at or above U+0080
        uint32_t min = 1;
        uint32_t max = 1;
        bool bounded = true;

        bool contains(char32_t c) const;
    };
    std::vector<Link> links_;
};

// The chain a translatable pattern without look-around or back-references is, if it is one: a
// start anchor, two or more single-character items (as for ClassRun) with or without quantifiers,
// an end anchor, where every item whose count is not fixed is followed by one that takes at least
// one character and shares none with it.
std::optional<ClassChain> class_chain_of(const Analysis& analysis);

}  // namespace deririrore::regex::detail
