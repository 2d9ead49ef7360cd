/*
 * Decides how a receipt is printed from the settings PrintUredjaj and RenderPrint, and sends the
 * text form to the POS printer. ChooseReceiptForm is the one decision table. ReceiptsNeedDrawing
 * uses it to tell whether any form will need drawing. SendTextReceipt builds the ESC/POS bytes,
 * sends them when there are any, and returns the part the window must draw.
 */
#include "core/print/ReceiptChoice.h"

#include "core/app/Settings.h"
#include "core/print/RawPrinter.h"

namespace kv::print {

ReceiptForm ChooseReceiptForm(int64_t printUredjaj, int64_t renderPrint, bool answerHasPicture) {
    if (printUredjaj == 1) return ReceiptForm::ByDevice;
    // Example: PrintUredjaj 2 with RenderPrint 1 and no picture gives Text, PrintUredjaj 3 gives
    // Report, and PrintUredjaj 4 gives None.
    if (printUredjaj != 2 && printUredjaj != 3) return ReceiptForm::None;
    switch (renderPrint) {
        case 0: return ReceiptForm::Text;
        case 1:
            if (answerHasPicture) return ReceiptForm::Picture;
            return printUredjaj == 2 ? ReceiptForm::Text : ReceiptForm::Report;
        case 2: return ReceiptForm::Report;
        default: return ReceiptForm::None;
    }
}

bool ReceiptsNeedDrawing(const SettingsRecord& Bafer) {
    switch (ChooseReceiptForm(Bafer.integer("PrintUredjaj"), Bafer.integer("RenderPrint"))) {
        // A text receipt still needs drawing when its QR code is drawn as a picture (EscLat "2").
        case ReceiptForm::Text: return ParseEscLat(Bafer.text("EscLat")) == EscLatMode::ImageQR;
        case ReceiptForm::Picture:
        case ReceiptForm::Report: return true;
        default: return false;
    }
}

std::optional<DrawnReceipt> SendTextReceipt(const SettingsRecord& Bafer, const std::string& journal,
                                            const std::string& url, const std::string& invoiceNumber,
                                            std::string* jobTitle) {
    const auto receipt = PrintESCPOS(EscPosInputFromSettings(Bafer, journal, url, invoiceNumber));
    // raw is empty when there are no init bytes and no text lines go out (the Image or Unknown
    // mode, or an empty journal), so no empty job is sent.
    if (!receipt.raw.empty()) {
        auto target = OpenRawTarget(ParsePrinterTarget(Bafer.text("PosPrinter")));
        SendESCPOS(*target, receipt);
    }
    if (jobTitle) *jobTitle = receipt.jobTitle;
    return receipt.drawn;
}

}  // namespace kv::print
