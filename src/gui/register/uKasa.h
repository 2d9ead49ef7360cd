#pragma once
// "Kasa": the cash register's own pages under the page control `PgCtrKasa`
// ("Računi", "Ulazi", "Šifarnici", "Parametri", "Pregledi", "Import",
// "Server"), built here and started once the settings are in.
#include <QObject>

class QTabWidget;
class QWidget;

namespace kv {
class AppContext;
}

namespace kv::gui {

class RecordBinder;
class TRacuni;
class TUlazi;
class TSifarnici;
class TParametri;
class TPregledi;

class TKasa : public QObject {
    Q_OBJECT
public:
    TKasa(kv::AppContext& ctx, RecordBinder& kasaBaf, QWidget* page);

    // Once the settings are in: the cashier, the code lists, what the
    // server's link locks, the stock display and the search edits, the work
    // year's invoices.
    void StartUp();

    // On showing the "Kasa" page: "Računi" in front, the focus on the work date.
    void TabKasaShow();
    // On showing "Šifarnici": its "Artikli" page in front.
    void TabSifarniciShow();

    // "Računi" is the page in front (its keys act only then).
    bool racuniShown() const;

    TRacuni* racuni() { return racuni_; }
    TParametri* parametri() { return parametri_; }
    // "Pregledi"; null without the register's database.
    TPregledi* pregledi() { return pregledi_; }

private:
    QWidget* addPage(QTabWidget* tabs, const char* name, const QString& caption);
    void buildGoodsPages();

    kv::AppContext& ctx_;
    QTabWidget *PgCtrKasa_ = nullptr, *PgCtrSifarnici_ = nullptr;
    QWidget *TabRacuni_ = nullptr, *TabUlazi_ = nullptr, *TabSifarnici_ = nullptr, *TabParametriKase_ = nullptr,
            *KasaPregled_ = nullptr, *TabImport_ = nullptr, *TabArtikli_ = nullptr;
    TRacuni* racuni_ = nullptr;
    TSifarnici* sifarnici_ = nullptr;
    TParametri* parametri_ = nullptr;
    TPregledi* pregledi_ = nullptr;
};

}  // namespace kv::gui
