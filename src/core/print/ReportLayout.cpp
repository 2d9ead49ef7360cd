/*
 * Turns one invoice into the report receipt as plain data. QRPInvoice::Prepare first sets the
 * titles through BeforePrint from the header's invoice and transaction types. It then appends
 * bands in printing order: the title and column heads, one band per item row, the totals and
 * payments, the change, an optional "not fiscal" band, the tax table, the tax footer with the QR
 * frame, and the closing title. Each band comes from a BandBuilder, which stacks text rows one
 * lineHeight apart and takes its height from them. Cell texts come from the model's MemTables
 * through RowText and HeaderText, or from the flat answer. titles_ outlives each call, so a type
 * BeforePrint does not know leaves the previous print's titles in place.
 */
#include "core/print/ReportLayout.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/device/InvoiceModel.h"
#include "core/device/JsonFlatten.h"
#include "core/print/ReceiptImage.h"

namespace kv::print {

namespace {

// Rules are texts of box-drawing characters, as long as they were designed.
const char* const kDouble18 = "══════════════════";
const char* const kDouble23 = "═══════════════════════";
const char* const kDouble24 = "════════════════════════";
const char* const kSingle18 = "──────────────────";
const char* const kSingle22 = "──────────────────────";
const char* const kSingle23 = "───────────────────────";
const char* const kSingle24 = "────────────────────────";

// The spaces around each title leave a gap between the title and the rule that its opaque cell
// blanks out.
const char* const kFiscalTitle = " ФИСКАЛНИ РАЧУН ";
const char* const kFiscalFooter = " КРАЈ ФИСКАЛНОГ РАЧУНА ";
const char* const kNotFiscalTitle = " ОВО НИЈЕ ФИСКАЛНИ РАЧУН ";

// Builds the rows of one band, one text line under the other.
class BandBuilder {
public:
    // width_ is the frame of every left, right and centre cell, so those texts are aligned within
    // the whole band.
    BandBuilder(std::string name, BandKind kind, int width, int lineHeight) : width_(width), lineHeight_(lineHeight) {
        band_.name = std::move(name);
        band_.kind = kind;
    }

    // Row k starts at k × lineHeight; with lineHeight 16 the third row has top 32. Cells always go
    // to the newest row, so each chain begins with row().
    BandBuilder& row() {
        ReportRow r;
        r.top = static_cast<int>(band_.rows.size()) * lineHeight_;
        band_.rows.push_back(std::move(r));
        return *this;
    }
    BandBuilder& left(std::string text) { return cell(std::move(text), CellAlign::Left, 0, width_); }
    BandBuilder& right(std::string text) { return cell(std::move(text), CellAlign::Right, 0, width_); }
    BandBuilder& centre(std::string text, bool opaque = false) {
        return cell(std::move(text), CellAlign::Center, 0, width_, opaque);
    }
    // left and width give the cell's frame within the row, so a column such as the price is placed
    // independently of the band's full-width cells.
    BandBuilder& cell(std::string text, CellAlign align, int left, int width, bool opaque = false) {
        band_.rows.back().cells.push_back(ReportCell{std::move(text), align, left, width, opaque});
        return *this;
    }
    // Label on the left, value on the right.
    BandBuilder& pair(std::string label, std::string value) { return row().left(std::move(label)).right(std::move(value)); }
    // A rule drawn as two texts, one from each edge.
    BandBuilder& rule(const char* leftText, const char* rightText) { return row().left(leftText).right(rightText); }
    // A rule with a title centred over it.
    BandBuilder& titledRule(const char* ruleText, const std::string& title) {
        // Both rule halves and the title share one row; the opaque title hides the middle of the
        // rule beneath it.
        return rule(ruleText, ruleText).centre(title, true);
    }

    // The height counts text rows only. The band is moved out, so the builder is finished after
    // this call.
    ReportBand done() {
        band_.height = static_cast<int>(band_.rows.size()) * lineHeight_;
        return std::move(band_);
    }
    // Here the height follows the image, not the rows: top 146 and side 285 give 146 + 285 + 4 =
    // 435. Rows must therefore lie above the image, which Prepare ensures through img.top.
    ReportBand done(ReportImage image) {
        // The band ends 4 pixels below the image.
        band_.height = image.top + image.side + 4;
        band_.image = image;
        return std::move(band_);
    }

