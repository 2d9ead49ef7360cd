#pragma once
// The register's exchange with the chain's central server: the download of
// the code lists (`Preuzimanje`) and the upload of completed invoices
// (`Slanje`), both step by step with their log lines, over one connection
// each that is opened at the start and closed at the end.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/sync/PgConnection.h"
#include "core/sync/ServerSettings.h"
#include "core/sync/SyncReport.h"
#include "core/util/Currency.h"
#include "core/util/DateTime.h"

namespace kv::reg {
class TDMGlavni;
}

namespace kv::sync {

// What an operation needs from the register's settings.
struct SyncParams {
    ServerSettings server;
    std::string skladiste;  // KasaBaf.Skladiste: the warehouse whose articles and prices come down
    std::string kasaSifra;  // KasaBaf.KasaSifra: this register's code on the server
    DateTime datum;         // KasaBaf.Datum: the work date
    int godina = 0;         // KasaBaf.Godina: the work year
    DateTime today;         // today's date, time zero
};

// Steps shared by both operations: log cleared, reachability check,
// connection. Null, with the log line written and *error set, when the server
// cannot be reached or refuses the connection.
std::unique_ptr<PgConnection> ConnectToServer(const ServerSettings& s, SyncReport& report, std::string* error);

// Calls the provider of that name (e.g. "DSKasaArtikli") with its parameters;
// `onFirst` sees the number of rows once, before the first row (or at the end
// when there is none), `onRow` every row as it arrives.
void CallProvider(PgConnection& c, const std::string& provider, const std::vector<PgParam>& params,
                  const std::function<void(long rows)>& onFirst, const std::function<void(const PgRow&)>& onRow);

// The download. On success the register's code lists hold exactly the
// server's rows; on a failure they are exactly as before. `reopen` runs at
// the end either way (the open screens reread their data).
SyncResult Preuzimanje(reg::TDMGlavni& dm, const SyncParams& p, SyncReport& report,
                       const std::function<void()>& reopen = {});

// The upload of the work year's completed, unsent invoices.
SyncResult Slanje(reg::TDMGlavni& dm, const SyncParams& p, SyncReport& report);

// ---- Rules of the upload, on their own for the tests.

// Numbering offset: F the smallest unsent local number, L the register's last
// number on the server (none for a new register).
std::int64_t NumberingOffset(std::int64_t first, std::optional<std::int64_t> last);
// "yyyy-mm-ddThh:nn:ss..." read by position (characters 1-4, 6-7, 9-10,
// 12-13, 15-16, 18-19); nullopt when a part is no number or no valid date.
std::optional<DateTime> ParsePositionalDateTime(const std::string& text);
// The tax contained in a gross amount at `stopa` percent:
// amount - RoundCurr(-2, amount / (1 + stopa / 100)).
Currency ContainedTax(Currency iznos, Currency stopa);
// The invoice's request id as the server keeps it (a UUID without braces):
// `Doku.ID` when it is a GUID, else one derived from the register's code and
// the invoice's year and number.
std::string UploadRequestId(const std::string& dokuId, const std::string& kasa, int godina, std::int64_t broj);

}  // namespace kv::sync
