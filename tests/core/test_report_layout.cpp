/*
 * Checks how QRPInvoice::Prepare turns an InvoiceModel and a device answer into a ReportLayout.
 * The model has four datasets: header, items, payments and tax rows. The answer is flattened JSON.
 * The layout is a list of named bands, each holding text rows made of positioned cells. The
 * helpers fill each dataset with append, field/setValue and post, and build the answer with
 * OpenJSONFile. Build fixes the band width at 302, the line height at kLine and the decimal
 * separator at a comma. A QRPInvoice keeps its titles from one Prepare call to the next, so
 * reusing one report carries state into the next layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/InvoiceModel.h"
#include "core/device/JsonFlatten.h"
#include "money_literal.h"
#include "core/print/ReportLayout.h"
#include "core/util/Utf8.h"

using namespace kv;
using namespace kv::device;
using namespace kv::print;

namespace {

// Line height handed to Prepare. Text bands are checked as row count times this value, so a band
// of three rows must be 48 high.
constexpr int kLine = 16;

// The expected rows show both timestamps printed with the clock time as written: 07:47:30 from the
// Z time and 07:47:38 from the +01:00 time. The milliseconds are dropped and no zone conversion
// shows.
void Header(InvoiceModel& m, int64_t invoiceType, int64_t transactionType) {
    m.Invoice.append();
    m.Invoice.field("invoiceType").setValue(Value(invoiceType));
    m.Invoice.field("transactionType").setValue(Value(transactionType));
    m.Invoice.field("cashier").setValue("Марко");
    m.Invoice.field("buyerId").setValue("10:123456789");
    m.Invoice.field("dateAndTimeOfIssue").setValue("2024-03-12T07:47:30Z");
    m.Invoice.field("PFRvrijeme").setValue("2024-03-12T07:47:38.123+01:00");
    m.Invoice.field("PFRnumber").setValue("ABCD1234-ABCD1234-77");
    m.Invoice.post();
}

// The total is passed in, not computed from price times quantity. The printed sum therefore adds
// the given totals: 1851.75 + 24.5 = 1876.25 in Sale.
void Item(InvoiceModel& m, const std::string& name, const char* labels, Currency price, Currency qty, Currency total) {
    m.Items.append();
    m.Items.field("name").setValue(Value(name));
    m.Items.field("labels").setValue(labels);
    m.Items.field("unitPrice").setValue(Value(price));
    m.Items.field("quantity").setValue(Value(qty));
    m.Items.field("totalAmount").setValue(Value(total));
    m.Items.post();
}

// The payment type selects the label: 1 prints as Готовина and 2 as Картица in the full-sale test.
void Pay(InvoiceModel& m, Currency amount, int64_t type) {
    m.Payment.append();
    m.Payment.field("amount").setValue(Value(amount));
    m.Payment.field("paymentType").setValue(Value(type));
    m.Payment.post();
}

// Tax values are given as text. The amount 312.7083 prints rounded to 312,71, and the rate 20
// prints as 20%.
void Tax(InvoiceModel& m, const char* label, const char* name, const char* rate, const char* amount) {
    m.TaxItems.append();
    m.TaxItems.field("label").setValue(label);
    m.TaxItems.field("categoryName").setValue(name);
    m.TaxItems.field("rate").setValue(rate);
    m.TaxItems.field("amount").setValue(amount);
    m.TaxItems.post();
}

// The seller fields and invoiceCounter here fill the title band rows and the counter row. The
// printed tax row reads 312,71, which matches the model's tax row and not the 7.05 in this
// answer's taxItems.
FlatJson Answer() {
    FlatJson a;
    OpenJSONFile(R"({"tin":"100000001","businessName":"Радња Ковира","locationName":"Продавница 1",)"
                 R"("address":"Главна 1","district":"Београд","invoiceCounter":"12/34ПП",)"
                 R"("taxItems":[{"label":"Ђ","amount":7.05}]})",
                 "", a);
    return a;
}

// A typical sale: two items (one with a thousands price), cash and card, one tax row.
void Sale(InvoiceModel& m, int64_t invoiceType = 0, int64_t transactionType = 0) {
    // Received 1000 + 900 = 1900 against a total of 1876.25 gives the change of 23,75. The first
    // price shows thousands grouped with a dot and a comma for decimals: 1.234,50.
    Header(m, invoiceType, transactionType);
    Item(m, "Хлеб", "Ђ", 1234.5_cur, 1.5_cur, 1851.75_cur);
    Item(m, "Млеко", "Ђ", 12.25_cur, 2_cur, 24.5_cur);
    Pay(m, 1000_cur, 1);
    Pay(m, 900_cur, 2);
    Tax(m, "Ђ", "ПДВ", "20", "312.7083");
}

// The report is passed by reference because its titles persist from one Prepare to the next. The
// QR bitmap is empty here, so only the band width, line height and separator vary.
ReportLayout Build(QRPInvoice& report, const InvoiceModel& m, const FlatJson& answer, int width = 302) {
    return report.Prepare(m, answer, QrBitmap{}, width, kLine, ',');
}

// The texts of one row, "|"-separated in cell order.
std::string RowText(const ReportRow& row) {
    std::string s;
    // No bar goes before the first cell, so a one-cell row is just its text. A label with an empty
    // value, such as "Реф. број:|", keeps its trailing bar.
    for (const auto& c : row.cells) s += (s.empty() ? "" : "|") + c.text;
    return s;
}

std::vector<std::string> BandNames(const ReportLayout& l) {
    std::vector<std::string> names;
    for (const auto& b : l.bands) names.push_back(b.name);
    return names;
}

// "label|value" rows of every band, for finding a pair anywhere in the report.
std::string ValueOf(const ReportLayout& l, const std::string& label) {
    // Returns the value of the first two-cell row in any band whose first cell matches. A missing
    // label adds a failure and returns empty, so a test expecting "" still fails when the row is
    // absent rather than empty.
    for (const auto& b : l.bands)
        for (const auto& r : b.rows)
            if (r.cells.size() == 2 && r.cells[0].text == label) return r.cells[1].text;
    ADD_FAILURE() << "no row labelled " << label;
    return {};
}

}  // namespace

// Invoice types 0 and 4 print fiscal titles. Types 1 to 3 print the not-fiscal title at both top
// and bottom and add the ChBandNijeFiskalni band. The last case shows that any non-zero
// transaction type selects the refund header.
TEST(ReportLayout, TitlesFollowInvoiceAndTransactionType) {
    const char* fiscal = " ФИСКАЛНИ РАЧУН ";
    const char* fiscalEnd = " КРАЈ ФИСКАЛНОГ РАЧУНА ";
    const char* notFiscal = " ОВО НИЈЕ ФИСКАЛНИ РАЧУН ";
    struct Case {
        int64_t invoiceType, transactionType;
        const char *title, *header, *footer;
        bool nijeFiskalni;
    } cases[] = {
        {0, 0, fiscal, " ПРОМЕТ ПРОДАЈА ", fiscalEnd, false},
        {0, 1, fiscal, " ПРОМЕТ РЕФУНДАЦИЈА ", fiscalEnd, false},
        {1, 0, notFiscal, " ПРЕДРАЧУН ПРОДАЈА ", notFiscal, true},
        {1, 1, notFiscal, " ПРЕДРАЧУН РЕФУНДАЦИЈА ", notFiscal, true},
        {2, 0, notFiscal, " КОПИЈА ПРОДАЈА ", notFiscal, true},
        {2, 1, notFiscal, " КОПИЈА РЕФУНДАЦИЈА ", notFiscal, true},
        {3, 0, notFiscal, " ОБУКА ПРОДАЈА ", notFiscal, true},
        {3, 1, notFiscal, " ОБУКА РЕФУНДАЦИЈА ", notFiscal, true},
        {4, 0, fiscal, " АВАНС ПРОДАЈА ", fiscalEnd, false},
        {4, 1, fiscal, " АВАНС РЕФУНДАЦИЈА ", fiscalEnd, false},
        {2, 7, notFiscal, " КОПИЈА РЕФУНДАЦИЈА ", notFiscal, true},  // any non-zero transaction is a refund
    };
    const FlatJson answer = Answer();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "invoiceType " << c.invoiceType << ", transactionType " << c.transactionType);
        InvoiceModel m;
        Sale(m, c.invoiceType, c.transactionType);
        QRPInvoice report;
        const ReportLayout l = Build(report, m, answer);

        // Each title sits centred and opaque over its rule.
        const ReportRow& top = l.bands.front().rows.front();
        // The top row has three cells: two rule halves first, then the title.
        ASSERT_EQ(top.cells.size(), 3u);
        EXPECT_EQ(top.cells[2].text, c.title);
        EXPECT_TRUE(top.cells[2].opaque);
        EXPECT_EQ(top.cells[2].align, CellAlign::Center);
        // Row 13 is the header rule with the type title. It follows the title row, five seller
        // rows and seven labelled rows. Adding a row to the title band shifts this index.
        EXPECT_EQ(RowText(l.bands.front().rows[13]), std::string("──────────────────|──────────────────|") + c.header);
        EXPECT_EQ(RowText(l.bands.back().rows.front()), std::string("══════════════════|══════════════════|") + c.footer);

        const ReportBand* band = l.band("ChBandNijeFiskalni");
        // Comparing presence with the flag checks both directions: the band is absent for fiscal
        // types and present for the others.
        ASSERT_EQ(band != nullptr, c.nijeFiskalni);
        if (band) {
            ASSERT_EQ(band->rows.size(), 2u);
            EXPECT_EQ(RowText(band->rows[0]), "ОВО НИЈЕ ФИСКАЛНИ РАЧУН");
            EXPECT_EQ(RowText(band->rows[1]), "═══════════════════════|═══════════════════════");
        }
    }
}

// Type 9 matches no case, so the second Prepare on the same report keeps the copy-refund titles of
// the first. This holds even though this model's transaction type is 0, and the not-fiscal band
// stays as well.
TEST(ReportLayout, UnknownInvoiceTypeKeepsThePreviousTitles) {
    const FlatJson answer = Answer();
    QRPInvoice report;
    {
        InvoiceModel copy;
        Sale(copy, 2, 1);
        Build(report, copy, answer);
    }
    InvoiceModel other;
    Sale(other, 9, 0);
    const ReportLayout l = Build(report, other, answer);
    EXPECT_EQ(report.titles().title, " ОВО НИЈЕ ФИСКАЛНИ РАЧУН ");
    EXPECT_EQ(report.titles().header, " КОПИЈА РЕФУНДАЦИЈА ");
    EXPECT_NE(l.band("ChBandNijeFiskalni"), nullptr);

    // A fresh report starts as designed: fiscal sale, no "not fiscal" band.
    QRPInvoice fresh;
    // The same type-9 model on a new QRPInvoice gets the initial fiscal sale titles. This shows
    // the carried titles live in the report object, not in the model.
    const ReportLayout f = Build(fresh, other, answer);
    EXPECT_EQ(fresh.titles().title, " ФИСКАЛНИ РАЧУН ");
    EXPECT_EQ(fresh.titles().header, " ПРОМЕТ ПРОДАЈА ");
    EXPECT_EQ(f.band("ChBandNijeFiskalni"), nullptr);
}

TEST(ReportLayout, BandsPrintInOrderAndHeadersFootersAlsoForEmptyDatasets) {
    const FlatJson answer = Answer();
    InvoiceModel m;
    Sale(m, 2, 0);
    QRPInvoice report;
    const ReportLayout l = Build(report, m, answer);
    // There is one QRSubDetail2 per item, one QRSubDetail1 per payment and one QRSubDetail3 per
    // tax row. The fixed bands sit between them in printing order, with ChBandNijeFiskalni before
    // ChildBand4 for this copy.
    EXPECT_EQ(BandNames(l), (std::vector<std::string>{"TitleBandInvoice", "QRSubDetail2", "QRSubDetail2", "ZbirniBand",
                                                      "ChildBand1", "QRSubDetail1", "QRSubDetail1", "GroupFooterBand1",
                                                      "ChildBand2", "ChBandNijeFiskalni", "ChildBand4", "QRSubDetail3",
                                                      "GroupFooterBand2", "ChildBand5"}));
    // Bands stack: every band is as high as its content, the report their sum.
    int sum = 0;
    for (const auto& b : l.bands) {
        EXPECT_GT(b.height, 0) << b.name;
        // The QR footer band is taller than its rows, so only bands without an image are checked
        // against rows times kLine.
        if (!b.image) {
            EXPECT_EQ(b.height, static_cast<int>(b.rows.size()) * kLine) << b.name;
        }
        sum += b.height;
    }
    EXPECT_EQ(l.height(), sum);

    InvoiceModel empty;
    // With no rows in any dataset, the detail bands vanish while the header and footer bands stay.
    // No ChBandNijeFiskalni appears, although the previous Prepare on this report was a copy.
    const ReportLayout e = Build(report, empty, FlatJson{});
    EXPECT_EQ(BandNames(e), (std::vector<std::string>{"TitleBandInvoice", "ZbirniBand", "ChildBand1", "GroupFooterBand1",
                                                      "ChildBand2", "ChildBand4", "GroupFooterBand2", "ChildBand5"}));
}

TEST(ReportLayout, EveryTextOfASaleInPrintingOrder) {
    const FlatJson answer = Answer();
    InvoiceModel m;
    Sale(m);
    QRPInvoice report;
    const ReportLayout l = Build(report, m, answer);
    std::vector<std::string> rows;
    for (const auto& b : l.bands)
        for (const auto& r : b.rows) rows.push_back(RowText(r));
    // Quantities drop trailing zeros (1,5 and 2), while amounts always show two decimals. Fields
    // the model leaves unset keep their label with an empty value.
    const std::vector<std::string> expected = {
        "══════════════════|══════════════════| ФИСКАЛНИ РАЧУН ",
        "100000001",
        "Радња Ковира",
        "Продавница 1",
        "Главна 1",
        "Београд",
        "Касир:|Марко",
        "ИД купца:|10:123456789",
        "Опционо поље купца:|",
        "Реф. број:|",
        "Реф. вријеме:|",
        "ЕСИР вријеме:|12.03.2024. 07:47:30",
        "ЕСИР број:|13/2.0",
        "──────────────────|──────────────────| ПРОМЕТ ПРОДАЈА ",
        "Артикли",
        "═══════════════════════|═══════════════════════",
        "Назив|Цена|Кол.|Укупно",
        "Хлеб (Ђ)",
        "1.234,50|1,5|1.851,75",
        "Млеко (Ђ)",
        "12,25|2|24,50",
        "──────────────────────|────────────────────────",
        "Укупан износ:|1.876,25",
        "Примљено средстава:|1.900,00",
        "Готовина|1.000,00",
        "Картица|900,00",
        "Разлика за поврат:|23,75",
        "═══════════════════════|═══════════════════════",
        "Ознака|Назив|Стопа|Порез",
        "Ђ|ПДВ|20%|312,71",
        "───────────────────────|───────────────────────",
        "Укупан износ пореза:|312,71",
        "═══════════════════════|═══════════════════════",
        "ПФР вријеме:|12.03.2024. 07:47:38",
        "ПФР број:|ABCD1234-ABCD1234-77",
        "Бројач рачуна:|12/34ПП",
        "════════════════════════|═══════════════════════",
        "══════════════════|══════════════════| КРАЈ ФИСКАЛНОГ РАЧУНА ",
    };
    EXPECT_EQ(rows, expected);
}

// Received minus total: 50 − (40 + 2.30) = 7,70, and 40 − 42.30 = −2,30. With no payment rows,
// both rows are still found, but their values are empty.
TEST(ReportLayout, ChangeIsPaymentsMinusItems) {
    struct Case {
        const char* what;
        std::vector<Currency> items, payments;
        const char *received, *change;
    } cases[] = {
        {"cash over the total", {40_cur, 2.3_cur}, {50_cur}, "50,00", "7,70"},
        {"exact card payment", {42.3_cur}, {42.3_cur}, "42,30", "0,00"},
        {"underpaid shows a negative difference", {42.3_cur}, {40_cur}, "40,00", "-2,30"},
        {"no payment rows: no change field", {42.3_cur}, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InvoiceModel m;
        Header(m, 0, 0);
        for (Currency t : c.items) Item(m, "Артикал", "Ђ", t, 1_cur, t);
        for (Currency p : c.payments) Pay(m, p, 1);
        QRPInvoice report;
        const ReportLayout l = Build(report, m, Answer());
        EXPECT_EQ(ValueOf(l, "Примљено средстава:"), c.received);
        EXPECT_EQ(ValueOf(l, "Разлика за поврат:"), c.change);
    }
}

TEST(ReportLayout, MissingValuesPrintEmpty) {
    // An answer without the seller and counter, a header with only the types,
    // an item whose name with labels runs past 40 characters.
    FlatJson answer;
    OpenJSONFile(R"({"tin":"100000001"})", "", answer);
    InvoiceModel m;
    m.Invoice.append();
    m.Invoice.field("invoiceType").setValue(Value(int64_t{0}));
    m.Invoice.post();
    const std::string name45 = "Чоколада са лешником и сувим грожђем, 100 гр.";
    // The length is counted in characters, not bytes; in UTF-8 each Cyrillic letter takes two
    // bytes.
    ASSERT_EQ(kv::Utf8Length(name45), 45u);
    Item(m, name45, "Ђ", 1_cur, 1_cur, 1_cur);

    QRPInvoice report;
    const ReportLayout l = Build(report, m, answer);
    const ReportBand& title = *l.band("TitleBandInvoice");
    EXPECT_EQ(RowText(title.rows[1]), "100000001");
    // Rows 2 to 5 of the title band hold the business, location, address and district, none of
    // which this answer carries.
    for (int r = 2; r <= 5; ++r) EXPECT_EQ(RowText(title.rows[r]), "") << r;
    EXPECT_EQ(ValueOf(l, "Касир:"), "");
    EXPECT_EQ(ValueOf(l, "ЕСИР вријеме:"), "");
    EXPECT_EQ(ValueOf(l, "ПФР вријеме:"), "");
    EXPECT_EQ(ValueOf(l, "Бројач рачуна:"), "");
    // No tax rows in the model and no taxItems in the answer leave the tax total empty rather than
    // 0,00.
    EXPECT_EQ(ValueOf(l, "Укупан износ пореза:"), "");

    // The name keeps its first 40 characters; the labels are cut off.
    EXPECT_EQ(RowText(l.band("QRSubDetail2")->rows[0]), "Чоколада са лешником и сувим грожђем, 10");
}

// A last-invoice answer (type 8) carries the seller and the counter under
// its envelope, and they print from there.
TEST(ReportLayout, TheLastInvoicePrintsTheSellerFromItsEnvelope) {
    FlatJson answer;
    // Here the seller fields and counter are nested under invoiceResponse instead of at the top
    // level, beside a null image field.
    OpenJSONFile(R"({"invoiceResponse":{"tin":"100000001","businessName":"Radnja","invoiceCounter":"12/34ПП"},)"
                 R"("receiptImageBase64":null})",
                 "", answer);
    InvoiceModel m;
    m.Invoice.append();
    m.Invoice.field("invoiceType").setValue(Value(int64_t{8}));
    m.Invoice.post();
    QRPInvoice report;
    const ReportLayout l = Build(report, m, answer);
    const ReportBand& title = *l.band("TitleBandInvoice");
    EXPECT_EQ(RowText(title.rows[1]), "100000001");
    EXPECT_EQ(RowText(title.rows[2]), "Radnja");
    EXPECT_EQ(ValueOf(l, "Бројач рачуна:"), "12/34ПП");
}

TEST(ReportLayout, ColumnsAndQrCodeFollowTheBandWidth) {
    // The quantity column moves with the width: 210 at 400 and 255 at 484. BandWidthForPaper maps
    // 80 with 0 to 302, and 58 with 3 to 207.
    EXPECT_EQ(QuantityColumnLeft(400), 210);
    EXPECT_EQ(QuantityColumnLeft(484), 255);
    EXPECT_EQ(BandWidthForPaper(80, 0), 302);
    EXPECT_EQ(BandWidthForPaper(58, 3), 207);

    struct Case {
        int width;
        int qrLeft, qrSide;
    } cases[] = {{484, 99, 285}, {400, 57, 285}, {302, 8, 285}, {286, 0, 285}, {207, 0, 207}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        InvoiceModel m;
        Sale(m);
        QRPInvoice report;
        QrBitmap qr;
        // A 21 by 21 bitmap of dark modules. l.qr.side keeps the module count while the footer
        // image is sized in pixels.
        qr.side = 21;
        qr.dark.assign(21 * 21, 1);
        const ReportLayout l = report.Prepare(m, Answer(), qr, c.width, kLine, ',');
        EXPECT_EQ(l.qr.side, 21);

        // The quantity head and values share the moving column; the price column stays.
        const ReportRow& heads = l.band("TitleBandInvoice")->rows.back();
        const ReportRow& values = l.band("QRSubDetail2")->rows[1];
        for (const ReportRow* r : {&heads, &values}) {
            // The header row has a name cell that the value row lacks, so quantity is cell 2 or 1
            // and price is cell 1 or 0. The price column stays at 91 for every width. The last
            // cell is right-aligned and ends exactly at the band width.
            EXPECT_EQ(r->cells[r == &heads ? 2 : 1].left, QuantityColumnLeft(c.width));
            EXPECT_EQ(r->cells[r == &heads ? 1 : 0].left, 91);
            EXPECT_EQ(r->cells.back().left + r->cells.back().width, c.width);
            EXPECT_EQ(r->cells.back().align, CellAlign::Right);
        }

        const ReportBand& footer = *l.band("GroupFooterBand2");
        ASSERT_TRUE(footer.image.has_value());
        EXPECT_EQ(footer.image->left, c.qrLeft);
        EXPECT_EQ(footer.image->side, c.qrSide);
        EXPECT_EQ(footer.image->top, 146);
        // The band adds 4 pixels below the image, so at width 302 it is 146 + 285 + 4 = 435 high.
        EXPECT_EQ(footer.height, 146 + c.qrSide + 4);
    }

    // A large font moves the code below the texts instead of under them.
    InvoiceModel m;
    Sale(m);
    QRPInvoice report;
    const ReportLayout big = report.Prepare(m, Answer(), QrBitmap{}, 302, 40, ',');
    const ReportBand& footer = *big.band("GroupFooterBand2");
    // With a line height of 40, the image top is rows × 40 + 4 instead of the fixed 146.
    EXPECT_EQ(footer.image->top, static_cast<int>(footer.rows.size()) * 40 + 4);
}
