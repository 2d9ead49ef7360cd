/*
 * Loads keyed .kvr files into the invoice model and builds the text that answers them. LoadKvr
 * decodes the bytes, splits each line with SplitKvrLine and posts the four fields into the
 * InputFile table. It then reads every value back from that table, so the table's field sizes cut
 * them, and groups them by cdsName into a KeyedSale. FillInvoiceModel turns that sale into
 * records: FillRecord posts one record per group, and Assign converts each value by its target
 * field's storage. ResultFileText reads the filled model to write the reply lines.
 */
#include "core/inbox/KvrFile.h"

#include <charconv>
#include <cstring>
#include <map>

#include "core/device/InvoiceModel.h"
#include "core/inbox/CodePage.h"
#include "core/inbox/QuotedField.h"
#include "core/util/SafeText.h"
#include "core/util/Utf8.h"

namespace kv::inbox {

namespace {

// One accepted line as the keyed table stored it (cut to the field sizes).
struct KeyedLine {
    std::size_t lineNo;  // 1-based line of the file, for messages
    std::string cdsName, rbr, fieldName, value;
    KeyedValue keyed() const {
        return {"Line " + std::to_string(lineNo) + " (" + cdsName + ")", fieldName, value};
    }
};

// A value as it appears in a message: bounded, whole UTF-8 characters.
std::string Shown(const std::string& v) {
    constexpr std::size_t kMax = 60;
    // Values longer than 60 bytes are cut by CutToBytes and end in ..., so a 4000-character value
    // cannot flood the message.
    if (v.size() <= kMax) return "'" + v + "'";
    return "'" + CutToBytes(v, kMax) + "...'";
}

[[noreturn]] void Fail(const KeyedValue& l, const std::string& what) {
    throw KvrLoadError(l.where + ": " + what);
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Decimal integer text: optional spaces, optional sign, digits.
std::optional<std::int64_t> IntegerText(std::string_view s) {
    // from_chars takes no leading +, so a + is removed here and a - after it refused: +5 gives 5
    // and +-5 gives nullopt. Text left after the digits, as in 4 2, or a value beyond int64 also
    // gives nullopt.
    s = TrimSpaces(s);
    const bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || (!plus && s.front() == '-'))) return std::nullopt;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// An item number: digits, leading zeros and surrounding spaces allowed.
std::optional<std::uint64_t> ItemNumber(std::string_view s) {
    // No sign is accepted, so an Rbr of -1 or +1 is no item number.
    s = TrimSpaces(s);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The field is looked up by name first, so an unknown name fails even where the value would be
// ignored. A calculated field returns before conversion, so bad text for it passes.
void Assign(MemTable& table, const KeyedValue& l, char decimalSep) {
    const auto fi = table.fieldIndex(l.fieldName);
    if (!fi) Fail(l, "Field '" + l.fieldName + "' not found");
    const FieldDef& def = table.fieldDefs()[*fi];
    // A calculated field is filled again by the next calculation: a value for it means nothing.
    if (def.kind != FieldKind::Data) return;
    Value v;
    switch (StorageOf(def.type)) {
        case FieldStorage::Text:
            v = l.value;
            break;
        case FieldStorage::Integer: {
            auto i = IntegerText(l.value);
            if (!i) Fail(l, Shown(l.value) + " is not a valid integer value for field '" + def.name + "'");
            v = *i;
            break;
        }
        case FieldStorage::Money: {
            // An empty money value is zero rather than an error.
            auto c = l.value.empty() ? std::optional<Currency>(Currency()) : ParseCurrencyWithRetry(l.value, decimalSep);
            if (!c) Fail(l, Shown(l.value) + " is not a valid decimal value for field '" + def.name + "'");
            v = *c;
            break;
        }
        default:  // date-time, floating point and the like are not taken from files
            return;
    }
    // The field itself can still refuse the converted value; that error gets the line prefix too.
    try {
        table.field(*fi).setValue(v);
    } catch (const DatasetError& e) {  // out of the field's range
        Fail(l, e.what());
    }
}

// Appends one record to `table` from `lines` and posts it; on an error the
// unposted record is dropped so that no half-converted record is ever saved.
void FillRecord(MemTable& table, const std::vector<KeyedValue>& values, char decimalSep) {
    // append() opens the record first; any exception from Assign or post() cancels it before
    // rethrowing, so only whole records stay in the table.
    table.append();
    try {
        for (const KeyedValue& l : values) Assign(table, l, decimalSep);
        table.post();
    } catch (...) {
        table.cancel();
        throw;
    }
}

}  // namespace

// Reads one field per turn and refuses a fifth. Example: Items#1#"a#b"#2 gives Items, 1, a#b, 2;
// a#b#c gives nullopt for three fields; a#b#c# gives four with the last one empty.
std::optional<std::array<std::string, 4>> SplitKvrLine(std::string_view line) {
    std::array<std::string, 4> fields;
    std::size_t count = 0;
    std::size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            const bool closed = ReadQuotedField(line, i, field);
            if (!closed || (i < line.size() && line[i] != '#')) return std::nullopt;
        } else {
            // With no # left, find returns npos and min turns it into the line end.
            const std::size_t end = std::min(line.find('#', i), line.size());
            field.assign(line.substr(i, end - i));
            i = end;
        }
        if (count == fields.size()) return std::nullopt;
        fields[count++] = std::move(field);
        if (i >= line.size()) break;
        ++i;  // the "#"; a "#" at the very end leaves one more, empty field
    }
    if (count != fields.size()) return std::nullopt;
    return fields;
}

