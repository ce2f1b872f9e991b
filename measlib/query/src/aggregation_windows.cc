/*
 * Cuts a stream of time-stamped samples into windows and plans which step level can serve a
 * window. A WindowConfig is built from settings and checked by Validate, which Reset does not
 * call; Track then takes each sample in turn and updates the open windows. Sliding mode keeps its
 * open windows in a queue, while the other modes share one open window. Closed windows wait in a
 * second queue until PopComplete takes them, and Finish or Close flushes what is still open at the
 * end. The operation table maps names, indexes and class ids to one another, and PlanWindowLevel
 * is independent of the tracker.
 */
#include "measlib/query/aggregation_windows.h"

#include <limits>
#include <strings.h>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv {

namespace {

struct AggregationOp {
    const char* name;
    std::uint32_t classId;
};

// The position of a row is the operation's index, so reordering rows changes what a stored index
// means. Raising kAggregationOpCount without adding a row still compiles, but leaves a null name
// that the name lookup would then measure.
constexpr AggregationOp kOps[kAggregationOpCount] = {
    {"mean", 0x2050020},
    {"min", 0x2050010},
    {"max", 0x2050011},
    {"sum", 0x2050021},
    {"count", 0x2050022},
    {"first", 0x2050023},
    {"last", 0x2050024},
    {"stddev", 0x2050026},
    {"rms", 0x2050027},
    {"var", 0x2050025},
    {"range", 0x2050028},
    {"sumsq", 0x2050031},
    {"peak", 0x2050032},
    {"skewness", 0x2050034},
    {"kurtosis", 0x2050035},
    {"crestfactor", 0x2050033},
    {"zerocrossing", 0x2050036},
    {"slewrate", 0x2050037},
    {"thresholdcount", 0x2050038},
    {"dutycycle", 0x2050039},
    {"linearslope", 0x205003A},
    {"transitioncount", 0x205003B},
    {"distinctcount", 0x205003C},
    {"longest", 0x205003D},
    {"shortest", 0x205003E},
    {"contains", 0x205003F},
    {"regexcount", 0x2050040},
};

Result Invalid(const char* message) { return Result::FromCodeText(ErrorCode::InvalidParameter, message, QV_HERE); }

// base * factor^power, or none when it leaves 64 bits.
bool Power(std::int64_t base, std::uint32_t factor, std::uint32_t power, std::int64_t& out) {
    out = base;
    for (std::uint32_t k = 0; k < power; ++k) {
        // The test comes before the multiplication because signed overflow is undefined. The
        // factor must not be 0, which PlanWindowLevel ensures by returning early for factors of 0
        // or 1.
        if (out > std::numeric_limits<std::int64_t>::max() / factor)
            return false;
        out *= factor;
    }
    return true;
}

}  // namespace

ResultOr<std::uint32_t> AggregationOpFromName(const char* text, std::size_t length) {
    if (text == nullptr || length == 0)
        return Result::FromCode(ErrorCode::InvalidParameter);
    for (std::uint32_t op = 0; op < kAggregationOpCount; ++op) {
        const std::size_t n = std::char_traits<char>::length(kOps[op].name);
        // The text is passed with a length and need not end in a null character, so lengths are
        // compared first and the comparison stops after n characters. Case is ignored: "Mean"
        // finds index 0, while "me" fails on length.
        if (n == length && strncasecmp(kOps[op].name, text, n) == 0)
            return op;
    }
    return Result::FromCode(ErrorCode::NotFound);
}

std::string AggregationOpName(std::uint32_t op) { return op < kAggregationOpCount ? kOps[op].name : ""; }

std::uint32_t AggregationOpClassId(std::uint32_t op) { return op < kAggregationOpCount ? kOps[op].classId : 0; }

