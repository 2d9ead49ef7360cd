/*
 * Reads a POST body into an inbox::KeyedSale or a single problem line. ReadSaleBody checks the
 * size, pre-scans the nesting with Depth, and parses iteratively with rapidjson, keeping numbers
 * as their text. It then hands the tree to Reader, which walks it against fixed lists of header,
 * option, item and payment members. Each accepted value becomes a KeyedValue of its path, field
 * name and text. The first refusal stops the walk, with its path heading the message, and the
 * RequestId header value is appended last.
 */
#include "core/api/SaleBody.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <array>

#include "core/util/Utf8.h"

namespace kv::api {

namespace {

using rapidjson::Value;

// Deepest nesting of objects and arrays, strings skipped; stops counting
// once past `limit`.
int Depth(std::string_view s, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            // Example: {"a":["]"]} has depth 2, and the ] inside the text is not counted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
            // Returns as soon as the limit is passed, so very deep input is not scanned to its
            // end.
            if (deepest > limit) return deepest;
        } else if (c == '}' || c == ']') --depth;
    }
    return deepest;
}

constexpr std::array<const char*, 9> kHeader = {"dateAndTimeOfIssue",     "cashier",   "buyerId",
                                                "buyerCostCenterId",      "invoiceType", "transactionType",
                                                "invoiceNumber",          "referentDocumentNumber",
                                                "referentDocumentDT"};
constexpr std::array<const char*, 2> kOptions = {"omitQRCodeGen", "omitTextualRepresentation"};
constexpr std::array<const char*, 5> kItem = {"gtin", "name", "quantity", "unitPrice", "totalAmount"};
constexpr std::array<const char*, 2> kPayment = {"amount", "paymentType"};

template <std::size_t N>
bool Known(const std::array<const char*, N>& names, std::string_view name) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

struct Reader {
    std::string problem;

    bool fail(const std::string& where, const std::string& what) {
        // Member names come from the caller: bounded, whole characters.
        constexpr std::size_t kMaxWhere = 120;
        // Example: a 300-byte member path becomes its first 120 bytes plus "...", then ": " and
        // the reason.
        problem = (where.size() > kMaxWhere ? CutToBytes(where, kMaxWhere) + "..." : where) + ": " + what;
        return false;
    }

    // A scalar member: text or number as written; null is no value.
    bool scalar(const std::string& where, const std::string& field, const Value& v, std::vector<inbox::KeyedValue>& out) {
        // A null member adds nothing, as if it were absent.
        if (v.IsNull()) return true;
        // Numbers arrive as their text (the parser keeps them so), so 2.50 stays "2.50".
        if (!v.IsString()) return fail(where, "a text or a number is needed");
        // An escape such as "\uDC00" stands for no character at all.
        if (!IsUtf8(std::string_view(v.GetString(), v.GetStringLength()))) return fail(where, "not UTF-8 text");
        out.push_back({where, field, std::string(v.GetString(), v.GetStringLength())});
        return true;
    }

    bool labels(const std::string& where, const Value& v, std::vector<inbox::KeyedValue>& out) {
        if (v.IsArray()) {
            // An empty array still adds one value with empty text under "labels". A single element
            // is read under the path suffix "[0]", and a plain scalar is taken as the label
            // itself.
            if (v.Size() > 1) return fail(where, "an item has at most one label");
            if (v.Empty()) {
                out.push_back({where, "labels", ""});
                return true;
            }
            return scalar(where + "[0]", "labels", v[0], out);
        }
        return scalar(where, "labels", v, out);
    }

