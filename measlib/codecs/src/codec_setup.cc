/*
 * Gives each buffer of a stream its codec encoder and records the chosen rules in the upload. The
 * symbols are first split into buffers; each buffer then gets either a built encoder set or, for a
 * plain preset, none. The rule sets are stored in the upload, and the settings receive the
 * encoders and the count of trailing blob buffers. `holders` owns the encoders while the settings
 * only point to them, so it must outlive their use.
 */
#include "measlib/codecs/codec_setup.h"

#include "measlib/codecs/codec_builders.h"
#include "measlib/codecs/codec_rules.h"
#include "measlib/foundation/error_codes.h"
#include "measlib/foundation/error_conversions.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv {

Result SetupCodecEncoders(AlyStreamSettings& settings, QvKpw::SymbolAndTypeUpload& upload,
                          std::vector<std::unique_ptr<CodecEncoderSet>>& holders, std::vector<Cfg::Type>& rules,
                          const std::vector<Cfg::Type>& presets) {
    try {
        const UploadEntryArea types = upload.HasData() ? upload.DatatypeArea() : UploadEntryArea{};
        UploadTypeResolver resolver(&types);
        std::vector<std::vector<Cfg::Symbol>> buffers;
        Result split = RestoreCodecDynamicSymbols(upload, buffers);
        if (!split.IsOk())
            return Result::AddContext(std::move(split), "Failed to load buffer symbols for codec encoder", QV_HERE);
        const std::size_t n = buffers.size();
        holders.resize(n);
        rules.resize(n);
        const std::uint32_t batch = settings.blockCompression ? settings.samplesPerBuffer : 0;
        for (std::size_t j = 0; j < n; ++j) {
            const Cfg::Type* preset = j < presets.size() ? &presets[j] : nullptr;
            // A plain preset is kept as the buffer's rules; resetting the holder also drops an
            // encoder left from an earlier call.
            if (preset != nullptr && IsPlainCodecRules(*preset)) {
                rules[j] = *preset;
                holders[j].reset();
                continue;
            }
            Result built = BuildEncoderSet(buffers[j].data(), buffers[j].size(), &resolver, preset, holders[j],
                                           rules[j], 0, batch);
            if (!built.IsOk())
                return Result::AddContext(std::move(built),
                                          "Failed to build codec encoder for buffer " + std::to_string(j), QV_HERE);
        }
        QvKpw::SymbolAndTypeUpload augmented = QvKpw::SymbolAndTypeUpload::Create();
        Result stored = AugmentUploadWithCodecRules(upload, rules, augmented);
        if (!stored.IsOk())
            return Result::AddContext(std::move(stored), "Failed to augment upload with codec rules", QV_HERE);
        upload = std::move(augmented);
        settings.UpgradeVersionForDataSize();
        std::uint32_t blobs = 0;
        // Counts plain buffers from the end and stops at the first coded one; buffer 0 is never
        // counted. With four buffers of which only 2 and 3 are plain, the count is 2.
        for (std::size_t j = n; j-- > 1;) {
            if (!IsPlainCodecRules(rules[j]))
                break;
            ++blobs;
        }
        settings.BlobBufferCount = blobs;
        if (blobs >= n)
            return Result::FromCodeText(ErrorCode::InvalidParameter,
                                        "BlobBufferCount must be less than total buffer count.", QV_HERE);
        settings.encoders.clear();
        // Blob buffers get no entry here, so the list is shorter than `holders` by their count.
        for (std::size_t j = 0; j < n - blobs; ++j)
            settings.encoders.push_back(holders[j].get());
        return Result();
    } catch (...) {
        return ResultFromCurrentException();
    }
}

}  // namespace QvMeasSrv
