// The whole Win32-style OS layer.
#pragma once

#include "server/platform/os_file.h"
#include "server/platform/os_sync.h"
#include "server/platform/os_thread.h"
#include "server/platform/os_time.h"
