/* Exported C API of the measurement library QvQuantix.
 *
 * Plain C: every function is named QvQuantix_<Group><Action>, returns a
 * signed 32-bit result code (0 success, see QVQUANTIX_RESULT_*) and never
 * lets an exception escape. Functions that hand a callback's return value
 * back say so.
 *
 * Conventions shared by every function:
 *   - the reason of the last failure is kept once for the whole process and
 *     read with QvQuantix_LastError; its text also goes to the loggers
 *     registered with QvQuantix_RegisterLogger(Ex);
 *   - handles are opaque; each carries its own lock, so one handle may be
 *     used from several threads, but a callback must not call back into the
 *     handle that called it, and a handle must not be used while it is closed;
 *   - texts are NUL-terminated UTF-8; text results go into a caller buffer
 *     whose size is passed in and whose needed size comes back through the
 *     same length variable (text length plus 1);
 *   - times are 64-bit: 100-ns units since 1601-01-01 UTC (file time) for a
 *     stream opened with dcTime 0, nanoseconds since 2000-01-01 UTC (DC time)
 *     for a stream opened with dcTime 1.
 *
 * Call order of a host: register the loggers, QvQuantix_Init, open handles
 * and use them, close every handle, QvQuantix_Deinit. */
#ifndef QVQUANTIX_H
#define QVQUANTIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(QVQUANTIX_BUILDING)
#define QVQUANTIX_API __attribute__((visibility("default")))
#else
#define QVQUANTIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes -------------------------------------------------------- */

#define QVQUANTIX_RESULT_SUCCESS 0
#define QVQUANTIX_RESULT_UNSPECIFIED 1
#define QVQUANTIX_RESULT_OS_ERROR 2
#define QVQUANTIX_RESULT_KPW_ERROR 3
#define QVQUANTIX_RESULT_CANCELED 4
#define QVQUANTIX_RESULT_DISABLED 5
#define QVQUANTIX_RESULT_ABORTED 6
#define QVQUANTIX_RESULT_NOT_INITIALIZED 7
#define QVQUANTIX_RESULT_EXCEPTION 8
#define QVQUANTIX_RESULT_NO_MEMORY 9
#define QVQUANTIX_RESULT_INCOMPATIBLE 10
#define QVQUANTIX_RESULT_ACCESS_DENIED 11
#define QVQUANTIX_RESULT_NO_MORE_HANDLES 12
#define QVQUANTIX_RESULT_INVALID_ARGUMENT 64
#define QVQUANTIX_RESULT_INVALID_SIZE 65
#define QVQUANTIX_RESULT_INVALID_JSON 66
#define QVQUANTIX_RESULT_INVALID_DATA 67
#define QVQUANTIX_RESULT_INVALID_TIMESTAMP 68
#define QVQUANTIX_RESULT_INVALID_STATE 69
#define QVQUANTIX_RESULT_NOT_FOUND 128
#define QVQUANTIX_RESULT_FILE_NOT_FOUND 129
#define QVQUANTIX_RESULT_PROPERTY_NOT_FOUND 130
#define QVQUANTIX_RESULT_SYMBOL_NOT_FOUND 131

/* Levels handed to the extended logger; the text itself starts with the
 * level's name ("Error: ", "Warning: ", "Info: ", "Trace: "). */
#define QVQUANTIX_LOG_ERROR 0
#define QVQUANTIX_LOG_WARNING 1
#define QVQUANTIX_LOG_INFO 2
#define QVQUANTIX_LOG_TRACE 3

/* ---- records ------------------------------------------------------------- */

/* Settings of an analytics stream (64 bytes). Passed to the open functions;
 * the info functions fill the same record (as QvQuantix_StreamInfo) and leave
 * uncompressedInterval and reserved as the caller had them. */
typedef struct QvQuantix_StreamOptions {
    uint8_t dcTime; /* 1: times are DC time in ns; 0: file time in 100 ns */
    uint8_t padding[7];
    const void* symbolUpload;  /* symbol and type upload of the sample image */
    uint32_t symbolUploadSize; /* its byte size, at least 64 (the upload header) */
    uint32_t versionMajor;     /* stream format version (low byte used) */
    uint32_t versionMinor;
    uint32_t dataSize;             /* bytes of one sample image */
    uint32_t cycleTime;            /* in the stream's time unit */
    uint32_t buffersPerFile;       /* stream buffers per data file */
    uint32_t samplesPerBuffer;     /* samples per stream buffer */
    uint32_t compWidth;            /* compression width: 0, 1, 2, 4, ... 64 */
    uint32_t filesInRingBuffer;    /* data files kept (0: none deleted) */
    uint32_t uncompressedInterval; /* interval of uncompressed buffers */
    const char* reserved;          /* not read */
} QvQuantix_StreamOptions;

typedef QvQuantix_StreamOptions QvQuantix_StreamInfo;

/* Extra settings of QvQuantix_FileOpenEx (56 bytes). */
typedef struct QvQuantix_FileOpenOptions {
    uint8_t flags; /* bit 0: read sample images (mode 1); bit 1: samples carry their
                      own time stamps (mode 2); bit 2: TDMS option (mode 2, format 1) */
    uint8_t padding[3];
    uint32_t format; /* new store (mode 2): 1 TDMS, 2 CSV, 3 COMTRADE, 4 DIAdem, 5 MAT,
                        anything else analytics */
    uint8_t reserved[40];
    const char* reservedText;
} QvQuantix_FileOpenOptions;

/* Options of QvQuantix_Internal_ContainerPack (2 bytes). */
typedef struct QvQuantix_ContainerOptions {
    uint8_t updateRelatesTo; /* 1: rewrite the relatesTo links of the packed descriptions */
    uint8_t compress;        /* 1: deflate every entry; 0: store every entry */
} QvQuantix_ContainerOptions;

/* MQTT settings of the live and historical stream functions (136 bytes).
 * A null text counts as empty. */
typedef struct QvQuantix_IotOptions {
    uint32_t version; /* 0 MQTT 3.1.1, 1 MQTT 5 */
    uint32_t qos;
    uint32_t tcpPort;
    uint32_t keepAlive; /* ms */
    uint8_t autoConnect;
    uint8_t cleanSession;
    uint8_t padding[6];
    const char* clientId;
    const char* host;
    const char* topic;
    const char* userName;
    const char* userPwd;
    const char* tlsCaFile;
    const char* tlsCertFile;
    const char* tlsKeyFile;
    const char* tlsKeyPwd;
    const char* tlsCrlFile;
    const char* tlsPskId;
    const char* tlsPskPwd;
    const char* tlsVersion;
    const char* tlsCiphers;
} QvQuantix_IotOptions;

