// The JSON writer engine of the XML conversion: rapidjson's writer over a
// string, with non-finite numbers written as null.
#pragma once

#include <cmath>
#include <string>

#include <rapidjson/writer.h>

namespace QvMeasSrv {

class JsonStringBuffer {
public:
    using Ch = char;
    JsonStringBuffer() { text_.reserve(256); }
    void Put(char c) { text_.push_back(c); }
    void PutUnsafe(char c) { text_.push_back(c); }
    void Flush() {}
    const char* GetString() const noexcept { return text_.c_str(); }
    std::size_t GetSize() const noexcept { return text_.size(); }
    void Swap(std::string& other) noexcept { text_.swap(other); }

private:
    std::string text_;
};

class JsonEngine : public rapidjson::Writer<JsonStringBuffer> {
public:
    using rapidjson::Writer<JsonStringBuffer>::Writer;
    bool Double(double value) {
        if (!std::isfinite(value))
            return Null();
        return rapidjson::Writer<JsonStringBuffer>::Double(value);
    }
};

}  // namespace QvMeasSrv