WindowConfig WindowConfig::FromDataWindow(const Cfg::WindowConfig& settings, DataOrdering ordering, bool exact) {
    WindowConfig config;
    config.Mode = static_cast<WindowMode>(settings.Mode);
    config.WindowSize = settings.Size;
    // Without a positive hop the windows lie end to end: size 100 and hop 0 give a hop of 100.
    config.HopSize = settings.Hop > 0 ? settings.Hop : settings.Size;
    config.GapThreshold = settings.GapThreshold;
    config.Ordering = ordering;
    // The exact flag has an effect in sliding mode alone; elsewhere it is dropped.
    config.ExactSliding = config.Mode == WindowMode::Sliding && exact;
    return config;
}

Result WindowConfig::Validate() const {
    // Mode values below 3 are refused for sequential data. The comparison relies on the numeric
    // order of the enumerators, so renumbering WindowMode changes this rule.
    if (Ordering == DataOrdering::Sequential && static_cast<std::uint32_t>(Mode) < 3)
        return Invalid("SEQUENTIAL data requires COUNT or GLOBAL window mode");
    if (WindowSize <= 0 && Mode != WindowMode::Session && Mode != WindowMode::Global)
        return Invalid("WindowSize must be positive for non-GLOBAL/SESSION windows");
    if (WindowSize > 0 && Mode == WindowMode::Sliding && HopSize <= 0)
        return Invalid("HopSize must be positive for SLIDING windows");
    if (Mode == WindowMode::Session && GapThreshold <= 0)
        return Invalid("GapThreshold must be positive for SESSION windows");
    return Result();
}

// ---- WindowTracker -----------------------------------------------------------------

void WindowTracker::Reset(const WindowConfig& config) {
    config_ = config;
    pushed_ = 0;
    lastTime_ = 0;
    finished_ = false;
    started_ = false;
    single_ = Open{};
    sliding_.clear();
    nextStart_ = 0;
    complete_.clear();
}

// Queues the record but leaves the window in the open state. The caller has to remove or replace
// it, or the same window could be closed again.
void WindowTracker::CloseWindow(const Open& window) {
    complete_.push_back(
        WindowRecord{window.firstIndex, window.lastIndex, window.firstTime, window.lastTime, window.count});
}

// Hands out records in the order they were closed. The queue must not be empty, since front and
// pop_front are undefined on an empty one.
WindowRecord WindowTracker::PopComplete() {
    WindowRecord record = complete_.front();
    complete_.pop_front();
    return record;
}

// Reports the first sample index of the oldest open window, or false when none is open. Sliding
// windows are appended in order of start, so the front one is the oldest.
bool WindowTracker::OldestOpenFirstIndex(std::uint32_t& index) const {
    if (config_.Mode == WindowMode::Sliding) {
        if (sliding_.empty())
            return false;
        index = sliding_.front().firstIndex;
        return true;
    }
    if (!started_)
        return false;
    index = single_.firstIndex;
    return true;
}

