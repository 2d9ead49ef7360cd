// Selling at the cash register without a window: line rules, header rules,
// the hand-off mapping and discount cards, over a real register file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/app/Settings.h"
#include "core/device/InvoiceModel.h"
#include "money_literal.h"
#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/Discounts.h"
#include "core/register/HandOff.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/RegisterTexts.h"
#include "selling_fixture.h"
#include "core/util/ScriptedPrompter.h"

using namespace kv;
using namespace kv::reg;
namespace tx = kv::reg::texts;

namespace {

// Runs an InvoiceEntry with no window over the fixture's register file. Its prompter records every
// message and answers confirmations and inputs from a script, so each refusal can be checked by
// its text.
class SellingTest : public test::SellingDayTest {
protected:
    void SetUp() override {
        SellingDayTest::SetUp();
        // A fatal failure in the fixture's own setup leaves no usable register, so nothing more is
        // built on it.
        if (HasFatalFailure()) return;
        // Zalihe 0 turns stock checking off, so only the tests that set it see stock refusals.
        kasa.setInt("Zalihe", 0);
        entry = std::make_unique<InvoiceEntry>(*dm, kasa, prompter);
        // Counts beeps so that tests can check an unknown barcode sounds once.
        entry->onBeep = [this] { ++beeps; };
        // A fixed clock keeps the times that are written out the same on every run.
        entry->clock = [] { return std::time_t(1709640000); };
        entry->articles().Load(*dm);
        entry->OpenYear();
    }
    // A new invoice with one line per (barcode, quantity) scanned and saved.
    void Sell(std::initializer_list<std::pair<const char*, const char*>> scans) {
        // Each pair moves through add, scan, optional quantity and save. A null quantity keeps the
        // quantity the scan gave.
        entry->NewInvoice(false);
        for (auto [code, qty] : scans) {
            entry->DodajSt();
            ASSERT_EQ(entry->BarcodeEnter(code), Focus::Quantity) << code;
            if (qty) ASSERT_TRUE(entry->SetQuantity(*ParseCurrency(qty, '.')));
            ASSERT_TRUE(entry->SaveLine()) << code;
        }
    }
    void Confirm() {
        prompter.answerConfirm(true);
        ASSERT_TRUE(entry->ConfirmInvoice());
    }
    // Stock received for an article (a goods receipt).
    void Receive(const std::string& artikl, const char* qty) {
        // Writes a new 2024 goods-receipt document with one line for the article, which raises the
        // stock the register sees.
        auto n = NewDoc(2024, kUlaz);
        Line(2024, kUlaz, n, artikl, qty, "0", "1");
    }

    int beeps = 0;
};

}  // namespace

// ---------------------------------------------------------------- lines

TEST(SellingRules, LineAmountRoundsToHundredthsHalvesAwayFromZero) {
    // The product is first kept to four decimals and then rounded half away from zero to
    // hundredths. For example, 0.33 × 0.5 = 0.165 gives 0.17, and 2.30 × 1.25 = 2.875 gives 2.88.
    struct Case {
        Currency price, qty, amount;
    } cases[] = {{1.99_cur, 3_cur, 5.97_cur},
                 {0.33_cur, 0.5_cur, 0.17_cur},    // 0.165
                 {2.30_cur, 1.25_cur, 2.88_cur},   // 2.875
                 {1.99_cur, -3_cur, -5.97_cur},
                 {0.01_cur, 0.4999_cur, 0.01_cur},  // 0.004999 is 0.0050 as money, then 0.01
                 {0.01_cur, 0.4949_cur, 0_cur}};    // 0.004949 is 0.0049, then 0.00
    for (const auto& c : cases) EXPECT_EQ(LineAmount(c.price, c.qty), c.amount) << c.price << " x " << c.qty;
}

// A weighed code has 13 characters: 7 registered ones, 5 weight digits in thousandths, then one
// last digit. So "01250" gives 1.25 and "00001" gives 0.001. ChangeText is paid minus total with
// trailing zeros dropped, and a missing payment counts as nothing paid.
TEST(SellingRules, WeighedCodesAndChangeText) {
    EXPECT_EQ(WeighedQuantity("2100001012503"), 1.25_cur);
    EXPECT_EQ(WeighedQuantity("2100001000013"), 0.001_cur);
    EXPECT_EQ(WeighedQuantity("210000101250"), std::nullopt);   // 12 characters
    EXPECT_EQ(WeighedQuantity("2100001O12503"), std::nullopt);  // a letter in the weight

    EXPECT_EQ(ChangeText(50_cur, 47.30_cur, ','), "2,7");
    EXPECT_EQ(ChangeText(std::nullopt, 47.30_cur, ','), "-47,3");
    EXPECT_EQ(ChangeText(50_cur, 50_cur, ','), "0");
    EXPECT_EQ(ChangeText(100_cur, 47.25_cur, '.'), "52.75");
}

