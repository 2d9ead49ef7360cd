#pragma once
// "Print tools" on the setup page (shown while testing with the tax
// administration's service): the journal text, verification URL and
// receipt picture of the last answer, and "Data", which reads a pasted
// answer into them.
#include <QObject>
#include <QString>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace kv {
class AppContext;
}

namespace kv::gui {

class TPrintTools : public QObject {
    Q_OBJECT
public:
    TPrintTools(kv::AppContext& ctx, QWidget* page);

    // The answer text "Data" reads (the device page's JSON log).
    std::function<QString()> answerText;

    // "Data" (also "Read Data" on "Printer", and F2 in the JSON log).
    void BtDataClick();

private:
    void showCarriers();

    kv::AppContext& ctx_;
    QPlainTextEdit *MemoJournal_ = nullptr, *MemoURL_ = nullptr, *MemoPng_ = nullptr;
    QLabel* ImgReceipt_ = nullptr;
};

}  // namespace kv::gui