// Assigns one sample to its windows and closes those that it ends. Window size and hop serve as
// divisors and loop steps here without a check, so the config has to have passed Validate.
void WindowTracker::Track(std::int64_t t, std::uint32_t index) {
    ++pushed_;
    lastTime_ = t;
    const std::int64_t size = config_.WindowSize;
    auto count = [t, index](Open& window) {
        if (window.count == 0) {
            window.firstIndex = index;
            window.firstTime = t;
        }
        ++window.count;
        window.lastIndex = index;
        window.lastTime = t;
    };
    auto fresh = [t, index](std::int64_t start) {
        Open window;
        window.start = start;
        window.firstIndex = window.lastIndex = index;
        window.firstTime = window.lastTime = t;
        return window;
    };
    // Whether t lies at or beyond the window's end (without overflow).
    auto ended = [t, size](const Open& window) { return t >= window.start && t - window.start >= size; };

    switch (config_.Mode) {
        case WindowMode::Tumbling:
            if (started_ && !ended(single_)) {
                count(single_);
                return;
            }
            if (started_) {
                CloseWindow(single_);
                // Jumps straight to the window that holds t, on the grid set by the first sample;
                // windows skipped on the way produce no record. With start 100, size 10 and t =
                // 137, steps is 3 and the new start is 130.
                const std::int64_t steps = (t - single_.start) / size;
                const std::int64_t start = single_.start + steps * size;
                single_ = fresh(start);
            } else {
                single_ = fresh(t);
                started_ = true;
            }
            single_.count = 0;
            count(single_);
            return;
        case WindowMode::Sliding: {
            const std::int64_t hop = config_.HopSize;
            if (config_.ExactSliding) {
                // The first sample anchors the hop grid: its time is the first window's start, and
                // later starts follow at multiples of the hop.
                if (pushed_ == 1) {
                    Open window = fresh(t);
                    window.count = 0;
                    count(window);
                    sliding_.push_back(window);
                    nextStart_ = t + hop;
                    return;
                }
                // Ended windows leave before the sample is counted, so in exact mode a window
                // holds no sample at or past its end.
                while (!sliding_.empty() && ended(sliding_.front())) {
                    CloseWindow(sliding_.front());
                    sliding_.pop_front();
                }
                // Starts whose window ends at or before t would stay empty.
                if (nextStart_ <= t && t - nextStart_ >= size) {
                    // Moves to the first start whose window still reaches t. With size 10, hop 5,
                    // nextStart_ 5 and t = 32, skip is 17 / 5 + 1 = 4 and nextStart_ becomes 25;
                    // the window from 20 would have ended at 30.
                    const std::int64_t skip = (t - nextStart_ - size) / hop + 1;
                    nextStart_ += skip * hop;
                }
                while (nextStart_ <= t) {
                    if (t - nextStart_ < size) {
                        Open window = fresh(nextStart_);
                        window.count = 0;
                        sliding_.push_back(window);
                    }
                    nextStart_ += hop;
                }
                // With a hop larger than the size, a sample can fall between two windows. The
                // queue is then empty and the sample is counted nowhere.
                for (Open& window : sliding_)
                    count(window);
                return;
            }
            if (pushed_ == 1) {
                Open window = fresh(t);
                window.count = 0;
                sliding_.push_back(window);
                nextStart_ = t + hop;
            } else {
                // Opens a window for every start up to t, without leaving out those that have
                // already ended. Each takes the current sample as its first, even if its start
                // lies earlier.
                while (nextStart_ <= t) {
                    Open window = fresh(nextStart_);
                    window.count = 0;
                    sliding_.push_back(window);
                    nextStart_ += hop;
                }
            }
            // Here counting comes before closing, the reverse of exact mode. The sample that
            // reaches a window's end is therefore still part of that window: with start 0 and size
            // 10, a sample at 10 is counted and then closes it.
            for (Open& window : sliding_) {
                ++window.count;
                window.lastIndex = index;
                window.lastTime = t;
            }
            while (!sliding_.empty() && ended(sliding_.front())) {
                CloseWindow(sliding_.front());
                sliding_.pop_front();
            }
            return;
        }
        case WindowMode::Session:
            // The gap runs from the latest sample, not from the window's start, so a session can
            // grow without limit. With a threshold of 5 and a last time of 20, a sample at 25
            // joins and one at 26 starts a new session.
            if (started_ && t - single_.lastTime <= config_.GapThreshold) {
                count(single_);
                return;
            }
            if (started_)
                CloseWindow(single_);
            single_ = fresh(t);
            single_.count = 1;
            started_ = true;
            return;
        case WindowMode::Global:
            if (started_) {
                count(single_);
                return;
            }
            single_ = fresh(t);
            single_.count = 1;
            started_ = true;
            return;
        case WindowMode::Count:
            if (!started_) {
                single_ = fresh(t);
                single_.count = 0;
                started_ = true;
            }
            count(single_);
            // Closes on the sample that fills the window rather than on the next one. With size 3,
            // the third sample produces the record and the fourth opens a new window.
            if (static_cast<std::int64_t>(single_.count) >= size) {
                CloseWindow(single_);
                started_ = false;
                single_ = Open{};
            }
            return;
    }
}

