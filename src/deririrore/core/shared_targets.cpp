#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "deririrore/core/compile_internal.hpp"
#include "deririrore/value/cmp.hpp"

namespace deririrore::core {

namespace {

constexpr value::HashSeeds kFirstSeeds{0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL};
constexpr value::HashSeeds kSecondSeeds{0x165667b19e3779f9ULL, 0x27d4eb2f165667c5ULL};

// Fed into both hashers: kinds, texts with their lengths, member keys in order. An explicit stack,
// since a target may be deep.
class DigestWriter {
public:
    void value(const Value& root) {
        std::vector<const Value*> stack{&root};
        while (!stack.empty()) {
            const Value& v = *stack.back();
            stack.pop_back();
            tag(static_cast<std::uint8_t>(v.kind()));
            if (v.is_bool()) {
                tag(v.as_bool() ? 1 : 0);
            } else if (v.is_number()) {
                text(v.number_text());
            } else if (v.is_string()) {
                text(v.as_string());
            } else if (v.is_array()) {
                const auto& items = v.as_array();
                count(items.size());
                for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
            } else if (v.is_object()) {
                const auto& members = v.as_object();
                count(members.size());
                // Keys first, so that the values taken from the stack afterwards follow them in order.
                for (const auto& member : members) text(member.key);
                for (auto it = members.rbegin(); it != members.rend(); ++it) stack.push_back(&it->value);
            }
        }
    }
    ContentDigest finish() const { return ContentDigest{first_.finish(), second_.finish()}; }

private:
    void tag(std::uint8_t b) {
        first_.write_u8(b);
        second_.write_u8(b);
    }
    void count(std::size_t n) {
        first_.write_u64(n);
        second_.write_u64(n);
    }
    void text(std::string_view bytes) {
        count(bytes.size());
        first_.write_bytes(bytes);
        second_.write_bytes(bytes);
    }

    value::Hasher first_{kFirstSeeds};
    value::Hasher second_{kSecondSeeds};
};

// A value standing for a shared tree is digested once for all builds: the table keeps a share
// of the tree, so that no other tree takes its place at its address while the table lives.
ContentDigest digest_of(SharedTargetTable& shared, const Value& content) {
    const void* identity = nullptr;
    if (content.is_shared()) {
        if (content.is_object()) {
            identity = &content.as_object();
        } else if (content.is_array()) {
            identity = &content.as_array();
        }
    }
    if (identity == nullptr) return content_digest(content);
    auto [it, added] = shared.shared_digests.try_emplace(identity);
    if (added) it->second = SharedTargetTable::KeptDigest{content, content_digest(content)};
    return it->second.digest;
}

// The digest of the content this build sees under the URI, once per build; none when it does
// not resolve here.
std::optional<ContentDigest> digest_here(const CompileContext& ctx, std::uint32_t id) {
    auto& tables = ctx.state().tables();
    auto [it, added] = tables.digests.try_emplace(id);
    if (added) {
        auto found = referencing::resolver_lookup(ctx.resolver(), tables.shared->uris[id]);
        if (found) it->second = digest_of(*tables.shared, *found->contents);
    }
    return it->second;
}

std::optional<ContentDigest> own_digest(CompileState::Tables& tables, std::uint32_t id, const Value& content) {
    auto [it, added] = tables.digests.try_emplace(id);
    if (added) it->second = digest_of(*tables.shared, content);
    return it->second;
}

// Whether a reference at `path` below its target's own location applies to the instance the
// target itself is applied to: only keywords that move to a member, an item or a decoded value
// say no. A keyword not known here counts as applying in place.
bool applies_in_place(std::string_view path) {
    std::size_t pos = 0;
    const auto next = [&]() -> std::optional<std::string_view> {
        if (pos >= path.size() || path[pos] != '/') return std::nullopt;
        std::size_t end = path.find('/', pos + 1);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view token = path.substr(pos + 1, end - pos - 1);
        pos = end;
        return token;
    };
    static constexpr std::string_view kMoving[] = {"properties",
                                                   "patternProperties",
                                                   "additionalProperties",
                                                   "items",
                                                   "prefixItems",
                                                   "additionalItems",
                                                   "contains",
                                                   "propertyNames",
                                                   "unevaluatedItems",
                                                   "unevaluatedProperties",
                                                   "contentSchema"};
    static constexpr std::string_view kInPlaceList[] = {"allOf",        "anyOf", "oneOf",      "dependentSchemas",
                                                        "dependencies", "$defs", "definitions"};
    static constexpr std::string_view kInPlaceOne[] = {"not", "if", "then", "else"};
    while (auto keyword = next()) {
        if (std::find(std::begin(kMoving), std::end(kMoving), *keyword) != std::end(kMoving)) return false;
        if (std::find(std::begin(kInPlaceList), std::end(kInPlaceList), *keyword) != std::end(kInPlaceList)) {
            if (!next()) return true;
            continue;
        }
        if (std::find(std::begin(kInPlaceOne), std::end(kInPlaceOne), *keyword) != std::end(kInPlaceOne)) continue;
        return true;
    }
    return true;
}

// Within a group, a ring of references that all apply in place meets the same instance again at
// the same target. Where such a ring is cut depends on where compiling entered it, so a group
// holding one is not shared: a borrower entering elsewhere would report its errors otherwise.
bool has_in_place_ring(CompileState::Tables& tables, const std::vector<TargetRecord*>& group, std::uint64_t mark) {
    std::unordered_map<const TargetRecord*, std::uint8_t> colour;  // 1 on the walk, 2 done
    const auto in_place_targets = [&](const TargetRecord& record) {
        std::vector<const TargetRecord*> out;
        for (const auto& reference : record.references) {
            if (!reference.in_place) continue;
            auto found = tables.target_records.find(reference.key);
            if (found != tables.target_records.end() && found->second.mark == mark) out.push_back(&found->second);
        }
        return out;
    };
    struct Frame {
        const TargetRecord* record;
        std::vector<const TargetRecord*> targets;
        std::size_t next = 0;
    };
    for (const TargetRecord* start : group) {
        if (colour[start] != 0) continue;
        std::vector<Frame> stack;
        colour[start] = 1;
        stack.push_back(Frame{start, in_place_targets(*start)});
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.targets.size()) {
                colour[frame.record] = 2;
                stack.pop_back();
                continue;
            }
            const TargetRecord* target = frame.targets[frame.next++];
            const std::uint8_t seen = colour[target];
            if (seen == 1) return true;
            if (seen == 0) {
                colour[target] = 1;
                stack.push_back(Frame{target, in_place_targets(*target)});
            }
        }
    }
    return false;
}

