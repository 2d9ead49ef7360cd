#pragma once
// "Zadnji račun": the fiscal invoice being sent or last sent, editable by
// hand (header, items, payments), the device's tax items and totals, and
// "Fiskalizuj".
#include <QObject>

class QLabel;
class QTableView;
class QWidget;

namespace kv {
class AppContext;
}

namespace kv::gui {

class RecordBinder;

class TZadnjiRacun : public QObject {
    Q_OBJECT
public:
    TZadnjiRacun(kv::AppContext& ctx, QWidget* page);

    void BtFiskalizujClick();
    void BtNewIdClick();
    void Button3Click();  // "Now"

    // The outcome of the last run (FiskGreska with the device's own words).
    void showFailure();

private:
    void showTotals();

    kv::AppContext& ctx_;
    RecordBinder* invoiceBinder_ = nullptr;
    RecordBinder* paymentBinder_ = nullptr;
    QTableView *DBGItems_ = nullptr, *DBGPayment_ = nullptr, *DBGTaxItems_ = nullptr;
    QLabel *LblUkupnoRacun_ = nullptr, *LblUkupnoPlaceno_ = nullptr, *LblPovrat_ = nullptr, *LblPorez_ = nullptr,
           *LblFiskGreska_ = nullptr;
};

}  // namespace kv::gui
