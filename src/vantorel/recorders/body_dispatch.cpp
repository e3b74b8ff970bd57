#include "vantorel/recorders/body_dispatch.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string>

#include "deririrore/referencing/pointer.hpp"
#include "deririrore/value/cmp.hpp"
#include "vantorel/recorders/json_body.hpp"
#include "vantorel/recorders/name_patterns.hpp"
#include "vantorel/recorders/reading_choice.hpp"
#include "vantorel/recorders/tracer.hpp"
#include "xml/decoder.hpp"
#include "zavova/schema_predicates.hpp"

namespace vantorel::recorders {

namespace {

const fields::FieldSpecs& field_specs_of(const BodyTarget& target) {
    static const fields::FieldSpecs kNone;
    return target.field_specs != nullptr ? *target.field_specs : kNone;
}

const Value& schema_of(const BodyTarget& target) {
    static const Value kEmptySchema = Value::object();
    return target.schema != nullptr ? *target.schema : kEmptySchema;
}

bool member_is_string(const Value& object, std::string_view key, std::string_view text) {
    const Value* v = object.find(key);
    return v != nullptr && v->is_string() && v->as_string() == text;
}

}  // namespace

namespace {

// Whether a step of the evaluation from one subschema to the next keeps to what every valid
// instance satisfies at once (references, `allOf`, a member's own subschema): a verdict under `not`,
// `if`, a union branch or a condition is no verdict on the member itself. `names` says that the
// step starts right below `properties` or `patternProperties`, where a token is a member's name;
// it is updated for the next step.
bool conjunctive_step(std::string_view from, std::string_view to, bool& names) {
    if (!to.starts_with(from)) return true;
    std::string_view rest = to.substr(from.size());
    while (rest.starts_with('/')) {
        rest.remove_prefix(1);
        const std::string_view token = rest.substr(0, rest.find('/'));
        rest.remove_prefix(token.size());
        if (names) {
            names = false;
            continue;
        }
        for (const std::string_view weighed : {"not", "if", "then", "else", "anyOf", "oneOf", "dependentSchemas",
                                               "dependencies", "unevaluatedProperties", "contains"}) {
            if (token == weighed) return false;
        }
        names = token == "properties" || token == "patternProperties";
    }
    return true;
}

// Whether each member of the instance passed its own subschemas: the verdicts of the nodes where
// the instance location first becomes that member's, reached through conjunctive steps only
// (AND-ed, keyed by its pointer), so that no member answers for a keyword that weighs its siblings.
void part_verdicts(const deririrore::core::Evaluation& evaluation, bool weighed,
                   std::map<std::string_view, bool, std::less<>>& verdicts) {
    std::vector<std::pair<std::uint32_t, bool>> stack{{evaluation.root, false}};
    while (!stack.empty()) {
        const auto [id, below_names] = stack.back();
        const deririrore::core::EvaluationNode& node = evaluation.output.at(id);
        stack.pop_back();
        for (std::uint32_t child = node.first_child; child != deririrore::core::kNoNode;
             child = evaluation.output.at(child).next_sibling) {
            const deririrore::core::EvaluationNode& at = evaluation.output.at(child);
            bool names = below_names;
            // Where no keyword weighs members together, every step is conjunctive.
            if (weighed && !conjunctive_step(node.evaluation_path.view(), at.evaluation_path.view(), names)) continue;
            if (!(at.instance_location == node.instance_location)) {
                // A nested owner object's members are judged below it, by the same rule.
                auto [entry, fresh] = verdicts.try_emplace(at.instance_location.view(), at.valid);
                if (!fresh) entry->second = entry->second && at.valid;
                names = false;
            }
            stack.emplace_back(child, names);
        }
    }
}

void append_token(std::string& out, std::string_view name) {
    out += '/';
    deririrore::referencing::push_pointer_segment(out, name);
}

using Deferred = zavova::Readings::DeferredMember;

Value* slot_of(Value& object, const Deferred& member) {
    Value* owner = member.owner.empty() ? &object : object.find_mut(member.owner);
    return owner != nullptr && owner->is_object() ? owner->find_mut(member.name) : nullptr;
}

}  // namespace

bool choose_deferred_members(const deririrore::core::Validator& validator, Value& object, zavova::Readings& readings,
                             CallStepPool& pool, bool weighed, bool* whole_accepted) {
    auto& deferred = readings.deferred();
    if (deferred.empty() || !object.is_object()) return true;
    bool each_accepted = true;
    // A member read again (a later multipart part of the same name) is chosen as its last reading.
    std::map<std::pair<std::string_view, std::string_view>, Deferred*> open;
    for (Deferred& member : deferred) open[{member.owner, member.name}] = &member;
    std::string pointer;
    for (std::size_t round = 0; !open.empty(); ++round) {
        for (auto it = open.begin(); it != open.end();) {
            Deferred& member = *it->second;
            Value* slot = slot_of(object, member);
            if (slot == nullptr || member.candidates.size() <= round) {
                if (slot != nullptr) {
                    *slot = std::move(member.candidates.front());  // none accepted: the first
                    each_accepted = false;
                }
                it = open.erase(it);
            } else {
                *slot = member.candidates[round];
                ++it;
            }
        }
        if (open.empty()) break;
        // The open members are asked together in an object of their own, so that the choice costs what
        // they carry, never a check of siblings that the trace then walks again. Where the whole so
        // read is accepted within that much, every open member is, and its check costs less than the
        // probe's evaluation; a whole that needs more is left for the probe, and no cut is said.
        std::uint64_t members_carry = kValueStepsPerPart;
        for (const auto& [key, member] : open) members_carry += value_step_allowance(member->candidates[round]);
        if (check_reading(object, validator, pool, 2, &members_carry) == ReadingVerdict::Accepted) {
            if (whole_accepted != nullptr) *whole_accepted = true;
            break;
        }
        fields::Members probe;
        std::map<std::string_view, fields::Members, std::less<>> owned;
        for (const auto& [key, member] : open)
            (member->owner.empty() ? probe : owned[member->owner])
                .insert_or_assign(member->name, member->candidates[round]);
        for (auto& [owner, members] : owned)
            probe.insert_or_assign(std::string(owner), fields::object_from(std::move(members)));
        const auto evaluation = evaluate_reading(fields::object_from(std::move(probe)), validator, pool, 2);
        if (!evaluation) {
            // The pool cannot pay for asking: the members still open keep their first readings.
            for (const auto& [key, member] : open) {
                if (Value* slot = slot_of(object, *member)) *slot = std::move(member->candidates.front());
            }
            readings.note_members_cut();
            deferred.clear();
            return false;
        }
        std::map<std::string_view, bool, std::less<>> verdicts;
        part_verdicts(*evaluation, weighed, verdicts);
        for (auto it = open.begin(); it != open.end();) {
            const Deferred& member = *it->second;
            pointer.clear();
            if (!member.owner.empty()) append_token(pointer, member.owner);
            append_token(pointer, member.name);
            const auto verdict = verdicts.find(pointer);
            // A member no subschema looks at takes any reading.
            if (verdict == verdicts.end() || verdict->second)
                it = open.erase(it);
            else
                ++it;
        }
    }
    deferred.clear();
    return each_accepted;
}

JointChoice choose_joint_members(const deririrore::core::Validator& validator, Value& object,
                                 zavova::Readings& readings, CallStepPool& pool, std::uint64_t& budget) {
    if (readings.deferred().empty() || !object.is_object()) return JointChoice::Undecided;
    const std::vector<Deferred> kept = readings.deferred();
    // A member its own subschemas refuse in every reading fails every reading of the whole too.
    bool whole_accepted = false;
    if (!choose_deferred_members(validator, object, readings, pool, true, &whole_accepted))
        return JointChoice::OwnReadings;
    if (whole_accepted) return JointChoice::Accepted;
    // The candidate each member's own subschemas chose, the readings of the whole start from it.
    std::vector<std::size_t> own_index(kept.size(), 0);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Value* slot = slot_of(object, kept[i]);
        for (std::size_t c = 0; slot != nullptr && c < kept[i].candidates.size(); ++c) {
            if (deririrore::value::json_values_equal(*slot, kept[i].candidates[c])) {
                own_index[i] = c;
                break;
            }
        }
    }
    // Every check of the whole draws on `budget`, at least what weighing the value costs (a step a
    // part, however soon the check is refused); the first a limit cuts ends the choice, as the checks
    // after it would be cut alike.
    const std::uint64_t weighing = 1 + value_step_allowance(object) / kValueStepsPerPart;
    bool cut = false;
    std::vector<std::size_t> placed = own_index;
    const auto accepted = [&](const std::vector<std::size_t>& taken) {
        if (budget < weighing) {
            cut = true;
            return false;
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (taken[i] == placed[i]) continue;
            if (Value* slot = slot_of(object, kept[i])) *slot = kept[i].candidates[taken[i]];
        }
        placed = taken;
        const std::uint64_t before = budget;
        const ReadingVerdict verdict = check_reading(object, validator, pool, 2, &budget);
        if (const std::uint64_t spent = before - budget; spent < weighing) {
            budget -= std::min(weighing - spent, budget);
            pool.draw(std::min(weighing - spent, pool.left()));
        }
        cut = verdict == ReadingVerdict::Cut;
        return verdict == ReadingVerdict::Accepted;
    };
    if (accepted(own_index)) return JointChoice::Accepted;
    Value own = object;
    // Then each member's other readings one at a time, the others as their own subschemas read them
    // (a request mostly differs from that in one member), then every member's n-th reading together;
    // no combination is checked twice.
    const auto differs_in_one = [&](const std::vector<std::size_t>& taken) {
        std::size_t differ = 0;
        for (std::size_t i = 0; i < taken.size(); ++i) differ += taken[i] != own_index[i] ? 1 : 0;
        return differ <= 1;
    };
    for (std::size_t i = 0; i < kept.size() && !cut; ++i) {
        for (std::size_t c = 0; c < kept[i].candidates.size() && !cut; ++c) {
            if (c == own_index[i] || slot_of(object, kept[i]) == nullptr) continue;
            std::vector<std::size_t> taken = own_index;
            taken[i] = c;
            if (accepted(taken)) return JointChoice::Accepted;
        }
    }
    std::size_t rounds = 0;
    for (const Deferred& member : kept) rounds = std::max(rounds, member.candidates.size());
    for (std::size_t round = 1; round < rounds && !cut; ++round) {
        std::vector<std::size_t> taken(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) taken[i] = std::min(round, kept[i].candidates.size() - 1);
        if (differs_in_one(taken)) continue;
        if (accepted(taken)) return JointChoice::Accepted;
    }
    if (cut) readings.note_members_cut();
    object = std::move(own);
    return JointChoice::Undecided;
}

