// What the register's settings show and lock on its windows.
#include <gtest/gtest.h>

#include "core/app/Settings.h"
#include "core/register/RegisterScreens.h"

namespace {

// Each case sets the three register settings and gives the expected results: whether the server
// link is on, whether the cashier box can be edited, and whether stock is shown.
struct Case {
    const char* name;
    int server, loginUser, zalihe;
    bool serverOwns, cashierBoxEditable, stockShown;
};

class RegisterScreensTest : public ::testing::TestWithParam<Case> {};

// One server-link flag decides six screen fields together. LoginUser alone locks the cashier box,
// and Zalihe alone decides the stock display.
TEST_P(RegisterScreensTest, FollowTheServerLinkTheLoginAndTheStockSettings) {
    const Case& c = GetParam();
    kv::SettingsRecord kasa("KasaBaf", kv::KasaSettingDefs());
    kasa.setInt("Server", c.server);
    kasa.setInt("LoginUser", c.loginUser);
    kasa.setInt("Zalihe", c.zalihe);
    const auto s = kv::reg::RegisterScreensFor(kasa);
    EXPECT_EQ(kv::reg::ServerLinkOn(kasa), c.serverOwns);
    // Everything that changes what the server owns goes together.
    for (bool editable : {s.ulaziShown, s.parametriShown, s.importShown, s.serverSwitchShown, s.codeListsEditable,
                          s.lineTextAndPriceEditable})
        EXPECT_EQ(editable, !c.serverOwns);
    EXPECT_EQ(s.cashierBoxEditable, c.cashierBoxEditable);
    EXPECT_EQ(s.stockShown, c.stockShown);
}

// In these cases only Server 1 links and Server 2 does not. LoginUser 1 locks the cashier box, and
// any nonzero Zalihe (1 or 2) shows stock. The name lambda turns each case name into the test's
// suffix.
INSTANTIATE_TEST_SUITE_P(Settings, RegisterScreensTest,
                         ::testing::Values(Case{"plain", 0, 0, 0, false, true, false},
                                           Case{"server", 1, 0, 1, true, true, true},
                                           Case{"login", 0, 1, 2, false, false, true},
                                           Case{"serverValue2IsNoLink", 2, 0, 0, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
