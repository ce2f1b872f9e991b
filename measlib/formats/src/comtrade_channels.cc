/*
 * Turns typed variables into COMTRADE channels and back. ComtradeAppendChannels adds one channel
 * per element to a configuration and writes the source type into the channel identifier as a
 * "|Type:" tag. The reading side takes that tag apart again to rebuild a packed record layout, to
 * test whether the tags suffice, or to compare them with a sidecar. A second group picks data
 * format and scaling for a type and moves single values between raw memory and double. No state is
 * kept besides the configuration passed in.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "measlib/formats/comtrade.h"
#include "measlib/model/model_log.h"
#include "measlib/model/type_ids.h"

namespace QvMeasSrv {
namespace {

constexpr std::size_t kMaxTaggedId = 64;

// Puts a backslash before each bar and backslash so that SplitTags can undo it: a|b becomes a\|b
// and is read back as a|b. The two functions must stay inverses of each other.
std::string EscapeTag(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The base of an identifier and its "|Type:" and "|Unit:" tags.
void SplitTags(const std::string& id, std::string& base, std::string& type, bool& tagged) {
    base.clear();
    type.clear();
    tagged = false;
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // An escaped character is taken literally, so an escaped bar does not start a new part. A
        // lone backslash at the very end has nothing to escape and is kept.
        if (id[i] == '\\' && i + 1 < id.size()) {
            parts.back().push_back(id[++i]);
            continue;
        }
        if (id[i] == '|') {
            parts.emplace_back();
            continue;
        }
        parts.back().push_back(id[i]);
    }
    base = parts[0];
    // The first part is the base and is not tested for tags. If "Type:" occurs twice the last one
    // wins; the text of "Unit:" is dropped, and unknown parts are ignored.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].rfind("Type:", 0) == 0) {
            type = parts[i].substr(5);
            tagged = true;
        } else if (parts[i].rfind("Unit:", 0) == 0) {
            tagged = true;
        }
    }
    // Without a known tag the identifier is plain text, so it is handed back with its bars and
    // backslashes instead of as the unescaped first part.
    if (!tagged)
        base = id;
}

// Relies on the enumerators from BOOL to LREAL being contiguous and on TypeIdByteSize knowing the
// same types. A new scalar type has to fit both.
bool IsBasicScalar(TypeId t) {
    return static_cast<std::uint8_t>(t) >= static_cast<std::uint8_t>(TypeId::BOOL) &&
           static_cast<std::uint8_t>(t) <= static_cast<std::uint8_t>(TypeId::LREAL);
}

}  // namespace

// Zero stands for a type without a fixed scalar size; ComtradeCarriesType is built on that answer.
std::uint32_t TypeIdByteSize(TypeId typeId) {
    switch (typeId) {
        case TypeId::BOOL:
        case TypeId::SINT:
        case TypeId::USINT: return 1;
        case TypeId::INT:
        case TypeId::UINT: return 2;
        case TypeId::DINT:
        case TypeId::UDINT:
        case TypeId::REAL: return 4;
        case TypeId::LINT:
        case TypeId::ULINT:
        case TypeId::LREAL: return 8;
        default: return 0;
    }
}

bool ComtradeCarriesType(TypeId typeId) { return TypeIdByteSize(typeId) != 0; }

// Returns true only if every new channel got its type tag. On false the channels have still been
// appended and the callback has still run, so the caller must not take false as "nothing added".
bool ComtradeAppendChannels(ComtradeConfig& config, const std::string& name, TypeId typeId, std::uint32_t size,
                            const std::string& typeName, const std::string& unit,
                            const std::function<void(const ComtradeChannelElement&)>& callback) {
    // A type that is no basic scalar counts as one element of the full size. INT with size 6 gives
    // three elements of 2 bytes.
    std::uint32_t element = IsBasicScalar(typeId) ? TypeIdByteSize(typeId) : size;
    TypeId elementType = typeId;
    bool whole = true;
    // A size that is no multiple of the element falls back to raw bytes: INT with size 5 becomes
    // five USINT channels. Testing for zero first keeps the modulo from dividing by zero.
    if (element == 0 || size % element != 0) {
        element = 1;
        elementType = TypeId::USINT;
        whole = false;
    }
    const std::uint32_t count = size / element;
    const bool status = elementType == TypeId::BOOL;
    const std::size_t analogBefore = config.analog.size();
    const std::size_t statusBefore = config.status.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string elementName = count == 1 ? name : name + "[" + std::to_string(i) + "]";
        if (status) {
            ComtradeStatusChannel s;
            // COMTRADE numbers channels from 1, separately for analog and status channels, so the
            // index continues from what the configuration already holds.
            s.index = static_cast<std::uint32_t>(config.status.size() + 1);
            s.chId = elementName;
            config.status.push_back(std::move(s));
        } else {
            ComtradeAnalogChannel a;
            a.index = static_cast<std::uint32_t>(config.analog.size() + 1);
            a.chId = elementName;
            a.uu = unit;
            config.analog.push_back(std::move(a));
        }
        // The callback gets the byte offset of the element within the variable, for example 0, 2
        // and 4 for three INT values. It runs before the identifiers are tagged.
        if (callback)
            callback({i * element, element, elementType, status});
    }
    // Raw bytes get no tag, since it would claim a source type that the single channels do not
    // have.
    if (!whole)
        return false;
    // The caller's type name describes the whole variable, so it fits only when there is a single
    // channel. Elements of an array are tagged with the name of the element type.
    const std::string typeText = count == 1 && !typeName.empty() ? typeName : TypeIdName(typeId);
    std::size_t unfit = 0;
    std::string firstUnfit;
    auto annotate = [&](std::string& chId) {
        std::string base;
        std::string type;
        bool tagged = false;
        SplitTags(chId, base, type, tagged);
        // Tags already present in the name are replaced, not doubled, because only the base goes
        // into the new identifier. A speed of type INT ends up as speed|Type:INT.
        const std::string id = EscapeTag(base) + "|Type:" + EscapeTag(typeText);
        if (id.size() > kMaxTaggedId || id.find(',') != std::string::npos) {
            if (unfit++ == 0)
                firstUnfit = base;
            chId = base;
            return;
        }
        chId = id;
    };
    for (std::size_t i = analogBefore; i < config.analog.size(); ++i)
        annotate(config.analog[i].chId);
    for (std::size_t i = statusBefore; i < config.status.size(); ++i)
        annotate(config.status[i].chId);
    if (unfit != 0) {
        ModelLogText(LogLevel::Warning,
                     "The annotated channel identifier of " + std::to_string(unfit) + " channel(s) of symbol '" + name +
                         "' does not fit a COMTRADE cfg field, first '" + firstUnfit +
                         "'. It must stay below 64 characters and carry no comma. They are written without the "
                         "source type.");
        return false;
    }
    return true;
}

// An untagged identifier comes back unchanged with TypeId::None. None is also the answer for a
// tagged one without a type and for OBJECT, so callers need to test just one value.
std::pair<std::string, TypeId> ComtradeSplitChannelId(const std::string& chId) {
    std::string base;
    std::string type;
    bool tagged = false;
    SplitTags(chId, base, type, tagged);
    if (!tagged)
        return {chId, TypeId::None};
    TypeId t = TypeId::None;
    if (!type.empty()) {
        t = TypeIdFromName(type.c_str());
        if (t == TypeId::OBJECT)
            t = TypeId::None;
    }
    return {base, t};
}

// Lays the analog channels out without gaps. An untagged channel is taken as LREAL, so INT,
// untagged, REAL gives offsets 0, 2 and 10. If no channel has a basic type the list is empty,
// which tells the caller that the tags give no layout.
std::vector<ComtradeChannelSlot> ComtradeListChannels(const ComtradeConfig& config) {
    std::vector<ComtradeChannelSlot> slots;
    bool anyTyped = false;
    std::uint32_t offset = 0;
    for (const ComtradeAnalogChannel& a : config.analog) {
        TypeId t = ComtradeSplitChannelId(a.chId).second;
        if (IsBasicScalar(t))
            anyTyped = true;
        else
            t = TypeId::LREAL;
        const std::uint32_t size = TypeIdByteSize(t);
        slots.push_back({offset, size, t});
        offset += size;
    }
    if (!anyTyped)
        slots.clear();
    return slots;
}

bool ComtradeAllChannelsAnnotated(const ComtradeConfig& config) {
    if (config.status.empty())
        return false;
    if (!config.analog.empty() && ComtradeListChannels(config).empty())
        return false;
    for (const ComtradeStatusChannel& s : config.status) {
        const auto [base, type] = ComtradeSplitChannelId(s.chId);
        if (base.empty() || type != TypeId::BOOL)
            return false;
    }
    return true;
}

// Reports differences and changes nothing. Channels are matched by position up to the shorter
// list, and those without a usable tag are skipped because there is nothing to compare.
void ComtradeReconcileWithSidecar(const ComtradeConfig& config, const std::vector<ComtradeChannelSlot>& sidecar,
                                  const std::string& fileName) {
    std::size_t differences = 0;
    std::string first;
    const std::size_t n = std::min(sidecar.size(), config.analog.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto [base, type] = ComtradeSplitChannelId(config.analog[i].chId);
        if (!IsBasicScalar(type) || type == sidecar[i].typeId)
            continue;
        if (differences++ == 0)
            first = base;
    }
    if (differences != 0)
        ModelLogText(LogLevel::Warning,
                     "The symbol sidecar of '" + fileName +
                         "' declares a different type than the channel annotation of " + std::to_string(differences) +
                         " channel(s) of the COMTRADE configuration, first '" + first + "'. The sidecar is used.");
}

// Widens a binary format when the range of the type does not fit; other requested formats are
// returned as they are. A minimum of -32768 already fails the 16-bit test, and one of -2147483648
// the 32-bit test, which leads to FLOAT32.
std::uint32_t ComtradeSelectDataFormat(std::uint32_t requested, TypeId typeId) {
    if (requested != kComtradeBinary && requested != kComtradeBinary32)
        return requested;
    if (typeId == TypeId::COMPLEX || typeId == TypeId::LCOMPLEX)
        return kComtradeFloat32;
    if (!IsBasicScalar(typeId))
        return requested;
    const double low = TypeIdMinValue(typeId);
    const double high = TypeIdMaxValue(typeId);
    if (low >= -32767 && high <= 32767)
        return requested;
    // Real values have fractions no integer format keeps.
    if (typeId == TypeId::REAL || typeId == TypeId::LREAL)
        return kComtradeFloat32;
    if (low >= -2147483647.0 && high <= 2147483647.0)
        return kComtradeBinary32;
    return kComtradeFloat32;
}

void ComtradeScaleChannel(ComtradeAnalogChannel& channel, std::uint32_t dataFormat, TypeId typeId) {
    // ASCII real values are scaled in steps of a millionth, so 1.5 corresponds to the stored
    // number 1500000. The limits are the largest integers up to which a double still represents
    // each integer exactly, 2^53 - 1.
    if ((typeId == TypeId::REAL || typeId == TypeId::LREAL) && dataFormat == kComtradeAscii) {
        channel.a = 1e-6;
        channel.b = 0;
        channel.min = -9007199254740991.0;
        channel.max = 9007199254740991.0;
        return;
    }
    channel.min = TypeIdMinValue(typeId);
    channel.max = TypeIdMaxValue(typeId);
}

// The destination needs room for TypeIdByteSize bytes but no alignment, as the value is copied
// with memcpy. Other types write nothing.
void StoreValueAsType(void* destination, TypeId typeId, double value) {
    auto store = [destination](auto v) { std::memcpy(destination, &v, sizeof v); };
    auto signedOf = [&](auto tag) {
        using T = decltype(tag);
        // Converting a double outside the target range to an integer is undefined, hence the
        // clamping before the cast. The upper bound is derived from the minimum because 2^63 is
        // exact as a double while INT64_MAX is not. For SINT, 127.5 gives 127 and 128 is clamped
        // to 127.
        const double low = static_cast<double>(std::numeric_limits<T>::min());
        const double high = -low;  // 2^(bits-1)
        if (std::isnan(value))
            return T(0);
        if (value <= low)
            return std::numeric_limits<T>::min();
        if (value >= high)
            return std::numeric_limits<T>::max();
        return static_cast<T>(value);
    };
    auto unsignedOf = [&](auto tag) {
        using T = decltype(tag);
        const double high = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
        // The negated test catches NaN as well as zero and negative values.
        if (!(value > 0))
            return T(0);
        if (value >= high)
            return std::numeric_limits<T>::max();
        return static_cast<T>(value);
    };
    switch (typeId) {
        case TypeId::BOOL: store(static_cast<std::uint8_t>(value != 0 ? 1 : 0)); break;
        case TypeId::SINT: store(signedOf(std::int8_t{})); break;
        case TypeId::INT: store(signedOf(std::int16_t{})); break;
        case TypeId::DINT: store(signedOf(std::int32_t{})); break;
        case TypeId::LINT: store(signedOf(std::int64_t{})); break;
        case TypeId::USINT: store(unsignedOf(std::uint8_t{})); break;
        case TypeId::UINT: store(unsignedOf(std::uint16_t{})); break;
        case TypeId::UDINT: store(unsignedOf(std::uint32_t{})); break;
        case TypeId::ULINT: store(unsignedOf(std::uint64_t{})); break;
        case TypeId::REAL: store(static_cast<float>(value)); break;
        case TypeId::LREAL: store(value); break;
        default: break;
    }
}

// Counterpart of StoreValueAsType; a null source or another type reads as 0. LINT and ULINT values
// beyond 2^53 may be rounded, since a double has no more digits.
double LoadValueAsType(const void* source, TypeId typeId) {
    if (source == nullptr)
        return 0.0;
    auto load = [source](auto v) {
        std::memcpy(&v, source, sizeof v);
        return static_cast<double>(v);
    };
    switch (typeId) {
        case TypeId::BOOL: return *static_cast<const std::uint8_t*>(source) != 0 ? 1.0 : 0.0;
        case TypeId::SINT: return load(std::int8_t{});
        case TypeId::INT: return load(std::int16_t{});
        case TypeId::DINT: return load(std::int32_t{});
        case TypeId::LINT: return load(std::int64_t{});
        case TypeId::USINT: return load(std::uint8_t{});
        case TypeId::UINT: return load(std::uint16_t{});
        case TypeId::UDINT: return load(std::uint32_t{});
        case TypeId::ULINT: return load(std::uint64_t{});
        case TypeId::REAL: return load(float{});
        case TypeId::LREAL: return load(double{});
        default: return 0.0;
    }
}

}  // namespace QvMeasSrv
