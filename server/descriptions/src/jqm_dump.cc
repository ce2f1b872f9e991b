#include "server/descriptions/jqm_dump.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace QvAtlCom;

namespace {

// Limits of the walk: a type that contains itself (directly or through other
// types) or an alias of itself would otherwise be printed without end.
constexpr size_t kMaxDumpDepth = 64;
constexpr int kMaxAliasSteps = 64;

struct DumpState {
  std::vector<std::string> typePath;  // structured types on the current path
};

size_t LineDepth(const CJqmSymNameBuilder& builder) { return builder.Depth(); }

void PrintText(size_t depth, const char* label, bool ok, const char* text) {
  _Indent(depth);
  std::printf("%s%s\n", label, ok ? text : "");
}

std::string TypeNameOf(IJqmSymbol* symbol) {
  char name[255] = {};
  size_t len = sizeof name;
  if (FAILED(symbol->GetTypeName(name, len))) return std::string();
  return name;
}

int RecurseSymsImpl(IJqmSymbol* symbol, CJqmSymNameBuilder& builder, DumpState& state) {
  if (!symbol) return 0;
  if (builder.Depth() >= kMaxDumpDepth) return 0;
  symbol->AddRef();
  const bool isArray = symbol->IsArray();
  IJqmSymbol* child = nullptr;
  HRESULT hr = symbol->EnumItem(EID_FIRST_CHILD, &child, 0);
  for (;;) {
    if (child) {
      if (!child->IsPtr() && !child->IsRef()) {
        bool pushed = SUCCEEDED(builder.PushSymbol(child));
        for (int step = 0; step < kMaxAliasSteps && child->GetTypeSpec() == TYPESPEC_ALIAS; ++step) {
          IJqmSymbol* resolved = nullptr;
          if (FAILED(child->EnumItem(EID_FIRST_CHILD, &resolved, 0)) || !resolved) break;
          child->Release();
          child = resolved;
        }
        WriteSymbol(builder, child);
        std::string typeName = child->GetTypeSpec() == TYPESPEC_STRUCT ? TypeNameOf(child) : std::string();
        bool seen = false;
        for (const std::string& t : state.typePath) seen = seen || (!typeName.empty() && t == typeName);
        // An alias still unresolved after the steps above names itself.
        if (!seen && child->GetTypeSpec() != TYPESPEC_ALIAS) {
          state.typePath.push_back(typeName);
          RecurseSymsImpl(child, builder, state);
          state.typePath.pop_back();
        }
        if (pushed) builder.PopSymbol();
      }
      child->Release();
      child = nullptr;
      if (isArray) break;
    } else if (hr == JQM_E_NO_MORE_ITEMS || hr == E_NOTIMPL || hr == E_INVALIDARG || hr == E_POINTER) {
      break;
    }
    hr = symbol->EnumItem(EID_NEXT_CHILD, &child, 0);
  }
  symbol->Release();
  return 0;
}

}  // namespace

void _Indent(size_t depth) {
  for (size_t i = 1; i < depth; ++i) std::fputc('\t', stdout);
}

void WriteArrayInfo(IJqmArrayInfo* info, size_t depth) {
  if (!info) return;
  _Indent(depth);
  std::printf("Has Array Info (%lld, %lld, %d)\n", static_cast<long long>(info->GetDims()),
              static_cast<long long>(info->GetTotalElemCount()), info->IsExplicitLevelled() ? 1 : 0);
  ARRAYBOUNDS bounds{};
  for (int i = 0; SUCCEEDED(info->GetBounds(i, bounds)); ++i) {
    _Indent(depth);
    std::printf("Bounds %d, %d\n", bounds.lBound, bounds.elements);
  }
}

void WriteMethodParam(IJqmMethodPara* parameter, size_t depth) {
  if (!parameter) return;
  char text[255];
  size_t len = 0;
  _Indent(depth);
  std::printf(" MethodParam: \n");
  len = sizeof text;
  PrintText(depth, "Name : ", SUCCEEDED(parameter->GetName(text, len)), text);
  len = sizeof text;
  PrintText(depth, "Comment : ", SUCCEEDED(parameter->GetComment(text, len)), text);
  len = sizeof text;
  PrintText(depth, "Typename : ", SUCCEEDED(parameter->GetTypeName(text, len)), text);
  _Indent(depth);
  std::printf("BitSize: %lld\n", static_cast<long long>(parameter->GetBitSize()));
  _Indent(depth);
  std::printf("Direction %d\n", parameter->GetDirection());
  _Indent(depth);
  std::printf("IsAnysizeArray: %d\n", parameter->IsAnysizeArray() ? 1 : 0);
  _Indent(depth);
  std::printf("IsArray: %d\n", parameter->IsArray() ? 1 : 0);
  _Indent(depth);
  std::printf("IsPtr: %d\n", parameter->IsPtr() ? 1 : 0);
  _Indent(depth);
  std::printf("IsRef: %d\n", parameter->IsRef() ? 1 : 0);
  len = sizeof text;
  PrintText(depth, "RpcLengthIs : ", SUCCEEDED(parameter->RpcLengthIs(text, len)), text);
  std::printf("AnysizeArrayDims%d\n", parameter->GetAnysizeArrayDims());
  IJqmArrayInfo* info = nullptr;
  if (parameter->GetArrayInfo(&info) == S_OK && info) {
    WriteArrayInfo(info, depth);
    info->Release();
  }
  IJqmSymbol* declaration = nullptr;
  if (SUCCEEDED(parameter->GetSymbolDeclaration(&declaration)) && declaration) {
    len = sizeof text;
    bool ok = SUCCEEDED(declaration->GetTypeName(text, len));
    PrintText(depth, "SymDecl : ", ok, text);
    declaration->Release();
  }
}

