/*
 * Connects the application context to the register's hand-off. Context() gathers the register
 * database, the fiscal invoice, the run, the ledger, the watcher's FiskIzKase and the KasaBaf
 * cashier, and throws kNoDatabase when the database is not open. Both functions pass the settings'
 * work date and the clock's current time.
 */
#include "core/app/RegisterHandOff.h"

#include <ctime>
#include <stdexcept>

#include "core/app/AppContext.h"
#include "core/app/AppTexts.h"
#include "core/register/HandOff.h"

namespace kv {

namespace {
reg::HandOffContext Context(AppContext& ctx) {
    reg::TDMGlavni* db = ctx.db();
    if (!db) throw std::runtime_error(texts::kNoDatabase);
    return reg::HandOffContext{*db,
                               ctx.invoice,
                               ctx.fisk(),
                               &ctx.ledger(),
                               &ctx.watcher().FiskIzKase,
                               ctx.settings.KasaBaf.text("Cashier")};
}
}  // namespace

std::string HandOffInvoice(AppContext& ctx, const reg::Record& header, int invoiceType) {
    reg::HandOffContext hc = Context(ctx);
    return reg::PrintFisk(hc, header, invoiceType, ctx.settings.WorkDate(), std::time(nullptr));
}

reg::SignUnsignedResult SignUnsignedInvoices(AppContext& ctx) {
    // The KasaBaf value Godina is narrowed to int as the year whose invoices are signed.
    return reg::SignUnsigned(Context(ctx), static_cast<int>(ctx.settings.KasaBaf.integer("Godina")),
                             ctx.settings.WorkDate(), std::time(nullptr));
}

}  // namespace kv
