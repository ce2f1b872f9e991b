// Recordings whose files stop growing at one point after another: every
// refused add, sync or finish leaves the writer as it was (its published
// view unchanged, no recording file), recording goes on once the device
// takes bytes again, and the finished file is the same, byte for byte, as
// the one written without a fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "hrl_test_support.h"
#include "hrl_write_state.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace HrlTesting;

constexpr std::int64_t kFaultStart = 5000000000;
constexpr std::int64_t kFaultPeriod = 1000000;
constexpr int kFaultSamples = 1500;
constexpr int kFaultSyncEvery = 500;

// While alive, files of this process cannot grow beyond the limit: a write
// past it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        Lift();
        ::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void Set(std::uint64_t bytes) {
        rlimit limit = saved_;
        limit.rlim_cur = std::min<rlim_t>(bytes, saved_.rlim_max);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

  private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

std::vector<Cfg::Symbol> FaultChannels() { return {Scalar("speed", TypeId::LREAL), Array("axes", TypeId::INT, 3)}; }

Bytes FaultImage(int n) {
    Bytes image(14);
    Put<double>(image, 0, (n * 7919 % 1000) * 0.5 - 250.0);
    Put<std::int16_t>(image, 8, static_cast<std::int16_t>(n));
    Put<std::int16_t>(image, 10, static_cast<std::int16_t>(-3 * n));
    Put<std::int16_t>(image, 12, static_cast<std::int16_t>(n % 7));
    return image;
}

HrlWriterOptions FaultOptions(const std::string& path) {
    // One block per small extent and three levels: many extents, an index
    // two pages deep and writes reaching the file every 4 KiB.
    HrlWriterOptions options = WriterOptions(path, FaultChannels(), kFaultPeriod, 3);
    options.spoolExtentSize = 256;
    return options;
}

struct FaultOutcome {
    int faults = 0;  // steps refused under the limit
};

// Records kFaultSamples samples with a sync every kFaultSyncEvery and finishes, with
// files limited to `limit` bytes until the first refusal. Each refusal is
// checked and the step done again without the limit.
void RecordWithLimit(const std::string& path, std::uint64_t limit, FaultOutcome& outcome) {
    FileSizeLimit files;
    HrlStore store;
    QV_ASSERT_OK(store.OpenWriter(FaultOptions(path)));
    files.Set(limit);
    std::uint32_t published = 0;
    const auto refused = [&](const Result& result, const char* step) {
        SCOPED_TRACE(step);
        ++outcome.faults;
        files.Lift();
        EXPECT_FALSE(std::filesystem::exists(path));
        // Nothing of the refused step shows.
        EXPECT_EQ(store.SampleCount(0), published) << result.ToString();
        if (published > 0) {
            Bytes image(14);
            const std::int64_t last = kFaultStart + (published - 1) * kFaultPeriod;
            QV_EXPECT_OK(store.ReadImageAt(0, last, image.data(), 14));
            EXPECT_EQ(image, FaultImage(static_cast<int>(published) - 1));
            QV_EXPECT_OK(store.ReadImageAt(0, kFaultStart, image.data(), 14));
            EXPECT_EQ(image, FaultImage(0));
        }
    };
    for (int n = 0; n < kFaultSamples; ++n) {
        const Bytes image = FaultImage(n);
        const MemSample sample(image, kFaultStart + n * kFaultPeriod);
        Result added = store.AddSample(0, sample);
        if (!added.IsOk()) {
            EXPECT_EQ(added.Message(), "Block spool I/O failed.");
            refused(added, "add");
            EXPECT_EQ(store.WriteState()->working[0], static_cast<std::uint32_t>(n));
            added = store.AddSample(0, sample);
            QV_ASSERT_OK(added) << n;
        }
        if ((n + 1) % kFaultSyncEvery != 0)
            continue;
        Result synced = store.Sync();
        if (!synced.IsOk()) {
            EXPECT_EQ(synced.Message(), "Block spool I/O failed.");
            refused(synced, "sync");
            synced = store.Sync();
            QV_ASSERT_OK(synced) << synced.ToString();
        }
        published = static_cast<std::uint32_t>(n + 1);
        EXPECT_EQ(store.SampleCount(0), published);
    }
    Result closed = store.Close();
    if (!closed.IsOk()) {
        // A recording whose file could not be written whole is no recording.
        refused(closed, "finish");
        EXPECT_EQ(store.WriteState()->working[1], 0u);
        closed = store.Close();
    }
    QV_ASSERT_OK(closed) << closed.ToString();
}

TEST(HrlWriteFaultsTest, FilesStoppingAtAnyPointLoseNothingAccepted) {
    ScratchDir dir;
    const std::string reference = dir / "reference.hrlx";
    FaultOutcome clean;
    RecordWithLimit(reference, RLIM_INFINITY, clean);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(clean.faults, 0);
    const Bytes expected = ReadBytes(reference);
    {
        HrlStore reader;
        QV_ASSERT_OK(reader.OpenRecording(reference));
        EXPECT_EQ(reader.SampleCount(0), static_cast<std::uint64_t>(kFaultSamples));
        KeepSink all;
        QV_ASSERT_OK(reader.ReadSamples(0, INT64_MIN, INT64_MAX, 1, all, 0));
        ASSERT_EQ(all.images.size(), static_cast<std::size_t>(kFaultSamples));
        for (int n = 0; n < kFaultSamples; ++n)
            ASSERT_EQ(all.images[n], FaultImage(n)) << n;
        QV_ASSERT_OK(reader.Close());
    }
    // Limits a prime apart, from nothing beyond the new spool on until the
    // first that stops nothing: each stops a different write at a different
    // byte, the spool's while recording and finishing, the recording's.
    const std::string path = dir / "run.hrlx";
    int runs = 0;
    for (std::uint64_t limit = 0;; limit += 307) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ASSERT_LT(limit, 1u << 20);
        FaultOutcome outcome;
        RecordWithLimit(path, limit, outcome);
        if (HasFatalFailure())
            return;
        ++runs;
        ASSERT_EQ(ReadBytes(path), expected);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"reference.hrlx", "run.hrlx"}));
        std::filesystem::remove(path);
        if (outcome.faults == 0)
            break;
    }
    // Well beyond the recording's size: the spool is larger.
    EXPECT_GT(static_cast<std::uint64_t>(runs) * 307, expected.size());
}

}  // namespace
}  // namespace QvMeasSrv
