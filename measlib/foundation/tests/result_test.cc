/*
 * Checks Result, an error value that is either one word with a code or a shared record with
 * message, location, cause and payload, and ResultOr, which holds a value or a failure. Success is
 * the small form with code 0, and every record counts as a failure, even one with code 0. Copies
 * share their record, so context added through one shows in the others until Clone separates them.
 * The tests follow a result from construction through messages, causes and chains to conversions
 * and release. The last ones use the macros that return early on failure.
 */
#include "measlib/foundation/result.h"
#include "measlib/testing/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace QvMeasSrv {
namespace {

const SourceLocation kLine12(12, 1);

TEST(SourceLocationTest, SetAndEquality) {
    EXPECT_FALSE(SourceLocation().IsSet());
    EXPECT_FALSE(SourceLocation(0, 7).IsSet());  // the site plays no part
    EXPECT_TRUE(SourceLocation(12, 0).IsSet());
    EXPECT_TRUE(SourceLocation(0, "Fn", nullptr, 0).IsSet());
    // The sites 1 and 2 differ, yet the locations are equal: the site is not compared.
    EXPECT_EQ(SourceLocation(12, 1), SourceLocation(12, 2));
    EXPECT_NE(SourceLocation(12, 1), SourceLocation(13, 1));
    std::string fnCopy = "Fn";  // compared by content, not by pointer
    EXPECT_EQ(SourceLocation(5, "Fn", "a.cc", 0), SourceLocation(5, fnCopy.c_str(), "a.cc", 0));
    EXPECT_EQ(SourceLocation(12, 3).ToString(), "");
}

TEST(SourceLocationTest, FullConstructorCutsFileToLastThreeComponents) {
    // Each path is cut to its last three components, so "/home/build/src/measlib/result.cc" loses
    // "/home/build/". Slashes and backslashes both separate, shorter paths lose just a leading
    // slash, and an empty name becomes "?".
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"/home/build/src/measlib/result.cc", "src/measlib/result.cc"},
        {"a\\b\\c\\d.cc", "b\\c\\d.cc"},
        {"/a/b", "a/b"},
        {"/x.cc", "x.cc"},
        {"a/b.cc", "a/b.cc"},
        {"plain.cc", "plain.cc"},
        {"", "?"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(SourceLocation(1, nullptr, c.file, 0).file, c.expected) << c.file;
    }
    EXPECT_STREQ(SourceLocation(1, "", nullptr, 0).function, "?");
    EXPECT_STREQ(SourceLocation(1, nullptr, nullptr, 0).file, "?");
}

TEST(ResultTest, SmallFormWordLayout) {
    // The small form stores code * 2 + 1, so success is the word 1 and the lowest bit is set. Code
    // 0x70B gives 0xE17.
    EXPECT_EQ(Result().RawWord(), 1u);
    QV_EXPECT_OK(Result());
    Result r = Result::FromCode(0x70B);
    EXPECT_EQ(r.RawWord(), 0x70Bu * 2 + 1);
    EXPECT_FALSE(r.IsOk());
    EXPECT_EQ(r.Code(), 0x70Bu);
    EXPECT_FALSE(r.HoldsRecord());
    // Twice this code plus one needs 33 bits. The word must be wider than 32 bits or the top bit
    // of the code would be lost.
    Result big = Result::FromCode(0xFFFFFFFFu);
    EXPECT_EQ(big.Code(), 0xFFFFFFFFu);
    EXPECT_FALSE(big.IsOk());
    QV_EXPECT_OK(Result::FromCode(0));
}

TEST(ResultTest, ConstructorsMakeRecordsOnlyWhenTheyCarrySomething) {
    // FromCodeText: code 0 with text and location is success; empty text is small.
    QV_EXPECT_OK(Result::FromCodeText(0, "text", kLine12));
    // Without text this constructor stays small, and the location passed to it is dropped.
    Result r = Result::FromCodeText(5, "", kLine12);
    EXPECT_FALSE(r.HoldsRecord());
    EXPECT_EQ(r.Code(), 5u);
    EXPECT_FALSE(Result::FromCodeText(5, nullptr).HoldsRecord());
    EXPECT_TRUE(Result::FromCodeText(5, "x").HoldsRecord());
    // FromCodeAt: a record only with a set location.
    EXPECT_FALSE(Result::FromCodeAt(5, SourceLocation()).HoldsRecord());
    // Here the location alone makes the record, and the message stays empty.
    Result at = Result::FromCodeAt(5, kLine12);
    EXPECT_TRUE(at.HoldsRecord());
    EXPECT_EQ(at.Message(), "");
    EXPECT_EQ(at.Location(), kLine12);
    EXPECT_FALSE(Result::FromCodeAt(0, kLine12).HoldsRecord());
    // FromCodeString.
    EXPECT_FALSE(Result::FromCodeString(5, std::string()).HoldsRecord());
    EXPECT_EQ(Result::FromCodeString(5, "msg").Message(), "msg");
}

