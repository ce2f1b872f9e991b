// Process-wide set-up of the platform, once per server pass.
#pragma once

class UaPlatformLayer {
 public:
  // Prepares the platform (sockets ignore SIGPIPE, the type registry is
  // loaded). Returns 0 on success. Calls nest: each init needs a cleanup.
  static int init();
  static void cleanup();
  static bool isInitialized();
};
