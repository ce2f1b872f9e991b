#include "atlcom/error_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace QvCppUtils {
namespace detail {
namespace {

struct Row {
    int32_t code;
    std::string text;
};

struct Named {
    int32_t code;
    const char* text;
};

struct Range {
    int32_t first;
    int32_t last;
    const char* prefix;
};

// Codes that carry a text of their own.
constexpr Named kNamed[] = {
    {0x0, "GLOBAL: no error"},
    {0x1, "GLOBAL: internal error"},
    {0x2, "GLOBAL: no real time"},
    {0x3, "GLOBAL: error allocating locked memory"},
    {0x4, "GLOBAL: mailbox full"},
    {0x5, "GLOBAL: wrong receive handle"},
    {0x6, "GLOBAL: target port not found"},
    {0x7, "GLOBAL: target machine not found"},
    {0x8, "GLOBAL: unknown command id"},
    {0x9, "GLOBAL: bad task id"},
    {0xA, "GLOBAL: installation level conflict"},
    {0xB, "GLOBAL: unknown vrl command"},
    {0xC, "GLOBAL: win32 error"},
    {0xD, "GLOBAL: vrl port is not connected"},
    {0xE, "GLOBAL: invalid vrl command length"},
    {0xF, "GLOBAL: invalid vrl net id"},
    {0x10, "GLOBAL: wrong installation level"},
    {0x11, "GLOBAL: debug trap not available"},
    {0x12, "GLOBAL: vrl port is disabled, router down?"},
    {0x14, "Win32 Error in VrlSyncSend!"},
    {0x15, "Timeout in VrlSyncSend!"},
    {0x16, "Internal Vrl Error!"},
    {0x17, "VrlSync map is full!"},
    {0x18, "Invalid VRL port identifier!"},
    {0x19, "GLOBAL: out of memory during operation!"},
    {0x1A, "Error sending TCP packet!"},
    {0x1B, "IP host unreachable!"},
    {0x500, "ROUTER: no locked memory"},
    {0x501, "ROUTER: error resizing locked memory"},
    {0x502, "ROUTER: mailbox full"},
    {0x503, "ROUTER: debug mailbox full"},
    {0x504, "ROUTER: unknown port type"},
    {0x505, "ROUTER: not initialized"},
    {0x506, "ROUTER: port already in use"},
    {0x507, "ROUTER: port is not registered"},
    {0x508, "ROUTER: no more queues"},
    {0x509, "ROUTER: invalid port"},
    {0x50A, "ROUTER: router is not activated"},
    {0x600, "TASKERR: unknown task type"},
    {0x1000, "RTIME: internal error"},
    {0x1900, "TRACE: error in registry data"},
    {0x1901, "TRACE: error mapping physical->linear addr"},
    {0x1902, "TRACE: tracing is disabled or bad init"},
    {0x2000, "IO: internal error"},
    {0x207B, "IO: IBS SC Error with Start_Data_Transfer.con"},
    {static_cast<int32_t>(0x80006000u), "PLC: error loading boot project"},
    {static_cast<int32_t>(0x80006001u), "PLC: error loading retain data"},
    {0x4000, "NC: internal error"},
    {0x4001, "NC: out of memory"},
    {0x4150, "NcTrafo: Cannot change tool params here"},
    {0x733, "KPW ERROR: function id is invalid"},
    {0x734, "KPW ERROR: a parameter, an index, an iterator, ... is out of range"},
    {0x735, "KPW ERROR: invalid alignment"},
    {0x737, "KPW ERROR: wrong context - forward to passive level (port 12)"},
    {0x738, "KPW ERROR: wrong context - forward to dispatch level (port 10)"},
    {0x739, "KPW ERROR: wrong context - forward to real time (port 11)"},
    {0x741, "KPW ERROR: invalid parameter at service call"},
    {0x742, "KPW ERROR: polling list is empty"},
    {0x743, "KPW ERROR: var connection already in use"},
    {0x744, "KPW ERROR: invoke id in use"},
    {0x745, "KPW ERROR: timeout elapsed"},
    {0x746, "KPW ERROR: error in win32 subsystem"},
    {0x747, "KPW ERROR: internal error, please call tech support!"},
    {0x748, "KPW ERROR: vrl port not open"},
    {0x749, "KPW ERROR: missing vrl address"},
    {0x750, "KPW ERROR: internal error in kpw sync"},
    {0x751, "KPW ERROR: hash table overflow"},
    {0x752, "KPW ERROR: key not found in hash table"},
    {0x753, "KPW ERROR: no more symbols in cache"},
    {0x754, "KPW ERROR: invalid response received"},
    {0x755, "KPW ERROR: sync port is locked"},
    {0x756, "KPW ERROR: kpw request is cancelled by the client"},
};

// Code ranges of the table; a code without a text of its own reads
// "<group prefix>error 0x<code>".
constexpr Range kRanges[] = {
    {0x0, 0x12, "GLOBAL: "},
    {0x19, 0x19, "GLOBAL: "},
    {0x14, 0x18, ""},
    {0x1A, 0x1B, ""},
    {0x500, 0x50A, "ROUTER: "},
    {0x600, 0x600, "TASKERR: "},
    {0x1000, 0x1014, "RTIME: "},
    {0x1016, 0x1020, "RTIME: "},
    {0x1023, 0x1024, "RTIME: "},
    {0x1026, 0x102B, "RTIME: "},
    {0x1037, 0x1037, "RTIME: "},
    {0x1900, 0x1902, "TRACE: "},
    {0x2000, 0x2040, "IO: "},
    {0x2043, 0x2045, "IO: "},
    {0x2047, 0x205F, "IO: "},
    {0x2067, 0x2074, "IO: "},
    {0x2076, 0x207E, "IO: "},
    {0x2082, 0x2082, "IO: "},
    {0x2084, 0x2084, "IO: "},
    {0x2086, 0x20A6, "IO: "},
    {0x20A8, 0x20AF, "IO: "},
    {0x20B3, 0x20B4, "IO: "},
    {0x20BE, 0x20C2, "IO: "},
    {0x2A04, 0x2A0F, "IO: "},
    {static_cast<int32_t>(0x80006000u), static_cast<int32_t>(0x80006001u), "PLC: "},
    {0x4000, 0x4001, "NC: "},
    {0x4010, 0x4016, "NC: "},
    {0x4020, 0x4025, "NC: "},
    {0x4030, 0x4032, "NC: "},
    {0x4040, 0x4040, "NC: "},
    {0x4052, 0x4052, "NC: "},
    {0x4060, 0x4063, "NC: "},
    {0x4070, 0x4071, "NC: "},
    {0x4101, 0x4104, "NCChn: "},
    {0x4112, 0x4112, "NCChn: "},
    {0x4105, 0x4107, "NcChn: "},
    {0x4110, 0x4111, "NcChn: "},
    {0x4113, 0x4114, "NcChn: "},
    {0x4120, 0x4122, "NcChn: "},
    {0x4130, 0x4133, "NcChn: "},
    {0x4140, 0x4145, "NcChn: "},
    {0x4150, 0x4155, "NcTrafo: "},
    {0x733, 0x735, "KPW ERROR: "},
    {0x737, 0x739, "KPW ERROR: "},
    {0x741, 0x749, "KPW ERROR: "},
    {0x750, 0x756, "KPW ERROR: "},
};

const std::vector<Row>& ErrStrings() {
    static const std::vector<Row> table = [] {
        std::vector<Row> rows;
        for (const Range& r : kRanges) {
            for (int64_t c = r.first; c <= r.last; ++c) {
                auto code = static_cast<int32_t>(c);
                const char* own = nullptr;
                for (const Named& n : kNamed)
                    if (n.code == code)
                        own = n.text;
                if (own) {
                    rows.push_back({code, own});
                } else {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%serror 0x%X", r.prefix, static_cast<unsigned>(code));
                    rows.push_back({code, buf});
                }
            }
        }
        rows.push_back({-1, "Last Entry"});
        return rows;
    }();
    return table;
}

const char* KpwText(uint32_t hr) {
    switch (hr) {
        case 0x98110700: return "generic error";
        case 0x98110701: return "service is not supported by server";
        case 0x98110702: return "invalid indexGroup";
        case 0x98110703: return "invalid indexOffset";
        case 0x98110704: return "reading/writing not permitted";
        case 0x98110705: return "parameter size not correct";
        case 0x98110706:
        case 0x9811070B: return "invalid parameter value(s)";
        case 0x98110707: return "device is not in a ready state";
        case 0x98110708: return "device is busy";
        case 0x98110709: return "invalid context (must be InWindows)";
        case 0x9811070A: return "out of memory";
        case 0x9811070C: return "not found (files, ...)";
        case 0x9811070D: return "syntax error in comand or file";
        case 0x9811070E: return "objects do not match";
        case 0x9811070F: return "object already exists";
        case 0x98110710: return "symbol not found";
        case 0x98110711: return "symbol version invalid";
        case 0x98110712: return "server is in invalid state";
        case 0x98110713: return "KpwTransMode not supported";
        case 0x98110714: return "Notification handle is invalid";
        case 0x98110715: return "Notification client not registered";
        case 0x98110716: return "no more notification handles";
        case 0x98110717: return "size for watch to big";
        case 0x98110718: return "device not initialized";
        case 0x98110719: return "device has a timeout";
        case 0x9811071A: return "query interface failed";
        case 0x9811071B: return "wrong interface required";
        case 0x9811071C: return "class ID is invalid";
        case 0x9811071D: return "object ID is invalid";
        case 0x9811071E: return "request is pending";
        case 0x9811071F: return "request is aborted";
        case 0x98110720: return "signal warning";
        case 0x98110721: return "invalid array index";
        case 0x98110722: return "symbol not active -> release handle and try again";
        case 0x98110723: return "access denied";
        case 0x9811072C: return "exception in device specific code";
        default: return nullptr;
    }
}

}  // namespace

const char* ErrorMessage(int hr) {
    const auto u = static_cast<uint32_t>(hr);
    switch (u) {
        case 0x80004001: return "E_NOTIMPL: Not implemented";
        case 0x80004002: return "E_NOINTERFACE: No such interface supported";
        case 0x80004003: return "E_POINTER: Invalid pointer";
        case 0x80004004: return "E_ABORT: Operation aborted";
        case 0x80004005: return "E_FAIL: Unspecified error";
        case 0x8000FFFF: return "E_UNEXPECTED: Catastrophic failure";
        case 0x80070005: return "E_ACCESSDENIED: General access denied error";
        case 0x80070006: return "E_HANDLE: Invalid handle";
        case 0x8007000E: return "E_OUTOFMEMORY: Ran out of memory";
        case 0x80070057: return "E_INVALIDARG: One or more arguments are invalid";
        default: break;
    }
    if (const char* kpw = KpwText(u))
        return kpw;
    const auto code = static_cast<int32_t>(u - 0x98110000u);
    for (const Row& row : ErrStrings())
        if (row.code == code)
            return row.text.c_str();
    return "Unspecified error";
}

}  // namespace detail

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint64_t ReadHex(const char* p, int digits) {
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | static_cast<uint64_t>(HexValue(p[i]));
    return v;
}

}  // namespace

