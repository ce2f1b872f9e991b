// Container exports: pack a folder tree, unpack a container.
#include <string>

#include "QvQuantix.h"
#include "measlib/api/capi_core.h"
#include "measlib/api/container.h"
#include "measlib/foundation/error_codes.h"

using namespace QvMeasSrv;

extern "C" {

QVQUANTIX_API int32_t QvQuantix_Internal_ContainerPack(const QvQuantix_ContainerOptions* options, const char* inputPath,
                                                       const char* outputPath) {
    if (inputPath == nullptr || inputPath[0] == '\0')
        return ReportError(ErrorCode::InvalidParameter, "Input path is null or empty.");
    if (outputPath == nullptr || outputPath[0] == '\0')
        return ReportError(ErrorCode::InvalidParameter, "Output path is null or empty.");
    return GuardExport([&]() -> std::int32_t {
        ContainerPackRequest request;
        request.inputPath = inputPath;
        request.outputPath = outputPath;
        if (options != nullptr) {
            request.updateRelatesTo = options->updateRelatesTo;
            request.compress = options->compress;
        }
        auto packed = PackContainer(request);
        if (!packed.IsOk())
            return ReportResult(packed.GetResult());
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_ContainerUnpack(const char* archivePath, const char* destinationPath,
                                                         uint64_t sizeLimit, int32_t* streamCount) {
    if (archivePath == nullptr || archivePath[0] == '\0')
        return ReportError(ErrorCode::InvalidParameter, "Path is null or empty.");
    if (destinationPath == nullptr || destinationPath[0] == '\0')
        return ReportError(ErrorCode::InvalidParameter, "Destination path is null or empty.");
    return GuardExport([&]() -> std::int32_t {
        ContainerReader reader;
        Result result = reader.Open(archivePath);
        if (result.IsOk())
            result = reader.ExtractAll(destinationPath, sizeLimit == 0 ? kContainerDefaultSizeLimit : sizeLimit);
        if (!result.IsOk())
            return ReportResult(result);
        if (streamCount != nullptr)
            *streamCount = static_cast<std::int32_t>(reader.Streams().size());
        (void)reader.Close();
        return ApiCode::Success;
    });
}

QVQUANTIX_API int32_t QvQuantix_Internal_ContainerOptionsSize(void) {
    return static_cast<std::int32_t>(sizeof(QvQuantix_ContainerOptions));
}

}  // extern "C"
