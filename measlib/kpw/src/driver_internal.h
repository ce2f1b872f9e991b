// System calls of the platform driver interface, replaceable for tests (the
// driver device exists only on a runtime system).
#pragma once

#include <sys/types.h>

namespace QvVrl {

struct PalSyscalls {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    int (*ioctl)(int fd, unsigned long request, void* argument);
};

// Replaces the system calls; null restores the real ones.
void SetPalSyscalls(const PalSyscalls* calls);

}  // namespace QvVrl