// A target whose nodes reach no target further out than itself ends its group: the group is
// shared when all of it could be, under one closure (the contents of its targets and the
// closures of the finished targets they reach).
void finish_group(CompileState::Tables& tables, TargetRecord& root) {
    std::vector<TargetRecord*> group = std::move(root.members);
    root.members.clear();
    group.push_back(&root);
    const std::uint64_t mark = ++tables.group_marks;
    bool shareable = true;
    for (TargetRecord* record : group) {
        record->mark = mark;
        shareable = shareable && record->shareable;
    }
    TargetClosure closure;
    if (shareable) shareable = !has_in_place_ring(tables, group, mark);
    if (shareable) {
        closure = std::move(root.reach);
        for (TargetRecord* record : group) {
            const std::uint32_t id = tables.shared->id_of(record->uri);
            auto digest = own_digest(tables, id, *record->content);
            if (!digest) {
                shareable = false;
                break;
            }
            closure.emplace_back(id, *digest);
        }
    }
    if (shareable) {
        std::sort(closure.begin(), closure.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        closure.erase(std::unique(closure.begin(), closure.end()), closure.end());
        // One URI with two contents within one build cannot be described by URI alone.
        for (std::size_t i = 1; i < closure.size() && shareable; ++i) {
            if (closure[i].first == closure[i - 1].first) shareable = false;
        }
    }
    TargetClosurePtr shared_closure = shareable ? std::make_shared<const TargetClosure>(std::move(closure)) : nullptr;
    for (TargetRecord* record : group) {
        record->state = TargetRecord::State::Closed;
        record->holder = nullptr;
        record->shareable = shareable;
        record->closure = shared_closure;
        record->reach.clear();
        record->reach.shrink_to_fit();
    }
}

}  // namespace

ContentDigest content_digest(const Value& value) {
    DigestWriter writer;
    writer.value(value);
    return writer.finish();
}

bool shareable_target_uri(const CompileState::Tables& tables, const referencing::Uri& uri) {
    if (uri.without_fragment_view() != tables.root_document) return false;
    return !uri.has_fragment() || uri.fragment().empty() || uri.fragment().front() == '/';
}

void note_target_reference(const CompileContext& ctx, const std::string& key) {
    auto& tables = ctx.state().tables();
    if (tables.shared == nullptr || tables.open_targets.empty()) return;
    TargetRecord& record = *tables.open_targets.back();
    const std::string_view at = ctx.location().view();
    const std::string_view base = record.location.view();
    const bool below = at.substr(0, base.size()) == base;
    record.references.push_back(TargetRecord::Reference{key, !below || applies_in_place(at.substr(base.size()))});
}

void mark_targets_unshareable(CompileState::Tables& tables) {
    for (TargetRecord* record : tables.open_targets) record->shareable = false;
}