TEST(ResultTest, CauseConstructorsDoNotTestTheCode) {
    const Result cause = Result::FromCodeString(7, "inner");
    // A cause that is success adds nothing, so what remains is the small form of code 9.
    EXPECT_FALSE(Result::WrapCause(9, Result()).HoldsRecord());
    // A failed cause makes a record even with code 0, so the failure is not lost behind a code
    // that means success.
    Result wrapped = Result::WrapCause(0, cause);
    EXPECT_TRUE(wrapped.HoldsRecord());
    EXPECT_FALSE(wrapped.IsOk());  // every record is a failure
    EXPECT_EQ(wrapped.Code(), 0u);
    ASSERT_NE(wrapped.Cause(), nullptr);
    EXPECT_EQ(wrapped.Cause()->Code(), 7u);

    Result moved = Result::FromCodeString(7, "inner");
    // The record changes hands: moved is left as success, and outer owns the cause.
    Result outer = Result::WrapCauseMove(3, std::move(moved), kLine12);
    QV_EXPECT_OK(moved);
    EXPECT_EQ(outer.Cause()->Message(), "inner");

    // The text alone makes the record, and the successful cause is not kept. Without text and
    // without a failed cause, as in the next case, the result stays small.
    Result textOnly = Result::FromCodeTextCause(0, "x", Result());
    EXPECT_FALSE(textOnly.IsOk());
    EXPECT_EQ(textOnly.Cause(), nullptr);
    EXPECT_FALSE(Result::FromCodeStringCause(4, "", Result()).HoldsRecord());
    Result both = Result::FromCodeStringCause(4, "outer", cause);
    // The text runs from the outer result to its cause, with a bar between them. Each part gives
    // the code's text, its number and the message.
    EXPECT_EQ(both.ToString(), "Mailbox full (4). outer. | Target machine not found (7). inner.");
}

TEST(ResultTest, ToStringForms) {
    EXPECT_EQ(Result().ToString(), "No error (0).");
    EXPECT_EQ(Result::FromCode(0x9999).ToString(), "Unknown error (39321).");
    EXPECT_EQ(Result::FromCode(0x8000).ToString(), "Internal error (32768).");
    // A record with a location and nothing else ends in one blank.
    EXPECT_EQ(Result::FromCodeAt(0x70C, kLine12).ToString(), "Not found (files, ...) (1804). ");
    // The message already ends in a full stop and gets no second one, while "x" below is printed
    // as "x.".
    EXPECT_EQ(Result::FromCodeString(0x70B, "Bad value.").ToString(), "Invalid parameter value(s) (1803). Bad value.");
    // A code 0 record (made in place) is a failure and prints its message.
    Result zero;
    zero.AddMessage("x", false);
    EXPECT_EQ(zero.ToString(), "No error (0). x.");
}

