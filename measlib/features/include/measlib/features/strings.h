// The string features over STRING and WSTRING sources, each source link one
// string: DistinctCount (HyperLogLog estimate of the distinct strings),
// Longest and Shortest (the string itself, in the source type), Contains
// (strings containing the "Pattern" property's text), RegexCount (strings in
// which the "Pattern" expression finds a match) and TransitionCount (changes
// from one string to the next). Feature rules of the counting features add
// up partial counts.
//
// WSTRING texts are matched by Contains and RegexCount as UTF-8, the form of
// the pattern. A DistinctCount feature rule adds up the estimates of the
// parts like the other counting features: the partial results hold the
// estimates, not the registers, so a string seen in several parts is counted
// in each of them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "measlib/features/feature_base.h"
#include "measlib/foundation/regex.h"

namespace QvMeasSrv {

inline constexpr uint32_t kTransitionCountFeatureId = 0x0205003B;
inline constexpr uint32_t kDistinctCountFeatureId = 0x0205003C;
inline constexpr uint32_t kLongestFeatureId = 0x0205003D;
inline constexpr uint32_t kShortestFeatureId = 0x0205003E;
inline constexpr uint32_t kContainsFeatureId = 0x0205003F;
inline constexpr uint32_t kRegexCountFeatureId = 0x02050040;

namespace Detail {

// The base of the six: STRING or WSTRING sources, one string per link.
class StringRuleBase : public TypedFeatureRuleImpl {
  public:
    StringRuleBase(IQvMeasTypeEntry* type, bool isFeatureRule, uint32_t variant, const char* name, bool counts)
        : TypedFeatureRuleImpl(type, isFeatureRule, variant), name_(name), counts_(counts) {}

    void Deinitialize() override;
    uint32_t DestinationLinkCount() override { return 1; }
    std::string DestinationLinkName(uint32_t) override { return name_; }
    IQvMeasTypeEntry* DestinationLinkType(uint32_t) override { return counts_ ? destinationType_.Get() : SourceType(); }
    int32_t ApplyRule(LinkList& sources, LinkList& destinations, int64_t timestamp, bool reset) override;

  protected:
    int32_t InitializeTypes() override;
    // The data rule of the feature.
    virtual int32_t ApplyData(LinkList& sources, LinkList& destinations, bool reset) = 0;
    // The characters of a link's string (units for WSTRING, as stored);
    // false when the size of a dynamic link cannot be found.
    bool Extent(const Link& link, const uint8_t*& data, uint64_t& bytes) const;
    // The string of a link as UTF-8 (WSTRING converted).
    bool Utf8(const Link& link, std::string& text) const;
    bool IsWide() const { return isWide_; }
    const char* FeatureName() const { return name_; }
    // The count held in a destination (0 without data), and its update.
    static double ReadCount(const Link& destination);
    static void WriteCount(const Link& destination, double count);

  private:
    const char* name_;
    bool counts_;
    bool isWide_ = false;
    QvComRef<IQvMeasTypeEntry> destinationType_;
};

}  // namespace Detail

class DistinctCountFeatureRuleImpl final : public Detail::StringRuleBase {
  public:
    DistinctCountFeatureRuleImpl(IQvMeasTypeEntry* type, bool isFeatureRule, uint32_t variant)
        : StringRuleBase(type, isFeatureRule, variant, "DistinctCount", true) {}
    void Deinitialize() override;

  protected:
    int32_t ApplyData(LinkList& sources, LinkList& destinations, bool reset) override;

  private:
    std::array<uint8_t, 256> registers_{};
};

template <bool IsLongest>
class LengthRule final : public Detail::StringRuleBase {
  public:
    LengthRule(IQvMeasTypeEntry* type, bool isFeatureRule, uint32_t variant)
        : StringRuleBase(type, isFeatureRule, variant, IsLongest ? "Longest" : "Shortest", false) {}
    int32_t ApplyRule(LinkList& sources, LinkList& destinations, int64_t, bool reset) override {
        return sources.empty() || destinations.empty() ? QvCom::kOk : ApplyData(sources, destinations, reset);
    }

  protected:
    int32_t ApplyData(LinkList& sources, LinkList& destinations, bool reset) override;
};
using LongestFeatureRuleImpl = LengthRule<true>;
using ShortestFeatureRuleImpl = LengthRule<false>;

class ContainsFeatureRuleImpl final : public Detail::StringRuleBase {
  public:
    ContainsFeatureRuleImpl(IQvMeasTypeEntry* type, bool isFeatureRule, uint32_t variant)
        : StringRuleBase(type, isFeatureRule, variant, "Contains", true) {}
    void Deinitialize() override;
    int32_t SetProperties(const Cfg::PropertyList& properties) override;
    void SetPattern(const std::string& pattern) { pattern_ = pattern; }

  protected:
    int32_t ApplyData(LinkList& sources, LinkList& destinations, bool reset) override;

  private:
    std::string pattern_;
    std::string text_;  // reused for converted WSTRING texts
};

class RegexCountFeatureRuleImpl final : public Detail::StringRuleBase {
  public:
    RegexCountFeatureRuleImpl(IQvMeasTypeEntry* type, bool isFeatureRule, uint32_t variant)
        : StringRuleBase(type, isFeatureRule, variant, "RegexCount", true) {}
    void Deinitialize() override;
    int32_t SetProperties(const Cfg::PropertyList& properties) override;
    void SetPattern(const std::string& pattern) { regex_ = Regex(pattern); }

  protected:
    int32_t ApplyData(LinkList& sources, LinkList& destinations, bool reset) override;

  private:
    Regex regex_;
    std::string text_;
};

class TransitionCountFeatureRuleImpl final : public Detail::StringRuleBase {
  public:
    TransitionCountFeatureRuleImpl(IQvMeasTypeEntry* type, bool isFeatureRule, uint32_t variant)
        : StringRuleBase(type, isFeatureRule, variant, "TransitionCount", true) {}
    void Deinitialize() override;

  protected:
    int32_t ApplyData(LinkList& sources, LinkList& destinations, bool reset) override;

  private:
    std::vector<uint8_t> previous_;
    bool hasPrevious_ = false;
};

#define QV_STRING_FEATURE(Class, Rule, Name, Id)                   \
    class Class final : public Detail::TemplateFeatureImpl<Rule> { \
      public:                                                      \
        Class() : TemplateFeatureImpl(Name, Id) {}                 \
    };
QV_STRING_FEATURE(DistinctCountFeatureImpl, DistinctCountFeatureRuleImpl, "DistinctCount", kDistinctCountFeatureId)
QV_STRING_FEATURE(LongestFeatureImpl, LongestFeatureRuleImpl, "Longest", kLongestFeatureId)
QV_STRING_FEATURE(ShortestFeatureImpl, ShortestFeatureRuleImpl, "Shortest", kShortestFeatureId)
QV_STRING_FEATURE(ContainsFeatureImpl, ContainsFeatureRuleImpl, "Contains", kContainsFeatureId)
QV_STRING_FEATURE(RegexCountFeatureImpl, RegexCountFeatureRuleImpl, "RegexCount", kRegexCountFeatureId)
QV_STRING_FEATURE(TransitionCountFeatureImpl, TransitionCountFeatureRuleImpl, "TransitionCount",
                  kTransitionCountFeatureId)
#undef QV_STRING_FEATURE

}  // namespace QvMeasSrv
