// Fuzz target of the MQTT receive path: arbitrary broker bytes delivered in
// pieces whose size the input chooses, to an engine of MQTT 3.1.1 or MQTT 5
// with topic aliases allowed. Every delivered message must agree with its own
// lengths; a refused stream restarts the receive state, as the client does
// when it closes the connection.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "measlib/mqtt/mqtt_client_base.h"

namespace {

using namespace QvIot;

class FuzzEngine : public CMqttClientBase {
  public:
    explicit FuzzEngine(std::uint8_t mode) {
        protocolLevel_ = (mode & 1) != 0 ? 5 : 4;
        topicAliasMaximum_ = (mode & 2) != 0 ? 8 : 0;
        maxIncomingPacketSize_ = (mode & 4) != 0 ? 0x0FFFFFFF : 4096;
    }
    std::int32_t MqttQueuePacket(MqttPacket* p) override {
        p->Release();
        return 0;
    }
    std::int32_t MqttQueueAck(MqttPacket* p) override {
        if (p->size != 4)
            std::abort();
        p->Release();
        return 0;
    }
    std::int32_t MqttMessageReceived(MqttReceivedPublish* m) override {
        const std::uint32_t n = m->PayloadLength();
        if (m->payload[n] != 0 || std::strlen(m->topic) > m->topicLength)
            std::abort();
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            sum = static_cast<std::uint8_t>(sum + m->payload[i]);
        if (m->properties != nullptr) {
            for (std::uint16_t i = 0; i < m->properties->userPropertyCount; ++i)
                sum = static_cast<std::uint8_t>(sum + std::strlen(m->properties->userProperties[i].name) +
                                                std::strlen(m->properties->userProperties[i].value));
            if (m->properties->contentType != nullptr)
                sum = static_cast<std::uint8_t>(sum + std::strlen(m->properties->contentType));
        }
        if (m->response != nullptr && m->response->responseTopic != nullptr)
            sum = static_cast<std::uint8_t>(sum + std::strlen(m->response->responseTopic));
        MqttReceivedPublish::Free(m);
        return 0;
    }
    std::int32_t MqttAutenticationReceived(MqttReceivedAuth*) override { return -1; }
    std::int32_t MqttSendRaw(const std::uint8_t*, std::uint32_t, MqttPacket* p, std::uint32_t) override {
        if (p != nullptr)
            p->Release();
        return 0;
    }
    void MqttPacketTooLarge(std::uint32_t, std::uint32_t) override {}
    void MqttInvalidPublish(std::uint32_t, std::uint32_t) override {}
    void MqttReleaseId(std::uint16_t, std::uint8_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    FuzzEngine engine(data[0]);
    const std::size_t piece = 1 + data[1] % 61;
    data += 2;
    size -= 2;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        if (engine.MqttReceive(data + at, static_cast<std::uint32_t>(n)) != 0)
            engine.MqttResetReceive();
    }
    return 0;
}
