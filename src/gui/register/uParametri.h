#pragma once
// "Parametri": the cash register's settings bound to `KasaBaf`, with
// "Sačuvaj" and "Odustani", and the "Test" buttons that apply the font size
// and the zoom to the window at once.
#include <QObject>

class QCheckBox;
class QWidget;

namespace kv {
class AppContext;
namespace reg {
struct RegisterScreens;
}
}  // namespace kv

namespace kv::gui {

class RecordBinder;

class TParametri : public QObject {
    Q_OBJECT
public:
    TParametri(kv::AppContext& ctx, RecordBinder& kasaBaf, QWidget* page);

    // Once the settings are in: "Veza sa serverom" is hidden while the link is on.
    void StartUp(const kv::reg::RegisterScreens& screens);

    void Button1Click();  // "Test" of FontSize
    void Button4Click();  // "Test" of Zoom

signals:
    void fontSizeTested();
    void zoomTested();

private:
    kv::AppContext& ctx_;
    QCheckBox* CbServer_ = nullptr;
};

}  // namespace kv::gui
