#include "measlib/model/scalar_elements.h"

namespace QvMeasSrv {

bool ForEachScalarElement(const std::string& name, std::uint8_t typeId, std::uint32_t byteSize,
                          std::uint32_t elementSize, const std::function<void(ScalarElement&&)>& callback) {
    const bool even = elementSize != 0 && byteSize % elementSize == 0;
    const std::uint32_t step = even ? elementSize : 1;
    const std::uint32_t count = byteSize / step;
    if (step > byteSize)
        return even;
    const std::uint8_t elementType = even ? typeId : static_cast<std::uint8_t>(TypeId::USINT);
    for (std::uint32_t i = 0; i < count; ++i) {
        ScalarElement element;
        element.Name = count == 1 ? name : name + "[" + std::to_string(i) + "]";
        element.TypeId = elementType;
        element.Offset = i * step;
        element.Size = step;
        callback(std::move(element));
    }
    return even;
}

}  // namespace QvMeasSrv