TEST(ResultTest, AddMessageJoinsWithFullStops) {
    Result small = Result::FromCode(0x8004);
    // On a small result the text is stored as it is; ToString adds the full stop when printing.
    small.AddMessage("disk full", false);
    EXPECT_EQ(small.Message(), "disk full");
    EXPECT_EQ(small.ToString(), "No more data (32772). disk full.");

    // Old and added text each end in exactly one full stop, whether they came with one or not, and
    // prepend decides which goes first. Even with an empty old message a record stores "x." and
    // not "x", unlike the small result above.
    struct Case {
        const char* old;
        const char* added;
        bool prepend;
        const char* expected;
    } cases[] = {
        {"a", "b", false, "a. b."},  {"a", "b", true, "b. a."}, {"a.", "b.", false, "a. b."},
        {"a.", "b.", true, "b. a."}, {"", "x", false, "x."},    {"", "x", true, "x."},
    };
    for (const Case& c : cases) {
        // A record with the old message (an empty one when there is none).
        Result r = c.old[0] != '\0' ? Result::FromCodeString(1, c.old, kLine12) : Result::FromCodeAt(1, kLine12);
        r.AddMessage(std::string(c.added), c.prepend);
        EXPECT_EQ(r.Message(), c.expected) << c.old << " + " << c.added;
    }
    Result unchanged = Result::FromCodeString(1, "a");
    // Empty and null texts change nothing, so "a" does not even gain a full stop.
    unchanged.AddMessage("", true);
    unchanged.AddMessage(static_cast<const char*>(nullptr), true);
    EXPECT_EQ(unchanged.Message(), "a");
    // Applied to success, AddMessage makes a failed record with code 0.
    Result ok;
    ok.AddMessage("x", true);
    EXPECT_FALSE(ok.IsOk());
    EXPECT_EQ(ok.Code(), 0u);
}

TEST(ResultTest, SetLocationOutermostWins) {
    Result r = Result::FromCode(5);
    // An unset location is ignored, so no record is made for it. The set one below turns the small
    // result into a record and keeps code 5.
    r.SetLocation(SourceLocation());
    EXPECT_FALSE(r.HoldsRecord());
    r.SetLocation(SourceLocation(10, 1));
    EXPECT_TRUE(r.HoldsRecord());
    EXPECT_EQ(r.Code(), 5u);
    // A later call replaces the earlier location. Callers further out set theirs later, so the
    // outermost one remains.
    r.SetLocation(SourceLocation(20, 2));
    EXPECT_EQ(r.Location().line, 20);
    EXPECT_EQ(r.Location().site, 2);
}

TEST(ResultTest, CopiesShareTheRecordAndCloneDoesNot) {
    Result source = Result::FromCodeString(0x70C, "inner", kLine12);
    Result copy = source;
    (void)Result::AddContext(copy, "Failed to open file", SourceLocation(40, 3));
    // The context was added through copy, but source shows it too, because both refer to one
    // record. The new text goes in front of the old.
    EXPECT_EQ(source.Message(), "Failed to open file. inner.");
    EXPECT_EQ(source.Location().line, 40);

    // Clone makes a record of its own, so the context "outer" stays out of source.
    Result independent = source.Clone();
    (void)Result::AddContext(independent, "outer", SourceLocation(50, 4));
    EXPECT_EQ(source.Message(), "Failed to open file. inner.");
    EXPECT_EQ(independent.Message(), "outer. Failed to open file. inner.");

    // WithContext on a small result leaves the source small.
    const Result small = Result::FromCode(0x70B);
    Result ctx = Result::WithContext(small, "step", kLine12);
    EXPECT_FALSE(small.HoldsRecord());
    EXPECT_EQ(ctx.ToString(), "Invalid parameter value(s) (1803). step. ");
}

TEST(ResultTest, CloneCopiesTheWholeCauseChain) {
    Result inner = Result::FromCodeString(1, "inner");
    Result outer = Result::FromCodeStringCause(2, "outer", inner);
    Result clone = outer.Clone();
    EXPECT_EQ(clone.ToString(), outer.ToString());
    // Different words show that the cause was copied as well; sharing it would let a change in the
    // clone's cause reach the original.
    EXPECT_NE(clone.Cause()->RawWord(), outer.Cause()->RawWord());
    // A small result has no record to copy, so its clone is the same word.
    EXPECT_EQ(Result::FromCode(9).Clone().RawWord(), Result::FromCode(9).RawWord());
}

