// libFuzzer target: arbitrary bytes opened as an Hrl recording. The first
// byte chooses the file access (bit 0: through a read-only mapping, else
// positioned reads); the rest is the file. Every level
// of a recording that opens is read from start to end (a bounded number of
// samples), then at its first and last times and a few times between;
// level 0 is also read in a run of images, which must hold what the images
// read one by one hold. Refused input must come back as a result, never as
// a crash, a read outside a buffer or undefined behaviour.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "measlib/formats/hrl/hrl_store.h"

namespace {

using namespace QvMeasSrv;

// Bounds the work per input: a small file may describe many samples.
constexpr std::size_t kMaxSamples = 2000;

class ReadingSink final : public IDataSink {
  public:
    ResultOr<bool> Write(const IDataSample& sample) override {
        ResultOr<std::uint32_t> size = sample.Size(0);
        if (!size.IsOk())
            return size.GetResult();
        image_.assign(size.Value() + 1, 0);
        std::int64_t time = 0;
        QV_TRY(sample.Read(image_.data(), size.Value(), &time, 0));
        return ++count_ < kMaxSamples;
    }

  private:
    std::vector<std::uint8_t> image_;
    std::size_t count_ = 0;
};

// One file per process, rewritten for every input.
const std::string& ScratchPath() {
    static const std::string path = "hrl-fuzz-" + std::to_string(::getpid()) + ".hrlx";
    return path;
}

void ReadLevel(HrlStore& store, std::uint32_t level) {
    if (!store.OpenLevel(level).IsOk())
        return;
    ReadingSink all;
    (void)store.ReadSamples(level, INT64_MIN, INT64_MAX, 1, all, 0);
    const std::int64_t first = store.GetFirstTime(level);
    const std::int64_t last = store.GetLastTime(level);
    ReadingSink some;
    (void)store.ReadSamplesAt(level, first, 4, 1, some, 1);
    (void)store.ReadSamplesAt(level, last, 4, -1, some, 0);
    std::vector<std::uint8_t> image(1 << 16);
    for (const std::int64_t t : {first, last, first / 2 + last / 2, INT64_MIN, INT64_MAX})
        (void)store.ReadImageAt(level, t, image.data(), static_cast<std::uint32_t>(image.size()));
}

// A run of level-0 images from the first time: every image it reads whole
// is the image read alone.
void ReadRun(HrlStore& store) {
    const std::uint32_t size = store.DataSize(0);
    const auto step = static_cast<std::int64_t>(store.StepSize(0));
    if (size == 0 || size > 4096 || step <= 0)
        return;
    const std::uint32_t count = 64;
    std::vector<std::uint8_t> run(static_cast<std::size_t>(count) * size);
    std::vector<std::uint8_t> one(size);
    const std::int64_t first = store.GetFirstTime(0);
    std::uint32_t done = 0;
    if (!store.ReadImageRun(first, step, count, run.data(), size, done).IsOk())
        return;
    for (std::uint32_t k = 0; k < done; ++k) {
        std::fill(one.begin(), one.end(), 0);
        if (!store.ReadImageAt(0, first + k * step, one.data(), size).IsOk() ||
            std::memcmp(one.data(), run.data() + static_cast<std::size_t>(k) * size, size) != 0)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint32_t kind = data[0] & 1;
    {
        std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
        if (f == nullptr)
            return 0;
        const bool written = size == 1 || std::fwrite(data + 1, 1, size - 1, f) == size - 1;
        if (std::fclose(f) != 0 || !written)
            return 0;
    }
    HrlStore store;
    if (store.OpenRecording(ScratchPath(), kind).IsOk() && store.Open().IsOk()) {
        for (std::uint32_t level = 0; level < store.LevelCount() && level < 8; ++level)
            ReadLevel(store, level);
        ReadRun(store);
    }
    (void)store.Close();
    return 0;
}
