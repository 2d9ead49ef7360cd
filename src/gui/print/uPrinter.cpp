/*
 * Builds the printer set-up page and wires it to the settings record and the receipt printing of
 * one context. The left column holds who prints, the tape width, the header and footer images and
 * texts, and the test buttons. The right column is the POS group, whose parts are shown or hidden
 * by PrintUredjajChange and RenderPrintChange from the record's PrintUredjaj and RenderPrint. The
 * constructor installs receipt printing for the context and the destructor releases it, so the
 * page owns that state's lifetime. Printer names are filled when the context runs its
 * fillPrinterLists hooks, and font names each time the font box takes focus.
 */
#include "gui/print/uPrinter.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "core/print/ReceiptImage.h"
#include "gui/app/RecordBinder.h"
#include "gui/app/ShellRules.h"
#include "gui/print/uReceiptPrint.h"
#include "gui/util/FormBuilders.h"

namespace kv::gui {

// window_ is the top-level window, used as parent for the file choosers and the print preview.
TPrinter::TPrinter(kv::AppContext& ctx, RecordBinder& bafer, QWidget* page)
    : QObject(page), ctx_(ctx), window_(page->window()) {
    setObjectName("Printer");
    auto* outer = new QHBoxLayout(page);
    auto* left = new QVBoxLayout();
    auto* who = new QGroupBox("Štampa računa", page);
    who->setObjectName("RGPrintUredjaj");
    // The captions number the choices 0 to 3 in the order given.
    auto* whoGroup =
        RadioGroup(who, InOrder({"0 - ne štampaj račun", "1 - štampa na uređaju", "2 - POS printer", "3 - A4 printer"}));
    bafer.bindRadioGroup(whoGroup, "PrintUredjaj");
    left->addWidget(who);

    auto* tape = new QGroupBox("Širina trake", page);
    tape->setObjectName("RGPOS5880");
    bafer.bindRadioGroup(RadioGroup(tape, InOrder({"58mm", "80mm"}), {.columns = 2}), "POS-58-80");
    left->addWidget(tape);

    auto* texts = new QGroupBox("Zaglavlje i podnožje", page);
    auto* tf = new QFormLayout(texts);
    // Each image row is a path edit bound to a record field plus a chooser button wired to the
    // given member function.
    auto imageRow = [&](const char* name, const char* caption, const char* field, const char* button,
                        void (TPrinter::*choose)()) {
        auto* row = new QWidget(texts);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        const PathEdit p = PathEditWithChooser(row, name, button);
        bafer.bindLineEdit(p.edit, field);
        connect(p.button, &QToolButton::clicked, this, choose);
        h->addWidget(p.edit);
        h->addWidget(p.button);
        tf->addRow(caption, row);
    };
    imageRow("DBHeaderImage", "HeaderImage", "HeaderImage", "Button10", &TPrinter::Button10Click);
    imageRow("DBFooterImage", "FooterImage", "FooterImage", "Button11", &TPrinter::Button11Click);
    // Header and footer texts are multi-line editors, kept short at 44 pixels.
    for (auto [name, caption, field] : {std::tuple{"DBHeaderText", "Header text", "HeaderText"},
                                        std::tuple{"DBFooterText", "Footer text", "FooterText"}}) {
        auto* m = new QPlainTextEdit(texts);
        m->setObjectName(name);
        m->setMaximumHeight(44);
        bafer.bindPlainText(m, field);
        tf->addRow(caption, m);
    }
    left->addWidget(texts);
    buildTests(page, left);
    outer->addLayout(left, 1);

    // The whole group is hidden or shown by PrintUredjajChange.
    GBSetupPOS_ = new QGroupBox("Setup POS printera", page);
    GBSetupPOS_->setObjectName("GBSetupPOS");
    auto* pos = new QGridLayout(GBSetupPOS_);
    // r is the next free grid row; combo, numbers and the direct addWidget calls all advance it,
    // so the order of calls below is the order of rows.
    int r = 0;
    // The combos are editable so a stored name not among the listed printers can be kept and
    // typed; each spans grid columns 1 to 3 beside its label.
    auto combo = [&](const char* name, const char* caption, const char* field) {
        auto* c = new QComboBox(GBSetupPOS_);
        c->setObjectName(name);
        c->setEditable(true);
        c->setMinimumWidth(220);
        bafer.bindComboText(c, field);
        pos->addWidget(new QLabel(caption, GBSetupPOS_), r, 0);
        pos->addWidget(c, r++, 1, 1, 3);
        return c;
    };
    combo("CbPosPrinter", "POS / Termal printer", "PosPrinter");
    combo("CbA4Printer", "A4 printer", "A4Printer");

    auto* render = new QGroupBox("Način štampe na POS", GBSetupPOS_);
    render->setObjectName("RGRenderPrint");
    bafer.bindRadioGroup(RadioGroup(render, InOrder({"Tekst (ESC)", "Slika (PNG)", "Report"}), {.columns = 3}),
                         "RenderPrint");
    pos->addWidget(render, r++, 0, 1, 4);

    auto* conv = new QGroupBox("Konverzija teksta", GBSetupPOS_);
    conv->setObjectName("RGEscCir");
    bafer.bindRadioGroup(RadioGroup(conv, InOrder({"Bez konverzije", "CP852", "CP855", "YUSCII", "ASCII"}), {.columns = 5}),
                         "EscCir");
    // Kept so RenderPrintChange can hide it together with the QR group and the image width.
    conversionGroup_ = conv;
    pos->addWidget(conv, r++, 0, 1, 4);
    auto* qr = new QGroupBox("Štampa QR koda", GBSetupPOS_);
    qr->setObjectName("RGEscLat");
    bafer.bindRadioGroup(RadioGroup(qr, InOrder({"Bez QR coda", "Esc/POS", "Image"}), {.columns = 3}), "EscLat");
    qrGroup_ = qr;
    pos->addWidget(qr, r++, 0, 1, 4);

    // Puts each labelled edit in its own column of the current row, advances the row once, and
    // returns the last cell so the caller can hide it. The first call below puts PaperWidth,
    // PaperLength and LeftMargin in columns 0, 1 and 2 of one row; the single-item call returns
    // the ImageWidth cell.
    auto numbers = [&](std::initializer_list<std::tuple<const char*, const char*, const char*>> items) {
        int c = 0;
        QWidget* last = nullptr;
        for (auto [name, caption, field] : items) {
            auto* cell = new QWidget(GBSetupPOS_);
            auto* h = new QHBoxLayout(cell);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(new QLabel(caption, cell));
            auto* e = NamedEdit(cell, name);
            e->setMaximumWidth(80);
            bafer.bindLineEdit(e, field);
            h->addWidget(e);
            pos->addWidget(cell, r, c++);
            last = cell;
        }
        ++r;
        return last;
    };
    numbers({{"DBPaperWidth", "Širina mm", "PaperWidth"},
             {"DBPaperLength", "Dužina mm", "PaperLength"},
             {"DBLeftMargin", "L. margin", "LeftMargin"}});
    imageWidth_ = numbers({{"DBImageWidth", "Širina slike", "ImageWidth"}});

    fontBox_ = new QWidget(GBSetupPOS_);
    {
        auto* h = new QHBoxLayout(fontBox_);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(new QLabel("Font naziv i veličina", fontBox_));
        FontName_ = new QComboBox(fontBox_);
        FontName_->setObjectName("FontName");
        FontName_->setEditable(true);
        FontName_->setMinimumWidth(180);
        bafer.bindComboText(FontName_, "FontName");
        // The filter fills the font list on focus rather than here; see eventFilter.
        FontName_->installEventFilter(this);
        auto* size = NamedEdit(fontBox_, "DBFontSize");
        size->setMaximumWidth(50);
        bafer.bindLineEdit(size, "FontSize");
        h->addWidget(FontName_);
        h->addWidget(size);
        h->addStretch();
    }
    pos->addWidget(fontBox_, r++, 0, 1, 4);
    numbers({{"DBEscInit", "EscInit", "EscInit"}, {"DBEscCut", "EscCut", "EscCut"}});
    numbers({{"DBEscFF", "EscFF", "EscFF"}, {"DBEscLF", "EscLF", "EscLF"}, {"DBEscCR", "EscCR", "EscCR"}});
    // An empty stretching row after the last keeps the rows packed at the top.
    pos->setRowStretch(r, 1);
    outer->addWidget(GBSetupPOS_, 1);

    // Only the two fields that decide visibility are acted on; changes to any other field leave
    // the groups as they are.
    connect(&bafer, &RecordBinder::fieldChanged, this, [this](const QString& f) {
        // A cancelled edit ("Odustani", Esc) changes the whole record back.
        if (f == "PrintUredjaj" || f.isEmpty()) PrintUredjajChange();
        if (f == "RenderPrint" || f.isEmpty()) RenderPrintChange();
    });

    // Replaces this context's receipt printing state and sets its onAnswerStored and onPrint
    // handlers, with window_ as parent for the previews.
    InstallReceiptPrinting(ctx_, window_);
    // Appended, so each run of the context's fillPrinterLists hooks refreshes both printer combos.
    ctx_.hooks.fillPrinterLists.push_back([this] { fillPrinterLists(); });
}

// Drops the context's receipt printing state (shared printer and pictures) together with the page.
TPrinter::~TPrinter() { ReleaseReceiptPrinting(ctx_); }

void TPrinter::buildTests(QWidget* page, QVBoxLayout* column) {
    auto* box = new QGroupBox("Test", page);
    box->setObjectName("GBPrintTest");
    auto* grid = new QGridLayout(box);
    // A null click leaves the button only emitting answerDataRequested, so the reading is done by
    // whatever is connected to that signal.
    struct B {
        const char* name;
        const char* caption;
        void (TPrinter::*click)();
    } buttons[] = {{"BtTestASCIIprint", "Test tekst print", &TPrinter::BtTestASCIIprintClick},
                   {"BtTestPNG", "Test PNG print", &TPrinter::BtTestPNGClick},
                   {"BtTestReport", "Test Report print", &TPrinter::BtTestReportClick},
                   {"BtReadData", "Read Data", nullptr},
                   {"Button13", "Read print setup", &TPrinter::ReadPrintSetupClick}};
    int i = 0;
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.caption), box);
        button->setObjectName(b.name);
        if (b.click)
            connect(button, &QPushButton::clicked, this, b.click);
        else
            connect(button, &QPushButton::clicked, this, &TPrinter::answerDataRequested);
        // Five buttons in rows of three: index 3 lands at row 1, column 0 and index 4 at row 1,
        // column 1; the memo takes row 2 across all three columns.
        grid->addWidget(button, i / 3, i % 3);
        ++i;
    }
    MemoPrintSetup_ = new QPlainTextEdit(box);
    MemoPrintSetup_->setObjectName("MemoPrintSetup");
    MemoPrintSetup_->setReadOnly(true);
    MemoPrintSetup_->setMaximumHeight(80);
    grid->addWidget(MemoPrintSetup_, 2, 0, 1, 3);
    column->addWidget(box);
    column->addStretch();
}

