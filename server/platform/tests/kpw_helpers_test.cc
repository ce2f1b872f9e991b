#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/platform/kpw_helpers.h"
#include "test_support.h"

namespace {

std::string Text(const VrlNetId& id) { return VrlNetIdToString(id).toStdString(); }

std::string LocalizedText(const UaLocalizedText& t) { return t.toString().toStdString(); }
std::string Locale(const UaLocalizedText& t) { return UaString(t.locale()).toStdString(); }

}  // namespace

TEST(KpwErrors, StatusCodes) {
  UaStatus good = kpwErrorToUaStatusCode(0);
  EXPECT_EQ(good.statusCode(), OpcUa_Good);
  EXPECT_FALSE(good.hasDiagnosticInfo());

  struct Case {
    uint32_t error;
    OpcUa_StatusCode code;
  } cases[] = {
      {0x0745, OpcUa_BadDeviceFailure},
      {0x0006, OpcUa_BadDeviceFailure},
      {0x98110012, OpcUa_BadDeviceFailure},
      {0x0704, OpcUa_BadNotWritable},
      {0x98110704, OpcUa_BadNotWritable},
      {0x0705, OpcUa_BadTypeMismatch},
      {0x070B, OpcUa_BadOutOfRange},
      {0x0710, OpcUa_BadNodeIdInvalid},
      {0x0721, OpcUa_BadNodeIdInvalid},
      {0x0700, OpcUa_Bad},
      {0x0701, OpcUa_Bad},
      {0x0708, OpcUa_Bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    UaStatus s = kpwErrorToUaStatusCode(static_cast<int32_t>(c.error));
    EXPECT_EQ(s.statusCode(), c.code);
    ASSERT_TRUE(s.hasDiagnosticInfo());
    EXPECT_EQ(s.pDiagnosticInfo()->symbolicId, static_cast<int32_t>(c.error));
    EXPECT_EQ(s.pDiagnosticInfo()->namespaceUri.toStdString(), kKpwResultNamespaceUri);
  }
  UaStatus wrappedZero = kpwErrorToUaStatusCode(static_cast<int32_t>(0x98110000u));
  EXPECT_EQ(wrappedZero.statusCode(), OpcUa_Bad);
  EXPECT_FALSE(wrappedZero.hasDiagnosticInfo());

  for (uint32_t e : {0x0702u, 0x0712u, 0x0721u}) EXPECT_FALSE(KpwResultIsInvalidHandle(static_cast<int32_t>(e)));
  for (uint32_t e : {0x0703u, 0x0710u, 0x98110711u, 0x0722u})
    EXPECT_TRUE(KpwResultIsInvalidHandle(static_cast<int32_t>(e)));
}

TEST(KpwErrors, VerboseTexts) {
  UaLocalizedText busy = GetKpwErrorVerbose(static_cast<int32_t>(0x98110708u));
  EXPECT_EQ(LocalizedText(busy), "KPW Error : Device is busy");
  EXPECT_EQ(Locale(busy), "En");
  EXPECT_EQ(LocalizedText(GetKpwErrorVerbose(0x0745)), "KpwError : 1861");
  EXPECT_EQ(LocalizedText(GetKpwErrorVerbose(6)), "KPW Error : Target port not found");
  EXPECT_EQ(LocalizedText(GetKpwErrorVerbose(27)), "KPW Error : Host unreachable");
}

TEST(VrlNetIds, TextAndLoopbackOverride) {
  VrlNetId id{};
  EXPECT_TRUE(VrlNetIdFromString("192.168.1.10.1.1", id));
  EXPECT_EQ(Text(id), "192.168.1.10.1.1");
  EXPECT_TRUE(VrlNetIdFromString("300.0.0.1.1.1 trailing", id));
  EXPECT_EQ(id.b[0], 44);
  EXPECT_FALSE(VrlNetIdFromString("1.2.3.4.5", id));
  EXPECT_EQ(id.b[0], 44);  // untouched
  EXPECT_FALSE(VrlNetIdFromString(nullptr, id));

  EXPECT_TRUE(IsLoopbackKpwNetId(VrlNetId{{127, 0, 0, 1, 1, 1}}));
  EXPECT_TRUE(IsLoopbackKpwNetId(VrlNetId{}));
  EXPECT_FALSE(IsLoopbackKpwNetId(VrlNetId{{127, 0, 0, 1, 1, 2}}));

  // Without an override.
  EXPECT_EQ(Text(ResolveConfiguredKpwNetId("")), "127.0.0.1.1.1");
  EXPECT_EQ(Text(ResolveConfiguredKpwNetId("0.0.0.0.0.0")), "0.0.0.0.0.0");
  EXPECT_EQ(Text(ResolveConfiguredKpwNetId("127.0.0.1.1.1")), "127.0.0.1.1.1");
  EXPECT_EQ(Text(ResolveConfiguredKpwNetId("garbage")), "127.0.0.1.1.1");
  VrlNetId loop{{127, 0, 0, 1, 1, 1}};
  EXPECT_FALSE(TranslateLoopbackKpwNetId(loop));

  qvtest::TraceCapture trace;
  SetLoopbackKpwNetIdOverride(VrlNetId{{10, 1, 1, 1, 1, 1}});
  EXPECT_TRUE(trace.Contains("Loopback KpwNetId override set to 10.1.1.1.1.1"));
  for (const char* text : {"", "0.0.0.0.0.0", "127.0.0.1.1.1"})
    EXPECT_EQ(Text(ResolveConfiguredKpwNetId(text)), "10.1.1.1.1.1") << text;
  EXPECT_EQ(Text(ResolveConfiguredKpwNetId("172.16.17.18.1.1")), "172.16.17.18.1.1");
  EXPECT_TRUE(TranslateLoopbackKpwNetId(loop));
  EXPECT_EQ(Text(loop), "10.1.1.1.1.1");
  VrlNetId remote{{10, 0, 0, 2, 1, 1}};
  EXPECT_FALSE(TranslateLoopbackKpwNetId(remote));
  ClearLoopbackKpwNetIdOverride();
  EXPECT_EQ(Text(ResolveConfiguredKpwNetId("")), "127.0.0.1.1.1");
}

TEST(ServerVersion, ConstantsAndHost) {
  KyUaServerVersion v = GetVersionInfo();
  EXPECT_EQ(v.version, 5);
  EXPECT_EQ(v.revision, 4);
  EXPECT_EQ(v.build, 30);
  EXPECT_EQ(v.reserved, 0);
  EXPECT_FALSE(OsUserGetComputerName().empty());
  EXPECT_EQ(RegSetPriorityClass(), 0);
}
