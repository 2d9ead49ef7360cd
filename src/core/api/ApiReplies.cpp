/*
 * Turns request outcomes into HTTP replies. Each reply is a status code plus a compact JSON
 * object, written by a rapidjson Writer into a string buffer. SignedReply places the device answer
 * kept in a ledger entry between its own "status", written first, and "requestId", written last.
 * PendingReply and ErrorReply build small fixed shapes. StateReply picks one of these shapes from
 * the entry's state to answer GET lookups.
 */
#include "core/api/ApiReplies.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/device/Fiscalizer.h"

namespace kv::api {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void Member(Writer& w, const char* name, const std::string& value) {
    w.Key(name);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// The members of a kept answer, copied as they are.
void AnswerMembers(Writer& w, const device::LedgerEntry& e) {
    rapidjson::Document kept;
    kept.Parse(e.answer.data(), e.answer.size());
    // An answer that fails to parse, or parses to something other than an object, falls through to
    // the three fields the record itself stores.
    if (!kept.HasParseError() && kept.IsObject()) {
        for (auto m = kept.MemberBegin(); m != kept.MemberEnd(); ++m) {
            // The wrapper writes its own status and requestId, so these are skipped to keep each
            // key once. Example: a kept {"status":"ok","invoiceNumber":"A-1"} yields
            // {"status":"signed","invoiceNumber":"A-1","requestId":...}.
            if (m->name == "status" || m->name == "requestId") continue;
            m->name.Accept(w);
            m->value.Accept(w);
        }
        return;
    }
    // A row from before answers were kept: what the record has.
    Member(w, "invoiceNumber", e.number);
    Member(w, "sdcDateTime", e.time);
    Member(w, "verificationUrl", e.url);
}

}  // namespace

Reply SignedReply(const std::string& requestId, const device::LedgerEntry& entry) {
    rapidjson::StringBuffer out;
    Writer w(out);
    w.StartObject();
    Member(w, "status", "signed");
    AnswerMembers(w, entry);
    Member(w, "requestId", requestId);
    w.EndObject();
    return {200, out.GetString()};
}

Reply PendingReply(const std::string& requestId, const std::string& message) {
    rapidjson::StringBuffer out;
    Writer w(out);
    w.StartObject();
    Member(w, "status", "pending");
    Member(w, "requestId", requestId);
    Member(w, "message", message);
    w.EndObject();
    return {202, out.GetString()};
}

Reply ErrorReply(int status, const std::string& text, const std::string& deviceWords) {
    rapidjson::StringBuffer out;
    Writer w(out);
    w.StartObject();
    Member(w, "error", text);
    if (!deviceWords.empty()) Member(w, "device", deviceWords);
    w.EndObject();
    return {status, out.GetString()};
}

Reply StateReply(const std::string& requestId, const device::LedgerEntry& entry) {
    using State = device::LedgerEntry::State;
    if (entry.state == State::Signed) return SignedReply(requestId, entry);
    if (entry.state == State::Sent) {
        Reply r = PendingReply(requestId, device::msg::kStateUnknown);
        // An entry still in the Sent state reads as pending, but with 200 instead of the 202 that
        // PendingReply sets.
        r.status = 200;
        return r;
    }
    // Any state other than Signed or Sent is reported as failed and carries the entry's failure
    // text.
    rapidjson::StringBuffer out;
    Writer w(out);
    w.StartObject();
    Member(w, "status", "failed");
    Member(w, "requestId", requestId);
    Member(w, "error", entry.failure);
    w.EndObject();
    return {200, out.GetString()};
}

}  // namespace kv::api
