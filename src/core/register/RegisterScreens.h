#pragma once
// What the register's windows offer, decided by its settings: while the
// link to the central server is on ("Veza sa serverom", `KasaBaf.Server` =
// 1) the server owns the code lists and prices, so nothing here may change
// them; with login mandatory the cashier comes from the login; without
// stock control the stock is not shown. Every window asks here, so each
// rule is written once.
namespace kv {
class SettingsRecord;
}

namespace kv::reg {

// The central server owns the code lists.
bool ServerLinkOn(const SettingsRecord& kasaBaf);

struct RegisterScreens {
    // Pages of the register: "Ulazi", "Parametri" and "Import" change what
    // the server owns, so they are hidden while the link is on.
    bool ulaziShown = true, parametriShown = true, importShown = true;
    // "Veza sa serverom" itself: once on, it cannot be switched off from the window.
    bool serverSwitchShown = true;
    // The grids of "Šifarnici" and the cashiers' passwords.
    bool codeListsEditable = true;
    // The description and the price of an invoice line.
    bool lineTextAndPriceEditable = true;
    // The cashier box of "Računi": read-only when the cashier logs in.
    bool cashierBoxEditable = true;
    // "Na stanju" and its field on the invoice line.
    bool stockShown = true;
};
RegisterScreens RegisterScreensFor(const SettingsRecord& kasaBaf);

}  // namespace kv::reg
