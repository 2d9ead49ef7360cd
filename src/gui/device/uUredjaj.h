#pragma once
// "Fiskalni uređaj" on the setup page: the device's address, token and PIN
// bound to `Bafer`, the test switches, the device search, and the logs of
// every request with the command console and the answer browser.
#include <QObject>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableView;
class QWidget;

namespace kv {
class AppContext;
namespace device {
class DeviceClient;
}
}  // namespace kv

namespace kv::gui {

class RecordBinder;

class TUredjaj : public QObject {
    Q_OBJECT
public:
    TUredjaj(kv::AppContext& ctx, RecordBinder& bafer, QWidget* page);

    // The JSON log as it stands (a pasted answer too).
    QString jsonLogText() const;

    void CBTestClick();
    void Button2Click();  // "Pošalji komandu"
    void SetRootElementClick();
    void BackRootElementClick();

signals:
    // "Test sa PURS LPFR" switched: the print tools are shown only with it.
    void testServiceChanged(bool on);
    // F2 in the JSON log: read it as an answer into the print carriers.
    void answerDataRequested();

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void buildLogs(QWidget* box);
    void showDeviceLog(const kv::device::DeviceClient& client);
    void refreshRootList();

    kv::AppContext& ctx_;
    QCheckBox *CBTest_ = nullptr, *CBVLPFR_ = nullptr;
    QComboBox *CBCommand_ = nullptr, *CBRootElement_ = nullptr;
    QLineEdit* EdComm_ = nullptr;
    QPlainTextEdit *MemoStatus_ = nullptr, *MemoJSON_ = nullptr, *MemoText_ = nullptr, *MemoRequest_ = nullptr;
    QTableView* DBGResponse_ = nullptr;
};

}  // namespace kv::gui
