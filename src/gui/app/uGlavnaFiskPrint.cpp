// Printing on the main window: the test buttons and print set-up of the
// "Printer" page, the printer and font lists, and the receipt printing that
// follows a successful fiscalisation.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QPageSize>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app/AppContext.h"
#include "gui/app/uGlavnaFisk.h"
#include "core/print/ReceiptImage.h"
#include "gui/print/uReceiptPrint.h"
#include "gui/util/FormBuilders.h"
#include "core/util/Prompter.h"

namespace kv::gui {

// Lays out the five test buttons three to a row: button i goes to row i/3, column i%3, so 0–2 fill
// row 0 and 3–4 take row 1. The setup memo spans row 2 across all three columns, so a seventh
// button would land on it.
void TGlavnaFisk::buildPrintTests(QWidget* page, QVBoxLayout* column) {
    auto* box = new QGroupBox("Test", page);
    box->setObjectName("GBPrintTest");
    auto* grid = new QGridLayout(box);
    struct B {
        const char* name;
        const char* caption;
        // Each button's clicked signal is connected to this member slot.
        void (TGlavnaFisk::*click)();
    } buttons[] = {{"BtTestASCIIprint", "Test tekst print", &TGlavnaFisk::BtTestASCIIprintClick},
                   {"BtTestPNG", "Test PNG print", &TGlavnaFisk::BtTestPNGClick},
                   {"BtTestReport", "Test Report print", &TGlavnaFisk::BtTestReportClick},
                   {"BtReadData", "Read Data", &TGlavnaFisk::BtDataClick},
                   {"Button13", "Read print setup", &TGlavnaFisk::Button13Click}};
    int i = 0;
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.caption), box);
        button->setObjectName(b.name);
        connect(button, &QPushButton::clicked, this, b.click);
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

// Finds `Button10`, `Button11` and `FontName` by object name, so the pages holding them must be
// built first. Any that is missing is skipped. The printer lists are filled later through the
// `fillPrinterLists` hook.
void TGlavnaFisk::wirePrinting() {
    InstallReceiptPrinting(ctx_, this);
    if (auto* b = findChild<QToolButton*>("Button10")) connect(b, &QToolButton::clicked, this, &TGlavnaFisk::Button10Click);
    if (auto* b = findChild<QToolButton*>("Button11")) connect(b, &QToolButton::clicked, this, &TGlavnaFisk::Button11Click);
    FontName_ = findChild<QComboBox*>("FontName");
    if (FontName_) FontName_->installEventFilter(this);
    ctx_.hooks.fillPrinterLists.push_back([this] { fillPrinterLists(); });
}

// Undoes `InstallReceiptPrinting` on the same context.
void TGlavnaFisk::releasePrinting() { ReleaseReceiptPrinting(ctx_); }

// Refills both printer boxes with the installed printers and keeps the stored name. With signals
// blocked, the clear and refill report no change to anything bound to the box. A box that is not
// found is skipped.
void TGlavnaFisk::fillPrinterLists() {
    QStringList names = QPrinterInfo::availablePrinterNames();
    for (const char* name : {"CbPosPrinter", "CbA4Printer"}) {
        auto* combo = findChild<QComboBox*>(name);
        if (!combo) continue;
        // The stored name stays, installed or not ("file:" and "socket://" targets too).
        QString current = combo->currentText();
        QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(names);
        combo->setEditText(current);
    }
}

// Uses `FontName_` without a check, so `wirePrinting` must have found it; the typed font is kept
// as with the printer lists.
void TGlavnaFisk::fillFontList() {
    // Qt draws with the fonts the system offers, on screen and printer alike.
    QString current = FontName_->currentText();
    QSignalBlocker quiet(FontName_);
    FontName_->clear();
    FontName_->addItems(QFontDatabase::families());
    FontName_->setEditText(current);
}

void TGlavnaFisk::BtTestASCIIprintClick() {
    // `onPrint` may be unset, in which case the button does nothing.
    if (ctx_.fisk().onPrint) ctx_.fisk().onPrint(0);  // the held journal as a text receipt
}

void TGlavnaFisk::BtTestPNGClick() { PrintPNG(ctx_, false, this); }

void TGlavnaFisk::BtTestReportClick() { PrintQR(ctx_, false, this); }

void TGlavnaFisk::Button13Click() {
    MemoPrintSetup_->clear();
    QPrinter& printer = ReceiptPrinter(ctx_);
    // The POS printer and the receipt page are applied first, so the figures match what a receipt
    // print would use.
    SelectPrinter(printer, ctx_.settings.Bafer.text("PosPrinter"));
    SetReceiptPage(printer, ReceiptPageOf(ctx_));
    QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
    QStringList lines;
    lines << QString("%1 %2 %3 %4")
                 .arg(printer.printerName().isEmpty() ? QString("(default)") : printer.printerName())
                 .arg(page.height())
                 .arg(page.width())
                 .arg(printer.logicalDpiY());
    QSizeF mm = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
    lines << QString("%1 %2").arg(qRound(mm.height())).arg(qRound(mm.width()));
    lines << printer.pageLayout().pageSize().name();
    lines << QString::number(printer.resolution());
    // A name Qt does not know gives an empty `QPrinterInfo`, so no paper lines follow.
    QPrinterInfo info = QPrinterInfo::printerInfo(printer.printerName());
    for (const QPageSize& form : info.supportedPageSizes()) {
        QSizeF size = form.size(QPageSize::Millimeter);
        lines << QString("Paper name: %1,   Paper size: %2mm x %3mm")
                     .arg(form.name())
                     .arg(static_cast<int>(size.width()))
                     .arg(static_cast<int>(size.height()));
    }
    MemoPrintSetup_->setPlainText(lines.join("\n"));
}

// Like `Button10Click`, for the image printed under the receipt.
void TGlavnaFisk::Button10Click() { ChoosePathInto(this, PathKind::File, ctx_.settings.Bafer, "HeaderImage"); }

void TGlavnaFisk::Button11Click() { ChoosePathInto(this, PathKind::File, ctx_.settings.Bafer, "FooterImage"); }

}  // namespace kv::gui
