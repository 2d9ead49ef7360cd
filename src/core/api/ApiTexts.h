#pragma once
// Fixed texts of the HTTP interface. The replies that mirror a keyed file's
// outcome carry the fiscalisation run's own texts (device::msg).
namespace kv::api::texts {
inline constexpr const char* kUnauthorized = "Authorization: Bearer <Token> is needed";
inline constexpr const char* kNotFound = "No such resource";
inline constexpr const char* kMethod = "Method not allowed";
inline constexpr const char* kTooLarge = "body: larger than the limit";
inline constexpr const char* kBusy = "Too many calls are waiting; ask again";
inline constexpr const char* kStopping = "Kovira is stopping; ask again";
inline constexpr const char* kQueued = "Waiting for its turn at the device; ask again";
inline constexpr const char* kUnknownId = "Kovira never saw this RequestId";
inline constexpr const char* kNotASale = "invoiceType: 8 and 9 are not types of a sale";
inline constexpr const char* kRecordUnavailable = "The request record cannot be read; ask again";
}  // namespace kv::api::texts