TEST(ResultTest, ChainRules) {
    const Result ok;
    Result innerCause = Result::FromCodeString(3, "deep");
    const Result second = Result::FromCodeStringCause(2, "second", innerCause);
    const Result first = Result::FromCodeString(1, "first", SourceLocation(5, 1));

    QV_EXPECT_OK(Result::Chain(ok, ok));
    Result a = Result::Chain(first, ok, kLine12);
    EXPECT_EQ(a.Code(), 1u);
    EXPECT_EQ(a.Location(), kLine12);
    EXPECT_EQ(a.Cause(), nullptr);
    // Success then failure: the failure's code and message, not its cause.
    Result b = Result::Chain(ok, second);
    EXPECT_EQ(b.Code(), 2u);
    EXPECT_EQ(b.Message(), "second");
    EXPECT_EQ(b.Cause(), nullptr);
    // With two failures the second becomes the cause of the first. It keeps its own cause, so the
    // chain runs through codes 1, 2 and 3.
    Result c = Result::Chain(first, second);
    EXPECT_EQ(c.ToString(),
              "Internal error (1). first. | No real time (2). second. | Error allocating locked memory (3). deep.");
    EXPECT_EQ(c.Cause()->RawWord(), second.RawWord());  // shared

    Result taken = second;
    Result d = Result::ChainMove(first, std::move(taken));
    QV_EXPECT_OK(taken);
    EXPECT_EQ(d.Cause()->Code(), 2u);
}

TEST(ResultTest, ContextCause) {
    Result failed = Result::FromCodeString(0x70C, "missing");
    const Result cleanup = Result::FromCodeString(0x712, "close failed");
    // This changes failed itself and also returns it with cleanup as its cause, so the original
    // failure stays in front of the one met while cleaning up.
    Result r = Result::AddContextCause(failed, "Load failed", cleanup, kLine12);
    EXPECT_EQ(failed.Message(), "Load failed. missing.");
    EXPECT_EQ(r.Location(), kLine12);
    // The location adds a blank at the end of the first part. Together with the blank of the
    // separator this makes two before the bar.
    EXPECT_EQ(r.ToString(),
              "Not found (files, ...) (1804). Load failed. missing.  | Server is in invalid state (1810). close "
              "failed.");
}

TEST(ResultTest, UpdateIfOkKeepsTheFirstFailure) {
    Result overall;
    // The return value tells whether the failure was taken over.
    EXPECT_TRUE(overall.UpdateIfOk(Result::FromCode(3)));
    EXPECT_EQ(overall.Code(), 3u);
    Result later = Result::FromCode(4);
    // overall has already failed, so nothing is taken. std::move merely offers the object, and
    // later keeps its code 4.
    EXPECT_FALSE(overall.UpdateIfOk(std::move(later)));
    EXPECT_EQ(overall.Code(), 3u);
    EXPECT_EQ(later.Code(), 4u);
}

TEST(ResultTest, MoveLeavesSuccessAndSelfAssignmentIsSafe) {
    Result r = Result::FromCodeString(5, "m");
    Result moved = std::move(r);
    QV_EXPECT_OK(r);
    EXPECT_EQ(moved.Message(), "m");
    // Assigning a result to itself must not release the record before it is taken again. The
    // reference leads back to the same object.
    Result& alias = moved;
    moved = alias;
    EXPECT_EQ(moved.Message(), "m");
    Result other = Result::FromCode(1);
    other = std::move(moved);
    EXPECT_EQ(other.Message(), "m");
    QV_EXPECT_OK(moved);
    Result x = Result::FromCode(1), y = Result::FromCodeString(2, "y");
    x.Swap(y);
    EXPECT_EQ(x.Message(), "y");
    EXPECT_EQ(y.Code(), 1u);
}

TEST(ResultTest, ToHResultAndBack) {
    EXPECT_EQ(Result().ToHResult(), 0u);
    // The code goes into the low 16 bits. Codes below 0x8000 get 0x9811 in front, those from
    // 0x8000 on get 0x9853.
    EXPECT_EQ(Result::FromCode(0x70B).ToHResult(), 0x9811070Bu);
    EXPECT_EQ(Result::FromCode(0x8005).ToHResult(), 0x98538005u);
    EXPECT_EQ(Result::FromCode(0x1001).ToHResult(), 0x98111001u);
    // Codes 0x1000 to 0x7FFF do not survive the round trip; the others do.
    EXPECT_EQ(Result::FromHResultAt(0x98111001u).Code(), 0x001u);
    // Behind 0x9811 just the low 12 bits come back, which turns 0x1001 into 0x001 but keeps 0xFFF.
    // Behind 0x9853 the code returns in full, so 0x8004 survives.
    for (std::uint32_t code : {0x1u, 0x70Bu, 0xFFFu, 0x8000u, 0x8004u, 0xFFFFu}) {
        EXPECT_EQ(Result::FromHResultAt(Result::FromCode(code).ToHResult()).Code(), code);
    }
    QV_EXPECT_OK(Result::FromHResultAt(0x98530000u));
    // An HRESULT is a failure when its top bit is set, so 1 is a success.
    QV_EXPECT_OK(Result::FromHResultAt(1));
}