bool MemberChoice::choose_deferred(const deririrore::core::Validator& validator, Value* object,
                                   zavova::Readings& readings, const Value& schema, CallStepPool& pool) {
    auto& deferred = readings.deferred();
    if (object == nullptr) {
        deferred.clear();
        return false;
    }
    const auto nested = [](const Deferred& member) { return !member.owner.empty(); };
    if (std::none_of(deferred.begin(), deferred.end(), nested) && fields::members_checked_alone(schema, schema)) {
        choose_deferred_members(validator, *object, readings, pool);
        return false;
    }
    // However many readings are tried, of the members and then of the whole, the choice costs no
    // more than one check of the value it decides, and the trace keeps the rest.
    budget_ = reading_share(*object, pool, 2);
    const JointChoice joint = choose_joint_members(validator, *object, readings, pool, *budget_);
    deferred.clear();
    if (joint != JointChoice::Undecided) return false;
    cut_ = readings.members_cut();
    // A choice the budget cut traces the members' own readings; reading the whole again would be cut too.
    if (cut_) {
        *budget_ = 0;
        return false;
    }
    // Members a keyword over the whole weighs together are a choice of the whole reading.
    own_ = std::move(*object);
    zavova::NamePatterns* names = readings.name_patterns();
    readings = zavova::Readings();
    readings.match_names_by(names);
    return true;
}

