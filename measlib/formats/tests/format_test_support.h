// Helpers of the format tests: scratch folders, sample images built field by
// field, a sink that keeps what it is given, and running the system's
// Python as an independent reader.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/config_records.h"
#include "measlib/stream/dataset.h"
#include "measlib/stream/dataset_samples.h"
#include "measlib/testing/scratch_dir.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::FormatTesting {

using Bytes = std::vector<std::uint8_t>;

using Testing::ScratchDir;

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Symbols laid out one after the other from offset 0.
inline std::vector<Cfg::Symbol> Packed(std::vector<Cfg::Symbol> symbols) {
    std::uint32_t offset = 0;
    for (Cfg::Symbol& s : symbols) {
        s.IndexOffset = offset;
        offset += s.Size;
    }
    return symbols;
}

inline Cfg::Symbol Text(const std::string& name, std::uint32_t size) {
    Cfg::Symbol s(name, TypeId::STRING, 0);
    s.Size = size;
    s.TypeName = "STRING(" + std::to_string(size - 1) + ")";
    return s;
}

inline Cfg::Symbol WideText(const std::string& name, std::uint32_t size) {
    Cfg::Symbol s(name, TypeId::WSTRING, 0);
    s.Size = size;
    s.TypeName = "WSTRING(" + std::to_string(size / 2 - 1) + ")";
    return s;
}

inline std::uint32_t ImageSizeOf(const std::vector<Cfg::Symbol>& symbols) {
    std::uint32_t size = 0;
    for (const Cfg::Symbol& s : symbols)
        size = std::max(size, s.IndexOffset + s.Size);
    return size;
}

template <class T>
void Put(Bytes& image, const Cfg::Symbol& s, T value) {
    std::memcpy(image.data() + s.IndexOffset, &value, sizeof value);
}

inline void PutText(Bytes& image, const Cfg::Symbol& s, const std::string& text) {
    std::memset(image.data() + s.IndexOffset, 0, s.Size);
    std::memcpy(image.data() + s.IndexOffset, text.data(), std::min<std::size_t>(text.size(), s.Size));
}

inline void PutWide(Bytes& image, const Cfg::Symbol& s, const std::u16string& text) {
    std::memset(image.data() + s.IndexOffset, 0, s.Size);
    std::memcpy(image.data() + s.IndexOffset, text.data(), std::min<std::size_t>(text.size() * 2, s.Size));
}

struct Collected {
    std::int64_t timestamp;
    Bytes image;
};

class CollectingSink final : public IDataSink {
  public:
    ResultOr<bool> Write(const IDataSample& sample) override {
        Collected c;
        QV_TRY_ASSIGN(c.timestamp, sample.Timestamp());
        QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
        c.image.resize(size);
        std::int64_t t = 0;
        if (size != 0)
            QV_TRY(sample.Read(c.image.data(), size, &t, 0));
        samples.push_back(std::move(c));
        return true;
    }
    std::vector<std::int64_t> Times() const {
        std::vector<std::int64_t> out;
        for (const Collected& c : samples)
            out.push_back(c.timestamp);
        return out;
    }
    std::vector<Collected> samples;
};

// Takes runs as the C API's sink does (each sample where it lies) and
// stops after `stopAfter` samples; counts the runs it got.
class RunCollectingSink final : public IDataSink {
  public:
    explicit RunCollectingSink(std::size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}
    ResultOr<bool> Write(const IDataSample& sample) override {
        Collected c;
        QV_TRY_ASSIGN(c.timestamp, sample.Timestamp());
        QV_TRY_ASSIGN(const std::uint32_t size, sample.Size(0));
        c.image.resize(size);
        if (size != 0)
            QV_TRY(sample.Read(c.image.data(), size, 0));
        samples.push_back(std::move(c));
        return samples.size() < stopAfter_;
    }
    ResultOr<bool> WriteRun(const ImageRun& run, std::uint64_t& taken) override {
        ++runs;
        taken = 0;
        for (std::uint64_t k = 0; k < run.count; ++k) {
            const std::uint8_t* image = run.data + k * run.stride;
            samples.push_back({run.Time(k), Bytes(image, image + run.size)});
            ++taken;
            if (samples.size() >= stopAfter_)
                return false;
        }
        return true;
    }
    std::vector<Collected> samples;
    std::size_t runs = 0;