TEST(ResultTest, FromHResultForeignFacilities) {
    // A foreign failure becomes the general code 0x8000. Its own number survives in the message as
    // a signed value: 0x80004005 minus 2^32 is -2147467259.
    Result r = Result::FromHResultAt(0x80004005u);
    EXPECT_EQ(r.Code(), 0x8000u);
    EXPECT_EQ(r.Message(), "Internal error (-2147467259).");
    Result withMessage = Result::FromHResult(0x80004005u, "Write failed", kLine12);
    EXPECT_EQ(withMessage.Message(), "Internal error (-2147467259). Write failed.");
    EXPECT_EQ(withMessage.Location(), kLine12);
    // The prefix 0x9811 is a known one, so the code comes back directly and the message is the
    // caller's text alone.
    Result kpw = Result::FromHResult(0x9811070Cu, std::string("open"));
    EXPECT_EQ(kpw.Code(), 0x70Cu);
    EXPECT_EQ(kpw.Message(), "open");
    QV_EXPECT_OK(Result::FromHResult(0x98110000u, "ignored"));
    EXPECT_EQ(Result::FromHResult(0x98511903u, "x").Message(),
              "FDecibelThreshold is too small), which would cause underflow (-1739515645). x.");
}

TEST(ResultTest, FromOsError) {
    QV_EXPECT_OK(Result::FromOsErrorAt(0));
    // Every OS error here maps to the one code 0x8001, so the system's text in the message is what
    // tells them apart.
    Result r = Result::FromOsErrorAt(2);
    EXPECT_EQ(r.Code(), 0x8001u);
    EXPECT_EQ(r.Message(), std::system_category().message(2));
    Result m = Result::FromOsError(2, "Open");
    // The caller's text and the system's text are joined by a blank, without the full stop that
    // AddMessage would put between them.
    EXPECT_EQ(m.Message(), "Open " + std::system_category().message(2));
}

// The shared pointer lets the test count living copies. It also needs real copying and
// destruction, which copying bytes would not give.
struct Blob {
    int a;
    std::shared_ptr<int> counter;
};

TEST(ErrorPayloadTest, CopyMoveSwapAndDestroy) {
    auto tracked = std::make_shared<int>(7);
    {
        ErrorPayload p(Blob{1, tracked});
        EXPECT_EQ(tracked.use_count(), 2);
        ErrorPayload copy(p);
        EXPECT_EQ(tracked.use_count(), 3);
        ErrorPayload moved(std::move(copy));
        EXPECT_TRUE(copy.IsEmpty());
        // Moving hands the value over, so the count stays at 3 and copy is empty.
        EXPECT_EQ(tracked.use_count(), 3);
        ASSERT_NE(moved.Get<Blob>(), nullptr);
        EXPECT_EQ(moved.Get<Blob>()->a, 1);
        // Asking for a type other than the stored one gives null instead of a wrong cast.
        EXPECT_EQ(moved.Get<int>(), nullptr);

        ErrorPayload number(42);
        // The two payloads hold types of different size, so the swap has to exchange the type
        // along with the value.
        moved.Swap(number);
        EXPECT_EQ(*moved.Get<int>(), 42);
        EXPECT_EQ(number.Get<Blob>()->a, 1);
        ErrorPayload empty;
        empty.Swap(number);
        EXPECT_TRUE(number.IsEmpty());
        EXPECT_EQ(empty.Get<Blob>()->a, 1);
        // The three owners are tracked, p and the value that has ended up in empty. The swaps
        // neither copied nor lost one.
        EXPECT_EQ(tracked.use_count(), 3);
    }
    EXPECT_EQ(tracked.use_count(), 1);
}

