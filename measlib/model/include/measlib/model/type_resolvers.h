// Type resolvers: a type name, with an optional type GUID, to a type entry.
//
// Two faces: ITypeResolver, the library's internal interface (an empty result
// when nothing is found, never an error), and IQvMeasTypeResolver, the
// component-object face with HRESULT-style results. MeasTypeResolver presents
// an ITypeResolver as an IQvMeasTypeResolver; TypeResolverRT the reverse.
// Resolvers have no lock of their own; catalogue look-ups take the
// catalogue's lock.
#pragma once

#include <cstdint>

#include "measlib/foundation/guid.h"
#include "measlib/foundation/rt_interfaces.h"
#include "measlib/model/com_ref.h"
#include "measlib/model/symbol_upload.h"
#include "measlib/model/type_entries.h"

namespace QvMeasSrv {

inline constexpr InterfaceId kIidIQvMeasTypeResolver = MakeGuid("f924336e-16b0-4430-a779-9d21aeb6b100");

class ITypeResolver {
  public:
    virtual ~ITypeResolver() = default;
    // Empty for a null or empty name; otherwise Resolve(name, strlen, none).
    virtual QvComRef<IQvMeasTypeEntry> Resolve(const char* name);
    // The type GUID may be null.
    virtual QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) = 0;
};

class IQvMeasTypeResolver : public IQvUnknown {
  public:
    virtual std::int32_t ResolveType(const char* name, const GUID* typeGuid, IQvMeasTypeEntry** entry) = 0;
    virtual std::int32_t ResolveType(const char* name, std::uint32_t length, const GUID* typeGuid,
                                     IQvMeasTypeEntry** entry) = 0;
    virtual ~IQvMeasTypeResolver() = default;
};

// The global type catalogue: by name, then (only when the name is not found
// and a GUID is given) by GUID.
class DefaultTypeResolver : public ITypeResolver {
  public:
    using ITypeResolver::Resolve;
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) override;
};

// The data-type entries of an upload: the first entry in stored order that
// matches by name, or by GUID when given and the entry carries one. Answers
// new entries that own copies of the matched raw entries. The area and the
// bytes behind it are borrowed.
class UploadTypeResolver : public ITypeResolver {
  public:
    explicit UploadTypeResolver(const UploadEntryArea* area) noexcept : area_(area) {}
    using ITypeResolver::Resolve;
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) override;

  private:
    const UploadEntryArea* area_;
};

// An IQvMeasTypeResolver as ITypeResolver; keeps one reference to it.
class TypeResolverRT : public ITypeResolver {
  public:
    explicit TypeResolverRT(IQvMeasTypeResolver* resolver) noexcept;
    ~TypeResolverRT() override;
    TypeResolverRT(const TypeResolverRT&) = delete;
    TypeResolverRT& operator=(const TypeResolverRT&) = delete;

    using ITypeResolver::Resolve;
    QvComRef<IQvMeasTypeEntry> Resolve(const char* name, std::uint32_t length, const GUID* typeGuid) override;

  private:
    IQvMeasTypeResolver* resolver_;
};

// An ITypeResolver as IQvMeasTypeResolver. Lives on its creator's stack or in
// another object: it counts no references (QvAddRef gives 2, QvRelease 1).
class MeasTypeResolver final : public IQvMeasTypeResolver {
  public:
    explicit MeasTypeResolver(ITypeResolver* resolver) noexcept : resolver_(resolver) {}

    std::uint32_t QvAddRef() override { return 2; }
    std::int32_t QvQueryInterface(const InterfaceId& iid, void** out) override;
    std::uint32_t QvRelease() override { return 1; }
    std::int32_t ResolveType(const char* name, const GUID* typeGuid, IQvMeasTypeEntry** entry) override;
    std::int32_t ResolveType(const char* name, std::uint32_t length, const GUID* typeGuid,
                             IQvMeasTypeEntry** entry) override;

  private:
    ITypeResolver* resolver_;
};

}  // namespace QvMeasSrv
