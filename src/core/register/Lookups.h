#pragma once
// The two lookup windows of the invoice page: the invoice list (F11), which
// goes to an invoice or takes its fiscal number and time as the referent of
// the current one, and the partner window (F5), which puts a buyer on it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/register/Record.h"
#include "core/util/Currency.h"
#include "core/util/DateTime.h"

namespace kv::reg {

class TDMGlavni;
class InvoiceEntry;

// One invoice of the list: the header columns the list shows and the fiscal
// time the link takes, the amount and the payment type's name. A year may
// hold 100,000 invoices, so a row holds no more than that.
struct SpisakRow {
    std::int64_t Godina = 0, Broj = 0, Storno = 0, Status = 0;
    std::optional<DateTime> Datum, SysTime;
    std::string Cashier, PartnerSifra, PFRBROJ, PFRTIME, NacinPL;
    std::optional<std::int64_t> PargBroj;
    Currency iznos;         // sum of the lines' amounts; 0 without lines
    std::string nacPlOpis;  // the payment type's description
};
// The invoices of `godina`, newest first, read in a few statements (never
// one per invoice).
std::vector<SpisakRow> SpisakRacuna(TDMGlavni& db, int godina);

// "F3 poveži" of the invoice list: RefDN and RefDT of the current invoice
// become the chosen invoice's PFRBROJ and PFRTIME (empty ones too), also on
// a confirmed invoice. False when there is no current invoice or the save
// was refused.
bool LinkReferent(InvoiceEntry& entry, const SpisakRow& invoice);

// "F3 poveži" of the partner window: the partner's code and its JIB as the
// buyer, also on a confirmed invoice.
bool LinkPartner(InvoiceEntry& entry, const Record& partner);

// The partner filter: the typed text as it is (quote, "%" and "_" are plain
// characters) inside the partner's name, upper and lower case told apart.
bool PartnerMatches(const Record& partner, const std::string& filter);

}  // namespace kv::reg
