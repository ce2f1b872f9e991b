// The test server's history namespace: variables whose history a memory
// history manager keeps (raw reads with continuation points, insert, replace
// and update).
#pragma once

class NodeManager;

// A node manager of the namespace "urn:QvOpcUaTestServer:History":
//   History.Double   25 values, one a second from 2024-01-01T00:00:00Z
//                    (value i * 1.5), history readable and writable;
//   History.ReadOnly the same values, history readable only;
//   History.None     history-readable access level but no history.
NodeManager* createTestHistoryNodeManager();
