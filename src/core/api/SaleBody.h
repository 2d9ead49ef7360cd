#pragma once
// The body of a sale handed over by HTTP: the invoice as JSON with the
// members of the device's invoice request, numbers as JSON numbers or as
// text. It is read into the same keyed values a ".kvr" file gives, so both
// roads build the invoice through one mapping (inbox::FillInvoiceModel).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/inbox/KvrFile.h"

namespace kv::api {

// A body is refused beyond these: bytes, and nesting of objects and arrays
// (a sale nests three deep: the body, "items", an item's "labels").
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
inline constexpr int kMaxBodyDepth = 8;
// More items or payments than a receipt can carry.
inline constexpr std::size_t kMaxLines = 1000;

struct SaleRead {
    std::optional<inbox::KeyedSale> sale;  // set when the body could be taken
    std::string problem;                   // else the first thing wrong in it
};

// Reads a sale's body. Every member is checked by name and kind: the header
// members (dateAndTimeOfIssue, cashier, buyerId, buyerCostCenterId,
// invoiceType, transactionType, invoiceNumber, referentDocumentNumber,
// referentDocumentDT) and "options" (omitQRCodeGen,
// omitTextualRepresentation) are the Invoice values; every element of
// "items" (gtin, name, quantity, unitPrice, totalAmount, labels: a text or
// an array of at most one) an Items record; every element of "payment"
// (amount, paymentType) a Payment record. A value is a text or a number
// (taken as written); null is no value. `requestId` joins the header. At
// least one item is needed. Bytes that are not UTF-8, a body that is not
// one JSON object, too big or too deep, an unknown member or a value of
// another kind give `problem` naming the member ("items[2].quantity").
SaleRead ReadSaleBody(std::string_view body, const std::string& requestId);

}  // namespace kv::api
