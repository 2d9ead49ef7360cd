#pragma once
// A grid's filter as its model keeps it: the filter text, whether filtering
// is on, and which of the model's records pass. The model keeps every record
// and shows only those; readers of the records themselves (the invoice, the
// register) never see a filtered set. Records are counted in the model's
// current order ("source rows"); the rows the grid shows are the passing ones
// in that order.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/util/FilterExpression.h"

namespace kv {

class RowFilter {
public:
    // A record's value by source row and field (the field index of the list
    // the filter was compiled against).
    using ValueAt = std::function<Value(std::size_t row, std::size_t field)>;
    // Records shown whatever the filter says (a row being inserted).
    using Keep = std::function<bool(std::size_t row)>;

    const std::string& text() const { return text_; }
    // Filtering is on.
    bool active() const { return active_; }

    // Takes `text` as the filter and switches filtering on, testing `count`
    // records. Throws FilterError for text that does not compile; filtering
    // is then off and the text is kept.
    void enable(std::string text, const std::vector<FieldDef>& fields, DateTime now, std::size_t count,
                const ValueAt& value, const Keep& keep = {});
    // Filtering off; the text stays.
    void disable();
    // Tests the records again (they or their order changed).
    void apply(std::size_t count, const ValueAt& value, const Keep& keep = {});

    // Rows shown of `sourceCount` records.
    std::size_t shownCount(std::size_t sourceCount) const;
    static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
    // The source row of a shown row; the row itself while filtering is off,
    // kNoRow past the last shown row.
    std::size_t sourceRow(std::size_t shown) const;
    // The shown row of a source row; nullopt when it does not pass.
    std::optional<std::size_t> shownRow(std::size_t source) const;

private:
    std::string text_;
    bool active_ = false;
    FilterExpression expr_;
    std::vector<std::size_t> shown_;  // ascending source rows that pass
};

}  // namespace kv