// Both handlers run so the page matches a record loaded or changed without a fieldChanged signal.
void TPrinter::ShowPrintGroups() {
    PrintUredjajChange();
    RenderPrintChange();
}

// Both fields are read because PrinterPageVisibilityFor decides from the pair; only its posSetup
// flag is used here.
void TPrinter::PrintUredjajChange() {
    auto v = PrinterPageVisibilityFor(ctx_.settings.Bafer.integer("PrintUredjaj"),
                                      ctx_.settings.Bafer.integer("RenderPrint"));
    GBSetupPOS_->setVisible(v.posSetup);
}

void TPrinter::RenderPrintChange() {
    auto v = PrinterPageVisibilityFor(ctx_.settings.Bafer.integer("PrintUredjaj"),
                                      ctx_.settings.Bafer.integer("RenderPrint"));
    // One flag rules the conversion group, the QR group and the image width; the font row has its
    // own.
    conversionGroup_->setVisible(v.conversion);
    qrGroup_->setVisible(v.conversion);
    imageWidth_->setVisible(v.conversion);
    fontBox_->setVisible(v.font);
}

bool TPrinter::eventFilter(QObject* obj, QEvent* e) {
    // Refilled on every focus-in; the base filter's result is returned, so the event still reaches
    // the combo.
    if (obj == FontName_ && e->type() == QEvent::FocusIn) fillFontList();
    return QObject::eventFilter(obj, e);
}

