// The server-wide nodes: properties below the Server object's VendorServerInfo
// that tell clients the hosting platform, the runtime's VRL net id and KPW
// routes, the runtime's version and the server's build identifier, with the
// data types they need. After them the start-up notification goes out.
#pragma once

class ServerManager;
class UaNode;

// Creates the nodes for the running server and tells the registered
// receivers that start-up is complete (unless a node it needs could not be
// added). Returns the VendorServerInfo node with the reference the look-up
// took (null when it was not found); the caller releases it when the pass ends.
UaNode* KyUaCreateServerWideNodes(ServerManager* serverManager);
