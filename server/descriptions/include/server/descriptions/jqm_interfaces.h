// The reference-counted interfaces through which JQM module-class and WQJ
// module-instance description files are read: the browser, symbols, array
// descriptions, methods, method parameters and property lists.
//
// Every object is reference counted: a new object starts at 0 and its creator
// takes the first reference at once; every operation that hands an object out
// hands out one reference, which the receiver releases. Results are HRESULT
// codes (negative: failure). Text operations copy into a caller buffer whose
// size is passed by reference and receives the needed size.
//
// This header is self-contained (only inline code): code that merely consumes
// symbols may include it without linking the reader library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "atlcom/types.h"
#include "server/platform/os_sync.h"

// End of a child or property-item enumeration.
inline constexpr QvAtlCom::HRESULT JQM_E_NO_MORE_ITEMS = static_cast<QvAtlCom::HRESULT>(0x89A04005u);

// Base of every reader object: a virtual destructor and an interlocked count.
class CJqmRefCount {
 public:
  CJqmRefCount(const CJqmRefCount&) = delete;
  CJqmRefCount& operator=(const CJqmRefCount&) = delete;
  virtual ~CJqmRefCount() = default;

  // The new count.
  int32_t AddRef() { return InterlockedIncrement(&m_refCount); }
  // The new count; the object is deleted when it reaches 0.
  int32_t Release() {
    int32_t left = InterlockedDecrement(&m_refCount);
    if (left == 0) delete this;
    return left;
  }

 protected:
  CJqmRefCount() = default;

 private:
  volatile int32_t m_refCount = 0;
};

// Kind of a type description (GetTypeSpec).
enum TYPESPEC : int {
  TYPESPEC_FUNCTION_POINTER = 0,  // also: no node
  TYPESPEC_MODULE = 1,
  TYPESPEC_DATAAREA = 2,
  TYPESPEC_STRUCT = 3,        // structure or function block with members
  TYPESPEC_METHODS_ONLY = 4,  // no type reference and no members, but methods
  TYPESPEC_ARRAY = 5,
  TYPESPEC_ENUM = 6,
  TYPESPEC_ALIAS = 7,  // typed by reference to another declaration
  TYPESPEC_BASETYPE = 8,
};

// Type codes (GetType): indices of gc_jqmTypeNames.
enum JQM_DEFTYPE : int {
  JQM_DEFTYPE_FOLDER = 0,
  JQM_DEFTYPE_CPP_MODULE = 1,
  JQM_DEFTYPE_PLC_MODULE = 2,
  JQM_DEFTYPE_DATAAREA = 3,
  JQM_DEFTYPE_SYMBOL = 4,
  JQM_DEFTYPE_COMPLEX = 5,
  JQM_DEFTYPE_BYTE = 6,
  JQM_DEFTYPE_USINT = 7,
  JQM_DEFTYPE_SINT = 8,
  JQM_DEFTYPE_WORD = 9,
  JQM_DEFTYPE_UINT = 10,
  JQM_DEFTYPE_INT = 11,
  JQM_DEFTYPE_DWORD = 12,
  JQM_DEFTYPE_UDINT = 13,
  JQM_DEFTYPE_DINT = 14,
  JQM_DEFTYPE_LWORD = 15,
  JQM_DEFTYPE_ULINT = 16,
  JQM_DEFTYPE_LINT = 17,
  JQM_DEFTYPE_REAL = 18,
  JQM_DEFTYPE_LREAL = 19,
  JQM_DEFTYPE_BIT = 20,
  JQM_DEFTYPE_BIT2 = 21,
  JQM_DEFTYPE_BIT3 = 22,
  JQM_DEFTYPE_BIT4 = 23,
  JQM_DEFTYPE_BIT5 = 24,
  JQM_DEFTYPE_BIT6 = 25,
  JQM_DEFTYPE_BIT7 = 26,
  JQM_DEFTYPE_BIT8 = 27,
  JQM_DEFTYPE_UXINT = 28,
  JQM_DEFTYPE_XINT = 29,
  JQM_DEFTYPE_XWORD = 30,
  JQM_DEFTYPE_UINT24 = 31,
  JQM_DEFTYPE_INT24 = 32,
  JQM_DEFTYPE_UINT40 = 33,
  JQM_DEFTYPE_INT40 = 34,
  JQM_DEFTYPE_UINT48 = 35,
  JQM_DEFTYPE_INT48 = 36,
  JQM_DEFTYPE_UINT56 = 37,
  JQM_DEFTYPE_INT56 = 38,
  JQM_DEFTYPE_TIME = 39,
  JQM_DEFTYPE_DATE = 40,
  JQM_DEFTYPE_TOD = 41,
  JQM_DEFTYPE_TIME_OF_DAY = 42,
  JQM_DEFTYPE_DT = 43,
  JQM_DEFTYPE_DATE_AND_TIME = 44,
  JQM_DEFTYPE_LTIME = 45,
  JQM_DEFTYPE_SLAVE_MESSAGE = 46,
  JQM_DEFTYPE_MASTER_MESSAGE = 47,
  JQM_DEFTYPE_STRING = 48,
  JQM_DEFTYPE_WSTRING = 49,
  JQM_DEFTYPE_INVALID = 50,
};

