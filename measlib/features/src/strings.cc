#include "measlib/features/strings.h"

#include <cmath>
#include <cstring>

#include "measlib/foundation/utf.h"
#include "measlib/model/type_catalogue.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/model/type_ids.h"
#include "measlib/query/buffer_ops.h"

namespace QvMeasSrv {

using namespace QvCom;

namespace {

constexpr int32_t kUnsupported = static_cast<int32_t>(0x9811070Eu);

double ReadDouble(const Link& link) {
    const uint8_t* data = link.Data();
    double v = 0.0;
    if (data != nullptr)
        std::memcpy(&v, data, 8);
    return v;
}

}  // namespace

namespace Detail {

int32_t StringRuleBase::InitializeTypes() {
    const TypeId t = KpwTypeToTypeId(SourceInfo().DataType);
    if (t != TypeId::STRING && t != TypeId::WSTRING) {
        Log(kUnsupported,
            std::string(name_) + " only supports STRING/WSTRING types, got '" + GetTypeNameString(SourceType()) + "'.",
            QV_HERE);
        return kUnsupported;
    }
    isWide_ = t == TypeId::WSTRING;
    if (!counts_)
        return kOk;
    destinationType_ = ResolveType("LREAL", nullptr);
    if (!destinationType_) {
        Log(kUnsupported, std::string("Failed to create REAL64 destination type for ") + name_ + " rule.", QV_HERE);
        return kUnsupported;
    }
    return kOk;
}

void StringRuleBase::Deinitialize() {
    destinationType_.Reset();
    TypedFeatureRuleImpl::Deinitialize();
}

double StringRuleBase::ReadCount(const Link& destination) { return ReadDouble(destination); }

void StringRuleBase::WriteCount(const Link& destination, double count) {
    if (uint8_t* data = destination.Data())
        std::memcpy(data, &count, 8);
}

bool StringRuleBase::Extent(const Link& link, const uint8_t*& data, uint64_t& bytes) const {
    uint64_t size = 0;
    if (link.IsDynamic()) {
        if (!BufferDataAt(link.buffer.Get(), link.type.Get(), link.offset, &size).IsOk())
            return false;
    } else {
        size = link.info.ElementBytes == 0xFFFFFFFF
                   ? 0xFFFFFFFF
                   : static_cast<uint64_t>(link.info.ElementBytes) + (link.info.ElementBits + 7u) / 8u;
    }
    data = link.Data();
    // Never beyond the bytes bound to the link.
    const uint64_t available =
        link.buffer && link.buffer->Size() >= link.offset ? link.buffer->Size() - link.offset : 0;
    size = data == nullptr ? 0 : std::min(size, available);
    if (isWide_) {
        uint64_t units = 0;
        while (units < size / 2 && (data[2 * units] != 0 || data[2 * units + 1] != 0))
            ++units;
        bytes = 2 * units;
    } else {
        uint64_t n = 0;
        while (n < size && data[n] != 0)
            ++n;
        bytes = n;
    }
    return true;
}

bool StringRuleBase::Utf8(const Link& link, std::string& text) const {
    const uint8_t* data = nullptr;
    uint64_t bytes = 0;
    if (!Extent(link, data, bytes))
        return false;
    if (!isWide_) {
        text.assign(reinterpret_cast<const char*>(data), bytes);
        return true;
    }
    std::u16string units(bytes / 2, u'\0');
    if (bytes != 0)
        std::memcpy(units.data(), data, bytes);
    Utf16ToUtf8(units.data(), units.size(), text);
    return true;
}

int32_t StringRuleBase::ApplyRule(LinkList& sources, LinkList& destinations, int64_t, bool reset) {
    if (destinations.empty())
        return kOk;
    if (!IsFeatureRule())
        return ApplyData(sources, destinations, reset);
    // Partial counts add up.
    if (sources.empty())
        return kOk;
    double d = reset ? 0.0 : ReadCount(destinations[0]);
    for (const Link& link : sources)
        d += ReadDouble(link);
    WriteCount(destinations[0], d);
    return kOk;
}

}  // namespace Detail

// ---------------------------------------------------------------------------
// DistinctCount

void DistinctCountFeatureRuleImpl::Deinitialize() {
    registers_.fill(0);
    StringRuleBase::Deinitialize();
}

int32_t DistinctCountFeatureRuleImpl::ApplyData(LinkList& sources, LinkList& destinations, bool reset) {
    if (reset)
        registers_.fill(0);
    for (const Link& link : sources) {
        const uint8_t* data = nullptr;
        uint64_t bytes = 0;
        if (!Extent(link, data, bytes))
            continue;
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint64_t i = 0; i < bytes; ++i) {
            h ^= data[i];
            h *= 0x100000001b3ull;
        }
        h ^= h >> 30;
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 27;
        h *= 0x94d049bb133111ebull;
        h ^= h >> 31;
        const size_t j = static_cast<size_t>(h >> 56);
        const uint64_t w = h << 8;
        const uint8_t rank = w == 0 ? 64 : static_cast<uint8_t>(1 + __builtin_clzll(w));
        if (rank > registers_[j])
            registers_[j] = rank;
    }
    double z = 0;
    size_t zeros = 0;
    for (uint8_t r : registers_) {
        z += std::ldexp(1.0, -static_cast<int>(r));
        zeros += r == 0 ? 1 : 0;
    }
    double e = 47072.71267120224 / z;
    if (e <= 640 && zeros != 0)
        e = 256 * std::log(256.0 / static_cast<double>(zeros));
    WriteCount(destinations[0], e);
    return kOk;
}

