// The resolution of the configuration base directory from the program's
// directory and the program-data directory (the two places a location file
// or a server configuration may be).
#pragma once

#include <string>

std::string KyUaResolveConfigBaseDir(const std::string& programDir, std::string programDataDir);