// Queues the open windows even if they are only partly filled, and tells whether there were any. A
// single window stays in place after this; clearing it is left to the caller.
bool WindowTracker::CloseAll() {
    bool closed = false;
    if (config_.Mode == WindowMode::Sliding) {
        while (!sliding_.empty()) {
            CloseWindow(sliding_.front());
            sliding_.pop_front();
            closed = true;
        }
    } else if (started_ && single_.count != 0) {
        CloseWindow(single_);
        closed = true;
    }
    return closed;
}

// Marks the end of the input; a second call returns at once because of finished_.
void WindowTracker::Finish() {
    if (finished_)
        return;
    finished_ = true;
    (void)CloseAll();
}

// Flushes the open windows and forgets them, so tracking can go on. The sample count and
// nextStart_ are kept, so sliding windows continue on the old hop grid instead of anchoring to the
// next sample.
bool WindowTracker::Close() {
    const bool closed = CloseAll();
    started_ = false;
    single_ = Open{};
    sliding_.clear();
    return closed;
}

// ---- level planning ----------------------------------------------------------------

LevelPlan PlanWindowLevel(const WindowConfig& config, std::uint32_t factor, std::int64_t step,
                          std::uint32_t levelCount) {
    LevelPlan plan;
    plan.Step = step;
    const std::int64_t size = config.WindowSize;
    // A count window's size is already a number of samples. For the others it is divided by the
    // step: size 1000 at step 10 gives 100, and a step below 1 gives 0.
    if (config.Mode == WindowMode::Count)
        plan.SamplesPerWindow = static_cast<std::uint32_t>(size);
    else
        plan.SamplesPerWindow = step < 1 ? 0 : static_cast<std::uint32_t>(size / step);
    // These cases keep the base step. A session has no fixed length that could be matched to a
    // coarser step.
    if (step <= 0 || factor <= 1 || levelCount <= 1 || config.Mode == WindowMode::Session)
        return plan;
    if (config.Mode == WindowMode::Global) {
        std::int64_t top = 0;
        // A global window has no boundaries to respect, so the top level will do: step 10, factor
        // 4 and three levels give level 2 with step 160. If that step overflows, the base plan
        // stays.
        if (Power(step, factor, levelCount - 1, top)) {
            plan.Level = levelCount - 1;
            plan.Step = top;
            plan.SamplesPerWindow = 0;
        }
        return plan;
    }
    if (size < 1)
        return plan;
    // Later hits overwrite earlier ones, so the coarsest level that fits wins. With step 10,
    // factor 4 and size 320, level 1 (step 40) gives 8 samples, level 2 (160) gives 2, and level 3
    // (640) exceeds the window and ends the search.
    for (std::uint32_t k = 1; k < levelCount; ++k) {
        std::int64_t levelStep = 0, divisorBase = 0;
        if (!Power(step, factor, k, levelStep) || !Power(1, factor, k, divisorBase))
            break;
        // Count windows are measured in samples, so the step drops out and the plain power of the
        // factor divides them: 32 samples at factor 4 make 8 on level 1.
        const std::int64_t divisor = config.Mode == WindowMode::Count ? divisorBase : levelStep;
        if (size < divisor)
            break;
        if (size % divisor != 0)
            continue;
        // The hop must also be a whole number of level steps. A hop of 100 rules out a level step
        // of 40, even when the window size is divisible by it.
        if (config.Mode == WindowMode::Sliding && config.HopSize >= 1 && config.HopSize % levelStep != 0)
            continue;
        plan.Level = k;
        plan.Step = levelStep;
        plan.SamplesPerWindow = static_cast<std::uint32_t>(size / divisor);
    }
    return plan;
}

}  // namespace QvMeasSrv
