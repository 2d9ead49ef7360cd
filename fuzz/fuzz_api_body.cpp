// Bodies of sales handed over by HTTP: ReadSaleBody, then the keyed file's
// mapping into an invoice model (not saved: the model has no folder).
//
// Input: one option byte (decimal separator), the rest is the body.
// Properties:
// - ReadSaleBody throws nothing; it gives a sale or a problem, never both,
//   and a problem is bounded;
// - a sale has at least one item, and the RequestId as its header's last value;
// - the mapping fails only with KvrLoadError, and otherwise gives one Items
//   record per item and one Payment record per payment.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "core/api/SaleBody.h"
#include "core/device/InvoiceModel.h"
#include "core/device/RequestLedger.h"
#include "core/inbox/KvrFile.h"

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const char sep = (in.byte() & 1) ? '.' : ',';
    const auto read = api::ReadSaleBody(in.rest(), "R1");
    if (read.sale.has_value() == !read.problem.empty()) fuzz::Fail("a sale and a problem, or neither", read.problem);
    if (!read.sale) {
        if (read.problem.size() > 400) fuzz::Fail("problem not bounded", read.problem);
        return 0;
    }
    const auto& sale = *read.sale;
    if (sale.items.empty()) fuzz::Fail("a sale without items");
    if (sale.invoice.empty() || sale.invoice.back().fieldName != "RequestId" || sale.invoice.back().value != "R1")
        fuzz::Fail("the request id is not the header's last value");
    static device::InvoiceModel model;
    try {
        inbox::FillInvoiceModel(sale, model, sep);
    } catch (const inbox::KvrLoadError&) {
        return 0;
    }
    if (model.Items.recordCount() != sale.items.size()) fuzz::Fail("items lost or added");
    if (model.Payment.recordCount() != sale.payments.size()) fuzz::Fail("payments lost or added");
    (void)device::SaleDigest(model);
    return 0;
}
