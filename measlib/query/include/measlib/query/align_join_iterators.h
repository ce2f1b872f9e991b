// Iterators over two or more sources. Source 0 is the reference (align) or
// the left side (join); both read every source completely when they are
// made, compute all output rows with the join engine, one engine per other
// source, and then hand the rows out one by one.
//
// An output sample holds, in buffer 0, the fixed images of the row's
// samples one after the other in source order (each as long as its source's
// fixed image, missing bytes zero) and then the extra buffers of the sources
// in source order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measlib/model/dataset_enums.h"
#include "measlib/query/dataset_symbols.h"
#include "measlib/query/iterator_base.h"

namespace QvMeasSrv {

namespace Cfg {

struct KeyColumn {
    std::uint32_t Flags = 0;
    double Tolerance = 0.0;
    std::string Name;
};

struct SourceOffset {
    std::int64_t Offset = 0;
};

struct Align {
    std::uint32_t Flags = 0;
    AlignMode Mode = AlignMode::Time;
    std::int64_t MaxDistance = 0;
    ::QvMeasSrv::Cfg::KeyColumn KeyColumn;
    std::vector<SourceOffset> SourceOffsets;
    PropertyList Properties;
};

struct Join {
    std::uint32_t Flags = 0;
    JoinType Type = JoinType::Inner;
    std::vector<KeyColumn> KeyColumns;
    PropertyList Properties;
};

}  // namespace Cfg

namespace Detail {

// What the two iterators share: the sources and their samples, the output
// layout and the assembly of a row's output sample.
class MultiSourceReader : public OutputSampleReader {
  public:
    const DatasetLayout& OutputLayout() const noexcept { return outputLayout_; }
    const Result& InitResult() const noexcept { return init_; }

    std::uint32_t SourceCount() override { return outputBuffers_; }
    Result Reset() override;
    ResultOr<bool> Next() override;

  protected:
    MultiSourceReader(std::vector<DataImageReaderPtr> sources, std::vector<DatasetLayout> layouts)
        : sources_(std::move(sources)), layouts_(std::move(layouts)) {}

    // Checks the sources and layouts, then computes the fixed sizes, the
    // buffer counts and the output layout.
    Result Prepare(const char* name, bool setIndexOffsets);
    // Reads every source into samples_; at most `limit` samples per source.
    Result LoadSources(std::uint64_t limit, const char* limitMessage);

    std::vector<DataImageReaderPtr> sources_;
    std::vector<DatasetLayout> layouts_;
    std::vector<std::vector<std::unique_ptr<BufSample>>> samples_;
    // One sample index per source per row; -1 for an absent cell.
    std::vector<std::vector<std::int64_t>> rows_;
    bool setIndexOffsets_ = false;       // output symbols carry their new offsets
    std::vector<std::int64_t> offsets_;  // subtracted from the time stamps of each source
    const char* rangeMessage_ = "";
    Result init_;

  private:
    Result BuildRow(const std::vector<std::int64_t>& row);

    std::vector<std::uint32_t> fixedSizes_;
    std::vector<std::uint32_t> extraBuffers_;
    std::uint32_t totalFixed_ = 0;
    std::uint32_t outputBuffers_ = 1;
    DatasetLayout outputLayout_;
    std::size_t cursor_ = 0;
};

}  // namespace Detail

class AlignNIterator final : public Detail::MultiSourceReader {
  public:
    AlignNIterator(std::vector<DataImageReaderPtr> sources, std::vector<DatasetLayout> layouts,
                   const Cfg::Align& config);

  private:
    Result Init();
    Result BuildMatches();

    Cfg::Align config_;
    struct KeyLocation {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t bufferIndex = 0;
        Cfg::Symbol symbol;
    };
    std::vector<KeyLocation> keys_;
};

class JoinNIterator final : public Detail::MultiSourceReader {
  public:
    JoinNIterator(std::vector<DataImageReaderPtr> sources, std::vector<DatasetLayout> layouts, const Cfg::Join& config);

    static constexpr std::uint64_t kMaxSamples = 10000000;

  private:
    Result Init();
    Result BuildMatches();

    Cfg::Join config_;
    struct KeyLocation {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t bufferIndex = 0;
    };
    std::vector<std::vector<KeyLocation>> keys_;
    std::vector<std::vector<Cfg::Symbol>> keySymbols_;
    std::vector<std::uint32_t> keySizes_;
};

}  // namespace QvMeasSrv
