// TDMS files byte by byte, written from the published format description
// and independent of the library's reader and writer: an encoder that builds
// segments as other programs write them (lead-in, table of contents,
// metadata with raw data indexes and properties, little- or big-endian,
// interleaved or contiguous raw data) and a decoder that reads a file the
// way other TDMS readers do (objects keep their properties across segments,
// an index word 0 reuses the previous index, a segment without metadata
// repeats the previous segment's layout).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace QvMeasSrv::TdmsBytes {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kMeta = 0x02, kNewList = 0x04, kRaw = 0x08, kInterleaved = 0x20, kBigEndian = 0x40,
                               kDaqmx = 0x80;
inline constexpr std::uint32_t kI8 = 1, kI16 = 2, kI32 = 3, kI64 = 4, kU8 = 5, kU16 = 6, kU32 = 7, kU64 = 8,
                               kSingle = 9, kDouble = 10, kString = 0x20, kBool = 0x21, kTime = 0x44;

inline std::uint32_t SizeOf(std::uint32_t type) {
    switch (type) {
        case kI8:
        case kU8:
        case kBool: return 1;
        case kI16:
        case kU16: return 2;
        case kI32:
        case kU32:
        case kSingle: return 4;
        case kI64:
        case kU64:
        case kDouble: return 8;
        case kTime: return 16;
        default: return 0;
    }
}

// Seconds from 1904-01-01 to 2000-01-01, the origin of DC time.
inline constexpr std::int64_t kEpoch2000 = 3029529600LL;

// A TDMS time stamp (fraction first, then seconds since 1904) of DC time
// (nanoseconds since 2000): the fraction is ns * 2^64 / 1e9, exactly.
inline void TimeOfDc(std::int64_t ns, std::uint64_t& fraction, std::int64_t& seconds) {
    std::int64_t s = ns / 1000000000, r = ns % 1000000000;
    if (r < 0) {
        r += 1000000000;
        --s;
    }
    seconds = s + kEpoch2000;
    fraction = static_cast<std::uint64_t>((static_cast<unsigned __int128>(r) << 64) / 1000000000u);
    // Round up so that truncating the way back gives the same nanosecond.
    if ((static_cast<unsigned __int128>(fraction) * 1000000000u) >> 64 != static_cast<unsigned __int128>(r))
        ++fraction;
}

// DC time of a time stamp, rounded to the nearest nanosecond.
inline std::int64_t DcOfTime(std::uint64_t fraction, std::int64_t seconds) {
    const auto ns = static_cast<std::int64_t>(
        (static_cast<unsigned __int128>(fraction) * 1000000000u + (static_cast<unsigned __int128>(1) << 63)) >> 64);
    return (seconds - kEpoch2000) * 1000000000 + ns;
}

// ---- encoder --------------------------------------------------------------------------------

