#include "server/core/ky_ua_serverconfig.h"

uint64_t CKyUaServerconfig::m_sMaxStructureSize = 16384;
