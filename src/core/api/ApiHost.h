#pragma once
// The HTTP interface inside a running Kovira: the settings' "Api" section,
// the server, and the fiscal queue drained on the thread that owns the
// invoice model (the service's loop, or the window's). The service and the
// window start the same host over the same context.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/api/ApiQueue.h"
#include "core/api/ApiServer.h"

namespace kv {
class AppContext;
class AppSettings;
namespace device {
class RequestLedger;
class DeviceClient;
class CurlTransport;
}  // namespace device
}  // namespace kv

namespace kv::api {

// The section "Api": `Port` (0: any free port), `Address` (127.0.0.1 when
// missing), `Token`, and `Wait` (milliseconds a call waits for its sale
// before it is answered 202; 10000 when missing). Without the section, or
// without a `Port` in it, nothing listens: `settings` stays empty.
struct ApiSettingsRead {
    std::optional<ApiSettings> settings;
    std::string problem;  // a section that cannot be used: why
};
ApiSettingsRead ReadApiSettings(const AppSettings& settings);

class ApiHost {
public:
    ApiHost(AppContext& ctx, ApiSettings settings);
    ~ApiHost();
    ApiHost(const ApiHost&) = delete;
    ApiHost& operator=(const ApiHost&) = delete;

    // Binds and listens: nullopt when it does, else one line why not.
    std::optional<std::string> Start();
    // Calls still waiting are answered (ask again) and the server stops.
    void Stop();
    int port() const { return server_->port(); }

    // On the thread that owns the model: runs the sales waiting now, in
    // arrival order, each through the fiscalisation run as a keyed file's
    // (no result file), and answers their calls once their outcomes are on
    // disk (a group at a time). False, with nothing done, while a run is
    // under way (a nested call from the window's wait for the device).
    bool RunWaitingJobs();
    // Whether calls wait for the fiscal thread.
    bool waiting() const { return queue_.waiting() > 0; }
    // Readable while calls may wait (for the service's sleep).
    int wakeFd() const { return queue_.wakeFd(); }
    // Told on a server thread when a call's sale was queued.
    void setOnArrival(std::function<void()> fn) { queue_.onArrival = std::move(fn); }
    // Checked between two sales: a service being stopped finishes the sale
    // in hand only (the calls still waiting are answered when it stops).
    std::function<bool()> shouldStop;
    // One line per sale run (its outcome); on the owning thread.
    std::function<void(const std::string& line)> onLog;

    // Answers are made durable together: a group closes after this long
    // (or when no call waits).
    static constexpr std::chrono::milliseconds kGroupWait{5};

private:
    Reply runOne(ApiJob& job);
    bool deviceAnswers();

    AppContext& ctx_;
    ApiQueue queue_;
    std::unique_ptr<ApiServer> server_;
    // The server's threads read the request record through a connection of
    // their own, one at a time.
    std::mutex recordMutex_;
    std::unique_ptr<device::RequestLedger> record_;
    // And ask the device whether it answers through their own client, at
    // most once a second.
    std::mutex probeMutex_;
    std::unique_ptr<device::CurlTransport> probeTransport_;
    std::unique_ptr<device::DeviceClient> probe_;
    std::chrono::steady_clock::time_point probedAt_{};
    bool probeAnswered_ = false;
};

}  // namespace kv::api