// Direction of EnumItem.
enum ENUMITEMDIRECTION : int {
  EID_NONE = 0,
  EID_FIRST_SIBLING = 1,  // data areas only
  EID_NEXT_SIBLING = 2,   // data areas only
  EID_PREV_SIBLING = 3,   // data areas only
  EID_FIRST_CHILD = 4,
  EID_NEXT_CHILD = 5,
  EID_EXTENDED_TYPE = 6,  // standard symbols only
};

// Flags of EnumItem.
inline constexpr unsigned int EIF_OWN_MEMBERS_ONLY = 0x10000;  // leave out inherited members
inline constexpr unsigned int EIF_NO_INHERIT = 0x20000;        // alias child keeps its own properties

// Bits of GetFlags.
inline constexpr uint64_t JQMFLAG_ARRAY = 0x1;
inline constexpr uint64_t JQMFLAG_ARRAY_ELEMENT = 0x2;

// One array dimension.
struct ARRAYBOUNDS {
  int32_t lBound;
  int32_t elements;
};

enum PARSER_OPTIONS : int {
  // Enumerations of 32 bits or more are read as IEC base types.
  PARSER_OPTION_BIG_ENUMS_NUMERIC = 0,
};

class IJqmSymbol;
class IJqmMethod;
class IJqmMethodPara;

class IJqmArrayInfo : public CJqmRefCount {
 public:
  // Number of dimensions; -1 when it is 2^31 or more.
  virtual int64_t GetDims() = 0;
  // S_OK with the bounds; E_FAIL when there is no such dimension.
  virtual QvAtlCom::HRESULT GetBounds(int dimension, ARRAYBOUNDS& bounds) = 0;
  virtual int64_t GetTotalElemCount() = 0;
  virtual bool IsExplicitLevelled() = 0;
  virtual bool IsPtrArray() = 0;
  virtual bool IsRefArray() = 0;
};

class IJqmProperties : public CJqmRefCount {
 public:
  // E_INVALIDARG for a negative index, E_FAIL past the end or for an entry
  // without name.
  virtual QvAtlCom::HRESULT GetProperty(int index, std::string& name, std::string& value) = 0;
  // The value of the first entry with exactly that name; E_FAIL when none.
  virtual QvAtlCom::HRESULT GetProperty(const char* name, std::string& value) = 0;
  // E_INVALIDARG for a negative index; E_FAIL past the end or when empty.
  virtual QvAtlCom::HRESULT GetPropertyDescription(int index, std::string& description) = 0;
};

class IJqmMethodPara : public CJqmRefCount {
 public:
  virtual QvAtlCom::HRESULT GetName(char* dst, size_t& len) = 0;
  virtual QvAtlCom::HRESULT GetTypeName(char* dst, size_t& len) = 0;
  // -1 when the type is unknown.
  virtual int64_t GetBitSize() = 0;
  virtual bool IsPtr() = 0;
  virtual bool IsRef() = 0;
  virtual bool IsArray() = 0;
  virtual bool IsAnysizeArray() = 0;
  // S_OK with one reference; S_FALSE and null without array description.
  virtual QvAtlCom::HRESULT GetArrayInfo(IJqmArrayInfo** out) = 0;
  virtual int32_t GetAnysizeArrayDims() = 0;
  // 0 none, 1 "in", 2 "out", 3 "inout".
  virtual int GetDirection() = 0;
  virtual QvAtlCom::HRESULT GetComment(char* dst, size_t& len) = 0;
  virtual QvAtlCom::HRESULT RpcLengthIs(char* dst, size_t& len) = 0;
  // S_OK with one reference; E_FAIL and null without one.
  virtual QvAtlCom::HRESULT GetSymbolDeclaration(IJqmSymbol** out) = 0;
};

class IJqmMethod : public CJqmRefCount {
 public:
  virtual QvAtlCom::HRESULT GetName(char* dst, size_t& len) = 0;
  virtual QvAtlCom::HRESULT GetRetVal(IJqmMethodPara** out) = 0;
  // E_FAIL for an index that is negative or past the last parameter.
  virtual QvAtlCom::HRESULT GetParam(long index, IJqmMethodPara** out) = 0;
  virtual bool IsRpcEnabled() = 0;
  // The property "OPC.UA.DA.Description" of the method.
  virtual QvAtlCom::HRESULT GetComment(char* dst, size_t& len) = 0;
  virtual QvAtlCom::HRESULT GetProperties(IJqmProperties** out) = 0;
};

