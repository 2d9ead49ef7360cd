/*
 * Stateless rules for the main shell: speed-button caption text, the key-to-button mapping on the
 * receipts screen, the left positions of the search edits, and which printer pages show. Each
 * result depends only on the arguments.
 */
#include "gui/app/ShellRules.h"

namespace kv::gui {

std::string SpeedButtonCaption(const std::string& caption) {
    // The order matters: spaces become line breaks first, then underscores become spaces, so
    // "Novi_racun F2" becomes "Novi racun" over "F2".
    std::string out = caption;
    for (char& c : out)
        if (c == ' ') c = '\n';
    for (char& c : out)
        if (c == '_') c = ' ';
    return out;
}

KeyAction FormKeyDownAction(bool onKasaRacuni, ShellKey key, bool shift) {
    KeyAction a;
    // Away from the receipts screen, every key gives a default, empty action.
    if (!onKasaRacuni) return a;
    switch (key) {
        case ShellKey::Escape: a.cancelLinesEdit = true; break;
        case ShellKey::F2: a.button = shift ? "SBStornoRac" : "SBNoviRacun"; break;
        case ShellKey::F3: a.button = "SBPotvrdiRacun"; break;
        case ShellKey::F4: a.button = "SBBrisiRacun"; break;
        case ShellKey::F5: a.button = "SBKupac"; break;
        case ShellKey::F6: a.button = "SBPlacanje"; break;
        case ShellKey::F7: a.button = "SBKasir"; break;
        case ShellKey::F8: a.button = "SBPlaceno"; break;
        case ShellKey::F9: a.button = shift ? "SBNefiskalizovani" : "SBPrintRacun"; break;
        case ShellKey::F10: a.button = "SBRabat"; break;
        case ShellKey::F11: a.button = "SBSpisakRacuna"; break;
        case ShellKey::PadPlus: a.button = "SBDodajSt"; break;
        case ShellKey::PadMinus: a.button = "SBBrisiSt"; break;
        case ShellKey::PadMultiply: a.button = "SBPutaKol"; break;
        case ShellKey::PadDivide: a.button = "SBKolRucno"; break;
        case ShellKey::Other: break;
    }
    return a;
}

SearchEditLayout LayOutSearchEdits(bool barkod, int barkodWidth, bool sifra, int sifraWidth, bool naziv,
                                   int nazivWidth, bool opis, int opisWidth, bool dbOpisVisible) {
    SearchEditLayout l;
    // Edits are placed left to right with a 1-pixel gap. With barkod 100 and sifra 80, sifra goes
    // at 105 and the next edit at 186. Hidden edits keep the struct's default position.
    int left = barkod ? barkodWidth + 5 : 4;
    if (sifra) {
        l.sifra = left;
        left += sifraWidth + 1;
    }
    if (naziv) {
        l.naziv = left;
        left += nazivWidth + 1;
    }
    if (opis) {
        l.opis = left;
        left += opisWidth + 1;
    }
    if (dbOpisVisible) l.dbOpis = left;
    return l;
}

PrinterPageVisibility PrinterPageVisibilityFor(int64_t printUredjaj, int64_t renderPrint) {
    // The values follow the struct's member order; for example, printUredjaj 3 with renderPrint 2
    // gives true, false, true.
    return {printUredjaj == 2 || printUredjaj == 3, renderPrint == 0, renderPrint != 1};
}

}  // namespace kv::gui
