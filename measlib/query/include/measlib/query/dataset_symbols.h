// The layout of a sample as the query engine sees it: one entry per symbol,
// naming the sample buffer that holds the symbol's data and the byte offset
// inside that buffer (buffer 0 is the sample's main image).
#pragma once

#include <cstdint>
#include <vector>

#include "measlib/model/config_records.h"

namespace QvMeasSrv {

struct DatasetSymbolInfo {
    Cfg::Symbol symbol;
    std::uint32_t bufferIndex = 0;
    std::uint32_t offset = 0;
};

using DatasetLayout = std::vector<DatasetSymbolInfo>;

// The symbol's Size, or the fixed size of its TypeId when Size is 0
// (0xFFFFFFFF for types without a fixed size).
std::uint32_t DatasetSymbolSize(const Cfg::Symbol& symbol) noexcept;

// The main-image size of a layout: the largest offset + size over the
// buffer-0 entries (32-bit arithmetic); 0 without buffer-0 entries.
std::uint32_t LayoutSampleSize(const DatasetLayout& layout) noexcept;

// The layout entry of a symbol: by byte offset when the symbol has an index
// offset, else (or when no offset matches) by exact name. Null when none.
const DatasetSymbolInfo* FindLayoutEntry(const DatasetLayout& layout, const Cfg::Symbol& symbol) noexcept;

}  // namespace QvMeasSrv
