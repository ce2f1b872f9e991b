// Recording files from outside: damaged and truncated files end in clear
// errors, hostile step sizes are refused, a killed recording leaves nothing
// behind once the next writer starts, and a failed finish can be retried.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "hrl_test_support.h"
#include "hrl_write_state.h"
#include "measlib/formats/hrl/hrl_layout.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv {
namespace {

using namespace HrlTesting;
using ::testing::HasSubstr;

// Times in this test are nanoseconds: the first sample lies at 7 s and sample n follows n
// milliseconds later.
constexpr std::int64_t kT0 = 7000000000;
constexpr std::int64_t kMs = 1000000;

// Two channels (LREAL "x", ARRAY [0..2] OF INT "v"), three levels, 40 samples.
std::string WriteGood(const ScratchDir& dir, int samples = 40) {
    // Image n has 14 bytes, 8 for "x" and 3 * 2 for "v". The fill byte n shows through in "v"
    // while "x" is overwritten, so sample 5 holds x = 2.5 and 0x0505 in each element. 40 samples
    // need three blocks of at most 16.
    const std::string path = dir / "good.hrlx";
    HrlStore store;
    QV_EXPECT_OK(
        store.OpenWriter(WriterOptions(path, {Scalar("x", TypeId::LREAL), Array("v", TypeId::INT, 3)}, kMs, 3)));
    for (int n = 0; n < samples; ++n) {
        Bytes image(14, static_cast<std::uint8_t>(n));
        Put<double>(image, 0, n * 0.5);
        QV_EXPECT_OK(store.AddSample(0, MemSample(image, kT0 + n * kMs)));
    }
    QV_EXPECT_OK(store.Close());
    return path;
}

// Opens and reads every level; the first failure.
Result ReadAll(const std::string& path) {
    // Opening and reading both count as steps here, because damage may be noticed only when a
    // level is actually read. The INT64_MIN to INT64_MAX range makes each level deliver all its
    // entries.
    HrlStore store;
    QV_TRY(store.OpenRecording(path));
    QV_TRY(store.Open());
    for (std::uint32_t level = 0; level < store.LevelCount(); ++level) {
        KeepSink sink;
        QV_TRY(store.ReadSamples(level, INT64_MIN, INT64_MAX, 1, sink, 0));
    }
    return Result();
}

TEST(HrlFileTest, DamagedFieldsAreRefused) {
    ScratchDir dir;
    const Bytes good = ReadBytes(WriteGood(dir));
    // The untouched file must read back first; otherwise a failure below would prove nothing about
    // the damage.
    QV_ASSERT_OK(ReadAll(dir / "good.hrlx"));
    // The file header takes 20 bytes and each of the two channel table entries another 20, so the
    // first channel area starts at 20 + 2 * 20 = 60.
    const std::size_t ch = 60;             // first channel area
    // The 67-byte channel header is followed by 56-byte level headers from the highest stage down.
    // Stages 2 and 1 take 112 bytes, which puts stage 0 at 60 + 67 + 112 = 239.
    const std::size_t l0 = ch + 67 + 112;  // its stage-0 level header (written last)
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* message;
    };
    // Offsets in the lambdas count from the start of the file, of the channel area (ch) or of the
    // stage-0 header (l0). Moving a header field or changing its width means adapting them here.
    // Each case breaks one property, so that the expected message belongs to that check alone.
    const Case cases[] = {
        {"version", [&](Bytes& f) { std::memcpy(f.data() + ch, "01.00.00.99", 11); },
         "Invalid Hrl-Format Version '01.00.00.99'."},
        {"no levels", [&](Bytes& f) { Put<std::uint64_t>(f, ch + 43, 0); },
         "Invalid number of record levels in hrl-file."},
        {"65 levels", [&](Bytes& f) { Put<std::uint64_t>(f, ch + 43, 65); },
         "Invalid number of record levels in hrl-file."},
        {"block size", [&](Bytes& f) { Put<std::uint64_t>(f, ch + 51, 0); },
         "Invalid block size or record sample time in hrl-file."},
        {"sample time", [&](Bytes& f) { Put<std::int64_t>(f, ch + 59, 0); },
         "Invalid block size or record sample time in hrl-file."},
        {"capacity", [&](Bytes& f) { Put<std::int64_t>(f, l0 + 8, 0); }, "Invalid ring buffer capacity in hrl-file."},
        {"ring beyond the file", [&](Bytes& f) { Put<std::int64_t>(f, l0 + 8, INT64_MAX / 2); },
         "Ring buffer exceeds the hrl-file."},
        {"ring offset", [&](Bytes& f) { Put<std::int64_t>(f, l0 + 20, -1); },
         "Invalid ring buffer indices in hrl-file."},
        {"base", [&](Bytes& f) { Put<std::uint32_t>(f, l0 + 44, 0); }, "Invalid block base size in hrl-file."},
        {"first stage", [&](Bytes& f) { Put<std::int32_t>(f, l0 + 16, 5); }, "Invalid first level header in hrl-file."},
        {"channel offset", [&](Bytes& f) { Put<std::uint64_t>(f, 20, 1ull << 40); },
         "Could not set stream cursor to channel start."},
        {"channel count", [&](Bytes& f) { Put<std::uint32_t>(f, 16, 0xFFFFFFFFu); },
         "ChannelHeader could not be read from hrl-file."},
        // No acquisition names a channel of the table: no level structure.
        {"handles",
         [&](Bytes& f) {
             // The handle is the last 4 bytes of a 20-byte table entry: 20 + 16 = 36 for the first
             // channel and 40 + 16 = 56 for the second.
             Put<std::uint32_t>(f, 36, 99);
             Put<std::uint32_t>(f, 56, 98);
         },
         "Hrl-file group has no readable channel."},
        {"config size 0", [&](Bytes& f) { Put<std::uint64_t>(f, 8, 0); }, "Invalid Hrl config size."},
        {"config size 2^40", [&](Bytes& f) { Put<std::uint64_t>(f, 8, 1ull << 40); }, "Invalid Hrl config size."},
        {"config start", [&](Bytes& f) { Put<std::uint64_t>(f, 0, 1ull << 40); },
         "Failed to set stream cursor to config position."},
        {"xml", [&](Bytes& f) { f[f.size() - 1] = '<'; }, "Failed to parse xml configuration: "},
        // 2^54 * 100 ns fits, 16 times that does not: the store refuses level 1.
        {"store step",
         [&](Bytes& f) {
             // Both channels get the same sample time. The second area starts at the first plus
             // the length stored at byte 28. 2^54 units are about 1.8e18 ns, below the int64 limit
             // of 9.2e18; 16 times that is about 2.9e19.
             for (std::size_t c : {ch, ch + Get<std::uint64_t>(f, 28)})
                 Put<std::int64_t>(f, c + 59, std::int64_t{1} << 54);
         },
         "Step size of level 1 exceeds the value range."},
        // 2^60 * 16 leaves the range in the file's own unit.
        {"level step", [&](Bytes& f) { Put<std::int64_t>(f, ch + 59, std::int64_t{1} << 60); },
         "Step size of level 1 exceeds the value range."},
    };
    for (const Case& c : cases) {
        // Damage goes into a fresh copy, so cases don't add up. The checks are non-fatal and carry
        // the case name, so one wrong message doesn't hide the cases after it.
        Bytes damaged = good;
        c.damage(damaged);
        WriteBytes(dir / "bad.hrlx", damaged);
        const Result r = ReadAll(dir / "bad.hrlx");
        EXPECT_FALSE(r.IsOk()) << c.name;
        EXPECT_THAT(r.ToString(), HasSubstr(c.message)) << c.name;
    }
}

