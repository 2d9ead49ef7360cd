/*
 * Keeps the ascending list of source rows that pass a compiled filter expression and maps between
 * shown and source rows by binary search over that list. enable compiles and tests the rows, apply
 * tests them again after the records or their order change, and every mapping query returns the
 * row unchanged while filtering is off.
 */
#include "core/util/RowFilter.h"

#include <algorithm>

namespace kv {

namespace {
struct SourceRecord : FilterRecord {
    const RowFilter::ValueAt* at = nullptr;
    std::size_t row = 0;
    Value value(std::size_t field) const override { return (*at)(row, field); }
};
}  // namespace

void RowFilter::enable(std::string text, const std::vector<FieldDef>& fields, DateTime now, std::size_t count,
                       const ValueAt& value, const Keep& keep) {
    // Filtering is switched off before compiling, so a compile that throws leaves it off while the
    // new text is kept.
    active_ = false;
    shown_.clear();
    text_ = std::move(text);
    expr_ = FilterExpression::Compile(text_, fields, now);
    active_ = true;
    apply(count, value, keep);
}

void RowFilter::disable() {
    active_ = false;
    shown_.clear();
}

void RowFilter::apply(std::size_t count, const ValueAt& value, const Keep& keep) {
    shown_.clear();
    if (!active_) return;
    // One adapter record is reused for every row, and the expression reads values through the
    // caller's ValueAt at rec.row. Rows that keep accepts are never tested, and rows are pushed in
    // rising order, so shown_ stays sorted for lower_bound.
    SourceRecord rec;
    rec.at = &value;
    for (rec.row = 0; rec.row < count; ++rec.row)
        if ((keep && keep(rec.row)) || expr_.matches(rec)) shown_.push_back(rec.row);
}

std::size_t RowFilter::shownCount(std::size_t sourceCount) const {
    if (!active_) return sourceCount;
    // Records that went since the last test are not shown.
    return static_cast<std::size_t>(std::lower_bound(shown_.begin(), shown_.end(), sourceCount) - shown_.begin());
}

std::size_t RowFilter::sourceRow(std::size_t shown) const {
    if (!active_) return shown;
    return shown < shown_.size() ? shown_[shown] : kNoRow;
}

std::optional<std::size_t> RowFilter::shownRow(std::size_t source) const {
    if (!active_) return source;
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), source);
    if (it == shown_.end() || *it != source) return std::nullopt;
    return static_cast<std::size_t>(it - shown_.begin());
}

}  // namespace kv
