#include "measlib/query/dataset_symbols.h"

#include "measlib/model/symbol_properties.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {

std::uint32_t DatasetSymbolSize(const Cfg::Symbol& symbol) noexcept {
    return symbol.Size != 0 ? symbol.Size : TypeIdSize(symbol.TypeId);
}

std::uint32_t LayoutSampleSize(const DatasetLayout& layout) noexcept {
    std::uint32_t size = 0;
    for (const DatasetSymbolInfo& entry : layout) {
        if (entry.bufferIndex != 0)
            continue;
        const std::uint32_t end = entry.offset + DatasetSymbolSize(entry.symbol);
        if (end > size)
            size = end;
    }
    return size;
}

const DatasetSymbolInfo* FindLayoutEntry(const DatasetLayout& layout, const Cfg::Symbol& symbol) noexcept {
    if (symbol.IndexOffset != 0xFFFFFFFFu) {
        const std::uint32_t offset = SymbolByteOffset(symbol);
        for (const DatasetSymbolInfo& entry : layout)
            if (entry.offset == offset)
                return &entry;
    }
    for (const DatasetSymbolInfo& entry : layout)
        if (entry.symbol.Name == symbol.Name)
            return &entry;
    return nullptr;
}

}  // namespace QvMeasSrv
