#include "server/platform/os_users.h"

#include "os_users_internal.h"
#include "server/platform/user_authenticator.h"

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The account tool's complaint as a result code. The FreeBSD tool's wording
// first, then the Linux tools' (useradd) wording for the same cases.
uint8_t ClassifyToolError(const std::string& err) {
  if (err.empty()) return kCreateUserToolFailed;
  if (Contains(err, "pw: you must be root") || Contains(err, "useradd: Permission denied"))
    return kCreateUserNotPermitted;
  if ((Contains(err, "pw: invalid character") && Contains(err, "in userid/group name")) ||
      Contains(err, "useradd: invalid user name"))
    return kCreateUserInvalidName;
  if ((Contains(err, "pw: login name") && Contains(err, "already exists")) ||
      (Contains(err, "useradd: user '") && Contains(err, "already exists")))
    return kCreateUserExists;
  return kCreateUserToolFailed;
}

}  // namespace

uint8_t CreateOsUser(std::string name, std::string password) {
  if (name.empty()) return kCreateUserInvalidName;
  if (Contains(name, "@") || Contains(name, "\\")) return kCreateUserDomainName;
  UserCommandResult added = UserAuthenticator::user_add(name);
  if (added.exitCode == 0) {
    if (!UserAuthenticator::user_setPassword(name, password)) {
      UserAuthenticator::user_del(name);
      return kCreateUserPasswordFailed;
    }
    return kCreateUserOk;
  }
  return ClassifyToolError(added.errorOutput);
}

void SplitLogonName(const std::string& full, std::string& domain, std::string& user) {
  const size_t backslash = full.find('\\');
  const size_t at = full.find('@');
  domain.clear();
  user = full;
  if (at == std::string::npos && backslash != std::string::npos && backslash != 0) {
    domain = full.substr(0, backslash);
    user = full.substr(backslash + 1);
  } else if (backslash == std::string::npos && at != std::string::npos && at != 0) {
    user = full.substr(0, at);
    domain = full.substr(at + 1);
  }
}

bool IsSafeDirectoryLogonName(const std::string& name) {
  std::string domain, user;
  SplitLogonName(name, domain, user);
  return domain.empty() || user.find_first_of(std::string("*()\\\0", 5)) == std::string::npos;
}

bool logonOSUser(const char* name, const char* password) {
  if (!name || !password) return false;
  std::string domain;
  std::string user;
  SplitLogonName(name, domain, user);
  return UserAuthenticator::authenticate_user(domain, user, password) == 0;
}
