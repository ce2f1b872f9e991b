// The namespaces this folder owns.
#pragma once

namespace KyUaAdmin {

// The configuration namespace (files, certificates, server and runtime control).
inline constexpr const char* kConfigNamespaceUri = "urn:KyrmontAutomation:Ua:ServerConfig";
// The first-boot namespace (creation of the first user).
inline constexpr const char* kTofuNamespaceUri = "urn:KyrmontAutomation:Ua:FirstBoot";

}  // namespace KyUaAdmin