/* Options of QvQuantix_LiveStreamOpen (40 bytes). */
typedef struct QvQuantix_LiveStreamOptions {
    uint8_t format; /* 1: JSON stream; anything else: binary stream */
    uint8_t padding[3];
    uint32_t timeout;     /* ms: connect, disconnect, begin and end of reading, publishing */
    uint32_t dataTimeout; /* ms: longest wait for a new sample in QvQuantix_LiveStreamRead */
    uint32_t padding2;
    const char* streamText;    /* writing: carried in the writer's options */
    const char* systemId;      /* writing: GUID text; null or empty: the library's system id */
    const char* systemIdAlias; /* writing: null or empty: the host name */
} QvQuantix_LiveStreamOptions;

/* Options of QvQuantix_HistStreamOpen (80 bytes). */
typedef struct QvQuantix_HistStreamOptions {
    uint32_t timeout;     /* ms: connect, disconnect, begin, end, pause and continue */
    uint32_t dataTimeout; /* ms: longest wait for a new sample in QvQuantix_HistStreamRead */
    uint32_t maxSamplesPerFrame;
    uint32_t maxFrameSize; /* KiB */
    uint32_t maxFrameOverflow;
    uint32_t reserved;
    int64_t startTime;          /* file time; 0: open */
    int64_t endTime;            /* file time; 0: open */
    const char* layout;         /* GUID text; null or empty: any */
    const char* originSystemId; /* GUID text; null or empty: any */
    const char* streamTopic;    /* null or empty: any */
    const char* streamAlias;    /* null or empty: any */
    const void* symbols;        /* symbol upload naming the symbols to fetch; null: no selection */
} QvQuantix_HistStreamOptions;

/* Writer options of the internal analytics file and message writers
 * (48 bytes). Times are passed through as given. */
typedef struct QvQuantix_InternalWriterOptions {
    uint8_t DcTime;           /* 1: times and CycleTime are DC time in ns; 0: file time */
    uint8_t SampleTimestamps; /* nonzero: every sample carries its own time stamp */
    uint8_t padding1[2];
    uint32_t DataSize;         /* bytes of one sample image (the upload's image size) */
    uint32_t SamplesPerBuffer; /* samples per stream buffer (per message) */
    uint8_t padding2[4];
    int64_t CycleTime;         /* in the unit chosen by DcTime */
    uint32_t BlockCompression; /* 0 stored, 1 LZ4, anything else deflate */
    uint8_t padding3[4];
    const void* SymbolData; /* symbol and type upload */
    uint32_t SymbolDataSize;
    uint8_t padding4[4];
} QvQuantix_InternalWriterOptions;

/* File settings of the internal analytics file writer (16 bytes). */
typedef struct QvQuantix_InternalFileWriterOptions {
    uint32_t BuffersPerFile;    /* full stream buffers per data file */
    uint32_t FilesInRingBuffer; /* data files kept (0: all) */
    const char* QdxJson;        /* stream description JSON for "Analytics.qdx"; null or empty: none */
} QvQuantix_InternalFileWriterOptions;

/* Writer options of the internal CSV file writer (64 bytes). The image of a
 * sample holds the upload's symbols back to back in upload order, or at the
 * offsets the upload gives them when DataSize is the size that layout needs;
 * any other nonzero DataSize is refused. */
typedef struct QvQuantix_InternalCsvWriterOptions {
    uint8_t reserved1[4];
    uint32_t DataSize; /* bytes of one sample image; 0: the symbols back to back */
    uint8_t reserved2[16];
    uint32_t Precision; /* digits after the point of real values; 0: 6 */
    uint8_t Header;     /* 1: header lines before the first row */
    uint8_t padding1[3];
    const void* SymbolData; /* symbol and type upload */
    uint32_t SymbolDataSize;
    uint8_t padding2[4];
    const char* Separator; /* null or empty: ";" */
    const char* Newline;   /* null or empty: "\n" */
} QvQuantix_InternalCsvWriterOptions;

/* File settings of the internal CSV file writer (8 bytes). */
typedef struct QvQuantix_InternalCsvFileWriterOptions {
    uint32_t SamplesPerBuffer;  /* rows collected before they are written; 0: 10000 */
    uint32_t FilesInRingBuffer; /* not used by the single-file writer */
} QvQuantix_InternalCsvFileWriterOptions;

/* Writer options of the internal COMTRADE file writer (64 bytes); the image
 * layout as with the CSV writer. */
typedef struct QvQuantix_InternalComtradeWriterOptions {
    uint8_t DcTime;           /* 1: times and CycleTime are DC time in ns; 0: file time */
    uint8_t SampleTimestamps; /* 1: timed by each sample's stamp (no sampling rate is written) */
    uint8_t padding1[2];
    uint32_t DataSize;         /* bytes of one sample image; 0: the symbols back to back */
    uint32_t SamplesPerBuffer; /* samples held before they are written; 0: see the file options */
    uint8_t padding2[4];
    int64_t CycleTime;      /* in the unit chosen by DcTime; above 0 gives the sampling rate */
    int32_t DataFileType;   /* 0 ASCII, 1 BINARY, 2 BINARY32, 3 FLOAT32 (widened per channel type) */
    int32_t FileMode;       /* 1: one combined ".cff" file; else ".cfg" and ".dat" */
    double LineFrequency;   /* Hz */
    const void* SymbolData; /* symbol and type upload */
    uint32_t SymbolDataSize;
    uint8_t padding3[4];
    const char* StationName; /* null: empty */
} QvQuantix_InternalComtradeWriterOptions;

/* Writer options of the internal MAT file writer (48 bytes); the image
 * layout as with the CSV writer (the upload's offsets, or its symbols back to
 * back). */
typedef struct QvQuantix_InternalMatWriterOptions {
    uint8_t DcTime; /* 1: times and CycleTime are DC time in ns; 0: file time */
    uint8_t padding1[7];
    uint32_t SamplesPerBuffer; /* samples of one buffer; 0: 10000 */
    uint8_t padding2[4];
    int64_t CycleTime; /* in the unit chosen by DcTime */
    int32_t Layout;    /* 0 Streaming, 1 Batch, 2 Directory (a folder of files); else Streaming */
    int32_t OptionFlag;
    const void* SymbolData; /* symbol and type upload */
    uint32_t SymbolDataSize;
    uint8_t padding3[4];
} QvQuantix_InternalMatWriterOptions;

