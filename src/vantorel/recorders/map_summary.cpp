/*
 * Renders a coverage map as newline-ended text lines: the base path, each server base, then each
 * route with its methods, their parameters and their responses with bodies, and finally the map's
 * problems. With `digests` on, each parameter and body line gains two hashes, one of its holder's
 * entries and one of its schema, both made with fixed seeds.
 */
#include "vantorel/recorders/map_summary.hpp"

#include <cstdint>
#include <memory>

#include "deririrore/value/cmp.hpp"

namespace vantorel::recorders {

namespace {

// A holder without state has no entries and counts as 0.
std::size_t entry_count(const zavova::CoverageHolder& holder) {
    return holder.state ? holder.state->entries.size() : 0;
}

// Fixed seeds: the per-process ones would make every run's digests differ.
constexpr deririrore::value::HashSeeds kDigestSeeds{0x5eed, 0xd16e57};

// Every entry's location and kind, and the schema value as written, folded into two numbers.
std::string digest(const zavova::CoverageHolder& holder,
                   const std::shared_ptr<const deririrore::value::Value>& schema) {
    deririrore::value::Hasher entries(kDigestSeeds);
    if (holder.state) {
        const auto& map = holder.state->entries;
        for (std::size_t i = 0; i < map.size(); ++i) {
            entries.write_bytes(map.location(i));
            entries.write_u8(static_cast<std::uint8_t>(map.entry(i).kind.tag));
            entries.write_u8(map.entry(i).kind.payload);
        }
    }
    // The schema gets its own hasher, so a missing schema can print as "-" rather than as the hash
    // of nothing.
    deririrore::value::Hasher value(kDigestSeeds);
    if (schema) deririrore::value::hash_json_value(*schema, value);
    // The leading space lets the result be appended straight onto a target line, e.g. " 123 456"
    // or " 123 -".
    return " " + std::to_string(entries.finish()) + " " + (schema ? std::to_string(value.finish()) : "-");
}

}  // namespace

std::string map_summary(const CoverageMap& map, bool digests) {
    std::string out;
    auto line = [&](const std::string& s) {
        out += s;
        out += '\n';
    };
    line("base " + map.base_path.value_or("<none>"));
    for (const auto& base : map.server_bases) line("server " + base.base);
    for (const auto& entry : map.routes.paths) {
        line("route " + entry.route);
        for (auto op : entry.methods) {
            const auto& record = op.record;
            // The method prints as its enum's integer; a missing operation id or shadowing name
            // prints as empty text and leaves a double space.
            line(" method " + std::to_string(static_cast<int>(op.method)) + " " + record.operation_id.value_or("") +
                 " " + record.shadowed_by.value_or(""));
            for (const auto& p : record.parameters)
                line("  parameter " + std::to_string(p.tag) + " " + p.name + " " +
                     std::to_string(static_cast<int>(p.location)) + " " + std::to_string(entry_count(p.holder)) +
                     (digests ? digest(p.holder, p.schema) : std::string()));
            auto response = [&](const model::ResponseTarget& r) {
                line("  response " + r.description);
                for (const auto& b : r.bodies)
                    line("   body " + b.media_type.essence() + " " + std::to_string(entry_count(b.holder)) +
                         (digests ? digest(b.holder, b.schema) : std::string()));
            };
            for (const auto& r : record.responses) response(r);
            // The `default` response follows the declared ones and is printed only when the record
            // has one.
            if (record.has_default_response) response(record.default_response);
        }
    }
    // Problems come last, after every route.
    for (const auto& p : map.problems)
        line("problem " + p.path + " " + std::to_string(p.method) + " " +
             std::string(model::spec_problem_kind(p.problem)));
    return out;
}

}  // namespace vantorel::recorders
