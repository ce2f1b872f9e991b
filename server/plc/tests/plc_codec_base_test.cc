// The codec of base types, strings, time types, the fixed layouts and arrays:
// what lands in PLC memory, what comes back, and what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "codec_test_support.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"

namespace {

using namespace plc_test;
using KpwRaw_Decode::RawDataToUaValue;
using KpwRaw_Encode::UaValueToRawData;

// OPC UA DateTimes count 100 ns ticks from 1601. The span up to 1970 is 11644473600 seconds, times
// 10000000 ticks.
constexpr int64_t kTicks1970 = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

// Takes raw ticks so that a test can name exact limits, such as one tick before 1970.
UaVariant DateTimeTicks(int64_t ticks) { return UaVariant(UaDateTime::fromInt64(ticks)); }

// The spec is taken by value, so tests can pass a temporary and whatever the codec does to its
// spec stays in the copy. The view is a reference, because the caller inspects its bytes
// afterwards, also when the call was refused.
OpcUa_StatusCode Encode(const UaVariant& value, KpwEncodingSpec spec, RAII::CMemBuffer& view, bool swap = false) {
  return UaValueToRawData(value, spec, view, swap);
}

// Argument order differs from the codec's: the bytes come first and are wrapped into a view here,
// so the view always has exactly the length of the byte list.
OpcUa_StatusCode Decode(const Bytes& bytes, KpwEncodingSpec spec, UaVariant& out, bool swap = false) {
  return RawDataToUaValue(View(bytes), spec, out, swap);
}

// ---------------------------------------------------------------- numbers and booleans
struct NumberCase {
  KpwUaBaseType type;
  UaVariant value;  // in the type's natural OPC UA type
  // The length of this list also serves as the type's size in the specs and views of the test.
  Bytes bytes;
};

// The setters pin the width of each integer, which a bare literal would not. The byte lists are
// written by hand from the bit patterns: -2 as Int16 is 0xFFFE and is stored FE FF, and -2.5 as a
// double is 0xC004000000000000, stored as six zeros, 04, C0.
std::vector<NumberCase> NumberCases() {
  UaVariant sbyte, byte, int16, uint16, int64, uint64, boolean;
  sbyte.setSByte(-1);
  byte.setByte(200);
  int16.setInt16(-2);
  uint16.setUInt16(0xBEEF);
  int64.setInt64(-2);
  uint64.setUInt64(0x0102030405060708ull);
  boolean.setBool(true);
  return {
      {KPWUA_INT16, int16, {0xFE, 0xFF}},
      {KPWUA_INT32, UaVariant(OpcUa_Int32(0x12345678)), {0x78, 0x56, 0x34, 0x12}},
      {KPWUA_REAL32, UaVariant(1.0f), {0x00, 0x00, 0x80, 0x3F}},
      {KPWUA_REAL64, UaVariant(-2.5), {0, 0, 0, 0, 0, 0, 0x04, 0xC0}},
      {KPWUA_INT8, sbyte, {0xFF}},
      {KPWUA_UINT8, byte, {0xC8}},
      {KPWUA_UINT16, uint16, {0xEF, 0xBE}},
      {KPWUA_UINT32, UaVariant(OpcUa_UInt32(0xDEADBEEF)), {0xEF, 0xBE, 0xAD, 0xDE}},
      {KPWUA_INT64, int64, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {KPWUA_UINT64, uint64, {8, 7, 6, 5, 4, 3, 2, 1}},
      {KPWUA_BIT, boolean, {0x01}},
  };
}

// Decoding starts from the hand-written bytes and not from the encoder's output. Otherwise a byte
// order that was wrong in the same way on both sides would cancel out.
TEST(NumberCodec, EveryTypeLittleEndianBothWays) {
  for (const NumberCase& c : NumberCases()) {
    // Filled sets the bytes to 0xEE, so bytes the encoder did not write can be recognised.
    RAII::CMemBuffer view = Filled(c.bytes.size());
    EXPECT_EQ(Encode(c.value, Scalar(c.type, c.bytes.size()), view), OpcUa_Good) << c.type;
    EXPECT_EQ(Content(view), c.bytes) << c.type;

    UaVariant decoded;
    EXPECT_EQ(Decode(c.bytes, Scalar(c.type, c.bytes.size()), decoded), OpcUa_Good) << c.type;
    EXPECT_EQ(decoded, c.value) << c.type;

    // A view one byte short or long is refused both ways.
    for (std::size_t size : {c.bytes.size() - 1, c.bytes.size() + 1}) {
      // Concerns the one-byte types INT8, UINT8 and BIT, where one byte short leaves nothing. Zero
      // sizes are checked in the next test and give OpcUa_BadInternalError.
      if (size == 0) continue;  // a view without bytes is a different fault
      RAII::CMemBuffer other = Filled(size);
      // Spec and view agree on the wrong size here, so the refusal comes from comparing with the
      // type's own size. The two directions report it differently: OpcUa_BadTypeMismatch when
      // writing, OpcUa_BadInvalidArgument when reading.
      EXPECT_EQ(Encode(c.value, Scalar(c.type, size), other), OpcUa_BadTypeMismatch) << c.type;
      EXPECT_EQ(Content(other), Bytes(size, 0xEE));
      Bytes raw(size, 0);
      EXPECT_EQ(Decode(raw, Scalar(c.type, size), decoded), OpcUa_BadInvalidArgument) << c.type;
    }
  }
}

// The codec leaves range checks and rounding to the conversions of UaVariant. Where their result
// matters, the test asks UaVariant for the expected status or value instead of fixing its own.
TEST(NumberCodec, ValuesAreConvertedOrRefusedByTheConversionRules) {
  // Out of range: the conversion's status, the bytes stay as they are.
  RAII::CMemBuffer view = Filled(2);
  // 70000 is above 32767, the largest Int16.
  OpcUa_StatusCode status = Encode(UaVariant(OpcUa_Int32(70000)), Scalar(KPWUA_INT16, 2), view);
  OpcUa_Int16 ignored;
  EXPECT_EQ(status, UaVariant(OpcUa_Int32(70000)).toInt16(ignored));
  EXPECT_TRUE(OpcUa_IsBad(status));
  EXPECT_EQ(Content(view), Bytes({0xEE, 0xEE}));

  // 1.5 stores what the platform's conversion gives.
  OpcUa_Int16 expected = 0;
  // The rounding of 1.5 is the platform's business. ASSERT is used because the comparison below
  // would mean nothing if this conversion failed.
  ASSERT_EQ(UaVariant(1.5).toInt16(expected), OpcUa_Good);
  EXPECT_EQ(Encode(UaVariant(1.5), Scalar(KPWUA_INT16, 2), view), OpcUa_Good);
  // The high byte is 0 whether 1.5 becomes 1 or 2.
  EXPECT_EQ(Content(view), Bytes({static_cast<uint8_t>(expected), 0}));

  // A number from text, a boolean from a number.
  EXPECT_EQ(Encode(UaVariant("513"), Scalar(KPWUA_UINT16, 2), view), OpcUa_Good);
  // 513 is 0x0201, and the low byte comes first.
  EXPECT_EQ(Content(view), Bytes({0x01, 0x02}));
  RAII::CMemBuffer flag = Filled(1);
  EXPECT_EQ(Encode(UaVariant(OpcUa_Int32(5)), Scalar(KPWUA_BIT, 1), flag), OpcUa_Good);
  // The number 5 becomes true first and is then stored as 1; the byte is not a copy of the number.
  EXPECT_EQ(Content(flag), Bytes({0x01}));
  EXPECT_TRUE(OpcUa_IsBad(Encode(UaVariant("abc"), Scalar(KPWUA_UINT8, 1), flag)));

  // The spec's size rules: a view that differs from byteSize is an internal error.
  RAII::CMemBuffer four = Filled(4);
  // Two checks are told apart. Here the view has 4 bytes but the spec says 2, so caller and spec
  // disagree. In the next line both say 4, and it is INT16 with its 2 bytes that does not fit.
  EXPECT_EQ(Encode(UaVariant(OpcUa_Int32(1)), Scalar(KPWUA_INT16, 2), four), OpcUa_BadInternalError);
  EXPECT_EQ(Encode(UaVariant(OpcUa_Int32(1)), Scalar(KPWUA_INT16, 4), four), OpcUa_BadTypeMismatch);
  RAII::CMemBuffer none;
  EXPECT_EQ(Encode(UaVariant(OpcUa_Int32(1)), Scalar(KPWUA_INT16, 0), none), OpcUa_BadInternalError);
  UaVariant out;
  KpwEncodingSpec empty = Scalar(KPWUA_INT16, 0);
  // Calls the codec directly with a buffer of length zero, the decoding counterpart of the empty
  // view above.
  EXPECT_EQ(RawDataToUaValue(RAII::CMemBuffer(0), empty, out, false), OpcUa_BadInternalError);
}

// The optional last argument of Scalar is the type the reader wants. Left out, the value comes in
// the type's natural OPC UA type.
TEST(NumberCodec, ReadValueTypeAndBooleanBytes) {
  UaVariant out;
  // The bytes 2C 01 are 0x012C, or 300, which an SByte cannot hold. The same bytes pass as Int32
  // below.
  EXPECT_EQ(Decode({0x2C, 0x01}, Scalar(KPWUA_INT16, 2, OpcUaType_SByte), out), OpcUa_BadTypeMismatch);
  ASSERT_EQ(Decode({0x2C, 0x01}, Scalar(KPWUA_INT16, 2, OpcUaType_Int32), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(OpcUa_Int32(300)));
  // Any non-zero byte reads as true. Writing that value back would store 1, so 7 does not survive
  // a round trip.
  ASSERT_EQ(Decode({0x07}, Scalar(KPWUA_BIT, 1), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(true));
  ASSERT_EQ(Decode({0x00}, Scalar(KPWUA_BIT, 1), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(false));
  KpwEncodingSpec rank0 = Scalar(KPWUA_INT16, 2);
  // The bytes fit an INT16, so the rank alone causes the refusal.
  rank0.valueRank = 0;
  EXPECT_EQ(Decode({0, 0}, rank0, out), OpcUa_BadNotSupported);
}

// The swap flag exchanges 16-bit words and keeps the byte order inside each word. 1.0f is
// 0x3F800000, normally stored 00 00 80 3F; with the words exchanged it is 80 3F 00 00.
TEST(NumberCodec, SwappedWordsOfTheSmallControllerImage) {
  RAII::CMemBuffer view = Filled(4);
  EXPECT_EQ(Encode(UaVariant(1.0f), Scalar(KPWUA_REAL32, 4), view, true), OpcUa_Good);
  EXPECT_EQ(Content(view), Bytes({0x80, 0x3F, 0x00, 0x00}));
  UaVariant out;
  ASSERT_EQ(Decode({0x80, 0x3F, 0x00, 0x00}, Scalar(KPWUA_REAL32, 4), out, true), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(1.0f));
  // Unswapped bytes read swapped give the bits 0x00003F80.
  ASSERT_EQ(Decode({0x00, 0x00, 0x80, 0x3F}, Scalar(KPWUA_REAL32, 4), out, true), OpcUa_Good);
  uint32_t bits = 0x00003F80;
  float f;
  // Copies the bit pattern into the float; a cast would convert the number 16256 instead.
  std::memcpy(&f, &bits, 4);
  EXPECT_EQ(out, UaVariant(f));

  // LREAL: the two words inside each 32-bit half change places, the halves stay.
  RAII::CMemBuffer eight = Filled(8);
  EXPECT_EQ(Encode(UaVariant(1.0), Scalar(KPWUA_REAL64, 8), eight, true), OpcUa_Good);
  // 1.0 is 0x3FF0000000000000, stored as six zeros, F0, 3F. In the upper half 00 00 F0 3F turns
  // into F0 3F 00 00, while the halves keep their places. Swapping all four words end to end would
  // put F0 3F at the front.
  EXPECT_EQ(Content(eight), Bytes({0, 0, 0, 0, 0xF0, 0x3F, 0, 0}));
  ASSERT_EQ(Decode(Content(eight), Scalar(KPWUA_REAL64, 8), out, true), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(1.0));
  // Other types are never swapped.
  RAII::CMemBuffer two = Filled(4);
  EXPECT_EQ(Encode(UaVariant(OpcUa_UInt32(0x11223344)), Scalar(KPWUA_UINT32, 4), two, true), OpcUa_Good);
  EXPECT_EQ(Content(two), Bytes({0x44, 0x33, 0x22, 0x11}));
}

// ---------------------------------------------------------------- strings
TEST(StringCodec, Windows1252WithTerminatorAndRoomChecks) {
  // Has to exist before the refused writes below, whose trace messages are checked.
  TraceCapture trace;
  RAII::CMemBuffer view = Filled(11);
  EXPECT_EQ(Encode(UaVariant("ABC"), Scalar(KPWUA_STRING, 11), view), OpcUa_Good);
  // Four bytes are written, three characters and the terminator. The rest of the field is not
  // cleared, so old content can remain behind the zero.
  EXPECT_EQ(Content(view), Bytes({'A', 'B', 'C', 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  // The euro sign is one byte, 0x80, both ways.
  EXPECT_EQ(Encode(UaVariant("\xE2\x82\xAC"
                             "5"),
                   Scalar(KPWUA_STRING, 11), view),
            OpcUa_Good);
  EXPECT_EQ(Content(view)[0], 0x80);
  UaVariant out;
  ASSERT_EQ(Decode(Content(view), Scalar(KPWUA_STRING, 11), out), OpcUa_Good);
  // The literal is in two pieces because 5 is a hex digit: written together, the escape would be
  // read as \xAC5.
  EXPECT_EQ(out, UaVariant("\xE2\x82\xAC"
                           "5"));

  // STRING(80) takes 80 characters, not 81.
  RAII::CMemBuffer eighty = Filled(81);
  // A STRING(80) occupies 81 bytes, and the last one is reserved for the terminator. With 81
  // characters, 82 bytes would be needed, so the write is refused rather than cut short.
  EXPECT_EQ(Encode(UaVariant(UaString(std::string(80, 'x'))), Scalar(KPWUA_STRING, 81), eighty), OpcUa_Good);
  EXPECT_EQ(Content(eighty)[80], 0);
  EXPECT_EQ(Encode(UaVariant(UaString(std::string(81, 'x'))), Scalar(KPWUA_STRING, 81), eighty), OpcUa_BadTypeMismatch);
  EXPECT_TRUE(trace.Contains("UaValueToRawData: device size insufficient to write string value"));

  // A character Windows-1252 cannot hold is refused, not replaced; a real "?" passes.
  RAII::CMemBuffer other = Filled(11);
  // The text starts with a plain "a", yet the whole view must still hold 0xEE afterwards.
  // Conversion therefore has to succeed for the complete text before the first byte is stored.
  EXPECT_EQ(Encode(UaVariant("a\xE4\xB8\xAD"), Scalar(KPWUA_STRING, 11), other), OpcUa_BadInternalError);
  EXPECT_TRUE(trace.Contains("Utf8ToWin1252 failed on"));
  EXPECT_EQ(Content(other), Bytes(11, 0xEE));
  // A converter that detected failure by looking for "?" in its output would wrongly refuse this
  // text.
  EXPECT_EQ(Encode(UaVariant("a?b"), Scalar(KPWUA_STRING, 11), other), OpcUa_Good);

  // Any scalar is written as its text.
  EXPECT_EQ(Encode(UaVariant(OpcUa_Int32(42)), Scalar(KPWUA_STRING, 11), other), OpcUa_Good);
  // Compares three bytes, the two digits and the terminator, since the remainder of the view still
  // holds its old content.
  Bytes written = Content(other);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 3), Bytes({'4', '2', 0}));
}

TEST(StringCodec, DecodingStopsAtTheFirstZeroOrTheViewsEnd) {
  UaVariant out;
  // The bytes after the zero are leftovers and must not show up, even 0xFF.
  ASSERT_EQ(Decode({'A', 'B', 'C', 0, 'x', 'y', 0xFF}, Scalar(KPWUA_STRING, 7), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant("ABC"));
  // Six characters fill the six bytes without a terminator, so the view's size has to end the
  // text.
  ASSERT_EQ(Decode(Text("NOZERO"), Scalar(KPWUA_STRING, 6), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant("NOZERO"));
  // 0xE9 is one character in Windows-1252 and becomes the two UTF-8 bytes C3 A9.
  ASSERT_EQ(Decode({0xE9, 0}, Scalar(KPWUA_STRING, 2), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant("\xC3\xA9"));
  // The text can be read as another type.
  ASSERT_EQ(Decode(Text("123"), Scalar(KPWUA_STRING, 3, OpcUaType_Int32), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(OpcUa_Int32(123)));
  // The text decodes without trouble and then fails the conversion to Int32. The caller sees
  // OpcUa_BadTypeMismatch.
  EXPECT_EQ(Decode(Text("abc"), Scalar(KPWUA_STRING, 3, OpcUaType_Int32), out), OpcUa_BadTypeMismatch);
  // UTF-8 strings are taken as they are.
  ASSERT_EQ(Decode({0xE2, 0x82, 0xAC, 0, 'z'}, Scalar(KPWUA_UTF8STRING, 5), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant("\xE2\x82\xAC"));
}

TEST(StringCodec, Utf16AndUtf8Strings) {
  RAII::CMemBuffer view = Filled(10);
  EXPECT_EQ(Encode(UaVariant("A\xC3\xA9\xE2\x82\xAC"), Scalar(KPWUA_WSTRING, 10), view), OpcUa_Good);
  // Three UTF-16 units, low byte first, followed by a two-byte terminator: 8 of the 10 bytes. The
  // euro sign U+20AC appears as AC 20.
  EXPECT_EQ(Content(view), Bytes({'A', 0, 0xE9, 0, 0xAC, 0x20, 0, 0, 0xEE, 0xEE}));
  UaVariant out;
  ASSERT_EQ(Decode(Content(view), Scalar(KPWUA_WSTRING, 10), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant("A\xC3\xA9\xE2\x82\xAC"));
  // Four units and the terminator need 10 bytes.
  RAII::CMemBuffer nine = Filled(9);
  // The four units alone need 8 bytes and would fit into 9; the two-byte terminator does not.
  EXPECT_EQ(Encode(UaVariant("ABCD"), Scalar(KPWUA_WSTRING, 9), nine), OpcUa_BadTypeMismatch);
  // A surrogate pair comes back as one character.
  RAII::CMemBuffer pair = Filled(6);
  // This character lies above U+FFFF and takes two units, so 4 bytes plus 2 for the terminator
  // fill the view exactly.
  EXPECT_EQ(Encode(UaVariant("\xF0\x9F\x98\x80"), Scalar(KPWUA_WSTRING, 6), pair), OpcUa_Good);
  ASSERT_EQ(Decode(Content(pair), Scalar(KPWUA_WSTRING, 6), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant("\xF0\x9F\x98\x80"));
  // A view of 7 bytes holds three units; the odd byte is ignored.
  ASSERT_EQ(Decode({'a', 0, 'b', 0, 'c', 0, 'd'}, Scalar(KPWUA_WSTRING, 7), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant("abc"));

  RAII::CMemBuffer utf8 = Filled(5);
  EXPECT_EQ(Encode(UaVariant("\xE2\x82\xAC"), Scalar(KPWUA_UTF8STRING, 5), utf8), OpcUa_Good);
  // For UTF-8 the room is counted in bytes, not characters: one euro sign needs three bytes and a
  // terminator. The view of 3 bytes below is therefore too small.
  EXPECT_EQ(Content(utf8), Bytes({0xE2, 0x82, 0xAC, 0, 0xEE}));
  RAII::CMemBuffer small = Filled(3);
  EXPECT_EQ(Encode(UaVariant("\xE2\x82\xAC"), Scalar(KPWUA_UTF8STRING, 3), small), OpcUa_BadTypeMismatch);
}

// ---------------------------------------------------------------- time and date
struct TimeEncodeCase {
  KpwUaBaseType type;
  UaVariant value;
  // Wide enough for the 8-byte types; the 4-byte types use the lower half.
  uint64_t raw;
  OpcUa_StatusCode status;
};

// A DateTime is converted to the unit of the PLC type, while a plain number is taken as a count
// already in that unit. One day as ticks is clamped to 86399999 ms for TIME_OF_DAY, but the plain
// number 86400000 is stored unchanged. Clamping is a good status with its own code, so comparing
// with OpcUa_Good would treat it as an error.
TEST(TimeCodec, EncodingDateTimesAndPlainCounts) {
  // 946684800 is the number of seconds from 1970 to the start of 2000.
  const int64_t y2000 = kTicks1970 + 946684800LL * kTicksPerSecond;
  // Rows sit on both sides of a limit where possible. For DATE_AND_TIME, 4294967295 seconds after
  // 1970 still fits and is OpcUa_Good; one second more stores the same 0xFFFFFFFF with
  // OpcUa_GoodClamped. The instant 1970 itself reports clamping too, although 0 is its exact
  // count. Units work out as 15 ticks of 100 ns giving 1500 ns for LTIME, and 15000000 ticks
  // giving 1500 ms for TIME.
  const TimeEncodeCase cases[] = {
      // DATE_AND_TIME: seconds since 1970, clamped to 32 bits.
      {KPWUA_DATE_AND_TIME, DateTimeTicks(y2000), 946684800u, OpcUa_Good},
      {KPWUA_DATE_AND_TIME, DateTimeTicks(kTicks1970), 0, OpcUa_GoodClamped},
      {KPWUA_DATE_AND_TIME, DateTimeTicks(kTicks1970 + kTicksPerSecond), 1, OpcUa_Good},
      {KPWUA_DATE_AND_TIME, DateTimeTicks(kTicks1970 + 4294967296LL * kTicksPerSecond), 0xFFFFFFFFu, OpcUa_GoodClamped},
      {KPWUA_DATE_AND_TIME, DateTimeTicks(kTicks1970 + 4294967295LL * kTicksPerSecond), 0xFFFFFFFFu, OpcUa_Good},
      {KPWUA_DATE_AND_TIME, DateTimeTicks(0), 0, OpcUa_GoodClamped},
      {KPWUA_DATE_AND_TIME, UaVariant(OpcUa_UInt32(77)), 77, OpcUa_Good},
      // LDATE_AND_TIME: nanoseconds since 1970.
      {KPWUA_LDATE_AND_TIME, DateTimeTicks(y2000 + 5000000), 946684800500000000ull, OpcUa_Good},
      {KPWUA_LDATE_AND_TIME, DateTimeTicks(kTicks1970 - 1), 0, OpcUa_GoodClamped},
      {KPWUA_LDATE_AND_TIME, DateTimeTicks(INT64_MAX), ~0ull, OpcUa_GoodClamped},
      // TIME_OF_DAY and LTIME_OF_DAY: the ticks are a duration below one day.
      {KPWUA_TIME_OF_DAY, UaVariant(OpcUa_UInt32(86400000)), 86400000u, OpcUa_Good},
      {KPWUA_TIME_OF_DAY, DateTimeTicks(864000000000LL), 86399999u, OpcUa_GoodClamped},
      {KPWUA_TIME_OF_DAY, DateTimeTicks(45296789LL * 10000), 45296789u, OpcUa_Good},
      {KPWUA_LTIME_OF_DAY, DateTimeTicks(123), 12300, OpcUa_Good},
      {KPWUA_LTIME_OF_DAY, DateTimeTicks(864000000000LL), 86399999999999ull, OpcUa_GoodClamped},
      // LTIME and TIME: durations counted from 1601.
      {KPWUA_LTIME, DateTimeTicks(15), 1500, OpcUa_Good},
      {KPWUA_LTIME, DateTimeTicks(0), 0, OpcUa_GoodClamped},
      {KPWUA_LTIME, UaVariant(OpcUa_UInt64(42)), 42, OpcUa_Good},
      {KPWUA_TIME, DateTimeTicks(15000000), 1500, OpcUa_Good},
      {KPWUA_TIME, DateTimeTicks(4294967296LL * 10000), 0xFFFFFFFFu, OpcUa_GoodClamped},
      {KPWUA_TIME, UaVariant(OpcUa_UInt32(250)), 250, OpcUa_Good},
  };
  for (const TimeEncodeCase& c : cases) {
    // The cast to unsigned relies on these types having a fixed, positive size in the table; -1
    // would become a huge length.
    uint32_t size = static_cast<uint32_t>(GetKpwBaseTypeByteSize(c.type));
    RAII::CMemBuffer view = Filled(size);
    EXPECT_EQ(Encode(c.value, Scalar(c.type, size), view), c.status)
        << c.type << " " << c.value.toFullString().toUtf8();
    // Must start at zero, as a 4-byte type fills just the lower half. Copying like this assumes
    // that the test runs on a little-endian machine.
    uint64_t raw = 0;
    std::memcpy(&raw, view.data(), size);
    EXPECT_EQ(raw, c.raw) << c.type << " " << c.value.toFullString().toUtf8();
  }
}

TEST(TimeCodec, EncodingRefusesWrongSizesAndValuesThatDoNotConvert) {
  TraceCapture trace;
  RAII::CMemBuffer eight = Filled(8);
  // View and spec agree on 8 bytes, so it is TIME's own size of 4 that refuses them.
  EXPECT_EQ(Encode(UaVariant(OpcUa_UInt32(1)), Scalar(KPWUA_TIME, 8), eight), OpcUa_BadTypeMismatch);
  EXPECT_TRUE(trace.Contains("UaValueToRawData: Invalid size for TIME (8)"));
  RAII::CMemBuffer four = Filled(4);
  EXPECT_TRUE(OpcUa_IsBad(Encode(UaVariant("soon"), Scalar(KPWUA_TIME_OF_DAY, 4), four)));
  // A negative number cannot become the unsigned count that TIME stores.
  EXPECT_TRUE(OpcUa_IsBad(Encode(UaVariant(OpcUa_Int32(-1)), Scalar(KPWUA_TIME, 4), four)));
  // Has to come before the next write, which is accepted and changes the bytes. Both refusals
  // above must have left them alone.
  EXPECT_EQ(Content(four), Bytes(4, 0xEE));
  EXPECT_EQ(Encode(DateTimeTicks(kTicks1970), Scalar(KPWUA_DATE_AND_TIME, 4), four), OpcUa_GoodClamped);
  EXPECT_TRUE(trace.Contains("below Unix epoch, clamping to 0 s"));
}

struct TimeDecodeCase {
  KpwUaBaseType type;
  uint64_t raw;
  // OpcUaType_Null asks for the default type of the PLC type.
  OpcUa_BuiltInType readValueType;
  UaVariant expected;
};

// By default the durations and LDATE_AND_TIME come as bare counts, and DATE_AND_TIME as a
// DateTime. The ends of the range are special: DATE_AND_TIME 0 gives tick 0 instead of 1970, and
// 0xFFFFFFFF gives -1 instead of a date computed from the seconds. When a DateTime is requested,
// the count is scaled to ticks: 1500 ms become 15000000, and 150 ns become 1, losing the remaining
// 50 ns.
TEST(TimeCodec, DecodingByDefaultTypeAndAsDateTime) {
  UaVariant int64Value, uint64Value;
  // One expected value serves LDATE_AND_TIME, LTIME and LTIME_OF_DAY, which all pass their count
  // on unscaled as Int64.
  int64Value.setInt64(1000000000);
  uint64Value.setUInt64(1);
  UaVariant int1500;
  int1500.setInt64(1500);
  const TimeDecodeCase cases[] = {
      {KPWUA_DATE_AND_TIME, 0, OpcUaType_Null, DateTimeTicks(0)},
      {KPWUA_DATE_AND_TIME, 1, OpcUaType_Null, DateTimeTicks(kTicks1970 + kTicksPerSecond)},
      {KPWUA_DATE_AND_TIME, 0xFFFFFFFF, OpcUaType_Null, DateTimeTicks(-1)},
      {KPWUA_DATE_AND_TIME, 99, OpcUaType_UInt32, UaVariant(OpcUa_UInt32(99))},
      {KPWUA_TIME, 1500, OpcUaType_Null, int1500},
      {KPWUA_TIME, 1500, OpcUaType_DateTime, DateTimeTicks(15000000)},
      {KPWUA_LDATE_AND_TIME, 1000000000, OpcUaType_Null, int64Value},
      {KPWUA_LDATE_AND_TIME, 1000000000, OpcUaType_DateTime, DateTimeTicks(kTicks1970 + kTicksPerSecond)},
      {KPWUA_LDATE_AND_TIME, ~0ull, OpcUaType_DateTime, DateTimeTicks(-1)},
      {KPWUA_LTIME, 1000000000, OpcUaType_Null, int64Value},
      {KPWUA_LTIME, 150, OpcUaType_DateTime, DateTimeTicks(1)},
      {KPWUA_LTIME, 1, OpcUaType_UInt64, uint64Value},
      {KPWUA_TIME_OF_DAY, 45296789, OpcUaType_Null, UaVariant(OpcUa_UInt32(45296789))},
      {KPWUA_TIME_OF_DAY, 1, OpcUaType_DateTime, DateTimeTicks(10000)},
      {KPWUA_LTIME_OF_DAY, 1000000000, OpcUaType_Null, int64Value},
  };
  for (const TimeDecodeCase& c : cases) {
    uint32_t size = static_cast<uint32_t>(GetKpwBaseTypeByteSize(c.type));
    Bytes bytes(size);
    // Takes the low bytes of the 64-bit number, again on a little-endian machine.
    std::memcpy(bytes.data(), &c.raw, size);
    UaVariant out;
    EXPECT_EQ(Decode(bytes, Scalar(c.type, size, c.readValueType), out), OpcUa_Good) << c.type;
    EXPECT_EQ(out, c.expected) << c.type << " " << out.toFullString().toUtf8();
  }
  // An LTIME beyond Int64 does not fit the default type.
  UaVariant out;
  // Eight bytes of 0xFF are 18446744073709551615 ns, about twice the largest Int64. The value is
  // refused instead of turning negative.
  EXPECT_EQ(Decode(Bytes(8, 0xFF), Scalar(KPWUA_LTIME, 8), out), OpcUa_BadTypeMismatch);
  EXPECT_EQ(Decode(Bytes(3), Scalar(KPWUA_TIME, 3), out), OpcUa_BadInvalidArgument);
}

// Reading multiplies the milliseconds by 10000 and writing divides by the same factor, so nothing
// may be lost, for example 1500 to 15000000 and back.
TEST(TimeCodec, TimeAsDateTimeRoundTrips) {
  // TIME presented as a DateTime is written back as the same duration.
  for (uint32_t ms : {1u, 1500u, 86400000u, 0xFFFFFFFFu}) {
    Bytes raw(4);
    std::memcpy(raw.data(), &ms, 4);
    UaVariant asDateTime;
    ASSERT_EQ(Decode(raw, Scalar(KPWUA_TIME, 4, OpcUaType_DateTime), asDateTime), OpcUa_Good);
    RAII::CMemBuffer view = Filled(4);
    // Demands OpcUa_Good and not merely a good status: even 0xFFFFFFFF milliseconds is an exact
    // fit and must not be reported as clamped.
    EXPECT_EQ(Encode(asDateTime, Scalar(KPWUA_TIME, 4), view), OpcUa_Good);
    EXPECT_EQ(Content(view), raw) << ms;
  }
}

// ---------------------------------------------------------------- node ids and byte strings
TEST(NodeIdCodec, TextFormWithTerminator) {
  // The id is stored as text. "ns=2;s=Name" has 11 characters, so 12 of these 16 bytes are used,
  // and the view of 11 bytes further down has no room for the terminator.
  RAII::CMemBuffer view = Filled(16);
  EXPECT_EQ(Encode(UaVariant(UaNodeId(UaString("Name"), 2)), Scalar(KPWUA_NODEID, 16), view), OpcUa_Good);
  Bytes expected = Text("ns=2;s=Name");
  expected.push_back(0);
  Bytes written = Content(view);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 12), expected);
  UaVariant out;
  ASSERT_EQ(Decode(Content(view), Scalar(KPWUA_NODEID, 16), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(UaNodeId(UaString("Name"), 2)));
  RAII::CMemBuffer small = Filled(11);
  EXPECT_EQ(Encode(UaVariant(UaNodeId(UaString("Name"), 2)), Scalar(KPWUA_NODEID, 11), small), OpcUa_BadTypeMismatch);

  ASSERT_EQ(Decode({'i', '=', '0', 0}, Scalar(KPWUA_NODEID, 4), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(UaNodeId()));
  ASSERT_EQ(Decode({0}, Scalar(KPWUA_NODEID, 1), out), OpcUa_Good);
  // A field that starts with the terminator reads as the null node id, just like the text "i=0"
  // before it.
  EXPECT_EQ(out, UaVariant(UaNodeId()));
  EXPECT_EQ(Decode({'x', 'y', 'z', 0}, Scalar(KPWUA_NODEID, 4), out), OpcUa_BadTypeMismatch);
  // The last byte ends the text whatever it holds.
  ASSERT_EQ(Decode({'i', '=', '8', '5'}, Scalar(KPWUA_NODEID, 4), out), OpcUa_Good);
  // The four bytes spell i=85, but the last is given up as terminator and the id becomes 8. This
  // differs from STRING, which uses all bytes of a view without a zero.
  EXPECT_EQ(out, UaVariant(UaNodeId(8, 0)));
}

TEST(ByteStringCodec, LengthThenBytes) {
  const OpcUa_Byte data[] = {1, 2, 3, 4};
  UaByteString bytes(4, data);
  RAII::CMemBuffer view = Filled(10);
  EXPECT_EQ(Encode(UaVariant(bytes), Scalar(KPWUA_BYTESTRING, 10), view), OpcUa_Good);
  // The length is a 4-byte number, low byte first, and the data follows directly. Bytes beyond the
  // data stay as they were; the reader relies on the length and needs no terminator.
  EXPECT_EQ(Content(view), Bytes({4, 0, 0, 0, 1, 2, 3, 4, 0xEE, 0xEE}));
  UaVariant out;
  ASSERT_EQ(Decode(Content(view), Scalar(KPWUA_BYTESTRING, 10), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(bytes));
  // Seven bytes hold the length and three of the four data bytes.
  RAII::CMemBuffer small = Filled(7);
  EXPECT_EQ(Encode(UaVariant(bytes), Scalar(KPWUA_BYTESTRING, 7), small), OpcUa_BadTypeMismatch);
  UaVariant nullBytes;
  // A null byte string, unlike one with data, has no form in this layout, so writing it is
  // refused.
  nullBytes.setByteString(UaByteString(), false);
  EXPECT_EQ(Encode(nullBytes, Scalar(KPWUA_BYTESTRING, 10), view), OpcUa_BadTypeMismatch);

  // The length claims 5 bytes where 4 follow. It must be checked against the view before anything
  // is copied.
  EXPECT_EQ(Decode({5, 0, 0, 0, 1, 2, 3, 4}, Scalar(KPWUA_BYTESTRING, 8), out), OpcUa_BadTypeMismatch);
  // All bits set is -1 as a signed number and about 4 billion as an unsigned one. Neither reading
  // may get past the length check.
  EXPECT_EQ(Decode({0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, Scalar(KPWUA_BYTESTRING, 8), out), OpcUa_BadTypeMismatch);
  // Three bytes cannot even hold the length.
  EXPECT_EQ(Decode({4, 0, 0}, Scalar(KPWUA_BYTESTRING, 3), out), OpcUa_BadTypeMismatch);
}

// ---------------------------------------------------------------- fixed layouts
TEST(FixedLayoutCodec, LocalizedText) {
  // The layout is two fixed text fields, 7 bytes for the locale and 257 for the text, 264
  // together.
  RAII::CMemBuffer view = Filled(264);
  UaLocalizedText text(UaString("de-DE"), UaString("Hallo"));
  EXPECT_EQ(Encode(UaVariant(text), Scalar(KPWUA_LOCALIZEDTEXT, 264), view), OpcUa_Good);
  Bytes content = Content(view);
  // "de-DE" takes 5 of the 7 locale bytes, two zeros fill the rest, and the text begins at offset
  // 7.
  EXPECT_EQ(Bytes(content.begin(), content.begin() + 12),
            Bytes({'d', 'e', '-', 'D', 'E', 0, 0, 'H', 'a', 'l', 'l', 'o'}));
  // This byte held 0xEE before, so the encoder writes up to the end of the layout and not just the
  // terminator, unlike a plain STRING.
  EXPECT_EQ(content.back(), 0);
  UaVariant out;
  ASSERT_EQ(Decode(content, Scalar(KPWUA_LOCALIZEDTEXT, 264), out), OpcUa_Good);
  EXPECT_EQ(out, UaVariant(text));
  // A longer view is read in its first 264 bytes; a shorter one is refused.
  Bytes longer = content;
  longer.resize(300, 'z');
  EXPECT_EQ(Decode(longer, Scalar(KPWUA_LOCALIZEDTEXT, 300), out), OpcUa_Good);
  EXPECT_EQ(Decode(Bytes(263), Scalar(KPWUA_LOCALIZEDTEXT, 263), out), OpcUa_BadInternalError);
  // Fields full to the last byte end there.
  Bytes full(264, 'q');
  ASSERT_EQ(Decode(full, Scalar(KPWUA_LOCALIZEDTEXT, 264), out), OpcUa_Good);
  UaLocalizedText read;
  out.toLocalizedText(read);
  // With no zero in either field, the limits 7 and 257 come from the layout. A reader that
  // searched for a zero would run from the locale into the text.
  EXPECT_EQ(UaString(read.locale()).length(), 7);
  EXPECT_EQ(UaString(read.text()).length(), 257);

  // Writing is stricter than reading: a 7-character locale would leave no room for the terminator,
  // although a field filled like that can be read. In the same way 256 characters of text fit and
  // 257 do not.
  EXPECT_EQ(
      Encode(UaVariant(UaLocalizedText(UaString("abcdefg"), UaString("x"))), Scalar(KPWUA_LOCALIZEDTEXT, 264), view),
      OpcUa_BadTypeMismatch);
  EXPECT_EQ(Encode(UaVariant(UaLocalizedText(UaString("en"), UaString(std::string(257, 'a')))),
                   Scalar(KPWUA_LOCALIZEDTEXT, 264), view),
            OpcUa_BadTypeMismatch);
  EXPECT_EQ(Encode(UaVariant(UaLocalizedText(UaString("en"), UaString(std::string(256, 'a')))),
                   Scalar(KPWUA_LOCALIZEDTEXT, 264), view),
            OpcUa_Good);
  RAII::CMemBuffer wrong = Filled(265);
  // A single extra byte is refused when writing, while reading accepts a longer view.
  EXPECT_EQ(Encode(UaVariant(text), Scalar(KPWUA_LOCALIZEDTEXT, 265), wrong), OpcUa_BadTypeMismatch);
}

TEST(FixedLayoutCodec, TimeZoneAndRange) {
  UaVariant zone;
  UaTimeZoneDataType(-60, OpcUa_True).toVariant(zone);
  RAII::CMemBuffer three = Filled(3);
  EXPECT_EQ(Encode(zone, Scalar(KPWUA_TIMEZONEDATATYPE, 3), three), OpcUa_Good);
  // The offset is a 2-byte signed number, low byte first: -60 is 0xFFC4. The third byte is the
  // daylight saving flag.
  EXPECT_EQ(Content(three), Bytes({0xC4, 0xFF, 0x01}));
  UaVariant out;
  ASSERT_EQ(Decode(Content(three), Scalar(KPWUA_TIMEZONEDATATYPE, 3), out), OpcUa_Good);
  UaTimeZoneDataType readZone;
  ASSERT_TRUE(readZone.fromVariant(out));
  EXPECT_EQ(readZone.getOffset(), -60);
  EXPECT_TRUE(readZone.getDaylightSavingInOffset());
  // This layout must match exactly also when reading; the longer view that LocalizedText accepts
  // is an error here.
  EXPECT_EQ(Decode(Bytes(4), Scalar(KPWUA_TIMEZONEDATATYPE, 4), out), OpcUa_BadInternalError);

  UaVariant range;
  // Low and high are two 8-byte doubles, which gives the 16 bytes. Both numbers have exact binary
  // forms, so they can be compared with EXPECT_EQ after the trip.
  UaRange(-1.5, 100.0).toVariant(range);
  RAII::CMemBuffer sixteen = Filled(16);
  EXPECT_EQ(Encode(range, Scalar(KPWUA_RANGE, 16), sixteen), OpcUa_Good);
  ASSERT_EQ(Decode(Content(sixteen), Scalar(KPWUA_RANGE, 16), out), OpcUa_Good);
  UaRange readRange;
  ASSERT_TRUE(readRange.fromVariant(out));
  EXPECT_EQ(readRange.getLow(), -1.5);
  EXPECT_EQ(readRange.getHigh(), 100.0);

  // The extension object must hold exactly the type of the layout.
  EXPECT_EQ(Encode(zone, Scalar(KPWUA_RANGE, 16), sixteen), OpcUa_BadTypeMismatch);
  UaVariant unit;
  UaEUInformation(UaEUInformation::unitIdFromCode("CEL")).toVariant(unit);
  // A unit is also carried in an extension object, so being one is not enough; the contained type
  // has to be checked.
  EXPECT_EQ(Encode(unit, Scalar(KPWUA_RANGE, 16), sixteen), OpcUa_BadTypeMismatch);
  // An Int32 is not an extension object at all, and the test leaves open which bad status reports
  // it.
  EXPECT_TRUE(OpcUa_IsBad(Encode(UaVariant(OpcUa_Int32(3)), Scalar(KPWUA_RANGE, 16), sixteen)));
  RAII::CMemBuffer fifteen = Filled(15);
  EXPECT_EQ(Encode(range, Scalar(KPWUA_RANGE, 15), fifteen), OpcUa_BadTypeMismatch);
  RAII::CMemBuffer four = Filled(4);
  EXPECT_EQ(Encode(zone, Scalar(KPWUA_TIMEZONEDATATYPE, 4), four), OpcUa_BadTypeMismatch);
}

TEST(FixedLayoutCodec, EngineeringUnits) {
  UaEUInformation unit(UaString("urn:units"), 7, UaLocalizedText(UaString("en"), UaString("degC")),
                       UaLocalizedText(UaString("en"), UaString("degree Celsius")));
  UaVariant value;
  unit.toVariant(value);
  // 613 bytes are 81 for the namespace, 4 for the unit id and two LocalizedText layouts of 264
  // each.
  RAII::CMemBuffer view = Filled(613);
  EXPECT_EQ(Encode(value, Scalar(KPWUA_EUINFORMATION, 613), view), OpcUa_Good);
  Bytes content = Content(view);
  // The unit id directly follows the namespace field at offset 81, low byte first. The display
  // name starts at 85 with its locale and has its text at 85 + 7 = 92. The description starts at
  // 85 + 264 = 349, with its text at 356.
  EXPECT_EQ(content[81], 7);
  EXPECT_EQ(content[85], 'e');
  EXPECT_EQ(content[92], 'd');
  EXPECT_EQ(content[356], 'd');
  UaVariant out;
  ASSERT_EQ(Decode(content, Scalar(KPWUA_EUINFORMATION, 613), out), OpcUa_Good);
  UaEUInformation read;
  ASSERT_TRUE(read.fromVariant(out));
  EXPECT_EQ(read.getNamespaceUri(), UaString("urn:units"));
  EXPECT_EQ(read.getUnitId(), 7);
  EXPECT_EQ(read.getDisplayName(), unit.getDisplayName());
  EXPECT_EQ(read.getDescription(), unit.getDescription());

  // Without a namespace the unit comes from the platform's unit table.
  Bytes tableUnit(613, 0);
  int32_t celsius = UaEUInformation::unitIdFromCode("CEL");
  // Offset 81 is not aligned for a 4-byte integer, so the id is copied bytewise.
  std::memcpy(&tableUnit[81], &celsius, 4);
  ASSERT_EQ(Decode(tableUnit, Scalar(KPWUA_EUINFORMATION, 613), out), OpcUa_Good);
  UaVariant expected;
  UaEUInformation(celsius).toVariant(expected);
  // The raw block holds nothing but the id. Names equal to those of a unit built from the id can
  // come from the table alone.
  EXPECT_EQ(out, expected);

  // The namespace field has 81 bytes including the terminator, so 81 characters are one too many.
  UaEUInformation longUri(UaString(std::string(81, 'u')), 1, UaLocalizedText(), UaLocalizedText());
  longUri.toVariant(value);
  EXPECT_EQ(Encode(value, Scalar(KPWUA_EUINFORMATION, 613), view), OpcUa_BadTypeMismatch);
  RAII::CMemBuffer wrong = Filled(612);
  // The value still has the oversized namespace, which gave OpcUa_BadTypeMismatch above. The
  // different status shows that the size of the view is judged before the fields.
  EXPECT_EQ(Encode(value, Scalar(KPWUA_EUINFORMATION, 612), wrong), OpcUa_BadInternalError);
  EXPECT_EQ(Decode(Bytes(612), Scalar(KPWUA_EUINFORMATION, 612), out), OpcUa_BadInternalError);
}

// The status tells the kinds of refusal apart: when reading, PCCH is not implemented, OPTIONSET is
// an internal error and the remaining types are mismatches.
TEST(UnsupportedTypes, AreRefusedWithoutTouchingTheView) {
  UaVariant out;
  EXPECT_EQ(Decode(Bytes(8), Scalar(KPWUA_PCCH, 8), out), OpcUa_BadNotImplemented);
  EXPECT_EQ(Decode(Bytes(8), Scalar(KPWUA_OPTIONSET, 8), out), OpcUa_BadInternalError);
  // The cast value 99 is outside the enumerators tested here and must take the same path as the
  // types without a codec.
  for (KpwUaBaseType type : {KPWUA_VOID, KPWUA_REAL80, KPWUA_BIGTYPE, static_cast<KpwUaBaseType>(99)}) {
    EXPECT_EQ(Decode(Bytes(8), Scalar(type, 8), out), OpcUa_BadTypeMismatch) << type;
    RAII::CMemBuffer view = Filled(8);
    EXPECT_EQ(Encode(UaVariant(OpcUa_Int32(1)), Scalar(type, 8), view), OpcUa_BadTypeMismatch) << type;
    EXPECT_EQ(Content(view), Bytes(8, 0xEE));
  }
  RAII::CMemBuffer view = Filled(8);
  // Writing reports PCCH as a plain mismatch; OpcUa_BadNotImplemented is the answer for reading it
  // as a scalar, and an array of it is OpcUa_BadNotSupported.
  EXPECT_EQ(Encode(UaVariant(OpcUa_Int32(1)), Scalar(KPWUA_PCCH, 8), view), OpcUa_BadTypeMismatch);
  EXPECT_EQ(Decode(Bytes(8), Array(KPWUA_PCCH, 8, {2}), out), OpcUa_BadNotSupported);
}

// ---------------------------------------------------------------- arrays
TEST(ArrayCodec, NumbersEncodeByElementCountAndShape) {
  UaInt16Array values;
  values.create(6);
  // Gives the values -2 to 3, so negative numbers, zero and positive numbers all occur in the
  // bytes.
  for (int i = 0; i < 6; ++i) values[static_cast<OpcUa_UInt32>(i)] = static_cast<OpcUa_Int16>(i - 2);
  UaVariant array;
  array.setInt16Array(values);
  RAII::CMemBuffer view = Filled(12);
  // The source is a flat array of six and the spec asks for 2 x 3. Elements are counted by the
  // product of the dimensions, and the value's own shape is not required to match.
  EXPECT_EQ(Encode(array, Array(KPWUA_INT16, 12, {2, 3}), view), OpcUa_Good);
  EXPECT_EQ(Content(view), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0, 2, 0, 3, 0}));

  // Decoded with the spec's shape: a 2 x 3 matrix, also over 13 bytes.
  UaVariant matrix;
  ASSERT_EQ(Decode(Content(view), Array(KPWUA_INT16, 12, {2, 3}), matrix), OpcUa_Good);
  EXPECT_TRUE(matrix.isMatrix());
  UaUInt32Array dims;
  matrix.arrayDimensions(dims);
  ASSERT_EQ(dims.length(), 2u);
  EXPECT_EQ(dims[0], 2u);
  EXPECT_EQ(dims[1], 3u);
  Bytes thirteen = Content(view);
  // One odd byte is not enough for an INT16, so 13 bytes still give six elements and the matrix
  // stays the same.
  thirteen.push_back(0x55);
  UaVariant again;
  ASSERT_EQ(Decode(thirteen, Array(KPWUA_INT16, 13, {2, 3}), again), OpcUa_Good);
  EXPECT_EQ(again, matrix);
  // The matrix encodes back to the same bytes.
  RAII::CMemBuffer back = Filled(12);
  EXPECT_EQ(Encode(matrix, Array(KPWUA_INT16, 12, {2, 3}), back), OpcUa_Good);
  EXPECT_EQ(Content(back), Content(view));

  // With another readValueType the element path converts each element.
  UaVariant asInt32;
  ASSERT_EQ(Decode(Content(view), Array(KPWUA_INT16, 12, {2, 3}, OpcUaType_Int32), asInt32), OpcUa_Good);
  EXPECT_TRUE(asInt32.isMatrix());
  // The built-in type of the result is the requested one, not the Int16 of the raw data. The
  // checks below show that negative values keep their sign while they are widened.
  EXPECT_EQ(asInt32.type(), OpcUaType_Int32);
  UaInt32Array ints;
  UaInt32Array intDims;
  ASSERT_EQ(asInt32.toInt32Matrix(ints, intDims), OpcUa_Good);
  EXPECT_EQ(ints[0], -2);
  EXPECT_EQ(ints[5], 3);

  // Five elements for six places, or none at all, are refused.
  UaInt16Array five;
  five.create(5);
  UaVariant short_;
  short_.setInt16Array(five);
  EXPECT_EQ(Encode(short_, Array(KPWUA_INT16, 12, {2, 3}), view), OpcUa_BadTypeMismatch);
  UaInt16Array zero;
  UaVariant empty;
  empty.setInt16Array(zero);
  RAII::CMemBuffer nothing = Filled(1);
  // The view has one byte because an empty view would be a different fault; here the array without
  // elements is what must be refused.
  KpwEncodingSpec zeroSpec = Array(KPWUA_INT16, 1, {0});
  EXPECT_EQ(Encode(empty, zeroSpec, nothing), OpcUa_BadTypeMismatch);
}

TEST(ArrayCodec, ElementsConvertAndTheFirstBadOneStops) {
  TraceCapture trace;
  UaDoubleArray doubles;
  doubles.create(3);
  doubles[0] = 1;
  doubles[1] = 2;
  // 70000 does not fit an INT16, while 1 and 2 before it do.
  doubles[2] = 70000;
  UaVariant value;
  value.setDoubleArray(doubles);
  RAII::CMemBuffer view = Filled(6);
  EXPECT_TRUE(OpcUa_IsBad(Encode(value, Array(KPWUA_INT16, 6, {3}), view)));
  EXPECT_TRUE(trace.Contains("UaValueToRawData: Encoder failed on array[2]"));
  // An array is written element by element and nothing is rolled back: the first two values are in
  // place and the third keeps its old bytes. A bad status therefore does not mean that the view is
  // unchanged, as it does for a single number.
  EXPECT_EQ(Content(view), Bytes({1, 0, 2, 0, 0xEE, 0xEE}));

  // Strings: each element gets its share of the view.
  UaStringArray texts;
  texts.create(3);
  UaString("a").copyTo(&texts[0]);
  UaString("bc").copyTo(&texts[1]);
  UaString("def").copyTo(&texts[2]);
  UaVariant strings;
  strings.setStringArray(texts);
  RAII::CMemBuffer twelve = Filled(12);
  // Twelve bytes for three elements give 4 bytes each. "def" with its terminator just fits, and
  // the shorter texts leave their unused bytes alone.
  EXPECT_EQ(Encode(strings, Array(KPWUA_STRING, 12, {3}), twelve), OpcUa_Good);
  EXPECT_EQ(Content(twelve), Bytes({'a', 0, 0xEE, 0xEE, 'b', 'c', 0, 0xEE, 'd', 'e', 'f', 0}));
  UaVariant decoded;
  ASSERT_EQ(Decode(Content(twelve), Array(KPWUA_STRING, 12, {3}), decoded), OpcUa_Good);
  EXPECT_EQ(decoded, strings);
  // Thirteen bytes cannot be shared evenly among three strings. Here the odd byte is an error,
  // whereas the INT16 matrix above ignores one.
  EXPECT_EQ(Decode(Bytes(13), Array(KPWUA_STRING, 13, {3}), decoded), OpcUa_BadInvalidArgument);
}

TEST(ArrayCodec, ByteStringsFillByteArrays) {
  const OpcUa_Byte data[] = {9, 8, 7, 6};
  UaVariant bytes(UaByteString(4, data));
  RAII::CMemBuffer view = Filled(4);
  // A ByteString is a scalar in OPC UA, yet it is accepted here as the source of an array, one
  // element per byte.
  EXPECT_EQ(Encode(bytes, Array(KPWUA_UINT8, 4, {4}), view), OpcUa_Good);
  EXPECT_EQ(Content(view), Bytes({9, 8, 7, 6}));
  RAII::CMemBuffer one = Filled(1);
  // The target must really be an array; a single UINT8 does not take a ByteString, not even its
  // first byte.
  EXPECT_EQ(Encode(bytes, Scalar(KPWUA_UINT8, 1), one), OpcUa_BadTypeMismatch);
  RAII::CMemBuffer words = Filled(8);
  EXPECT_EQ(Encode(bytes, Array(KPWUA_UINT16, 8, {4}), words), OpcUa_Good);
  // Each byte is converted as a number of its own and widened to two bytes, so 9 becomes 09 00.
  EXPECT_EQ(Content(words), Bytes({9, 0, 8, 0, 7, 0, 6, 0}));
}

TEST(ArrayCodec, DecodingShapesAndTheElementPathOfEveryKind) {
  // Holds a value beforehand, so the check for an empty result proves that a dimension of 0 makes
  // the decoder clear it.
  UaVariant out(OpcUa_Int32(5));
  EXPECT_EQ(Decode(Bytes(4), Array(KPWUA_INT16, 4, {2, 0}), out), OpcUa_Good);
  EXPECT_TRUE(out.isEmpty());
  // The fast path takes the element count from the view.
  ASSERT_EQ(Decode({1, 0, 2, 0, 3}, Array(KPWUA_INT16, 5, {2}), out), OpcUa_Good);
  // Five bytes give two INT16 elements, and the last byte is ignored.
  EXPECT_EQ(out.arraySize(), 2);
  // A matrix whose dimensions do not match the elements in the view is refused.
  EXPECT_EQ(Decode(Bytes(14), Array(KPWUA_INT16, 14, {2, 3}), out), OpcUa_BadInvalidArgument);

  // Booleans keep their bytes in the fast path.
  ASSERT_EQ(Decode({0, 1, 2}, Array(KPWUA_BIT, 3, {3}), out), OpcUa_Good);
  EXPECT_EQ(out.type(), OpcUaType_Boolean);

  // DATE_AND_TIME elements are DateTimes, Range elements ExtensionObjects,
  // LocalizedText elements LocalizedTexts.
  Bytes times(8, 0);
  // The first element is one second after 1970 and the second is 0, the special minimum.
  times[0] = 1;
  ASSERT_EQ(Decode(times, Array(KPWUA_DATE_AND_TIME, 8, {2}), out), OpcUa_Good);
  EXPECT_EQ(out.type(), OpcUaType_DateTime);
  EXPECT_EQ(out.arraySize(), 2);
  ASSERT_EQ(Decode(Bytes(32), Array(KPWUA_RANGE, 32, {2}), out), OpcUa_Good);
  EXPECT_EQ(out.type(), OpcUaType_ExtensionObject);
  EXPECT_EQ(out.arraySize(), 2);
  // 528 is twice the 264 bytes of one LocalizedText.
  ASSERT_EQ(Decode(Bytes(528), Array(KPWUA_LOCALIZEDTEXT, 528, {2}), out), OpcUa_Good);
  EXPECT_EQ(out.type(), OpcUaType_LocalizedText);
  // A failing element fails the array.
  EXPECT_EQ(Decode({0, 0, 0, 0, 'x', 0, 0, 0}, Array(KPWUA_NODEID, 8, {2}), out), OpcUa_BadTypeMismatch);
}

// ---------------------------------------------------------------- round trips and truncation
TEST(RoundTrip, RawToOpcUaToRawIsBitExact) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(1234);
  // Lists types whose raw bytes can all be reproduced. BIT would not qualify, since a random byte
  // such as 7 reads as true and is written as 1. The last entry reads UINT16 as Int64, so its
  // elements are converted in both directions.
  std::vector<KpwEncodingSpec> specs = {
      Scalar(KPWUA_INT16, 2),        Scalar(KPWUA_INT32, 4),
      Scalar(KPWUA_REAL32, 4),       Scalar(KPWUA_REAL64, 8),
      Scalar(KPWUA_INT8, 1),         Scalar(KPWUA_UINT8, 1),
      Scalar(KPWUA_UINT16, 2),       Scalar(KPWUA_UINT32, 4),
      Scalar(KPWUA_INT64, 8),        Scalar(KPWUA_UINT64, 8),
      Scalar(KPWUA_TIME, 4),         Scalar(KPWUA_TIME_OF_DAY, 4),
      Scalar(KPWUA_LTIME_OF_DAY, 8), Scalar(KPWUA_LDATE_AND_TIME, 8),
      Array(KPWUA_REAL32, 40, {10}), Array(KPWUA_INT32, 24, {2, 3}),
      Array(KPWUA_UINT64, 16, {2}),  Array(KPWUA_REAL64, 48, {2, 3}),
      Array(KPWUA_TIME, 12, {3}),    Array(KPWUA_UINT16, 12, {2, 3}, OpcUaType_Int64),
  };
  for (int round = 0; round < 50; ++round) {
    for (KpwEncodingSpec& spec : specs) {
      Bytes raw(spec.byteSize);
      for (uint8_t& b : raw) b = static_cast<uint8_t>(random());
      // Counts kept below the signed 64-bit limit of the types read as Int64.
      if (spec.baseType == KPWUA_LTIME_OF_DAY || spec.baseType == KPWUA_LDATE_AND_TIME) raw.back() &= 0x7F;
      UaVariant value;
      // Stops the test on failure, because writing back a value that was never decoded would just
      // add misleading errors.
      ASSERT_EQ(RawDataToUaValue(View(raw), spec, value, false), OpcUa_Good) << spec.baseType;
      RAII::CMemBuffer back = Filled(raw.size());
      EXPECT_EQ(UaValueToRawData(value, spec, back, false), OpcUa_Good) << spec.baseType;
      // Compares bytes and not decoded values. Random bits can form a NaN, which is unequal to
      // itself even when the trip preserved it.
      EXPECT_EQ(Content(back), raw) << spec.baseType;
    }
  }
  // Strings, with the bytes after the terminator left as they were.
  const std::vector<std::pair<KpwEncodingSpec, Bytes>> texts = {
      {Scalar(KPWUA_STRING, 8), {'H', 0xE9, 0x80, 0, 'x', 'y', 1, 2}},
      {Scalar(KPWUA_WSTRING, 8), {'H', 0, 0xAC, 0x20, 0, 0, 'q', 0}},
      {Scalar(KPWUA_UTF8STRING, 6), {0xC3, 0xA9, 0, 9, 9, 9}},
      {Scalar(KPWUA_DATE_AND_TIME, 4), {0x10, 0x20, 0x30, 0x40}},
      {Scalar(KPWUA_NODEID, 10), {'n', 's', '=', '3', ';', 'i', '=', '7', 0, 0}},
      {Scalar(KPWUA_BYTESTRING, 8), {3, 0, 0, 0, 1, 2, 3, 0}},
  };
  for (const auto& [spec, raw] : texts) {
    KpwEncodingSpec s = spec;
    UaVariant value;
    ASSERT_EQ(RawDataToUaValue(View(raw), s, value, false), OpcUa_Good) << s.baseType;
    // Starts with the original bytes instead of 0xEE. What follows the terminator is not written,
    // so 'x', 'y', 1, 2 of the STRING row must still be there at the end.
    RAII::CMemBuffer back = View(raw);
    // Accepts good statuses other than OpcUa_Good as well; the content check below is what
    // decides.
    EXPECT_TRUE(OpcUa_IsGood(UaValueToRawData(value, s, back, false))) << s.baseType;
    EXPECT_EQ(Content(back), raw) << s.baseType;
  }
}

TEST(Truncation, EveryBaseTypeRefusesAShortViewWithoutReadingBeyondIt) {
  // Each view is cut out of a larger block whose other bytes are 0xAB: a
  // decoder that read past its view would see them.
  for (KpwUaBaseType type : {KPWUA_INT16,
                             KPWUA_INT32,
                             KPWUA_REAL32,
                             KPWUA_REAL64,
                             KPWUA_INT8,
                             KPWUA_UINT8,
                             KPWUA_UINT16,
                             KPWUA_UINT32,
                             KPWUA_INT64,
                             KPWUA_UINT64,
                             KPWUA_BIT,
                             KPWUA_TIME,
                             KPWUA_DATE_AND_TIME,
                             KPWUA_LTIME,
                             KPWUA_LDATE_AND_TIME,
                             KPWUA_TIME_OF_DAY,
                             KPWUA_LTIME_OF_DAY,
                             KPWUA_LOCALIZEDTEXT,
                             KPWUA_TIMEZONEDATATYPE,
                             KPWUA_RANGE,
                             KPWUA_EUINFORMATION,
                             KPWUA_BYTESTRING}) {
    int size = GetKpwBaseTypeByteSize(type);
    // One byte less than the type needs. BYTESTRING has size -1 and gets 3 bytes, one fewer than
    // its length field. For the one-byte types the result is 0, a view without bytes.
    uint64_t shortSize = size > 0 ? static_cast<uint64_t>(size - 1) : 3;
    RAII::CMemBuffer block = Filled(shortSize + 16, 0xAB);
    // Leaves 8 guard bytes before the view and 8 after it. The view shares the block's memory, so
    // a write outside its limits would show in the block.
    RAII::CMemBuffer view = block.subView(8, shortSize);
    // Zeros inside and 0xAB outside keep the two apart.
    std::memset(view.data(), 0, shortSize);
    UaVariant out;
    // The spec states the same short size as the view, so the refusal has to come from what the
    // type needs and not from a disagreement between spec and view.
    KpwEncodingSpec spec = Scalar(type, shortSize);
    EXPECT_TRUE(OpcUa_IsBad(RawDataToUaValue(view, spec, out, false))) << type;
    EXPECT_TRUE(OpcUa_IsBad(UaValueToRawData(UaVariant(OpcUa_Int32(1)), spec, view, false))) << type;
    // Nothing outside the view was written.
    EXPECT_EQ(Bytes(block.data(), block.data() + 8), Bytes(8, 0xAB)) << type;
    // The second guard starts at 8 + shortSize and ends with the block, which is again 8 bytes.
    EXPECT_EQ(Bytes(block.data() + 8 + shortSize, block.data() + shortSize + 16), Bytes(8, 0xAB)) << type;
  }
  // Texts without a terminator inside their view are read up to the view's end.
  RAII::CMemBuffer block = Filled(16, 'Z');
  // The neighbours on both sides are also 'Z', so reading past the view would make the text longer
  // than four characters.
  RAII::CMemBuffer view = block.subView(4, 4);
  UaVariant out;
  KpwEncodingSpec string = Scalar(KPWUA_STRING, 4), wstring = Scalar(KPWUA_WSTRING, 4);
  ASSERT_EQ(RawDataToUaValue(view, string, out, false), OpcUa_Good);
  EXPECT_EQ(out, UaVariant("ZZZZ"));
  ASSERT_EQ(RawDataToUaValue(view, wstring, out, false), OpcUa_Good);
  // Length counts UTF-8 bytes: the four bytes form two units of 0x5A5A, and each takes three bytes
  // in UTF-8.
  EXPECT_EQ(UaString(out.toString()).length(), 6);  // two units of U+5A5A
}

}  // namespace