bool UuidFromString(const char* text, _GUID* g) {
    if (!text) {
        if (!g)
            return false;
        *g = _GUID{};
        return true;
    }
    if (!g)
        return false;
    size_t len = std::strlen(text);
    if (len == 0) {
        *g = _GUID{};
        return true;
    }
    const char* p = text;
    if (text[0] == '{') {
        if (len != 38 || text[37] != '}')
            return false;
        p = text + 1;
    } else if (len != 36) {
        return false;
    }
    for (int i = 0; i < 36; ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? p[i] != '-' : HexValue(p[i]) < 0)
            return false;
    }
    g->Data1 = static_cast<uint32_t>(ReadHex(p, 8));
    g->Data2 = static_cast<uint16_t>(ReadHex(p + 9, 4));
    g->Data3 = static_cast<uint16_t>(ReadHex(p + 14, 4));
    g->Data4[0] = static_cast<uint8_t>(ReadHex(p + 19, 2));
    g->Data4[1] = static_cast<uint8_t>(ReadHex(p + 21, 2));
    for (int i = 0; i < 6; ++i)
        g->Data4[2 + i] = static_cast<uint8_t>(ReadHex(p + 24 + 2 * i, 2));
    return true;
}

void Utf8ToWide(const char* text, size_t n, std::wstring& out) {
    out.clear();
    if (!text)
        return;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        bool ok = i + static_cast<size_t>(extra) < n;
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char c = s[i + static_cast<size_t>(k)];
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        i += static_cast<size_t>(extra) + 1;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            continue;
        out.push_back(static_cast<wchar_t>(cp));
    }
}

}  // namespace QvCppUtils

namespace QvAtlCom {

int StringFromGUID2(const _GUID& g, char* buf, int n) {
    if (!buf || n < 39)
        return 0;
    char tmp[64];
    int len =
        std::snprintf(tmp, sizeof tmp, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                      g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    if (len != 38)
        return 0;
    std::memcpy(buf, tmp, 39);
    return 39;
}

}  // namespace QvAtlCom
