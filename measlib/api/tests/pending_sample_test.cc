// The sample that the internal writers assemble buffer by buffer: when it is
// written, what a missing buffer does, and what a failed write leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../src/internal_writer_internal.h"
#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv::Detail {
namespace {

// Holds copies of the bytes, not pointers into the sample, so a test can still compare them after
// the pending sample has taken new buffers.
struct Written {
    std::int64_t time;
    std::vector<std::string> buffers;
};

// Records every sample handed to the write; fails on request.
struct Recorder {
    std::vector<Written> samples;
    bool fail = false;

    // The sample is recorded before the result is chosen, so a refused write still shows up in
    // samples and a test can tell that it was attempted.
    Result operator()(const IDataImageSample& sample) {
        Written written{sample.ImageTimestamp(), {}};
        for (std::uint32_t i = 0; i < sample.SourceCount(); ++i) {
            const auto* data = reinterpret_cast<const char*>(sample.ImageData(i));
            // A null pointer is recorded as an empty string, so the two look the same in buffers.
            written.buffers.emplace_back(data != nullptr ? std::string(data, sample.ImageSize(i)) : std::string());
        }
        samples.push_back(written);
        return fail ? Result::FromCodeText(ErrorCode::InvalidState, "Stream buffer is already full.") : Result();
    }
};

// Returns the status code of AddPendingBuffer. An empty string still has a non-null data pointer,
// so "" goes in as a buffer of size 0 and not as null data.
std::int32_t Add(PendingSample& pending, Recorder& recorder, std::uint32_t index, const std::string& data,
                 std::int64_t time) {
    return AddPendingBuffer(pending, index, data.data(), static_cast<std::uint32_t>(data.size()), time,
                            [&](const IDataImageSample& sample) { return recorder(sample); });
}

TEST(PendingSample, TwoBuffersAreWrittenWhenTheTimeMoves) {
    PendingSample pending;
    pending.Init(2);
    Recorder recorder;
    ASSERT_EQ(Add(pending, recorder, 0, "first", 10), 0);
    ASSERT_EQ(Add(pending, recorder, 0, "again", 10), 0);  // replaces the copy of index 0
    ASSERT_EQ(Add(pending, recorder, 1, "", 10), 0);       // an empty buffer counts as added
    EXPECT_TRUE(recorder.samples.empty());
    // Time 20 differs from the pending 10, so the complete sample at 10 is written first, and only
    // then does "next" start a new one.
    ASSERT_EQ(Add(pending, recorder, 0, "next", 20), 0);
    ASSERT_EQ(recorder.samples.size(), 1u);
    EXPECT_EQ(recorder.samples[0].time, 10);
    EXPECT_EQ(recorder.samples[0].buffers, (std::vector<std::string>{"again", ""}));
    EXPECT_TRUE(pending.IsPending());
    EXPECT_EQ(pending.Time(), 20);

    // The sample at 20 lacks index 1: the commit fails and keeps it.
    const Result missing = pending.Commit([&](const IDataImageSample& sample) { return recorder(sample); });
    EXPECT_EQ(missing.Code(), ErrorCode::InvalidState);
    EXPECT_NE(missing.ToString().find("Missing buffer index 1 for commit."), std::string::npos);
    EXPECT_TRUE(pending.IsPending());
    // Neither does a new time stamp write it, nor store the new buffer.
    EXPECT_EQ(Add(pending, recorder, 0, "later", 30), 69);
    EXPECT_EQ(pending.Time(), 20);
    // The time equals the pending one, so this fills the gap without setting off a write.
    ASSERT_EQ(Add(pending, recorder, 1, "second", 20), 0);
    ASSERT_EQ(CommitPendingSample(pending, [&](const IDataImageSample& sample) { return recorder(sample); }), 0);
    ASSERT_EQ(recorder.samples.size(), 2u);
    // "next" outlived both failed attempts, and the refused "later" left no trace.
    EXPECT_EQ(recorder.samples[1].buffers, (std::vector<std::string>{"next", "second"}));
    EXPECT_FALSE(pending.IsPending());
    // With nothing pending, a commit is an error, not an empty success.
    EXPECT_EQ(CommitPendingSample(pending, [&](const IDataImageSample& sample) { return recorder(sample); }), 69);
}

TEST(PendingSample, AFailedWriteDropsTheSample) {
    PendingSample pending;
    pending.Init(1);
    Recorder recorder;
    recorder.fail = true;
    // With a single buffer the sample is complete at once, so this Add itself runs the write and
    // returns its failure, with no change of time needed.
    EXPECT_EQ(Add(pending, recorder, 0, "x", 1), 69);
    EXPECT_EQ(recorder.samples.size(), 1u);
    // Unlike a missing buffer, which keeps the sample for completion, a failed write clears it and
    // sets the time back to 0.
    EXPECT_FALSE(pending.IsPending());
    EXPECT_EQ(pending.Time(), 0);
}

TEST(PendingSample, RefusedBuffers) {
    PendingSample pending;
    pending.Init(2);
    Recorder recorder;
    struct Case {
        std::uint32_t index;
        const void* data;
        const char* message;
    };
    const char byte = 0;
    // Each case breaks one rule only: null data at the valid index 0, then valid data at index 2,
    // one past the last of two buffers.
    for (const Case& c :
         {Case{0, nullptr, "Sample data is null."}, Case{2, &byte, "Buffer index 2 out of range (max 1)."}}) {
        const Result refused = CheckPendingBuffer(pending, c.index, c.data);
        EXPECT_EQ(refused.Code(), ErrorCode::InvalidParameter);
        EXPECT_NE(refused.ToString().find(c.message), std::string::npos) << c.message;
    }
    PendingSample none;
    none.Init(0);
    // Index 0 gives InvalidState here, not the InvalidParameter of an index out of range: with
    // zero buffers no index could be right.
    EXPECT_EQ(CheckPendingBuffer(none, 0, &byte).Code(), ErrorCode::InvalidState);
}

}  // namespace
}  // namespace QvMeasSrv::Detail
