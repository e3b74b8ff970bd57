#pragma once
// What the costly roads of one pattern's search learnt of a long text, kept for the searches of the
// same text after it: a value sent again is not walked, tested or searched again. A few texts per
// pattern, and a bounded total over the process; each is compared whole, so that a text is known only
// as itself.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace deririrore::regex::detail {

class KnownTexts {
public:
    enum class Fact : uint8_t {
        None,
        Matched,
        Refused,
        // Its lengths and the looser walk refuse nothing: the face tests need not run again.
        FacePassed,
    };
    // Texts shorter than this cost no more to search again than to find.
    static constexpr size_t kFrom = 512;

    KnownTexts();
    ~KnownTexts();
    KnownTexts(const KnownTexts&) = delete;
    KnownTexts& operator=(const KnownTexts&) = delete;

    // What is known of the text; None where it is not kept, or the texts are in another thread's use.
    Fact find(std::string_view text) const;
    // Keeps what is now known of the text, a verdict over FacePassed; where the pattern's texts or the
    // process's are full, the oldest of the pattern's goes, or nothing is kept.
    void keep(std::string_view text, Fact fact) const;

private:
    struct Entry;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Entry[]> entries_;
    mutable uint32_t next_ = 0;
    mutable uint64_t bytes_ = 0;
};

}  // namespace deririrore::regex::detail