    template <std::size_t N>
    bool record(const std::string& where, const Value& v, const std::array<const char*, N>& names, bool isItem,
                std::vector<inbox::KeyedValue>& out) {
        if (!v.IsObject()) return fail(where, "an object is needed");
        for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m) {
            const std::string name(m->name.GetString(), m->name.GetStringLength());
            const std::string at = where + "." + name;
            // Only items accept labels; a payment's labels member is refused like any unknown
            // member.
            if (isItem && name == "labels") {
                if (!labels(at, m->value, out)) return false;
            } else if (Known(names, name)) {
                if (!scalar(at, name, m->value, out)) return false;
            } else {
                return fail(at, "not a member of " + std::string(isItem ? "an item" : "a payment"));
            }
        }
        return true;
    }

    template <std::size_t N>
    bool records(const std::string& where, const Value& v, const std::array<const char*, N>& names, bool isItem,
                 std::vector<std::vector<inbox::KeyedValue>>& out) {
        if (!v.IsArray()) return fail(where, "an array is needed");
        // The count is checked before any element is read. Each element gets its own list,
        // appended before it is filled, so items[i] lines up with out[i].
        if (v.Size() > kMaxLines) return fail(where, "more than " + std::to_string(kMaxLines) + " elements");
        for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
            out.emplace_back();
            if (!record(where + "[" + std::to_string(i) + "]", v[i], names, isItem, out.back())) return false;
        }
        return true;
    }

    bool sale(const Value& body, inbox::KeyedSale& sale) {
        if (!body.IsObject()) return fail("body", "a JSON object is needed");
        bool hasItems = false;
        for (auto m = body.MemberBegin(); m != body.MemberEnd(); ++m) {
            const std::string name(m->name.GetString(), m->name.GetStringLength());
            if (Known(kHeader, name)) {
                // Header members are keyed by their own name, with no path prefix.
                if (!scalar(name, name, m->value, sale.invoice)) return false;
            } else if (name == "options") {
                const Value& o = m->value;
                // A null options member is skipped. Otherwise every option must be a known name
                // holding a scalar.
                if (o.IsNull()) continue;
                if (!o.IsObject()) return fail(name, "an object is needed");
                for (auto k = o.MemberBegin(); k != o.MemberEnd(); ++k) {
                    const std::string opt(k->name.GetString(), k->name.GetStringLength());
                    if (!Known(kOptions, opt)) return fail("options." + opt, "not an option of the invoice");
                    if (!scalar("options." + opt, opt, k->value, sale.invoice)) return false;
                }
            } else if (name == "items") {
                if (!records(name, m->value, kItem, true, sale.items)) return false;
                // hasItems comes from the list actually read, so "items": [] still ends in "at
                // least one item is needed", as does a body with no items member.
                hasItems = !sale.items.empty();
            } else if (name == "payment") {
                if (!records(name, m->value, kPayment, false, sale.payments)) return false;
            } else {
                return fail(name, "not a member of the invoice");
            }
        }
        if (!hasItems) return fail("items", "at least one item is needed");
        return true;
    }
};

}  // namespace

SaleRead ReadSaleBody(std::string_view body, const std::string& requestId) {
    SaleRead out;
    if (body.size() > kMaxBodyBytes) {
        out.problem = "body: larger than " + std::to_string(kMaxBodyBytes) + " bytes";
        return out;
    }
    // Nesting is bounded before parsing, so the parser never builds a tree deeper than
    // kMaxBodyDepth.
    if (Depth(body, kMaxBodyDepth) > kMaxBodyDepth) {
        out.problem = "body: nested deeper than " + std::to_string(kMaxBodyDepth);
        return out;
    }
    rapidjson::Document doc;
    // Iterative (no recursion whatever the input), numbers kept as written,
    // text that is not UTF-8 refused.
    constexpr unsigned kFlags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
    doc.Parse<kFlags>(body.data(), body.size());
    if (doc.HasParseError()) {
        // The message gives rapidjson's English reason and the byte offset where parsing stopped.
        out.problem = std::string("body: not JSON (") + rapidjson::GetParseError_En(doc.GetParseError()) + " at byte " +
                      std::to_string(doc.GetErrorOffset()) + ")";
        return out;
    }
    inbox::KeyedSale sale;
    Reader reader;
    if (!reader.sale(doc, sale)) {
        out.problem = reader.problem;
        return out;
    }
    // Added only after the body passed, from the header value. A body cannot supply RequestId
    // itself, since it is not in kHeader and would be refused as not a member.
    sale.invoice.push_back({"RequestId", "RequestId", requestId});
    out.sale = std::move(sale);
    return out;
}

}  // namespace kv::api