// The amount check runs before the size checks, so a line with a zero amount reports NoAmount even
// with an oversized quantity. 10000000 is too big and 9999999 is accepted. Mode 2 refuses a
// quantity above stock, mode 1 only informs, and negative quantities pass.
TEST(SellingRules, SaveChecksComeInOrder) {
    auto line = [](const char* qty, const char* price, const char* iznos) {
        Record r(TableDef("Prom"));
        r.set("KolIzlaz", std::string(qty)).set("Cijena", std::string(price)).set("Iznos", std::string(iznos));
        return r;
    };
    struct Case {
        Record r;
        int mode;
        Currency stock;
        LineCheck expected;
    } cases[] = {
        {line("10000000", "0", "0"), 0, {}, LineCheck::NoAmount},          // amount first
        {line("10000000", "10000000", "1"), 2, {}, LineCheck::QuantityTooBig},
        {line("1", "10000000", "1"), 2, {}, LineCheck::PriceTooBig},
        {line("3", "1", "3"), 2, 2_cur, LineCheck::NoStock},
        {line("3", "1", "3"), 1, 2_cur, LineCheck::Ok},                    // informative only
        {line("2", "1", "2"), 2, 2_cur, LineCheck::Ok},
        {line("-3", "1", "-3"), 2, 0_cur, LineCheck::Ok},                  // refunds pass
        {line("9999999", "9999999", "1"), 0, {}, LineCheck::Ok},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckLine(c.r, c.mode, c.stock), c.expected) << c.r.text("KolIzlaz") << " " << c.r.text("Cijena");
}

// The article is found through the 7-character prefix, which is also what gets stored as the
// barcode. Its price, 2.30, times the weight 1.25 gives 2.88.
TEST_F(SellingTest, BarcodesCodesAndNamesTakeArticlesIntoLines) {
    entry->NewInvoice(false);
    ASSERT_NE(entry->header(), nullptr);
    // A weighed article: 7 registered characters, then the weight.
    EXPECT_EQ(entry->BarcodeEnter("2100001012503"), Focus::Quantity);
    const Record* l = entry->line();
    EXPECT_EQ(l->text("Artikl"), "2000");
    EXPECT_EQ(l->text("BarKod"), "2100001");
    EXPECT_EQ(l->decimal("KolIzlaz"), 1.25_cur);
    EXPECT_EQ(l->decimal("Iznos"), 2.88_cur);
    ASSERT_TRUE(entry->SaveLine());
    EXPECT_EQ(entry->total(), 2.88_cur);

    // 12 characters: the article is taken, the quantity stays 1. Scanning
    // into a saved line without "+ Dodaj" replaces its article.
    EXPECT_EQ(entry->BarcodeEnter("210000201250"), Focus::Quantity);
    EXPECT_EQ(entry->lines().size(), 1u);
    EXPECT_EQ(entry->line()->text("Artikl"), "2001");
    EXPECT_EQ(entry->line()->decimal("KolIzlaz"), 1.25_cur);  // the line's own quantity stays
    entry->CancelLine();

    // With "+ Dodaj" the focus goes back to the first search field for the new line.
    EXPECT_EQ(entry->DodajSt(), Focus::FirstSearch);
    // An unknown barcode keeps the focus, shows kNoBarcode and beeps once.
    EXPECT_EQ(entry->BarcodeEnter("9999999999"), Focus::Stay);
    EXPECT_EQ(prompter.texts().back(), tx::kNoBarcode);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(entry->CodeEnter("nema"), Focus::Stay);
    EXPECT_EQ(prompter.texts().back(), tx::kNoCode);
    // A code found in the list moves the focus on to the description and copies the row's name and
    // barcode into the line.
    EXPECT_EQ(entry->CodeEnter("1003"), Focus::Description);
    EXPECT_EQ(entry->line()->text("Opis"), "Kafa mljevena 200 g");
    EXPECT_EQ(entry->line()->text("BarKod"), "3870000000042");  // the list row's barcode comes along

    // Name: the first Enter finds, the second takes the highlighted row.
    entry->NameFieldEntered();
    EXPECT_EQ(entry->NameEnter("MLI"), Focus::Stay);
    EXPECT_TRUE(entry->nazivPronadjen());
    // Moves the highlight one row down, so the second Enter takes that row instead of the first
    // match.
    EXPECT_TRUE(entry->ListMove(1));
    const std::string highlighted = entry->articles().currentRow()->Sifra;
    EXPECT_EQ(entry->NameEnter("MLI"), Focus::Description);
    EXPECT_EQ(entry->line()->text("Artikl"), highlighted);
    entry->NameFieldEntered();
    EXPECT_EQ(entry->NameEnter("xyz"), Focus::Stay);
    EXPECT_FALSE(entry->nazivPronadjen());
    EXPECT_EQ(prompter.texts().back(), tx::kNoName);
}

