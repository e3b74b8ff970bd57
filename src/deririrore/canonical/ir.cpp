/*
 * Builds hashed schema nodes, turns type masks and value sets into their node kinds, and renders
 * nodes as structural debug text. compute_hash feeds the kind index and then each field into a
 * value::Hasher. Child nodes contribute only their stored hash, so each node is hashed in time
 * linear in its own fields. make_schema computes that hash and wraps the kind in a shared
 * SchemaData. Renderer keeps a stack of open records, tuples and lists so that separators,
 * indentation and closing brackets come out in matching pairs, and it caps recursion at
 * kMaxCompareDepth.
 */
#include "deririrore/canonical/ir.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "deririrore/canonical/order.hpp"
#include "deririrore/value/cmp.hpp"
#include "deririrore/value/json.hpp"
#include "deririrore/value/overloaded.hpp"
#include "deririrore/value/thread_state.hpp"

namespace deririrore::canonical {

SharedString share(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// A SharedString alternative yields the stored name, so the returned view lives only as long as
// that shared string; otherwise the built-in enum is mapped to its name.
std::string_view FormatKind::name() const {
    if (const auto* n = std::get_if<SharedString>(&kind)) return **n;
    return formats::builtin_format_name(std::get<formats::BuiltinFormat>(kind));
}

namespace {

// The length comes before the bytes so that adjacent strings cannot run together: "ab","c" and
// "a","bc" produce different byte streams.
void hash_string(value::Hasher& h, std::string_view s) {
    h.write_u64(s.size());
    h.write_bytes(s);
}

// Writes the sign as 0, 1 or 2 (sgn plus one), then the limb count, then each magnitude limb. Zero
// writes sign byte 1 and a count of 0, and -5 and 5 differ only in the first byte.
void hash_big(value::Hasher& h, const BigInt& i) {
    h.write_u8(static_cast<uint8_t>(sgn(i) + 1));
    const std::size_t limbs = mpz_size(i.get_mpz_t());
    h.write_u64(limbs);
    for (std::size_t k = 0; k < limbs; ++k) h.write_u64(static_cast<uint64_t>(mpz_getlimbn(i.get_mpz_t(), k)));
}

// A presence byte comes first, so an absent value never hashes like a present one whose bytes
// happen to follow.
void hash_opt_big(value::Hasher& h, const std::optional<BigInt>& i) {
    h.write_u8(i ? 1 : 0);
    if (i) hash_big(h, *i);
}

void hash_bounds(value::Hasher& h, const Bounds& b) {
    hash_opt_big(h, b.minimum);
    hash_opt_big(h, b.maximum);
}

// Equal entries have byte-identical texts, so the text is enough.
void hash_rationals(value::Hasher& h, const std::vector<BoundRational>& list) {
    h.write_u64(list.size());
    for (const auto& r : list) hash_string(h, r.limit);
}

void hash_strings(value::Hasher& h, const std::vector<SharedString>& list) {
    h.write_u64(list.size());
    for (const auto& s : list) hash_string(h, *s);
}

// The variant index separates an unknown format from a built-in one. A built-in writes its enum
// byte, and an unknown writes its length-prefixed name.
void hash_formats(value::Hasher& h, const std::vector<FormatKind>& list) {
    h.write_u64(list.size());
    for (const auto& f : list) {
        h.write_u8(static_cast<uint8_t>(f.kind.index()));
        if (f.is_builtin())
            h.write_u8(static_cast<uint8_t>(std::get<formats::BuiltinFormat>(f.kind)));
        else
            hash_string(h, f.name());
    }
}

// Only the child's cached hash is written. The child was already hashed when make_schema built it,
// so the subtree is never walked again here.
void hash_opt_schema(value::Hasher& h, const std::optional<Schema>& s) {
    h.write_u8(s ? 1 : 0);
    if (s) h.write_u64((*s)->hash);
}

void hash_schemas(value::Hasher& h, const std::vector<Schema>& list) {
    h.write_u64(list.size());
    for (const auto& s : list) h.write_u64(s->hash);
}

// Each entry contributes its name text followed by its node's hash, in the order the entries are
// stored.
void hash_map(value::Hasher& h, const PropertyMap& m) {
    h.write_u64(m.entries.size());
    for (const auto& [name, node] : m.entries) {
        hash_string(h, *name);
        h.write_u64(node->hash);
    }
}

// The limit text is written before the inclusive flag, so 5 inclusive and 5 exclusive hash
// differently.
void hash_opt_number(value::Hasher& h, const std::optional<BoundNumber>& b) {
    h.write_u8(b ? 1 : 0);
    if (b) {
        hash_string(h, b->limit);
        h.write_u8(b->inclusive ? 1 : 0);
    }
}

// The kind index goes first, so kinds with identical payloads differ. For example, AllOf and AnyOf
// over the same branches write the same list and differ only in the leading byte, 10 against 11.
uint64_t compute_hash(const SchemaKind& k) {
    value::Hasher h;
    h.write_u8(static_cast<uint8_t>(k.index()));
    std::visit(value::Overloaded{
                   [&](const kind::MultiType& m) { h.write_u8(m.types.bits()); },
                   [&](const kind::TypedGroup& t) {
                       h.write_u8(static_cast<uint8_t>(t.ty));
                       h.write_u64(t.body->hash);
                   },
                   [&](const kind::String& s) {
                       const auto& l = s.leaf;
                       hash_bounds(h, l.lengths);
                       hash_strings(h, l.patterns);
                       hash_strings(h, l.excluded_patterns);
                       hash_formats(h, l.formats);
                       hash_formats(h, l.excluded_formats);
                       hash_strings(h, l.content_media_types);
                       hash_strings(h, l.content_encodings);
                       hash_strings(h, l.excluded);
                   },
                   [&](const kind::Integer& i) {
                       hash_bounds(h, i.leaf.bounds);
                       // Only the folded divisor set is hashed, not the gathered members. Two
                       // leaves whose members differ but fold to the same set therefore hash
                       // alike.
                       hash_rationals(h, i.leaf.multiple_of.folded);
                       hash_rationals(h, i.leaf.not_multiple_of.members);
                   },
                   [&](const kind::Number& n) {
                       hash_opt_number(h, n.leaf.minimum);
                       hash_opt_number(h, n.leaf.maximum);
                       hash_rationals(h, n.leaf.multiple_of.folded);
                       hash_rationals(h, n.leaf.not_multiple_of.members);
                       // This flag is part of the number leaf's identity and is hashed as one
                       // byte.
                       h.write_u8(n.leaf.excludes_integers ? 1 : 0);
                   },
                   [&](const kind::Array& a) {
                       const auto& l = a.leaf;
                       hash_bounds(h, l.lengths);
                       h.write_u8(static_cast<uint8_t>(l.distinctness));
                       hash_schemas(h, l.prefix);
                       hash_opt_schema(h, l.items);
                       // The facet count comes first; each facet then writes its schema hash and
                       // its optional minimum and maximum, each with a presence byte.
                       h.write_u64(l.contains.size());
                       for (const auto& f : l.contains) {
                           h.write_u64(f.schema->hash);
                           hash_opt_big(h, f.minimum);
                           hash_opt_big(h, f.maximum);
                       }
                   },
                   [&](const kind::Object& o) {
                       const auto& l = o.leaf;
                       hash_bounds(h, l.sizes);
                       hash_strings(h, l.required);
                       hash_opt_schema(h, l.property_names);
                       hash_map(h, l.properties);
                       hash_map(h, l.pattern_properties);
                       hash_opt_schema(h, l.additional);
                       h.write_u64(l.violations.size());
                       for (const auto& v : l.violations) {
                           // The variant index tells the three violation kinds apart before their
                           // payloads are written.
                           h.write_u8(static_cast<uint8_t>(v.index()));
                           std::visit(value::Overloaded{
                                          [&](const violation::NameFails& n) { h.write_u64(n.schema->hash); },
                                          [&](const violation::UndeclaredValueFails& u) {
                                              hash_strings(h, u.names);
                                              hash_strings(h, u.patterns);
                                              h.write_u64(u.additional->hash);
                                          },
                                          [&](const violation::PatternValueFails& p) {
                                              hash_string(h, *p.pattern);
                                              h.write_u64(p.schema->hash);
                                          },
                                      },
                                      v);
                       }
                   },
                   [&](const kind::Const& c) { value::hash_json_value(*c.value, h); },
                   [&](const kind::Enum& e) {
                       h.write_u64(e.values.size());
                       for (const auto& v : e.values) value::hash_json_value(*v, h);
                   },
                   [&](const kind::Not& n) { h.write_u64(n.operand->hash); },
                   [&](const kind::AllOf& a) { hash_schemas(h, a.branches); },
                   [&](const kind::AnyOf& a) { hash_schemas(h, a.branches); },
                   [&](const kind::OneOf& a) { hash_schemas(h, a.branches); },
                   [&](const kind::Reference& r) { hash_string(h, *r.name); },
                   [&](const kind::True&) {},
                   [&](const kind::False&) {},
                   [&](const kind::Raw& r) { value::hash_json_value(*r.raw.value, h); },
               },
               k);
    return h.finish();
}

}  // namespace

// The hash must be computed before k is moved into SchemaData, because the move leaves k in a
// moved-from state.
Schema make_schema(SchemaKind k) {
    const uint64_t hash = compute_hash(k);
    return Schema(std::make_shared<const SchemaData>(SchemaData{std::move(k), hash}));
}

// The reference comes from value::thread_state built by this lambda. is_true and is_false test the
// kind index, so a True node built separately by make_schema still counts as true, although same()
// would tell the two apart.
const Schema& true_schema() {
    return value::thread_state([] { return make_schema(kind::True{}); });
}

const Schema& false_schema() {
    return value::thread_state([] { return make_schema(kind::False{}); });
}

Schema schema_from_type_mask(JsonTypeSet types) {
    // Number covers integers, so Integer is dropped from the stored mask: {Number, Integer} and
    // {Number} produce the same MultiType.
    if (types.contains(JsonType::Number)) types.remove(JsonType::Integer);
    const JsonTypeSet all = JsonTypeSet::from_bits(0x7f);
    // Integer is added back only for the full-set test. A set with every type except Integer still
    // becomes True, because Number already admits integers.
    JsonTypeSet widened = types;
    if (widened.contains(JsonType::Number)) widened.insert(JsonType::Integer);
    if (widened == all) return true_schema();
    // An empty set admits nothing, so it becomes the shared False node.
    if (types.empty()) return false_schema();
    // Only Null becomes a Const holding a default-constructed Value. Only Boolean becomes an Enum
    // listing false then true.
    if (types == JsonTypeSet(JsonType::Null)) return make_schema(kind::Const{std::make_shared<const value::Value>()});
    if (types == JsonTypeSet(JsonType::Boolean)) {
        return make_schema(kind::Enum{{std::make_shared<const value::Value>(value::Value::boolean(false)),
                                       std::make_shared<const value::Value>(value::Value::boolean(true))}});
    }
    // Every other mask stays a MultiType. The mask {Null, Boolean} lands here, which matches what
    // schema_from_value_set builds for null plus two booleans.
    return make_schema(kind::MultiType{types});
}

Schema schema_from_value_set(std::vector<CanonicalJson> values) {
    // std::unique below removes only adjacent duplicates, so the sort must run first. The stable
    // sort keeps equal entries in their given order before one of them is kept.
    std::stable_sort(values.begin(), values.end(),
                     [](const CanonicalJson& a, const CanonicalJson& b) { return compare_canonical_json(*a, *b) < 0; });
    values.erase(std::unique(values.begin(), values.end(),
                             [](const CanonicalJson& a, const CanonicalJson& b) { return canonical_json_eq(*a, *b); }),
                 values.end());
    // No values gives False, and exactly one distinct value gives Const. The value is moved out,
    // since the vector is not used afterwards.
    if (values.empty()) return false_schema();
    if (values.size() == 1) return make_schema(kind::Const{std::move(values[0])});
    // Exactly null plus two boolean entries becomes the same MultiType{Null, Boolean} that
    // schema_from_type_mask builds for that mask, so both routes meet in one node.
    if (values.size() == 3 && values[0]->is_null() && values[1]->is_bool() && values[2]->is_bool())
        return make_schema(kind::MultiType{JsonTypeSet(JsonType::Null).with(JsonType::Boolean)});
    return make_schema(kind::Enum{std::move(values)});
}

namespace {

// Writes the structural rendering: records as `Name { field: value, ... }`, variants with a
// payload as `Name(payload)`, lists as `[a, b]`; in the multi-line form every field or item sits on
// its own line, indented by four spaces per level and followed by a comma.
class Renderer {
public:
    // A Renderer fills one buffer. take() moves it out and leaves the buffer empty, so each
    // instance renders once.
    explicit Renderer(DebugOptions options) : options_(options) {}

    std::string take() { return std::move(out_); }

    void node(const Schema& s) {
        // depth_ counts only nested node() calls, not records or lists. At the cap the subtree is
        // written as "..." instead of recursing.
        if (depth_ >= kMaxCompareDepth) {
            out_ += "...";
            return;
        }
        ++depth_;
        open_tuple("Schema");
        next();
        open_record("SchemaData");
        field("kind");
        kind_of(s->kind);
        field("hash");
        if (options_.hex_hash) {
            // Seventeen chars hold the sixteen hex digits of the largest uint64_t. to_chars writes
            // no terminator, so the text is appended up to r.ptr. No "0x" prefix is added.
            char digits[17];
            const auto r = std::to_chars(digits, digits + sizeof digits, s->hash, 16);
            out_.append(digits, r.ptr);
        } else {
            out_ += std::to_string(s->hash);
        }
        // The closes run in reverse of the opens: first the SchemaData record, then the Schema
        // tuple.
        close();
        close();
        --depth_;
    }

    void kind_of(const SchemaKind& k) {
        std::visit(
            value::Overloaded{
                [&](const kind::MultiType& m) {
                    open_tuple("MultiType");
                    next();
                    // The parentheses are written by hand rather than through open_tuple, so even
                    // the multi-line form keeps the type names on one line, e.g.
                    // MultiType((string, null)).
                    out_ += '(';
                    bool first = true;
                    for (auto t : m.types) {
                        if (!first) out_ += ", ";
                        first = false;
                        out_ += value::json_type_name(t);
                    }
                    out_ += ')';
                    close();
                },
                [&](const kind::TypedGroup& t) {
                    std::string name(value::json_type_name(t.ty));
                    // Capitalizes by ASCII arithmetic, e.g. 'n' becomes 'N'. This presumes the
                    // type name begins with a lowercase letter.
                    name[0] = static_cast<char>(name[0] - 'a' + 'A');
                    open_record("TypedGroup");
                    field("ty");
                    out_ += name;
                    field("body");
                    node(t.body);
                    close();
                },
                [&](const kind::String& s) { leaf("String", [&] { string_leaf(s.leaf); }); },
                [&](const kind::Integer& i) { leaf("Integer", [&] { integer_leaf(i.leaf); }); },
                [&](const kind::Number& n) { leaf("Number", [&] { number_leaf(n.leaf); }); },
                [&](const kind::Array& a) { leaf("Array", [&] { array_leaf(a.leaf); }); },
                [&](const kind::Object& o) { leaf("Object", [&] { object_leaf(o.leaf); }); },
                [&](const kind::Const& c) {
                    open_tuple("Const");
                    next();
                    json(*c.value);
                    close();
                },
                [&](const kind::Enum& e) { wrapped("Enum", e.values, [&](const CanonicalJson& v) { json(*v); }); },
                [&](const kind::Not& n) {
                    open_tuple("Not");
                    next();
                    node(n.operand);
                    close();
                },
                [&](const kind::AllOf& a) { wrapped("AllOf", a.branches, [&](const Schema& b) { node(b); }); },
                [&](const kind::AnyOf& a) { wrapped("AnyOf", a.branches, [&](const Schema& b) { node(b); }); },
                [&](const kind::OneOf& a) {
                    // Unlike AllOf and AnyOf, OneOf is rendered without the Two/Many wrapper, as
                    // OneOf([..]).
                    open_tuple("OneOf");
                    next();
                    list(a.branches, [&](const Schema& b) { node(b); });
                    close();
                },
                [&](const kind::Reference& r) {
                    open_tuple("Reference");
                    next();
                    str(*r.name);
                    close();
                },
                [&](const kind::True&) { out_ += "True"; },
                [&](const kind::False&) { out_ += "False"; },
                [&](const kind::Raw& r) {
                    open_tuple("Raw");
                    next();
                    raw(r.raw);
                    close();
                },
            },
            k);
    }

private:
    // closing is the bracket that ends this level. any records whether an item has been written,
    // which decides both the separator before the next item and the spacing before the closer.
    struct Level {
        char closing;
        bool any = false;
    };

    DebugOptions options_;
    std::string out_;
    std::vector<Level> levels_;
    std::size_t depth_ = 0;

    void open_record(std::string_view name) {
        out_ += name;
        out_ += " {";
        levels_.push_back({'}'});
    }
    void open_tuple(std::string_view name) {
        out_ += name;
        out_ += '(';
        levels_.push_back({')'});
    }
    void open_list() {
        out_ += '[';
        levels_.push_back({']'});
    }
    void indent(std::size_t levels) { out_.append(4 * levels, ' '); }
    // Starts the next field or item of the innermost open record, tuple or list.
    void next() {
        // Multi-line: the first item gets a newline, later items ",\n", and every item is then
        // indented by the number of open levels. Single-line: ", " goes between items, and records
        // alone get a space after "{", giving "Bounds { minimum: None, maximum: None }" but
        // "Some(5)".
        Level& level = levels_.back();
        if (options_.multi_line) {
            out_ += level.any ? ",\n" : "\n";
            indent(levels_.size());
        } else if (level.any) {
            out_ += ", ";
        } else if (level.closing == '}') {
            out_ += ' ';
        }
        level.any = true;
    }
    void field(std::string_view name) {
        next();
        out_ += name;
        out_ += ": ";
    }
    void close() {
        // The level is copied before the pop, so indentation uses the remaining depth and the
        // closer lines up with its opener's line. The multi-line form adds a trailing comma after
        // the last item. An empty level closes at once, as in "[]".
        const Level level = levels_.back();
        levels_.pop_back();
        if (level.any) {
            if (options_.multi_line) {
                out_ += ",\n";
                indent(levels_.size());
            } else if (level.closing == '}') {
                out_ += ' ';
            }
        }
        out_ += level.closing;
    }

    template <class T, class Item>
    void list(const std::vector<T>& items, Item item) {
        open_list();
        for (const T& i : items) {
            next();
            item(i);
        }
        close();
    }
    // A list of two or more as stored: `Two` holds exactly two, `Many` more.
    template <class T, class Item>
    void wrapped(std::string_view name, const std::vector<T>& items, Item item) {
        open_tuple(name);
        next();
        // Exactly two items give Two, and any other count gives Many, e.g. Enum(Two([1, 2])).
        open_tuple(items.size() == 2 ? "Two" : "Many");
        next();
        list(items, item);
        close();
        close();
    }
    template <class Write>
    void some(bool present, Write write) {
        // Optional values render as None or Some(value).
        if (!present) {
            out_ += "None";
            return;
        }
        open_tuple("Some");
        next();
        write();
        close();
    }
    template <class Write>
    void leaf(std::string_view name, Write write) {
        open_tuple(name);
        next();
        open_tuple("NonEmpty");
        next();
        write();
        close();
        close();
    }

    void str(std::string_view s) { value::append_json_string(out_, s); }
    void json(const value::Value& v) { out_ += value::to_json(v); }
    // The canonical number text is wrapped verbatim as Number(text), with no quotes.
    void number_text(std::string_view text) {
        out_ += "Number(";
        out_ += text;
        out_ += ')';
    }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void big(const std::optional<BigInt>& i) {
        // BigInt values are written in decimal via get_str inside Some(...).
        some(i.has_value(), [&] { out_ += i->get_str(); });
    }
    void opt(const std::optional<Schema>& s) {
        some(s.has_value(), [&] { node(*s); });
    }
    void strings(const std::vector<SharedString>& items) {
        list(items, [&](const SharedString& s) { str(*s); });
    }
    void schemas(const std::vector<Schema>& items) {
        list(items, [&](const Schema& s) { node(s); });
    }
    void bounds(const Bounds& b) {
        open_record("Bounds");
        field("minimum");
        big(b.minimum);
        field("maximum");
        big(b.maximum);
        close();
    }
    void formats(const std::vector<FormatKind>& items) {
        list(items, [&](const FormatKind& f) {
            // The enum's integer value indexes kNames, so the table order must follow
            // BuiltinFormat. An index past the table prints "None".
            open_tuple(f.is_builtin() ? "Builtin" : "Unknown");
            next();
            if (f.is_builtin()) {
                static constexpr std::string_view kNames[] = {"Date",        "DateTime",    "Duration",
                                                              "Email",       "Hostname",    "HostnameDraft4",
                                                              "IdnEmail",    "IdnHostname", "Ipv4",
                                                              "Ipv6",        "Iri",         "IriReference",
                                                              "JsonPointer", "Regex",       "RelativeJsonPointer",
                                                              "Time",        "Uri",         "UriReference",
                                                              "UriTemplate", "Uuid"};
                const auto index = static_cast<std::size_t>(std::get<formats::BuiltinFormat>(f.kind));
                out_ += index < std::size(kNames) ? kNames[index] : "None";
            } else {
                str(f.name());
            }
            close();
        });
    }
    void exact(const ExactValue& v) {
        switch (v.form) {
            // The sign comes from the fraction, and the numerator is printed as a magnitude. For
            // example, -3/4 gives sign Minus, numerator 3, denominator 4. Zero has sgn 0 and
            // prints Plus.
            case ExactValue::Form::Finite: {
                open_record("Finite");
                field("sign");
                out_ += sgn(v.fraction) < 0 ? "Minus" : "Plus";
                field("numerator");
                out_ += mpz_class(abs(v.fraction.get_num())).get_str();
                field("denominator");
                out_ += v.fraction.get_den().get_str();
                close();
                return;
            }
            case ExactValue::Form::Infinite:
                // Infinite values carry their sign in the separate negative flag, not in the
                // fraction.
                open_tuple("Infinite");
                next();
                out_ += v.negative ? "Minus" : "Plus";
                close();
                return;
            case ExactValue::Form::NotANumber:
                out_ += "NotANumber";
                return;
        }
    }
    void rationals(const std::vector<BoundRational>& items) {
        list(items, [&](const BoundRational& r) {
            open_record("BoundRational");
            field("limit");
            number_text(r.limit);
            field("value");
            some(r.value.has_value(), [&] { exact(*r.value); });
            close();
        });
    }
    void divisors(const Divisors& d) {
        open_record("Divisors");
        field("members");
        rationals(d.members);
        field("folded");
        rationals(d.folded);
        close();
    }
    void excluded_divisors(const ExcludedDivisors& d) {
        open_record("ExcludedDivisors");
        field("members");
        rationals(d.members);
        close();
    }
    void bound_number(const std::optional<BoundNumber>& b) {
        some(b.has_value(), [&] {
            open_record("BoundNumber");
            field("limit");
            number_text(b->limit);
            field("inclusive");
            boolean(b->inclusive);
            close();
        });
    }
    void property_map(const PropertyMap& m) {
        // The tag is chosen by entry count: none gives Empty, one gives One, more gives Many. Each
        // entry becomes a nameless tuple such as ("a", Schema(...)).
        open_tuple(m.entries.empty() ? "Empty" : m.entries.size() == 1 ? "One" : "Many");
        next();
        list(m.entries, [&](const std::pair<SharedString, Schema>& entry) {
            open_tuple("");
            next();
            str(*entry.first);
            next();
            node(entry.second);
            close();
        });
        close();
    }
    void raw(const RawJson& r) {
        // The table is indexed by the RawReason value, so its order follows the enum's numbering
        // from 0 to 4.
        static constexpr std::string_view kReasons[] = {"UnknownDialect", "Unmodeled", "OutgrewIntersections",
                                                        "OutgrewCases", "InexactIntersection"};
        open_record("RawJson");
        field("value");
        json(*r.value);
        field("reason");
        out_ += kReasons[static_cast<std::size_t>(r.reason)];
        field("pointer");
        // The pointer may be null, which renders as None instead of a string.
        some(r.pointer != nullptr, [&] { str(*r.pointer); });
        close();
    }

    void string_leaf(const StringLeaf& l) {
        open_record("StringLeaf");
        field("lengths");
        bounds(l.lengths);
        field("patterns");
        strings(l.patterns);
        field("excluded_patterns");
        strings(l.excluded_patterns);
        field("formats");
        formats(l.formats);
        field("excluded_formats");
        formats(l.excluded_formats);
        field("content_media_types");
        strings(l.content_media_types);
        field("content_encodings");
        strings(l.content_encodings);
        field("excluded");
        strings(l.excluded);
        close();
    }
    void integer_leaf(const IntegerLeaf& l) {
        open_record("IntegerLeaf");
        field("bounds");
        bounds(l.bounds);
        field("multiple_of");
        divisors(l.multiple_of);
        field("not_multiple_of");
        excluded_divisors(l.not_multiple_of);
        close();
    }
    void number_leaf(const NumberLeaf& l) {
        open_record("NumberLeaf");
        field("minimum");
        bound_number(l.minimum);
        field("maximum");
        bound_number(l.maximum);
        field("multiple_of");
        divisors(l.multiple_of);
        field("not_multiple_of");
        excluded_divisors(l.not_multiple_of);
        field("excludes_integers");
        boolean(l.excludes_integers);
        close();
    }
    void array_leaf(const ArrayLeaf& l) {
        // Indexed by the Distinctness value, so the names follow its numbering from 0 to 2.
        static constexpr std::string_view kDistinct[] = {"Unconstrained", "AllDistinct", "SomeRepeated"};
        open_record("ArrayLeaf");
        field("lengths");
        bounds(l.lengths);
        field("distinctness");
        out_ += kDistinct[static_cast<std::size_t>(l.distinctness)];
        field("prefix");
        schemas(l.prefix);
        field("items");
        opt(l.items);
        field("contains");
        list(l.contains, [&](const ContainsFacet& c) {
            open_record("ContainsFacet");
            field("schema");
            node(c.schema);
            field("minimum");
            big(c.minimum);
            field("maximum");
            big(c.maximum);
            close();
        });
        close();
    }
    void object_leaf(const ObjectLeaf& l) {
        open_record("ObjectLeaf");
        field("sizes");
        bounds(l.sizes);
        field("required");
        strings(l.required);
        field("property_names");
        opt(l.property_names);
        field("properties");
        property_map(l.properties);
        field("pattern_properties");
        property_map(l.pattern_properties);
        field("additional");
        opt(l.additional);
        field("violations");
        list(l.violations, [&](const ObjectViolation& v) {
            std::visit(value::Overloaded{
                           [&](const violation::NameFails& n) {
                               open_tuple("NameFails");
                               next();
                               node(n.schema);
                               close();
                           },
                           [&](const violation::UndeclaredValueFails& u) {
                               open_record("UndeclaredValueFails");
                               field("names");
                               strings(u.names);
                               field("patterns");
                               strings(u.patterns);
                               field("additional");
                               node(u.additional);
                               close();
                           },
                           [&](const violation::PatternValueFails& p) {
                               open_record("PatternValueFails");
                               field("pattern");
                               str(*p.pattern);
                               field("schema");
                               node(p.schema);
                               close();
                           },
                       },
                       v);
        });
        close();
    }
};

}  // namespace

// Each call uses a fresh Renderer, so the output carries no state from earlier calls.
std::string debug_string(const Schema& s, DebugOptions options) {
    Renderer r(options);
    r.node(s);
    return r.take();
}

// Renders only the kind: there is no Schema/SchemaData wrapper and no hash at the top, and the top
// kind does not count toward the depth cap.
std::string debug_string(const SchemaKind& k, DebugOptions options) {
    Renderer r(options);
    r.kind_of(k);
    return r.take();
}

}  // namespace deririrore::canonical