    // Bottom edge of the last text row so far, used to push the QR code below the texts.
    int textBottom() const { return static_cast<int>(band_.rows.size()) * lineHeight_; }

private:
    ReportBand band_;
    int width_;
    int lineHeight_;
};


// Text of a stored value: the moments of the sale as the receipt writes
// them, amounts either as money or in their shortest form (quantities),
// null as empty text.
std::string CellText(const FieldDef& def, const Value& v, NumberLocale locale, bool mask) {
    // Null becomes empty text. A Currency is written as money when mask is set, otherwise in the
    // shortest general form used for quantities. Every other value goes through FieldText.
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (const auto* dt = std::get_if<DateTime>(&v)) return FormatReceiptDateTime(*dt);
    if (const auto* c = std::get_if<Currency>(&v))
        return FormatNumber(*c, mask ? NumberForm::Money : NumberForm::General, locale);
    return FieldText(def, v);
}

std::string RowText(const MemTable& t, std::size_t row, const char* field, NumberLocale locale, bool mask = false) {
    // The field must exist in the table, because the index from fieldIndex is dereferenced
    // directly.
    const std::size_t fi = *t.fieldIndex(field);
    return CellText(t.fieldDefs()[fi], t.valueAt(row, fi), locale, mask);
}

// A field of the invoice header; empty when there is no header.
std::string HeaderText(const MemTable& invoice, const char* field, NumberLocale locale) {
    // Reads the header's current record (recordIndex), not its first row.
    if (!invoice.active() || invoice.isEmpty()) return {};
    return RowText(invoice, invoice.recordIndex(), field, locale);
}

// A field that asInteger refuses with DatasetError also reads as 0, and BeforePrint treats type 0
// as a fiscal sale.
int64_t HeaderInteger(const MemTable& invoice, const char* field) {
    if (!invoice.active() || invoice.isEmpty()) return 0;
    try {
        return invoice.field(field).asInteger();
    } catch (const DatasetError&) {
        return 0;
    }
}

// A missing total prints as an empty value beside its label.
std::string TotalText(const std::optional<Currency>& total, NumberLocale locale) {
    return total ? FormatMoney(*total, locale) : std::string();
}

// An inactive table counts as having no rows, so the band loops in Prepare add nothing for it.
std::size_t Rows(const MemTable& t) { return t.active() ? t.recordCount() : 0; }

}  // namespace

// The report's height is the sum of its bands' heights, with no spacing between bands.
int ReportLayout::height() const {
    int h = 0;
    for (const auto& b : bands) h += b.height;
    return h;
}

const ReportBand* ReportLayout::band(const std::string& name) const {
    for (const auto& b : bands)
        if (b.name == name) return &b;
    return nullptr;
}

// For example, a band 280 wide gives 280 × 0.527 = 147.56, truncated to 147.
int QuantityColumnLeft(int bandWidth) { return static_cast<int>(bandWidth * 0.527); }

// The width is mm × kReportDpi × 10 / 254, truncated. A margin as wide as the paper, or wider,
// gives 0 instead of a negative width.
int BandWidthForPaper(int64_t paperWidthMm, int64_t leftMarginMm) {
    const int64_t mm = std::max<int64_t>(paperWidthMm - leftMarginMm, 0);
    return static_cast<int>(mm * kReportDpi * 10 / 254);
}

QRPInvoice::QRPInvoice() {
    // As designed: a fiscal sale, the "not fiscal" band disabled.
    titles_ = {kFiscalTitle, " ПРОМЕТ ПРОДАЈА ", kFiscalFooter, false};
}

// invoiceType indexes types[0..4]. transactionType 0 means a sale and any other value a refund.
// For example, type 2 with transaction 1 gives the not-fiscal title and footer, the header "
// КОПИЈА РЕФУНДАЦИЈА ", and the not-fiscal band.
void QRPInvoice::BeforePrint(int64_t invoiceType, int64_t transactionType) {
    struct TypeTitles {
        const char* title;
        const char* footer;
        const char* kind;
        bool nijeFiskalni;
    };
    static const TypeTitles types[] = {
        {kFiscalTitle, kFiscalFooter, "ПРОМЕТ", false},
        {kNotFiscalTitle, kNotFiscalTitle, "ПРЕДРАЧУН", true},
        {kNotFiscalTitle, kNotFiscalTitle, "КОПИЈА", true},
        {kNotFiscalTitle, kNotFiscalTitle, "ОБУКА", true},
        {kFiscalTitle, kFiscalFooter, "АВАНС", false},
    };
    // An out-of-range type changes nothing, so the titles from the constructor or from the last
    // print remain.
    if (invoiceType < 0 || invoiceType > 4) return;
    const TypeTitles& t = types[invoiceType];
    titles_.title = t.title;
    titles_.footer = t.footer;
    titles_.header = std::string(" ") + t.kind + (transactionType == 0 ? " ПРОДАЈА " : " РЕФУНДАЦИЈА ");
    titles_.nijeFiskalni = t.nijeFiskalni;
}

ReportLayout QRPInvoice::Prepare(const device::InvoiceModel& model, const device::FlatJson& answer, const QrBitmap& qr,
                                 int bandWidth, int lineHeight, NumberLocale locale) {
    const MemTable& inv = model.Invoice;
    // Runs on every Prepare, so the titles always follow the current invoice when it has a valid
    // type.
    BeforePrint(HeaderInteger(inv, "invoiceType"), HeaderInteger(inv, "transactionType"));
    // A last-invoice answer keeps the seller and the counter under its envelope.
    const std::string p = HeaderInteger(inv, "invoiceType") == static_cast<int64_t>(device::InvoiceType::Last) ? "invoiceResponse." : "";
    // The answer is read with the envelope prefix when present; keys it lacks give the empty
    // values the header comment describes.
    auto answered = [&](const char* f) { return answer.value(p + f); };

    using namespace geometry;
    const int w = bandWidth;
    const int qtyLeft = QuantityColumnLeft(w);
    auto header = [&](const char* f) { return HeaderText(inv, f, locale); };
    auto band = [&](const char* name, BandKind kind) { return BandBuilder(name, kind, w, lineHeight); };

    ReportLayout out;
    out.width = w;
    out.lineHeight = lineHeight;
    out.qr = qr;

    // Title, seller, buyer and reference data, column heads of the items.
    {
        // The title band holds the titled rule, five centred seller lines, six label/value pairs,
        // the fixed ESIR number, the type header, and the column heads.
        auto b = band("TitleBandInvoice", BandKind::GroupHeader);
        b.titledRule(kDouble18, titles_.title);
        for (const char* f : {"tin", "businessName", "locationName", "address", "district"})
            b.row().centre(answered(f));
        b.pair("Касир:", header("cashier"));
        b.pair("ИД купца:", header("buyerId"));
        b.pair("Опционо поље купца:", header("buyerCostCenterId"));
        b.pair("Реф. број:", header("referentDocumentNumber"));
        b.pair("Реф. вријеме:", header("kRefTime"));
        b.pair("ЕСИР вријеме:", header("kEsirTime"));
        b.pair("ЕСИР број:", "13/2.0");
        b.titledRule(kSingle18, titles_.header);
        b.row().left("Артикли");
        // QRPLabel9 spans the whole band once the titles are set.
        b.row().cell(kDouble23, CellAlign::Left, 0, w).right(kDouble23);
        // The price column sits at a fixed position, while the quantity column moves with the band
        // width; the name and total span the full band.
        b.row()
            .left("Назив")
            .cell("Цена", CellAlign::Right, kPriceLeft, kPriceWidth)
            .cell("Кол.", CellAlign::Right, qtyLeft, kQuantityWidth)
            .right("Укупно");
        out.bands.push_back(b.done());
    }

    const MemTable& items = model.Items;
    // Each item gets its own band of two rows, the name and then price, quantity and total. Only
    // price and total are masked as money.
    for (std::size_t r = 0; r < Rows(items); ++r) {
        auto b = band("QRSubDetail2", BandKind::SubDetail);
        b.row().left(RowText(items, r, "kNaziv", locale));
        b.row()
            .cell(RowText(items, r, "unitPrice", locale, true), CellAlign::Right, kPriceLeft, kPriceWidth)
            .cell(RowText(items, r, "quantity", locale), CellAlign::Right, qtyLeft, kQuantityWidth)
            .right(RowText(items, r, "totalAmount", locale, true));
        out.bands.push_back(b.done());
    }
    {
        auto b = band("ZbirniBand", BandKind::GroupFooter);
        b.rule(kSingle22, kSingle24);
        b.pair("Укупан износ:", TotalText(model.ItemsTotal(), locale));
        out.bands.push_back(b.done());
    }
    {
        auto b = band("ChildBand1", BandKind::Child);
        b.pair("Примљено средстава:", TotalText(model.PaymentTotal(), locale));
        out.bands.push_back(b.done());
    }

    const MemTable& payments = model.Payment;
    // One band per payment row, with the payment's description on the left and its amount on the
    // right.
    for (std::size_t r = 0; r < Rows(payments); ++r) {
        auto b = band("QRSubDetail1", BandKind::SubDetail);
        b.pair(RowText(payments, r, "kOpis", locale), RowText(payments, r, "amount", locale, true));
        out.bands.push_back(b.done());
    }
    {
        // The change is a field of the payment rows: no payment, no value.
        auto b = band("GroupFooterBand1", BandKind::GroupFooter);
        // Without payment rows, model.Povrat() is not consulted and the value stays empty.
        b.pair("Разлика за поврат:", Rows(payments) ? FormatMoney(model.Povrat(), locale) : std::string());
        out.bands.push_back(b.done());
    }
    {
        auto b = band("ChildBand2", BandKind::Child);
        b.rule(kDouble23, kDouble23);
        out.bands.push_back(b.done());
    }
    // Shown only for the types that BeforePrint marks as not fiscal (types 1 to 3).
    if (titles_.nijeFiskalni) {
        auto b = band("ChBandNijeFiskalni", BandKind::Child);
        b.row().centre("ОВО НИЈЕ ФИСКАЛНИ РАЧУН");
        b.rule(kDouble23, kDouble23);
        out.bands.push_back(b.done());
    }
    {
        auto b = band("ChildBand4", BandKind::Child);
        b.row()
            .left("Ознака")
            .cell("Назив", CellAlign::Left, kTaxNameLeft, kTaxRateLeft - kTaxNameLeft)
            .cell("Стопа", CellAlign::Right, kTaxRateLeft, kTaxRateWidth)
            .right("Порез");
        out.bands.push_back(b.done());
    }

    const MemTable& taxes = model.TaxItems;
    // One band per tax row. The name column runs from kTaxNameLeft up to the rate column so the
    // two cannot overlap.
    for (std::size_t r = 0; r < Rows(taxes); ++r) {
        auto b = band("QRSubDetail3", BandKind::SubDetail);
        b.row()
            .left(RowText(taxes, r, "label", locale))
            .cell(RowText(taxes, r, "categoryName", locale), CellAlign::Left, kTaxNameLeft,
                  kTaxRateLeft - kTaxNameLeft)
            .cell(RowText(taxes, r, "kRate", locale), CellAlign::Right, kTaxRateLeft, kTaxRateWidth)
            .right(RowText(taxes, r, "kAmount", locale, true));
        out.bands.push_back(b.done());
    }
    {
        auto b = band("GroupFooterBand2", BandKind::GroupFooter);
        b.rule(kSingle23, kSingle23);
        b.pair("Укупан износ пореза:", TotalText(model.TaxTotal(), locale));
        b.rule(kDouble23, kDouble23);
        b.pair("ПФР вријеме:", header("kPFRTime"));
        b.pair("ПФР број:", header("PFRnumber"));
        b.pair("Бројач рачуна:", answered("invoiceCounter"));
        // The rule halves are as designed: 24 characters on the left, 23 on the right.
        b.rule(kDouble24, kDouble23);
        // The code keeps its designed place under the texts unless a large
        // font pushes them lower. It never grows wider than the band: a code
        // cut by the paper edge cannot be scanned.
        ReportImage img;
        // The side is capped at the band width. A band 300 wide gives side 285 and left (300 −
        // 285) / 2 = 7; a band 280 wide gives side 280 and left 0.
        img.side = std::min(kQrSide, std::max(w, 0));
        // This band has seven text rows. With lineHeight 16 the texts end at 112, and 116 < 146,
        // so the top stays at 146. With lineHeight 22 the texts end at 154, so the top moves to
        // 158.
        img.top = std::max(kQrTop, b.textBottom() + 4);
        img.left = (w - img.side) / 2;  // integer division truncates toward zero
        out.bands.push_back(b.done(img));
    }
    {
        auto b = band("ChildBand5", BandKind::Child);
        b.titledRule(kDouble18, titles_.footer);
        out.bands.push_back(b.done());
    }
    return out;
}

}  // namespace kv::print