TEST_F(SellingTest, FilterMatchesTypedTextLiterallyIgnoringCase) {
    // The rows hold the characters that a SQL LIKE pattern or a simple ASCII fold would get wrong:
    // %, _, a quote, and Croatian and Cyrillic letters.
    Raw("INSERT INTO Artikl (Sifra, Naziv, Grupa, Tarifa, Cijena) VALUES "
        "('9001', 'Čokolada 100%', '02', 'E', 2), ('9002', 'ŠLAG_SPREJ', '02', 'E', 3), "
        "('9003', 'Кафа ''Злата''', '02', 'E', 4), ('9004', 'Čokolada 1000 g', '02', 'E', 5), "
        "('9012', 'Đumbir', '04', 'E', 1)");
    ArticleList list;
    list.Load(*dm);
    auto codes = [&](const std::string& filter) {
        list.SetFilter(filter);
        std::string out;
        for (std::size_t i = 0; i < list.size(); ++i) out += list.at(i).Sifra + " ";
        return out;
    };
    EXPECT_EQ(codes("100%"), "9001 ");            // % is a character, not a wildcard
    EXPECT_EQ(codes("g_s"), "9002 ");             // so is _
    EXPECT_EQ(codes("lag_"), "9002 ");
    EXPECT_EQ(codes("čokolada"), "9001 9004 ");    // č folds to Č
    EXPECT_EQ(codes("ЗЛАТА'"), "9003 ");           // Cyrillic folds, the quote is text
    EXPECT_EQ(codes("đUM"), "9012 ");
    EXPECT_EQ(codes("12"), "9012 ");               // the code is part of the text
    // Article 1005 has three barcodes, and the list holds one row for each of them.
    EXPECT_EQ(codes("%"), "1005 1005 1005 9001 ");  // "Mlijeko 2,8 % 1 l" (three barcodes) and 100%
    // An empty filter shows every row again, and a filter that matches nothing leaves an empty
    // list where Move fails.
    list.SetFilter("");
    EXPECT_EQ(list.size(), list.rows().size());
    list.SetFilter("nothing like it");
    EXPECT_EQ(list.size(), 0u);
    EXPECT_FALSE(list.Move(1));
    list.ClearFilter();
    EXPECT_EQ(list.size(), list.rows().size());
}

TEST_F(SellingTest, StockModesShowAndEnforce) {
    // Receives 2 units of article 1001, the article behind barcode 3870000000011, and turns on
    // enforced stock (mode 2).
    Receive("1001", "2");
    kasa.setInt("Zalihe", 2);
    entry->NewInvoice(false);
    entry->BarcodeEnter("3870000000011");
    EXPECT_EQ(entry->stock(), 2_cur);
    // Three asked against two in stock turns the stock red, and the save is refused with the line
    // still being inserted.
    entry->SetQuantity(3_cur);
    EXPECT_TRUE(entry->stockRed());
    EXPECT_FALSE(entry->SaveLine());
    EXPECT_EQ(prompter.texts().back(), tx::kNoStock);
    EXPECT_EQ(entry->lineState(), RowState::Insert);

    // Exactly the stock: saved; a later change of that line is not refused
    // because of its own quantity.
    entry->SetQuantity(2_cur);
    // After the 2 are saved the remaining stock shows 0. Saving the same line again does not count
    // its own 2 against that 0.
    ASSERT_TRUE(entry->SaveLine());
    EXPECT_EQ(entry->stock(), 0_cur);
    ASSERT_TRUE(entry->SetDescription("Voda"));
    EXPECT_TRUE(entry->SaveLine());

    // Mode 1 only informs: the next unit shows red but is saved.
    kasa.setInt("Zalihe", 1);
    entry->DodajSt();
    entry->BarcodeEnter("3870000000011");
    EXPECT_TRUE(entry->stockRed());
    EXPECT_TRUE(entry->SaveLine());  // informative: red, but saved
}