// One node of a symbol tree: module, data area, variable, member, array
// element, parameter declaration, property item or resolved type. A child
// enumeration is EnumItem(EID_FIRST_CHILD), then EnumItem(EID_NEXT_CHILD)
// until JQM_E_NO_MORE_ITEMS; another failure with a null child means that
// child failed and the next one may still follow.
class IJqmSymbol : public CJqmRefCount {
 public:
  virtual QvAtlCom::HRESULT GetName(char* dst, size_t& len) = 0;
  virtual QvAtlCom::HRESULT GetTypeName(char* dst, size_t& len) = 0;
  virtual QvAtlCom::HRESULT GetBaseTypeName(char* /*dst*/, size_t& /*len*/) { return QvAtlCom::E_NOTIMPL; }
  virtual QvAtlCom::HRESULT GetBaseTypeNamespace(char* /*dst*/, size_t& /*len*/) { return QvAtlCom::E_NOTIMPL; }
  virtual JQM_DEFTYPE GetType() = 0;
  virtual QvAtlCom::HRESULT GetTypeGuid(_GUID* guid) = 0;
  virtual QvAtlCom::HRESULT GetTypeNamespaceName(char* dst, size_t& len) = 0;
  // Bits; -1 when unknown.
  virtual int64_t GetBitSize() = 0;
  // Absolute bit offset; -1 when unknown.
  virtual int64_t GetBitOffs() = 0;
  virtual QvAtlCom::HRESULT EnumItem(ENUMITEMDIRECTION dir, IJqmSymbol** out, unsigned int flags) = 0;
  virtual bool IsIecBaseType() = 0;
  virtual bool IsArray() = 0;
  virtual bool IsFunctionBlock() = 0;
  virtual bool IsPtr() = 0;
  virtual bool IsRef() = 0;
  virtual bool IsRefArray() { return false; }
  virtual bool IsEnum() = 0;
  virtual bool IsOptionSet() { return false; }
  virtual bool IsUnionType() { return false; }
  virtual TYPESPEC GetTypeSpec() = 0;
  virtual QvAtlCom::HRESULT GetArrayInfo(IJqmArrayInfo** out) = 0;
  virtual QvAtlCom::HRESULT GetArrayIndexString(char* /*dst*/, size_t& /*len*/) { return QvAtlCom::E_NOTIMPL; }
  virtual uint64_t GetFlags() = 0;
  virtual QvAtlCom::HRESULT GetComment(char* dst, size_t& len) = 0;
  virtual QvAtlCom::HRESULT GetMethod(IJqmMethod** out, long index) = 0;
  virtual QvAtlCom::HRESULT GetProperties(IJqmProperties** out) = 0;
  virtual QvAtlCom::HRESULT GetInterface(long /*index*/, IJqmSymbol** /*out*/) { return QvAtlCom::E_NOTIMPL; }
  virtual QvAtlCom::HRESULT GetEnumValue(int /*index*/, int* /*value*/, std::string& /*text*/) {
    return QvAtlCom::E_NOTIMPL;
  }
  virtual QvAtlCom::HRESULT GetPropertyItem(int /*index*/, IJqmSymbol** /*out*/) { return QvAtlCom::E_NOTIMPL; }
  virtual bool CreatesUaChildren() { return true; }
  virtual void SetCreatesUaChildren(bool /*creates*/) {}
};

class IJqmBrowser : public CJqmRefCount {
 public:
  // Loads a module-instance document and appends to it the DataType
  // declarations of a module-class file.
  virtual QvAtlCom::HRESULT ParseWqjFile(const char* instancePath, const char* classPath) = 0;
  // Loads a module-class document and adds the declarations of a second
  // module-class file (normally the base-type file; its failure is not reported).
  virtual QvAtlCom::HRESULT ParseJqmFile(const char* path, const char* typesPath) = 0;
  // Adds the DataType declarations of another module-class file.
  virtual QvAtlCom::HRESULT AddJqmTypeDeclarations(const char* path) = 0;
  // The document's first module with one reference, or null.
  virtual IJqmSymbol* GetFirstModule() = 0;
  virtual bool GetDocumentHash(_GUID& hash) = 0;
  virtual QvAtlCom::HRESULT SetOption(PARSER_OPTIONS option, long value) = 0;
};

// A new, empty browser holding one reference (null when out of memory).
IJqmBrowser* NewJqmBrowser();