TEST(ErrorPayloadTest, ResultCarriesPayload) {
    Result small = Result::FromCode(3);
    // A small result has no record to hold a payload, so the call returns false and stores
    // nothing.
    EXPECT_FALSE(small.SetPayload(ErrorPayload(5)));
    EXPECT_EQ(small.Payload(), nullptr);
    Result r = Result::FromCodeString(3, "x");
    EXPECT_EQ(r.Payload(), nullptr);
    EXPECT_TRUE(r.SetPayload(ErrorPayload(5)));
    ASSERT_NE(r.Payload(), nullptr);
    Result clone = r.Clone();
    EXPECT_EQ(*clone.Payload()->Get<int>(), 5);
}

TEST(ResultTest, SharedRecordAcrossThreads) {
    Result shared = Result::FromCodeString(0x70B, "shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy, and all copies refer to one record. A count that is
        // not atomic could release it while another thread still reads it.
        threads.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                Result copy = shared;
                Result moved = std::move(copy);
                EXPECT_EQ(moved.Code(), 0x70Bu);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared.Message(), "shared");
}

TEST(ResultTest, LongCauseChainReleasesWithoutRecursion) {
    Result chain = Result::FromCodeString(1, "root");
    // Every round puts the former chain behind a new record, 200,000 deep. Releasing it by nested
    // calls would need stack space for each link.
    for (int i = 0; i < 200000; ++i)
        chain = Result::WrapCauseMove(2, std::move(chain));
    EXPECT_EQ(chain.Code(), 2u);
    chain = Result();  // must not overflow the stack
    QV_EXPECT_OK(chain);
}

// --- ResultOr and the propagation macros ---------------------------------

ResultOr<int> ParseDigit(char c) {
    // Returning a Result from a function that gives ResultOr makes a failure; the plain int below
    // becomes the value. '7' - '0' is 7.
    if (c < '0' || c > '9')
        return Result::FromCodeString(0x70B, "Not a digit.", QV_HERE);
    return c - '0';
}

// The macro leaves the function with the failure at the first character that is not a digit, and
// the sum so far is dropped: "1x" adds 1 and then fails. An empty text gives 0.
ResultOr<int> SumDigits(const char* text) {
    int sum = 0;
    for (; *text != '\0'; ++text) {
        QV_TRY_ASSIGN(int digit, ParseDigit(*text));
        sum += digit;
    }
    return sum;
}

// QV_TRY takes a ResultOr as well as a Result and ignores the value. The last line is reached when
// neither failed.
Result CheckAll(const char* text) {
    QV_TRY(SumDigits(text));
    QV_TRY(Result());
    return Result::FromCode(0);
}

TEST(ResultOrTest, ValueAndFailure) {
    ResultOr<int> ok = SumDigits("123");
    QV_ASSERT_OK(ok);
    EXPECT_EQ(ok.Value(), 6);
    EXPECT_EQ(*ok, 6);
    ResultOr<int> bad = SumDigits("1x");
    EXPECT_FALSE(bad.IsOk());
    EXPECT_FALSE(bad.HasValue());
    EXPECT_EQ(bad.GetResult().Message(), "Not a digit.");
    // Reading the value of a failure throws, so callers test IsOk first or name a substitute with
    // ValueOr.
    EXPECT_THROW((void)bad.Value(), std::bad_optional_access);
    EXPECT_EQ(bad.ValueOr(-1), -1);
    QV_EXPECT_OK(CheckAll("42"));
    EXPECT_EQ(CheckAll("4a").Code(), 0x70Bu);
}

TEST(ResultOrTest, SuccessWithoutValueBecomesInternalError) {
    // Success without a value would promise something that is not there, so it is turned into the
    // failure 0x8000.
    ResultOr<std::string> r{Result()};
    EXPECT_FALSE(r.IsOk());
    EXPECT_EQ(r.Code(), 0x8000u);
    ResultOr<std::string> text = "abc";
    EXPECT_EQ(text.Value(), "abc");
    // The value false is still a value. IsOk tells whether one exists, not what it is.
    ResultOr<bool> flag = false;
    QV_EXPECT_OK(flag);
    EXPECT_FALSE(flag.Value());
    // FromError carries a failure over to another value type, here from int to string, and the
    // code 3 stays.
    ResultOr<std::string> converted = ResultOr<std::string>::FromError(ResultOr<int>(Result::FromCode(3)));
    EXPECT_EQ(converted.Code(), 3u);
}

}  // namespace
}  // namespace QvMeasSrv