TEST_F(SellingTest, LineCommandsAndSaveRefusals) {
    entry->NewInvoice(false);
    entry->BarcodeEnter("3870000000042");  // 4.90
    // A zero price makes the amount zero, which the save refuses with kNoAmount.
    entry->SetPrice(0_cur);
    EXPECT_FALSE(entry->SaveLine());
    EXPECT_EQ(prompter.texts().back(), tx::kNoAmount);
    entry->SetPrice(4.90_cur);
    entry->SetQuantity(1.5_cur);
    // "* kom": letters ask again, a whole number multiplies.
    prompter.answerInput("dva").answerInput("4");
    EXPECT_EQ(entry->PutaKol(), Focus::Quantity);
    EXPECT_EQ(entry->line()->decimal("KolIzlaz"), 6_cur);
    EXPECT_EQ(entry->line()->decimal("Iznos"), 29.40_cur);
    // An empty answer leaves the quantity as it was.
    prompter.answerInput("");
    entry->PutaKol();
    EXPECT_EQ(entry->line()->decimal("KolIzlaz"), 6_cur);

    // Enter on the amount saves and starts the next line.
    EXPECT_EQ(entry->LineFieldEnter(InvoiceEntry::LineField::Amount), Focus::FirstSearch);
    EXPECT_EQ(entry->lineState(), RowState::Insert);
    EXPECT_EQ(entry->lines().size(), 2u);
    EXPECT_EQ(entry->line()->integer("Stavka"), 2);
    entry->CancelLine();
    EXPECT_EQ(entry->lines().size(), 1u);
    EXPECT_EQ(entry->BrisiSt(), Focus::FirstSearch);
    EXPECT_TRUE(entry->lines().empty());
    // With no lines the total is empty rather than zero.
    EXPECT_EQ(entry->total(), std::nullopt);
    EXPECT_TRUE(dm->StavkeRac(2024, kRacun, 1).empty());
}

// ---------------------------------------------------------------- header

TEST_F(SellingTest, NewInvoiceAndOpenInvoiceRule) {
    // A new invoice takes number 1, payment method "0", nothing paid, a 38-character ID (a braced
    // GUID) and the fixture's cashier. It shows as open in green.
    entry->NewInvoice(false);
    const Record* h = entry->header();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->integer("Broj"), 1);
    EXPECT_EQ(h->text("NacinPL"), "0");
    EXPECT_EQ(h->decimal("Placeno"), 0_cur);
    EXPECT_EQ(h->text("ID").size(), 38u);
    EXPECT_EQ(h->text("Cashier"), "ana");
    EXPECT_EQ(entry->StatusLook().text, tx::kStatusOpen);
    EXPECT_EQ(entry->StatusLook().colour, kGreen);
    EXPECT_EQ(entry->KindLook().text, tx::kKindSale);

    // Invoice 1 is still open, so no refund is started. The message ends with the open invoice's
    // number.
    entry->tipRacuna = 2;
    entry->NewInvoice(true);  // invoice 1 is open: no new refund
    EXPECT_EQ(prompter.texts().back(), std::string(tx::kOpenInvoiceExists) + "1");
    EXPECT_EQ(entry->tipRacuna, 2);  // a refund keeps the type selector
    // A plain new invoice resets the type selector to 0 and adds no second invoice while number 1
    // stays open.
    entry->NewInvoice(false);
    EXPECT_EQ(entry->tipRacuna, 0);
    EXPECT_EQ(dm->Racuni(2024).size(), 1u);
}

