// The families of internal file readers, each with a writer that makes its
// files (several data files where the family writes them), for tests that
// walk every family the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QvQuantix.h"
#include "reader_samples.h"
#include "upload_builder.h"

namespace capi_test::reader_families {

// Builds a table of file formats in which an entry pairs a callable that records 57 generated
// samples with the reader functions that get them back. A test takes an entry from Families(),
// calls write with a directory and the symbol table from FamilyUpload(), opens the returned path
// and walks it with ReadToEnd(). The recording goes through Fill(), which takes its data from
// MakeSample() and closes the writer before the path is handed out. The layout of Sample and the
// offsets in FamilyUpload() describe the same bytes and have to change together.
inline constexpr int64_t kT0 = 820540800LL * 1000000000;  // 2026-01-01 in DC time
inline constexpr int64_t kMsNs = 1000000;
inline constexpr int32_t kSamples = 57;  // several runs and data files, the last one partial

// The raw image handed to the writers, 16 bytes: flag at 0, count at 4, value at 8. The padding is
// spelled out so that the gap after flag is a named, zeroed part of the image and not left to the
// compiler.
struct Sample {
    uint8_t flag;
    uint8_t pad[3];
    int32_t count;
    double value;
};

// The fields follow from the index alone, so a sample can be recomputed anywhere: i = 5 gives flag
// 1, count 497 and value 1.25. Multiples of 0.25 of this size are exact in a double, and count
// starts below zero, at -3, which covers the sign as well.
inline Sample MakeSample(int32_t i) {
    // Value initialisation zeroes pad too; the writers get the whole image as bytes, so
    // uninitialised padding would make the recorded data differ from run to run.
    Sample s{};
    s.flag = static_cast<uint8_t>(i % 2);
    s.count = 100 * i - 3;
    s.value = 0.25 * i;
    return s;
}

using AddSample = int32_t (*)(void*, uint32_t, const void*, uint32_t, int64_t);
using CloseHandle = int32_t (*)(void*);

// Writes kSamples samples through a family's writer (the first size bytes
// of each image); false on failure.
inline bool Fill(void* writer, AddSample add, CloseHandle close, uint32_t size = sizeof(Sample)) {
    // The lambdas below discard the status of the open call and start from a null handle, so a
    // handle that is still null here is how a failed open is noticed.
    bool ok = writer != nullptr;
    // The first failed add ends the loop, which leaves the error text of that add for the caller
    // unless the close that follows replaces it.
    for (int32_t i = 0; i < kSamples && ok; ++i) {
        const Sample s = MakeSample(i);
        // Buffer index 0, with time stamps exactly one cycle apart: sample 0 at kT0, sample 56 at
        // kT0 plus 56 ms. The product is computed in 64 bits because kMsNs is an int64_t.
        ok = add(writer, 0, &s, size, kT0 + i * kMsNs) == 0;
    }
    // The close stands before ok in the chain so that a writer is closed even after a failed add;
    // with ok first, the short circuit would skip the close and leak the handle. A null writer is
    // never passed to close. A failed close counts as a failed recording.
    return writer != nullptr && close(writer) == 0 && ok;
}

// One family of internal file readers, with a writer that makes its files
// (the reader's path returned, empty on failure).
struct Family {
    // Also used by the position test as the name of the family's directory, so it must be unique
    // and free of slashes. Both COMTRADE entries write rec.cff, for example, and would share one
    // file under a common name.
    const char* name;
    // A std::function because several entries capture the variant they write; the members after it
    // are plain pointers to exported functions. The symbol table needs to live only as long as the
    // call, since the writer is opened, filled and closed within it.
    std::function<std::string(const std::string& dir, const std::vector<uint8_t>& upload)> write;
    int32_t (*open)(const char*, void**);
    // The outputs in order: first time, last time, sample count, sample size and number of
    // buffers.
    int32_t (*info)(void*, int64_t*, int64_t*, uint32_t*, uint32_t*, uint32_t*);
    int32_t (*qsx)(void*, const void**, uint32_t*);
    ReaderMoveNext moveNext;
    ReaderGetSample getSample;
    // Puts the iteration back to the start, so that one handle can be read through a second time.
    int32_t (*reset)(void*);
    int32_t (*close)(void*);
};

// Makes a fresh list of twelve entries at a call: analytics, CSV, two COMTRADE, two DIAdem, three
// MAT, two TDMS and Hrlx. An entry is filled by position, so the reader functions must stand in
// the order of Family's members; open, info and the rest mostly differ in signature, but reset and
// close do not, and swapping those two would compile.
inline std::vector<Family> Families() {
    std::vector<Family> families;
    families.push_back(
        {"analytics",
         [](const std::string& dir, const std::vector<uint8_t>& upload) {
             // Value initialised, so the options not named below are zero; the other entries rely
             // on the same.
             QvQuantix_InternalWriterOptions o{};
             o.DcTime = 1;
             o.SampleTimestamps = 1;
             o.DataSize = sizeof(Sample);
             o.SamplesPerBuffer = 4;
             o.CycleTime = kMsNs;
             // A raw pointer into the caller's vector, which stays alive and unmoved until Fill()
             // has closed the writer.
             o.SymbolData = upload.data();
             o.SymbolDataSize = static_cast<uint32_t>(upload.size());
             QvQuantix_InternalFileWriterOptions f{};
             // With 4 samples a buffer and 3 buffers a file, a data file takes 12 samples: 57
             // samples make four full files and a fifth with 9, whose last buffer holds a single
             // sample.
             f.BuffersPerFile = 3;
             const std::string path = dir + "/analytics";
             void* w = nullptr;
             (void)QvQuantix_Internal_FileWriterOpen(&o, &f, path.c_str(), &w);
             return Fill(w, QvQuantix_Internal_FileWriterAddSample, QvQuantix_Internal_FileWriterClose) ? path : "";
         },
         QvQuantix_Internal_FileReaderOpen, QvQuantix_Internal_FileReaderGetInfo, QvQuantix_Internal_FileReaderGetQsx,
         QvQuantix_Internal_FileReaderMoveNext, QvQuantix_Internal_FileReaderGetSample,
         QvQuantix_Internal_FileReaderReset, QvQuantix_Internal_FileReaderClose});
    families.push_back(
        {"CSV",
         [](const std::string& dir, const std::vector<uint8_t>& upload) {
             QvQuantix_InternalCsvWriterOptions o{};
             o.DataSize = sizeof(Sample);
             // Seventeen significant digits are enough to bring any double back from text
             // unchanged.
             o.Precision = 17;
             o.Header = 1;
             o.SymbolData = upload.data();
             o.SymbolDataSize = static_cast<uint32_t>(upload.size());
             // Filled by position: inserting or reordering fields in this struct would change what
             // the two numbers set without a compile error. The DIAdem and MAT entries below do
             // the same.
             QvQuantix_InternalCsvFileWriterOptions f{5, 0};
             const std::string path = dir + "/rec.csv";
             void* w = nullptr;
             (void)QvQuantix_Internal_CsvFileWriterOpen(&o, &f, path.c_str(), &w);
             return Fill(w, QvQuantix_Internal_CsvFileWriterAddSample, QvQuantix_Internal_CsvFileWriterClose) ? path
                                                                                                              : "";
         },
         QvQuantix_Internal_CsvFileReaderOpen, QvQuantix_Internal_CsvFileReaderGetInfo,
         QvQuantix_Internal_CsvFileReaderGetQsx, QvQuantix_Internal_CsvFileReaderMoveNext,
         QvQuantix_Internal_CsvFileReaderGetSample, QvQuantix_Internal_CsvFileReaderReset,
         QvQuantix_Internal_CsvFileReaderClose});
    // One entry per data file type. The lambda captures type by value because it is called long
    // after the loop variable is gone; a reference would dangle. The loops below capture their
    // variant in the same way.
    for (const int32_t type : {0, 1}) {
        families.push_back({type == 0 ? "COMTRADE ASCII" : "COMTRADE binary",
                            [type](const std::string& dir, const std::vector<uint8_t>& upload) {
                                QvQuantix_InternalComtradeWriterOptions o{};
                                o.DcTime = 1;
                                o.DataSize = sizeof(Sample);
                                // The 57 samples fill eleven buffers of 5 and leave 2 over, so the
                                // end of the recording falls inside a buffer.
                                o.SamplesPerBuffer = 5;
                                o.CycleTime = kMsNs;
                                o.DataFileType = type;
                                o.FileMode = 1;
                                o.LineFrequency = 50;
                                o.SymbolData = upload.data();
                                o.SymbolDataSize = static_cast<uint32_t>(upload.size());
                                // The same name for both types, which is why the two entries need
                                // separate directories.
                                const std::string path = dir + "/rec.cff";
                                void* w = nullptr;
                                (void)QvQuantix_Internal_ComtradeFileWriterOpen(&o, nullptr, path.c_str(), &w);
                                return Fill(w, QvQuantix_Internal_ComtradeFileWriterAddSample,
                                            QvQuantix_Internal_ComtradeFileWriterClose)
                                           ? path
                                           : "";
                            },
                            QvQuantix_Internal_ComtradeFileReaderOpen, QvQuantix_Internal_ComtradeFileReaderGetInfo,
                            QvQuantix_Internal_ComtradeFileReaderGetQsx, QvQuantix_Internal_ComtradeFileReaderMoveNext,
                            QvQuantix_Internal_ComtradeFileReaderGetSample, QvQuantix_Internal_ComtradeFileReaderReset,
                            QvQuantix_Internal_ComtradeFileReaderClose});
    }
    // The value goes straight into DataType and also picks the entry's name and the suffix of the
    // data file: 2 gives REAL64 and .r64, 11 gives ASCII and .asc.
    for (const uint32_t type : {2u, 11u}) {
        families.push_back({type == 11 ? "DIAdem ASCII" : "DIAdem REAL64",
                            [type](const std::string& dir, const std::vector<uint8_t>& upload) {
                                QvQuantix_InternalDiademWriterOptions o{};
                                o.DcTime = 1;
                                o.DataType = type;
                                o.DataSize = sizeof(Sample);
                                o.SamplesPerBuffer = 4;
                                o.CycleTime = kMsNs;
                                o.SymbolData = upload.data();
                                o.SymbolDataSize = static_cast<uint32_t>(upload.size());
                                QvQuantix_InternalDiademFileWriterOptions f{3, 0};
                                void* w = nullptr;
                                (void)QvQuantix_Internal_DiademFileWriterOpen(
                                    &o, &f, (dir + (type == 11 ? "/rec.asc" : "/rec.r64")).c_str(), &w);
                                // The writer was opened on the name of the data file, but the
                                // reader starts from rec.dat, the header beside it, so the path
                                // returned here differs from the one passed to the open call.
                                return Fill(w, QvQuantix_Internal_DiademFileWriterAddSample,
                                            QvQuantix_Internal_DiademFileWriterClose)
                                           ? dir + "/rec.dat"
                                           : "";
                            },
                            QvQuantix_Internal_DiademFileReaderOpen, QvQuantix_Internal_DiademFileReaderGetInfo,
                            QvQuantix_Internal_DiademFileReaderGetQsx, QvQuantix_Internal_DiademFileReaderMoveNext,
                            QvQuantix_Internal_DiademFileReaderGetSample, QvQuantix_Internal_DiademFileReaderReset,
                            QvQuantix_Internal_DiademFileReaderClose});
    }
    // Three layouts of one format, told apart by the Layout option; the readers are the same
    // functions for all three.
    for (const int32_t layout : {0, 1, 2}) {
        families.push_back(
            {layout == 0   ? "MAT streaming"
             : layout == 1 ? "MAT batch"
                           : "MAT directory",
             [layout](const std::string& dir, const std::vector<uint8_t>& upload) {
                 // DataSize is not set here, unlike in the entries above; Fill() still passes the
                 // full 16 bytes with a sample.
                 QvQuantix_InternalMatWriterOptions o{};
                 o.DcTime = 1;
                 o.SamplesPerBuffer = 4;
                 o.CycleTime = kMsNs;
                 o.Layout = layout;
                 o.SymbolData = upload.data();
                 o.SymbolDataSize = static_cast<uint32_t>(upload.size());
                 QvQuantix_InternalMatFileWriterOptions f{3, 0};
                 // Layout 2 writes a directory and so gets a name without a suffix; the other two
                 // get a .mat name.
                 const std::string path = dir + (layout == 2 ? "/mat" : "/rec.mat");
                 void* w = nullptr;
                 (void)QvQuantix_Internal_MatFileWriterOpen(&o, &f, path.c_str(), &w);
                 return Fill(w, QvQuantix_Internal_MatFileWriterAddSample, QvQuantix_Internal_MatFileWriterClose) ? path
                                                                                                                  : "";
             },
             QvQuantix_Internal_MatFileReaderOpen, QvQuantix_Internal_MatFileReaderGetInfo,
             QvQuantix_Internal_MatFileReaderGetQsx, QvQuantix_Internal_MatFileReaderMoveNext,
             QvQuantix_Internal_MatFileReaderGetSample, QvQuantix_Internal_MatFileReaderReset,
             QvQuantix_Internal_MatFileReaderClose});
    }
    // The flag decides whether samples carry their own time stamps. Since Fill() spaces the
    // samples by exactly CycleTime, both variants can be held to the same times.
    for (const uint8_t stamps : {uint8_t{0}, uint8_t{1}}) {
        families.push_back({stamps == 0 ? "TDMS waveform" : "TDMS time stamps",
                            [stamps](const std::string& dir, const std::vector<uint8_t>& upload) {
                                QvQuantix_InternalTdmsWriterOptions o{};
                                o.DcTime = 1;
                                o.SampleTimestamps = stamps;
                                o.DataSize = sizeof(Sample);
                                o.SamplesPerBuffer = 4;
                                o.CycleTime = kMsNs;
                                o.SymbolData = upload.data();
                                o.SymbolDataSize = static_cast<uint32_t>(upload.size());
                                QvQuantix_InternalTdmsFileWriterOptions f{};
                                // As for analytics, 12 samples a data file, with 9 left for the
                                // fifth.
                                f.BuffersPerFile = 3;
                                const std::string path = dir + "/tdms";
                                void* w = nullptr;
                                (void)QvQuantix_Internal_TdmsFileWriterOpen(&o, &f, path.c_str(), &w);
                                return Fill(w, QvQuantix_Internal_TdmsFileWriterAddSample,
                                            QvQuantix_Internal_TdmsFileWriterClose)
                                           ? path
                                           : "";
                            },
                            QvQuantix_Internal_TdmsFileReaderOpen, QvQuantix_Internal_TdmsFileReaderGetInfo,
                            QvQuantix_Internal_TdmsFileReaderGetQsx, QvQuantix_Internal_TdmsFileReaderMoveNext,
                            QvQuantix_Internal_TdmsFileReaderGetSample, QvQuantix_Internal_TdmsFileReaderReset,
                            QvQuantix_Internal_TdmsFileReaderClose});
    }
    families.push_back({"Hrlx",
                        [](const std::string& dir, const std::vector<uint8_t>&) {
                            // The recording wants its symbols packed in image order.
                            const std::vector<uint8_t> upload = UploadBuilder()
                                                                    .Symbol("value", "LREAL", 0, 8, kKpwReal64)
                                                                    .Symbol("count", "DINT", 8, 4, kKpwInt32)
                                                                    .Symbol("flag", "BOOL", 12, 1, kKpwBit)
                                                                    .Type("LREAL", 8, kKpwReal64)
                                                                    .Type("DINT", 4, kKpwInt32)
                                                                    .Type("BOOL", 1, kKpwBit)
                                                                    .Build();
                            QvQuantix_InternalHrlxWriterOptions o{};
                            o.DcTime = 1;
                            o.DataSize = 0;
                            o.CycleTime = kMsNs;
                            // Points into the table built in this lambda, not into the caller's,
                            // whose parameter is left unnamed. The local vector outlives the
                            // writer because Fill() closes it before the lambda returns.
                            o.SymbolData = upload.data();
                            o.SymbolDataSize = static_cast<uint32_t>(upload.size());
                            const std::string path = dir + "/rec.hrlx";
                            void* w = nullptr;
                            (void)QvQuantix_Internal_HrlxFileWriterOpen(&o, nullptr, path.c_str(), &w);
                            // 13 is the size of the packed image described above, 8 + 4 + 1 bytes.
                            // The default of 16 would hand over three bytes that no symbol covers.
                            return Fill(w, QvQuantix_Internal_HrlxFileWriterAddSample,
                                        QvQuantix_Internal_HrlxFileWriterClose, 13)
                                       ? path
                                       : "";
                        },
                        QvQuantix_Internal_HrlxFileReaderOpen, QvQuantix_Internal_HrlxFileReaderGetInfo,
                        QvQuantix_Internal_HrlxFileReaderGetQsx, QvQuantix_Internal_HrlxFileReaderMoveNext,
                        QvQuantix_Internal_HrlxFileReaderGetSample, QvQuantix_Internal_HrlxFileReaderReset,
                        QvQuantix_Internal_HrlxFileReaderClose});
    return families;
}

// Call inside ASSERT_NO_FATAL_FAILURE.
// Every sample of the handle from its position on, with `between` called
// after each.
inline void ReadToEnd(const Family& family, void* reader, const std::function<void()>& between,
                      std::vector<ReadBackSample>& out) {
    for (;;) {
        uint8_t more = 0;
        // A failed ASSERT only returns from this function, so the function has to be void, gives
        // its result through out, and relies on the caller's wrapper to stop the test.
        ASSERT_EQ(family.moveNext(reader, &more), 0);
        if (more == 0)
            return;
        // Stops a reader that never reports its end. With 57 samples in out the check still
        // passes, so a 58th is stored and left to the caller's comparison of sizes; the loop ends
        // at the 59th.
        ASSERT_LE(out.size(), static_cast<std::size_t>(kSamples)) << "more samples than written";
        const void* data = nullptr;
        uint32_t size = 0;
        ReadBackSample sample;
        ASSERT_EQ(family.getSample(reader, 0, &data, &size, &sample.time), 0);
        // The bytes are copied before between() makes further calls on the handle, so the kept
        // sample does not depend on how long the reader's own memory stays valid.
        sample.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        out.push_back(std::move(sample));
        // Runs once per stored sample and not after the MoveNext that reports the end: 57 times
        // for a full recording.
        between();
    }
}

// The upload of the families' samples (the flag, a gap, an integer, a real).
inline std::vector<uint8_t> FamilyUpload() {
    // The offsets and sizes mirror Sample: flag at 0, count at 4, value at 8. Bytes 1 to 3 belong
    // to no symbol, so the formats also have to cope with a gap.
    return UploadBuilder()
        .Symbol("flag", "BOOL", 0, 1, kKpwBit)
        .Symbol("count", "DINT", 4, 4, kKpwInt32)
        .Symbol("value", "LREAL", 8, 8, kKpwReal64)
        .Type("BOOL", 1, kKpwBit)
        .Type("DINT", 4, kKpwInt32)
        .Type("LREAL", 8, kKpwReal64)
        .Build();
}

}  // namespace capi_test::reader_families