void TPrinter::fillPrinterLists() {
    QStringList names = QPrinterInfo::availablePrinterNames();
    for (const char* name : {"CbPosPrinter", "CbA4Printer"}) {
        auto* combo = GBSetupPOS_->findChild<QComboBox*>(name);
        if (!combo) continue;
        // The stored name stays, installed or not ("file:" and "socket://" targets too).
        QString current = combo->currentText();
        // The blocker keeps clear and addItems from emitting change signals to the binding;
        // setEditText then restores the text held before.
        QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(names);
        combo->setEditText(current);
    }
}

void TPrinter::fillFontList() {
    // Qt draws with the fonts the system offers, on screen and printer alike.
    QString current = FontName_->currentText();
    QSignalBlocker quiet(FontName_);
    FontName_->clear();
    FontName_->addItems(QFontDatabase::families());
    FontName_->setEditText(current);
}

void TPrinter::BtTestASCIIprintClick() {
    // Does nothing when onPrint is unset; renderPrint 0 goes through the same form choice as a
    // dispatched print.
    if (ctx_.fisk().onPrint) ctx_.fisk().onPrint(0);  // the held journal as a text receipt
}

// With print false, PrintPNG shows a preview unless the picture needs more than one page, in which
// case it prints at once.
void TPrinter::BtTestPNGClick() { PrintPNG(ctx_, false, window_); }

