// Logon name splitting, reached directly by the tests.
#pragma once

#include <string>

// DOMAIN\user and user@domain give a domain; any other name (also one with
// both separators, or starting with either) is the user with an empty domain.
void SplitLogonName(const std::string& full, std::string& domain, std::string& user);
