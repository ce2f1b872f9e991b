// The public MQTT options record of the stream exports as the library's
// MQTT connection settings.
#pragma once

#include "QvQuantix.h"
#include "measlib/model/mqtt_config.h"

namespace QvMeasSrv {

// Starts from the MqttConfig defaults and copies every field of the record;
// a null text becomes the empty text (the TLS version included).
MqttConfig IotOptionsToMqttConfig(const QvQuantix_IotOptions& options);

}  // namespace QvMeasSrv
