/*
 * Extracts the device's own explanation from an HTTP answer and reduces it to one short line for a
 * failure message. DeviceRefusal chooses where to look by status and body shape: plain text, a
 * JSON string, or named members of a JSON object. RefusalOfLastRun decides whether the client's
 * logged answer belongs to the Fiscalizer's failure at all. FailureWithDeviceWords joins the two
 * without repeating the words.
 */
#include "core/device/DeviceWords.h"

#include <rapidjson/document.h>

#include <vector>

#include "core/device/DeviceClient.h"
#include "core/device/Fiscalizer.h"
#include "core/util/SafeText.h"
#include "core/util/Utf8.h"

namespace kv::device {

namespace {

// Every byte up to ' ' counts as blank. UTF-8 bytes are at or above 0x80, so they are never
// trimmed.
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

// One line, blanks for control characters, bounded.
std::string OneLine(std::string_view text) {
    std::string s = Trim(LineSafe(text));
    // Text up to kMaxDeviceWords bytes is kept whole; longer text is cut and gets "...".
    if (s.size() <= kMaxDeviceWords) return s;
    return CutToBytes(s, kMaxDeviceWords) + "...";
}

bool IsSuccessText(const std::string& messages) {
    const std::string head = FirstChars(messages, 3);
    // All three openings are accepted whatever the test mode.
    return head == "Suc" || head == "Усп" || head == "Usp";
}

// String values under a member, depth first (modelState: {"field": ["text"]}).
void CollectStrings(const rapidjson::Value& v, std::vector<std::string>& out, int depth = 0) {
    // Stops below four levels or at eight strings. Because DeviceRefusal parses numbers as
    // strings, numbers are collected too; bools and nulls are not.
    if (depth > 4 || out.size() >= 8) return;
    if (v.IsString()) {
        out.emplace_back(v.GetString(), v.GetStringLength());
    } else if (v.IsArray()) {
        for (const auto& e : v.GetArray()) CollectStrings(e, out, depth + 1);
    } else if (v.IsObject()) {
        for (const auto& m : v.GetObject()) CollectStrings(m.value, out, depth + 1);
    }
}

std::string MemberText(const rapidjson::Value& obj, const char* name) {
    auto it = obj.FindMember(name);
    if (it == obj.MemberEnd()) return {};
    std::vector<std::string> parts;
    CollectStrings(it->value, parts);
    std::string text;
    // Trimmed non-empty parts are joined with "; ". For example, {"a":[" x ",""],"b":"y"} gives
    // "x; y".
    for (const auto& p : parts) {
        std::string t = Trim(p);
        if (t.empty()) continue;
        if (!text.empty()) text += "; ";
        text += t;
    }
    return text;
}

}  // namespace

std::string DeviceRefusal(int status, std::string_view body) {
    // Success codes other than 200 and redirects carry no refusal, e.g. 204 or 302.
    if (status < 400 && status != 200) return {};
    if (body.size() > (1u << 20)) return {};  // not a reason anybody wrote
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(body.data(), body.size());
    if (doc.HasParseError()) {
        // A 200 answer that is not JSON is not read as a refusal.
        if (status == 200) return {};
        // Plain text may be read as it is; an HTML error page may not.
        std::string text = Trim(body);
        // For example, "<html>…" from a gateway is dropped.
        if (text.empty() || text.front() == '<') return {};
        return OneLine(text);
    }
    if (doc.IsString()) {
        if (status == 200) return {};
        return OneLine(std::string_view(doc.GetString(), doc.GetStringLength()));
    }
    if (!doc.IsObject()) return {};
    // On 200, only a "messages" text that does not open as a success counts as a refusal.
    if (status == 200) {
        std::string messages = MemberText(doc, "messages");
        if (messages.empty() || IsSuccessText(messages)) return {};
        return OneLine(messages);
    }
    std::string text;
    // The first of these names with any text wins, in this order.
    for (const char* name : {"messages", "message", "Message", "error", "errorMessage", "title", "detail"}) {
        text = MemberText(doc, name);
        if (!text.empty()) break;
    }
    for (const char* name : {"modelState", "ModelState", "errors"}) {
        std::string more = MemberText(doc, name);
        if (more.empty()) continue;
        // Only the first non-empty detail is taken. It follows the message in parentheses, e.g.
        // "Invalid (rate; name)", or stands alone.
        text += text.empty() ? more : " (" + more + ")";
        break;
    }
    return OneLine(text);
}

std::string WithDeviceWords(const std::string& text, const std::string& words) {
    // Words already present in the text are not added a second time.
    if (words.empty() || text.find(words) != std::string::npos) return text;
    if (text.empty()) return words;
    return text + "\n" + words;
}

std::string RefusalOfLastRun(const Fiscalizer& fisk, const DeviceClient& client) {
    const std::string& failure = fisk.FiskGreska;
    // An unanswered last request means the log still holds an older answer that does not explain
    // this failure.
    if (failure.empty() || !client.lastError().empty()) return {};
    // These failures are Kovira's own findings, not the device's refusal, so the logged answer is
    // not quoted for them.
    if (failure == msg::kStateUnknown || failure == msg::kRequestIdReused || failure == msg::kBadRequestId) return {};
    const DeviceLog& log = client.log();
    const bool invoiceStep =
        failure == msg::kFiscalError || failure == msg::kNotSuccessful || failure == msg::kInvoiceError;
    if (invoiceStep) {
        // Only the invoice request's own answer speaks for it.
        const std::string path = log.url.substr(0, log.url.find('?'));
        const std::string_view tail = "/invoices";
        if (path.size() < tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0) return {};
    }
    return DeviceRefusal(log.statusCode, log.rawText);
}

std::string FailureWithDeviceWords(const Fiscalizer& fisk, const DeviceClient& client) {
    return WithDeviceWords(fisk.FiskGreska, RefusalOfLastRun(fisk, client));
}

}  // namespace kv::device
