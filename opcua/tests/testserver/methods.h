// The test server's methods namespace: methods answered at once, from the
// server's pool and failing ones, and file objects over files in the
// server's directory ("Transfer" writable, "ReadOnly" not).
#pragma once

#include <string>

class NodeManager;

// A node manager of the namespace "urn:QvOpcUaTestServer:Methods"; files
// live in fileDirectory.
NodeManager* createTestMethodsNodeManager(const std::string& fileDirectory);
