#pragma once
// The invoice page "Računi" of the cash register: the work date and cashier,
// the invoice header, the four article searches over the article list, the
// line fields and grid, and the command bar. A view over reg::InvoiceEntry;
// the keys F2 .. F11 and the numeric pad reach it through the main window,
// which presses the command bar's buttons.
#include <QPointer>
#include <cstdint>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QButtonGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTableView;
class QToolButton;
class QDialog;

namespace kv {
class AppContext;
namespace reg {
class InvoiceEntry;
class CodeList;
struct Record;
enum class Focus;
struct RegisterScreens;
}  // namespace reg
}  // namespace kv

namespace kv::gui {

class RecordBinder;
class TNumberEdit;
class ArticleModel;
class LinesModel;
class TPopust;
class TSpisakRacuna;
class TPartneri;
class CodeListModel;

class TRacuni : public QWidget {
    Q_OBJECT
public:
    TRacuni(kv::AppContext& ctx, RecordBinder& kasaBaf, QWidget* parent);
    ~TRacuni() override;

    // Start-up, once the settings are in. First the cashier box: the
    // register's cashiers, and unless the cashier logs in, the first of them
    // as the current one.
    void StartCashier(const kv::reg::RegisterScreens& screens);
    // Then what the settings show and lock, the search edits laid out, and
    // the year's invoices and the article list read.
    void StartUp(const kv::reg::RegisterScreens& screens);
    kv::reg::InvoiceEntry* entry() { return entry_.get(); }

    // Controls the tests and the "Kasa" page reach.
    QDateEdit* DatumRada = nullptr;
    QComboBox* DBKasir = nullptr;
    QWidget* searchPanel = nullptr;
    QLineEdit *LEBarkod = nullptr, *LESifra = nullptr, *LENaziv = nullptr, *LEOpis = nullptr;
    QLabel* LblOpis = nullptr;
    QLineEdit *DBOpis = nullptr, *DBIznos = nullptr, *DBZalihe = nullptr;
    TNumberEdit *DBKol = nullptr, *DBCijena = nullptr;
    QLabel* LblNaStanju = nullptr;

    // Command bar.
    void SBNoviRacunClick();
    void SBStornoRacClick();
    void SBPotvrdiRacunClick();
    void SBBrisiRacunClick();
    void SBPlacanjeClick();
    void SBPlacenoClick();
    void SBPrintRacunClick();
    void SBRabatClick();
    void SBKupacClick();         // F5: the partner window
    void SBKasirClick();         // F7: the login, or the cashier box
    void SBSpisakRacunaClick();  // F11: the invoice list
    // Shift+F9: the work year's unsigned invoices signed, oldest first.
    void SBNefiskalizovaniClick();
    TSpisakRacuna* spisakRacuna() const;
    TPartneri* partneri() const;
    void SBDodajStClick();
    void SBBrisiStClick();
    void SBPutaKolClick();
    void SBKolRucnoClick();
    // The hand-off with its waiting notice.
    void PrintFisk();
    // The count of confirmed invoices of the work year without a fiscal
    // number, read again (also every few seconds: another instance, the
    // input folder's road, makes and signs invoices too).
    void refreshUnsigned();
    QLabel* LblNefiskalizovani = nullptr;

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void build();
    // The payment types and partners of the header's boxes.
    void fillHeaderLists();
    void buildHeader(QWidget* box);
    void layOutSearchEdits();
    void refresh();
    void refreshLineFields();
    void focus(kv::reg::Focus f);
    // Runs `work` (which reaches the device) under the waiting notice, whose
    // second line tells how long it has waited; returns its text.
    std::string waitingForDevice(const std::function<std::string()>& work);
    QWidget* firstSearch() const;
    void headerEdited(int field, const QString& text);
    void postHeader();

    kv::AppContext& ctx_;
    RecordBinder& kasaBaf_;
    std::unique_ptr<kv::reg::InvoiceEntry> entry_;
    ArticleModel* articleModel_ = nullptr;
    LinesModel* linesModel_ = nullptr;
    QTableView *DBGridArtikli_ = nullptr, *DBGridStavkeRac_ = nullptr;
    QLineEdit *EdStatus_ = nullptr, *RacunBroj_ = nullptr, *RacunDatum_ = nullptr, *RacunStatus_ = nullptr,
              *RacunStorno_ = nullptr, *DBPFRBROJ_ = nullptr, *DBPFRTIME_ = nullptr, *DBRefDN_ = nullptr,
              *DBRefDT_ = nullptr, *DBPartnerNaziv_ = nullptr, *RacunKupac_ = nullptr, *RacunKupacOrgj_ = nullptr,
              *Popust_ = nullptr, *Operater_ = nullptr, *EdKusur_ = nullptr;
    TNumberEdit* DBPlaceno_ = nullptr;
    QComboBox *RacunNcPLopis_ = nullptr, *DBLPartnerSifra_ = nullptr;
    QLabel *LblNacPlOpis_ = nullptr, *DBUkupnoRac_ = nullptr, *DBUkupnoRac1_ = nullptr;
    QButtonGroup* RGTipRacuna_ = nullptr;
    QPointer<TPopust> popust_;
    QPointer<TSpisakRacuna> spisak_;
    QPointer<TPartneri> partneri_;
    bool refreshing_ = false;
    std::uint64_t shownArticles_ = ~std::uint64_t(0);  // version of the article list on screen
    bool preskociFilter_ = false;  // PreskociFilter: the next filter change is an arrow key's
    std::map<QLineEdit*, QLabel*> searchCaptions_;  // the search fields' and the description's captions
    static constexpr std::uint64_t kNotRead = ~std::uint64_t(0);
    std::uint64_t headerListsReadAt_ = kNotRead;  // payment types' and partners' changes when the boxes were filled
};

// "Popust": the discount cards and their discounts; "F3 obračunaj" applies
// the selected card to the current invoice.
// The discounts are edited in place; F3 and F11 press the two buttons.
class TPopust : public QWidget {
    Q_OBJECT
public:
    TPopust(kv::AppContext& ctx, kv::reg::InvoiceEntry& entry, QWidget* parent);
    ~TPopust() override;
    // Reads the cards again, keeping the card chosen before.
    void Reload();
    // Shown, in front and with the keyboard, on the cards.
    void Open();
    void SBPoveziClick();

private:
    void showDiscounts();
    const kv::reg::Record* selectedCard() const;
    kv::AppContext& ctx_;
    kv::reg::InvoiceEntry& entry_;
    QTableView *cards_ = nullptr, *discounts_ = nullptr;
    std::unique_ptr<kv::reg::CodeList> rabat_;
    CodeListModel* rabatModel_ = nullptr;
};

}  // namespace kv::gui
