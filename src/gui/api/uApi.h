#pragma once
// The HTTP interface in the window: the same host as the service's, over
// the same context; the calls' sales run on the window's thread, between
// its other work, one device request at a time.
#include <QObject>
#include <memory>

class QTimer;

namespace kv {
class AppContext;
namespace api {
class ApiHost;
}
}  // namespace kv

namespace kv::gui {

class TApi : public QObject {
    Q_OBJECT
public:
    TApi(kv::AppContext& ctx, QObject* parent);
    ~TApi() override;

    // Starts listening when the settings have an "Api" section; a section
    // that cannot serve is told to the operator, and the window goes on
    // without the interface.
    void StartUp();
    // The port it listens on; 0 when it does not.
    int port() const;

private:
    // Runs the sales that wait; while a run is under way (the window waits
    // for the device), tried again a moment later.
    void RunWaitingSales();

    kv::AppContext& ctx_;
    std::unique_ptr<kv::api::ApiHost> host_;
    QTimer* again_ = nullptr;
};

}  // namespace kv::gui
