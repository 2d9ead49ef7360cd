/*
 * Runs the HTTP host inside the window. StartUp reads the settings, starts the host and keeps it
 * only if it started. Arrivals on server threads are queued to this object's thread, where
 * RunWaitingSales runs them, with a 20 ms single-shot retry while a run is under way.
 */
#include "gui/api/uApi.h"

#include <QMetaObject>
#include <QTimer>

#include "core/api/ApiHost.h"
#include "core/app/AppContext.h"
#include "core/util/Prompter.h"

namespace kv::gui {

TApi::TApi(kv::AppContext& ctx, QObject* parent) : QObject(parent), ctx_(ctx) {
    setObjectName("Api");
    again_ = new QTimer(this);
    again_->setSingleShot(true);
    again_->setInterval(20);
    connect(again_, &QTimer::timeout, this, &TApi::RunWaitingSales);
}

TApi::~TApi() {
    // The server's threads are gone before this object is.
    if (host_) host_->Stop();
}

void TApi::StartUp() {
    const auto read = kv::api::ReadApiSettings(ctx_.settings);
    if (!read.problem.empty()) {
        ctx_.prompter.message(read.problem, MsgKind::Error);
        return;
    }
    // No section and no problem: the window goes on without the interface and says nothing.
    if (!read.settings) return;
    auto host = std::make_unique<kv::api::ApiHost>(ctx_, *read.settings);
    // Called on a server thread: the sale runs on this window's thread.
    host->setOnArrival([this] { QMetaObject::invokeMethod(this, &TApi::RunWaitingSales, Qt::QueuedConnection); });
    host->onLog = [this](const std::string& line) { ctx_.log("api: " + line); };
    if (auto problem = host->Start()) {
        ctx_.prompter.message(*problem, MsgKind::Error);
        return;
    }
    // Kept only after a successful Start, so port() reports 0 and RunWaitingSales does nothing
    // when the host did not start.
    host_ = std::move(host);
    ctx_.log("api on " + read.settings->address + ":" + std::to_string(host_->port()));
}

int TApi::port() const { return host_ ? host_->port() : 0; }

void TApi::RunWaitingSales() {
    if (!host_) return;
    try {
        // An exception is logged and does not restart the timer; the next arrival starts a new
        // run.
        if (!host_->RunWaitingJobs()) again_->start();
    } catch (const std::exception& e) {
        ctx_.log(e.what());
    }
}

}  // namespace kv::gui
