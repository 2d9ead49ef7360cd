/*
 * Checks InvoiceModel and the request and answer helpers around it. BuildInvoiceRequest must give
 * byte-exact JSON bodies for several RunSettings, and TaxLabel maps label codes to Cyrillic or
 * Latin letters. The model's calculated fields, totals, saving and restoring are also checked, as
 * is the way OpenJSONFile flattens answers into dotted name=value lines. Helpers fill the Invoice,
 * Items and Payment tables through the append, setValue, post sequence, and ScopedTz pins the
 * local zone so that time conversions do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include <filesystem>
#include <fstream>

#include "core/device/InvoiceModel.h"
#include "core/device/InvoiceRequest.h"
#include "core/device/JsonFlatten.h"
#include "money_literal.h"
#include "core/platform/Platform.h"
#include "core/util/CdsFile.h"

using namespace kv;
using namespace kv::device;
namespace fs = std::filesystem;

namespace {

// Appends and posts one item row; later checks on calculated Items fields read this newly added
// row.
void AddItem(InvoiceModel& m, const char* gtin, const char* name, Currency qty, const char* labels, Currency price,
             Currency total) {
    m.Items.append();
    m.Items.field("gtin").setValue(Value(std::string(gtin)));
    m.Items.field("name").setValue(Value(std::string(name)));
    m.Items.field("quantity").setValue(Value(qty));
    m.Items.field("labels").setValue(Value(std::string(labels)));
    m.Items.field("unitPrice").setValue(Value(price));
    m.Items.field("totalAmount").setValue(Value(total));
    m.Items.post();
}

void AddPayment(InvoiceModel& m, Currency amount, int64_t type) {
    m.Payment.append();
    m.Payment.field("amount").setValue(Value(amount));
    m.Payment.field("paymentType").setValue(Value(type));
    m.Payment.post();
}

// Sets a fixed header whose issue time is written in UTC, which later tests read back either
// unchanged or shifted to the local clock.
void NewHeader(InvoiceModel& m) {
    m.Invoice.append();
    m.Invoice.field("invoiceType").setValue(Value(int64_t{0}));
    m.Invoice.field("transactionType").setValue(Value(int64_t{0}));
    m.Invoice.field("invoiceNumber").setValue(Value(std::string("R-1")));
    m.Invoice.field("dateAndTimeOfIssue").setValue(Value(std::string("2026-12-11T10:00:00Z")));
    m.Invoice.post();
}

// The local zone for one test (POSIX rules, no zone files needed).
class ScopedTz {
public:
    // Stores TZ only if it was set, so the destructor can choose between restoring the old value
    // and unsetting it. tzset makes the C library re-read TZ immediately.
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

// Across the cases, the expected bodies show that '#' is dropped from item names, that the
// 7-character GTIN is never sent, and that the 13-character one appears only in the second case. A
// unit price of 0.995 goes out as "1", label "2" becomes E (Cyrillic or Latin form by case), and
// "B" yields an empty labels array.
TEST(InvoiceRequest, BodiesAreExactForTheSettingsThatShapeThem) {
    InvoiceModel m;
    NewHeader(m);
    AddItem(m, "1234567", "Kafa #2", 2.000_cur, "2", 1.50_cur, 3.00_cur);
    AddItem(m, "3870000000001", "Čaj", 1.0_cur, "B", 0.995_cur, 0.99_cur);
    AddPayment(m, 3.99_cur, 0);
    AddPayment(m, 1.0_cur, 5);

    // Header members and options shared by all three bodies, ending in a comma so that the payment
    // and items arrays follow.
    const std::string inner =
        R"({"dateAndTimeOfIssue":"2026-12-11T10:00:00Z","invoiceType":"0","transactionType":"0","invoiceNumber":"R-1",)"
        R"("options":{"omitQRCodeGen":"0","omitTextualRepresentation":"0"},)";
    struct Case {
        const char* what;
        RunSettings o;
        std::string body;
    } cases[] = {
        {"image receipt on 58 mm, old payment numbering, Cyrillic labels",
         {false, false, 0, 1, 0, 1, 0},
         R"({"print":"false","renderReceiptImage":"true","receiptImageFormat":"Png","receiptSlipWidth":"386",)"
         R"("receiptSlipFontSizeNormal":"23","receiptSlipFontSizeNormal":"27","receiptLayout":"Slip","invoiceRequest":)" +
             inner +
             R"("payment":[{"amount":"3.99","paymentType":"1"},{"amount":"1","paymentType":"5"}],)"
             R"("items":[{"name":"Kafa 2","quantity":"2","labels":["Е"],"unitPrice":"1.5","totalAmount":"3"},)"
             R"({"name":"Čaj","quantity":"1","labels":[],"unitPrice":"1","totalAmount":"0.99"}]}})"},
        {"device prints, A4 layout on 80 mm, GTIN of 13 characters only",
         {false, true, 1, 1, 1, 0, 1},
         R"({"print":"true","renderReceiptImage":"true","receiptImageFormat":"Png","receiptSlipWidth":"576",)"
         R"("receiptSlipFontSizeNormal":"24","receiptSlipFontSizeNormal":"30","receiptLayout":"Slip","invoiceRequest":)" +
             inner +
             R"("payment":[{"amount":"3.99","paymentType":"0"},{"amount":"1","paymentType":"5"}],)"
             R"("items":[{"name":"Kafa 2","quantity":"2","labels":["E"],"unitPrice":"1.5","totalAmount":"3"},)"
             R"({"gtin":"3870000000001","name":"Čaj","quantity":"1","labels":[],"unitPrice":"1","totalAmount":"0.99"}]}})"},
        {"test service: the bare request",
         {true, true, 3, 0, 1, 0, 0},
         inner +
             R"("payment":[{"amount":"3.99","paymentType":"0"},{"amount":"1","paymentType":"5"}],)"
             R"("items":[{"name":"Kafa 2","quantity":"2","labels":["E"],"unitPrice":"1.5","totalAmount":"3"},)"
             R"({"name":"Čaj","quantity":"1","labels":[],"unitPrice":"1","totalAmount":"0.99"}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildInvoiceRequest(m, c.o), c.body) << c.what;

    // Settings that match none of the cases switch receiptLayout to Invoice, and a third argument
    // of true gives indented output with each member on its own line, two spaces in.
    RunSettings a4{false, false, 3, 1, 0, 0, 0};
    EXPECT_NE(BuildInvoiceRequest(m, a4).find(R"("receiptLayout":"Invoice")"), std::string::npos);
    EXPECT_NE(BuildInvoiceRequest(m, a4, true).find("\n  \"print\": \"false\""), std::string::npos);
}

// A header with only some fields set. The unset header members still appear as empty strings, the
// cleared omitQRCodeGen drops out of options while omitTextualRepresentation keeps "0", and tables
// with no rows give empty arrays.
TEST(InvoiceRequest, OptionalHeaderMembersAndEmptyTables) {
    InvoiceModel m;
    m.Invoice.append();
    m.Invoice.field("cashier").setValue(Value(std::string("Ana")));
    m.Invoice.field("referentDocumentDT").setValue(Value(std::string("2026-01-02T03:04:05")));
    m.Invoice.field("omitQRCodeGen").clear();
    m.Invoice.post();
    EXPECT_EQ(BuildInvoiceRequest(m, {true, true, 0, 1, 0, 0, 0}),
              R"({"dateAndTimeOfIssue":"","cashier":"Ana","invoiceType":"","transactionType":"","invoiceNumber":"",)"
              R"("referentDocumentDT":"2026-01-02T03:04:05","options":{"omitTextualRepresentation":"0"},)"
              R"("payment":[],"items":[]})");
}

// Digits 2, 1 and 0 map to the same letters as E, A and K. An unknown code, a Cyrillic letter
// given as input, or a code with a trailing space gives an empty label in both scripts.
TEST(InvoiceRequest, TaxLabels) {
    struct Case {
        const char* labels;
        const char* cyrillic;
        const char* latin;
    } cases[] = {{"E", "Е", "E"}, {"2", "Е", "E"}, {"A", "А", "A"}, {"1", "А", "A"}, {"K", "К", "K"},
                 {"0", "К", "K"}, {"J", "Ј", "J"}, {"B", "", ""},    {"Е", "", ""},    {"E ", "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(TaxLabel(c.labels, false), c.cyrillic) << c.labels;
        EXPECT_EQ(TaxLabel(c.labels, true), c.latin) << c.labels;
    }
}

TEST(InvoiceModel, CalculatedFieldsAndTotals) {
    // Under UTC, the Z issue time reads back as written. The PFR time carries an offset, so it is
    // taken positionally and its fraction is dropped.
    ScopedTz utc("UTC0");
    InvoiceModel m;
    NewHeader(m);
    m.Invoice.edit();
    m.Invoice.field("PFRvrijeme").setValue(Value(std::string("2024-03-12T07:47:38.530+01:00")));
    m.Invoice.field("referentDocumentDT").setValue(Value(std::string("2024-13-12T07:47:38")));
    m.Invoice.post();
    EXPECT_EQ(m.Invoice.field("kPFRTime").asDateTime(), DateTime::fromParts(2024, 3, 12, 7, 47, 38, 0));
    EXPECT_TRUE(m.Invoice.field("kRefTime").isNull()) << "month 13 is no date";
    EXPECT_EQ(m.Invoice.field("kEsirTime").asDateTime(), DateTime::fromParts(2026, 12, 11, 10, 0, 0, 0));

    EXPECT_EQ(m.Povrat(), Currency()) << "no totals yet";
    // A 50-character name is cut to 40 characters in kNaziv.
    AddItem(m, "", std::string(50, 'x').c_str(), 1.0_cur, "E", 2.5_cur, 2.5_cur);
    EXPECT_EQ(m.Items.field("kNaziv").asString(), std::string(40, 'x'));
    AddPayment(m, 5.0_cur, 1);
    EXPECT_EQ(m.Payment.field("kOpis").asString(), "Готовина");
    // Paying 5.0 against an item total of 2.5 leaves 2.5 in change.
    EXPECT_EQ(m.Povrat(), 2.5_cur);
    EXPECT_EQ(m.Payment.field("kPovrat").asCurrency(), 2.5_cur);
    AddItem(m, "", "b", 1.0_cur, "E", 1.0_cur, 1.0_cur);
    // Adding a 1.0 item raises the total to 3.5, so the change on the existing payment row drops
    // to 1.5 without editing that row.
    EXPECT_EQ(m.Payment.field("kPovrat").asCurrency(), 1.5_cur) << "follows the items";
    EXPECT_EQ(PaymentTypeName(7), "");
}

// Times Kovira or a device wrote in UTC are shown and printed on the shop's
// clock; a time with an offset is the device's local time already.
TEST(InvoiceModel, TimesWrittenInUtcAreShownOnTheShopsClock) {
    // The POSIX rule puts standard time at UTC+1 and summer time at UTC+2, from the last Sunday of
    // March to the last Sunday of October at 03:00. Example: 06:47:30Z in March reads 07:47:30,
    // and 22:30Z in July reads 00:30 on the next day. Times with an offset or with no zone are
    // read as written.
    ScopedTz sarajevo("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        const char* text;
        DateTime shown;
    } cases[] = {
        {"2024-03-12T06:47:30Z", DateTime::fromParts(2024, 3, 12, 7, 47, 30)},
        {"2024-07-01T22:30:00.250Z", DateTime::fromParts(2024, 7, 2, 0, 30, 0)},  // summer time, next day
        {"2024-03-12T07:47:38.530+01:00", DateTime::fromParts(2024, 3, 12, 7, 47, 38)},
        {"2024-03-12T07:47:38", DateTime::fromParts(2024, 3, 12, 7, 47, 38)},
    };
    for (const auto& c : cases) {
        auto dt = PositionalDateTime(c.text);
        ASSERT_TRUE(dt) << c.text;
        EXPECT_EQ(*dt, c.shown) << c.text;
    }
    InvoiceModel m;
    NewHeader(m);  // issued 2026-12-11T10:00:00Z
    // The December issue time of 10:00Z falls in standard time, so it shows as 11:00.
    EXPECT_EQ(m.Invoice.field("kEsirTime").asDateTime(), DateTime::fromParts(2026, 12, 11, 11, 0, 0, 0));
}

TEST(InvoiceModel, TaxAmountsConvertWhateverTheDecimalSeparator) {
    // Text with either '.' or ',' converts the same way whatever separator is passed, and text
    // that is not a number gives nullopt.
    for (char sep : {',', '.'}) {
        EXPECT_EQ(TaxAmountValue("9.9099", sep), 9.9099_cur) << sep;
        EXPECT_EQ(TaxAmountValue("9,91", sep), 9.91_cur) << sep;
        EXPECT_EQ(TaxAmountValue("abc", sep), std::nullopt) << sep;
    }
    // The app separator is set to ',' while the answer writes "9.9099" with a dot, so FillTaxItems
    // must convert independently of the setting.
    platform::SetDecimalSeparator(',');
    InvoiceModel m;
    MemTable answer({{"categoryType", FieldType::WideString}, {"label", FieldType::WideString},
                     {"amount", FieldType::WideString}, {"rate", FieldType::WideString},
                     {"categoryName", FieldType::WideString}});
    answer.open();
    // The second row's amount "x" does not convert: the row is still copied, making two tax items,
    // but it adds nothing to TaxTotal.
    for (auto [amount, rate] : {std::pair{"9.9099", "17"}, std::pair{"x", "0"}}) {
        answer.append();
        answer.field("categoryType").setValue(Value(std::string("0")));
        answer.field("label").setValue(Value(std::string("Е")));
        answer.field("amount").setValue(Value(std::string(amount)));
        answer.field("rate").setValue(Value(std::string(rate)));
        answer.field("categoryName").setValue(Value(std::string("ECAL")));
        answer.post();
    }
    m.FillTaxItems(answer);
    ASSERT_EQ(m.TaxItems.recordCount(), 2u);
    m.TaxItems.first();
    EXPECT_EQ(m.TaxItems.field("kRate").asString(), "17%");
    EXPECT_EQ(m.TaxItems.field("KIntAmount").asCurrency(), 9.9099_cur);
    EXPECT_EQ(m.TaxTotal(), 9.9099_cur) << "an amount that does not convert does not count";

    // An answer table that has only the label column makes FillTaxItems throw rather than fill a
    // partial tax list.
    MemTable partial({{"label", FieldType::WideString}});
    partial.open();
    partial.append();
    partial.post();
    EXPECT_THROW(m.FillTaxItems(partial), std::runtime_error);
}

TEST(InvoiceModel, NewIdAndNowActOnlyWhileTheHeaderIsEdited) {
    InvoiceModel m;
    NewHeader(m);
    // Outside edit state, both calls return false and leave dateAndTimeOfIssue as it was.
    EXPECT_FALSE(m.NewId());
    EXPECT_FALSE(m.Now(0));
    EXPECT_EQ(m.Invoice.field("dateAndTimeOfIssue").asString(), "2026-12-11T10:00:00Z");
    m.Invoice.edit();
    ASSERT_TRUE(m.NewId());
    EXPECT_EQ(m.Invoice.field("RequestId").asString().size(), 38u);
    ASSERT_TRUE(m.Now(1781258400));  // 2026-06-12 10:00:00 UTC
    EXPECT_EQ(m.Invoice.field("dateAndTimeOfIssue").asString(), "2026-06-12T10:00:00Z");
}

// The first model saves into dir as its tables change, so after its scope the folder holds the
// header, the one remaining item and the payment. The broken Payment.cds written next is
// overwritten by the second model's post, and is then broken again so that Restore meets exactly
// one unreadable file.
TEST(InvoiceModel, SavedFilesComeBackAndAStaleFileDoesNotWipeTheModel) {
    fs::path dir = fs::temp_directory_path() / ("kv_model_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        InvoiceModel m;
        m.setSaveFolder(dir.string());
        NewHeader(m);
        AddItem(m, "", "a", 1.0_cur, "E", 1.0_cur, 1.0_cur);
        AddItem(m, "", "b", 1.0_cur, "E", 2.0_cur, 2.0_cur);
        m.Items.first();
        m.Items.deleteRecord();  // a removed line stays removed
        AddPayment(m, 2.0_cur, 1);
    }
    std::ofstream(dir / "Payment.cds") << "{ broken";
    InvoiceModel back;
    back.setSaveFolder(dir.string());
    back.Payment.append();
    back.Payment.field("amount").setValue(Value(7.0_cur));
    back.Payment.post();
    std::ofstream(dir / "Payment.cds") << "{ broken";  // the post above saved a good file
    // Restore reports the unreadable file as one error, yet it still loads the header and the
    // item. The payment of 7.0 already in memory is kept rather than cleared.
    auto errors = back.Restore();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(back.Invoice.field("invoiceNumber").asString(), "R-1");
    ASSERT_EQ(back.Items.recordCount(), 1u);
    EXPECT_EQ(back.Items.field("name").asString(), "b");
    EXPECT_EQ(back.Payment.field("amount").asCurrency(), 7.0_cur);
    fs::remove_all(dir);
}

// Nested object members become dotted names, and elements that are objects get an [index]. Scalar
// elements are joined in brackets, a nested array leaves an empty slot as in "n=[,3]", and an
// empty string or empty array gives no line. value() ignores case and returns "" for a name it
// lacks.
TEST(OpenJSONFile, FlattensMembersInDocumentOrder) {
    FlatJson list;
    OpenJSONFile(R"({"invoiceNumber":"AB12-CD34-5","taxItems":[{"label":"Е","rate":17}],"messages":"Success"})", "", list);
    EXPECT_EQ(list.text(), "invoiceNumber=AB12-CD34-5\ntaxItems[0].label=Е\ntaxItems[0].rate=17\nmessages=Success\n");

    list.clear();
    OpenJSONFile(R"({"a":{"b":{"c":1.50,"d":"","e":null,"f":true}},"labels":["Е","К"],"n":[[1,2],3],)"
                 R"("mix":[{"x":"y"},"s"],"journal":"line 1\r\nline 2","empty":[]})",
                 "", list);
    EXPECT_EQ(list.text(),
              "a.b.c=1.50\na.b.e=null\na.b.f=true\nlabels=[Е,К]\nn=[,3]\nmix[0].x=y\nmix=[s]\n"
              "journal=line 1\r\nline 2\n");
    EXPECT_EQ(list.value("JOURNAL"), "line 1\r\nline 2");
    EXPECT_EQ(list.value("a.b.d"), "");
    EXPECT_EQ(list.value("missing"), "");

    // Input that is not a complete JSON object adds no lines.
    for (const char* notObject : {"", "not json", "[1,2]", "\"text\"", "{\"a\":"}) {
        FlatJson none;
        OpenJSONFile(notObject, "", none);
        EXPECT_TRUE(none.lines.empty()) << notObject;
    }
}

// Restore must load the shipped demo files without rewriting Items.cds. The two demo items total
// 6.8, and the payment leaves 3.2 in change.
TEST(InvoiceModel, TheDemoInvoiceLoadsWhole) {
    InvoiceModel m;
    m.setSaveFolder(std::string(KOVIRA_SOURCE_DIR) + "/examples/demo");
    platform::SetDecimalSeparator(',');
    // Loading must not rewrite the shipped files: check they stay byte for byte.
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    fs::path items = fs::path(m.saveFolder()) / "Items.cds";
    std::string before = read(items);
    EXPECT_TRUE(m.Restore().empty());
    EXPECT_EQ(read(items), before);
    EXPECT_EQ(m.Invoice.field("invoiceNumber").asString(), "DEMO-1");
    EXPECT_EQ(m.Items.recordCount(), 2u);
    EXPECT_EQ(m.ItemsTotal(), 6.8_cur);
    EXPECT_EQ(m.Povrat(), 3.2_cur);
}
