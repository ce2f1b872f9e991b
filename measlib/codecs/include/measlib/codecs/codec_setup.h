// Codec set-up of a stream writer's owner: the upload's symbols are split
// into the sample's buffers, one encoder set is built per codec buffer (the
// trailing buffers whose rules are plain are stored as blobs), the rules are
// stored inside the upload, and the settings are made ready for codec
// compression.
#pragma once

#include <memory>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/stream/aly_stream_settings.h"
#include "measlib/stream/codec_sets.h"

namespace QvMeasSrv {

// `holders` own the sets (the settings only borrow them) and must outlive
// every writer that uses the settings. `rules` receives the rules each
// buffer was built with; `presets` are optional rules per buffer.
Result SetupCodecEncoders(AlyStreamSettings& settings, QvKpw::SymbolAndTypeUpload& upload,
                          std::vector<std::unique_ptr<CodecEncoderSet>>& holders, std::vector<Cfg::Type>& rules,
                          const std::vector<Cfg::Type>& presets);

}  // namespace QvMeasSrv
