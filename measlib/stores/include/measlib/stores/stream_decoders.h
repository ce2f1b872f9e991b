// What a reader of an analytics stream needs to know before it decodes: the
// data offsets of the dynamic-size symbols and, for a codec-compressed
// stream (one whose upload carries hidden "__CodecRules_<n>__" types), one
// decoder set per compressed buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stream/aly_stream_settings.h"
#include "measlib/stream/codec_sets.h"

namespace QvMeasSrv {

struct StreamDecoderContext {
    // Bit 1 (value 2): 8-byte dynamic-info slots, from bit 1 of the upload
    // header's flags.
    std::uint32_t flags = 0;
    std::vector<std::uint32_t> offsets;
    // One per decoded buffer; they point into the caller's owned list.
    std::vector<CodecDecoderSet*> decoders;
    // Trailing buffers that are not decoded (plain-coded).
    std::uint32_t blobBufferCount = 0;
    // No symbol of buffer 0 lies below offset 8.
    bool firstBufferClear = true;
    // File access of the data files that a reader opens over this context.
    std::uint32_t useMemoryMap = 0;
    std::uint64_t mapChunkSize = 0x4000000;

    // The options record of the stream readers.
    AlyStreamOptions ToStreamOptions() const;
};

using DecoderSetList = std::vector<std::unique_ptr<CodecDecoderSet>>;

// Offsets and flag bit 1 from the upload.
Result InitStreamOffsets(StreamDecoderContext& context, const QvKpw::SymbolAndTypeUpload& upload);
// Offsets, and for a codec-compressed stream one decoder set per decoded
// buffer into `decoders` (emptied first), referenced by the context.
Result BuildStreamDecoders(StreamDecoderContext& context, const QvKpw::SymbolAndTypeUpload& upload,
                           DecoderSetList& decoders);

}  // namespace QvMeasSrv
