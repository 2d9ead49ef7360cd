#pragma once
// `kovira --download` and `kovira --upload`: the same operations as the
// synchronisation window, without one. One log line per step on `out`; the
// exit code is 0 only when the operation did its work (the download
// committed, the upload's invoices marked or nothing to send).
#include <iosfwd>
#include <string>

#include "core/sync/ServerSync.h"

namespace kv::sync {

enum class SyncOperation { Download, Upload };

// The register's settings file and database; the work date is today. A
// register that is not in server mode ("Server" is not 1) is refused: its
// code lists are its own.
int SyncCommand(SyncOperation op, const std::string& settingsPath, const std::string& databasePath, std::ostream& out);

// The parameters of an operation from the "Kasa" section of a settings file
// (`ServerAdress`, `Skladiste`, `KasaSifra`, the optional server keys) and
// the work date. Throws std::runtime_error for a file that cannot be read and
// std::invalid_argument for an address with a bad port.
SyncParams ParamsFromSettings(const std::string& settingsPath, DateTime workDate, DateTime today, bool* serverMode = nullptr);

}  // namespace kv::sync
