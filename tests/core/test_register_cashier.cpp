// What a cashier meets at the register, without a window: nothing scanned or
// typed is dropped on the way to the next invoice or to a discount, what the
// code lists save sells at once, and the scanner mode saves every scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/app/Settings.h"
#include "core/register/CodeLists.h"
#include "core/register/InvoiceEntry.h"
#include "core/register/RegisterTexts.h"
#include "money_literal.h"
#include "selling_fixture.h"
#include "test_dirs.h"

using namespace kv;
using namespace kv::reg;
namespace tx = kv::reg::texts;

namespace {

// Fixture on top of the selling-day one: "Zalihe" is set to 0, which the scanner tests below show
// lets a line through without stock, and the entry is opened, so each test starts at a ready
// invoice screen.
class CashierTest : public test::SellingDayTest {
protected:
    void SetUp() override {
        SellingDayTest::SetUp();
        // A failed ASSERT in the base set-up only returns from that function, so this check keeps
        // the steps below from running on a fixture that did not come up.
        if (HasFatalFailure()) return;
        kasa.setInt("Zalihe", 0);
        OpenEntry();
    }
    // Reads the lines saved for invoice `broj` of 2024 by kRacun, so it sees only what was posted
    // and never the line in hand; the default 1 is the first invoice each test opens.
    std::vector<Record> StoredLines(std::int64_t broj = 1) { return dm->StavkeRac(2024, kRacun, broj); }
    // Gives the newest prompter text, or an empty string when nothing was shown; tests clear the
    // log first so an older message cannot match.
    std::string LastMessage() { return prompter.texts().empty() ? std::string() : prompter.texts().back(); }
};

// ---------------------------------------------------------------- F2, Shift+F2, "F3 obračunaj"

class NewInvoiceKeepsTypedWork : public CashierTest, public ::testing::WithParamInterface<bool> {};

// Runs once for F2 (false, a sale) and once for Shift+F2 (true, a storno), and expects the same
// saving before either key is refused.
TEST_P(NewInvoiceKeepsTypedWork, ScannedLineAndTypedBuyerAreSavedNotDropped) {
    const bool storno = GetParam();
    entry->NewInvoice(false);
    ASSERT_EQ(entry->BarcodeEnter("3870000000011"), Focus::Quantity);  // scanned, not yet saved
    ASSERT_TRUE(entry->SetHeader(HeaderField::Kupac, "4400000000001"));
    entry->NewInvoice(storno);  // invoice 1 is still open: it stays the current one
    EXPECT_EQ(LastMessage(), std::string(tx::kOpenInvoiceExists) + "1");
    // The refused key still saved the scanned line of 1001 and the typed buyer of invoice 1.
    ASSERT_EQ(StoredLines().size(), 1u);
    EXPECT_EQ(StoredLines()[0].text("Artikl"), "1001");
    EXPECT_EQ(dm->Racuni(2024)[0].text("Kupac"), "4400000000001");
    // Browse shows the line was posted rather than left in insert.
    EXPECT_EQ(entry->lineState(), RowState::Browse);

    // A buyer typed on a confirmed invoice is saved before the next one opens.
    prompter.answerConfirm(true);
    // The queued yes answers the confirmation prompt, so invoice 1 is confirmed and a new one may
    // open.
    ASSERT_TRUE(entry->ConfirmInvoice());
    ASSERT_TRUE(entry->SetHeader(HeaderField::Kupac, "4400000000002"));
    entry->NewInvoice(storno);
    // Racuni(2024)[0] is still invoice 1, now with the buyer typed after confirmation, so the
    // new-invoice key saved it first.
    EXPECT_EQ(dm->Racuni(2024)[0].text("Kupac"), "4400000000002");
    ASSERT_EQ(dm->Racuni(2024).size(), 2u);
    // The header now holds invoice 2, and its Storno flag follows the key that opened it.
    EXPECT_EQ(entry->header()->integer("Broj"), 2);
    EXPECT_EQ(entry->header()->integer("Storno"), storno ? 1 : 0);
}

// Names the two runs "Sale" and "Storno" from the parameter, so a failure shows which key it came
// from.
INSTANTIATE_TEST_SUITE_P(F2AndShiftF2, NewInvoiceKeepsTypedWork, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("Storno") : std::string("Sale"); });