/* File settings of the internal MAT file writer (8 bytes); only the
 * Directory layout uses FilesInRingBuffer. */
typedef struct QvQuantix_InternalMatFileWriterOptions {
    uint32_t BuffersPerFile;
    uint32_t FilesInRingBuffer;
} QvQuantix_InternalMatFileWriterOptions;

/* Writer options of the internal TDMS file writer (40 bytes); the image
 * layout as with the CSV writer. */
typedef struct QvQuantix_InternalTdmsWriterOptions {
    uint8_t DcTime;           /* 1: times and CycleTime are DC time in ns; 0: file time */
    uint8_t SampleTimestamps; /* nonzero: no fixed sample rate */
    uint8_t NonInterleaved;   /* 1: each channel's values together in a segment */
    uint8_t padding1;
    uint32_t DataSize;         /* bytes of one sample image; 0: the symbols back to back */
    uint32_t SamplesPerBuffer; /* samples of one segment (not 0) */
    uint8_t padding2[4];
    int64_t CycleTime;      /* in the unit chosen by DcTime */
    const void* SymbolData; /* symbol and type upload */
    uint32_t SymbolDataSize;
    uint8_t padding3[4];
} QvQuantix_InternalTdmsWriterOptions;

/* File settings of the internal TDMS file writer (16 bytes). */
typedef struct QvQuantix_InternalTdmsFileWriterOptions {
    uint32_t BuffersPerFile;
    uint32_t FilesInRingBuffer;
    const char* GroupName; /* group of every channel; null or empty: "Data" */
} QvQuantix_InternalTdmsFileWriterOptions;

/* Writer options of the internal DIAdem file writer (40 bytes); the image
 * layout as with the CSV writer. */
typedef struct QvQuantix_InternalDiademWriterOptions {
    uint8_t DcTime; /* 1: times and CycleTime are DC time in ns; 0: file time */
    uint8_t SampleTimestamps;
    uint8_t padding1[2];
    uint32_t DataType;         /* 11: ASCII values; any other value: REAL64 */
    uint32_t DataSize;         /* bytes of one sample image; 0: the symbols back to back */
    uint32_t SamplesPerBuffer; /* samples held before they are written; 0: 64 */
    int64_t CycleTime;         /* in the unit chosen by DcTime */
    const void* SymbolData;    /* symbol and type upload */
    uint32_t SymbolDataSize;
    uint8_t padding2[4];
} QvQuantix_InternalDiademWriterOptions;

/* File settings of the internal DIAdem file writer (8 bytes); the
 * single-file writer uses neither. */
typedef struct QvQuantix_InternalDiademFileWriterOptions {
    uint32_t BuffersPerFile;
    uint32_t FilesInRingBuffer;
} QvQuantix_InternalDiademFileWriterOptions;

/* File settings of the internal COMTRADE file writer (8 bytes). */
typedef struct QvQuantix_InternalComtradeFileWriterOptions {
    uint32_t SamplesPerBuffer;  /* when the writer options give 0; 0 here too: 4096 */
    uint32_t FilesInRingBuffer; /* not used by the single-file writer */
} QvQuantix_InternalComtradeFileWriterOptions;

/* Writer options of the internal Hrlx recording writer (40 bytes). The
 * recording holds fixed-rate samples of the upload's symbols, which lie back
 * to back in the sample image. */
typedef struct QvQuantix_InternalHrlxWriterOptions {
    uint8_t DcTime;           /* 1: times and CycleTime are DC time in ns; 0: file time */
    uint8_t SampleTimestamps; /* must not be 1 */
    uint8_t padding1[2];
    uint32_t DataSize; /* bytes of one sample image; 0: not checked */
    uint8_t padding2[8];
    int64_t CycleTime;      /* in the unit chosen by DcTime */
    const void* SymbolData; /* symbol and type upload */
    uint32_t SymbolDataSize;
    uint8_t padding3[4];
} QvQuantix_InternalHrlxWriterOptions;

/* File settings of the internal Hrlx writer (8 bytes); not read. */
typedef struct QvQuantix_InternalHrlxFileWriterOptions {
    uint8_t reserved[8];
} QvQuantix_InternalHrlxFileWriterOptions;

/* ---- callbacks ----------------------------------------------------------- */

typedef void (*QvQuantix_LogCallback)(const char* text);
/* context is always the empty text. */
typedef void (*QvQuantix_LogCallbackEx)(const char* text, int32_t level, const char* context);
/* Bytes valid during the call only (a symbol upload). */
typedef int32_t (*QvQuantix_DataCallback)(const void* data, uint32_t size, void* context);
/* A property: name and value. */
typedef int32_t (*QvQuantix_PropertyCallback)(const char* name, const char* value, void* context);
/* One sample image with its time; 0 asks for the next sample, anything else
 * ends the reading. The bytes are valid during the call only. */
typedef int32_t (*QvQuantix_SampleCallback)(const void* data, uint32_t size, int64_t time, void* context);
/* A text of length bytes (without its terminating NUL). */
typedef int32_t (*QvQuantix_TextCallback)(const char* text, uint32_t length, void* context);

/* ---- handles ------------------------------------------------------------- */

/* A library file stream: an analytics file store on disk. */
typedef struct QvQuantix_FileStream QvQuantix_FileStream;
/* A memory file stream: an analytics stream kept in the library's memory. */
typedef struct QvQuantix_MemFileStream QvQuantix_MemFileStream;

/* One binary analytics message in memory. Used by one thread at a time. */
typedef struct QvQuantix_MsgHandle QvQuantix_MsgHandle;
typedef struct QvQuantix_LiveStreamHandle QvQuantix_LiveStreamHandle;
typedef struct QvQuantix_HistStreamHandle QvQuantix_HistStreamHandle;
/* A received sample: its image, size and time; 0 goes on, 4 cancels the
 * read, anything else ends it. */
typedef int32_t (*QvQuantix_StreamSampleCallback)(const void* data, uint32_t size, int64_t time, void* context);
typedef int32_t (*QvQuantix_UploadCallback)(const void* data, uint32_t size, void* context);
typedef int32_t (*QvQuantix_KeyValueCallback)(const char* key, const char* value, void* context);

#define QVQUANTIX_FILE_MODE_READ 1
#define QVQUANTIX_FILE_MODE_CREATE 2
#define QVQUANTIX_FILE_MODE_APPEND 3

/* ---- library ------------------------------------------------------------- */

