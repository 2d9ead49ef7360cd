/*
 * Builds the JSON request body for the fiscal device from an InvoiceModel and the run settings.
 * BuildInvoiceRequest picks a compact or an indented rapidjson writer and hands it to WriteBody.
 * WriteBody either writes the bare invoice request (test mode) or wraps it with print and render
 * options under "invoiceRequest". WriteInvoiceRequest walks the Invoice header, then the Payment
 * rows, then the Items rows, writing each scalar through Member as a JSON string.
 */
#include "core/device/InvoiceRequest.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/device/InvoiceModel.h"
#include "core/util/Currency.h"
#include "core/util/Utf8.h"

namespace kv::device {

namespace {

// A null field gives empty text, so a header member built from it counts as absent rather than
// being sent as "0".
std::string IntText(const ConstField& f) { return f.isNull() ? std::string() : std::to_string(f.asInteger()); }

// Only Currency values are printed; any other variant held in the cell (null or another type) is
// sent as "0".
std::string Number(const Value& v) {
    if (const auto* c = std::get_if<Currency>(&v)) return NumberText(*c);
    return "0";
}

template <class W>
void Str(W& w, const std::string& s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

template <class W>
void Member(W& w, const char* name, const std::string& value) {
    w.Key(name);
    Str(w, value);
}

template <class W>
void WriteInvoiceRequest(W& w, const InvoiceModel& m, const RunSettings& o) {
    const MemTable& inv = m.Invoice;
    // With no header row and no edit in progress, every header field reads as empty text instead
    // of being read from an empty table.
    auto text = [&](const char* f) { return inv.isEmpty() && !inv.isEditing() ? std::string() : inv.field(f).asString(); };
    auto intText = [&](const char* f) {
        return inv.isEmpty() && !inv.isEditing() ? std::string() : IntText(inv.field(f));
    };
    // Writes the member only when its text is non-empty, so the device never sees an empty
    // optional member.
    auto optional = [&](const char* f) {
        std::string v = text(f);
        if (!v.empty()) Member(w, f, v);
    };
    w.StartObject();
    Member(w, "dateAndTimeOfIssue", text("dateAndTimeOfIssue"));
    optional("cashier");
    optional("buyerId");
    optional("buyerCostCenterId");
    Member(w, "invoiceType", intText("invoiceType"));
    Member(w, "transactionType", intText("transactionType"));
    Member(w, "invoiceNumber", text("invoiceNumber"));
    optional("referentDocumentNumber");
    optional("referentDocumentDT");
    // The "options" object is written only when at least one of its two flags has a value.
    std::string qr = intText("omitQRCodeGen"), textual = intText("omitTextualRepresentation");
    if (!qr.empty() || !textual.empty()) {
        w.Key("options");
        w.StartObject();
        if (!qr.empty()) Member(w, "omitQRCodeGen", qr);
        if (!textual.empty()) Member(w, "omitTextualRepresentation", textual);
        w.EndObject();
    }

    const MemTable& pay = m.Payment;
    w.Key("payment");
    w.StartArray();
    // The optional indices are dereferenced unchecked, so Payment must define both fields before a
    // request is built.
    auto amount = *pay.fieldIndex("amount"), type = *pay.fieldIndex("paymentType");
    for (std::size_t r = 0; r < pay.recordCount(); ++r) {
        w.StartObject();
        Member(w, "amount", Number(pay.valueAt(r, amount)));
        std::string typeText;
        if (const auto* t = std::get_if<int64_t>(&pay.valueAt(r, type))) {
            int64_t sent = *t;
            // The older numbering started at 1 for "other".
            if (o.oldNacPl == 1 && sent >= 0 && sent <= 3) sent += 1;
            typeText = std::to_string(sent);
        }
        Member(w, "paymentType", typeText);
        w.EndObject();
    }
    w.EndArray();

    const MemTable& items = m.Items;
    w.Key("items");
    w.StartArray();
    auto gtin = *items.fieldIndex("gtin"), name = *items.fieldIndex("name"), qty = *items.fieldIndex("quantity"),
         labels = *items.fieldIndex("labels"), price = *items.fieldIndex("unitPrice"),
         total = *items.fieldIndex("totalAmount");
    auto textAt = [&](std::size_t r, std::size_t f) {
        const auto* s = std::get_if<std::string>(&items.valueAt(r, f));
        return s ? *s : std::string();
    };
    for (std::size_t r = 0; r < items.recordCount(); ++r) {
        w.StartObject();
        std::string g = textAt(r, gtin);
        // Counts UTF-8 characters, not bytes: a 13-digit code is sent when printGtin is 1, while a
        // 7-character one is left out.
        size_t glen = Utf8Length(g);
        if (o.printGtin == 1 && glen >= 8 && glen <= 14) Member(w, "gtin", g);
        std::string n = textAt(r, name);
        // Every '#' is removed from the name before it is sent.
        std::erase(n, '#');
        Member(w, "name", n);
        Member(w, "quantity", Number(items.valueAt(r, qty)));
        w.Key("labels");
        w.StartArray();
        // A label text with no mapping leaves "labels" as an empty array.
        std::string label = TaxLabel(textAt(r, labels), o.latinLabels);
        if (!label.empty()) Str(w, label);
        w.EndArray();
        Member(w, "unitPrice", Number(items.valueAt(r, price)));
        Member(w, "totalAmount", Number(items.valueAt(r, total)));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

template <class W>
void WriteBody(W& w, const InvoiceModel& m, const RunSettings& o) {
    // Test mode sends the invoice request itself, with no print or render members around it.
    if (o.testMode) {
        WriteInvoiceRequest(w, m, o);
        return;
    }
    bool wide = o.pos5880 == 1;
    w.StartObject();
    Member(w, "print", o.printUredjaj == 1 ? "true" : "false");
    if (o.renderPrint == 1) {
        Member(w, "renderReceiptImage", "true");
        Member(w, "receiptImageFormat", "Png");
        // pos5880 set to 1 selects the wide slip (576) and the larger font sizes below; any other
        // value gives 386.
        Member(w, "receiptSlipWidth", wide ? "576" : "386");
        // The device reads two font sizes under one name, in this order.
        Member(w, "receiptSlipFontSizeNormal", wide ? "24" : "23");
        Member(w, "receiptSlipFontSizeNormal", wide ? "30" : "27");
        // The layout is "Invoice" only when printUredjaj is 3, a value that also sends "print" as
        // "false".
        Member(w, "receiptLayout", o.printUredjaj == 3 ? "Invoice" : "Slip");
    }
    w.Key("invoiceRequest");
    WriteInvoiceRequest(w, m, o);
    w.EndObject();
}

}  // namespace

// "E" and "2", "A" and "1", "K" and "0" each name the same label; "J" has no digit form, and any
// other text gives empty.
std::string TaxLabel(const std::string& labels, bool latin) {
    if (labels == "E" || labels == "2") return latin ? "E" : "\xD0\x95";  // Cyrillic Ie
    if (labels == "A" || labels == "1") return latin ? "A" : "\xD0\x90";  // Cyrillic A
    if (labels == "K" || labels == "0") return latin ? "K" : "\xD0\x9A";  // Cyrillic Ka
    if (labels == "J") return latin ? "J" : "\xD0\x88";                   // Cyrillic Je
    return {};
}

std::string BuildInvoiceRequest(const InvoiceModel& model, const RunSettings& options, bool indented) {
    rapidjson::StringBuffer buf;
    if (indented) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
        w.SetIndent(' ', 2);
        WriteBody(w, model, options);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> w(buf);
        WriteBody(w, model, options);
    }
    // Built from the buffer's size, so the text is copied by its length.
    return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace kv::device
