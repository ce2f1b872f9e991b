// Everything of the platform's crypto layer: security policies, primitives,
// keys, certificates, the PKI store, user-token protection and the stack's
// C PKI provider.
#pragma once

#include "opcua/crypto/opcua_pkiprovider.h"
#include "opcua/crypto/uacryptoprimitives.h"
#include "opcua/crypto/uapkicertificate.h"
#include "opcua/crypto/uapkikey.h"
#include "opcua/crypto/uapkistore.h"
#include "opcua/crypto/uasecuritypolicy.h"
#include "opcua/crypto/uausertokencrypto.h"
