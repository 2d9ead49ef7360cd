#pragma once
// Goods receipts: headers (`Doku` rows of kind 0), their lines and the rules
// bound to them, including price levelling documents.
//
// A levelling document (`Nivelacija` = 1) changes the selling price of the
// articles on its lines. Each line records:
//   `KolUlaz`  the quantity the new price applies to (the stock on hand),
//   `KolIzlaz` the same quantity again, so every reader of quantity in minus
//              quantity out (the per-article stock while selling) sees no
//              movement, and the stock list leaves the line out by its kind,
//   `Stopa`    the old selling price (receipt lines carry no tax rate),
//   `Cijena`   the new selling price,
//   `Iznos`    the quantity times the price difference, rounded to hundredths,
//              which the merchandise book counts as the document's value.
// Saving such a line makes the article's selling price the new price in the
// same transaction.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/register/uDMGlavni.h"
#include "core/util/Currency.h"
#include "core/util/DateTime.h"
#include "core/util/Prompter.h"

namespace kv::reg {

// Texts of the receipts page.
namespace ulaz_texts {
inline constexpr const char* kNemaIznosa = "Nema iznosa";
inline constexpr const char* kNivelacijaSaStavkama =
    "Dokument ima stavke: nivelacija se ne može uključiti ni isključiti.";
inline constexpr const char* kUkupnoUlaz = "Ukupno ulaz";
inline std::string AskDeleteLine(std::int64_t stavka) { return "Obrisati stavku " + std::to_string(stavka) + "?"; }
inline std::string AskDeleteReceipt(std::int64_t broj) {
    return "Obrisati ulaz broj " + std::to_string(broj) + " sa svim stavkama?";
}
}  // namespace ulaz_texts

// A new receipt header, not yet stored: the work year, kind 0, an empty
// description, sale, open, the work date, `now` as its save time, not a
// levelling, a new request id. Its number is taken when it is saved.
Record NewUlaz(int godina, DateTime workDate, DateTime now);

// Stores a receipt header (new ones are numbered in one immediate
// transaction). Switching `Nivelacija` on a receipt that already has lines
// is refused with a message: its lines were valued by the other rule.
// Returns false when refused.
bool SaveUlaz(TDMGlavni& dm, Record& header, Prompter& prompter);

// Deletes a receipt with its lines in one transaction. The lines of a
// levelling document give their article its old price back, unless the
// price has been changed since.
void DeleteUlaz(TDMGlavni& dm, const Record& header);

// A new line of `header`: its key, the next line number (`vStavka`, the
// last line's + 1 or 1), quantities, price and amount 0.
Record NewStavkaUlaz(TDMGlavni& dm, const Record& header);

// The article picked on the line: its name as the text and its selling price
// as the price (on a levelling line as both the old and the new price; picked
// again on its own stored line, the old price stays the one the line took).
void SetArtikl(Record& line, const Record& artikl, bool nivelacija);

// The line's amount from its price and quantity: price x (quantity in +
// quantity out), or on a levelling line quantity x (new - old price);
// formed at four decimals, then rounded to hundredths.
void RecalcIznos(Record& line, bool nivelacija);
// Setting the quantity keeps a levelling line's mirrored quantity out.
void SetKolicina(Record& line, Currency kolicina, bool nivelacija);
// The selling price of the line, to hundredths; the amount follows.
void SetCijena(Record& line, Currency cijena, bool nivelacija);

// Stores a receipt line. An amount of 0 is refused: `beep`, then "Nema
// iznosa"; the line stays as typed. A levelling line also sets its article's
// selling price, in the same transaction; a stored levelling line switched to
// another article first gives the article it held its old price back (as
// deleting it would). Returns false when refused.
bool SaveStavkaUlaz(TDMGlavni& dm, Record& line, bool nivelacija, Prompter& prompter,
                    const std::function<void()>& beep = {});

// Deletes one line; a levelling line gives the price back as DeleteUlaz does,
// by what the line stored, whatever an edit in hand shows.
void DeleteStavkaUlaz(TDMGlavni& dm, const Record& line, bool nivelacija);

// The receipts grid: the receipts of a year, edited in place one row at a
// time as a dataset edits its rows. A change of a cell goes into the row's
// edit buffer; Post (the toolbar's post, or leaving the row) stores it and
// Cancel drops it. An inserted receipt is a row of its own, numbered and
// stored only when it is posted, so nothing is stored before anything is
// typed. Rows keep their place when they are stored; the order is applied
// when the list is read and when it is set.
class ReceiptList {
public:
    enum class State { Browse, Insert, Edit };

