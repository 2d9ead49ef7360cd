// The work year and the invoices the page shows: a document is always read,
// totalled and deleted under its own year, and the page follows the work
// year wherever it comes back from.
#include <gtest/gtest.h>

#include "core/app/Settings.h"
#include "money_literal.h"
#include "selling_fixture.h"

using namespace kv;
using namespace kv::reg;

namespace {

std::chrono::year_month_day Day(int y, unsigned m, unsigned d) {
    return std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

class WorkYear : public kv::test::SellingDayTest {
protected:
    void SetUp() override {
        SellingDayTest::SetUp();
        if (HasFatalFailure()) return;
        StartEntry(0);
    }
    // A new invoice of the work year with one line, saved.
    void Sale(const char* barcode, const char* quantity) {
        entry->OpenYear();
        entry->NewInvoice(false);
        ASSERT_NE(entry->BarcodeEnter(barcode), Focus::Stay);
        ASSERT_TRUE(entry->SetQuantity(*ParseCurrency(quantity, '.')));
        ASSERT_TRUE(entry->SaveLine());
    }
};

}  // namespace

// Invoice 1 of 2024 is confirmed; invoice 1 of 2023 is open and on screen
// while the work year is 2024 again. Its lines and total are its own, and
// F4 deletes it, not the confirmed invoice that shares its number.
TEST_F(WorkYear, AnInvoiceShownFromAnotherYearIsLinedTotalledAndDeletedUnderItsOwnYear) {
    Sale("3870000000011", "1");  // water 1.20, 2024
    prompter.answerConfirm(true);
    ASSERT_TRUE(entry->ConfirmInvoice());

    kasa.setDate("Datum", Day(2023, 12, 30));
    ASSERT_EQ(kasa.integer("Godina"), 2023);
    Sale("3870000000042", "2");  // coffee 2 x 4.90, 2023
    ASSERT_EQ(entry->header()->integer("Godina"), 2023);

    kasa.setInt("Godina", 2024);  // the work year moves on; the page still shows 2023
    entry->Reload();  // the shown invoice read again
    ASSERT_EQ(entry->lines().size(), 1u);
    EXPECT_EQ(entry->lines()[0].text("Artikl"), dm->StavkeRac(2023, kRacun, 1).at(0).text("Artikl"));
    EXPECT_EQ(entry->total(), 9.80_cur);
    entry->Reload();
    EXPECT_EQ(entry->header()->integer("Godina"), 2023) << "a reload keeps the shown invoice's year";

    prompter.answerConfirm(true);
    ASSERT_TRUE(entry->DeleteInvoice());
    EXPECT_FALSE(dm->Dokument(2023, kRacun, 1));
    EXPECT_TRUE(dm->StavkeRac(2023, kRacun, 1).empty());
    ASSERT_TRUE(dm->Dokument(2024, kRacun, 1));
    EXPECT_EQ(dm->Dokument(2024, kRacun, 1)->integer("Status"), 1);
    EXPECT_EQ(dm->StavkeRac(2024, kRacun, 1).size(), 1u);
}

// Esc or "Odustani" puts the old work date back: the documents of the year
// shown follow it, as they followed the typed date.
TEST(WorkYearSettings, ACancelThatBringsBackAnotherYearReopensThatYear) {
    const auto dir = kv::test::RegisterTestDir();
    ScriptedPrompter prompter;
    AppSettings settings((dir / "kovira.ini").string(), prompter);
    ASSERT_TRUE(settings.StartUp());
    settings.FillRecords(Day(2024, 3, 5));
    std::vector<int> opened;
    settings.onWorkYearChanged = [&](int y) { opened.push_back(y); };
    SettingsRecord& kasa = settings.KasaBaf;

    kasa.setDate("Datum", Day(2023, 12, 30));
    kasa.cancel();
    EXPECT_EQ(kasa.integer("Godina"), 2024);
    EXPECT_EQ(opened, (std::vector<int>{2023, 2024}));

    // Within one year, and after a save, nothing is reopened.
    opened.clear();
    kasa.setDate("Datum", Day(2024, 4, 1));
    kasa.cancel();
    kasa.setDate("Datum", Day(2023, 1, 2));
    kasa.post();
    kasa.cancel();
    EXPECT_EQ(opened, (std::vector<int>{2023}));
    std::filesystem::remove_all(dir);
}
