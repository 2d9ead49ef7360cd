#pragma once
// F9 on "Računi": a confirmed invoice of the cash register handed to this
// application's fiscalisation run.
#include <string>

namespace kv {
class AppContext;
namespace reg {
struct Record;
}

// Hands `header` (a confirmed invoice, as stored) to the device through the
// register's database, the fiscal invoice, the run and the request ledger
// of `ctx`, marked as the register's own run for the input folder's result
// step, with the current cashier, the work date and the clock's now.
// Returns FiskGreska: empty when signed. Throws when there is no register
// database or the hand-off cannot read or write it.
std::string HandOffInvoice(AppContext& ctx, const reg::Record& header, int invoiceType);

}  // namespace kv
