#pragma once
// Where a download or an upload reports: one log line per step, the progress
// of the section being written, and at most the message boxes the operation
// names. The synchronisation window, the command line and the tests each
// implement it.
#include <string>

namespace kv::sync {

class SyncReport {
public:
    virtual ~SyncReport() = default;
    // The log is cleared at the start of every operation.
    virtual void Clear() = 0;
    virtual void Line(const std::string& text) = 0;
    // Progress range 0 .. max, then positions (called once per row: an
    // implementation that draws keeps its own pace).
    virtual void Range(long max) = 0;
    virtual void Position(long pos) = 0;
    // A message box ("Ažuriranje lokalne baze nije uspjelo!" ..., "Reconcile Error: ...").
    virtual void Message(const std::string& text) = 0;
};

// The outcome: ok when the operation did its work (the download committed,
// the upload's invoices marked, or nothing to send); otherwise the failure's
// text (the last log line or the server's error).
struct SyncResult {
    bool ok = false;
    std::string error;
};

}  // namespace kv::sync