/* Writes 3, 4 and 121 through each pointer that is not null. */
QVQUANTIX_API int32_t QvQuantix_Version(int32_t* major, int32_t* minor, int32_t* build);
/* Connects the library to the local runtime. options: optional JSON text of
 * length bytes (need not end with a NUL); ignored when null or length is 0. */
QVQUANTIX_API int32_t QvQuantix_Init(const char* options, uint32_t length);
/* Ends the initialisation (7 when the library is not initialised). Open
 * handles keep working but are to be closed before. */
QVQUANTIX_API int32_t QvQuantix_Deinit(void);
/* A null logger removes the registration. May be called before Init. */
QVQUANTIX_API int32_t QvQuantix_RegisterLogger(QvQuantix_LogCallback logger);
/* Receives the same texts as the plain logger, and only while one is
 * registered. */
QVQUANTIX_API int32_t QvQuantix_RegisterLoggerEx(QvQuantix_LogCallbackEx logger);
/* The last failure: its result code (code may be null) and its text. On
 * success the last error is reset; 65 with the needed length when the buffer
 * is too small or null (the last error stays). */
QVQUANTIX_API int32_t QvQuantix_LastError(int32_t* code, char* buffer, int32_t* length);
/* The text of a result code; 64 with length 0 for an unknown code, 65 with
 * the needed length when the buffer is too small or null. */
QVQUANTIX_API int32_t QvQuantix_ErrorMessage(int32_t code, char* buffer, int32_t* length);

/* ---- library files --------------------------------------------------------- */

/* Opens a store folder: mode 1 read-only, 2 create (options describe the new
 * stream; source names the writer; systemId is a GUID text, null or empty
 * for the runtime's id), 3 append. The library must be initialised. */
QVQUANTIX_API int32_t QvQuantix_FileOpen(const char* source, const char* systemId,
                                         const QvQuantix_StreamOptions* options, const char* path, int32_t mode,
                                         QvQuantix_FileStream** out);
/* As QvQuantix_FileOpen with extra settings (may be null). */
QVQUANTIX_API int32_t QvQuantix_FileOpenEx(const char* source, const char* systemId,
                                           const QvQuantix_StreamOptions* options, const char* path, int32_t mode,
                                           const QvQuantix_FileOpenOptions* extra, QvQuantix_FileStream** out);
/* Closes the store and frees the handle; on failure the handle stays valid. */
QVQUANTIX_API int32_t QvQuantix_FileClose(QvQuantix_FileStream* stream);
QVQUANTIX_API int32_t QvQuantix_FileSync(QvQuantix_FileStream* stream);
/* First and last sample time, sample count and stream settings (each may be
 * null). A stream without samples gives times 0. */
QVQUANTIX_API int32_t QvQuantix_FileInfo(QvQuantix_FileStream* stream, int64_t* first, int64_t* last, uint32_t* count,
                                         QvQuantix_StreamInfo* info);
/* Returns the callback's value. */
QVQUANTIX_API int32_t QvQuantix_FileSymbols(QvQuantix_FileStream* stream, void* context,
                                            QvQuantix_DataCallback callback);
QVQUANTIX_API int32_t QvQuantix_FileRemProp(QvQuantix_FileStream* stream, const char* name);
/* result: 1 when the property exists, else 0. */
QVQUANTIX_API int32_t QvQuantix_FileHasProp(QvQuantix_FileStream* stream, const char* name, uint8_t* result);
/* Calls back with the value (empty when absent); returns the callback's value. */
QVQUANTIX_API int32_t QvQuantix_FileGetProp(QvQuantix_FileStream* stream, const char* name, void* context,
                                            QvQuantix_PropertyCallback callback);
/* Adds or replaces; a null value stores the empty text. */
QVQUANTIX_API int32_t QvQuantix_FileAddProp(QvQuantix_FileStream* stream, const char* name, const char* value);
/* Stops at the first non-zero callback value and returns it; 0 after the last. */
QVQUANTIX_API int32_t QvQuantix_FileForEachProp(QvQuantix_FileStream* stream, void* context,
                                                QvQuantix_PropertyCallback callback);
/* Clock offset and time zone of the store; the callback (may be null) gets
 * ("ClockTimezone", zone); returns its value, 0 without callback. */
QVQUANTIX_API int32_t QvQuantix_FileGetClockInfo(QvQuantix_FileStream* stream, int64_t* offset, void* context,
                                                 QvQuantix_PropertyCallback callback);
/* An empty or null time zone sets only the offset. */
QVQUANTIX_API int32_t QvQuantix_FileSetClockInfo(QvQuantix_FileStream* stream, int64_t offset, const char* timeZone);
/* Appends every sample of one analytics stream message (at least 32 bytes). */
QVQUANTIX_API int32_t QvQuantix_FileAddMsg(QvQuantix_FileStream* stream, const void* data, uint32_t length);
/* Appends one sample image of the stream's data size. */
QVQUANTIX_API int32_t QvQuantix_FileAddSample(QvQuantix_FileStream* stream, const void* data, uint32_t size,
                                              int64_t time);
/* Reads the samples from..to through the callback, every step-th (a negative
 * step walks backwards); preceding 1 adds the samples just outside the range. */
QVQUANTIX_API int32_t QvQuantix_FileForEachSample(QvQuantix_FileStream* stream, int64_t from, int64_t to, int32_t step,
                                                  void* context, QvQuantix_SampleCallback callback, int32_t preceding);

/* ---- memory files ---------------------------------------------------------- */

/* Creates a new, empty analytics stream in memory from a symbol upload and the
 * stream options (source and systemId as for QvQuantix_FileOpen). The library
 * must be initialised. Nothing is written to disk. */
QVQUANTIX_API int32_t QvQuantix_MemFileOpen(const char* source, const char* systemId,
                                            const QvQuantix_StreamOptions* options, QvQuantix_MemFileStream** out);
/* Frees the handle and its samples; on failure the handle stays valid. */
QVQUANTIX_API int32_t QvQuantix_MemFileClose(QvQuantix_MemFileStream* stream);
/* Makes the samples added so far visible to the reading functions. */
QVQUANTIX_API int32_t QvQuantix_MemFileSync(QvQuantix_MemFileStream* stream);
QVQUANTIX_API int32_t QvQuantix_MemFileInfo(QvQuantix_MemFileStream* stream, int64_t* first, int64_t* last,
                                            uint32_t* count, QvQuantix_StreamInfo* info);
/* The stream's properties as a JSON object; returns the callback's value. */
QVQUANTIX_API int32_t QvQuantix_MemFileDesc(QvQuantix_MemFileStream* stream, void* context,
                                            QvQuantix_TextCallback callback);
