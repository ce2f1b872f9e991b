#include "measlib/stores/stream_decoders.h"

#include <string>

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/symbol_entry.h"
#include "measlib/model/type_resolvers.h"
#include "measlib/stream/aly_dynamic_symbols.h"

namespace QvMeasSrv {

AlyStreamOptions StreamDecoderContext::ToStreamOptions() const {
    AlyStreamOptions options;
    options.Init();
    options.flags = flags;
    options.Offsets = offsets;
    options.decoders = decoders;
    options.BlobBufferCount = blobBufferCount;
    // Every writer gives the codec's time slot each sample's own time, also
    // where a symbol lies in the images' first 8 bytes (firstBufferClear
    // false): the samples are read at those times, not at their batch's
    // first time plus the cycles.
    options.timeFromCodec = 1;
    return options;
}

Result InitStreamOffsets(StreamDecoderContext& context, const QvKpw::SymbolAndTypeUpload& upload) {
    if (!upload.HasData())
        return Result::FromCodeText(ErrorCode::InvalidParameter, "Symbol upload is not valid.", QV_HERE);
    Result r = AlyInitOffsets(upload, context.offsets);
    if (!r.IsOk())
        return Result::AddContext(std::move(r), "Failed initialize offsets of dynamic sized symbols.", QV_HERE);
    context.flags = (context.flags & ~std::uint32_t{2}) | (upload.Header()->headerFlags & 2u);
    return Result();
}

Result BuildStreamDecoders(StreamDecoderContext& context, const QvKpw::SymbolAndTypeUpload& upload,
                           DecoderSetList& decoders) {
    try {
        QV_TRY(InitStreamOffsets(context, upload));
        decoders.clear();
        context.decoders.clear();
        context.blobBufferCount = 0;
        if (!HasCodecRulesType(upload))
            return Result();

        std::vector<std::vector<Cfg::Symbol>> buffers;
        Result split = RestoreCodecDynamicSymbols(upload, buffers);
        if (!split.IsOk())
            return Result::AddContext(std::move(split), "Failed to load buffer symbols for codec decoder.", QV_HERE);
        const std::size_t n = buffers.size();
        std::vector<Cfg::Type> rules(n);
        for (std::size_t i = 0; i < n; ++i) {
            Result extracted = LoadCodecRulesType(upload, static_cast<std::uint32_t>(i), rules[i]);
            if (!extracted.IsOk())
                return Result::AddContext(std::move(extracted),
                                          "Failed to extract codec rules for buffer index " + std::to_string(i) + ".",
                                          QV_HERE);
        }
        std::uint32_t blobs = 0;
        for (std::size_t j = n; j-- > 1;) {
            if (!IsPlainCodecRules(rules[j]))
                break;
            ++blobs;
        }
        if (n < blobs || n - blobs == 0)
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "BlobBufferCount must be less than total buffer count.", QV_HERE);
        context.blobBufferCount = blobs;
        const std::size_t m = n - blobs;
        decoders.resize(m);
        context.decoders.assign(m, nullptr);
        const UploadEntryArea types = upload.DatatypeArea();
        UploadTypeResolver resolver(&types);
        for (std::size_t p = 0; p < m; ++p) {
            Result built = BuildDecoderSet(buffers[p].data(), buffers[p].size(), &resolver, rules[p], decoders[p], 0);
            if (!built.IsOk())
                return Result::AddContext(std::move(built),
                                          "Failed to build codec decoder for buffer index " + std::to_string(p) + ".",
                                          QV_HERE);
            context.decoders[p] = decoders[p].get();
        }
        context.firstBufferClear = true;
        if (!buffers.empty()) {
            for (const Cfg::Symbol& symbol : buffers.front()) {
                if (GetSymbolMemoryOffset(symbol).bytes < 8) {
                    context.firstBufferClear = false;
                    break;
                }
            }
        }
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
