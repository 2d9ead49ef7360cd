#include "core/app/RegisterHandOff.h"

#include <ctime>
#include <stdexcept>

#include "core/app/AppContext.h"
#include "core/app/AppTexts.h"
#include "core/register/HandOff.h"

namespace kv {

std::string HandOffInvoice(AppContext& ctx, const reg::Record& header, int invoiceType) {
    reg::TDMGlavni* db = ctx.db();
    if (!db) throw std::runtime_error(texts::kNoDatabase);
    reg::HandOffContext hc{*db,
                           ctx.invoice,
                           ctx.fisk(),
                           &ctx.ledger(),
                           &ctx.watcher().FiskIzKase,
                           ctx.settings.KasaBaf.text("Cashier")};
    return reg::PrintFisk(hc, header, invoiceType, ctx.settings.WorkDate(), std::time(nullptr));
}

}  // namespace kv