QVQUANTIX_API int32_t QvQuantix_MemFileSymbols(QvQuantix_MemFileStream* stream, void* context,
                                               QvQuantix_DataCallback callback);
QVQUANTIX_API int32_t QvQuantix_MemFileRemProp(QvQuantix_MemFileStream* stream, const char* name);
QVQUANTIX_API int32_t QvQuantix_MemFileHasProp(QvQuantix_MemFileStream* stream, const char* name, uint8_t* result);
QVQUANTIX_API int32_t QvQuantix_MemFileGetProp(QvQuantix_MemFileStream* stream, const char* name, void* context,
                                               QvQuantix_PropertyCallback callback);
QVQUANTIX_API int32_t QvQuantix_MemFileAddProp(QvQuantix_MemFileStream* stream, const char* name, const char* value);
QVQUANTIX_API int32_t QvQuantix_MemFileForEachProp(QvQuantix_MemFileStream* stream, void* context,
                                                   QvQuantix_PropertyCallback callback);
QVQUANTIX_API int32_t QvQuantix_MemFileGetClockInfo(QvQuantix_MemFileStream* stream, int64_t* offset, void* context,
                                                    QvQuantix_PropertyCallback callback);
QVQUANTIX_API int32_t QvQuantix_MemFileAddMsg(QvQuantix_MemFileStream* stream, const void* data, uint32_t size);
/* The time is taken in the stream's own unit and stored as given. */
QVQUANTIX_API int32_t QvQuantix_MemFileAddSample(QvQuantix_MemFileStream* stream, const void* data, uint32_t size,
                                                 int64_t time);
QVQUANTIX_API int32_t QvQuantix_MemFileForEachSample(QvQuantix_MemFileStream* stream, int64_t from, int64_t to,
                                                     int32_t step, void* context, QvQuantix_SampleCallback callback,
                                                     uint32_t preceding);

/* ---- block compression (no initialisation needed) ------------------------ */

/* One raw LZ4 block; compressedSize receives its length. */
QVQUANTIX_API int32_t QvQuantix_Internal_Lz4Compress(const void* source, uint32_t sourceSize, void* destination,
                                                     uint32_t destinationCapacity, uint32_t* compressedSize);
/* The caller has to know the decompressed length. */
QVQUANTIX_API int32_t QvQuantix_Internal_Lz4Decompress(const void* source, uint32_t sourceSize, void* destination,
                                                       uint32_t destinationCapacity);
/* LZ4's worst-case output; 0 for an input above the LZ4 maximum. */
QVQUANTIX_API int32_t QvQuantix_Internal_Lz4CompressBound(uint32_t sourceSize, uint32_t* bound);
/* One zlib stream at the default level. */
QVQUANTIX_API int32_t QvQuantix_Internal_DeflateCompress(const void* source, uint32_t sourceSize, void* destination,
                                                         uint32_t destinationCapacity, uint32_t* compressedSize);
QVQUANTIX_API int32_t QvQuantix_Internal_DeflateDecompress(const void* source, uint32_t sourceSize, void* destination,
                                                           uint32_t destinationCapacity);
QVQUANTIX_API int32_t QvQuantix_Internal_DeflateCompressBound(uint32_t sourceSize, uint32_t* bound);
/* Byte sizes of the records of the internal file writer: 48 and 16. */
QVQUANTIX_API int32_t QvQuantix_Internal_WriterOptionsSize(void);
QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterOptionsSize(void);

/* ---- binary messages -------------------------------------------------------
 * One stream buffer of the analytics format in memory, holding up to
 * buffersPerFile x samplesPerBuffer samples of the options. The handle has
 * no lock. */

/* systemId: GUID text, null or empty for a new random id. The library must
 * be initialised. */
/* Live analytics streams over an MQTT broker: mode 1 reads, any other
 * mode writes. */
QVQUANTIX_API int32_t QvQuantix_LiveStreamOpen(const QvQuantix_StreamOptions* streamOptions,
                                               const QvQuantix_LiveStreamOptions* liveOptions,
                                               const QvQuantix_IotOptions* mqttOptions, int32_t mode,
                                               QvQuantix_LiveStreamHandle** stream);
QVQUANTIX_API int32_t QvQuantix_LiveStreamSymbols(QvQuantix_LiveStreamHandle* stream, void* context,
                                                  QvQuantix_UploadCallback callback);
QVQUANTIX_API int32_t QvQuantix_LiveStreamClose(QvQuantix_LiveStreamHandle* stream);
QVQUANTIX_API int32_t QvQuantix_LiveStreamCheck(QvQuantix_LiveStreamHandle* stream);
QVQUANTIX_API int32_t QvQuantix_LiveStreamGetClockInfo(QvQuantix_LiveStreamHandle* stream, int64_t* clockOffset,
                                                       void* context, QvQuantix_KeyValueCallback callback);
QVQUANTIX_API int32_t QvQuantix_LiveStreamAddMsg(QvQuantix_LiveStreamHandle* stream, const void* data, uint32_t size);
QVQUANTIX_API int32_t QvQuantix_LiveStreamAddSample(QvQuantix_LiveStreamHandle* stream, const void* data, uint32_t size,
                                                    int64_t time);
QVQUANTIX_API int32_t QvQuantix_LiveStreamRead(QvQuantix_LiveStreamHandle* stream, void* context,
                                               QvQuantix_StreamSampleCallback callback);
QVQUANTIX_API int32_t QvQuantix_LiveStreamBeginRead(QvQuantix_LiveStreamHandle* stream, void* context,
                                                    QvQuantix_StreamSampleCallback callback);
QVQUANTIX_API int32_t QvQuantix_LiveStreamEndRead(QvQuantix_LiveStreamHandle* stream);

/* Recorded analytics streams replayed by a storage service over MQTT. */
QVQUANTIX_API int32_t QvQuantix_HistStreamOpen(const void* reserved, const QvQuantix_HistStreamOptions* histOptions,
                                               const QvQuantix_IotOptions* mqttOptions,
                                               QvQuantix_HistStreamHandle** stream);
QVQUANTIX_API int32_t QvQuantix_HistStreamSymbols(QvQuantix_HistStreamHandle* stream, void* context,
                                                  QvQuantix_UploadCallback callback);
