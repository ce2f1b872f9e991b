// The program's build identifier: the first 64 bits of the build id the
// linker derives from the program's content (the "GNU" build-id note).
#include "server_nodes_internal.h"

#include <elf.h>
#include <link.h>

#include <cstring>

#if !defined(ElfW)
#define ElfW(type) Elf_##type
#endif

namespace {

struct Search {
  uint64_t id = 0;
  bool found = false;
};

constexpr uint32_t kNoteGnuBuildId = 3;

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

int OnObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  // The first object is the program itself.
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    std::size_t left = ph.p_memsz;
    while (left >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) note;
      std::memcpy(&note, p, sizeof note);
      std::size_t size = sizeof note + Align4(note.n_namesz) + Align4(note.n_descsz);
      if (size > left) break;
      const char* name = reinterpret_cast<const char*>(p + sizeof note);
      if (note.n_type == kNoteGnuBuildId && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          note.n_descsz >= 8) {
        const uint8_t* desc = p + sizeof note + Align4(note.n_namesz);
        uint64_t id = 0;
        for (int b = 0; b < 8; ++b) id = (id << 8) | desc[b];
        search->id = id;
        search->found = true;
        return 1;
      }
      p += size;
      left -= size;
    }
  }
  return 1;  // only the program itself is looked at
}

}  // namespace

uint64_t KyUaBuildId() {
  static const uint64_t id = [] {
    Search search;
    dl_iterate_phdr(&OnObject, &search);
    return search.id;
  }();
  return id;
}
