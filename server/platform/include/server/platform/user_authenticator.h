// Operating-system users: logon through PAM or a directory server (LDAP with
// SASL DIGEST-MD5), and the local account administration behind the server's
// users of kind "OS" (creating and deleting accounts with the system's account
// tool, setting passwords as SHA-512 crypt hashes in the password database).
//
// Passwords never reach a command line, an environment or a log: the account
// tool gets the account name only, and the hash is written straight into the
// password database.
#pragma once

#include <pwd.h>
#include <security/pam_appl.h>

#include <cstdint>
#include <string>
#include <vector>

// Result of running the account tool: its exit code (-1 when the pipe cannot
// be made, the error number when the child cannot be started, the raw wait
// status when it was ended by a signal) and what it wrote to its error output.
struct UserCommandResult {
  int32_t exitCode = 0;
  std::string errorOutput;
};

class UserAuthenticator {
 public:
  // Tools and files; settable so that tests work on scratch copies and never
  // on the machine's user database.
  struct Settings {
#if defined(__FreeBSD__)
    std::string accountTool = "/usr/sbin/pw";  // "user add|del ..."
#else
    std::string addTool = "/usr/sbin/useradd";
    std::string deleteTool = "/usr/sbin/userdel";
    std::string shell = "/usr/sbin/nologin";
#endif
    std::string passwdFile = "/etc/passwd";
    std::string shadowFile = "/etc/shadow";
    std::string pamService = "sudo";
    // The longest a directory logon waits for the connection and then for
    // each answer of the directory server; a logon that times out is refused.
    uint32_t directoryTimeoutMs = kDefaultDirectoryTimeoutMs;
  };
  static constexpr uint32_t kDefaultDirectoryTimeoutMs = 5000;
  static void SetSettings(const Settings& settings);
  static Settings GetSettings();

  // 0 when the user is authenticated, else the PAM or LDAP code (or -1). A
  // non-empty domain selects the directory server, an empty one PAM.
  // Directory logons run side by side: none waits for another's bind, and
  // each waits at most the directory time-out for the connection and for
  // each answer (LDAP_TIMEOUT or LDAP_SERVER_DOWN when it passes).
  static int authenticate_user(const std::string& domain, const std::string& user, const std::string& password);
  static int ldap_authentication(const std::string& domain, const std::string& user, const std::string& password);
  static int pam_authentication(const std::string& user, const std::string& password);

  static UserCommandResult user_add(const std::string& user);
  static UserCommandResult user_del(const std::string& user);
  // Runs a program (the first text, a path; no search) with the texts as its
  // argument vector and an empty environment, capturing its error output.
  static UserCommandResult executeSecure(const std::vector<std::string>& args);
  static UserCommandResult executeSecure(const char* program, ...);

  // 16 characters drawn uniformly from the 61 letters and digits a-z, A-Z, 1-9.
  static std::string generateSalt();
  // False when the account is unknown, hashing fails or the database cannot be
  // written.
  static bool user_setPassword(const std::string& user, const std::string& password);
  static bool updatePasswordDataBase(const passwd& entry, const std::string& user);

  // Pieces of the logon roads, exposed for tests.
  static int PamConversation(int count, const pam_message** messages, pam_response** responses, void* appData);
  static std::string LdapAddress(const std::string& domain);
  struct SaslCredentials {
    const char* user;
    const char* password;
  };
  // The SASL interaction procedure (items of type sasl_interact_t).
  static int SaslInteract(void* ldap, unsigned flags, void* credentials, void* items);
};
