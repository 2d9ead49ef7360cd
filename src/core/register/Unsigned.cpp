/*
 * Counts and lists a year's confirmed invoices (UI 1, Status 1) whose PFRBROJ is null or empty.
 * Both queries share one WHERE tail, so the count and the list always agree. SignUnsigned walks
 * that list in Broj order, rereads each header and hands it to PrintFisk, counting successes and
 * stopping at the first error text.
 */
#include "core/register/Unsigned.h"

#include "core/register/uDMGlavni.h"

namespace kv::reg {

namespace {
// Shared tail: IFNULL makes a NULL and an empty fiscal number both count as unsigned.
const char* kUnsigned = "FROM Doku WHERE Godina = ? AND UI = 1 AND Status = 1 AND IFNULL(PFRBROJ, '') = ''";
}

std::int64_t CountUnsigned(TDMGlavni& db, int year) {
    try {
        auto st = db.Baza().prepare(std::string("SELECT COUNT(*) ") + kUnsigned);
        st.bind(1, static_cast<std::int64_t>(year));
        st.executeStep();
        return st.getColumn(0).getInt64();
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        db.Baza().fail(e, "Doku");
    }
}

std::vector<std::int64_t> UnsignedNumbers(TDMGlavni& db, int year) {
    std::vector<std::int64_t> out;
    try {
        auto st = db.Baza().prepare(std::string("SELECT Broj ") + kUnsigned + " ORDER BY Broj");
        st.bind(1, static_cast<std::int64_t>(year));
        while (st.executeStep()) out.push_back(st.getColumn(0).getInt64());
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        db.Baza().fail(e, "Doku");
    }
    return out;
}

SignUnsignedResult SignUnsigned(HandOffContext ctx, int year, DateTime workDate, std::time_t now) {
    SignUnsignedResult r;
    // Set before the loop, so every invoice of the run is first asked about at the device.
    ctx.askDeviceFirst = true;
    for (std::int64_t broj : UnsignedNumbers(ctx.db, year)) {
        // Read again: another instance may have signed it meanwhile.
        auto header = ctx.db.Dokument(year, kRacun, broj);
        if (!header || !header->text("PFRBROJ").empty() || header->integer("Status") != 1) continue;
        const std::string error = PrintFisk(ctx, *header, 0, header->date("Datum").value_or(workDate), now);
        if (!error.empty()) {
            r.stoppedAt = broj;
            r.error = error;
            break;
        }
        ++r.signedNow;
    }
    return r;
}

}  // namespace kv::reg
