/*
 * Builds a receipt from the settings record and the fiscal device's journal.
 * EscPosInputFromSettings gathers the inputs, SplitJournal cuts the journal into lines, and
 * PrintESCPOS then does one of two things: it appends every line as converted text blocks, with
 * the QR blocks of QrCommandBlocks in front of the last line, or, in the Image mode, it leaves the
 * lines to a DrawnReceipt that PlaceDrawnReceipt lays out. Only SendESCPOS reaches a printer,
 * sending the finished bytes as one job. EscPosRaster separately turns a one-bit picture into
 * raster commands.
 */
#include "core/print/EscPosReceipt.h"

#include <algorithm>
#include <stdexcept>

#include "core/app/Settings.h"
#include "core/print/AsciiPrint.h"
#include "core/print/RawPrinter.h"

namespace kv::print {

// Only exact texts match: " 1" or "01" give Unknown, and for Unknown PrintESCPOS emits nothing but
// the init bytes.
EscLatMode ParseEscLat(std::string_view stored) {
    if (stored == "0") return EscLatMode::BezQR;
    if (stored == "1") return EscLatMode::EscPosQR;
    if (stored == "2") return EscLatMode::ImageQR;
    return EscLatMode::Unknown;
}

EscPosInput EscPosInputFromSettings(const SettingsRecord& Bafer, std::string journal, std::string url,
                                    std::string invoiceNumber) {
    EscPosInput in;
    in.journal = std::move(journal);
    in.url = std::move(url);
    in.invoiceNumber = std::move(invoiceNumber);
    in.escInit = Bafer.text("EscInit");
    in.escCir = ParseKonverzija(Bafer.text("EscCir"));
    in.escLat = ParseEscLat(Bafer.text("EscLat"));
    in.imageWidth = static_cast<int>(Bafer.integer("ImageWidth"));
    in.fontName = Bafer.text("FontName");
    in.fontSize = static_cast<int>(Bafer.integer("FontSize"));
    return in;
}

// Example: "a\r\nb\n\nc" gives "a", "b", "", "c", so the empty line between two LFs is kept; "x\n"
// gives only "x" because start then equals the size.
std::vector<std::string> SplitJournal(std::string_view journal) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i] != '\r' && journal[i] != '\n') continue;
        lines.emplace_back(journal.substr(start, i - start));
        // A CR directly followed by LF counts as one break; stepping past the LF keeps it from
        // closing an extra empty line.
        if (journal[i] == '\r' && i + 1 < journal.size() && journal[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < journal.size()) lines.emplace_back(journal.substr(start));
    return lines;
}

std::string QrCommandBlocks(std::string_view url) {
    // The store block is GS ( k, two length bytes, "1 P 0" and the URL, which makes URL + 8 bytes.
    // With its zero byte it must fit in kMaxBlockBytes, so the URL can have at most 8183 bytes.
    if (url.size() > kMaxBlockBytes - 1 - 8)
        throw std::length_error("A verification URL of " + std::to_string(url.size()) +
                                " bytes is too long for the printer's QR command");
    const std::size_t stored = url.size() + 3;  // the URL plus "1 P 0"
    std::string store = "\x1D\x28\x6B";
    // The length goes low byte first: a 100-byte URL stores 103, sent as 0x67 then 0x00.
    store.push_back(static_cast<char>(stored & 0xFF));
    store.push_back(static_cast<char>(stored >> 8));
    store += "\x31\x50\x30";
    store += url;
    using namespace std::string_view_literals;
    return CommandBlock("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00"sv)  // model 2
           + CommandBlock("\x1D\x28\x6B\x03\x00\x31\x43\x03"sv)   // module of 3 dots
           + CommandBlock("\x1D\x28\x6B\x03\x00\x31\x45\x30"sv)   // error correction L
           + CommandBlock(store)                                 // the data
           + CommandBlock("\x1D\x28\x6B\x03\x00\x31\x51\x30"sv);  // print it
}

