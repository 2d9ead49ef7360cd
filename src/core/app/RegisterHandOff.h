#pragma once
// F9 on "Računi": a confirmed invoice of the cash register handed to this
// application's fiscalisation run.
#include <string>

#include "core/register/Unsigned.h"

namespace kv {
class AppContext;

// Hands `header` (a confirmed invoice, as stored) to the device through the
// register's database, the fiscal invoice, the run and the request ledger
// of `ctx`, marked as the register's own run for the input folder's result
// step, with the current cashier, the work date and the clock's now.
// Returns FiskGreska: empty when signed. Throws when there is no register
// database or the hand-off cannot read or write it.
std::string HandOffInvoice(AppContext& ctx, const reg::Record& header, int invoiceType);

// The work year's confirmed invoices without a fiscal number, signed oldest
// first the same way (each asked about at the device first; see
// reg::SignUnsigned). Throws when there is no register database.
reg::SignUnsignedResult SignUnsignedInvoices(AppContext& ctx);

}  // namespace kv
