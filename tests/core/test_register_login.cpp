// Cashier login: hashed passwords, the dialog's OK, the cashier check and
// the start-up rule.
#include <gtest/gtest.h>

#include "core/app/Settings.h"
#include "core/register/Login.h"
#include "core/register/Passwords.h"
#include "register_fixture.h"
#include "core/util/ScriptedPrompter.h"

using kv::reg::LoginStep;
using kv::reg::TDMGlavni;

namespace {

// Fixture with a settings file in the test directory and two cashiers: "ana" with a plain stored
// password and "marko" whose password is set through SetPassword, so each test starts from one
// plain and one hashed entry.
class RegisterLogin : public kv::test::RegisterTest {
protected:
    void SetUp() override {
        RegisterTest::SetUp();
        // The settings are opened after the base SetUp and prepared with StartUp and an empty
        // FillRecords, so that kasa() has a settings record to read and write.
        settings = std::make_unique<kv::AppSettings>((dir / "kovira.ini").string(), prompter);
        settings->StartUp();
        settings->FillRecords({});
        // "ana" still has her password as typed (an old file); "marko" a hash.
        Raw("INSERT INTO Radnik VALUES ('ana', 'Ana', 'Tajna1')");
        ASSERT_TRUE(dm->SetPassword("marko", "x") == false);  // no such cashier yet
        // "marko" is inserted with a NULL password first, so the SetPassword call that follows
        // finds the row and writes the hash that StoredPass("marko") later reads.
        Raw("INSERT INTO Radnik VALUES ('marko', 'Marko', NULL)");
        ASSERT_TRUE(dm->SetPassword("marko", "Lozinka"));
    }
    void TearDown() override {
        // Settings were created after the base SetUp, so they are released before the base
        // TearDown, in reverse order.
        settings.reset();
        RegisterTest::TearDown();
    }
    // Reads the Pass column directly rather than through the login code, so tests see exactly what
    // is stored; the step result is not checked, so the user must exist.
    std::string StoredPass(const std::string& user) {
        auto st = dm->Baza().prepare("SELECT Pass FROM Radnik WHERE Username = ?");
        st.bind(1, user);
        st.executeStep();
        return st.getColumn(0).getString();
    }
    // The settings record that the login functions read and write, through its Cashier and
    // LoginUser fields.
    kv::SettingsRecord& kasa() { return settings->KasaBaf; }

    kv::ScriptedPrompter prompter;
    std::unique_ptr<kv::AppSettings> settings;
};

TEST_F(RegisterLogin, PasswordsAreKeptAsHashesAndAPlainOneIsUpgradedAtTheFirstLogin) {
    EXPECT_TRUE(kv::reg::IsPasswordHash(StoredPass("marko")));
    EXPECT_EQ(StoredPass("ana"), "Tajna1");
    // The first successful check against the plain text replaces it with a hash; the following
    // lines check that the hash then verifies the same password.
    ASSERT_TRUE(dm->LoginCheck("ana", "Tajna1"));
    const std::string hash = StoredPass("ana");
    EXPECT_TRUE(kv::reg::IsPasswordHash(hash));
    EXPECT_TRUE(kv::reg::VerifyPassword(hash, "Tajna1"));
    // From now on only the password matches, not the stored text.
    EXPECT_TRUE(dm->LoginCheck("ana", "Tajna1"));
    EXPECT_FALSE(dm->LoginCheck("ana", hash));
    EXPECT_EQ(StoredPass("ana"), hash);
    // Two hashes of one password differ (salted).
    EXPECT_NE(kv::reg::HashPassword("Tajna1"), hash);
}

// Each case starts with "ana" as cashier; an empty username wins over an empty password, and case
// or a trailing space in either field is a refusal.
TEST_F(RegisterLogin, OkChecksBothFieldsExactly) {
    struct Case {
        const char *user, *pass;
        LoginStep step;
    } cases[] = {
        {"", "Lozinka", LoginStep::FocusUsername},   {"marko", "", LoginStep::FocusPassword},
        {"", "", LoginStep::FocusUsername},          {"marko", "lozinka", LoginStep::Refused},
        {"Marko", "Lozinka", LoginStep::Refused},    {"marko ", "Lozinka", LoginStep::Refused},
        {"nepoznat", "Lozinka", LoginStep::Refused}, {"ana", "tajna1", LoginStep::Refused},
        {"marko", "Lozinka", LoginStep::LoggedIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.pass);
        prompter.clearLog();
        // Reset before each case, so that a LoggedIn case does not change the cashier the
        // following cases expect.
        kv::reg::SetCurrentCashier(kasa(), "ana");
        EXPECT_EQ(kv::reg::LoginOk(*dm, kasa(), prompter, c.user, c.pass), c.step);
        if (c.step == LoginStep::Refused)
            EXPECT_EQ(prompter.texts(), std::vector<std::string>{"Username/password not corect!"});
        else
            EXPECT_TRUE(prompter.texts().empty());
        EXPECT_EQ(kasa().text("Cashier"), c.step == LoginStep::LoggedIn ? "marko" : "ana");
    }
    EXPECT_FALSE(kasa().isEditing());  // the settings record was saved
}

// A cashier of only spaces counts as nobody; when the dialog is asked, its answer decides the
// result. SBKasirAction depends on LoginUser alone.
TEST_F(RegisterLogin, TheCashierCheckAsksOnlyWhenLoginIsMandatoryAndNobodyIsLoggedIn) {
    struct Case {
        int loginUser;
        const char* cashier;
        bool dialogOk;
        bool asks, passes;
    } cases[] = {
        {0, "", false, false, true},   {0, "ana", false, false, true}, {1, "ana", false, false, true},
        {1, "  ", false, true, false}, {1, "", false, true, false},    {1, "", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loginUser);
        SCOPED_TRACE(c.cashier);
        kasa().setInt("LoginUser", c.loginUser);
        kv::reg::SetCurrentCashier(kasa(), c.cashier);
        bool asked = false;
        // The comma expression marks the dialog as asked and returns the answer scripted for the
        // case.
        EXPECT_EQ(kv::reg::KasirPrijavljen(kasa(), [&] { return asked = true, c.dialogOk; }), c.passes);
        EXPECT_EQ(asked, c.asks);
        EXPECT_EQ(kv::reg::SBKasirAction(kasa()), c.loginUser ? kv::reg::KasirAction::ShowLogin
                                                               : kv::reg::KasirAction::FocusCashierBox);
    }
}

// post() stores LoginUser before each start-up call; with login optional the cashier becomes
// "ana", the one inserted first, and with no cashiers it stays empty.
TEST_F(RegisterLogin, AtStartUpTheFirstCashierIsTakenUnlessLoginIsMandatory) {
    kv::reg::ApplyStartupCashier(kasa(), *dm);
    EXPECT_EQ(kasa().text("Cashier"), "ana");
    kasa().setInt("LoginUser", 1);
    kasa().post();
    kv::reg::ApplyStartupCashier(kasa(), *dm);
    EXPECT_EQ(kasa().text("Cashier"), "");
    kasa().setInt("LoginUser", 0);
    kasa().post();
    Raw("DELETE FROM Radnik");
    kv::reg::ApplyStartupCashier(kasa(), *dm);
    EXPECT_EQ(kasa().text("Cashier"), "");
    // The current cashier is never written to the settings file.
    EXPECT_EQ(kv::test::ReadBytes(dir / "kovira.ini").find("Cashier"), std::string::npos);
}

}  // namespace
