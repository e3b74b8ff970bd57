#pragma once
#include <cstdint>

#include "deririrore/core/keyword.hpp"
#include "deririrore/core/node.hpp"

namespace deririrore::keywords {

// A subschema applied to many members or items. When its only check is the instance's kind
// (`type` alone) the check is made here, without a call into the node, yet with the node's depth
// and step accounting and the one event the node would emit. A subschema with no keyword to run
// (`true`, `{}`, annotations alone) is entered and left here the same way, and emits nothing.
class SubschemaCall {
public:
    // No subschema: for a holder that has none, which never calls it.
    SubschemaCall() noexcept : node_(nullptr), kinds_(0) {}
    explicit SubschemaCall(const core::SchemaNode* node) noexcept : node_(node), kinds_(node->kind_only_kinds()) {
        if (kinds_ != 0) {
            kind_location_ = &node->kind_only_location();
        } else if (node->entries().empty()) {
            // Every kind passes, and no event.
            kinds_ = kAnyKind;
        } else {
            take_kind_then_keyword(*node);
        }
    }

    const core::SchemaNode* node() const noexcept { return node_; }

    bool is_valid(const value::Value& instance, core::ValidationContext& ctx) const {
        if (kinds_ == 0) return node_->is_valid(instance, ctx);
        if (!ctx.enter()) return false;
        ctx.leave();
        return kinds_ == kAnyKind || (kinds_ & core::KeywordValidator::kind_bit(instance.kind())) != 0;
    }
    bool trace(const value::Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
               core::TraceContext& ctx) const {
        if (kinds_ == 0) return node_->trace(instance, instance_path, tracer, ctx);
        if (!ctx.enter()) return false;
        // Left at once, before the event: the tracer never sees the context, so the depth need
        // not be kept across its call, and entering comes down to counting the step.
        ctx.leave();
        if (kinds_ == kAnyKind) return true;
        const bool matched = (kinds_ & core::KeywordValidator::kind_bit(instance.kind())) != 0;
        tracer.emit(instance_path, *kind_location_, core::outcome_of(matched));
        return matched;
    }

    // `trace`, and for the commonest shapes of a node that node's walk made here: a kind check and
    // one keyword (most typed subschemas) is entered, emits the kind event and calls the keyword; a
    // single keyword that hands nothing over (`const`, `enum`, an applicator of several branches) is
    // entered and called. For walks over few members or over items, where the two calls into the
    // node cost as much as the rest of a member's work. (In the walks over many members, which
    // keep more of their own values across the calls, the node's own ways cost less.)
    bool trace_walking(const value::Value& instance, const core::LazyLocation& instance_path, core::Tracer& tracer,
                       core::TraceContext& ctx) const {
        if (walk_kinds_ != 0) {
            if (!ctx.enter()) return false;
            const bool matched = (walk_kinds_ & core::KeywordValidator::kind_bit(instance.kind())) != 0;
            tracer.emit(instance_path, *kind_location_, core::outcome_of(matched));
            const bool valid = keyword_->trace(instance, instance_path, tracer, ctx) && matched;
            ctx.leave();
            return valid;
        }
        if (keyword_ != nullptr) {
            if (!ctx.enter()) return false;
            const bool valid = keyword_->trace(instance, instance_path, tracer, ctx);
            ctx.leave();
            return valid;
        }
        return trace(instance, instance_path, tracer, ctx);
    }

private:
    void take_kind_then_keyword(const core::SchemaNode& node) noexcept {
        const auto& entries = node.entries();
        if (node.form() == core::SchemaNode::Form::Boolean) return;
        if (entries.size() == 1) {
            // A hand-over is left to the node, whose run of them walks its target in one frame.
            const core::KeywordValidator* keyword = entries.front().validator.get();
            if (keyword != nullptr && keyword->accepted_kinds() == 0 && keyword->forwarded_node() == nullptr)
                keyword_ = keyword;
            return;
        }
        if (entries.size() != 2) return;
        const core::KeywordValidator* check = entries.front().validator.get();
        const core::KeywordValidator* keyword = entries.back().validator.get();
        if (check == nullptr || keyword == nullptr || check->accepted_kinds() == 0 || keyword->accepted_kinds() != 0)
            return;
        walk_kinds_ = check->accepted_kinds();
        kind_location_ = &check->location();
        keyword_ = keyword;
    }

    // A node without keywords: more bits than kind_bit gives, so no kind check has this set.
    static constexpr std::uint8_t kAnyKind = 0xFF;

    const core::SchemaNode* node_;
    const core::Location* kind_location_ = nullptr;
    // The keyword trace_walking calls itself (after the check of walk_kinds_, when that is set), or
    // null when it calls the node.
    const core::KeywordValidator* keyword_ = nullptr;
    std::uint8_t kinds_;
    // The kinds of the check that trace_walking makes before calling the keyword, or 0.
    std::uint8_t walk_kinds_ = 0;
};

}  // namespace deririrore::keywords