bool open_target_record(CompileState::Tables& tables, const std::string& key, const std::string& uri,
                        const CompileContext& ctx, const Value& content) {
    if (tables.shared == nullptr) return false;
    TargetRecord& record = tables.target_records[key];
    if (record.state == TargetRecord::State::Open) return false;
    if (record.state == TargetRecord::State::Pending) {
        // Compiled again while its group is open: two nodes for one target, neither shared.
        record.shareable = false;
        return false;
    }
    record = TargetRecord{};
    record.uri = uri;
    record.content = &content;
    record.draft = ctx.draft();
    record.vocabularies = ctx.vocabularies();
    record.state = TargetRecord::State::Open;
    record.location = ctx.location();
    record.depth = tables.open_targets.size();
    record.lowest = record.depth;
    tables.open_targets.push_back(&record);
    return true;
}

void close_target_record(CompileState::Tables& tables, const SchemaNode* node) {
    TargetRecord* record = tables.open_targets.back();
    tables.open_targets.pop_back();
    record->node = node;
    if (node == nullptr) record->shareable = false;
    // Targets still open, or waiting in an open group, bind this one to them; finished ones add
    // their closures; anything else (a target put off to the queue, say) is not known well enough.
    for (const auto& reference : record->references) {
        auto found = tables.target_records.find(reference.key);
        if (found == tables.target_records.end()) {
            record->shareable = false;
            continue;
        }
        const TargetRecord& target = found->second;
        switch (target.state) {
            case TargetRecord::State::Open:
                record->lowest = std::min(record->lowest, target.depth);
                break;
            case TargetRecord::State::Pending:
                record->lowest = std::min(record->lowest, target.holder->depth);
                break;
            case TargetRecord::State::Closed:
                if (!target.shareable || target.closure == nullptr) {
                    record->shareable = false;
                } else {
                    record->reach.insert(record->reach.end(), target.closure->begin(), target.closure->end());
                }
                break;
        }
    }
    if (record->lowest >= record->depth || tables.open_targets.empty()) {
        if (record->lowest < record->depth) record->shareable = false;
        finish_group(tables, *record);
        return;
    }
    // It waits for a target further out: it and its group join the enclosing target's group.
    TargetRecord& parent = *tables.open_targets.back();
    parent.lowest = std::min(parent.lowest, record->lowest);
    parent.shareable = parent.shareable && record->shareable;
    parent.reach.insert(parent.reach.end(), record->reach.begin(), record->reach.end());
    record->reach.clear();
    for (TargetRecord* member : record->members) {
        member->holder = &parent;
        parent.members.push_back(member);
    }
    record->members.clear();
    record->state = TargetRecord::State::Pending;
    record->holder = &parent;
    parent.members.push_back(record);
}

const SchemaNode* borrow_shared_target(const CompileContext& ctx, const std::string& key, const std::string& uri,
                                       const referencing::Resolved& target) {
    auto& tables = ctx.state().tables();
    SharedTargetTable& shared = *tables.shared;
    auto found = shared.entries.find(key);
    if (found == shared.entries.end()) return nullptr;
    const auto vocabularies = referencing::resource_vocabularies(
        target.resolver.registry(), target.resolver.base()->text(), target.draft, *target.contents);
    for (const auto& entry : found->second) {
        if (entry.draft != target.draft || !(entry.vocabularies == vocabularies)) continue;
        auto [verdict, added] = tables.verified.try_emplace(entry.closure.get(), false);
        if (added) {
            verdict->second = std::all_of(entry.closure->begin(), entry.closure->end(), [&](const auto& item) {
                auto here = digest_here(ctx, item.first);
                return here && *here == item.second;
            });
        }
        if (!verdict->second) continue;
        TargetRecord& record = tables.target_records[key];
        record = TargetRecord{};
        record.uri = uri;
        record.content = target.contents;
        record.node = entry.node;
        record.draft = entry.draft;
        record.vocabularies = entry.vocabularies;
        record.borrowed = true;
        record.closure = entry.closure;
        tables.referenced_uris.insert(uri);
        tables.compiled_targets[key] = CachedNode{entry.node, tables.epoch, true};
        if (std::find(tables.borrowed.begin(), tables.borrowed.end(), entry.owner) == tables.borrowed.end())
            tables.borrowed.push_back(entry.owner);
        ++shared.reused;
        return entry.node;
    }
    return nullptr;
}

void publish_shared_targets(CompileState::Tables& tables, const std::shared_ptr<const CompiledSchema>& owner) {
    SharedTargetTable& shared = *tables.shared;
    for (auto& item : tables.target_records) {
        auto& record = item.second;
        if (!record.shareable || record.borrowed || record.closure == nullptr) continue;
        auto& bucket = shared.entries[item.first];
        const bool known = std::any_of(bucket.begin(), bucket.end(), [&](const SharedTargetTable::Entry& entry) {
            return entry.draft == record.draft && entry.vocabularies == record.vocabularies &&
                   (entry.closure == record.closure || *entry.closure == *record.closure);
        });
        if (known) continue;
        bucket.push_back(
            SharedTargetTable::Entry{record.node, owner, record.draft, record.vocabularies, record.closure});
    }
}

}  // namespace deririrore::core
