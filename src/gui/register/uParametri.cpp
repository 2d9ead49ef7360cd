/*
 * Builds the register's parameters form on the given page. Each edit, checkbox and the stock radio
 * group is bound by field name through the binder, so values are shown from the record and edits
 * go back into it. Save posts the settings' KasaBaf record only while it is being edited, and
 * Cancel discards its pending edits. The two "Test" buttons only emit fontSizeTested or
 * zoomTested, so whatever listens can apply the typed value to the window at once. StartUp, run
 * once the settings are in, can hide the server checkbox.
 */
#include "gui/register/uParametri.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "core/app/AppContext.h"
#include "core/register/RegisterScreens.h"
#include "gui/app/RecordBinder.h"
#include "gui/util/FormBuilders.h"

namespace kv::gui {

TParametri::TParametri(kv::AppContext& ctx, RecordBinder& kasaBaf, QWidget* page) : QObject(page), ctx_(ctx) {
    setObjectName("Parametri");
    auto* outer = new QHBoxLayout(page);
    auto* box = new QGroupBox("Parametri kase", page);
    auto* form = new QFormLayout(box);
    // Makes a bound edit no wider than 200 px. Its caption becomes the accessible name because the
    // visible label belongs to the form row. The caller adds the row.
    auto line = [&](const char* name, const char* caption, const char* field) {
        auto* e = NamedEdit(box, name);
        e->setMaximumWidth(200);
        e->setAccessibleName(caption);
        kasaBaf.bindLineEdit(e, field);
        return e;
    };
    // Unlike line, this adds its own form row, with the caption as the checkbox text.
    auto check = [&](const char* name, const char* caption, const char* field) {
        auto* c = new QCheckBox(caption, box);
        c->setObjectName(name);
        kasaBaf.bindCheckBox(c, field);
        form->addRow(c);
        return c;
    };
    form->addRow("Način plaćanja", line("DBNacPl", "Način plaćanja", "NacPl"));
    // A value with a "Test" button that applies it to the window at once.
    auto testRow = [&](const char* name, const char* caption, const char* field, const char* button,
                       void (TParametri::*apply)()) {
        auto* row = new QWidget(box);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(line(name, caption, field));
        auto* test = new QPushButton("Test", row);
        test->setObjectName(button);
        connect(test, &QPushButton::clicked, this, apply);
        h->addWidget(test);
        form->addRow(caption, row);
    };
    testRow("DBKasaFontSize", "FontSize", "FontSize", "Button1", &TParametri::Button1Click);
    check("DBAutoStart", "Pokreni kasu kod start-a", "AutoStart");
    check("DBBarkod", "Unos barkoda", "Barkod");
    check("DBSifra", "Unos šifre", "Sifra");
    check("DBNaziv", "Pretraga po nazivu", "Naziv");
    check("DBFilterNaziv", "Pretraga filter po nazivu i šifri", "FilterNaziv");
    check("DBSkener", "Skener barkoda (sken odmah upisuje stavku)", "Skener");
    auto* stock = new QGroupBox("Zalihe", box);
    stock->setObjectName("RGZalihe");
    // The three options sit in three columns, and the group is bound to the Zalihe field as one
    // value.
    kasaBaf.bindRadioGroup(
        RadioGroup(stock, InOrder({"Nema kontrole", "Informativno", "Kontrola zaliha"}), {.columns = 3}), "Zalihe");
    form->addRow(stock);
    testRow("DBZoom", "Zoom", "Zoom", "Button4", &TParametri::Button4Click);
    // Kept so StartUp can hide it when the screens do not show the server switch.
    CbServer_ = check("DBServer", "Veza sa serverom", "Server");
    form->addRow("Adresa servera", line("DBServerAdress", "Adresa servera", "ServerAdress"));
    form->addRow("Skladište šifra na serveru", line("DBSkladiste", "Skladište šifra na serveru", "Skladiste"));
    form->addRow("Kasa šifra na serveru", line("DBKasaSifra", "Kasa šifra na serveru", "KasaSifra"));
    check("DBLoginUser", "Obavezan login", "LoginUser");

    auto* buttons = new QHBoxLayout();
    auto* save = new QPushButton("Sačuvaj", box);
    save->setObjectName("BtSacuvajKasa");
    auto* cancel = new QPushButton("Odustani", box);
    cancel->setObjectName("BtOdustaniKasa");
    // Posting only while editing means an unchanged record is never posted.
    connect(save, &QPushButton::clicked, this, [this] {
        if (ctx_.settings.KasaBaf.isEditing()) ctx_.settings.KasaBaf.post();
    });
    // Cancel is called whether or not an edit is in progress.
    connect(cancel, &QPushButton::clicked, this, [this] { ctx_.settings.KasaBaf.cancel(); });
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch();
    form->addRow(buttons);
    // The box is capped at 560 px and kept at the top. The trailing stretch holds it at the left
    // of a wide page.
    box->setMaximumWidth(560);
    outer->addWidget(box, 0, Qt::AlignTop);
    outer->addStretch();
}

// Only hides the checkbox. Its binding stays in place.
void TParametri::StartUp(const kv::reg::RegisterScreens& screens) {
    if (!screens.serverSwitchShown) CbServer_->hide();
}

// Emits only; the listener reads the new FontSize and applies it.
void TParametri::Button1Click() { emit fontSizeTested(); }

// Emits only; the listener applies the new Zoom.
void TParametri::Button4Click() { emit zoomTested(); }

}  // namespace kv::gui
