/*
 * Turns a coverage map's counters into versioned bytes and merges such bytes back into a map with
 * the same layout. One walk, walk_counter_slots, fixes the slot order. SlotCounter sizes that walk
 * and SlotWriter emits only nonzero slots, as gap/value varint pairs. On import, PlausibilityCheck
 * and then SlotMerger replay the same walk with a cursor over the decoded pairs. Per-operation
 * extras, label bitmaps and unmatched-request groups follow the pairs in a fixed order, and
 * merge_counts decodes and checks all of it before any counter changes.
 */
#include "vantorel/recorders/counts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "deririrore/value/utf8.hpp"
#include "http/method.hpp"
#include "vantorel/recorders/responses_recording.hpp"
#include "vantorel/recorders/times.hpp"
#include "vantorel/recorders/tracer.hpp"

namespace vantorel::recorders {

// Malformed gets its own text; the only other enumerator, DifferentSpecification, gets the
// other-specification text.
std::string_view merge_error_message(MergeError error) noexcept {
    return error == MergeError::Malformed ? kCountsMalformed : kCountsOtherSpecification;
}

// Writes seven bits per byte, low group first, with bit 7 set on every byte but the last. For
// example, 300 becomes 0xAC 0x02, and 0 is the single byte 0x00. A 64-bit value takes at most ten
// bytes, which is the limit read_varint accepts.
void append_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// Reverses append_varint. Bytes one to nine supply 63 bits and the tenth can add only bit 63.
// Running out of input returns nullopt with the reader left where it stopped, and every caller
// then abandons the whole decode.
std::optional<std::uint64_t> read_varint(ByteReader& reader) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (reader.at >= reader.bytes.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(reader.bytes[reader.at++]);
        if (i == 9) {
            if ((byte & 0x80) != 0) return std::nullopt;
            return value | (std::uint64_t(byte & 1) << 63);
        }
        value |= std::uint64_t(byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// Compares the length with what remains before taking the view, so an oversized length fails
// instead of reading past the end. The cursor moves only when the text is also valid UTF-8.
std::optional<std::string_view> read_string(ByteReader& reader) {
    const auto length = read_varint(reader);
    if (!length || *length > reader.remaining()) return std::nullopt;
    const std::string_view text = reader.bytes.substr(reader.at, static_cast<std::size_t>(*length));
    if (!deririrore::value::is_valid_utf8(text)) return std::nullopt;
    reader.at += text.size();
    return text;
}

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Clamps instead of wrapping: when a exceeds max minus b the true sum would overflow, so the
// result is max.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept { return a > kU64Max - b ? kU64Max : a + b; }

// b is 64 bits wide, so any b at or above 2^32−1 saturates at once. Otherwise the sum is clamped;
// for example, 4,000,000,000 plus 500,000,000 gives 4,294,967,295.
std::uint32_t add_saturating_u32(std::uint32_t a, std::uint64_t b) noexcept {
    if (b >= kU32Max) return static_cast<std::uint32_t>(kU32Max);
    const std::uint64_t sum = std::uint64_t(a) + b;
    return static_cast<std::uint32_t>(std::min(sum, kU32Max));
}

// Every known time is written as it is held, so that it reads back (times.hpp); an unknown one is
// an absent slot.
std::uint64_t time_bits(double time) noexcept { return is_known_time(time) ? std::bit_cast<std::uint64_t>(time) : 0; }

// Reinterprets the stored bits; the absent slot value 0 comes back as 0.0.
double time_value(std::uint64_t bits) noexcept { return std::bit_cast<double>(bits); }

// A time an export may carry: any finite one.
bool time_plausible(std::uint64_t bits) noexcept { return std::isfinite(time_value(bits)); }

// Elapsed totals travel as their exact nanoseconds plus 2^32, so that merging sums exactly as
// recording does. A value below 2^32 is the bits of a 32-bit float of seconds, as exports of
// earlier versions wrote every total; those still merge. 0 is no elapsed time.
constexpr std::uint64_t kExactElapsed = std::uint64_t(1) << 32;

// For example, 1,500,000 ns is written as 4,296,467,296 (2^32 + 1,500,000), while zero stays 0 and
// so produces no pair.
std::uint64_t elapsed_value(std::uint64_t nanos) noexcept { return nanos == 0 ? 0 : kExactElapsed + nanos; }

// An elapsed value an export may carry: exact nanoseconds no total exceeds, or the bits of a
// finite, non-negative 32-bit float.
bool elapsed_plausible(std::uint64_t value) noexcept {
    // Values from 2^32 up are the exact form. Below that, the low 32 bits are read as a float, and
    // NaN, infinities and negatives are refused; −0 passes because it is not below 0.
    if (value >= kExactElapsed) return value - kExactElapsed <= model::kMaxElapsedNanos;
    const float e = std::bit_cast<float>(static_cast<std::uint32_t>(value));
    return std::isfinite(e) && !(e < 0);
}

void merge_earliest(double& current, std::uint64_t bits) noexcept { keep_earliest(current, time_value(bits)); }

// Both encodings end as nanoseconds passed to add_elapsed. For example, 2^32 + 250 adds 250 ns,
// while float bits go through nanos_of_seconds.
void merge_elapsed(std::uint64_t& total, std::uint64_t value) noexcept {
    const std::uint64_t nanos = value >= kExactElapsed
                                    ? value - kExactElapsed
                                    : model::nanos_of_seconds(std::bit_cast<float>(static_cast<std::uint32_t>(value)));
    model::add_elapsed(total, nanos);
}

// A holder without state has no entries, so it occupies only its three fixed slots.
std::size_t entry_count(const zavova::CoverageHolder& holder) noexcept {
    return holder.state ? holder.state->entries.size() : 0;
}

// The counter slots in their one order, for every reader and writer of the layout.
template <class Map, class Visitor>
void walk_counter_slots(Map& map, Visitor& visitor) {
    // Visits paths in the stored route order. For each operation: its own slots, each parameter
    // holder, then each declared response followed by its body holders. The default response is
    // always visited so that its three slots exist, but its bodies only when the operation has
    // one.
    for (auto& path : map.routes.paths) {
        for (auto [method, record] : path.methods) {
            visitor.operation(record);
            for (auto& parameter : record.parameters) visitor.holder(parameter.holder);
            for (auto& response : record.responses) {
                visitor.response(response, true);
                for (auto& body : response.bodies) visitor.holder(body.holder);
            }
            visitor.response(record.default_response, record.has_default_response);
            if (record.has_default_response) {
                for (auto& body : record.default_response.bodies) visitor.holder(body.holder);
            }
        }
    }
    // A single final slot carries the dropped-request count.
    visitor.dropped(map.dropped_requests);
}

// Consumes slots exactly as SlotWriter does: 2 per operation, 3 plus 5 per entry for each holder,
// 3 per response whether present or not, and 1 for dropped. For example, one operation with a
// two-entry parameter holder, one body-less response and no default gives 2 + 13 + 3 + 3 + 1 = 22.
struct SlotCounter {
    std::uint64_t slots = 0;
    void operation(const model::OperationRecord&) { slots += 2; }
    void holder(const zavova::CoverageHolder& holder) { slots += 3 + 5 * std::uint64_t(entry_count(holder)); }
    void response(const model::ResponseTarget&, bool) { slots += 3; }
    void dropped(std::uint64_t) { slots += 1; }
};

// current counts every slot visited, last holds the slot of the previous pair, and written holds
// the number of pairs emitted.
struct SlotWriter {
    std::string pairs;
    std::uint64_t current = 0;
    std::uint64_t last = 0;
    std::uint64_t written = 0;

    // Gaps are relative to the previous written slot, and last starts at 0, so the first gap is an
    // absolute slot. For example, values at slots 3 and 7 give the pairs (3, v) and (4, w).
    void write(std::uint64_t value) {
        if (value != 0) {
            append_varint(pairs, current - last);
            append_varint(pairs, value);
            last = current;
            ++written;
        }
        ++current;
    }
    void operation(const model::OperationRecord& record) {
        write(record.hits);
        write(time_bits(record.first_seen));
    }
    void holder(const zavova::CoverageHolder& holder) {
        write(holder.hits);
        write(time_bits(holder.covered_at));
        write(holder.cut_short);
        const std::size_t n = entry_count(holder);
        // A state still shared was never written: it holds zeros.
        if (n == 0 || holder.state.use_count() > 1) {
            // Skipped entries still advance current by five slots each, so every later slot keeps
            // its number.
            current += 5 * std::uint64_t(n);
            return;
        }
        const zavova::EntryMap& entries = holder.state->entries;
        for (std::size_t i = 0; i < n; ++i) {
            const zavova::KeywordEntry& e = entries.entry(i);
            write(e.passed);
            write(e.failed);
            write(e.not_applicable);
            write(time_bits(e.first_passed));
            write(time_bits(e.first_failed));
        }
    }
    void response(const model::ResponseTarget& response, bool present) {
        // An absent default response still occupies its three slots, all left unwritten.
        if (!present) {
            current += 3;
            return;
        }
        write(response.hits);
        write(elapsed_value(response.elapsed_nanos));
        write(time_bits(response.first_seen));
    }
    void dropped(std::uint64_t count) { write(count); }
};

// One decoded nonzero slot; slots strictly increase along the list.
struct Pair {
    std::uint64_t slot;
    std::uint64_t value;
};

// One unexpected-response row as read: status is below 65536, while elapsed and first_seen are
// still in wire form.
struct IncomingUnexpected {
    std::uint64_t status, hits, elapsed, first_seen;
};

struct IncomingExtras {
    // The operation's index in walk order; decoding requires these to strictly increase across
    // records.
    std::uint64_t position = 0;
    std::vector<IncomingUnexpected> unexpected;
    std::vector<std::string_view> errors;
};

struct IncomingLabel {
    std::string_view name;
    LabelBitmap bitmap;
    // Filled in by read_portable_bitmap; merge_counts compares it with the map's event space.
    std::uint32_t largest = 0;
};

struct IncomingUnmatched {
    http::HttpMethod method;
    std::string_view host, path;
    UnmatchedReason reason;
    std::uint64_t count, first_seen;
};

// What an export holds, decoded; texts are views into the input.
struct CountsImport {
    std::uint64_t slot_count = 0;
    std::vector<Pair> pairs;
    std::vector<IncomingExtras> extras;
    std::uint64_t label_overflow = 0;
    std::vector<IncomingLabel> labels;
    std::uint64_t unmatched_overflow = 0;
    std::vector<IncomingUnmatched> unmatched;
};

// Reads the slot count n, the pair count k, then k (gap, value) pairs. Zero values are refused, as
// are zero gaps after the first, because the writer never emits either. n is only recorded here,
// and merge_counts compares it with its own layout.
bool decode_pairs(ByteReader& reader, CountsImport& out) {
    const auto n = read_varint(reader);
    const auto k = read_varint(reader);
    if (!n || !k) return false;
    out.slot_count = *n;
    std::uint64_t slot = 0;
    // Lists grow as entries are read: a count read from the input never sizes an allocation.
    for (std::uint64_t i = 0; i < *k; ++i) {
        const auto gap = read_varint(reader);
        if (!gap) return false;
        const auto value = read_varint(reader);
        if (!value || *value == 0) return false;
        if (i > 0 && *gap == 0) return false;
        // Refuses a gap that would overflow the running slot, before the addition.
        if (i > 0 && *gap > kU64Max - slot) return false;
        slot = i == 0 ? *gap : slot + *gap;
        // A slot at or past n cannot belong to the declared layout.
        if (slot >= *n) return false;
        out.pairs.push_back(Pair{slot, *value});
    }
    return true;
}

// Each record holds a position, then rows of status, hits, elapsed and first seen, then error
// strings. A position not above the previous one is refused, which also excludes duplicates.
bool decode_extras(ByteReader& reader, CountsImport& out) {
    const auto j = read_varint(reader);
    if (!j) return false;
    for (std::uint64_t i = 0; i < *j; ++i) {
        IncomingExtras record;
        const auto position = read_varint(reader);
        if (!position) return false;
        if (!out.extras.empty() && *position <= out.extras.back().position) return false;
        record.position = *position;
        const auto r = read_varint(reader);
        if (!r) return false;
        for (std::uint64_t u = 0; u < *r; ++u) {
            const auto status = read_varint(reader);
            if (!status || *status >= 65536) return false;
            const auto hits = read_varint(reader);
            if (!hits) return false;
            const auto elapsed = read_varint(reader);
            // Elapsed and time values are checked here because they are stored in wire form and
            // merged later without further checks.
            if (!elapsed || !elapsed_plausible(*elapsed)) return false;
            const auto first_seen = read_varint(reader);
            if (!first_seen || !time_plausible(*first_seen)) return false;
            record.unexpected.push_back(IncomingUnexpected{*status, *hits, *elapsed, *first_seen});
        }
        const auto e = read_varint(reader);
        if (!e) return false;
        for (std::uint64_t m = 0; m < *e; ++m) {
            const auto message = read_string(reader);
            if (!message) return false;
            record.errors.push_back(*message);
        }
        out.extras.push_back(std::move(record));
    }
    return true;
}

bool decode_labels(ByteReader& reader, CountsImport& out) {
    const auto overflow = read_varint(reader);
    const auto l = read_varint(reader);
    // No map holds more labels than its table takes: more is not an export of ours.
    if (!overflow || !l || *l > kMaxLabels) return false;
    out.label_overflow = *overflow;
    for (std::uint64_t i = 0; i < *l; ++i) {
        const auto name = read_string(reader);
        if (!name) return false;
        const auto length = read_varint(reader);
        // The bitmap's byte length is bounded by what remains, and read_portable_bitmap sees only
        // that slice. The cursor moves past the slice only after it parses.
        if (!length || *length > reader.remaining()) return false;
        const std::string_view bytes = reader.bytes.substr(reader.at, static_cast<std::size_t>(*length));
        std::uint32_t largest = 0;
        auto bitmap = read_portable_bitmap(bytes, largest);
        if (!bitmap) return false;
        reader.at += bytes.size();
        out.labels.push_back(IncomingLabel{*name, std::move(*bitmap), largest});
    }
    return true;
}

// Method and reason are single raw bytes: the method must pass is_http_method and the reason must
// be 0 or 1. Host and path must be valid UTF-8 strings.
bool decode_unmatched(ByteReader& reader, CountsImport& out) {
    const auto overflow = read_varint(reader);
    const auto u = read_varint(reader);
    // Nor more unmatched groups than its table keeps.
    if (!overflow || !u || *u > kMaxUnmatchedGroups) return false;
    out.unmatched_overflow = *overflow;
    for (std::uint64_t i = 0; i < *u; ++i) {
        if (reader.remaining() < 1) return false;
        const auto method = static_cast<std::uint8_t>(reader.bytes[reader.at++]);
        if (!http::is_http_method(method)) return false;
        const auto host = read_string(reader);
        if (!host) return false;
        const auto path = read_string(reader);
        if (!path) return false;
        if (reader.remaining() < 1) return false;
        const auto reason = static_cast<std::uint8_t>(reader.bytes[reader.at++]);
        if (reason >= 2) return false;
        const auto count = read_varint(reader);
        if (!count) return false;
        const auto first_seen = read_varint(reader);
        if (!first_seen || !time_plausible(*first_seen)) return false;
        out.unmatched.push_back(IncomingUnmatched{static_cast<http::HttpMethod>(method), *host, *path,
                                                  static_cast<UnmatchedReason>(reason), *count, *first_seen});
    }
    return true;
}

std::optional<CountsImport> decode_counts(std::string_view bytes) {
    // Byte 0 is the format tag and must be 1. The four sections follow in the writer's order.
    if (bytes.empty() || bytes[0] != 1) return std::nullopt;
    ByteReader reader{bytes, 1};
    CountsImport out;
    if (!decode_pairs(reader, out) || !decode_extras(reader, out) || !decode_labels(reader, out) ||
        !decode_unmatched(reader, out))
        return std::nullopt;
    // Any trailing byte makes the whole input malformed.
    if (reader.remaining() != 0) return std::nullopt;
    return out;
}

// Reads the decoded pairs in slot order with one cursor.
struct SlotCursor {
    const std::vector<Pair>& pairs;
    std::size_t next = 0;
    // current is the slot the walk has reached and next is the first pair not yet passed.
    std::uint64_t current = 0;

    // Returns 0 for a slot without a pair. For example, with pairs at slots 2 and 5, the takes at
    // slots 0 and 1 give 0, and slot 2 gives its value and advances next.
    std::uint64_t take() {
        std::uint64_t value = 0;
        if (next < pairs.size() && pairs[next].slot == current) value = pairs[next++].value;
        ++current;
        return value;
    }
    // Jumps over a run of slots and passes every pair inside it, so those values are discarded.
    void skip(std::uint64_t slots) {
        current += slots;
        while (next < pairs.size() && pairs[next].slot < current) ++next;
    }
    // Tells whether a pair remains below end, that is, whether a run of slots carries any value.
    bool any_below(std::uint64_t end) const { return next < pairs.size() && pairs[next].slot < end; }
};

// Every time and elapsed slot of the input, judged in the map's layout before anything changes.
struct PlausibilityCheck {
    SlotCursor cursor;
    bool ok = true;

    // Zero bits, the absent time, decode to 0.0 and pass. Once ok is false, later time slots are
    // no longer taken, since the result is already decided.
    void time() { ok = ok && time_plausible(cursor.take()); }
    // Hit counters accept any value; only time and elapsed slots are judged.
    void operation(const model::OperationRecord&) {
        cursor.take();
        time();
    }
    // Unlike SlotMerger, this reads every entry slot even when the state is shared, so times aimed
    // at shared states are judged too.
    void holder(const zavova::CoverageHolder& holder) {
        cursor.take();
        time();
        cursor.take();
        for (std::size_t i = 0, n = entry_count(holder); i < n; ++i) {
            cursor.take();
            cursor.take();
            cursor.take();
            time();
            time();
        }
    }
    void response(const model::ResponseTarget&, bool) {
        cursor.take();
        ok = ok && elapsed_plausible(cursor.take());
        time();
    }
    void dropped(std::uint64_t) { cursor.take(); }
};

struct SlotMerger {
    SlotCursor cursor;
    // Filled in walk order, so index i is the operation that write_extras numbered i.
    std::vector<model::OperationRecord*> operations;

    void operation(model::OperationRecord& record) {
        operations.push_back(&record);
        record.hits = add_saturating(record.hits, cursor.take());
        merge_earliest(record.first_seen, cursor.take());
    }
    void holder(zavova::CoverageHolder& holder) {
        holder.hits = add_saturating(holder.hits, cursor.take());
        merge_earliest(holder.covered_at, cursor.take());
        holder.cut_short = add_saturating(holder.cut_short, cursor.take());
        const std::size_t n = entry_count(holder);
        if (n == 0) return;
        // A shared state that receives no nonzero slot stays shared and its slots are skipped.
        // Otherwise it is obtained through make_state_unique before any entry is written.
        if (holder.state.use_count() > 1 && !cursor.any_below(cursor.current + 5 * std::uint64_t(n))) {
            cursor.skip(5 * std::uint64_t(n));
            return;
        }
        // Every counter adds, pass-only targets of the special index included: clamping them
        // would lose what the other process counted.
        zavova::CoverageState& state = zavova::make_state_unique(holder);
        for (std::size_t i = 0; i < n; ++i) {
            zavova::KeywordEntry& e = state.entries.mutable_entry(i);
            e.passed = add_saturating(e.passed, cursor.take());
            e.failed = add_saturating(e.failed, cursor.take());
            e.not_applicable = add_saturating(e.not_applicable, cursor.take());
            merge_earliest(e.first_passed, cursor.take());
            merge_earliest(e.first_failed, cursor.take());
        }
        // After entry counts change, a holder with hits has its covered prefix rescanned and takes
        // the keyword covering time when one exists.
        if (holder.hits != 0) {
            rescan_covered_prefix(state);
            if (const auto covered = keyword_covering_time(state)) holder.covered_at = *covered;
        }
    }
    void response(model::ResponseTarget& response, bool present) {
        // All three slots are taken before the presence test, so the cursor advances the same way
        // for an absent default.
        const std::uint64_t hits = cursor.take();
        const std::uint64_t elapsed = cursor.take();
        const std::uint64_t first = cursor.take();
        // An operation without `default` has no target to count into; a matching export never
        // carries counts there.
        if (!present) return;
        response.hits = add_saturating_u32(response.hits, hits);
        merge_elapsed(response.elapsed_nanos, elapsed);
        merge_earliest(response.first_seen, first);
    }
    void dropped(std::uint64_t& count) { count = add_saturating(count, cursor.take()); }
};

void apply_extras(const std::vector<IncomingExtras>& extras, const std::vector<model::OperationRecord*>& operations) {
    for (const IncomingExtras& record : extras) {
        // merge_counts has already checked the largest position against
        // map.labels.operations.size().
        model::OperationRecord& operation = *operations[static_cast<std::size_t>(record.position)];
        for (const IncomingUnexpected& in : record.unexpected) {
            const auto status = static_cast<std::uint16_t>(in.status);
            auto found = std::find_if(operation.unexpected_responses.begin(), operation.unexpected_responses.end(),
                                      [&](const model::UnexpectedResponse& u) { return u.status == status; });
            // An unseen status starts at zero and is then filled like an existing row. Any new row
            // breaks the order, hence the sort below.
            if (found == operation.unexpected_responses.end()) {
                operation.unexpected_responses.push_back(model::UnexpectedResponse{status, 0, 0, 0.0});
                found = operation.unexpected_responses.end() - 1;
            }
            found->hits = add_saturating_u32(found->hits, in.hits);
            merge_elapsed(found->elapsed_nanos, in.elapsed);
            merge_earliest(found->first_seen, in.first_seen);
        }
        if (operation.unexpected_responses.size() > 1) {
            std::sort(operation.unexpected_responses.begin(), operation.unexpected_responses.end(),
                      unexpected_response_less);
        }
        for (const std::string_view message : record.errors) operation.errors.emplace(message);
    }
}

// position counts every operation in walk order, including those without extras, so it matches
// SlotMerger's index. Records go to a scratch string because their count must come first.
void write_extras(const CoverageMap& map, std::string& out) {
    std::string records;
    std::uint64_t count = 0;
    std::uint64_t position = 0;
    for (const auto& path : map.routes.paths) {
        for (auto [method, record] : path.methods) {
            if (!record.unexpected_responses.empty() || !record.errors.empty()) {
                ++count;
                append_varint(records, position);
                append_varint(records, record.unexpected_responses.size());
                for (const auto& u : record.unexpected_responses) {
                    append_varint(records, u.status);
                    append_varint(records, u.hits);
                    append_varint(records, elapsed_value(u.elapsed_nanos));
                    append_varint(records, time_bits(u.first_seen));
                }
                std::vector<std::string_view> messages(record.errors.begin(), record.errors.end());
                // Messages are sorted, giving the export a fixed order.
                std::sort(messages.begin(), messages.end());
                append_varint(records, messages.size());
                for (const std::string_view m : messages) {
                    append_varint(records, m.size());
                    records.append(m);
                }
            }
            ++position;
        }
    }
    append_varint(out, count);
    out += records;
}

void write_labels(const LabelRegistry& labels, std::string& out) {
    // An uninstalled registry writes overflow 0 and no labels, which decode_labels reads as an
    // empty section.
    if (!labels.installed) {
        append_varint(out, 0);
        append_varint(out, 0);
        return;
    }
    append_varint(out, labels.overflow);
    append_varint(out, labels.names.size());
    std::string bitmap;
    for (std::size_t i = 0; i < labels.names.size(); ++i) {
        append_varint(out, labels.names[i].size());
        out += labels.names[i];
        // One buffer is reused per label; clearing it keeps one label's bytes out of the next.
        bitmap.clear();
        labels.bitmaps[i].append_portable(bitmap);
        append_varint(out, bitmap.size());
        out += bitmap;
    }
}

void write_unmatched(const UnmatchedRequests& unmatched, std::string& out) {
    std::vector<const UnmatchedGroup*> rows;
    rows.reserve(unmatched.size());
    for (const auto& group : unmatched.groups()) rows.push_back(&group);
    // Rows are sorted with unmatched_row_less, so the written order does not depend on the table's
    // iteration order.
    std::sort(rows.begin(), rows.end(), [](const UnmatchedGroup* a, const UnmatchedGroup* b) {
        return unmatched_row_less({a->method, a->host, a->path, a->count, a->first_seen},
                                  {b->method, b->host, b->path, b->count, b->first_seen});
    });
    append_varint(out, unmatched.overflow());
    append_varint(out, rows.size());
    for (const UnmatchedGroup* g : rows) {
        // Method and reason go out as single bytes, matching the raw bytes decode_unmatched reads.
        out += static_cast<char>(static_cast<std::uint8_t>(g->method));
        append_varint(out, g->host.size());
        out += g->host;
        append_varint(out, g->path.size());
        out += g->path;
        out += static_cast<char>(static_cast<std::uint8_t>(g->reason));
        append_varint(out, g->count);
        append_varint(out, time_bits(g->first_seen));
    }
}

}  // namespace

std::uint64_t counter_slot_count(const CoverageMap& map) {
    SlotCounter counter;
    walk_counter_slots(map, counter);
    return counter.slots;
}

// Layout: tag byte 1, slot count, pair count, pairs, then extras, labels and unmatched.
// writer.current ends equal to counter_slot_count(map).
std::string export_counts_writer(const CoverageMap& map) {
    SlotWriter writer;
    walk_counter_slots(map, writer);
    std::string out;
    out += '\x01';
    append_varint(out, writer.current);
    append_varint(out, writer.written);
    out += writer.pairs;
    write_extras(map, out);
    write_labels(map.labels, out);
    write_unmatched(map.unmatched, out);
    return out;
}

std::optional<MergeError> merge_counts(CoverageMap& map, std::string_view bytes) {
    auto decoded = decode_counts(bytes);
    if (!decoded) return MergeError::Malformed;
    const CountsImport& in = *decoded;

    // The registry is installed first because the position and event-space checks below read it.
    ensure_label_registry(map);
    if (in.slot_count != counter_slot_count(map)) return MergeError::DifferentSpecification;
    if (!in.extras.empty() && in.extras.back().position >= map.labels.operations.size())
        return MergeError::DifferentSpecification;
    for (const IncomingLabel& label : in.labels) {
        if (!label.bitmap.empty() && label.largest >= map.labels.event_space) return MergeError::DifferentSpecification;
    }
    // The check walks the map's own layout, so each value is judged by the kind of slot it lands
    // in; an impossible one is Malformed.
    PlausibilityCheck check{SlotCursor{in.pairs}};
    walk_counter_slots(map, check);
    if (!check.ok) return MergeError::Malformed;

    // The merger starts a fresh cursor over the same pairs, since the check consumed its own.
    SlotMerger merger{SlotCursor{in.pairs}, {}};
    walk_counter_slots(map, merger);
    apply_extras(in.extras, merger.operations);

    LabelRegistry& labels = map.labels;
    labels.overflow = add_saturating(labels.overflow, in.label_overflow);
    for (const IncomingLabel& label : in.labels) {
        const auto id = intern_label(labels, label.name);
        // A label that intern_label gives no id is dropped along with its bitmap.
        if (!id) continue;
        labels.bitmaps[*id].unite(label.bitmap);
    }
    map.unmatched.add_overflow(in.unmatched_overflow);
    for (const IncomingUnmatched& row : in.unmatched) {
        map.unmatched.record(row.method, row.host, row.path, row.reason, row.count, time_value(row.first_seen));
    }
    return std::nullopt;
}

}  // namespace vantorel::recorders
