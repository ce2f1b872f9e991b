// The pause before a user-name logon after failed ones; tests replace the
// sleep to see the pauses without waiting for them.
#pragma once

#include <cstdint>

using KyUaLogonSleepFn = void (*)(uint32_t ms);
// null restores the real sleep.
void KyUaSetLogonSleep(KyUaLogonSleepFn sleep);
