// Helpers shared by the description-reader tests: fixture paths, a scratch
// directory, trace capture and small wrappers around the buffer interfaces.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/descriptions/jqm_interfaces.h"
#include "server/platform/platform_settings.h"

namespace qvtest {

inline std::string DataPath(const std::string& name) { return std::string(QV_DESCRIPTIONS_TEST_DATA) + "/" + name; }

// A private scratch directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvdescr.XXXXXX";
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

// Collects the platform trace while it lives.
class TraceCapture {
 public:
  TraceCapture() {
    Lines().clear();
    QvPlatform::SetTraceSink(&TraceCapture::Sink);
  }
  ~TraceCapture() { QvPlatform::SetTraceSink(nullptr); }
  std::vector<std::pair<int, std::string>> lines() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines();
  }
  bool Contains(const std::string& text) {
    for (const auto& [level, line] : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<int, std::string>>& Lines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
  }
  static void Sink(int level, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().emplace_back(level, text ? text : "");
  }
};

// Holds one reference of a reader object and releases it.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** out() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Text getters of the reader as plain strings ("<error>" on failure).
template <class T>
std::string Name(T* object) {
  char buffer[1024] = {};
  size_t len = sizeof buffer;
  return object && object->GetName(buffer, len) >= 0 ? std::string(buffer) : std::string("<error>");
}

inline std::string TypeName(IJqmSymbol* symbol) {
  char buffer[1024] = {};
  size_t len = sizeof buffer;
  return symbol && symbol->GetTypeName(buffer, len) >= 0 ? std::string(buffer) : std::string("<error>");
}

// The children of symbol (EID_FIRST_CHILD, then EID_NEXT_CHILD until the end;
// failed children are skipped). Stops after limit answers.
inline std::vector<Ref<IJqmSymbol>> Children(IJqmSymbol* symbol, unsigned int flags = 0, int limit = 10000) {
  std::vector<Ref<IJqmSymbol>> children;
  IJqmSymbol* child = nullptr;
  QvAtlCom::HRESULT hr = symbol->EnumItem(EID_FIRST_CHILD, &child, flags);
  for (int i = 0; i < limit && hr != JQM_E_NO_MORE_ITEMS; ++i) {
    if (child) children.emplace_back(child);
    child = nullptr;
    hr = symbol->EnumItem(EID_NEXT_CHILD, &child, flags);
  }
  if (child) child->Release();
  return children;
}

}  // namespace qvtest
