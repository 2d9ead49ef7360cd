#pragma once
// What the fiscal device takes in one invoice. A file that asks for more is
// refused when it is read, before it becomes anything of Kovira's, rather
// than by the device once it is a confirmed document.
#include <cstddef>

namespace kv::device {

inline constexpr std::size_t kMaxInvoiceItems = 5000;
// Characters (not bytes) of an item's name.
inline constexpr std::size_t kMaxItemNameChars = 2048;

}  // namespace kv::device