TEST_F(CashierTest, NewInvoiceStopsAtALineItsChecksRefuseAndDropsAnEmptyOne) {
    entry->NewInvoice(false);
    entry->BarcodeEnter("3870000000011");
    ASSERT_TRUE(entry->SetPrice(0_cur));  // no amount: the line cannot be saved
    // Cleared so LastMessage shows only what NewInvoice says.
    prompter.clearLog();
    // Stay means the new invoice was not opened and focus did not move.
    EXPECT_EQ(entry->NewInvoice(false), Focus::Stay);
    EXPECT_EQ(LastMessage(), tx::kNoAmount);
    EXPECT_EQ(entry->lineState(), RowState::Insert);  // still there to be mended
    EXPECT_EQ(entry->line()->text("Artikl"), "1001");
    EXPECT_TRUE(StoredLines().empty());

    // Mended and saved; the empty line "+ Dodaj" opens is no sale to keep.
    ASSERT_TRUE(entry->SetPrice(1.20_cur));
    ASSERT_TRUE(entry->SaveLine());
    // DodajSt leaves an empty line open with focus in the first search field.
    ASSERT_EQ(entry->DodajSt(), Focus::FirstSearch);
    prompter.clearLog();
    entry->NewInvoice(false);
    // Exactly one message, the open-invoice one: the empty line brings no complaint of its own.
    EXPECT_EQ(prompter.texts(), std::vector<std::string>{std::string(tx::kOpenInvoiceExists) + "1"});
    // The empty line was dropped, not stored as a second line.
    EXPECT_EQ(StoredLines().size(), 1u);
}

TEST_F(CashierTest, DiscountTakesTheScannedUnsavedLineToo) {
    // K001: article 1003 10 %, group 01 5 %.
    entry->NewInvoice(false);
    entry->BarcodeEnter("3870000000011");
    // The first line is saved, then DodajSt opens a new line for the next scan.
    ASSERT_TRUE(entry->SaveLine());
    entry->DodajSt();
    entry->BarcodeEnter("3870000000042");  // scanned, not saved
    prompter.answerConfirm(true);
    // ApplyCard saves the scanned line in hand first, then reprices both lines.
    ASSERT_TRUE(entry->ApplyCard("K001"));
    const auto lines = StoredLines();
    ASSERT_EQ(lines.size(), 2u);
    // 1.20 less 5 % is 1.14, and with 4.41 for 1003 the total is 1.14 + 4.41 = 5.55.
    EXPECT_EQ(lines[0].decimal("Cijena"), 1.14_cur);  // 1.20 - 5 %
    EXPECT_EQ(lines[1].text("Artikl"), "1003");
    EXPECT_EQ(lines[1].decimal("Cijena"), 4.41_cur);  // 4.90 - 10 %
    EXPECT_EQ(entry->total(), 5.55_cur);

    // A line its checks refuse stops the discount, with the message, before anything changes.
    entry->NewInvoice(false);  // invoice 1 is open: back to it
    // Clears the card on the invoice with plain SQL; Reload makes the entry read that header, so
    // the empty KarticaKupca checked below shows the refused ApplyCard stored no card.
    Raw("UPDATE Doku SET KarticaKupca = NULL");
    entry->Reload();
    entry->DodajSt();
    // This barcode scans article 1004, the line kept in hand below.
    entry->BarcodeEnter("3870000000059");
    ASSERT_TRUE(entry->SetPrice(0_cur));
    prompter.answerConfirm(true);
    // The zero price makes the line in hand unsaveable, so the discount stops with kNoAmount,
    // leaves the two saved lines alone and stores no card.
    EXPECT_FALSE(entry->ApplyCard("K001"));
    EXPECT_EQ(LastMessage(), tx::kNoAmount);
    EXPECT_EQ(StoredLines().size(), 2u);
    EXPECT_EQ(dm->Racuni(2024)[0].text("KarticaKupca"), "");
    EXPECT_EQ(entry->line()->text("Artikl"), "1004");  // still in hand
}