TEST(HrlFileTest, TruncatedFilesNeverCrash) {
    ScratchDir dir;
    const Bytes good = ReadBytes(WriteGood(dir));
    // Lengths run from the empty file to just short of the full one, which is never reached. The
    // XML configuration ends the file, so even a cut of a byte or two has to be reported as an
    // error.
    for (std::size_t length = 0; length < good.size(); length += 3) {
        WriteBytes(dir / "cut.hrlx", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_FALSE(ReadAll(dir / "cut.hrlx").IsOk()) << length;
    }
}

TEST(HrlFileTest, KilledRecordingLeavesNothingAfterTheNextStart) {
    ScratchDir dir;
    const std::string path = dir / "rec.hrlx";
    // The child runs this test again in a new process: it finds the folder
    // of this run in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("QV_HRL_KILLED_RECORDING", path.c_str(), 0);  // the child keeps the parent's
    // SIGKILL can't be handled, so neither Close nor a destructor runs in the child. Exit codes 1
    // and 2 mark a writer that failed to open or to take a sample; either fails the expectation,
    // which accepts only death by that signal. The Sync before it makes sure that the writer dies
    // with published data.
    EXPECT_EXIT(
        {
            HrlStore store;
            const char* target = ::getenv("QV_HRL_KILLED_RECORDING");
            if (target == nullptr || !store.OpenWriter(WriterOptions(target, {Scalar("x", TypeId::LREAL)})).IsOk())
                ::_exit(1);
            for (int n = 0; n < 40; ++n) {
                if (!store.AddSample(0, MemSample(Bytes(8, 1), kT0 + n * kMs)).IsOk())
                    ::_exit(2);
            }
            (void)store.Sync();
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // Only the spool is there: nothing exists under the recording's own name before a successful
    // Close. The count is asserted because left[0] is used next.
    std::vector<std::string> left = dir.Names();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_THAT(left[0], ::testing::EndsWith(".spool"));

    const std::string stale = dir / left[0];

    // The next writer of the path removes the leftover; a live writer's
    // spool stays when a second writer of the path starts.
    HrlStore next;
    QV_ASSERT_OK(next.OpenWriter(WriterOptions(path, {Scalar("x", TypeId::LREAL)})));
    EXPECT_FALSE(std::filesystem::exists(stale));
    // The live spool's name is read from the write state, as it can't be derived from the
    // recording path here.
    const std::string live = next.WriteState()->spoolPath;
    HrlStore other;
    QV_ASSERT_OK(other.OpenWriter(WriterOptions(path, {Scalar("x", TypeId::LREAL)})));
    // Two names mean one spool per writer. Neither has closed, so "rec.hrlx" itself is not among
    // them.
    EXPECT_EQ(dir.Names().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(live));

    // The spool is the writer's own: created new, owner-only.
    const Bytes spool = ReadBytes(live);
    // The spool starts with an 8-byte signature.
    EXPECT_EQ(std::string(spool.begin(), spool.begin() + 8), "QVMBLKSP");
    // Masking with perms::all drops bits that aren't permissions; what remains must be exactly
    // 0600, with nothing for group or others.
    EXPECT_EQ(std::filesystem::status(live).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(HrlFileTest, FailedFinishCanBeRetried) {
    ScratchDir dir;
    const std::string path = dir / "busy.hrlx";
    // A directory with content stands where the recording should go, so the finish can't put its
    // file there.
    std::filesystem::create_directories(path + "/inside");
    HrlStore store;
    QV_ASSERT_OK(store.OpenWriter(WriterOptions(path, {Scalar("x", TypeId::DINT)})));
    for (int n = 0; n < 20; ++n) {
        Bytes image(4);
        Put<std::int32_t>(image, 0, n);
        QV_ASSERT_OK(store.AddSample(0, MemSample(image, kT0 + n * kMs)));
    }
    EXPECT_FALSE(store.Close().IsOk());
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The failed finish keeps the 20 raw samples but no level-1 entries, although 16 samples would
    // fill one. Entries kept from this attempt would be outdated once recording goes on.
    EXPECT_EQ(store.WriteState()->working[0], 20u);
    EXPECT_EQ(store.WriteState()->working[1], 0u);
    // Recording goes on after the failed attempt.
    Bytes image(4);
    // Sample 20 continues the time line without a gap, as if Close had not been called.
    Put<std::int32_t>(image, 0, 20);
    QV_ASSERT_OK(store.AddSample(0, MemSample(image, kT0 + 20 * kMs)));
    std::filesystem::remove_all(path);
    QV_ASSERT_OK(store.Close());
    // Closing a finished store again succeeds.
    QV_EXPECT_OK(store.Close());
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"busy.hrlx"});

    HrlStore reader;
    QV_ASSERT_OK(reader.OpenRecording(path));
    EXPECT_EQ(reader.SampleCount(0), 21u);
    // 21 raw samples make ceil(21 / 16) = 2 level-1 entries, the second covering only samples 16
    // to 20.
    EXPECT_EQ(reader.SampleCount(1), 2u);
    KeepSink level1;
    QV_ASSERT_OK(reader.ReadSamples(1, INT64_MIN, INT64_MAX, 1, level1, 0));
    ASSERT_EQ(level1.images.size(), 2u);
    // A level-1 image holds two DINT extremes, in order of time: 16 at byte 0 and 20 at byte 4.
    // The 20 was added after the failed Close, so this also shows that the retry aggregated anew;
    // an entry left from the first attempt would end in 19.
    EXPECT_EQ(Get<std::int32_t>(level1.images[1], 0), 16);
    EXPECT_EQ(Get<std::int32_t>(level1.images[1], 4), 20);
}

TEST(HrlFileTest, WriterObjectGoneBeforeCloseLeavesNoFiles) {
    ScratchDir dir;
    {
        // The inner scope destroys the store without Close. The Sync has already published the
        // sample, and still neither a recording nor a spool may remain.
        HrlStore store;
        QV_ASSERT_OK(store.OpenWriter(WriterOptions(dir / "gone.hrlx", {Scalar("x", TypeId::LREAL)})));
        QV_ASSERT_OK(store.AddSample(0, MemSample(Bytes(8), kT0)));
        QV_ASSERT_OK(store.Sync());
    }
    EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace QvMeasSrv