QVQUANTIX_API int32_t QvQuantix_HistStreamClose(QvQuantix_HistStreamHandle* stream);
QVQUANTIX_API int32_t QvQuantix_HistStreamCheck(QvQuantix_HistStreamHandle* stream);
QVQUANTIX_API int32_t QvQuantix_HistStreamGetClockInfo(QvQuantix_HistStreamHandle* stream, int64_t* clockOffset,
                                                       void* context, QvQuantix_KeyValueCallback callback);
QVQUANTIX_API int32_t QvQuantix_HistStreamRead(QvQuantix_HistStreamHandle* stream, void* context,
                                               QvQuantix_StreamSampleCallback callback);
QVQUANTIX_API int32_t QvQuantix_HistStreamBeginRead(QvQuantix_HistStreamHandle* stream, void* context,
                                                    QvQuantix_StreamSampleCallback callback);
QVQUANTIX_API int32_t QvQuantix_HistStreamEndRead(QvQuantix_HistStreamHandle* stream);
QVQUANTIX_API int32_t QvQuantix_HistStreamPauseRead(QvQuantix_HistStreamHandle* stream);
QVQUANTIX_API int32_t QvQuantix_HistStreamContinueRead(QvQuantix_HistStreamHandle* stream);

QVQUANTIX_API int32_t QvQuantix_MsgOpen(const QvQuantix_StreamOptions* options, const char* systemId,
                                        QvQuantix_MsgHandle** message);
/* First and last time as file time, sample count and settings; every output
 * may be null. */
QVQUANTIX_API int32_t QvQuantix_MsgInfo(QvQuantix_MsgHandle* message, int64_t* firstTime, int64_t* lastTime,
                                        uint32_t* sampleCount, QvQuantix_StreamInfo* info);
QVQUANTIX_API int32_t QvQuantix_MsgClose(QvQuantix_MsgHandle* message);
/* Hands the whole message buffer to the callback; returns its value. */
QVQUANTIX_API int32_t QvQuantix_MsgData(QvQuantix_MsgHandle* message, void* context, QvQuantix_DataCallback callback);
/* Adds one sample; time in the message's own unit. A full message is
 * emptied first (mode >= 0) or its writer set up afresh (mode < 0). */
QVQUANTIX_API int32_t QvQuantix_MsgAddSample(QvQuantix_MsgHandle* message, const void* data, uint32_t size,
                                             int64_t time, int32_t mode);
/* The samples from startTime to stopTime (file times); step is not used.
 * Returns 0 or the first non-zero callback value. */
QVQUANTIX_API int32_t QvQuantix_MsgForEachSample(QvQuantix_MsgHandle* message, int64_t startTime, int64_t stopTime,
                                                 uint32_t step, void* context, QvQuantix_SampleCallback callback);

/* ---- internal analytics file writer and reader ------------------------------
 * Handles have no lock: one thread at a time. A sample is added buffer by
 * buffer (one AddSample per buffer index, same time stamp); it is written
 * when the time stamp changes, on CommitSample, Sync or Close, and at once
 * for a stream of one buffer. Pointers handed out by a reader point into the
 * handle: the upload and description until Close, sample buffers until the
 * next MoveNext, Reset or Close. */

/* Creates the folder's writer and writes "Analytics.qsx" (and "Analytics.qdx"
 * when fileOptions carries a description); fileOptions may be null. */
QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterOpen(const QvQuantix_InternalWriterOptions* options,
                                                        const QvQuantix_InternalFileWriterOptions* fileOptions,
                                                        const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                             uint32_t size, int64_t time);
QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterCommitSample(void* handle);
/* Commits a pending sample and writes full stream buffers into the data files. */
QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterSync(void* handle);
/* What reached the data files; every output may be null. */
QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                           uint32_t* sampleCount);
/* Commits a pending sample and closes; the handle is freed in every case. */
QVQUANTIX_API int32_t QvQuantix_Internal_FileWriterClose(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderOpen(const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                           uint32_t* sampleCount, uint32_t* sampleSize,
                                                           uint32_t* bufferCount);
QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderGetQsx(void* handle, const void** data, uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderGetQdx(void* handle, const char** text, uint32_t* length);
QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderMoveNext(void* handle, uint8_t* hasMore);
/* One buffer of the current sample; null and 0 for an index outside it.
 * time may be null. */
QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                             uint32_t* size, int64_t* time);
QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderReset(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_FileReaderClose(void* handle);

/* ---- internal CSV and COMTRADE file writers and readers ---------------------
 * One CSV file, or one COMTRADE file set, written sample by sample: buffer
 * index 0 only, every sample committed at once, CommitSample with nothing
 * pending succeeds. The COMTRADE writer's path names the data file: with
 * FileMode 1 the combined file (for example "rec.cff"; a name ending in
 * ".cfg" is refused), else the data file (for example "rec.dat"), whose
 * configuration "rec.cfg" is written beside it (a path ending in ".cfg"
 * gives the data file "rec.dat"; a path without extension is refused). The
 * writer also writes "Analytics.qsx" into the same folder; symbols of a type
 * without COMTRADE channel (texts, complex numbers, structures) are
 * refused. The readers open a CSV file or folder, and a COMTRADE file
 * (".cff", ".cfg", ".dat") or folder; a COMTRADE sample is the COMTRADE
 * image: one 8-byte real per analog channel, then 16-bit words of status
 * bits, and GetQsx describes that image (LREAL symbols named by the
 * channels, then UINT "Status_0", ...). Same reader calling order as the
 * internal file reader. */

QVQUANTIX_API uint32_t QvQuantix_Internal_CsvWriterOptionsSize(void);
QVQUANTIX_API uint32_t QvQuantix_Internal_CsvFileWriterOptionsSize(void);
/* fileOptions may be null. */
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterOpen(const QvQuantix_InternalCsvWriterOptions* options,
                                                           const QvQuantix_InternalCsvFileWriterOptions* fileOptions,
                                                           const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                uint32_t size, int64_t time);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterCommitSample(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterSync(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                              uint32_t* sampleCount);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileWriterClose(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderOpen(const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                              uint32_t* sampleCount, uint32_t* sampleSize,
                                                              uint32_t* bufferCount);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderGetQsx(void* handle, const void** data, uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderMoveNext(void* handle, uint8_t* hasMore);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                                uint32_t* size, int64_t* time);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderReset(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_CsvFileReaderClose(void* handle);

QVQUANTIX_API uint32_t QvQuantix_Internal_ComtradeWriterOptionsSize(void);
QVQUANTIX_API uint32_t QvQuantix_Internal_ComtradeFileWriterOptionsSize(void);
/* fileOptions may be null (100000 samples per buffer). */
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterOpen(
    const QvQuantix_InternalComtradeWriterOptions* options,
    const QvQuantix_InternalComtradeFileWriterOptions* fileOptions, const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterAddSample(void* handle, uint32_t bufferIndex,
                                                                     const void* data, uint32_t size, int64_t time);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterCommitSample(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterSync(void* handle);
/* Counts the samples the writer still holds as well. */
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                                   uint32_t* sampleCount);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileWriterClose(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderOpen(const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                                   uint32_t* sampleCount, uint32_t* sampleSize,
                                                                   uint32_t* bufferCount);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderGetQsx(void* handle, const void** data, uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderMoveNext(void* handle, uint8_t* hasMore);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderGetSample(void* handle, uint32_t bufferIndex,
                                                                     const void** data, uint32_t* size, int64_t* time);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderReset(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_ComtradeFileReaderClose(void* handle);

/* A DIAdem data file (".r64" REAL64 rows or ".asc" text; the path must not
 * end in ".dat") with its ".dat" header beside it, written at Sync and
 * Close. The reader opens a ".dat" header or a folder; a sample is one
 * 8-byte real per channel, scaled. */
QVQUANTIX_API uint32_t QvQuantix_Internal_DiademWriterOptionsSize(void);
QVQUANTIX_API uint32_t QvQuantix_Internal_DiademFileWriterOptionsSize(void);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterOpen(
    const QvQuantix_InternalDiademWriterOptions* options, const QvQuantix_InternalDiademFileWriterOptions* fileOptions,
    const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                   uint32_t size, int64_t time);
/* Every sample is written by AddSample: nothing is ever pending (0x712). */
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterCommitSample(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterSync(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                                 uint32_t* sampleCount);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileWriterClose(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderOpen(const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                                 uint32_t* sampleCount, uint32_t* sampleSize,
                                                                 uint32_t* bufferCount);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderGetQsx(void* handle, const void** data, uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderMoveNext(void* handle, uint8_t* hasMore);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderGetSample(void* handle, uint32_t bufferIndex,
                                                                   const void** data, uint32_t* size, int64_t* time);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderReset(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_DiademFileReaderClose(void* handle);

/* An Hrl recording: written from fixed-rate samples (one buffer, index 0)
 * into a spool beside the path and finished into the recording file at
 * Close; Sync makes the samples added so far readable through GetInfo. The
 * reader walks level 0 of the recording's first sample-time group. Times
 * reported are DC time. */
QVQUANTIX_API uint32_t QvQuantix_Internal_HrlxWriterOptionsSize(void);
QVQUANTIX_API uint32_t QvQuantix_Internal_HrlxFileWriterOptionsSize(void);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterOpen(const QvQuantix_InternalHrlxWriterOptions* options,
                                                            const QvQuantix_InternalHrlxFileWriterOptions* fileOptions,
                                                            const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                 uint32_t size, int64_t time);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterCommitSample(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterSync(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                               uint32_t* sampleCount);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileWriterClose(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderOpen(const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                               uint32_t* sampleCount, uint32_t* sampleSize,
                                                               uint32_t* bufferCount);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderGetQsx(void* handle, const void** data, uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderMoveNext(void* handle, uint8_t* hasMore);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                                 uint32_t* size, int64_t* time);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderReset(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_HrlxFileReaderClose(void* handle);

QVQUANTIX_API uint32_t QvQuantix_Internal_MatWriterOptionsSize(void);
QVQUANTIX_API uint32_t QvQuantix_Internal_MatFileWriterOptionsSize(void);
/* fileOptions may be null. Streaming and Batch write one file at path; the
 * Directory layout writes a folder of files at path. */
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterOpen(const QvQuantix_InternalMatWriterOptions* options,
                                                           const QvQuantix_InternalMatFileWriterOptions* fileOptions,
                                                           const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                uint32_t size, int64_t time);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterCommitSample(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterSync(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                              uint32_t* sampleCount);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileWriterClose(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderOpen(const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                              uint32_t* sampleCount, uint32_t* sampleSize,
                                                              uint32_t* bufferCount);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderGetQsx(void* handle, const void** data, uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderMoveNext(void* handle, uint8_t* hasMore);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                                uint32_t* size, int64_t* time);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderReset(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MatFileReaderClose(void* handle);
QVQUANTIX_API uint32_t QvQuantix_Internal_TdmsWriterOptionsSize(void);
QVQUANTIX_API uint32_t QvQuantix_Internal_TdmsFileWriterOptionsSize(void);
/* fileOptions may be null; writes one TDMS file at path. */
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterOpen(const QvQuantix_InternalTdmsWriterOptions* options,
                                                            const QvQuantix_InternalTdmsFileWriterOptions* fileOptions,
                                                            const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                                 uint32_t size, int64_t time);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterCommitSample(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterSync(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                               uint32_t* sampleCount);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileWriterClose(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderOpen(const char* path, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                               uint32_t* sampleCount, uint32_t* sampleSize,
                                                               uint32_t* bufferCount);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderGetQsx(void* handle, const void** data, uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderMoveNext(void* handle, uint8_t* hasMore);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                                 uint32_t* size, int64_t* time);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderReset(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_TdmsFileReaderClose(void* handle);

/* ---- internal message writer and reader -------------------------------------
 * A writer builds one message (one stream buffer) after the other in a
 * buffer allocated once; a reader created with the writer's symbols
 * (QvQuantix_Internal_MsgWriterGetSymbols, which carry the codec rules)
 * takes messages apart. Same sample rules as the internal file writer; Close
 * drops a pending sample. */

QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterCreate(const QvQuantix_InternalWriterOptions* options, void** handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterAddSample(void* handle, uint32_t bufferIndex, const void* data,
                                                            uint32_t size, int64_t time);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterCommitSample(void* handle);
/* Commits a pending sample and completes the message bytes. */
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterFlush(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterIsFull(void* handle, uint8_t* full);
/* The message bytes written so far; the pointer stays valid until Close. */
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterGetData(void* handle, const void** data, uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                          uint32_t* sampleCount, uint32_t* bufferSize);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterGetSymbols(void* handle, const void** data, uint32_t* size);
/* Drops a pending sample and starts a new, empty message. */
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterReset(void* handle);
/* Worst-case message size for the options (without codec encoders). */
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterMaxStreamSize(const QvQuantix_InternalWriterOptions* options,
                                                                uint32_t* size);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgWriterClose(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderCreate(const void* symbolData, uint32_t size, void** handle);
/* Copies the message and stands before its first sample. */
QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderParse(void* handle, const void* message, uint32_t size);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderGetInfo(void* handle, int64_t* firstTime, int64_t* lastTime,
                                                          uint32_t* sampleCount, uint32_t* bufferSize,
                                                          uint32_t* bufferCount);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderMoveNext(void* handle, uint8_t* hasMore);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderGetSample(void* handle, uint32_t bufferIndex, const void** data,
                                                            uint32_t* size, int64_t* time);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderReset(void* handle);
QVQUANTIX_API int32_t QvQuantix_Internal_MsgReaderClose(void* handle);

/* ---- analytics containers (zip archives of stream folders) --------------- */

/* Packs the stream folders (and a top-level "Metadata" folder) below
 * inputPath into the new file outputPath. options may be null (both
 * fields 1). */
QVQUANTIX_API int32_t QvQuantix_Internal_ContainerPack(const QvQuantix_ContainerOptions* options, const char* inputPath,
                                                       const char* outputPath);
/* Extracts a container below destinationPath; top-level items of the same
 * names are replaced in one step. sizeLimit bounds the sum of the
 * uncompressed sizes (0: 64 GiB). streamCount (may be null) receives the
 * number of streams on success. */
QVQUANTIX_API int32_t QvQuantix_Internal_ContainerUnpack(const char* archivePath, const char* destinationPath,
                                                         uint64_t sizeLimit, int32_t* streamCount);
/* 2, the byte size of QvQuantix_ContainerOptions. */
QVQUANTIX_API int32_t QvQuantix_Internal_ContainerOptionsSize(void);

/* ---- sequence pipelines -------------------------------------------------- */

/* A node of a sequence graph. The caller owns one reference per handle it
 * receives and drops it with QvQuantix_Internal_SeqClose; a node keeps its
 * inputs alive, so handles may be closed in any order. */
typedef struct QvQuantix_SeqNode QvQuantix_SeqNode;
/* A graph run on a thread of its own; ended with
 * QvQuantix_Internal_SeqUnsubscribe. */
typedef struct QvQuantix_SeqSubscription QvQuantix_SeqSubscription;
/* Samples delivered so far and 0 while the run goes on; the count twice in
 * the final call, whose answer is ignored. Non-zero stops the run. */
typedef int32_t (*QvQuantix_ProgressCallback)(uint32_t done, uint32_t total, void* context);
/* A NUL-terminated JSON text of length bytes, valid during the call. */
typedef int32_t (*QvQuantix_JsonCallback)(const char* text, int32_t length, void* context);

/* The same operations as QvQuantix_Init and QvQuantix_Deinit. */
QVQUANTIX_API int32_t QvQuantix_Internal_Init(const char* options, int32_t length);
QVQUANTIX_API int32_t QvQuantix_Internal_Deinit(void);

/* Sources. params is the node's JSON configuration; format chooses the file
 * format (1 TDMS, 2 CSV, 3 COMTRADE, 4 DIAdem, 5 MAT, else analytics
 * files) or, for MQTT, the JSON stream (1) or the binary stream. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqFromFile(const char* params, int32_t format, QvQuantix_SeqNode** node);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqFromMqtt(const char* params, int32_t format, QvQuantix_SeqNode** node);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqFromStorageProvider(const char* params, QvQuantix_SeqNode** node);
/* A whole graph: {"version": "1.0", "nodes": [...]} (at most 4096 nodes);
 * the last node is returned. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqFromJson(const char* json, QvQuantix_SeqNode** node);
/* Operators; each takes its own reference on its inputs. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqFilter(QvQuantix_SeqNode* input, const char* params,
                                                   QvQuantix_SeqNode** node);
/* paramsAux: the aggregation rules, a JSON array of names or a comma list. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqAggregate(QvQuantix_SeqNode* input, const char* params,
                                                      const char* paramsAux, QvQuantix_SeqNode** node);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqAlign(QvQuantix_SeqNode* const* inputs, int32_t count, const char* params,
                                                  QvQuantix_SeqNode** node);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqDiff(QvQuantix_SeqNode* input, const char* params,
                                                 QvQuantix_SeqNode** node);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqJoin(QvQuantix_SeqNode* const* inputs, int32_t count, const char* params,
                                                 QvQuantix_SeqNode** node);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqTransform(QvQuantix_SeqNode* input, const char* params,
                                                      QvQuantix_SeqNode** node);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqResample(QvQuantix_SeqNode* input, const char* params,
                                                     QvQuantix_SeqNode** node);
/* Drops one reference. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqClose(QvQuantix_SeqNode* node);
/* The graph ending in the node as a document, handed to the callback; the
 * callback's answer is returned. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqToJson(QvQuantix_SeqNode* node, void* context,
                                                   QvQuantix_JsonCallback callback);

/* Runs on the caller's thread: every sample to the callback, into a new file
 * (config: the file sink's JSON with its "FilePath"), or as an MQTT stream
 * (form 1 JSON, else binary). Progress callbacks may be null. 4 when the
 * run was cancelled. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqRead(QvQuantix_SeqNode* node, void* context,
                                                 QvQuantix_SampleCallback callback, void* progressContext,
                                                 QvQuantix_ProgressCallback progress);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqToFile(QvQuantix_SeqNode* node, const char* config, int32_t format,
                                                   void* progressContext, QvQuantix_ProgressCallback progress);
QVQUANTIX_API int32_t QvQuantix_Internal_SeqToMqtt(QvQuantix_SeqNode* node, const char* config, int32_t form,
                                                   void* progressContext, QvQuantix_ProgressCallback progress);
/* Stops the node's running and every later read or MQTT run. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqCancel(QvQuantix_SeqNode* node);
/* Runs the graph on a thread of its own, calling the callback there. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqSubscribe(QvQuantix_SeqNode* node, void* context,
                                                      QvQuantix_SampleCallback callback,
                                                      QvQuantix_SeqSubscription** subscription);
/* Stops, waits for the thread and frees; 0 also when the run was cancelled. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqUnsubscribe(QvQuantix_SeqSubscription* subscription);
/* The symbol upload of the graph's output; the callback's answer is
 * returned. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqSymbols(QvQuantix_SeqNode* node, void* context,
                                                    QvQuantix_UploadCallback callback);
/* Clock offset and ("ClockTimezone", text) of the file the graph reads;
 * offset and callback may be null. */
QVQUANTIX_API int32_t QvQuantix_Internal_SeqClockInfo(QvQuantix_SeqNode* node, int64_t* offset, void* context,
                                                      QvQuantix_KeyValueCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* QVQUANTIX_H */
