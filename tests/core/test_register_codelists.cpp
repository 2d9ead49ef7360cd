// The code lists as the "Šifarnici" page keeps them: a new row's defaults,
// saves refused with their message and the row kept in edit, the server's
// guard, and the detail lists of an article and a card.
#include <gtest/gtest.h>

#include "core/platform/Platform.h"
#include "core/register/CodeLists.h"
#include "core/register/DemoData.h"
#include "register_fixture.h"
#include "core/util/ScriptedPrompter.h"

using namespace kv;
using namespace kv::reg;

namespace {

// RegisterTest plus a comma decimal separator and the demo data, so every list below starts from
// the demo rows.
class CodeListTest : public test::RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        // With ',' as the separator, "2,35" below is accepted as a price.
        platform::SetDecimalSeparator(',');
        ASSERT_TRUE(LoadDemoData(*dm));
    }
    // Collects the messages the lists show, which the tests read back.
    ScriptedPrompter prompter;
};

// True as soon as a loaded row's Sifra equals `sifra`.
bool FindArticleRow(const CodeList& l, const std::string& sifra) {
    for (const auto& r : l.rows())
        if (r.text("Sifra") == sifra) return true;
    return false;
}

TEST_F(CodeListTest, NewArticleTakesCurrentGroupAndTariffAndRefusedSavesStayInEdit) {
    CodeList groups(*dm, "Grupa", prompter), tariffs(*dm, "Tarifa", prompter), articles(*dm, "Artikl", prompter);
    groups.Load();
    tariffs.Load();
    articles.Load();
    // Moves groups and tariffs to the rows whose codes, 02 and K, the new article is expected to
    // take.
    groups.GoTo(1);
    tariffs.GoTo(2);
    // Insert calls these hooks to read the current group and tariff; the tariff code is read as
    // "SIFRA", the column's name in Tarifa.
    articles.currentGrupa = [&] { return std::optional<std::string>(groups.currentRow()->text("Sifra")); };
    articles.currentTarifa = [&] { return std::optional<std::string>(tariffs.currentRow()->text("SIFRA")); };
    const auto before = articles.rows().size();
    ASSERT_TRUE(articles.Insert());
    EXPECT_EQ(articles.currentRow()->text("Grupa"), "02");
    EXPECT_EQ(articles.currentRow()->text("Tarifa"), "K");
    // The price of a new article starts as an empty Currency.
    EXPECT_EQ(articles.currentRow()->decimal("Cijena"), Currency());

    // Empty key, then a duplicate one: refused with the data layer's message, still in insert.
    EXPECT_FALSE(articles.Post());
    EXPECT_EQ(articles.state(), CodeList::State::Insert);
    ASSERT_FALSE(prompter.texts().empty());
    EXPECT_NE(prompter.texts().back().find("Sifra"), std::string::npos);
    ASSERT_TRUE(articles.SetField("Sifra", "1001"));
    // 1001 already exists in the demo data, so the duplicate is refused too.
    EXPECT_FALSE(articles.Post());
    EXPECT_EQ(articles.state(), CodeList::State::Insert);
    ASSERT_TRUE(articles.SetField("Sifra", "9901"));
    ASSERT_TRUE(articles.SetField("Naziv", "Čaj"));
    ASSERT_TRUE(articles.SetField("Cijena", "2,35"));
    // "dva" is no number, so SetField refuses it.
    EXPECT_FALSE(articles.SetField("Cijena", "dva"));
    ASSERT_TRUE(articles.Post()) << prompter.texts().back();
    // Rereads from the file: exactly one row more, and it is 9901.
    articles.Load();
    EXPECT_EQ(articles.rows().size(), before + 1);
    EXPECT_TRUE(FindArticleRow(articles, "9901"));
}

TEST_F(CodeListTest, ServerGuardPutsEditsBackAndKeepsRows) {
    bool server = true;
    // While the link returns true, Post reports success but the change is put back.
    dm->serverLink = [&] { return server; };
    CodeList groups(*dm, "Grupa", prompter);
    groups.Load();
    const std::string name = groups.currentRow()->text("Naziv");
    ASSERT_TRUE(groups.SetField("Naziv", "Promijenjeno"));
    EXPECT_TRUE(groups.Post());
    EXPECT_EQ(groups.currentRow()->text("Naziv"), name);
    // Delete is refused while the link is on.
    EXPECT_FALSE(groups.Delete());
    groups.Load();
    EXPECT_EQ(groups.currentRow()->text("Naziv"), name);
    // With the link off, the same edit is stored and survives a reload.
    server = false;
    ASSERT_TRUE(groups.SetField("Naziv", "Promijenjeno"));
    EXPECT_TRUE(groups.Post());
    groups.Load();
    EXPECT_EQ(groups.currentRow()->text("Naziv"), "Promijenjeno");
}

TEST_F(CodeListTest, BarcodesAndDiscountsFollowTheirMaster) {
    CodeList codes(*dm, "Barkod", prompter);
    codes.SetMaster("1005");
    // Master 1005 has three barcodes in the demo data.
    EXPECT_EQ(codes.rows().size(), 3u);
    ASSERT_TRUE(codes.Insert());
    // Insert fills the article from the master.
    EXPECT_EQ(codes.currentRow()->text("Artikl"), "1005");
    ASSERT_TRUE(codes.SetField("Sifra", "3870000000999"));
    ASSERT_TRUE(codes.Post());
    codes.SetMaster("1007");
    // 1007 shows none, and back on 1005 the new barcode makes four.
    EXPECT_TRUE(codes.rows().empty());
    codes.SetMaster("1005");
    EXPECT_EQ(codes.rows().size(), 4u);

    CodeList discounts(*dm, "Rabat", prompter);
    discounts.SetMaster("K002");
    ASSERT_TRUE(discounts.Insert());
    // A discount row takes the master card in RABATKART.
    EXPECT_EQ(discounts.currentRow()->text("RABATKART"), "K002");
    // Cancel drops the unsaved row and returns the list to browse.
    discounts.Cancel();
    EXPECT_EQ(discounts.state(), CodeList::State::Browse);
}

TEST_F(CodeListTest, TitleOrderKeepsTheCurrentRow) {
    CodeList articles(*dm, "Artikl", prompter);
    articles.Load();
    const auto stored = articles.rows();
    articles.GoTo(2);
    const std::string cur = articles.currentRow()->text("Sifra");
    auto column = [&](const char* f) {
        std::vector<std::string> v;
        for (const auto& r : articles.rows()) v.push_back(r.text(f));
        return v;
    };
    // Orders by one column, compared as decimals, not as text, while the current row stays on the
    // same article.
    articles.SetOrder("Cijena");
    for (std::size_t i = 1; i < articles.rows().size(); ++i)
        EXPECT_LE(articles.rows()[i - 1].decimal("Cijena"), articles.rows()[i].decimal("Cijena"));  // as numbers
    EXPECT_EQ(articles.currentRow()->text("Sifra"), cur);
    // ":D" sorts descending; the current row is still kept.
    articles.SetOrder("Naziv:D");
    auto names = column("Naziv");
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
    EXPECT_EQ(articles.currentRow()->text("Sifra"), cur);
    // Load keeps the chosen order.
    articles.Load();  // kept across a reload
    EXPECT_EQ(column("Naziv"), names);
    // An empty order returns the rows to the order they were first loaded in.
    articles.SetOrder("");
    std::vector<std::string> back, want;
    for (const auto& r : stored) want.push_back(r.text("Sifra"));
    EXPECT_EQ(column("Sifra"), want);
    EXPECT_EQ(articles.currentRow()->text("Sifra"), cur);
}

}  // namespace
