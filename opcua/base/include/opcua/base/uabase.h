// All value classes and helpers of the platform's base layer.
#pragma once

#include "opcua/base/uaarraytemplates.h"
#include "opcua/base/uadatavalue.h"
#include "opcua/base/uadatetime.h"
#include "opcua/base/uadir.h"
#include "opcua/base/uaextensionobject.h"
#include "opcua/base/uamutex.h"
#include "opcua/base/uanodeid.h"
#include "opcua/base/uanumericrange.h"
#include "opcua/base/uaplatformlayer.h"
#include "opcua/base/uastatus.h"
#include "opcua/base/uastring.h"
#include "opcua/base/uathreadpool.h"
#include "opcua/base/uatrace.h"
#include "opcua/base/uavariant.h"
#include "opcua/stack/opcua_identifiers.h"
#include "opcua/stack/opcua_types.h"
