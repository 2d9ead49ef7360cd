#pragma once
// Confirmed sales invoices that carry no fiscal number yet: the device did
// not answer, answered too late, or refused them. They stay in sight (a
// count the invoice page shows) and are signed, oldest first, by one key.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/register/HandOff.h"

namespace kv::reg {

class TDMGlavni;

// How many confirmed invoices of `year` (sales and refunds) have no fiscal number.
std::int64_t CountUnsigned(TDMGlavni& db, int year);
// Their numbers, oldest first.
std::vector<std::int64_t> UnsignedNumbers(TDMGlavni& db, int year);

struct SignUnsignedResult {
    int signedNow = 0;        // signed by this run
    std::int64_t stoppedAt = 0;  // the invoice that did not end signed (0: none)
    std::string error;        // its text (FiskGreska): the run stops there
};

// Signs the unsigned invoices of `year` oldest first through the hand-off,
// each as a normal invoice of its own date (`workDate` for one without). Every one is asked about
// at the device first: one the device signed already (its answer lost, or
// signed late) is kept from that answer, never signed a second time. Stops
// at the first that does not end signed.
SignUnsignedResult SignUnsigned(HandOffContext ctx, int year, DateTime workDate, std::time_t now);

}  // namespace kv::reg
