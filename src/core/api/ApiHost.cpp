/*
 * Reads the settings' "Api" section and hosts the HTTP server beside the fiscal queue. Server
 * threads look up past requests through a ledger connection of their own, serialised by a mutex,
 * and ask whether the device answers through a separate probe client whose result is reused for a
 * second. The owning thread drains the queue in RunWaitingJobs: each job fills the shared invoice
 * model, runs the fiscaliser and has its outcome turned into an HTTP reply. Replies are held in a
 * group and handed to their calls only after the ledger has been synced.
 */
#include "core/api/ApiHost.h"

#include <utility>

#include "core/api/ApiReplies.h"
#include "core/api/ApiTexts.h"
#include "core/app/AppContext.h"
#include "core/device/CurlTransport.h"
#include "core/device/DeviceClient.h"
#include "core/device/DeviceWords.h"
#include "core/inbox/KvrFile.h"
#include "core/platform/Platform.h"
#include "core/util/SafeText.h"

#ifndef KOVIRA_VERSION
// Builds that define no version report "0".
#define KOVIRA_VERSION "0"
#endif

namespace kv::api {

// With no Port, both fields stay empty and nothing listens. A Port that is not an integer in
// 0..65535, such as "70000", gives only a problem. Every other key overrides its default only when
// present; an empty Address, or a Wait of 0 or less, keeps the default.
ApiSettingsRead ReadApiSettings(const AppSettings& s) {
    ApiSettingsRead out;
    const auto port = s.optionalText("Api", "Port");
    if (!port) return out;
    ApiSettings a;
    const auto p = ParseIniInteger(*port);
    if (!p || *p < 0 || *p > 65535) {
        out.problem = "Api: Port '" + *port + "' is not a port number";
        return out;
    }
    a.port = static_cast<int>(*p);
    if (auto addr = s.optionalText("Api", "Address"); addr && !addr->empty()) a.address = *addr;
    if (auto token = s.optionalText("Api", "Token")) a.token = *token;
    if (auto wait = s.optionalInteger("Api", "Wait"); wait && *wait > 0) a.wait = std::chrono::milliseconds(*wait);
    out.settings = a;
    return out;
}

ApiHost::ApiHost(AppContext& ctx, ApiSettings settings) : ctx_(ctx) {
    record_ = std::make_unique<device::RequestLedger>(ctx.ledger().path());
    record_->setRetention(0, 0);  // pruning is the fiscal thread's
    const device::DeviceSettings device = ctx.deviceSettings();
    probeTransport_ = std::make_unique<device::CurlTransport>();
    probeTransport_->setRequestTimeoutMs(2000);
    // The lambda returns the settings copied here, so the probe keeps asking the device configured
    // when the host was built.
    probe_ = std::make_unique<device::DeviceClient>(*probeTransport_, [device] { return device; }, nullptr);

    ApiServer::Hooks hooks;
    hooks.version = KOVIRA_VERSION;
    hooks.lookup = [this](const std::string& reqId) {
        std::lock_guard lock(recordMutex_);
        return record_->find(reqId);
    };
    hooks.deviceAnswers = [this] { return deviceAnswers(); };
    // queue_ is declared before server_, so it exists when the server takes it by reference and is
    // destroyed after the server.
    server_ = std::make_unique<ApiServer>(std::move(settings), queue_, std::move(hooks));
}

// Stopping in the body ends the server's threads before the members their hooks use (record_,
// probe_) are destroyed.
ApiHost::~ApiHost() { Stop(); }

std::optional<std::string> ApiHost::Start() { return server_->start(); }

void ApiHost::Stop() { server_->stop(); }

// The mutex is held across the probe, so concurrent callers wait and reuse one answer. For
// example, calls at t, t+0.4 s and t+1.2 s send CmdAttention only at t and t+1.2 s.
bool ApiHost::deviceAnswers() {
    std::lock_guard lock(probeMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - probedAt_ >= std::chrono::seconds(1)) {
        probeAnswered_ = probe_->CmdAttention();
        probedAt_ = now;
    }
    return probeAnswered_;
}

// A sale the model refuses is answered 400 without reaching the device. A throwing run gives 500.
// Failed runs are told apart only by the exact text of their message.
Reply ApiHost::runOne(ApiJob& job) {
    auto& fisk = ctx_.fisk();
    try {
        inbox::FillInvoiceModel(job.sale, ctx_.invoice, platform::DecimalSeparator());
    } catch (const std::exception& e) {
        return ErrorReply(400, e.what());
    }
    device::FiscalOutcome outcome;
    try {
        outcome = fisk.Fiscalize();
    } catch (const std::exception& e) {
        // The device may have signed it: the record and the device tell when it is asked again.
        return ErrorReply(500, e.what());
    }
    using Kind = device::FiscalOutcome::Kind;
    switch (outcome.kind) {
        case Kind::Done: {
            std::optional<device::LedgerEntry> entry;
            try {
                // A ledger that cannot be read is treated like one without the entry.
                entry = ctx_.ledger().find(job.reqId);
            } catch (const std::exception&) {
            }
            // Without a signed entry for this id, the reply is built from the device answer the
            // fiscaliser holds.
            if (!entry || entry->state != device::LedgerEntry::State::Signed) {
                entry = device::LedgerEntry{};
                entry->number = fisk.answer().invoiceNumber;
                entry->time = fisk.answer().sdcDateTime;
                entry->url = fisk.answer().verificationUrl;
            }
            return SignedReply(job.requestId, *entry);
        }
        case Kind::Pending: return PendingReply(job.requestId, outcome.text);
        case Kind::NotStarted: return ErrorReply(503, texts::kBusy);
        case Kind::Failed: break;
    }
    if (outcome.text == device::msg::kBadRequestId) return ErrorReply(400, outcome.text);
    if (outcome.text == device::msg::kRequestIdReused) return ErrorReply(409, outcome.text);
    if (outcome.text == device::msg::kNoAttention) return ErrorReply(503, outcome.text);
    return ErrorReply(422, outcome.text, device::RefusalOfLastRun(fisk, ctx_.client1()));
}

bool ApiHost::RunWaitingJobs() {
    auto& fisk = ctx_.fisk();
    if (fisk.busy() || ctx_.watcher().busy()) return false;
    queue_.clearWake();
    auto& ledger = ctx_.ledger();
    // A call's sale gets no result file: its caller gets the reply.
    struct Hooks {
        device::Fiscalizer& f;
        device::RequestLedger& l;
        // Declared after f, so f is already bound when exchange takes the hook away. The
        // destructor puts the hook back even when a run throws.
        std::function<void()> resultStep = std::exchange(f.onResultStep, nullptr);
        Hooks(device::Fiscalizer& fi, device::RequestLedger& le) : f(fi), l(le) { l.deferSyncs(true); }
        ~Hooks() {
            f.onResultStep = std::move(resultStep);
            try {
                // Swallowed because a throw escaping a destructor would terminate the program.
                l.deferSyncs(false);
            } catch (const std::exception&) {
            }
        }
    } hooks(fisk, ledger);
    // The model's saved copy is written once, after the group: every sale
    // here is held by its caller, who asks again under its id, so the copy
    // of the last one is all worth keeping (as for a tick of files).
    device::InvoiceModel::Batch saveOnce(ctx_.invoice);

    std::vector<std::pair<std::shared_ptr<ApiJob>, Reply>> group;
    auto commit = [&] {
        // The outcomes are on disk before any call hears of them.
        try {
            ledger.Sync();
        } catch (const std::exception& e) {
            // A failed sync is only logged; the group's calls are still answered.
            if (onLog) onLog(LogSafe(e.what()));
        }
        for (auto& [job, reply] : group) queue_.complete(job, std::move(reply));
        group.clear();
    };
    auto groupStart = std::chrono::steady_clock::now();
    // The calls waiting now, and no more: calls that keep coming never keep
    // the input folder's files waiting.
    for (std::size_t left = queue_.waiting(); left > 0 && !(shouldStop && shouldStop()); --left) {
        // The queue can hold fewer jobs than were counted, for instance when close() took them
        // away, hence the null check.
        auto job = queue_.next();
        if (!job) break;
        // With kGroupWait of 5 ms and runs of 3 ms each, the second job joins at 3 ms. Before the
        // third starts, at 6 ms, the first two are committed and a new group starts.
        if (!group.empty() && std::chrono::steady_clock::now() - groupStart >= kGroupWait) commit();
        if (group.empty()) groupStart = std::chrono::steady_clock::now();
        Reply reply = runOne(*job);
        if (onLog) {
            const auto& inv = ctx_.invoice.Invoice;
            // Status 200 logs the number and time held in the invoice model's Invoice record; any
            // other status logs the status and the reply body.
            const std::string outcome =
                reply.status == 200 ? "signed " + inv.field("PFRnumber").asString() + " " + inv.field("PFRvrijeme").asString()
                                    : std::to_string(reply.status) + " " + reply.body;
            onLog(LogSafe(job->requestId + ": " + outcome));
        }
        group.emplace_back(std::move(job), std::move(reply));
    }
    // This runs even when no job ran: the ledger is synced and nothing is completed.
    commit();
    return true;
}

}  // namespace kv::api
