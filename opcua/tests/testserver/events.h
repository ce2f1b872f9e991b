// The test server's events namespace ("urn:QvOpcUaTestServer:Events"): the
// folder "Plant", an event notifier below the Server object; writing the
// String "Plant.Message" fires an event of BaseEventType with that message
// from the folder; writing the Double "Plant.Level" drives the limit alarm
// "Plant.LevelHigh" (active above 80, severity 700).
#pragma once

class NodeManager;

NodeManager* createTestEventsNodeManager();
