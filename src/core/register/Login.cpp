/*
 * Keeps the register settings' Cashier field. At start-up it is cleared when login is mandatory
 * (LoginUser 1), and otherwise set to the first cashier Radnik returns. A login that LoginCheck
 * accepts writes the username it returns there. KasirPrijavljen asks for a login only when the
 * field is blank and login is mandatory. Each write goes through edit, setText, post.
 */
#include "core/register/Login.h"

#include "core/app/Settings.h"
#include "core/register/uDMGlavni.h"
#include "core/util/Prompter.h"

namespace kv::reg {

bool LoginMandatory(const SettingsRecord& kasaBaf) { return kasaBaf.integer("LoginUser") == 1; }

void SetCurrentCashier(SettingsRecord& kasaBaf, const std::string& username) {
    kasaBaf.edit();
    kasaBaf.setText("Cashier", username);
    kasaBaf.post();
}

void ApplyStartupCashier(SettingsRecord& kasaBaf, TDMGlavni& dm) {
    if (LoginMandatory(kasaBaf)) {
        // The field is written only when it still holds a name.
        if (!kasaBaf.text("Cashier").empty()) SetCurrentCashier(kasaBaf, "");
        return;
    }
    auto cashiers = dm.Radnik();
    // With no cashiers, the field keeps whatever it held.
    if (!cashiers.empty()) SetCurrentCashier(kasaBaf, cashiers.front().text("Username"));
}

LoginStep LoginOk(TDMGlavni& dm, SettingsRecord& kasaBaf, Prompter& prompter, const std::string& username,
                  const std::string& password) {
    // An empty field sends the cursor back to it, username before password, without asking the
    // database.
    if (username.empty()) return LoginStep::FocusUsername;
    if (password.empty()) return LoginStep::FocusPassword;
    auto cashier = dm.LoginCheck(username, password);
    if (!cashier) {
        prompter.message(texts::kLoginRefused, MsgKind::Error);
        return LoginStep::Refused;
    }
    SetCurrentCashier(kasaBaf, cashier->text("Username"));
    return LoginStep::LoggedIn;
}

namespace {
bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }
}  // namespace

bool KasirPrijavljen(const SettingsRecord& kasaBaf, const std::function<bool()>& showLogin) {
    // A field of only spaces, tabs or line ends counts as blank. Any other text passes without the
    // dialog.
    if (!Blank(kasaBaf.text("Cashier"))) return true;
    if (!LoginMandatory(kasaBaf)) return true;
    // Without a login dialog set, the check fails.
    return showLogin && showLogin();
}

KasirAction SBKasirAction(const SettingsRecord& kasaBaf) {
    return LoginMandatory(kasaBaf) ? KasirAction::ShowLogin : KasirAction::FocusCashierBox;
}

}  // namespace kv::reg
