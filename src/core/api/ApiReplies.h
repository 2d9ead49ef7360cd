#pragma once
// The JSON bodies of the interface's replies.
#include <string>

#include "core/api/ApiQueue.h"
#include "core/device/RequestLedger.h"

namespace kv::api {

// 200 for a signed sale: the members of the device's answer kept in the
// request record (invoiceNumber, sdcDateTime, totalAmount, invoiceCounter,
// verificationUrl, journal, taxItems), "status": "signed" and the request id.
Reply SignedReply(const std::string& requestId, const device::LedgerEntry& entry);
// 202: the sale is waiting or the device could not say yet; ask again.
Reply PendingReply(const std::string& requestId, const std::string& message);
// A refusal: {"error": text} and, when the device gave a reason, "device".
Reply ErrorReply(int status, const std::string& text, const std::string& deviceWords = {});
// The state of a request id as the record has it (GET): signed, pending or failed.
Reply StateReply(const std::string& requestId, const device::LedgerEntry& entry);

}  // namespace kv::api
