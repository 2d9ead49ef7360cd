#pragma once
// The demo register on a working day (5 March 2024), cashier "ana" paying
// cash, for the tests of the invoice page's core.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/app/Settings.h"
#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/InvoiceEntry.h"
#include "register_fixture.h"
#include "core/util/ScriptedPrompter.h"

namespace kv::test {

class SellingDayTest : public RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        platform::SetDecimalSeparator(',');
        ASSERT_TRUE(reg::LoadDemoData(*dm));
        kasa.setInt("Godina", 2024);
        kasa.setDate("Datum", std::chrono::year_month_day{std::chrono::year(2024), std::chrono::month(3),
                                                          std::chrono::day(5)});
        kasa.setText("Cashier", "ana");
        kasa.setText("NacPl", "0");
    }
    // The invoice page's core over the register, its clock on the working day.
    void OpenEntry() {
        entry = std::make_unique<reg::InvoiceEntry>(*dm, kasa, prompter);
        entry->clock = [] { return std::time_t(1709640000); };
        entry->articles().Load(*dm);
        entry->OpenYear();
    }
    void TearDown() override {
        entry.reset();
        RegisterTest::TearDown();
    }
    // The invoice page's core over the day's register, its article list read.
    void StartEntry(int stockMode) {
        kasa.setInt("Zalihe", stockMode);
        entry = std::make_unique<reg::InvoiceEntry>(*dm, kasa, prompter);
        entry->articles().Load(*dm);
    }

    ScriptedPrompter prompter;
    AppSettings settings{"unused.ini", prompter};  // never read or written here
    SettingsRecord& kasa = settings.KasaBaf;
    std::unique_ptr<reg::InvoiceEntry> entry;
};

}  // namespace kv::test
