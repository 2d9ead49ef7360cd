// Text invoice files (".inp") as other programs write them: read from the
// bytes in a code page, split, checked and turned into a sale.
//
// Input: one byte picks the code page and the decimal separator, the rest
// is the file.
// Properties:
// - reading either refuses the file with a message that names its line, or
//   gives a sale the device takes: every item has a name of 1 to 2048
//   characters without control characters, an article code without them,
//   amounts that are the price times the quantity rounded to hundredths,
//   and no more than 5000 items;
// - a file that is refused for a byte its code page does not define names a
//   byte that really has no meaning there, and a file read never held one.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "core/device/DeviceLimits.h"
#include "core/inbox/CodePage.h"
#include "core/inbox/InpFile.h"
#include "core/util/Utf8.h"

using namespace kv;

namespace {
const char* const kCodePages[] = {"windows-1250", "windows-1251", "UTF-8"};

bool HasControl(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = NextChar(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    const std::string cp = kCodePages[pick % 3];
    const char sep = (pick / 3) % 2 ? ',' : '.';
    const std::string_view bytes = in.rest();

    std::optional<std::size_t> undefined;
    const std::string decoded = inbox::DecodeText(bytes, cp, undefined);
    try {
        const inbox::InpSale sale = inbox::ReadInpFile(bytes, cp, sep);
        if (undefined) fuzz::Fail("read a file with a byte its code page does not define");
        if (sale.items.size() > device::kMaxInvoiceItems) fuzz::Fail("more items than the device takes");
        for (const auto& item : sale.items) {
            if (item.opis.empty() || Utf8Length(item.opis) > device::kMaxItemNameChars)
                fuzz::Fail("a name the device does not take", item.opis);
            if (HasControl(item.opis) || HasControl(item.artikl)) fuzz::Fail("a control character kept", item.opis);
            if (!fuzz::IsUtf8(item.opis) || !fuzz::IsUtf8(item.artikl)) fuzz::Fail("not UTF-8", item.opis);
            if (item.iznos != RoundCurr(-2, item.cijena * item.kolicina)) fuzz::Fail("amount is not price x quantity");
        }
    } catch (const inbox::InpError& e) {
        const std::string what = e.what();
        if (what.rfind("line ", 0) != 0) fuzz::Fail("a refusal that names no line", what);
        if (undefined) {
            // The byte named has no meaning on its own in the code page.
            const char b = bytes[*undefined];
            if (cp != "UTF-8" && inbox::DecodeText(std::string_view(&b, 1), cp) != "\xEF\xBF\xBD")
                fuzz::Fail("a byte with a meaning called undefined", what);
        }
    } catch (const std::exception& e) {
        fuzz::Fail("an error other than InpError", e.what());
    }
    return 0;
}
