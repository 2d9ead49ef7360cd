#pragma once
// A request id stands for one sale. The request record is Kovira's own
// durable record of every request id it has sent to the device: the digest
// of the sale it stood for, when it was last sent, and once the device
// signed it, what the device returned (or, once the device clearly refused
// it, why). With it a repeated file is answered without a second signature,
// an id reused for another sale is refused before it is sent, and an invoice
// left in flight by a crash or a slow device is recognised when the device
// is asked.
//
// The record is a SQLite file of its own beside the settings file
// ("Requests.sdb", the id as key), so the keyed files' road keeps working
// while the register's database is locked or broken. Instances of Kovira
// that share the folder share the file. A lookup reads one row; nothing of
// the history is held in memory. Rows are pruned only past a retention no
// producer's retry can reach; the receipt text, the bulky part, sooner.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kv::device {

class InvoiceModel;

// What a request id may be before it is sent: the id as the device gets it
// (braces and dashes removed, see DeviceClient::ReqID) is 1 to 32 printable
// ASCII characters, and RequestId + ".kvr" names a plain file (no "/" or
// "\", not "." or ".."). nullopt when it is fine, else why not.
std::optional<std::string> RequestIdProblem(const std::string& requestId);

// Percent-encodes everything but unreserved characters (A-Z a-z 0-9 - . _ ~),
// so an id can stand in a URL path without becoming a query or another segment.
std::string PercentEncode(const std::string& text);

// Hex SHA-256 of the sale in `model`: the header's own fields but its fiscal
// number and time, request id and time of issue, every item and every
// payment. The same sale sent again gives the same digest.
std::string SaleDigest(const InvoiceModel& model);

struct LedgerEntry {
    enum class State : char {
        Sent = 'S',     // sent; whether the device signed it is not known (pending)
        Signed = 'F',   // signed: the device's answer below
        Refused = 'R',  // the device clearly did not sign it: the id is free again
    };
    State state = State::Sent;
    std::string digest;
    // Signed: the device's number, time and verification URL.
    std::string number, time, url;
    // Signed: the device's answer as kept, a JSON object with the members
    // invoiceNumber, sdcDateTime, totalAmount, invoiceCounter,
    // verificationUrl, journal and taxItems as the device sent them (the
    // journal only within its retention; members the device did not send
    // are left out).
    std::string answer;
    // Refused: the text the run ended with.
    std::string failure;
    std::int64_t sentAt = 0;   // when it was last sent (seconds since 1970; 0: not known)
    std::int64_t changed = 0;  // when the row last changed
};

class LedgerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RequestLedger {
public:
    // Empty path: kept in memory only. The file is opened (and created) at
    // the first lookup or record, not before.
    explicit RequestLedger(std::string path = {});
    ~RequestLedger();
    RequestLedger(const RequestLedger&) = delete;
    RequestLedger& operator=(const RequestLedger&) = delete;

    const std::string& path() const { return path_; }

    // An append-only record of an earlier version ("Requests.ledger", one
    // line per change): when it exists at opening, every promise it holds
    // (ids, digests, signed numbers) is taken over once, and the file is
    // renamed to "<name>.imported-<seconds>" so it is never read twice.
    std::string importFrom;

    // Rows unchanged for `days` are deleted, and journals kept with signed
    // rows are dropped after `journalDays`; 0 keeps them for ever. Checked
    // at opening and once a day after.
    void setRetention(int days, int journalDays);
    static constexpr int kDefaultDays = 400;
    static constexpr int kDefaultJournalDays = 92;

    // The clock of the rows' times (seconds since 1970); tests move it.
    std::function<std::int64_t()> now;

    // The record of the id. Throws LedgerError when the file cannot be read.
    std::optional<LedgerEntry> find(const std::string& reqId);

    // Each writes one row in a short transaction of its own (no other
    // instance ever waits on this one's device). Signed and Refused rows
    // are forced to disk before they return; a Sent row is not, because
    // recovery never needs it alone (the input file and the device's own
    // answer stand in). Throws LedgerError when the row cannot be written.
    void recordSent(const std::string& reqId, const std::string& digest);
    // `answerJson`: the device's answer as it came; its members listed
    // under LedgerEntry::answer are kept.
    void recordSigned(const std::string& reqId, const std::string& digest, const std::string& number,
                      const std::string& time, const std::string& url, const std::string& answerJson = {});
    void recordRefused(const std::string& reqId, const std::string& digest, const std::string& failure = {});

    // While deferring, Signed and Refused rows are written but not forced
    // to disk until Sync(): a caller that answers several invoices together
    // syncs once before any of their input files is deleted. Switching
    // deferral off syncs what is outstanding.
    void deferSyncs(bool on);
    // Forces the rows written so far to disk. Throws LedgerError.
    void Sync();
    // The rows written so far were forced to disk by a sync of the whole
    // file system the record is on.
    void syncedWithFileSystem() { unsynced_ = false; }

    // Rows in the record (counts them: for tests and figures).
    std::size_t size();
    // Deletes and trims what is past the retention now; returns the rows deleted.
    std::size_t Prune();

private:
    struct Db;
    Db& db();
    void write(const std::string& reqId, const LedgerEntry& e, const std::string& kept, const std::string& journal,
               bool sync);
    void importLedgerFile();
    void pruneIfDue();
    [[noreturn]] void fail(const std::string& what, const std::exception& e) const;

    std::string path_;
    std::unique_ptr<Db> db_;
    bool defer_ = false;
    bool unsynced_ = false;  // rows written while deferring
    int days_ = kDefaultDays;
    int journalDays_ = kDefaultJournalDays;
    std::int64_t prunedAt_ = -1;  // when the retention was last applied (this process)
};

}  // namespace kv::device