// ---------------------------------------------------------------------------
// Longest and Shortest

template <bool IsLongest>
int32_t LengthRule<IsLongest>::ApplyData(LinkList& sources, LinkList& destinations, bool reset) {
    const char* name = IsLongest ? "Longest" : "Shortest";
    auto length = [this](const Link& link) {
        const uint8_t* data = nullptr;
        uint64_t bytes = 0;
        if (!Extent(link, data, bytes))
            return uint64_t{0};
        return IsWide() ? bytes / 2 : bytes;
    };
    if (reset) {
        const int32_t s = CopyLinkValue(sources[0], destinations[0]);
        if (Failed(s)) {
            Log(s, std::string("Failed to copy initial data for ") + name + ".", QV_HERE);
            return s;
        }
    }
    uint64_t held = length(destinations[0]);
    for (size_t k = reset ? 1 : 0; k < sources.size(); ++k) {
        const uint64_t e = length(sources[k]);
        if (IsLongest ? e > held : e < held) {
            const int32_t s = CopyLinkValue(sources[k], destinations[0]);
            if (Failed(s)) {
                Log(s, IsLongest ? "Failed to copy longer string." : "Failed to copy shorter string.", QV_HERE);
                return s;
            }
            held = e;
        }
    }
    return kOk;
}

template class LengthRule<true>;
template class LengthRule<false>;

// ---------------------------------------------------------------------------
// Contains

void ContainsFeatureRuleImpl::Deinitialize() {
    pattern_.clear();
    StringRuleBase::Deinitialize();
}

int32_t ContainsFeatureRuleImpl::SetProperties(const Cfg::PropertyList& properties) {
    if (const Cfg::Property* p = Cfg::FindProperty(properties, "Pattern"))
        pattern_ = p->Value;
    return kOk;
}

int32_t ContainsFeatureRuleImpl::ApplyData(LinkList& sources, LinkList& destinations, bool reset) {
    double count = reset ? 0.0 : ReadCount(destinations[0]);
    for (const Link& link : sources) {
        // Texts compared as UTF-8, the form of the pattern; UTF-8 matches
        // only at character boundaries.
        if (!Utf8(link, text_))
            continue;
        if (pattern_.empty() || text_.find(pattern_) != std::string::npos)
            count += 1;
    }
    WriteCount(destinations[0], count);
    return kOk;
}

// ---------------------------------------------------------------------------
// RegexCount

void RegexCountFeatureRuleImpl::Deinitialize() {
    regex_ = Regex();
    StringRuleBase::Deinitialize();
}

int32_t RegexCountFeatureRuleImpl::SetProperties(const Cfg::PropertyList& properties) {
    if (const Cfg::Property* p = Cfg::FindProperty(properties, "Pattern"))
        regex_ = Regex(p->Value);
    return kOk;
}

int32_t RegexCountFeatureRuleImpl::ApplyData(LinkList& sources, LinkList& destinations, bool reset) {
    double count = reset ? 0.0 : ReadCount(destinations[0]);
    if (!regex_.IsEmpty() && regex_.IsValid()) {
        for (const Link& link : sources) {
            if (Utf8(link, text_) && regex_.Search(text_.data(), text_.size()))
                count += 1;
        }
    }
    WriteCount(destinations[0], count);
    return kOk;
}

// ---------------------------------------------------------------------------
// TransitionCount

void TransitionCountFeatureRuleImpl::Deinitialize() {
    previous_.clear();
    hasPrevious_ = false;
    StringRuleBase::Deinitialize();
}

int32_t TransitionCountFeatureRuleImpl::ApplyData(LinkList& sources, LinkList& destinations, bool reset) {
    double count = reset ? 0.0 : ReadCount(destinations[0]);
    if (reset) {
        hasPrevious_ = false;
        previous_.clear();
    }
    for (const Link& link : sources) {
        const uint8_t* data = nullptr;
        uint64_t bytes = 0;
        if (!Extent(link, data, bytes))
            continue;
        const bool same = hasPrevious_ && previous_.size() == bytes &&
                          (bytes == 0 || std::memcmp(previous_.data(), data, bytes) == 0);
        if (hasPrevious_ && !same)
            count += 1;
        if (!same)
            previous_.assign(data, data + bytes);
        hasPrevious_ = true;
    }
    WriteCount(destinations[0], count);
    return kOk;
}

}  // namespace QvMeasSrv
