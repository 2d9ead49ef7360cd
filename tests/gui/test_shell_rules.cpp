// The main window's widget rules: speed-button captions, the key map of the
// invoice page, where the search edits go.
#include <QtTest>

#include "gui/app/ShellRules.h"

using namespace kv::gui;

class ShellRulesTest : public QObject {
    Q_OBJECT
private slots:
    // The first blank splits the key from the label with a line break, and underscores in the
    // label then become blanks, so "Shift+F2 Storno_račun" gives "Shift+F2\nStorno račun".
    void speedButtonCaptionsBreakAtBlanksThenShowUnderscoresAsBlanks() {
        QCOMPARE(SpeedButtonCaption("F2 Novi_račun"), std::string("F2\nNovi račun"));
        QCOMPARE(SpeedButtonCaption("Shift+F2 Storno_račun"), std::string("Shift+F2\nStorno račun"));
        QCOMPARE(SpeedButtonCaption("+ Dodaj"), std::string("+\nDodaj"));
    }

    // The first argument says whether the invoice page is shown and the third whether Shift is
    // held. Off that page even F5 and Escape do nothing, and Shift turns F2 from a new invoice
    // into a storno.
    void keysActOnlyOnTheInvoicePage() {
        QVERIFY(!FormKeyDownAction(false, ShellKey::F5, false).any());
        QVERIFY(!FormKeyDownAction(false, ShellKey::Escape, false).any());
        QCOMPARE(FormKeyDownAction(true, ShellKey::F5, false).button, std::string("SBKupac"));
        QCOMPARE(FormKeyDownAction(true, ShellKey::F2, false).button, std::string("SBNoviRacun"));
        QCOMPARE(FormKeyDownAction(true, ShellKey::F2, true).button, std::string("SBStornoRac"));
        QCOMPARE(FormKeyDownAction(true, ShellKey::PadDivide, false).button, std::string("SBKolRucno"));
        QVERIFY(FormKeyDownAction(true, ShellKey::Escape, false).cancelLinesEdit);
        QVERIFY(!FormKeyDownAction(true, ShellKey::Other, false).any());
    }

    // The first shown edit starts at 4 and each next one starts 1 past the previous edge:
    // 4+120+1=125, 125+80+1=206, 206+200+1=407, 407+150+1=558. A hidden edit gets -1.
    void searchEditsAreLaidOutFromTheLeft() {
        auto only = LayOutSearchEdits(false, 120, false, 80, true, 200, false, 150, false);
        QCOMPARE(only.naziv, 4);
        QCOMPARE(only.sifra, -1);
        auto all = LayOutSearchEdits(true, 120, true, 80, true, 200, true, 150, true);
        QCOMPARE(all.sifra, 125);
        QCOMPARE(all.naziv, 206);
        QCOMPARE(all.opis, 407);
        QCOMPARE(all.dbOpis, 558);
    }
};

QTEST_MAIN(ShellRulesTest)
#include "test_shell_rules.moc"