TEST_F(SellingTest, ConfirmDeleteAndPrintRefusals) {
    entry->NewInvoice(false);
    // Confirming with no lines and printing before confirmation are both refused, each with its
    // own message.
    EXPECT_FALSE(entry->ConfirmInvoice());
    EXPECT_EQ(prompter.texts().back(), tx::kNoLines);
    EXPECT_FALSE(entry->PrintAllowed());
    EXPECT_EQ(prompter.texts().back(), tx::kNotConfirmed);

    // F3 with a line half typed drops that line and confirms the rest.
    entry->BarcodeEnter("3870000000011");
    entry->SaveLine();
    entry->DodajSt();
    entry->BarcodeEnter("3870000000042");
    prompter.answerConfirm(true);
    ASSERT_TRUE(entry->ConfirmInvoice());
    EXPECT_EQ(entry->lines().size(), 1u);
    EXPECT_EQ(entry->StatusLook().text, tx::kStatusConfirmed);
    EXPECT_EQ(entry->StatusLook().colour, kRed);
    EXPECT_EQ(dm->Racuni(2024)[0].integer("Status"), 1);

    // Free fields stay editable, the rest is refused.
    EXPECT_TRUE(entry->SetHeader(HeaderField::Kupac, "4400000000001"));
    EXPECT_TRUE(entry->PostHeader());
    EXPECT_EQ(dm->Racuni(2024)[0].text("Kupac"), "4400000000001");
    EXPECT_FALSE(entry->SetHeader(HeaderField::Placeno, "10"));
    EXPECT_EQ(prompter.texts().back(), tx::kConfirmed);
    EXPECT_FALSE(entry->DeleteInvoice());
    EXPECT_EQ(prompter.texts().back(), tx::kConfirmedNoDelete);
    // Typing into a confirmed invoice does nothing.
    EXPECT_EQ(entry->BarcodeEnter("3870000000011"), Focus::Stay);
    EXPECT_EQ(entry->DodajSt(), Focus::Stay);

    // Declining the print question refuses printing with kAskPrint.
    prompter.answerConfirm(false);
    EXPECT_FALSE(entry->PrintAllowed());
    EXPECT_EQ(prompter.texts().back(), tx::kAskPrint);
    // The fiscal number is written straight into the table. Reload makes the entry see it, and
    // after that printing is refused as already fiscalised.
    Raw("UPDATE Doku SET PFRBROJ = 'X-1' WHERE Broj = 1");
    entry->Reload();
    EXPECT_FALSE(entry->PrintAllowed());
    EXPECT_EQ(prompter.texts().back(), tx::kAlreadyFiscalised);
    // Type 2 prints even after fiscalisation once confirmed.
    entry->tipRacuna = 2;  // a copy may always go
    prompter.answerConfirm(true);
    EXPECT_TRUE(entry->PrintAllowed());
}

TEST_F(SellingTest, RefundNeedsItsReferentAndDeleteTakesTheLines) {
    // A refund shows red and starts with Placeno null instead of 0.
    entry->NewInvoice(true);
    EXPECT_EQ(entry->KindLook().text, tx::kKindRefund);
    EXPECT_EQ(entry->KindLook().colour, kRed);
    EXPECT_TRUE(entry->header()->isNull("Placeno"));
    entry->BarcodeEnter("3870000000011");
    entry->SetQuantity(-1_cur);
    ASSERT_TRUE(entry->SaveLine());
    // A referent number without a referent time refuses confirmation, and a time of only spaces
    // counts as no time.
    entry->SetHeader(HeaderField::RefDN, "ABCD1234-ABCD1234-7");
    entry->SetHeader(HeaderField::RefDT, "  ");
    EXPECT_FALSE(entry->ConfirmInvoice());
    EXPECT_EQ(prompter.texts().back(), tx::kRefundNeedsReferent);
    // With nothing paid, the change is 0 − (−1.20) = 1.2.
    EXPECT_EQ(entry->KusurText(), "1,2");  // nothing paid on a refund of -1.20

    prompter.answerConfirm(true);
    // Deleting an open invoice removes its header and all its lines.
    EXPECT_TRUE(entry->DeleteInvoice());
    EXPECT_TRUE(dm->Racuni(2024).empty());
    EXPECT_TRUE(dm->StavkeRac(2024, kRacun, 1).empty());
}

TEST_F(SellingTest, PaidAmountGivesTheChange) {
    // A null quantity keeps 1 for the first article. The weighed one takes 12.3214, which gives
    // 34.50 and a total of 47.49.
    Sell({{"3870000000097", nullptr}, {"2100002", "12.3214"}});  // 12.99 + 34.50
    EXPECT_EQ(entry->total(), 47.49_cur);
    ASSERT_TRUE(entry->SetHeader(HeaderField::Placeno, "50"));
    // 50 − 47.49 = 2.51. The state shows editing until PostHeader writes the header, and then it
    // is cleared.
    EXPECT_EQ(entry->KusurText(), "2,51");
    EXPECT_EQ(entry->StateLook().text, tx::kStateEdit);
    ASSERT_TRUE(entry->PostHeader());
    EXPECT_EQ(entry->StateLook().text, "");
    EXPECT_EQ(dm->Racuni(2024)[0].decimal("Placeno"), 50_cur);
    // Clearing Placeno counts as nothing paid, so the change becomes −47.49.
    ASSERT_TRUE(entry->SetHeader(HeaderField::Placeno, ""));
    EXPECT_EQ(entry->KusurText(), "-47,49");
}

