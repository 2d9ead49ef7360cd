#pragma once
// "Printer" on the setup page: who prints the receipt and how, the POS
// printer's set-up bound to `Bafer`, the test prints, and the receipt
// printing that follows every successful fiscalisation.
#include <QObject>

class QComboBox;
class QPlainTextEdit;
class QGroupBox;
class QVBoxLayout;
class QWidget;

namespace kv {
class AppContext;
}

namespace kv::gui {

class RecordBinder;

class TPrinter : public QObject {
    Q_OBJECT
public:
    TPrinter(kv::AppContext& ctx, RecordBinder& bafer, QWidget* page);
    ~TPrinter() override;

    // The groups that apply to the chosen printer and form, as the record holds them.
    void ShowPrintGroups();

    void PrintUredjajChange();
    void RenderPrintChange();
    void BtTestASCIIprintClick();
    void BtTestPNGClick();
    void BtTestReportClick();
    void ReadPrintSetupClick();  // "Read print setup"
    void Button10Click();        // HeaderImage chooser
    void Button11Click();        // FooterImage chooser

signals:
    // "Read Data": the JSON log read as an answer into the print carriers.
    void answerDataRequested();

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    void buildTests(QWidget* page, QVBoxLayout* column);
    void fillPrinterLists();
    void fillFontList();  // FontNameEnter

    kv::AppContext& ctx_;
    QWidget* window_;
    QGroupBox* GBSetupPOS_ = nullptr;
    QWidget *conversionGroup_ = nullptr, *qrGroup_ = nullptr, *imageWidth_ = nullptr, *fontBox_ = nullptr;
    QComboBox* FontName_ = nullptr;
    QPlainTextEdit* MemoPrintSetup_ = nullptr;
};

}  // namespace kv::gui