class Writer {
  public:
    explicit Writer(bool bigEndian) : big_(bigEndian) {}
    template <typename T>
    void Num(T v) {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof v);
        if (big_)
            std::reverse(b, b + sizeof(T));
        out.insert(out.end(), b, b + sizeof(T));
    }
    void Text(const std::string& s) {
        Num<std::uint32_t>(static_cast<std::uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    void Time(std::int64_t dc) {
        std::uint64_t fraction = 0;
        std::int64_t seconds = 0;
        TimeOfDc(dc, fraction, seconds);
        // A big-endian time stamp holds its seconds first.
        if (big_) {
            Num(seconds);
            Num(fraction);
        } else {
            Num(fraction);
            Num(seconds);
        }
    }
    bool big_;
    Bytes out;
};

struct Property {
    std::string name;
    std::uint32_t type = kDouble;
    double real = 0;
    std::int64_t integer = 0;  // integers; DC time of a time stamp
    std::string text;
};
inline Property Real(const std::string& n, double v) { return {n, kDouble, v, 0, {}}; }
inline Property Int(const std::string& n, std::uint32_t type, std::int64_t v) { return {n, type, 0, v, {}}; }
inline Property Stamp(const std::string& n, std::int64_t dc) { return {n, kTime, 0, dc, {}}; }
inline Property Str(const std::string& n, const std::string& v) { return {n, kString, 0, 0, v}; }

// One object of a segment's metadata: index word 0xFFFFFFFF (no data), 0
// (the previous index again) or a standard index.
struct Object {
    enum Index { NoData, SameAsBefore, Standard };
    std::string path;
    Index index = NoData;
    std::uint32_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t textBytes = 0;
    std::vector<Property> properties;
};

inline void PutProperty(Writer& w, const Property& p) {
    w.Text(p.name);
    w.Num<std::uint32_t>(p.type);
    switch (p.type) {
        case kString: w.Text(p.text); break;
        case kDouble: w.Num(p.real); break;
        case kSingle: w.Num(static_cast<float>(p.real)); break;
        case kTime: w.Time(p.integer); break;
        case kI8: w.Num(static_cast<std::int8_t>(p.integer)); break;
        case kI16: w.Num(static_cast<std::int16_t>(p.integer)); break;
        case kI32: w.Num(static_cast<std::int32_t>(p.integer)); break;
        case kU32: w.Num(static_cast<std::uint32_t>(p.integer)); break;
        case kBool: w.Num(static_cast<std::uint8_t>(p.integer != 0)); break;
        default: w.Num(p.integer); break;
    }
}

// A whole segment; `objects` is only written when toc has kMeta. The lead-in's
// table of contents is little-endian; its other numbers follow the segment.
inline Bytes Segment(std::uint32_t toc, const std::vector<Object>& objects, const Bytes& raw) {
    const bool big = (toc & kBigEndian) != 0;
    Writer meta(big);
    if ((toc & kMeta) != 0) {
        meta.Num<std::uint32_t>(static_cast<std::uint32_t>(objects.size()));
        for (const Object& o : objects) {
            meta.Text(o.path);
            if (o.index == Object::NoData) {
                meta.Num<std::uint32_t>(0xFFFFFFFFu);
            } else if (o.index == Object::SameAsBefore) {
                meta.Num<std::uint32_t>(0);
            } else {
                meta.Num<std::uint32_t>(o.type == kString ? 28 : 20);
                meta.Num<std::uint32_t>(o.type);
                meta.Num<std::uint32_t>(1);
                meta.Num<std::uint64_t>(o.count);
                if (o.type == kString)
                    meta.Num<std::uint64_t>(o.textBytes);
            }
            meta.Num<std::uint32_t>(static_cast<std::uint32_t>(o.properties.size()));
            for (const Property& p : o.properties)
                PutProperty(meta, p);
        }
    }
    Writer lead(big);
    lead.out = {'T', 'D', 'S', 'm'};
    Writer tocLe(false);
    tocLe.Num(toc);
    lead.out.insert(lead.out.end(), tocLe.out.begin(), tocLe.out.end());
    lead.Num<std::uint32_t>(4713);
    lead.Num<std::uint64_t>(meta.out.size() + raw.size());
    lead.Num<std::uint64_t>(meta.out.size());
    Bytes segment = lead.out;
    segment.insert(segment.end(), meta.out.begin(), meta.out.end());
    segment.insert(segment.end(), raw.begin(), raw.end());
    return segment;
}

// Raw string data: the end offsets, then the bytes.
inline Bytes StringBlock(const std::vector<std::string>& values, bool big) {
    Writer w(big);
    std::uint32_t end = 0;
    for (const std::string& v : values) {
        end += static_cast<std::uint32_t>(v.size());
        w.Num(end);
    }
    for (const std::string& v : values)
        w.out.insert(w.out.end(), v.begin(), v.end());
    return w.out;
}

// ---- decoder --------------------------------------------------------------------------------

struct Channel {
    std::string path;
    std::uint32_t type = 0;
    std::vector<Bytes> values;         // fixed-size values, little-endian
    std::vector<std::string> strings;  // string values
    std::map<std::string, Property> properties;
};

struct File {
    std::vector<Channel> channels;                                   // in order of first appearance
    std::map<std::string, std::map<std::string, Property>> objects;  // root and groups
    std::vector<std::uint32_t> segmentTocs;
    bool ok = true;
    std::string error;

    Channel* Find(const std::string& path) {
        for (Channel& c : channels)
            if (c.path == path)
                return &c;
        return nullptr;
    }
};

class Reader {
  public:
    Reader(const Bytes& b, std::size_t at, std::size_t end, bool big) : b_(b), at_(at), end_(end), big_(big) {}
    bool Take(void* out, std::size_t n) {
        if (at_ + n > end_)
            return ok_ = false;
        std::memcpy(out, b_.data() + at_, n);
        at_ += n;
        return true;
    }
    template <typename T>
    T Num() {
        std::uint8_t v[sizeof(T)] = {};
        Take(v, sizeof(T));
        if (big_)
            std::reverse(v, v + sizeof(T));
        T r;
        std::memcpy(&r, v, sizeof r);
        return r;
    }
    std::string Text() {
        const auto n = Num<std::uint32_t>();
        std::string s(n <= end_ - std::min(at_, end_) ? n : 0, '\0');
        if (n > s.size())
            ok_ = false;
        Take(s.data(), s.size());
        return s;
    }
    const Bytes& b_;
    std::size_t at_, end_;
    bool big_;
    bool ok_ = true;
};

inline Property ReadProperty(Reader& r) {
    Property p;
    p.name = r.Text();
    p.type = r.Num<std::uint32_t>();
    switch (p.type) {
        case kString: p.text = r.Text(); break;
        case kDouble: p.real = r.Num<double>(); break;
        case kSingle: p.real = r.Num<float>(); break;
        case kTime: {
            std::uint64_t fraction = 0;
            std::int64_t seconds = 0;
            if (r.big_) {
                seconds = r.Num<std::int64_t>();
                fraction = r.Num<std::uint64_t>();
            } else {
                fraction = r.Num<std::uint64_t>();
                seconds = r.Num<std::int64_t>();
            }
            p.integer = DcOfTime(fraction, seconds);
            break;
        }
        case kI8: p.integer = r.Num<std::int8_t>(); break;
        case kI16: p.integer = r.Num<std::int16_t>(); break;
        case kI32: p.integer = r.Num<std::int32_t>(); break;
        case kI64: p.integer = r.Num<std::int64_t>(); break;
        case kU8:
        case kBool: p.integer = r.Num<std::uint8_t>(); break;
        case kU16: p.integer = r.Num<std::uint16_t>(); break;
        case kU32: p.integer = r.Num<std::uint32_t>(); break;
        case kU64: p.integer = static_cast<std::int64_t>(r.Num<std::uint64_t>()); break;
        default: r.ok_ = false; break;
    }
    return p;
}

inline File Decode(const Bytes& b) {
    File f;
    struct Entry {
        std::string path;
        std::uint32_t type;
        std::uint64_t count;
        std::uint64_t textBytes;
        bool data = true;  // false: listed without data in the segment
    };
    // The object list in effect; its entries with data are the raw data
    // layout. A channel listed without data keeps its place in the list.
    std::vector<Entry> list;
    std::map<std::string, Entry> lastIndex;
    std::size_t at = 0;
    while (at + 28 <= b.size()) {
        if (std::memcmp(b.data() + at, "TDSm", 4) != 0) {
            f.ok = false;
            f.error = "bad tag";
            return f;
        }
        std::uint32_t toc = 0;
        std::memcpy(&toc, b.data() + at + 4, 4);
        const bool big = (toc & kBigEndian) != 0;
        Reader lead(b, at + 8, at + 28, big);
        (void)lead.Num<std::uint32_t>();
        std::uint64_t next = lead.Num<std::uint64_t>();
        const std::uint64_t rawOffset = lead.Num<std::uint64_t>();
        if (next == ~0ull)
            next = b.size() - at - 28;
        f.segmentTocs.push_back(toc);
        const std::size_t metaStart = at + 28, rawStart = metaStart + rawOffset, end = metaStart + next;
        if (end > b.size() || rawStart > end) {
            f.ok = false;
            f.error = "bad offsets";
            return f;
        }
        if ((toc & kMeta) != 0) {
            if ((toc & kNewList) != 0)
                list.clear();
            Reader r(b, metaStart, rawStart, big);
            const auto count = r.Num<std::uint32_t>();
            for (std::uint32_t k = 0; k < count && r.ok_; ++k) {
                const std::string path = r.Text();
                const auto index = r.Num<std::uint32_t>();
                const bool channel = std::count(path.begin(), path.end(), '/') >= 2;
                auto listed = [&] {
                    return std::find_if(list.begin(), list.end(), [&](const Entry& x) { return x.path == path; });
                };
                if (index != 0 && index != 0xFFFFFFFFu) {
                    Entry e{path, r.Num<std::uint32_t>(), 0, 0};
                    (void)r.Num<std::uint32_t>();
                    e.count = r.Num<std::uint64_t>();
                    if (e.type == kString)
                        e.textBytes = r.Num<std::uint64_t>();
                    lastIndex[path] = e;
                    auto it = listed();
                    if (it == list.end())
                        list.push_back(e);
                    else
                        *it = e;
                    if (f.Find(path) == nullptr)
                        f.channels.push_back({path, e.type, {}, {}, {}});
                    f.Find(path)->type = e.type;
                } else if (index == 0 && channel) {
                    // The previous index of this channel applies again; it
                    // is part of this segment's list.
                    const auto known = lastIndex.find(path);
                    if (known == lastIndex.end()) {
                        f.ok = false;
                        f.error = "index 0 without earlier index";
                        return f;
                    }
                    if (auto it = listed(); it == list.end())
                        list.push_back(known->second);
                    else
                        *it = known->second;
                } else if (index == 0xFFFFFFFFu && channel) {
                    if (auto it = listed(); it != list.end())
                        it->data = false;
                    else
                        list.push_back({path, 0, 0, 0, false});
                }
                const auto properties = r.Num<std::uint32_t>();
                for (std::uint32_t p = 0; p < properties && r.ok_; ++p) {
                    Property prop = ReadProperty(r);
                    if (channel) {
                        if (f.Find(path) == nullptr)
                            f.channels.push_back({path, 0, {}, {}, {}});
                        f.Find(path)->properties[prop.name] = prop;
                    } else {
                        f.objects[path][prop.name] = prop;
                    }
                }
            }
            if (!r.ok_) {
                f.ok = false;
                f.error = "metadata short";
                return f;
            }
        }
        std::vector<Entry> layout;
        for (const Entry& e : list)
            if (e.data)
                layout.push_back(e);
        if ((toc & kRaw) != 0 && !layout.empty()) {
            // Chunks repeat while raw data is left.
            std::uint64_t chunk = 0;
            for (const Entry& e : layout)
                chunk += e.type == kString ? e.textBytes : SizeOf(e.type) * e.count;
            std::size_t pos = rawStart;
            // One value in little-endian order (a big-endian time stamp's
            // halves swapped back too).
            auto takeValue = [big](Reader& r, auto type) {
                Bytes v(SizeOf(type));
                r.Take(v.data(), v.size());
                if (big && type == kTime) {
                    std::reverse(v.begin(), v.begin() + 8);
                    std::reverse(v.begin() + 8, v.end());
                    std::rotate(v.begin(), v.begin() + 8, v.end());
                } else if (big) {
                    std::reverse(v.begin(), v.end());
                }
                return v;
            };
            while (chunk != 0 && pos + chunk <= end) {
                Reader r(b, pos, end, big);
                if ((toc & kInterleaved) != 0) {
                    for (std::uint64_t i = 0; i < layout.front().count; ++i)
                        for (const Entry& e : layout)
                            f.Find(e.path)->values.push_back(takeValue(r, e.type));
                } else {
                    for (const Entry& e : layout) {
                        Channel& c = *f.Find(e.path);
                        if (e.type == kString) {
                            std::vector<std::uint32_t> ends;
                            for (std::uint64_t i = 0; i < e.count; ++i)
                                ends.push_back(r.Num<std::uint32_t>());
                            const std::size_t text = r.at_;
                            std::uint32_t begin = 0;
                            for (std::uint32_t endOffset : ends) {
                                c.strings.emplace_back(reinterpret_cast<const char*>(b.data() + text + begin),
                                                       endOffset - begin);
                                begin = endOffset;
                            }
                            r.at_ = text + begin;
                            continue;
                        }
                        for (std::uint64_t i = 0; i < e.count; ++i)
                            c.values.push_back(takeValue(r, e.type));
                    }
                }
                pos += chunk;
            }
        }
        at = end;
    }
    return f;
}

// The times of a channel's values as other readers build them: from its
// waveform properties (the last values in effect), start + i * increment.
inline std::vector<std::int64_t> WaveformTimes(const Channel& c) {
    std::vector<std::int64_t> times;
    const auto start = c.properties.find("wf_start_time");
    const auto increment = c.properties.find("wf_increment");
    if (start == c.properties.end() || increment == c.properties.end())
        return times;
    const std::size_t n = std::max(c.values.size(), c.strings.size());
    for (std::size_t i = 0; i < n; ++i)
        times.push_back(start->second.integer + static_cast<std::int64_t>(i * increment->second.real * 1e9 + 0.5));
    return times;
}

template <typename T>
T ValueAs(const Bytes& v) {
    T r{};
    std::memcpy(&r, v.data(), std::min(sizeof r, v.size()));
    return r;
}

// DC time of a little-endian time stamp value.
inline std::int64_t TimeValue(const Bytes& v) {
    return DcOfTime(ValueAs<std::uint64_t>(v), ValueAs<std::int64_t>(Bytes(v.begin() + 8, v.end())));
}

}  // namespace QvMeasSrv::TdmsBytes