// ---------------------------------------------------------------- code lists

struct CodeListChange {
    // Shown as the case name in test names and failure output.
    const char* name;
    // Edits the lists after the invoice is open, the same way the page or a download would.
    std::function<void(TDMGlavni&, Prompter&)> change;
    // The barcode scanned once the change is made.
    const char* scan;
    const char* artikl;  // the article the scan takes; nullptr: "Ne postoji barkod"
    // The expected price as text, parsed with '.' as the decimal separator.
    const char* price;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const CodeListChange& c, std::ostream* os) { *os << c.name; }

class CodeListChangesSellAtOnce : public CashierTest, public ::testing::WithParamInterface<CodeListChange> {};

TEST_P(CodeListChangesSellAtOnce, ScannedWithoutARestart) {
    const auto& c = GetParam();
    entry->NewInvoice(false);
    // The change comes after NewInvoice, so the entry has already loaded its lists; the scan must
    // see it with no reopening.
    c.change(*dm, prompter);
    prompter.clearLog();
    const Focus f = entry->BarcodeEnter(c.scan);
    // With no article expected, the scan must be refused with kNoBarcode and focus stays where it
    // was.
    if (!c.artikl) {
        EXPECT_EQ(f, Focus::Stay);
        EXPECT_EQ(LastMessage(), tx::kNoBarcode);
        return;
    }
    // Prints the refusal text when the scan did not reach the quantity.
    ASSERT_EQ(f, Focus::Quantity) << LastMessage();
    EXPECT_EQ(entry->line()->text("Artikl"), c.artikl);
    EXPECT_EQ(entry->line()->decimal("Cijena"), *ParseCurrency(c.price, '.'));
}

