/*
 * Builds and wires the fiscal objects in the order they depend on each other: a transport (libcurl
 * when none is given), a waiting wrapper around it, two device clients, the request ledger, the
 * fiscalizer, the input folder watcher and the ".inp" road. Start() then reads the settings, takes
 * the instance lock by name and on the input folder, applies the optional settings and opens the
 * register database. The closures handed out capture `this`, so they read the settings as they are
 * at each call, not as they were at construction.
 */
#include "core/app/AppContext.h"

#include <algorithm>
#include <filesystem>

#include "core/app/AppTexts.h"
#include "core/device/CurlTransport.h"
#include "core/register/InpDocument.h"
#include "core/register/Login.h"
#include "core/register/RegisterScreens.h"
#include "core/register/uDMGlavni.h"
#include "core/util/Prompter.h"
#include "core/util/Utf8.h"

namespace kv {

AppContext::AppContext(std::string settingsPath, Prompter& p, std::string lockFolder, device::HttpTransport* transport)
    : settings(std::move(settingsPath), p), prompter(p), transport_(transport), lockFolder_(std::move(lockFolder)) {
    // With no transport given, the context owns a libcurl one. curl_ keeps its typed pointer so
    // ApplyOptionalSettings can set the time-out; it stays null when the caller supplies the
    // transport.
    if (!transport_) {
        auto curl = std::make_unique<device::CurlTransport>();
        curl_ = curl.get();
        ownTransport_ = std::move(curl);
        transport_ = ownTransport_.get();
    }
    // Both clients go through this one WaitingTransport, so a waiter set by setDeviceWaiter
    // applies to every device request.
    waiting_ = std::make_unique<device::WaitingTransport>(*transport_);
    // Each request reads BaseURL, Port, Token, PIN and testService through this lambda, so a
    // settings change takes effect without rebuilding the clients.
    auto view = [this] { return deviceSettings(); };
    client1_ = std::make_unique<device::DeviceClient>(*waiting_, view, &prompter);
    client2_ = std::make_unique<device::DeviceClient>(*waiting_, view, &prompter);
    const auto beside = std::filesystem::path(settings.path()).parent_path();
    ledger_ = std::make_unique<device::RequestLedger>((beside / kRequestRecordName).string());
    ledger_->importFrom = (beside / "Requests.ledger").string();
    // The run works through client1 and gets its run settings afresh on each call through the
    // lambda.
    fisk_ = std::make_unique<device::Fiscalizer>(*client1_, invoice, [this] { return runSettings(); }, ledger_.get());
    watcher_ = std::make_unique<inbox::Watcher>(
        invoice, *fisk_,
        [this] {
            const auto& b = settings.Bafer;
            return inbox::WatcherSettings{b.text("InputFolder"), b.text("OutputFolder"), b.integer("PuniOdgovor") == 1};
        },
        prompter);
    // This is set only here because the fiscalizer must exist before the watcher that takes it.
    fisk_->onResultStep = [this] { watcher_->ResultStep(); };
    // ".inp" files become the cash register's own invoices.
    inpRoad_ = std::make_unique<reg::RegisterInpRoad>([this] { return db_.get(); }, settings.KasaBaf, invoice, *fisk_,
                                                      ledger_.get(), &watcher_->FiskIzKase);
    inpRoad_->databasePath = DatabasePath();
    watcher_->inp = inpRoad_.get();
    watcher_->ledger = ledger_.get();
    watcher_->claimFolder = [this](const std::string& folder) { return ClaimInputFolder(folder); };
    // The invoice last worked on is kept beside the settings file.
    invoice.setSaveFolder(std::filesystem::path(settings.path()).parent_path().string());
    invoice.onSaveError = [this](const std::string& m) { prompter.message(m, MsgKind::Error); };
    // Does nothing when Start() has not run or the database could not be opened.
    hooks.loadCashier.push_back([this] {
        if (db_) reg::ApplyStartupCashier(settings.KasaBaf, *db_);
    });
}

AppContext::~AppContext() = default;

device::DeviceSettings AppContext::deviceSettings() const {
    const auto& b = settings.Bafer;
    return {b.text("BaseURL"), b.text("Port"), b.text("Token"), b.text("PIN"), testService};
}

device::RunSettings AppContext::runSettings() const {
    const auto& b = settings.Bafer;
    device::RunSettings r;
    r.pin = b.text("PIN");
    r.testMode = testService;
    r.latinLabels = testService || latinLabels;
    r.printUredjaj = b.integer("PrintUredjaj");
    r.renderPrint = b.integer("RenderPrint");
    r.pos5880 = b.integer("POS-58-80");
    r.oldNacPl = b.integer("OldNacPl");
    r.printGtin = b.integer("PrintGtin");
    // A negative ResendGrace is raised to 0, so -5 gives 0; a missing one gives the default.
    r.resendGraceSeconds = std::max<int64_t>(
        0, settings.optionalInteger("Global", "ResendGrace").value_or(device::RunSettings::kDefaultResendGraceSeconds));
    return r;
}

std::string AppContext::inputFolderRead() const {
    // The value is cut to the size in the InputFolder definition; with no definition of that name
    // the result is empty.
    for (const auto& d : GlobalSettingDefs())
        if (std::string(d.key) == "InputFolder") return FirstChars(settings.readValue("Global", d), static_cast<std::size_t>(d.size));
    return {};
}

AppContext::StartResult AppContext::Start() {
    settings.StartUp();
    const std::string folder = inputFolderRead();
    // The name first, in the machine's shared lock folder: instances without
    // a folder (or whose folder is not there yet) share it by name alone.
    mutexName_ = platform::InstanceMutexName(folder);
    if (!lock_.acquire(mutexName_, lockFolder_)) {
        // The lock's own error is shown when it has one, else the generic "already running" text.
        prompter.message(lock_.error().empty() ? texts::kAlreadyRunning : lock_.error(), MsgKind::Error);
        return StartResult::Refused;
    }
    // Then the folder itself, which every process that reaches it meets,
    // whatever its user or environment.
    if (!folder.empty()) {
        switch (folderLock_.acquire(folder)) {
            case platform::FolderLock::Result::Held: break;
            case platform::FolderLock::Result::Busy:
                prompter.message(texts::kAlreadyRunning, MsgKind::Error);
                return StartResult::Refused;
            case platform::FolderLock::Result::Unavailable:
                // A folder that is not there is taken when it is polled; one
                // that keeps no locks is watched as before, kept apart from
                // other instances of this machine by the name alone.
                if (std::error_code ec; std::filesystem::is_directory(folder, ec))
                    prompter.message(folderLock_.error(), MsgKind::Warning);
                break;
        }
    }
    ApplyOptionalSettings();
    OpenDatabase();
    return StartResult::Ok;
}

std::optional<std::string> AppContext::ClaimInputFolder(const std::string& folder) {
    if (folderLock_.held()) {
        // The same folder written another way is the one this process holds.
        std::error_code ec;
        // equivalent() with an error code returns false instead of throwing when either path is
        // missing.
        if (folderLock_.folder() == folder || std::filesystem::equivalent(folderLock_.folder(), folder, ec))
            return std::nullopt;
    }
    // The new lock is taken before the old one is replaced, so on Busy or Unavailable the folder
    // held so far stays held.
    platform::FolderLock next;
    switch (next.acquire(folder)) {
        case platform::FolderLock::Result::Held:
            // The folder watched before (the settings changed) is free for others.
            folderLock_ = std::move(next);
            return std::nullopt;
        case platform::FolderLock::Result::Busy:
            return std::string(texts::kAlreadyRunning) + " (" + folder + ")";
        // A folder that cannot be locked may still be watched: the result is no refusal.
        case platform::FolderLock::Result::Unavailable:
            break;
    }
    return std::nullopt;
}

void AppContext::ApplyOptionalSettings() {
    const auto days = settings.optionalInteger("Global", "RequestDays");
    const auto journalDays = settings.optionalInteger("Global", "RequestJournalDays");
    // Either value falls back to its default when it is missing from the file.
    ledger_->setRetention(static_cast<int>(days.value_or(device::RequestLedger::kDefaultDays)),
                          static_cast<int>(journalDays.value_or(device::RequestLedger::kDefaultJournalDays)));
    // A time-out of 0 or below is ignored, and so is any value when the transport is not the own
    // libcurl one.
    if (auto ms = settings.optionalInteger("Global", "DeviceTimeout"); ms && *ms > 0 && curl_)
        curl_->setRequestTimeoutMs(static_cast<long>(*ms));
}

std::string AppContext::DatabasePath() const {
    return (std::filesystem::path(settings.path()).parent_path() / reg::kDatabaseName).string();
}

void AppContext::OpenDatabase() {
    try {
        // On a throw the user is told and db_ keeps its value (null at the first start), which
        // leaves every other road working.
        db_ = std::make_unique<reg::TDMGlavni>(DatabasePath());
        // The link reads KasaBaf each time it is asked, not once here.
        db_->serverLink = [this] { return reg::ServerLinkOn(settings.KasaBaf); };
    } catch (const std::exception& e) {
        prompter.message(e.what(), MsgKind::Error);
    }
}

std::string AppContext::Caption() const { return texts::kCaptionPrefix + inputFolderRead(); }

}  // namespace kv

