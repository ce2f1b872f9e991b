#include "measlib/objects/symbol_helpers.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "measlib/foundation/md5.h"
#include "measlib/model/symbol_entry.h"

namespace QvMeasSrv {

namespace {

constexpr uint32_t kEntryHeadSize = 30;

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Result MakeUniqueSymbolName(const SymbolOptions& options, std::string& out) {
    try {
        out.clear();
        if (options.nameLength != 0 && options.name != nullptr && options.name[0] != '\0') {
            out.assign(options.name, options.nameLength);
            return Result();
        }
        if (options.indexGroup == 0xFFFFFFFFu || options.indexOffset == 0xFFFFFFFFu) {
            return Result::FromCodeText(0x70E, "Neither symbol name nor symbol address was specified.", QV_HERE);
        }
        const char* format = "iGrp:0x%x?iOffs:0x%x?Size:0x%x";
        char measure[1];
        const int n = std::snprintf(measure, 0, format, options.indexGroup, options.indexOffset, options.size);
        if (n < 0) {
            return Result::FromCodeText(
                0x8007, "Failed to compute unique symbol name length from index group and offset.", QV_HERE);
        }
        out.resize(static_cast<size_t>(n) + 1);
        if (std::snprintf(out.data(), out.size(), format, options.indexGroup, options.indexOffset, options.size) < 0) {
            out.clear();
            return Result::FromCodeText(0x8007, "Failed to generate unique symbol name from index group and offset.",
                                        QV_HERE);
        }
        out.resize(static_cast<size_t>(n));
        return Result();
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

Result HashSymbolOptions(const SymbolOptions& options, uint8_t* digest, std::vector<uint8_t>& work) {
    try {
        const uint64_t expected = static_cast<uint64_t>(options.nameLength) + options.secondTextLength + 16;
        work.assign(static_cast<size_t>(expected), 0);
        size_t at = 0;
        if (options.nameLength != 0 && options.name != nullptr) {
            std::memcpy(work.data(), options.name, options.nameLength);
            at += options.nameLength;
        }
        if (options.secondTextLength != 0 && options.secondText != nullptr) {
            std::memcpy(work.data() + at, options.secondText, options.secondTextLength);
            at += options.secondTextLength;
        }
        for (uint32_t word : {options.size, options.indexGroup, options.indexOffset, options.fourthWord}) {
            PutLe32(work.data() + at, word);
            at += 4;
        }
        if (at != expected) {
            return Result::FromCodeText(0x706, "Buffer size does not match symbol options content byte size.", QV_HERE);
        }
        if (digest != nullptr) {
            const Md5::Digest d = Md5::Of(work.data(), work.size());
            std::memcpy(digest, d.data(), d.size());
        }
        return Result();
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

ResultOr<KpwSymbolEntry*> CreateKpwSymbolEntry(const Cfg::Symbol& symbol, std::vector<uint8_t>& buffer) {
    try {
        const uint32_t length = SymbolEntrySize(symbol);
        if (length < kEntryHeadSize || length == 0xFFFFFFFFu) {
            return Result::FromCodeText(0x705, "Invalid kpw symbol entry length.", QV_HERE);
        }
        buffer.assign(length, 0);
        PutLe32(buffer.data(), length);
        auto* entry = reinterpret_cast<KpwSymbolEntry*>(buffer.data());
        QV_TRY(WriteSymbolEntry(symbol, entry));
        return entry;
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

}  // namespace QvMeasSrv
