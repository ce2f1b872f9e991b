// A resolver over a list of type records (not registered anywhere), and the
// look-up of the "__CodecRules__" type in such a list.
#pragma once

#include <cstring>

#include "measlib/model/type_entries.h"
#include "measlib/model/type_resolvers.h"

namespace QvMeasSrv::CodecDetail {

class RangeTypeResolver final : public ITypeResolver {
  public:
    RangeTypeResolver(const Cfg::Type* types, std::size_t count) : types_(types), count_(count) {}
    using ITypeResolver::Resolve;
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID*) override {
        for (std::size_t i = 0; i < count_; ++i) {
            const std::string& candidate = types_[i].Name;
            if (candidate.size() == length && std::memcmp(candidate.data(), name, length) == 0)
                return CreateTypeEntry(types_[i]);
        }
        return {};
    }

  private:
    const Cfg::Type* types_;
    std::size_t count_;
};

inline const Cfg::Type* FindRulesType(const Cfg::Type* types, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (types[i].Name == "__CodecRules__")
            return &types[i];
    }
    return nullptr;
}

}  // namespace QvMeasSrv::CodecDetail