void WriteSymbol(CJqmSymNameBuilder& builder, IJqmSymbol* symbol) {
  if (!symbol) return;
  const size_t depth = LineDepth(builder);
  char text[255];
  size_t len = 0;
  _Indent(depth);
  std::printf("%s\n", static_cast<char*>(builder));
  _Indent(depth);
  std::printf("BitOffs : %lld\n", static_cast<long long>(symbol->GetBitOffs()));
  _Indent(depth);
  std::printf("BitSize : %lld\n", static_cast<long long>(symbol->GetBitSize()));
  len = sizeof text;
  PrintText(depth, "Comment : ", SUCCEEDED(symbol->GetComment(text, len)), text);
  len = sizeof text;
  PrintText(depth, "BaseTypeName : ", SUCCEEDED(symbol->GetBaseTypeName(text, len)), text);
  _Indent(depth);
  std::printf("Flags : %llu\n", static_cast<unsigned long long>(symbol->GetFlags()));
  len = sizeof text;
  PrintText(depth, "Name : ", SUCCEEDED(symbol->GetName(text, len)), text);
  _Indent(depth);
  std::printf("JqmType : %d\n", static_cast<int>(symbol->GetType()));
  len = sizeof text;
  PrintText(depth, "TypeNamespace : ", SUCCEEDED(symbol->GetTypeNamespaceName(text, len)), text);
  _Indent(depth);
  std::printf("TypeSpec : %d\n", static_cast<int>(symbol->GetTypeSpec()));

  IJqmArrayInfo* info = nullptr;
  if (symbol->GetArrayInfo(&info) == S_OK && info) {
    WriteArrayInfo(info, depth);
    info->Release();
  }

  int value = 0;
  std::string entry;
  for (int i = 0; SUCCEEDED(symbol->GetEnumValue(i, &value, entry)); ++i) {
    _Indent(depth);
    std::printf("EnumInfo : %d%s\n", value, entry.c_str());
  }

  IJqmMethod* method = nullptr;
  for (long i = 0; SUCCEEDED(symbol->GetMethod(&method, i)) && method; ++i) {
    _Indent(depth);
    std::printf("xxxxxxxxxxxxx\n");
    _Indent(depth);
    std::printf("Method:\n");
    len = sizeof text;
    PrintText(depth, "Name : ", SUCCEEDED(method->GetName(text, len)), text);
    len = sizeof text;
    PrintText(depth, "Comment : ", SUCCEEDED(method->GetComment(text, len)), text);
    _Indent(depth);
    std::printf("RpcEnabled : %d\n", method->IsRpcEnabled() ? 1 : 0);
    IJqmMethodPara* parameter = nullptr;
    if (SUCCEEDED(method->GetRetVal(&parameter)) && parameter) {
      WriteMethodParam(parameter, depth);
      parameter->Release();
    }
    for (long p = 0; SUCCEEDED(method->GetParam(p, &parameter)) && parameter; ++p) {
      WriteMethodParam(parameter, depth);
      parameter->Release();
    }
    _Indent(depth);
    std::printf("xxxxxxxxxxxxx\n");
    method->Release();
    method = nullptr;
  }

  IJqmSymbol* iface = nullptr;
  for (long i = 0; SUCCEEDED(symbol->GetInterface(i, &iface)) && iface; ++i) {
    _Indent(depth);
    std::printf("Has Interface::\n");
    int pushed = SUCCEEDED(builder.PushText("INTERFACE")) ? 1 : 0;
    if (SUCCEEDED(builder.PushSymbol(iface))) ++pushed;
    WriteSymbol(builder, iface);
    while (pushed-- > 0) builder.PopSymbol();
    iface->Release();
    iface = nullptr;
  }

  _Indent(depth);
  std::printf("===================================\n");
}

int RecurseSyms(IJqmSymbol* symbol, CJqmSymNameBuilder& builder) {
  DumpState state;
  return RecurseSymsImpl(symbol, builder, state);
}

int Dump() {
  const char* home = std::getenv("HOME");
  std::string base = home ? home : "";
  std::string testFile = base + "/jqms/test.jqm";
  std::string typesFile = base + "/jqms/QvBaseTypes.jqm";
  IJqmBrowser* browser = NewJqmBrowser();
  if (!browser) return 0;
  (void)browser->ParseJqmFile(testFile.c_str(), typesFile.c_str());
  _GUID hash{};
  (void)browser->GetDocumentHash(hash);
  IJqmSymbol* module = browser->GetFirstModule();
  if (module) {
    if (module->GetType() == JQM_DEFTYPE_PLC_MODULE) {
      IJqmSymbol* area = nullptr;
      module->EnumItem(EID_FIRST_CHILD, &area, 0);
      while (area) {
        CJqmSymNameBuilder builder;
        RecurseSyms(area, builder);
        area->Release();
        area = nullptr;
        module->EnumItem(EID_NEXT_CHILD, &area, 0);
      }
    }
    module->Release();
  }
  browser->Release();
  std::fflush(stdout);
  return 0;
}
