// The server's users of kind "OS": creating an operating-system account with a
// password, and checking a user name and password.
#pragma once

#include <cstdint>
#include <string>

// Results of CreateOsUser.
enum CreateUserResult : uint8_t {
  kCreateUserOk = 0,
  kCreateUserToolFailed = 1,
  kCreateUserExists = 2,
  kCreateUserNotPermitted = 3,
  kCreateUserPasswordFailed = 5,  // the account was deleted again
  kCreateUserInvalidName = 6,
  kCreateUserDomainName = 7,  // the name contains "@" or "\"
};

// Creates the account and sets its password; never leaves an account without
// the requested password.
uint8_t CreateOsUser(std::string name, std::string password);
// True when the operating system (or, for DOMAIN\user and user@domain, the
// directory server) accepts the pair.
bool logonOSUser(const char* name, const char* password);
// False for a name that goes to the directory server (DOMAIN\user or
// user@domain) whose user part holds a character with a meaning in directory
// search filters ("*", "(", ")", "\\" or NUL): a directory that maps logon
// names to entries by a search would take such a name as a pattern and could
// log it on as another account.
bool IsSafeDirectoryLogonName(const std::string& name);