    ReceiptList(TDMGlavni& dm, Prompter& prompter) : dm_(dm), prompter_(prompter) {}

    // Reads the receipts of `godina` in the order set; an edit in hand is
    // dropped. The current row becomes the first.
    void Load(int godina);
    int year() const { return year_; }
    // The rows in the order shown; the row in edit as it is being edited.
    const std::vector<Record>& rows() const { return rows_; }
    int current() const { return current_; }
    const Record* currentRecord() const;
    State state() const { return state_; }

    // Moves to `row`. A row being edited or inserted is stored first; when
    // that is refused (the message shown) the list stays on it: false.
    bool SetCurrent(int row);
    // A new receipt of the work date's year, first in the list and current,
    // being inserted. The row in edit is stored first (false when refused).
    bool Insert(DateTime workDate, DateTime now);
    // Sets a field of the current row from the text typed into its cell (or
    // `Nivelacija` from the check column), starting its edit. False when the
    // text is no value of the field; the row keeps what it had.
    bool Set(const std::string& field, const Value& value);
    // Stores the row being edited or inserted (a new one is numbered now).
    // True when stored or when nothing was in edit; false when refused, with
    // the row still in edit.
    bool Post();
    // Drops the edit in hand; an inserted row goes away.
    void Cancel();
    // Deletes the current receipt with its lines (the caller asks first); a
    // receipt being inserted is only dropped.
    void Delete();

    // Title-click order: "" newest first, "Field" ascending, "Field:D"
    // descending. A row in edit is stored first (false when refused).
    bool SetOrder(const std::string& order);
    const std::string& order() const { return order_; }
    // Changes whenever rows come or go or change their order.
    std::uint64_t version() const { return version_; }

private:
    void sort();

    TDMGlavni& dm_;
    Prompter& prompter_;
    int year_ = 0;
    std::vector<Record> rows_;
    int current_ = -1;
    State state_ = State::Browse;
    std::optional<Record> backup_;  // the row as it was when its edit began
    int beforeInsert_ = -1;         // the current row before an insert
    std::string order_;
    std::uint64_t version_ = 0;
};

// The article lists of the line panel: one `Artikl` list that the code
// picker orders by code and the name picker by name. Leaving a picker
// remembers the article it stood on (`ArtiklPozicija`); entering the other
// goes back to that article in the new order, so a pick in one picker stays
// current in the other.
class ArtiklPicker {
public:
    enum class Order { Sifra, Naziv };

    void Load(std::vector<Record> artikli);
    const std::vector<Record>& rows() const { return rows_; }
    Order order() const { return order_; }
    // Current row, -1 when the list is empty.
    int current() const { return current_; }
    const Record* currentRecord() const;
    void setCurrent(int row);
    // Current row by code; false (nothing moves) when there is no such code.
    bool locate(const std::string& sifra);

    void EnterCodePicker() { Enter(Order::Sifra); }
    void EnterNamePicker() { Enter(Order::Naziv); }
    void Leave();
    const std::optional<std::string>& ArtiklPozicija() const { return pozicija_; }

private:
    void Enter(Order o);
    void Sort(Order o);

    std::vector<Record> rows_;
    Order order_ = Order::Sifra;
    int current_ = -1;
    std::optional<std::string> pozicija_;
};

}  // namespace kv::reg