void choose_members_again(const deririrore::core::Validator& validator, Value* object, zavova::Readings& readings,
                          CallStepPool& pool) {
    if (object != nullptr && !readings.deferred().empty()) choose_deferred_members(validator, *object, readings, pool);
    readings.deferred().clear();
}

bool is_plain_binary_schema(const Value& schema) {
    if (!schema.is_object() || !member_is_string(schema, "type", "string") ||
        !member_is_string(schema, "format", "binary"))
        return false;
    for (const auto& member : schema.as_object()) {
        if (member.key == "type" || member.key == "format") continue;
        if (!zavova::is_annotation_keyword(member.key)) return false;
    }
    return true;
}

BodyReading decode_xml_body(std::string_view body, const http::MediaType& media_type, const BodyTarget& target) {
    static const xml::XmlHints kNoHints;
    std::optional<std::string_view> charset;
    if (const std::string* named = media_type.parameter("charset")) charset = *named;
    auto value = xml::xml_body_to_json(target.xml_hints != nullptr ? *target.xml_hints : kNoHints, body, charset);
    if (!value) {
        const xml::XmlBodyErrorKind kind = value.error().kind;
        return {std::nullopt, kind == xml::XmlBodyErrorKind::TooDeep || kind == xml::XmlBodyErrorKind::Bounded};
    }
    return {std::move(*value), false};
}

