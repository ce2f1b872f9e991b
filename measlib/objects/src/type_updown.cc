#include "measlib/objects/type_updown.h"

#include <cstring>

#include "measlib/model/type_archive.h"
#include "measlib/model/type_catalogue.h"

namespace QvMeasSrv {

namespace {

constexpr const char* kIndRoot = "TypeUpAndDownloadInd";
constexpr const char* kResRoot = "TypeUpAndDownloadRes";

bool KnownFormat(uint32_t formatId) { return formatId <= 2; }

Result InvalidFormat() { return Result::FromCodeText(0x70B, "Invalid format id.", QV_HERE); }

}  // namespace

Result ReadTypeArchive(const void* bytes, uint32_t length, uint32_t optionWord, std::vector<Cfg::Type>& types,
                       const char* rootName, uint32_t formatId) {
    if (!KnownFormat(formatId))
        return InvalidFormat();
    try {
        return LoadTypeArchive(bytes, length, optionWord, types, rootName != nullptr ? rootName : "",
                               static_cast<int32_t>(formatId));
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

Result WriteTypeArchive(QvCppUtils::VecStreamBuf* buffer, uint32_t formatId, uint32_t optionWord,
                        const std::vector<Cfg::Type>& types, const char* rootName) {
    if (!KnownFormat(formatId))
        return InvalidFormat();
    try {
        return SaveTypeArchive(buffer, static_cast<int32_t>(formatId), optionWord, types,
                               rootName != nullptr ? rootName : "");
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

Result HandleTypeUpAndDownloadInd(const void* bytes, uint32_t length, uint32_t optionWord, uint32_t formatId) {
    try {
        std::vector<Cfg::Type> types;
        QV_TRY(ReadTypeArchive(bytes, length, optionWord, types, kIndRoot, formatId));
        return RegisterTypes(types);
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

Result BuildTypeUpAndDownloadRes(void* buffer, uint32_t* length, uint32_t optionWord, uint32_t formatId) {
    try {
        if (length == nullptr)
            return Result::FromCodeText(0x70B, "Destination length is null.", QV_HERE);
        std::vector<Cfg::Type> types;
        QV_TRY(GetRegisteredTypes(types));
        QvCppUtils::VecStreamBuf stream;
        QV_TRY(WriteTypeArchive(&stream, formatId, optionWord, types, kResRoot));
        std::vector<uint8_t> bytes;
        stream.SwapVector(bytes);
        if (*length < bytes.size() || (buffer == nullptr && !bytes.empty())) {
            return Result::FromCodeText(0x705, "Destination buffer to small to copy TypeUpAndDownloadRes.", QV_HERE);
        }
        if (!bytes.empty())
            std::memcpy(buffer, bytes.data(), bytes.size());
        *length = static_cast<uint32_t>(bytes.size());
        return Result();
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

}  // namespace QvMeasSrv