// Any failure of the report print is shown to the operator by PrintQR rather than thrown.
void TPrinter::BtTestReportClick() { PrintQR(ctx_, false, window_); }

// Works on the shared receipt printer, so the PosPrinter selection and receipt page set here stay
// for later prints; if PosPrinter is not an installed queue, the printer keeps the name it had.
void TPrinter::ReadPrintSetupClick() {
    MemoPrintSetup_->clear();
    QPrinter& printer = ReceiptPrinter(ctx_);
    SelectPrinter(printer, ctx_.settings.Bafer.text("PosPrinter"));
    SetReceiptPage(printer, ReceiptPageOf(ctx_));
    // Pixel sizes follow from millimetres and resolution: 80 mm wide at 600 dpi gives about 80 /
    // 25.4 × 600 ≈ 1890 pixels.
    QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
    QStringList lines;
    // First line: printer name, full page height and width in device pixels, and the vertical
    // logical dpi.
    lines << QString("%1 %2 %3 %4")
                 .arg(printer.printerName().isEmpty() ? QString("(default)") : printer.printerName())
                 .arg(page.height())
                 .arg(page.width())
                 .arg(printer.logicalDpiY());
    QSizeF mm = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
    lines << QString("%1 %2").arg(qRound(mm.height())).arg(qRound(mm.width()));
    lines << printer.pageLayout().pageSize().name();
    lines << QString::number(printer.resolution());
    QPrinterInfo info = QPrinterInfo::printerInfo(printer.printerName());
    // One line per paper size the driver reports, width before height, each truncated to whole
    // millimetres.
    for (const QPageSize& form : info.supportedPageSizes()) {
        QSizeF size = form.size(QPageSize::Millimeter);
        lines << QString("Paper name: %1,   Paper size: %2mm x %3mm")
                     .arg(form.name())
                     .arg(static_cast<int>(size.width()))
                     .arg(static_cast<int>(size.height()));
    }
    MemoPrintSetup_->setPlainText(lines.join("\n"));
}

// The choice is saved with "Sačuvaj".
void TPrinter::Button10Click() { ChoosePathInto(window_, PathKind::File, ctx_.settings.Bafer, "HeaderImage"); }

// Writes the chosen file into FooterImage of the settings record, as Button10Click does for
// HeaderImage.
void TPrinter::Button11Click() { ChoosePathInto(window_, PathKind::File, ctx_.settings.Bafer, "FooterImage"); }

}  // namespace kv::gui