// ---------------------------------------------------------------- hand-off

TEST(HandOffMapping, GtinAndIssueTime) {
    // With a blank barcode the article code is padded on the left with zeros to 8 characters. A
    // barcode shorter than 8 is padded the same way, and codes of 8 or more characters are kept.
    EXPECT_EQ(Gtin("", "123"), "00000123");
    EXPECT_EQ(Gtin("   ", "123"), "00000123");
    EXPECT_EQ(Gtin("3870000000011", "1001"), "3870000000011");
    EXPECT_EQ(Gtin("2100001", "2000"), "02100001");
    EXPECT_EQ(Gtin("", "12345678"), "12345678");

    // TZ is set for the conversion and restored afterwards, so other tests keep the process's own
    // zone.
    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "Europe/Sarajevo", 1);
    tzset();
    // 2024-06-10 14:30:15 local (summer, UTC+2) as "now"; the work date wins
    // over the date of now, its time of day is kept.
    std::tm tm{};
    tm.tm_year = 124, tm.tm_mon = 5, tm.tm_mday = 10, tm.tm_hour = 14, tm.tm_min = 30, tm.tm_sec = 15, tm.tm_isdst = -1;
    const std::time_t now = std::mktime(&tm);
    // The work date takes now's local time of day, and the UTC offset follows the work date: in
    // March 14:30:15 at UTC+1 gives 13:30:15Z.
    EXPECT_EQ(IssueTime(DateTime::fromParts(2024, 3, 5), now), "2024-03-05T13:30:15Z");  // winter, UTC+1
    EXPECT_EQ(IssueTime(DateTime::fromParts(2024, 6, 10), now), "2024-06-10T12:30:15Z");
    tm = {};
    tm.tm_year = 124, tm.tm_mon = 0, tm.tm_mday = 1, tm.tm_hour = 0, tm.tm_min = 20, tm.tm_sec = 0, tm.tm_isdst = -1;
    // Twenty minutes past local midnight on the first of January falls in the previous year in
    // UTC.
    EXPECT_EQ(IssueTime(DateTime::fromParts(2024, 1, 1), std::mktime(&tm)), "2023-12-31T23:20:00Z");
    if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(HandOffMapping, InvoiceItemsAndPaymentFromTheDocument) {
    Record h(TableDef("Doku"));
    h.set("Godina", std::int64_t(2024)).set("UI", std::int64_t(1)).set("Broj", std::int64_t(15));
    h.set("Storno", std::int64_t(1)).set("Cashier", "ana").set("Kupac", "4400000000001").set("KupacOrgj", "OJ-7");
    h.set("RefDN", "REF-1").set("RefDT", "2024-03-01T10:00:00").set("PFRBROJ", "PFR-9").set("PFRTIME", "2024-03-05T12:00:00");
    h.set("ID", "{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    std::vector<Record> lines;
    auto add = [&](const char* artikl, const char* bar, const char* qty, const char* price, const char* iznos,
                   const char* tarifa) {
        Record l(TableDef("Prom"));
        l.set("Artikl", artikl).set("BarKod", bar).set("Opis", std::string("Art ") + artikl);
        l.set("KolIzlaz", std::string(qty)).set("Cijena", std::string(price)).set("Iznos", std::string(iznos));
        l.set("Tarifa", tarifa);
        lines.push_back(l);
    };
    add("123", "", "1", "0.10", "0.10", "E");
    add("1001", "3870000000011", "3", "0.10", "0.30", "K");
    // Seven lines carry tariff X, which has no entry in fiskTax, so they get empty labels.
    for (int i = 0; i < 7; ++i) add("1005", "3870000000066", "1", "0.10", "0.10", "X");  // an unknown tariff

    device::InvoiceModel model;
    HandOffSource src;
    src.header = &h;
    src.lines = &lines;
    src.fiskTax = {{"E", "E"}, {"K", "K"}};
    src.fiskPayType = 2;
    src.workDate = DateTime::fromParts(2024, 3, 5);
    src.now = 0;
    src.requestId = h.text("ID");
    // The model is filled twice. Afterwards it still holds one invoice record and nine items, so
    // each fill replaces the model's rows rather than adding to them.
    for (int type : {0, 2}) {
        src.invoiceType = type;
        FillInvoiceModel(model, src);
        const MemTable& inv = model.Invoice;
        ASSERT_EQ(inv.recordCount(), 1u);
        EXPECT_EQ(inv.field("invoiceNumber").asString(), "15/2024");
        EXPECT_EQ(inv.field("invoiceType").asInteger(), type);
        EXPECT_EQ(inv.field("transactionType").asInteger(), 1);
        EXPECT_EQ(inv.field("cashier").asString(), "ana");
        EXPECT_EQ(inv.field("buyerId").asString(), "4400000000001");
        EXPECT_EQ(inv.field("buyerCostCenterId").asString(), "OJ-7");
        EXPECT_EQ(inv.field("RequestId").asString(), h.text("ID"));
        // Type 2 takes its referent from the document's own fiscal number and time (PFRBROJ,
        // PFRTIME). Type 0 takes it from RefDN and RefDT. PFRnumber is always left empty.
        EXPECT_EQ(inv.field("referentDocumentNumber").asString(), type == 2 ? "PFR-9" : "REF-1");
        EXPECT_EQ(inv.field("referentDocumentDT").asString(), type == 2 ? "2024-03-05T12:00:00" : "2024-03-01T10:00:00");
        EXPECT_EQ(inv.field("PFRnumber").asString(), "");
    }
    const MemTable& items = model.Items;
    ASSERT_EQ(items.recordCount(), 9u);
    auto item = [&](std::size_t r, const char* f) { return items.valueAt(r, *items.fieldIndex(f)); };
    EXPECT_EQ(std::get<std::string>(item(0, "gtin")), "00000123");
    EXPECT_EQ(std::get<std::string>(item(1, "gtin")), "3870000000011");
    EXPECT_EQ(std::get<std::string>(item(1, "labels")), "K");
    EXPECT_EQ(std::get<std::string>(item(2, "labels")), "");
    EXPECT_EQ(std::get<std::string>(item(0, "name")), "Art 123");
    // Nine lines of 0.10 and 0.30: exactly 1.10, no floating-point residue.
    EXPECT_EQ(model.PaymentTotal(), 1.10_cur);
    EXPECT_EQ(model.Payment.field("paymentType").asInteger(), 2);
}

// ---------------------------------------------------------------- discounts

TEST(DiscountRules, ArticleBeforeGroupAndRounding) {
    auto rabat = [](std::initializer_list<std::tuple<const char*, const char*, const char*>> rows) {
        std::vector<Record> out;
        for (auto [tip, sifra, proc] : rows) {
            Record r(TableDef("Rabat"));
            r.set("RABATKART", "K1").set("RABATTIP", tip).set("RABATSIFRA", sifra);
            if (*proc) r.set("RABATPROC", std::string(proc));
            out.push_back(r);
        }
        return out;
    };
    // An article row wins over its group row. An article row with 0 % or an empty percent falls
    // back to the group. Codes must match exactly, including case.
    auto card = rabat({{"A", "X", "10"}, {"G", "01", "5"}, {"A", "Z", "0"}, {"A", "E", ""}});
    EXPECT_EQ(DiscountFor(card, "X", "01")->percent, 10_cur);
    EXPECT_EQ(DiscountFor(card, "Y", "01")->percent, 5_cur);
    EXPECT_EQ(DiscountFor(card, "Z", "01")->percent, 5_cur);  // 0 % falls back to the group
    EXPECT_EQ(DiscountFor(card, "E", "01")->percent, 5_cur);  // empty counts as 0
    EXPECT_EQ(DiscountFor(card, "Z", "02"), std::nullopt);
    EXPECT_EQ(DiscountFor(card, "x", "1"), std::nullopt);     // exact match only

    // 9.99 × 0.85 = 8.4915 gives 8.49. 0.05 × 0.90 = 0.045 rounds half up to 0.05. 2.45 × 0.875 =
    // 2.14375 gives 2.14.
    EXPECT_EQ(DiscountedPrice(10_cur, 10_cur), 9_cur);
    EXPECT_EQ(DiscountedPrice(9.99_cur, 15_cur), 8.49_cur);  // 8.4915
    EXPECT_EQ(DiscountedPrice(0.05_cur, 10_cur), 0.05_cur);  // 0.045
    EXPECT_EQ(DiscountedPrice(2.45_cur, 12.5_cur), 2.14_cur);  // 2.14375
}

// The discounted price is formed once at four decimals: dividing a product
// already rounded to four decimals by 100 rounds a second time, and with a
// percentage of three or four decimals that can cross a hundredth.
TEST(DiscountRules, ThePriceIsRoundedOnceNotTwice) {
    const struct {
        Currency price, percent, expected;
    } cases[] = {
        {140.67_cur, 43.1329_cur, 79.99_cur},  // 79.99494957, not 80.00
        {520.93_cur, 8.457_cur, 476.87_cur},   // 476.87446...
        {607.71_cur, 66.5013_cur, 203.57_cur},
        {199.99_cur, 0.0001_cur, 199.99_cur},
        {12.34_cur, 100_cur, 0_cur},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiscountedPrice(c.price, c.percent), c.expected) << c.price << " at " << c.percent << " %";
}

TEST_F(SellingTest, CardAppliedOnceToEveryCoveredLine) {
    // K001: group 01 5 %, article 1003 10 %.
    Sell({{"3870000000042", nullptr}, {"3870000000011", "2"}, {"3870000000059", nullptr}});
    // A card that matches no line returns false without asking anything. clearLog then empties the
    // message log so later checks see only new texts.
    EXPECT_FALSE(entry->ApplyCard("K002-none"));  // no discount matches: nothing changes
    prompter.clearLog();
    prompter.answerConfirm(true);
    ASSERT_TRUE(entry->ApplyCard("K001"));
    auto lines = dm->StavkeRac(2024, kRacun, 1);
    EXPECT_EQ(lines[0].decimal("Cijena"), 4.41_cur);  // 4.90 - 10 %
    EXPECT_EQ(lines[0].decimal("Rabat"), 10_cur);
    EXPECT_EQ(lines[1].decimal("Cijena"), 1.14_cur);  // 1.20 - 5 %
    EXPECT_EQ(lines[1].decimal("Iznos"), 2.28_cur);
    EXPECT_EQ(lines[2].decimal("Cijena"), 1.10_cur);  // group 02 has no discount on K001
    EXPECT_TRUE(lines[2].isNull("Rabat"));
    // 4.41 + 2 × 1.14 + 1.10 = 7.79. The card's code is written to the header.
    EXPECT_EQ(entry->total(), 7.79_cur);
    EXPECT_EQ(dm->Racuni(2024)[0].text("KarticaKupca"), "K001");
    EXPECT_EQ(entry->CardName(), "Kartica lojalnosti");

    // A card is applied only once per invoice, and a confirmed invoice refuses any card.
    EXPECT_FALSE(entry->ApplyCard("K001"));
    EXPECT_EQ(prompter.texts().back(), tx::kDiscountDone);
    Confirm();
    EXPECT_FALSE(entry->ApplyCard("K002"));
    EXPECT_EQ(prompter.texts().back(), tx::kConfirmed);
}

TEST_F(SellingTest, CardIsAllOrNothing) {
    // K002 is given a 150 % row for article 1001. K003 is a new card with 50 % on group 01, which
    // covers both sold articles.
    Raw("INSERT INTO Rabat VALUES ('K002', 'A', '1001', 150)");
    Raw("INSERT INTO Kart VALUES ('K003', 'Stock')");
    Raw("INSERT INTO Rabat VALUES ('K003', 'G', '01', 50)");
    Receive("1001", "10");
    Receive("1002", "1");
    Sell({{"3870000000011", nullptr}, {"3870000000028", nullptr}});
    const auto before = dm->StavkeRac(2024, kRacun, 1);
    // Compares every line value and the header's card field with the state before any card was
    // tried.
    auto unchanged = [&] {
        auto now = dm->StavkeRac(2024, kRacun, 1);
        ASSERT_EQ(now.size(), before.size());
        for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i].values, before[i].values);
        EXPECT_EQ(dm->Racuni(2024)[0].text("KarticaKupca"), "");
    };

    // Answering No to the confirmation leaves everything as it was.
    prompter.answerConfirm(false);
    EXPECT_FALSE(entry->ApplyCard("K001"));  // No leaves everything
    unchanged();

    prompter.answerConfirm(true);
    EXPECT_FALSE(entry->ApplyCard("K002"));  // 150 %
    EXPECT_EQ(prompter.texts().back(), tx::kDiscountOutOfRange);
    unchanged();

    // The second line fails the stock check after the first was worked out:
    // neither line nor the header changes.
    Raw("UPDATE Prom SET KolUlaz = 0 WHERE Artikl = '1002' AND DokuUI = 0");
    kasa.setInt("Zalihe", 2);
    prompter.answerConfirm(true);
    EXPECT_FALSE(entry->ApplyCard("K003"));
    EXPECT_EQ(prompter.texts().back(), tx::kNoStock);
    unchanged();
}
