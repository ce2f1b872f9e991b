// Test support: an upload of the symbols "counter" (DINT, offset 0) and
// "value" (LREAL, offset 8) whose rules code them with the given codecs.
#pragma once

#include <utility>

#include "measlib/codecs/codec_rules.h"
#include "measlib/model/upload_builder.h"
#include "measlib/testing/test_support.h"

namespace QvMeasSrv::Testing {

inline QvKpw::SymbolAndTypeUpload CodecUpload(const char* counterCodec, const char* valueCodec) {
    Cfg::Type rules;
    for (const auto& [name, codec] : {std::pair{"counter", counterCodec}, std::pair{"value", valueCodec}}) {
        Cfg::MemberInfo rule;
        rule.Name = name;
        rule.Properties.emplace_back("Codec", codec);
        rules.MemberInfos.push_back(rule);
    }
    auto plain = BuildSymbolUpload({Cfg::Symbol("counter", TypeId::DINT, 0), Cfg::Symbol("value", TypeId::LREAL, 8)},
                                   static_cast<ITypeResolver*>(nullptr));
    QV_EXPECT_OK(plain);
    QvKpw::SymbolAndTypeUpload upload;
    QV_EXPECT_OK(AugmentUploadWithCodecRules(*plain, {rules}, upload));
    return upload;
}

}  // namespace QvMeasSrv::Testing
