// The writer options of the export-format folders of the analytics file
// store, built per level from the store's options: the store settings the
// format takes, then the store's format alternative when the store is of
// the builder's format (else the format's defaults stay), then one entry per
// symbol of the level, in upload order. These are the only mapping from a
// file store's options to a format writer; the single-file stores share the
// per-symbol pieces below.
//
// The step and the time base are the store's (`settings.cycleTime` in its
// time unit, `settings.dcTime`); a store that hands its samples over in DC
// time builds with a DC-time copy of its options.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/formats/comtrade.h"
#include "measlib/formats/csv_writer.h"
#include "measlib/formats/diadem.h"
#include "measlib/formats/mat_files.h"
#include "measlib/formats/tdms_files.h"
#include "measlib/model/config_records.h"
#include "measlib/model/scalar_elements.h"
#include "measlib/stores/aly_file_store.h"

namespace QvMeasSrv {

// One level of a store as its writer sees it.
struct ExportLevel {
    // The symbols of the level's upload, in upload order, with their offsets
    // in the level's sample image.
    std::vector<Cfg::Symbol> symbols;
    // Byte size of the level's sample image.
    std::uint32_t imageSize = 0;
};

// Every builder answers a clear error for options its writer cannot take
// (a symbol without a type of the format, counts that overflow).
ResultOr<MatFileWriterOptions> BuildMatWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level);
ResultOr<DiademFileWriterOptions> BuildDiademWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level);
// The cycle time is given in nanoseconds; the store's own step is not used.
ResultOr<ComtradeFileWriterOptions> BuildComtradeWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level,
                                                               std::int64_t cycleTimeNs);
ResultOr<CsvFileWriterOptions> BuildCsvWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level);
ResultOr<TdmsFileWriterOptions> BuildTdmsWriterOptions(const AlyFileStoreInfo& store, const ExportLevel& level);

// ---- per-symbol pieces, shared with the single-file stores ------------------------------------

// The MAT variables of the symbols: one per scalar element, named with the
// symbol's unit ("name|Unit:unit"), of the element's class; `at` is where
// the element's bytes lie in the sample image.
void ForEachMatVariable(
    const std::vector<Cfg::Symbol>& symbols,
    const std::function<void(MatChannel&& variable, const ScalarElement& element, std::uint32_t at)>& add);

// The TDMS channels of the symbols: one per scalar element, named after it,
// with its unit as "unit_string". The folder options, when given, add their
// unit list and channel type list; a listed type is taken only when its
// values are as wide as the element's, so the channel keeps the bytes of
// the sample image. The channels' group is left empty (the writer's
// default group).
void ForEachTdmsChannel(const std::vector<Cfg::Symbol>& symbols, const TdmsFolderOptions* format,
                        const std::function<void(TdmsChannelSetup&& channel, std::uint32_t at)>& add);

// Appends the DIAdem channels of one symbol (one real per scalar element).
Result DiademAppendSymbolChannels(std::vector<DiademChannelInfo>& channels, const Cfg::Symbol& symbol);

// Appends the COMTRADE analog and status channels of one symbol (unit as
// given) and their slots in the sample image; answers the data format the
// channels so far need, starting from `format`, with analog channels scaled
// for the `requested` format. A symbol whose type does not tile it still
// gets channels, byte by byte, only without the type tag. A symbol of a
// type without COMTRADE channel (texts, complex numbers, structures) is
// refused: "Symbol '<name>' has no COMTRADE data type.".
ResultOr<std::uint32_t> ComtradeAppendSymbolChannels(ComtradeFileWriterOptions& options, const Cfg::Symbol& symbol,
                                                     const std::string& unit, std::uint32_t requested,
                                                     std::uint32_t format);

// Completes COMTRADE writer options whose data file type is set: the
// analog and status channels of the symbols, the data format their types
// need, and the stream settings (time base, cycle time in nanoseconds,
// event-based flag, samples per buffer, the channel scaling, the sampling
// rate of a cyclic recording).
Result CompleteComtradeWriterOptions(ComtradeFileWriterOptions& options, const ExportLevel& level, bool dcTime,
                                     bool eventBased, std::int64_t cycleTimeNs, std::uint32_t samplesPerBuffer);

}  // namespace QvMeasSrv