BodyReading decode_body_by_media_type(std::string_view body, const http::MediaType& media_type,
                                      const BodyTarget& target, zavova::Readings* readings) {
    const auto [type, subtype] = http::split_media_type(media_type);
    if (is_json_media_type(type, subtype)) return read_json_body(body, media_type);
    BodyReading reading;
    if (type == "multipart") {
        if (is_plain_binary_schema(schema_of(target))) return {body_as_string(body), false};
        const std::string* boundary = media_type.parameter("boundary");
        if (boundary == nullptr) return {};
        static const fields::PartMediaTypes kNoMediaTypes;
        reading.value = fields::decode_multipart_body(
            body, *boundary, schema_of(target), field_specs_of(target), &decode_json_body,
            target.part_media_types != nullptr ? *target.part_media_types : kNoMediaTypes, readings, &reading.cut);
        return reading;
    }
    if (type == "application" && subtype == "x-www-form-urlencoded") {
        reading.value =
            fields::decode_form_body(body, schema_of(target), field_specs_of(target), readings, &reading.cut);
        return reading;
    }
    if (is_xml_subtype(subtype)) return decode_xml_body(body, media_type, target);
    if (type == "text") return read_text_body(body, media_type);
    if (type == "application" && subtype == "octet-stream") return {body_as_string(body), false};
    return {};
}

bool trace_body_by_media_type(std::string_view body, const http::MediaType& media_type, const BodyTarget& target,
                              double time, CallStepPool& pool) {
    if (target.validator == nullptr || target.coverage == nullptr || !target.coverage->state) return false;
    // A body is one value a reading: the first reading stands unless a union made it a choice and
    // the schema refuses it (choose_reading, without a list for the ordinary body).
    CompiledNamePatterns names(target.validator, pool);
    zavova::Readings readings;
    readings.defer_members();
    readings.match_names_by(&names);
    const auto decode = [&]() {
        std::optional<Value> value = decode_body_by_media_type(body, media_type, target, &readings).value;
        choose_members_again(*target.validator, value ? &*value : nullptr, readings, pool);
        return value;
    };
    BodyReading read = decode_body_by_media_type(body, media_type, target, &readings);
    if (read.cut) note_reading_cut(*target.coverage);
    std::optional<Value> value = std::move(read.value);
    MemberChoice members;
    if (members.choose(*target.validator, value ? &*value : nullptr, readings, schema_of(target), pool))
        value = decode_body_by_media_type(body, media_type, target, &readings).value;
    if (!value) return false;
    ReadingChoice choice;
    if (readings.branched()) {
        fields::ValueCandidates first;
        first.push_back(std::move(*value));
        choice = first_accepted(*target.validator, first, readings.still_to_make(), pool, members.budget());
        const std::uint64_t decode_steps = reading_decode_steps(first);
        value = std::move(first.front());
        auto later = accepted_later_reading(
            *target.validator, readings,
            [&](fields::ValueCandidates& out) {
                std::optional<Value> other = decode();
                if (other) out.push_back(std::move(*other));
                return true;
            },
            decode_steps, pool, choice);
        if (later) value = std::move(later);
        // A joint choice that the reading limit stopped before it found one accepted is said.
        if (!later && readings.capped()) choice.cut = true;
    }
    if (std::optional<Value> own = members.settle(choice, readings)) value = std::move(own);
    if (names.cut()) choice.cut = true;
    trace_value(*target.coverage, schema_of(target), *value, *target.validator, time, pool, choice.left_open());
    return true;
}

bool select_content_media(const http::MediaType& media_type, const std::optional<http::MediaType>& own_range,
                          const std::vector<http::MediaType>& competing_ranges) {
    if (!own_range || !http::media_range_matches(*own_range, media_type)) return false;
    for (const auto& range : competing_ranges) {
        if (http::media_range_matches(range, media_type)) return false;
    }
    return true;
}

void trace_content_value(std::string_view body, const http::MediaType& media_type, const BodyTarget& target,
                         double time, CallStepPool& pool) {
    if (target.coverage == nullptr) return;
    zavova::CoverageHolder& holder = *target.coverage;
    const bool was_all_covered = holder.state && holder.state->all_covered;
    trace_body_by_media_type(body, media_type, target, time, pool);
    mark_covered_at(holder, was_all_covered, time);
    if (holder.hits != std::numeric_limits<std::uint64_t>::max()) ++holder.hits;
}

}  // namespace vantorel::recorders
