// The measurement buffer interface: a variable-size byte buffer handed between
// modules as a reference-counted object of the object runtime.
#pragma once

#include <cstdint>

#include "measlib/foundation/com.h"

namespace QvMeasSrv {

inline constexpr GUID kIidIQvMeasBuffer = QvCom::MakeGuid("3eef09b5-baee-451c-a317-4f0c7be93829");

class IQvMeasBuffer : public IQvUnknown {
  public:
    virtual bool IsReference() = 0;                               // 3
    virtual bool IsValid() = 0;                                   // 4
    virtual uint64_t Size() = 0;                                  // 5
    virtual uint64_t Capacity() = 0;                              // 6
    virtual int32_t Compact() = 0;                                // 7
    virtual int32_t Clear() = 0;                                  // 8
    virtual int32_t Reserve(uint64_t size) = 0;                   // 9
    virtual int32_t Resize(uint64_t size) = 0;                    // 10
    virtual uint8_t* Data() = 0;                                  // 11
    virtual int32_t Assign(const void* data, uint64_t size) = 0;  // 12
    virtual int32_t Clone(IQvMeasBuffer** out) = 0;               // 13

  protected:
    ~IQvMeasBuffer() = default;  // released through QvRelease, never deleted
};

}  // namespace QvMeasSrv
