// Built-in text, regular-expression, wildcard and GUID functions. Texts are
// byte strings; case mapping uses the C library in the process's C locale.
#pragma once

#include "measlib/script/builtins_math.h"

namespace QvMeasSrv::Builtins {

QV_SCRIPT_NATIVE(StrError);
QV_SCRIPT_NATIVE(StrContains);
QV_SCRIPT_NATIVE(StrToUpper);
QV_SCRIPT_NATIVE(StrToLower);
QV_SCRIPT_NATIVE(StrFind);
QV_SCRIPT_NATIVE(StrStartsWith);
QV_SCRIPT_NATIVE(StrEndsWith);
QV_SCRIPT_NATIVE(RegexCompile);
QV_SCRIPT_NATIVE(RegexMatch);
QV_SCRIPT_NATIVE(RegexSearch);
QV_SCRIPT_NATIVE(GlobCompile);
QV_SCRIPT_NATIVE(GlobMatch);
QV_SCRIPT_NATIVE(GuidCreate);
QV_SCRIPT_NATIVE(GuidParse);
QV_SCRIPT_NATIVE(GuidString);

}  // namespace QvMeasSrv::Builtins
