// All automation types of QvAtlCom.
#pragma once

#include "server/platform/atlcom/bstr.h"
#include "server/platform/atlcom/error_info.h"
#include "server/platform/atlcom/error_text.h"
#include "server/platform/atlcom/safearray.h"
#include "server/platform/atlcom/types.h"
#include "server/platform/atlcom/variant.h"