// Edits as the "Šifarnici" page makes them.
void Edit(TDMGlavni& dm, Prompter& p, const char* table, const std::string& master,
          std::initializer_list<std::pair<const char*, const char*>> fields, const char* keyField = nullptr,
          const char* key = nullptr) {
    // Builds the list on `table`, filtered by `master` when one is given, then either goes to the
    // row whose `keyField` equals `key` or inserts a new row, sets the fields in the given order
    // and posts; an ASSERT here only leaves the helper, but the failure is still recorded.
    CodeList list(dm, table, p);
    if (!master.empty()) list.SetMaster(master);
    list.Load();
    if (keyField) {
        // The loop does not stop at a match, so with several matches the last one stays current.
        for (std::size_t i = 0; i < list.rows().size(); ++i)
            if (list.rows()[i].text(keyField) == key) ASSERT_TRUE(list.GoTo(static_cast<int>(i)));
    } else {
        ASSERT_TRUE(list.Insert());
    }
    for (auto [f, v] : fields) ASSERT_TRUE(list.SetField(f, v));
    ASSERT_TRUE(list.Post());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeListChangesSellAtOnce,
    ::testing::Values(
        CodeListChange{"NewArticleWithItsBarcode",
                       [](TDMGlavni& dm, Prompter& p) {
                           // The article is posted first; the barcode is then inserted under
                           // master 3000, which fills its Artikl as the code-list tests show.
                           Edit(dm, p, "Artikl", "",
                                {{"Sifra", "3000"}, {"Naziv", "Novi artikl"}, {"Grupa", "01"}, {"Tarifa", "E"},
                                 {"Cijena", "3.50"}});
                           Edit(dm, p, "Barkod", "3000", {{"Sifra", "3870000009999"}});
                       },
                       "3870000009999", "3000", "3.50"},
        CodeListChange{"NewBarcodeOfAnArticle",
                       [](TDMGlavni& dm, Prompter& p) { Edit(dm, p, "Barkod", "1004", {{"Sifra", "3870000008888"}}); },
                       "3870000008888", "1004", "1.10"},
        CodeListChange{"NewPrice",
                       [](TDMGlavni& dm, Prompter& p) {
                           // Goes to article 1001 and changes only its price; a scan of 1001's
                           // existing barcode must then carry 1.35.
                           Edit(dm, p, "Artikl", "", {{"Cijena", "1.35"}}, "Sifra", "1001");
                       },
                       "3870000000011", "1001", "1.35"},
        CodeListChange{"DeletedBarcode",
                       [](TDMGlavni& dm, Prompter& p) {
                           // SetMaster alone fills the list (the code-list tests read rows()
                           // straight after it), so Delete acts on the current barcode row of
                           // 1001, and the scan of 3870000000011 is then expected to find nothing.
                           CodeList list(dm, "Barkod", p);
                           list.SetMaster("1001");
                           ASSERT_TRUE(list.Delete());
                       },
                       "3870000000011", nullptr, nullptr},
        // A download or an import empties and refills the lists with plain SQL.
        CodeListChange{"BarcodesEmptiedByADownload",
                       [](TDMGlavni& dm, Prompter&) { dm.Baza().db().exec("DELETE FROM Barkod"); },
                       "3870000000011", nullptr, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- scanner mode

class ScannerModeTest : public CashierTest {
protected:
    // Skener is set to 1 before the invoice opens, so every test here starts with an open invoice
    // in scanner mode.
    void SetUp() override {
        CashierTest::SetUp();
        kasa.setInt("Skener", 1);
        entry->NewInvoice(false);
    }
};

TEST_F(ScannerModeTest, EveryScanIsASavedLineOfItsOwn) {
    // Focus returns to the barcode and the line is in browse: the scan was saved without waiting
    // for a quantity.
    EXPECT_EQ(entry->BarcodeEnter("3870000000011"), Focus::Barcode);
    EXPECT_EQ(entry->lineState(), RowState::Browse);
    EXPECT_EQ(entry->BarcodeEnter("3870000000011"), Focus::Barcode);  // the same article: a second line
    EXPECT_EQ(entry->BarcodeEnter("2100001012503"), Focus::Barcode);  // weighed: 1.25 kg
    EXPECT_EQ(entry->BarcodeEnter("210000101250"), Focus::Barcode);   // 12 characters: no weight, 1
    prompter.clearLog();
    // An unknown barcode is refused with kNoBarcode and adds no line.
    EXPECT_EQ(entry->BarcodeEnter("3870000000999"), Focus::Stay);
    EXPECT_EQ(LastMessage(), tx::kNoBarcode);

    const auto lines = StoredLines();
    // Four saved lines: the refused fifth scan stored nothing.
    ASSERT_EQ(lines.size(), 4u);
    const char* quantities[] = {"1", "1", "1.25", "1"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].integer("Stavka"), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(lines[i].decimal("KolIzlaz"), *ParseCurrency(quantities[i], '.')) << i;
    }
    EXPECT_EQ(entry->total(), 7.58_cur);  // 1.20 + 1.20 + 2.88 + 2.30
}

TEST_F(ScannerModeTest, RetypedQuantityIsSavedByTheNextScan) {
    entry->BarcodeEnter("3870000000011");
    // Corrects the quantity of the line just scanned; the next scan posts that change before
    // adding its own line.
    ASSERT_TRUE(entry->SetQuantity(3_cur));  // the line just scanned, corrected
    entry->BarcodeEnter("3870000000059");
    const auto lines = StoredLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].decimal("KolIzlaz"), 3_cur);
    // 3 × 1.20 = 3.60, so the amount follows the new quantity.
    EXPECT_EQ(lines[0].decimal("Iznos"), 3.60_cur);
    EXPECT_EQ(lines[1].text("Artikl"), "1004");
}

