// A developer's view of what the JQM browser makes of a module-class file:
// the whole symbol tree printed to standard output, one block of labelled
// lines per symbol. Nothing in the server calls it.
#pragma once

#include <cstddef>

#include "server/descriptions/jqm_interfaces.h"
#include "server/descriptions/jqm_name_builder.h"

// Reads $HOME/jqms/test.jqm with the base types of $HOME/jqms/QvBaseTypes.jqm
// and prints the symbols of its data areas (PLC modules only). Returns 0.
int Dump();
// Prints all descendants of symbol (only the first element of every array).
int RecurseSyms(IJqmSymbol* symbol, CJqmSymNameBuilder& builder);
void WriteSymbol(CJqmSymNameBuilder& builder, IJqmSymbol* symbol);
void WriteMethodParam(IJqmMethodPara* parameter, size_t depth);
void WriteArrayInfo(IJqmArrayInfo* info, size_t depth);
// depth - 1 tabs (none for 0 and 1).
void _Indent(size_t depth);