std::vector<FieldDef> InputFileFields() {
    return {{"cdsName", FieldType::String, 30},
            {"Rbr", FieldType::String, 10},
            {"FieldName", FieldType::String, 50},
            {"Vrijednost", FieldType::WideString, 4000}};
}

MemTable MakeInputFileTable() { return MemTable(InputFileFields()); }

void LoadKvr(std::string_view fileBytes, MemTable& inputFile, device::InvoiceModel& model, char decimalSep,
             const std::string& codePage) {
    std::string text;
    try {
        // A decoding failure ends the load as KvrLoadError before inputFile is touched.
        text = DecodeText(fileBytes, codePage);
    } catch (const CodePageError& e) {
        throw KvrLoadError(e.what());
    }

    if (!inputFile.active()) inputFile.open();
    // Emptied on every load, so the table holds this file's lines only.
    inputFile.emptyDataSet();
    const std::size_t fCds = inputFile.field("cdsName").index(), fRbr = inputFile.field("Rbr").index(),
                      fName = inputFile.field("FieldName").index(), fValue = inputFile.field("Vrijednost").index();

    std::vector<KeyedLine> lines;
    std::size_t lineNo = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto fields = SplitKvrLine(line);
        // A malformed line leaves no record and no message, but lineNo still counts it.
        if (!fields) continue;
        inputFile.append();
        inputFile.field(fCds).setValue((*fields)[0]);
        inputFile.field(fRbr).setValue((*fields)[1]);
        inputFile.field(fName).setValue((*fields)[2]);
        inputFile.field(fValue).setValue((*fields)[3]);
        inputFile.post();
        // Read back what the table kept: its field sizes decide, whatever order a grid shows.
        lines.push_back({lineNo, inputFile.field(fCds).asString(), inputFile.field(fRbr).asString(),
                         inputFile.field(fName).asString(), inputFile.field(fValue).asString()});
    }

    // Items 1, 2, 3, ... up to the first number without a line (so always
    // item 1); all "Payment" lines make the one payment.
    KeyedSale sale;
    std::map<std::uint64_t, std::vector<KeyedValue>> items;
    // One payment group exists even without Payment lines, so the model always gets one Payment
    // record.
    sale.payments.emplace_back();
    for (const KeyedLine& l : lines) {
        if (l.cdsName == "Invoice") {
            sale.invoice.push_back(l.keyed());
        } else if (l.cdsName == "Payment") {
            sale.payments.front().push_back(l.keyed());
        } else if (l.cdsName == "Items") {
            // An Items line whose Rbr is no plain number stays in inputFile but joins no item.
            if (auto n = ItemNumber(l.rbr)) items[*n].push_back(l.keyed());
        }
    }
    // items[n] inserts an empty group when n is missing, so item 1 is always pushed. Example:
    // lines for items 1, 2 and 4 give two items; lines only for item 3 give one empty item.
    std::uint64_t n = 1;
    do {
        sale.items.push_back(std::move(items[n]));
        ++n;
    } while (items.count(n) != 0);
    // Conversion starts only after every line is in inputFile, so a KvrLoadError still leaves the
    // whole file in the keyed table.
    FillInvoiceModel(sale, model, decimalSep);
}

void FillInvoiceModel(const KeyedSale& sale, device::InvoiceModel& model, char decimalSep) {
    // The batch is held for the whole fill, also when FillRecord throws; Clear comes first so no
    // record of an earlier invoice remains.
    device::InvoiceModel::Batch batch(model);
    model.Clear();
    FillRecord(model.Invoice, sale.invoice, decimalSep);
    for (const auto& item : sale.items) FillRecord(model.Items, item, decimalSep);
    for (const auto& payment : sale.payments) FillRecord(model.Payment, payment, decimalSep);
}

std::string ResultPaymentName(std::optional<std::int64_t> type) {
    static const char* const names[] = {"Ostalo",           "Gotovina", "Kartica",      "Ček",
                                        "Bankarski prenos", "Vaučer",   "Mobilni novac"};
    // Types 0 to 6 index the table directly; a missing type, -1 or 7 gives an empty name.
    return type && *type >= 0 && *type <= 6 ? names[*type] : "";
}

std::string ResultFileText(const device::InvoiceModel& model, const std::string& fiskGreska, bool puniOdgovor,
                           const std::string& verificationUrl, char decimalSep) {
    std::string out;
    auto line = [&out](const std::string& s) { out += LineSafe(s) + "\r\n"; };
    // On failure the message becomes the third line, the same place where a success without
    // puniOdgovor puts its empty error line.
    if (!fiskGreska.empty()) {
        line("");
        line("");
    } else {
        const MemTable& inv = model.Invoice;
        line(inv.field("PFRnumber").asString());
        line(inv.field("PFRvrijeme").asString());
        if (puniOdgovor) {
            line(verificationUrl);
            line(inv.field("cashier").asString());
            line(inv.field("buyerId").asString());
            std::optional<std::int64_t> type;
            const MemTable& pay = model.Payment;
            if (!pay.isEmpty()) {
                // Only the last Payment record's type is named; a value that is not an integer
                // leaves the name empty.
                const Value& v = pay.valueAt(pay.recordCount() - 1, pay.field("paymentType").index());
                if (const auto* i = std::get_if<std::int64_t>(&v)) type = *i;
            }
            line(ResultPaymentName(type));
            // A missing payment total is written as 0.
            line(LocaleNumberText(model.PaymentTotal().value_or(Currency()), decimalSep));
        }
    }
    line(fiskGreska);
    return out;
}

}  // namespace kv::inbox
