// QvOpcUaServer: the OPC UA server of the PLC runtime. Started by the
// runtime's system service (service message queue) or, with "-c", in
// console mode until SIGINT or SIGTERM.
#include "server/core/process_entry.h"

int main(int argc, char** argv) { return QvOpcUaServerEntry::Main(argc, argv); }
