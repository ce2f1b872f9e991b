/* The public header on its own, compiled as strict C99: it must need nothing
 * else, declare nothing of C++ or of a platform, and leak no macro of the
 * library's internals or of a Win32-style platform layer. The record layouts
 * are checked from the C side, and a few calls prove the C linkage. */
#include "QvQuantix.h"

#include <stdio.h>
#include <string.h>

#if defined(QV_HERE) || defined(QV_TRY) || defined(QV_TRY_ASSIGN) || defined(QVQUANTIX_BUILDING)
#error "internal macro leaked through QvQuantix.h"
#endif
#if defined(HRESULT) || defined(S_OK) || defined(E_FAIL) || defined(SUCCEEDED) || defined(FAILED) || defined(BOOL) ||  \
    defined(TRUE) || defined(FALSE) || defined(DWORD) || defined(WINAPI) || defined(CALLBACK) || defined(GetObject) || \
    defined(SendMessage) || defined(min) || defined(max)
#error "platform macro leaked through QvQuantix.h"
#endif
#if defined(bool) || defined(true) || defined(false)
#error "QvQuantix.h must not pull in stdbool.h"
#endif

#define CHECK_LAYOUT(name, condition) typedef char name[(condition) ? 1 : -1]
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
CHECK_LAYOUT(stream_options_size, sizeof(QvQuantix_StreamOptions) == 64);
CHECK_LAYOUT(stream_options_upload, offsetof(QvQuantix_StreamOptions, symbolUpload) == 8);
CHECK_LAYOUT(stream_options_upload_size, offsetof(QvQuantix_StreamOptions, symbolUploadSize) == 16);
CHECK_LAYOUT(stream_options_interval, offsetof(QvQuantix_StreamOptions, uncompressedInterval) == 52);
CHECK_LAYOUT(stream_options_reserved, offsetof(QvQuantix_StreamOptions, reserved) == 56);
CHECK_LAYOUT(file_open_options_size, sizeof(QvQuantix_FileOpenOptions) == 56);
CHECK_LAYOUT(file_open_options_format, offsetof(QvQuantix_FileOpenOptions, format) == 4);
CHECK_LAYOUT(file_open_options_text, offsetof(QvQuantix_FileOpenOptions, reservedText) == 48);
CHECK_LAYOUT(iot_options_size, sizeof(QvQuantix_IotOptions) == 136);
CHECK_LAYOUT(iot_options_client, offsetof(QvQuantix_IotOptions, clientId) == 24);
CHECK_LAYOUT(writer_options_size, sizeof(QvQuantix_InternalWriterOptions) == 48);
CHECK_LAYOUT(writer_options_cycle, offsetof(QvQuantix_InternalWriterOptions, CycleTime) == 16);
CHECK_LAYOUT(writer_options_compression, offsetof(QvQuantix_InternalWriterOptions, BlockCompression) == 24);
CHECK_LAYOUT(writer_options_symbols, offsetof(QvQuantix_InternalWriterOptions, SymbolData) == 32);
CHECK_LAYOUT(writer_options_symbols_size, offsetof(QvQuantix_InternalWriterOptions, SymbolDataSize) == 40);
CHECK_LAYOUT(file_writer_options_size, sizeof(QvQuantix_InternalFileWriterOptions) == 16);
CHECK_LAYOUT(file_writer_options_qdx, offsetof(QvQuantix_InternalFileWriterOptions, QdxJson) == 8);
CHECK_LAYOUT(csv_writer_options_size, sizeof(QvQuantix_InternalCsvWriterOptions) == 64);
CHECK_LAYOUT(csv_writer_options_precision, offsetof(QvQuantix_InternalCsvWriterOptions, Precision) == 24);
CHECK_LAYOUT(csv_writer_options_symbols, offsetof(QvQuantix_InternalCsvWriterOptions, SymbolData) == 32);
CHECK_LAYOUT(csv_writer_options_separator, offsetof(QvQuantix_InternalCsvWriterOptions, Separator) == 48);
CHECK_LAYOUT(csv_writer_options_newline, offsetof(QvQuantix_InternalCsvWriterOptions, Newline) == 56);
CHECK_LAYOUT(diadem_writer_options_size, sizeof(QvQuantix_InternalDiademWriterOptions) == 40);
CHECK_LAYOUT(diadem_writer_options_data_size, offsetof(QvQuantix_InternalDiademWriterOptions, DataSize) == 8);
CHECK_LAYOUT(diadem_writer_options_cycle, offsetof(QvQuantix_InternalDiademWriterOptions, CycleTime) == 16);
CHECK_LAYOUT(diadem_writer_options_symbols, offsetof(QvQuantix_InternalDiademWriterOptions, SymbolData) == 24);
CHECK_LAYOUT(comtrade_writer_options_size, sizeof(QvQuantix_InternalComtradeWriterOptions) == 64);
CHECK_LAYOUT(comtrade_writer_options_type, offsetof(QvQuantix_InternalComtradeWriterOptions, DataFileType) == 24);
CHECK_LAYOUT(comtrade_writer_options_line, offsetof(QvQuantix_InternalComtradeWriterOptions, LineFrequency) == 32);
CHECK_LAYOUT(comtrade_writer_options_symbols, offsetof(QvQuantix_InternalComtradeWriterOptions, SymbolData) == 40);
CHECK_LAYOUT(comtrade_writer_options_station, offsetof(QvQuantix_InternalComtradeWriterOptions, StationName) == 56);
#endif
CHECK_LAYOUT(writer_options_data_size, offsetof(QvQuantix_InternalWriterOptions, DataSize) == 4);
CHECK_LAYOUT(writer_options_samples, offsetof(QvQuantix_InternalWriterOptions, SamplesPerBuffer) == 8);
CHECK_LAYOUT(container_options_size, sizeof(QvQuantix_ContainerOptions) == 2);

int main(void) {
    int32_t major = 0, minor = 0, build = 0;
    char text[32];
    int32_t length = (int32_t)sizeof text;
    if (QvQuantix_Version(&major, &minor, &build) != QVQUANTIX_RESULT_SUCCESS || major != 3 || minor != 4 ||
        build != 121) {
        fprintf(stderr, "unexpected version %d.%d.%d\n", (int)major, (int)minor, (int)build);
        return 1;
    }
    if (QvQuantix_ErrorMessage(QVQUANTIX_RESULT_INVALID_SIZE, text, &length) != QVQUANTIX_RESULT_SUCCESS ||
        strcmp(text, "Invalid size") != 0 || length != 13) {
        fprintf(stderr, "unexpected error text\n");
        return 1;
    }
    if (QvQuantix_Internal_WriterOptionsSize() != (int32_t)sizeof(QvQuantix_InternalWriterOptions) ||
        QvQuantix_Internal_FileWriterOptionsSize() != (int32_t)sizeof(QvQuantix_InternalFileWriterOptions)) {
        fprintf(stderr, "writer options sizes differ from the library's\n");
        return 1;
    }
    if (QvQuantix_Internal_ContainerOptionsSize() != (int32_t)sizeof(QvQuantix_ContainerOptions)) {
        fprintf(stderr, "container options size differs from the library's\n");
        return 1;
    }
    return 0;
}
