// Helpers over JQM symbols that the PLC type creation and the address-space
// importers share: the reference type of a member, the array shape of a
// symbol, and the warning about deprecated symbol attributes.
#pragma once

#include <cstdint>
#include <string>

#include "opcua/base/uanodeid.h"
#include "server/descriptions/jqm_interfaces.h"
#include "server/plc/encoding_spec.h"

// HasComponent; below a function block HasLocalVar, or by the member's
// property "ItemType" HasOutputVar ("Output"), HasInputVar ("Input") or
// HasInOutVar ("InOut") of the PLCopen types.
UaNodeId FindRefType2Use(IJqmSymbol* parent, IJqmSymbol* member);

// Value rank -1 and element count 1 unless the symbol is an array with an
// array description: then the rank is its number of dimensions, dimensions
// and lower bounds come per dimension and the count is their product.
// Always 0.
long GetUaArrayInfoFromJqmSymbol(IJqmSymbol* symbol, int& valueRank, int& elementCount, UaUInt32Array& dimensions,
                                 UaUInt32Array& lowerBounds);
long GetUaArrayInfoFromJqmSymbol(IJqmSymbol* symbol, int& valueRank, int& elementCount, UaUInt32Array& dimensions);
// Fills the spec's value rank and dimensions (its element count is reset).
long GetUaArrayInfoFromJqmSymbol(IJqmSymbol* symbol, KpwEncodingSpec& spec, UaUInt32Array& lowerBounds);

// "DEPRECATION WARNING: " and the text of the code (1: the attribute
// OPC.UA.DA.Alias), with the detail in parentheses; to the server trace as a
// warning, and into the runtime's logbook through the server's own KPW port.
void DeprecationWarning(uint32_t code, const std::string& detail);

// The symbol's property "OPC.UA.DA" as a decimal number (leading digits;
// other text 0); 0xFFFFFFFF without that property, 0 without a symbol.
uint32_t GetOpcFlagFromJqm(IJqmSymbol* symbol);
