// Symbol paths and array declarations for the script language.
//
// The parsers themselves belong to the type model (measlib/model:
// array_declaration.h, symbol_path.h); they read the same notations the
// script lexer knows. What the script layer adds are the values of method
// calls written at the end of a symbol path ("#Method(hexdata)"): one value
// of each parameter's type made from that parameter's bytes.
#pragma once

#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/model/array_declaration.h"
#include "measlib/model/symbol_path.h"
#include "measlib/script/object.h"
#include "measlib/script/syntax_tree.h"

namespace QvMeasSrv {

struct SymbolMethodCall {
    std::vector<Object> arguments;
    TypeEntryRef type;
    MethodEntryRef method;
};

// A failure to make a value is returned with "Failed to create object for
// method parameter <name>." put in front.
ResultOr<SymbolMethodCall> MakeSymbolMethodCall(const SymbolPathMethodCall& call);

}  // namespace QvMeasSrv