  private:
    std::size_t stopAfter_;
};

// Every sample of a reader from its start.
inline std::vector<Collected> ReadAll(IDataImageReader& reader) {
    std::vector<Collected> out;
    Result reset = reader.Reset();
    QV_EXPECT_OK(reset) << reset.ToString();
    for (;;) {
        ResultOr<bool> more = reader.Next();
        QV_EXPECT_OK(more) << more.GetResult().ToString();
        if (!more.IsOk() || !*more)
            return out;
        out.push_back(
            {reader.CurrentTimestamp(), Bytes(reader.CurrentData(0), reader.CurrentData(0) + reader.CurrentSize(0))});
    }
}

// Ranges and counts read into a sink that takes runs give what the reader
// gives one sample at a time (`all`, from its start): the whole file, a
// range and a count that begin and end inside runs, and a sink that stops
// inside a run. The reader is an AlyFileReaderBase of one file; a reader
// whose samples have texts beside their image hands them one at a time.
template <class FileReader>
void ExpectRunReadsAsOneByOne(FileReader& reader, const std::vector<Collected>& all, bool inRuns = true) {
    ASSERT_GT(all.size(), 10u);
    auto same = [&](const std::vector<Collected>& got, std::size_t first, std::size_t count) {
        ASSERT_EQ(got.size(), count) << first;
        for (std::size_t k = 0; k < count; ++k) {
            ASSERT_EQ(got[k].timestamp, all[first + k].timestamp) << first + k;
            ASSERT_EQ(got[k].image, all[first + k].image) << first + k;
        }
    };
    const std::size_t n = all.size();
    {
        RunCollectingSink sink;
        ResultOr<bool> read = reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false);
        QV_ASSERT_OK(read);
        EXPECT_TRUE(*read);
        same(sink.samples, 0, n);
        if (inRuns)
            EXPECT_GT(sink.runs, 0u);
        else
            EXPECT_EQ(sink.runs, 0u);
    }
    {
        const std::size_t first = n / 7, last = n - n / 5;
        RunCollectingSink sink;
        ResultOr<bool> read = reader.ReadRange(all[first].timestamp, all[last].timestamp, 1, sink, false);
        QV_ASSERT_OK(read);
        same(sink.samples, first, last - first + 1);
    }
    {
        const std::size_t first = n / 3, count = n / 2;
        RunCollectingSink sink;
        ResultOr<bool> read = reader.ReadCount(all[first].timestamp, static_cast<std::uint32_t>(count), 1, sink);
        QV_ASSERT_OK(read);
        same(sink.samples, first, count);
    }
    {
        RunCollectingSink sink(n / 2 + 3);
        ResultOr<bool> read = reader.ReadRange(INT64_MIN, INT64_MAX, 1, sink, false);
        QV_ASSERT_OK(read);
        EXPECT_FALSE(*read);
        same(sink.samples, 0, n / 2 + 3);
    }
    {
        // Every third sample: one at a time.
        RunCollectingSink sink;
        QV_ASSERT_OK(reader.ReadRange(INT64_MIN, INT64_MAX, 3, sink, false));
        ASSERT_GE(sink.samples.size(), n / 3);
        std::size_t first = 0;
        while (first < 3 && all[first].timestamp != sink.samples[0].timestamp)
            ++first;
        for (std::size_t k = 0; k < sink.samples.size(); ++k) {
            ASSERT_LT(first + 3 * k, n);
            ASSERT_EQ(sink.samples[k].timestamp, all[first + 3 * k].timestamp) << k;
            ASSERT_EQ(sink.samples[k].image, all[first + 3 * k].image) << k;
        }
    }
}