DrawnPlacement PlaceDrawnReceipt(const DrawnReceipt& receipt, int lineHeight, int lastLineWidth) {
    DrawnPlacement p;
    const int n = static_cast<int>(receipt.lines.size());
    for (int i = 0; i < n; ++i) {
        int y = lineHeight * i;
        // The picture goes only before the last line, and with no lines nothing is placed. Every
        // earlier line keeps lineHeight * i.
        if (i == n - 1 && receipt.hasQr) {
            p.hasQr = true;
            p.qrSide = receipt.qrSide;
            p.qrTop = y;
            // Example: with lineHeight 20, three lines, qrSide 181 and lastLineWidth 300, the
            // lines sit at 0 and 20 and the QR at top 40, left 59. The last line then sits at 40 +
            // 181 + 10 = 231.
            p.qrLeft = (lastLineWidth - receipt.qrSide) / 2;  // C++ division truncates toward zero
            y += receipt.qrSide + DrawnReceipt::kGapBelowQr;
        }
        p.lineY.push_back(y);
    }
    return p;
}

EscPosReceipt PrintESCPOS(const EscPosInput& input, const std::string& ansiCodePage) {
    EscPosReceipt r;
    r.mode = input.escLat;
    r.jobTitle = "Racun " + input.invoiceNumber;
    if (!input.escInit.empty()) {
        // Init bytes are commands: they go exactly as written, never converted.
        r.raw += CommandBlock(KonvKod(input.escInit));
    }

    const std::vector<std::string> lines = SplitJournal(input.journal);
    // The Image mode returns before any text is converted: raw holds only the init bytes, and the
    // lines reach the window in UTF-8.
    if (r.mode == EscLatMode::ImageQR) {
        DrawnReceipt d;
        d.lines = lines;
        d.hasQr = !lines.empty();
        d.url = input.url;
        d.qrSide = input.imageWidth;
        d.fontName = input.fontName;
        d.fontSize = input.fontSize;
        r.drawn = std::move(d);
        return r;
    }
    // In the Unknown mode the receipt is only the init bytes.
    if (r.mode != EscLatMode::BezQR && r.mode != EscLatMode::EscPosQR) return r;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The QR blocks go in front of the last line, so a one-line journal gets the QR first and
        // then its line.
        if (i + 1 == lines.size() && r.mode == EscLatMode::EscPosQR) r.raw += QrCommandBlocks(input.url);
        r.raw += TextPrint(lines[i], input.escCir, true, ansiCodePage);
    }
    return r;
}

void SendESCPOS(RawPrinter& printer, const EscPosReceipt& receipt) {
    SendRawJob(printer, receipt.jobTitle, receipt.raw);
}

std::string EscPosRaster(const std::vector<std::uint8_t>& bits, int width, int height) {
    const int rowBytes = (width + 7) / 8;
    // Non-positive sizes, a row wider than two length bytes allow, or too few bits give an empty
    // string rather than a partial picture.
    if (width <= 0 || height <= 0 || rowBytes > 0xFFFF ||
        bits.size() < static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height))
        return {};
    std::string out;
    // Each GS v 0 header carries its band's row count. A 600-row picture 181 dots wide goes as
    // bands of 255, 255 and 90 rows of 23 bytes.
    for (int top = 0; top < height; top += 255) {
        const int rows = std::min(255, height - top);
        out += "\x1D\x76\x30";
        out += '\0';  // normal density
        out += static_cast<char>(rowBytes & 0xFF);
        out += static_cast<char>(rowBytes >> 8);
        out += static_cast<char>(rows & 0xFF);
        out += static_cast<char>(rows >> 8);
        out.append(reinterpret_cast<const char*>(bits.data()) + static_cast<std::size_t>(top) * rowBytes,
                   static_cast<std::size_t>(rows) * rowBytes);
    }
    return out;
}

}  // namespace kv::print
