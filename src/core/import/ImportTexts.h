#pragma once
// Fixed texts of the article import from a spreadsheet, exactly as the shop
// sees them on the "Import" tab, in its log and in its messages.
#include <string>

namespace kv::import::texts {

// The instruction memo, line by line.
inline constexpr const char* kInstructions[] = {
    "UPUTSTVO:",
    "Podržan je excel fajl u xls formatu (Office 97-2003)",
    "Naziv sheet-a mora biti ARTIKLI",
    "",
    "Kolone moraju imati sledeće nazive:",
    "SIFRA (text)",
    "NAZIV (text)",
    "GRUPA (text)",
    "TARIFA (za pdv obveznike su E=17%,K=0, za neregistrovane A=0)",
    "CIJENA (numerik sa dvije decimale)",
    "BARKOD (text)",
};

inline constexpr const char* kSheetName = "ARTIKLI";
inline constexpr const char* kAskImport = "Importovati artikle?";
inline constexpr const char* kDone = "Import završen!";

inline std::string NoColumn(const std::string& column) { return "Nema polja " + column + " u fajlu"; }
// A row whose article could not be posted: the code and the reason, joined
// as they stand.
inline std::string RowError(const std::string& sifra, const std::string& reason) { return "Sifra " + sifra + reason; }

// Reasons of a row that is logged and not written.
inline std::string UnknownTariff(const std::string& tarifa) { return "Tarifa " + tarifa + " ne postoji."; }
inline std::string TooLong(const std::string& column, std::size_t chars) {
    return "Polje " + column + " ima više od " + std::to_string(chars) + " znakova.";
}

// The import stopped: a price that is no number, a cancel, the database.
inline std::string PriceNotNumber(std::size_t row, const std::string& sifra, const std::string& text) {
    return "Red " + std::to_string(row) + ", šifra " + sifra + ": CIJENA \"" + text + "\" nije broj.";
}
inline std::string Cancelled(std::size_t lastRow) {
    return "Import prekinut nakon reda " + std::to_string(lastRow) + ".";
}
inline std::string StoppedAt(std::size_t row, const std::string& reason) {
    return "Import prekinut u redu " + std::to_string(row) + ": " + reason;
}

// The progress dialog.
inline constexpr const char* kProgressCaption = "Import...";
inline std::string ProgressLine(std::size_t done, std::size_t total) {
    return "Red " + std::to_string(done) + " od " + std::to_string(total);
}

// Reading the file. Each is said of the file: "Fajl \"name\" " + predicate.
inline constexpr const char* kNotXls = "nije excel fajl u xls formatu (Office 97-2003).";
inline constexpr const char* kDamaged = "je oštećen ili nepotpun.";
inline constexpr const char* kPassword = "je zaštićen lozinkom.";
inline constexpr const char* kTooLarge = "je prevelik za import.";
inline constexpr const char* kTooManyCells = "navodi više redova ili kolona nego što xls format dozvoljava.";
inline constexpr const char* kUnreadable =
    "sadrži zapis koji se ne može pročitati (na primjer ćeliju dužu od 16.000 znakova).";
inline constexpr const char* kCannotOpen = "se ne može otvoriti.";
inline constexpr const char* kNoMemory = "se ne može pročitati: nema dovoljno memorije.";
inline std::string NoSheet(const std::string& sheet) { return "nema sheet " + sheet + "."; }
inline constexpr const char* kNoReader = "Nije izabran driver za čitanje xls fajlova.";

}  // namespace kv::import::texts
