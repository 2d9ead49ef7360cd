/*
 * Chooses row indexes to sample: every row when the count is at most kFitAllRowsLimit, otherwise
 * only the first and last kFitEdgeRows rows.
 */
#include "core/util/GridFit.h"

namespace kv {

std::vector<int> FitSampleRows(int rowCount)
{
    std::vector<int> rows;
    // A zero or negative count gives an empty list.
    if (rowCount <= 0)
        return rows;
    if (rowCount <= kFitAllRowsLimit) {
        rows.reserve(static_cast<std::size_t>(rowCount));
        for (int r = 0; r < rowCount; ++r)
            rows.push_back(r);
        return rows;
    }
    // Rows between the two edge runs are never sampled.
    rows.reserve(2 * kFitEdgeRows);
    for (int r = 0; r < kFitEdgeRows; ++r)
        rows.push_back(r);
    for (int r = rowCount - kFitEdgeRows; r < rowCount; ++r)
        rows.push_back(r);
    return rows;
}

}  // namespace kv
