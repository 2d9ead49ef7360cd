/*
 * Derives each window switch from the KasaBaf settings: the server link hides or locks what the
 * server owns, login locks the cashier box, and Zalihe shows the stock.
 */
#include "core/register/RegisterScreens.h"

#include "core/app/Settings.h"
#include "core/register/Login.h"

namespace kv::reg {

// Only the value 1 counts as on.
bool ServerLinkOn(const SettingsRecord& kasaBaf) { return kasaBaf.integer("Server") == 1; }

RegisterScreens RegisterScreensFor(const SettingsRecord& kasaBaf) {
    RegisterScreens s;
    const bool server = ServerLinkOn(kasaBaf);
    s.ulaziShown = s.parametriShown = s.importShown = !server;
    s.serverSwitchShown = !server;
    s.codeListsEditable = !server;
    s.lineTextAndPriceEditable = !server;
    s.cashierBoxEditable = !LoginMandatory(kasaBaf);
    s.stockShown = kasaBaf.integer("Zalihe") != 0;
    return s;
}

}  // namespace kv::reg