// Stepping through the samples one by one gives `all` (the reader's samples
// from its start) while counts, times and copies of the current sample are
// asked between the steps, and a reset on the way starts over at the first.
template <class FileReader>
void ExpectSteppingKeepsItsPlace(FileReader& reader, const std::vector<Collected>& all) {
    const std::size_t n = all.size();
    ASSERT_GT(n, 10u);
    auto step = [&](std::size_t k) {
        ResultOr<bool> more = reader.Next();
        QV_ASSERT_OK(more);
        ASSERT_TRUE(*more) << k;
        ASSERT_EQ(reader.CurrentTimestamp(), all[k].timestamp) << k;
        ASSERT_EQ(reader.CurrentSize(0), all[k].image.size()) << k;
        ASSERT_EQ(Bytes(reader.CurrentData(0), reader.CurrentData(0) + reader.CurrentSize(0)), all[k].image) << k;
    };
    QV_ASSERT_OK(reader.Reset());
    for (std::size_t k = 0; k < n / 2; ++k) {
        ASSERT_NO_FATAL_FAILURE(step(k));
        if (k % 331 != 7)
            continue;
        EXPECT_EQ(reader.TotalSampleCount(), n);
        EXPECT_EQ(reader.FirstTime(), all.front().timestamp);
        EXPECT_EQ(reader.LastTime(), all.back().timestamp);
        Bytes copy(all[k].image.size());
        std::int64_t t = 0;
        QV_ASSERT_OK(reader.Read(copy.data(), static_cast<std::uint32_t>(copy.size()), &t, 0));
        EXPECT_EQ(t, all[k].timestamp) << k;
        EXPECT_EQ(copy, all[k].image) << k;
    }
    QV_ASSERT_OK(reader.Reset());
    for (std::size_t k = 0; k < n; ++k)
        ASSERT_NO_FATAL_FAILURE(step(k));
    ResultOr<bool> end = reader.Next();
    QV_ASSERT_OK(end);
    EXPECT_FALSE(*end);
}

// Runs the system's Python with a script; empty when it is not installed.
// A text handed out `step` characters at a time, as a file's stream buffer
// hands out its blocks; step 0 keeps no buffer at all (one character per
// call). Seeks are relative to the current position.
class TrickleBuf final : public std::streambuf {
  public:
    TrickleBuf(std::string text, std::size_t step) : text_(std::move(text)), step_(step) {}

  protected:
    int_type underflow() override {
        const std::size_t at = Position();
        if (at >= text_.size())
            return traits_type::eof();
        if (step_ == 0)
            return traits_type::to_int_type(text_[at]);
        char* base = text_.data();
        setg(base + at, base + at, base + std::min(at + step_, text_.size()));
        return traits_type::to_int_type(*gptr());
    }
    int_type uflow() override {
        const int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            if (step_ == 0)
                ++unbuffered_;
            else
                gbump(1);
        }
        return c;
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override {
        const off_type from = way == std::ios_base::beg   ? 0
                              : way == std::ios_base::end ? static_cast<off_type>(text_.size())
                                                          : static_cast<off_type>(Position());
        const off_type to = from + offset;
        if (to < 0 || to > static_cast<off_type>(text_.size()))
            return pos_type(off_type(-1));
        unbuffered_ = static_cast<std::size_t>(to);
        char* at = text_.data() + to;
        setg(at, at, at);
        return pos_type(to);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

  private:
    std::size_t Position() const {
        return step_ == 0 || gptr() == nullptr ? unbuffered_ : static_cast<std::size_t>(gptr() - text_.data());
    }
    std::string text_;
    std::size_t step_;
    std::size_t unbuffered_ = 0;
};

inline bool HavePython() { return std::filesystem::exists("/usr/bin/python3"); }

inline std::string RunPython(const std::string& script, const std::string& argument) {
    ScratchDir dir;
    WriteText(dir / "peer.py", script);
    const std::string command = "/usr/bin/python3 '" + (dir / "peer.py") + "' '" + argument + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::string();
    std::string out;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) != 0)
        out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

}  // namespace QvMeasSrv::FormatTesting
