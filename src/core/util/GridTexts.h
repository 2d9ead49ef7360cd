/*
 * Fixed user-facing texts of the grid tool window, kept as compile-time C strings in one
 * namespace: messages, tool bar hints, page and button captions, the two drop-down lists and two
 * help texts. The condition list holds exactly the twelve condition names that FilterCondition
 * accepts, and the joiner list starts with an empty entry, which JoinFilter treats as "replace the
 * filter box with the new condition". The remaining texts are only shown, and nothing in
 * GridTools.cpp compares against them.
 */
#pragma once
// Fixed texts of the grid tool window ("kvGrid").
namespace kv::texts::grid {

inline constexpr const char* kWindowName = "kvGrid";
// Ends in ": " so that a column's name can be appended directly after it.
inline constexpr const char* kCurrentColumn = "Tekuća kolona: ";
inline constexpr const char* kFilterInvalid = "Filter nije ispravan ili nije podržan!";
// A message prefix ending in a space; the name of what could not be created is meant to follow it.
inline constexpr const char* kCannotCreate = "Ne mogu kreirati ";
// This and the next two messages end in a space so that a file name can follow; the layout files
// they name hold the JSON text of WriteGridLayout and are read back by ReadGridLayout.
inline constexpr const char* kLayoutInvalid = "Fajl ne sadrži ispravan izgled kolona: ";
inline constexpr const char* kLayoutUnreadable = "Ne mogu pročitati fajl ";
inline constexpr const char* kLayoutUnwritable = "Ne mogu snimiti fajl ";
// Includes the leading dot, and matches the "*.dbg" pattern inside kLayoutFilter, so the two must
// be changed together.
inline constexpr const char* kLayoutExtension = ".dbg";
// A caption followed by the file pattern in parentheses, for a file chooser.
inline constexpr const char* kLayoutFilter = "Izgled kolona (*.dbg)";

// Tool bar hints, left to right.
inline constexpr const char* kSortAscending = "Sortiraj rastući";
// Hints of the tool bar buttons; the list order above follows the buttons from left to right, so a
// new button's hint belongs at its place in the row.
inline constexpr const char* kFilterValue = "Filtriraj vrijednost";
inline constexpr const char* kMarkValue = "Markiraj vrijednost";
inline constexpr const char* kMarkRow = "Markiraj tekući red";
inline constexpr const char* kMarkOff = "Isključi markiranje";
inline constexpr const char* kFitColumns = "Podesi širine kolona";
inline constexpr const char* kPrintPreview = "Print preview";
inline constexpr const char* kExport = "Export";

// Pages.
inline constexpr const char* kColumnsPage = "Columns";
// Page captions, used the same way as "Columns" above.
inline constexpr const char* kFilterPage = "Filter";
inline constexpr const char* kFindPage = "Find";

// "Columns".
inline constexpr const char* kResetColumns = "Resetuj kolone";
inline constexpr const char* kAllColumnsOn = "Uključi sve kolone";
inline constexpr const char* kAllColumnsOff = "Isključi sve kolone";
inline constexpr const char* kInvertColumns = "Obrni kolone";
inline constexpr const char* kSaveColumns = "Snimi kolone u fajl";
inline constexpr const char* kLoadColumns = "Učitaj kolone iz fajla";
// Caption shown next to the count of the grid's columns.
inline constexpr const char* kListColumns = "Broj kolona";

// "Filter" and "Find".
inline constexpr const char* kField = "Polje";
inline constexpr const char* kLabel = "Opis";
inline constexpr const char* kCondition = "Uslov";
inline constexpr const char* kValue = "Vrijednost";
// The button whose condition text FilterCondition builds from the field, condition and value, and
// which JoinFilter then joins onto the filter box text.
inline constexpr const char* kAdd = "ADD";
inline constexpr const char* kOk = "OK";
inline constexpr const char* kClear = "Clear";
// Caption of the button that switches the composed filter off.
inline constexpr const char* kDisableFilter = "Disable filter";
inline constexpr const char* kFindText = "Traži";
// Describes the rule that FindMatches applies: a leading '%' searches anywhere in the cell,
// otherwise the typed text must be a prefix, and letter case is ignored either way.
inline constexpr const char* kFindHint = "Znak % na početku je džoker za pretragu";
inline constexpr const char* kFind = "Nadji";
inline constexpr const char* kLocateRecord = "Locate record";

// The condition drop-down, in order.
inline constexpr const char* kConditions[] = {"=",  "<>", ">",     "<",    ">=",    "<=",
                                              "IN", "NOT IN", "BEGIN", "LIKE", "EMPTY", "NOT EMPTY"};
// The joiner drop-down, in order.
inline constexpr const char* kJoiners[] = {"", "AND", "OR"};

// Help beside the filter box: the general list, and the one for grids over
// an in-memory dataset.
inline constexpr const char* kHelpGeneral =
    "Podržani operatori\n"
    "\n"
    "<    less than                 Cijena < 10\n"
    ">    greater than              Cijena > 10\n"
    ">=   greater than or equal     Datum >= '01.05.2024'\n"
    "<=   less than or equal        Datum <= '2024-05-31'\n"
    "=    equal to                  Naziv = 'Mlijeko'\n"
    "<>   not equal to              Grupa <> 3\n"
    "LIKE matches a pattern         Naziv LIKE '%mlij%'\n"
    "     (% any text, _ one character; letter case does not count)\n"
    "AND  both conditions           Grupa = 3 AND Cijena > 2\n"
    "NOT  the opposite              NOT (Grupa = 3)\n"
    "OR   either condition          Grupa = 3 OR Grupa = 4\n"
    "+    addition, joined texts    Cijena + 1 > 5\n"
    "-    subtraction               Cijena - 1 < 5\n"
    "*    multiplication            Cijena * 2 > 10\n"
    "/    division                  Cijena / 2 < 3\n"
    "*    wildcard in a text        Naziv = 'Mli*'\n"
    "\n"
    "Texts and dates go in single quotes; a quote inside is doubled (O''B).\n";

// Built by joining adjacent string literals; every line ends in "\n", and the examples are lined
// up with spaces, so they stay in columns only in a fixed-width font.
inline constexpr const char* kHelpInMemory =
    "Podržani operatori i funkcije\n"
    "\n"
    "Comparisons\n"
    "=, <>, <, >, <=, >=        Cijena >= 10   Naziv = 'Mlijeko'\n"
    "BLANK                      Naziv = BLANK (no value or empty text)\n"
    "IS NULL                    Kupac IS NULL (no value)\n"
    "IS NOT NULL                Kupac IS NOT NULL\n"
    "\n"
    "Logical operators\n"
    "AND                        Grupa = 3 AND Cijena > 2\n"
    "OR                         Grupa = 3 OR Grupa = 4\n"
    "NOT                        NOT (Grupa = 3)\n"
    "\n"
    "Arithmetic operators\n"
    "+                          Cijena + 1 > 5   Ime + ' ' + Prezime = 'Ana Ban'\n"
    "-                          Datum > GetDate - 7\n"
    "*                          Cijena * 2 > 10\n"
    "/                          Cijena / 2 < 3\n"
    "\n"
    "String functions\n"
    "Upper                      Upper(Naziv) = 'MLIJEKO'\n"
    "Lower                      Lower(Naziv) = 'mlijeko'\n"
    "Substring                  Substring(Naziv, 1, 3) = 'Mli'\n"
    "Trim                       Trim(Naziv) = 'Mlijeko'\n"
    "TrimLeft                   TrimLeft(Sifra, '0') = '15'\n"
    "TrimRight                  TrimRight(Naziv) = 'Mlijeko'\n"
    "\n"
    "Date functions\n"
    "Year                       Year(Datum) = 2024\n"
    "Month                      Month(Datum) = 5\n"
    "Day                        Day(Datum) = 1\n"
    "Hour                       Hour(Vrijeme) >= 12\n"
    "Minute                     Minute(Vrijeme) = 30\n"
    "Second                     Second(Vrijeme) = 0\n"
    "GetDate                    Datum >= GetDate - 30\n"
    "Date                       Date(Vrijeme) = '01.05.2024'\n"
    "Time                       Time(Vrijeme) < '12:00'\n"
    "\n"
    "Other\n"
    "Like                       Naziv LIKE 'Mli%'  (% any text, _ one character;\n"
    "                           letter case does not count)\n"
    "In                         Grupa IN (1, 2, 5)   Grupa NOT IN (3)\n"
    "*                          Naziv = 'Mli*'  (partial comparison)\n"
    "\n"
    "Texts and dates go in single quotes; a quote inside is doubled (O''B).\n";

}  // namespace kv::texts::grid