TEST_F(ScannerModeTest, ARefusedScanStaysInHandUntilMendedOrDropped) {
    kasa.setInt("Zalihe", 2);  // nothing is in stock
    prompter.clearLog();
    EXPECT_EQ(entry->BarcodeEnter("3870000000011"), Focus::Stay);
    EXPECT_EQ(LastMessage(), tx::kNoStock);
    EXPECT_EQ(entry->lineState(), RowState::Insert);
    // The next scan asks for that line first, and adds nothing behind it.
    prompter.clearLog();
    EXPECT_EQ(entry->BarcodeEnter("3870000000059"), Focus::Stay);
    EXPECT_EQ(LastMessage(), tx::kNoStock);
    // lines() counts the line in hand too: only the refused 1001 line is there, the second scan
    // added nothing.
    EXPECT_EQ(entry->lines().size(), 1u);
    EXPECT_EQ(entry->line()->text("Artikl"), "1001");
    // Esc drops it; with stock the scan goes through.
    entry->CancelLine();
    kasa.setInt("Zalihe", 0);
    // With the stock check off again, 1004 is saved as the only stored line.
    EXPECT_EQ(entry->BarcodeEnter("3870000000059"), Focus::Barcode);
    ASSERT_EQ(StoredLines().size(), 1u);
    EXPECT_EQ(StoredLines()[0].text("Artikl"), "1004");
}

TEST_F(ScannerModeTest, OffTheScanWaitsForTheQuantity) {
    // Switched off after the invoice opened: the setting is read at scan time, so the scan waits
    // for a quantity and stores nothing.
    kasa.setInt("Skener", 0);
    EXPECT_EQ(entry->BarcodeEnter("3870000000011"), Focus::Quantity);
    EXPECT_EQ(entry->lineState(), RowState::Insert);
    EXPECT_TRUE(StoredLines().empty());
}

// ---------------------------------------------------------------- the setting

std::string ReadFile(const std::filesystem::path& p) {
    // Reads the whole file as text so the tests can search it for a key.
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The default 0 is kept out of the file; once set to 1 it is written, and set back to 0 it stays
// as "Skener=0".
TEST(ScannerSetting, NeverWrittenIntoADefaultSettingsFile) {
    const auto dir = test::FreshDir("scanner_setting", "default");
    const auto ini = dir / "kovira.ini";
    ScriptedPrompter prompter;
    {
        // Each AppSettings lives in its own block, so the file is read only after the object is
        // gone.
        AppSettings s(ini.string(), prompter);
        ASSERT_TRUE(s.StartUp());
        s.FillRecords({});  // posts both records: the file is written back
        EXPECT_EQ(s.KasaBaf.integer("Skener"), 0);
    }
    // After the defaults are written back, the key is absent from the file.
    EXPECT_EQ(ReadFile(ini).find("Skener"), std::string::npos);
    {
        AppSettings s(ini.string(), prompter);
        ASSERT_TRUE(s.StartUp());
        s.FillRecords({});
        s.KasaBaf.setInt("Skener", 1);
        // Posting the changed record writes "Skener=1" to the file.
        s.KasaBaf.post();
    }
    EXPECT_NE(ReadFile(ini).find("Skener=1"), std::string::npos);
    {
        // Read back; switched off again it stays in the file as 0.
        AppSettings s(ini.string(), prompter);
        ASSERT_TRUE(s.StartUp());
        s.FillRecords({});
        // The 1 written before is read back on a new start.
        EXPECT_EQ(s.KasaBaf.integer("Skener"), 1);
        s.KasaBaf.setInt("Skener", 0);
        s.KasaBaf.post();
    }
    EXPECT_NE(ReadFile(ini).find("Skener=0"), std::string::npos);
    // Runs only when no ASSERT stopped the test earlier.
    std::filesystem::remove_all(dir);
}

}  // namespace
