#include "measlib/model/memory_sizes.h"

#include <exception>

#include "measlib/foundation/text_convert.h"

namespace QvMeasSrv {

std::string ToString(MemorySize size) {
    try {
        std::string text;
        if (!MemorySizeToString(size, text).IsOk())
            return std::string();
        return text;
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace QvMeasSrv
