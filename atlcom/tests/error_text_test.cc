#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "atlcom/qvatlcom.h"

using namespace QvAtlCom;
using QvCppUtils::detail::ErrorMessage;

TEST(ErrorMessage, Texts) {
    struct Case {
        uint32_t hr;
        const char* text;
    } cases[] = {
        {0x80070057, "E_INVALIDARG: One or more arguments are invalid"},
        {0x8000FFFF, "E_UNEXPECTED: Catastrophic failure"},
        {0x98110706, "invalid parameter value(s)"},
        {0x9811070B, "invalid parameter value(s)"},
        {0x98110710, "symbol not found"},
        {0x98110000, "GLOBAL: no error"},
        {0x98110012, "GLOBAL: vrl port is disabled, router down?"},
        {0x98110015, "Timeout in VrlSyncSend!"},
        {0x98110733, "KPW ERROR: function id is invalid"},
        {0x98110756, "KPW ERROR: kpw request is cancelled by the client"},
        {0x9811050A, "ROUTER: router is not activated"},
        {0x9810FFFF, "Last Entry"},
        {0x18116000, "PLC: error loading boot project"},  // 0x80006000 + 0x98110000, wrapped
        {0x0, "Unspecified error"},
        {0x98110013, "Unspecified error"},
        {0x98111001, "RTIME: error 0x1001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hr);
        EXPECT_STREQ(ErrorMessage(static_cast<int>(c.hr)), c.text);
    }
}

TEST(GuidText, FormatAndParse) {
    GUID g{};
    const char* text = "{6e1f3a52-0c1b-4f4d-9a55-2b7c6d9e0f11}";
    ASSERT_TRUE(QvCppUtils::UuidFromString(text, &g));
    char buf[39];
    EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
    EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
    EXPECT_STREQ(buf, "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11}");

    GUID plain{};
    EXPECT_TRUE(QvCppUtils::UuidFromString("6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11", &plain));
    EXPECT_TRUE(plain == g);
    EXPECT_EQ(g.Data2, 0x0C1B);
    EXPECT_EQ(g.Data4[0], 0x9A);
    EXPECT_EQ(g.Data4[1], 0x55);

    GUID untouched = g;
    for (const char* bad : {"6E1F3A520-C1B-4F4D-9A55-2B7C6D9E0F11", "{6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F11",
                            "6E1F3A52-0C1B-4F4D-9A55-2B7C6D9E0F1G", "6E1F3A52"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(QvCppUtils::UuidFromString(bad, &untouched));
        EXPECT_TRUE(untouched == g);
    }
    EXPECT_TRUE(QvCppUtils::UuidFromString("", &untouched));
    EXPECT_TRUE(untouched == GUID_NULL);
    EXPECT_FALSE(QvCppUtils::UuidFromString("", nullptr));
    EXPECT_FALSE(QvCppUtils::UuidFromString(nullptr, nullptr));
}

TEST(Utf8ToWide, Decoding) {
    struct Case {
        std::string bytes;
        std::wstring expect;
    } cases[] = {
        {"\xC3\xA9", L"\u00e9"},
        {"\xC3", L"\ufffd"},
        {"\xC3\x41", L"\ufffdA"},
        {"\xED\xA0\x80", L""},  // surrogate: dropped
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"\xC0\xAF", L"/"},         // overlong forms are accepted
        {"\xF4\x90\x80\x80", L""},  // above U+10FFFF: dropped
        {"\x80z", L"\ufffdz"},
    };
    for (const Case& c : cases) {
        std::wstring out = L"junk";
        QvCppUtils::Utf8ToWide(c.bytes.data(), c.bytes.size(), out);
        EXPECT_EQ(out, c.expect);
    }
    std::wstring out = L"junk";
    QvCppUtils::Utf8ToWide(nullptr, 3, out);
    EXPECT_TRUE(out.empty());
}

TEST(ErrorInfo, ThreadSlot) {
    ICreateErrorInfo* create = nullptr;
    EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetSource(const_cast<char*>("Device"));
    create->SetDescription(const_cast<char*>("timed out"));
    create->SetHelpContext(7);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    void* other = nullptr;
    EXPECT_EQ(create->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    EXPECT_EQ(SetErrorInfo(0, info), S_OK);
    IErrorInfo* a = nullptr;
    IErrorInfo* b = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &a), S_OK);
    ASSERT_EQ(GetErrorInfo(0, &b), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, info);
    BSTR desc = nullptr;
    EXPECT_EQ(a->GetDescription(&desc), S_OK);
    EXPECT_STREQ(desc, "timed out");
    SysFreeString(desc);
    BSTR help = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(a->GetHelpFile(&help), S_OK);
    EXPECT_EQ(help, nullptr);  // empty text
    uint32_t ctx = 0;
    EXPECT_EQ(a->GetHelpContext(&ctx), S_OK);
    EXPECT_EQ(ctx, 7u);
    a->Release();
    b->Release();

    // Another thread has its own, empty slot.
    std::thread([] {
        IErrorInfo* none = reinterpret_cast<IErrorInfo*>(0x1);
        EXPECT_EQ(GetErrorInfo(0, &none), S_OK);
        EXPECT_EQ(none, nullptr);
    }).join();

    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
    // Creator's two references remain: the create face and the error face.
    EXPECT_EQ(info->Release(), 1u);
    EXPECT_EQ(create->Release(), 0u);
}
