/*
 * Checks a user's password against PAM or a directory server, and adds, deletes and re-passwords
 * local accounts. A logon without a domain goes through PAM; one with a domain becomes a SASL bind
 * over LDAP, with client libraries loaded on first use. Accounts are created and deleted by
 * running an external tool, while a password change hashes the text here and rewrites the shadow
 * file under a lock. Calls work on a copy of the shared settings, so a change reaches later calls
 * and not a step that already has its copy. Directory binds are counted, because restarting SASL
 * has to wait until the count is zero.
 */
#include "server/platform/user_authenticator.h"

#include <crypt.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <ldap.h>
#include <sasl/sasl.h>
#include <shadow.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "server/platform/os_thread.h"
#include "server/platform/platform_settings.h"

namespace {

// Lower case, upper case and the digits 1 to 9; there is no 0, which gives 26 + 26 + 9 = 61
// characters. generateSalt derives its rejection limit from this size.
constexpr char kSaltAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";
constexpr size_t kSaltAlphabetSize = sizeof kSaltAlphabet - 1;  // 61
static_assert(kSaltAlphabetSize == 61, "salt alphabet");

// Guards g_settings, which holds strings and so must not be copied while another thread assigns
// it.
std::mutex g_settingsMutex;
UserAuthenticator::Settings g_settings;

// The SASL library is re-initialised after a successful bind, which affects
// the whole process: it happens only while no bind is under way. The gate is
// held for that and for counting, never across a bind.
std::mutex g_saslGate;
// Both variables are read and written only with g_saslGate held. g_saslRestartDue remembers a
// successful bind until the last bind under way has ended.
int g_bindsUnderWay = 0;
bool g_saslRestartDue = false;

// The directory client (OpenLDAP and SASL, with the TLS stack they bring)
// is loaded when the first directory logon needs it, not at every start of
// a server that may have no directory users.
struct DirectoryClient {
  // decltype takes each pointer's type from the library headers without calling or linking the
  // function, so a signature here cannot drift from its declaration.
  decltype(&::ldap_initialize) initialize = nullptr;
  decltype(&::ldap_err2string) err2string = nullptr;
  decltype(&::ldap_set_option) setOption = nullptr;
  decltype(&::ldap_unbind_ext_s) unbind = nullptr;
  decltype(&::ldap_sasl_interactive_bind_s) saslBind = nullptr;
  decltype(&::sasl_done) saslDone = nullptr;
  decltype(&::sasl_client_init) saslClientInit = nullptr;
};

// Looks up one function and stores it with the type of the field it is given. False means the name
// was not found, and out is then null.
template <class F>
bool LoadSymbol(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

// Null when the libraries cannot be loaded (said once on standard output).
const DirectoryClient* Directory() {
  // The static initialiser runs once, even when several threads arrive together, and its outcome
  // stays for the life of the process. A failed load is therefore not tried again, and the message
  // is printed only once. The libraries are not closed, since the stored pointers lead into them.
  static const DirectoryClient* const client = []() -> const DirectoryClient* {
    static DirectoryClient c;
    void* ldap = dlopen(QV_LDAP_SONAME, RTLD_NOW | RTLD_GLOBAL);
    void* sasl = ldap ? dlopen(QV_SASL_SONAME, RTLD_NOW | RTLD_GLOBAL) : nullptr;
    if (!ldap || !sasl || !LoadSymbol(ldap, "ldap_initialize", c.initialize) ||
        !LoadSymbol(ldap, "ldap_err2string", c.err2string) || !LoadSymbol(ldap, "ldap_set_option", c.setOption) ||
        !LoadSymbol(ldap, "ldap_unbind_ext_s", c.unbind) ||
        !LoadSymbol(ldap, "ldap_sasl_interactive_bind_s", c.saslBind) || !LoadSymbol(sasl, "sasl_done", c.saslDone) ||
        !LoadSymbol(sasl, "sasl_client_init", c.saslClientInit)) {
      // dlerror describes the latest failed dlopen or dlsym, and may return null, which printf
      // must not be given for %s.
      const char* error = dlerror();
      std::printf("The directory client libraries (%s, %s) cannot be loaded: %s\n", QV_LDAP_SONAME, QV_SASL_SONAME,
                  error ? error : "a function is missing");
      return nullptr;
    }
    return &c;
  }();
  return client;
}

// Must come before the LDAP handle is created, and be matched by exactly one BindEnds on every way
// out of ldap_authentication. A missed BindEnds would keep the count above zero and put off the
// SASL restart for good.
void BindStarts() {
  std::lock_guard<std::mutex> lock(g_saslGate);
  ++g_bindsUnderWay;
}

// Call it after the handle has been unbound, as the restart tears down SASL state the handle may
// use. Example: binds A and B run together; A succeeds, the count falls from 2 to 1 and the
// restart is only marked due; B then fails, the count reaches 0 and the restart happens. A new
// bind waits in BindStarts meanwhile, because the gate is held throughout.
void BindEnds(bool succeeded) {
  std::lock_guard<std::mutex> lock(g_saslGate);
  --g_bindsUnderWay;
  if (succeeded) g_saslRestartDue = true;
  if (g_bindsUnderWay == 0 && g_saslRestartDue) {
    // Not null here: a bind is counted only after Directory() has returned a client.
    const DirectoryClient* directory = Directory();
    directory->saslDone();
    directory->saslClientInit(nullptr);
    g_saslRestartDue = false;
  }
}

// Has the exact signature the bind expects of its callback, and passes on to the member function,
// which takes the handle as a plain pointer.
int InteractProc(LDAP* ld, unsigned flags, void* credentials, void* items) {
  return UserAuthenticator::SaslInteract(ld, flags, credentials, items);
}

// The password-file lock: the system's own for the system's shadow file, a
// lock file beside any other copy.
class PasswordFileLock {
 public:
  // The caller must check locked(), since a constructor that fails to get the lock still
  // completes. For a copy, flock waits without a deadline until the other holder lets go.
  explicit PasswordFileLock(const std::string& shadow) {
    if (shadow == "/etc/shadow") {
      system_ = true;
      locked_ = lckpwdf() == 0;
    } else {
      fd_ = open((shadow + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      locked_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
    }
  }
  // Closing the descriptor also releases the flock. The lock file itself stays on disk, so that
  // later callers lock the same file.
  ~PasswordFileLock() {
    if (system_ && locked_) ulckpwdf();
    if (fd_ >= 0) close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  bool system_ = false;
  bool locked_ = false;
  int fd_ = -1;
};

// Keeps empty fields, so that joining the parts with colons gives back the same line: "a::b"
// becomes "a", "" and "b". An empty line yields one empty field, so the result is never empty.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t colon = line.find(':', start);
    // At the last field colon is npos; the count is then larger than what is left, and substr
    // stops at the end of the line.
    fields.push_back(line.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return fields;
}

// Appends to out, so the caller passes an empty string. The status is taken from the open
// descriptor and thus describes the very file that is read, even if the path is replaced
// meanwhile. After a failure out may hold part of the text.
bool ReadWholeFile(const std::string& path, std::string& out, struct stat* st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fstat(fd, st) == 0;
  char buf[4096];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

// Writes the text to a new file beside path and moves it over path, keeping
// the old file's owner and permissions.
bool ReplaceFile(const std::string& path, const std::string& text, const struct stat& like) {
  std::string tmp = path + ".qvtmp.XXXXXX";
  // mkostemp writes the chosen name over the six X characters in tmp, which is why it needs the
  // writable buffer; the later rename and unlink use that name.
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, like.st_mode & 07777) == 0;
  if (ok && (like.st_uid != geteuid() || like.st_gid != getegid())) ok = fchown(fd, like.st_uid, like.st_gid) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // write may take only part of the text, so done moves on by what was accepted. A result of
    // zero counts as a failure, otherwise the loop could spin.
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that a crash does not leave the real name pointing
  // at a file whose contents never reached the disk. Readers see either the old file or the new
  // one, as the temporary file is in the same directory.
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

void UserAuthenticator::SetSettings(const Settings& settings) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_settings = settings;
}

UserAuthenticator::Settings UserAuthenticator::GetSettings() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_settings;
}

// ---- running the account tool ----

UserCommandResult UserAuthenticator::executeSecure(const std::vector<std::string>& args) {
  // Runs args[0] with the given arguments and an empty environment, without a shell or a PATH
  // search, so args[0] must be a path. Only standard error is collected. exitCode is -1 when no
  // pipe can be made, errno when fork fails, the tool's own code when it exits, and the raw wait
  // status when a signal ends it.
  UserCommandResult result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.exitCode = -1;
    return result;
  }
  // Built before the fork: in a process with several threads the child should not allocate memory,
  // as another thread may have held the allocator's lock.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {nullptr};

  // The child's status must not be collected by the process-wide reaper.
  OsUserBlockRemoveProcessZombies();
  pid_t pid = fork();
  if (pid < 0) {
    // errno is saved before the calls below can change it.
    result.exitCode = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    OsUserUnblockRemoveProcessZombies();
    return result;
  }
  if (pid == 0) {
    dup2(pipeFds[1], STDERR_FILENO);  // dup2 clears close-on-exec on the copy
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (args.empty()) _exit(1);
    int rc = execve(argv[0], argv.data(), envp);
    // Reached only when execve fails; its -1 arrives at the parent as exit code 255.
    _exit(rc);
  }
  // The parent must drop its own write end, or the read loop would never see the end of the
  // output.
  close(pipeFds[1]);
  char buf[4096];
  for (;;) {
    // The pipe is drained before waitpid; a child that fills the pipe would otherwise block while
    // the parent waits for it to exit.
    ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.errorOutput.append(buf, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  OsUserUnblockRemoveProcessZombies();
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : status;
  return result;
}

UserCommandResult UserAuthenticator::executeSecure(const char* program, ...) {
  // The argument list must end with a null const char pointer, which stops the loop. A null
  // program gives an empty list, and the child then exits with 1.
  std::vector<std::string> args;
  if (program) {
    args.emplace_back(program);
    va_list ap;
    va_start(ap, program);
    while (const char* a = va_arg(ap, const char*)) args.emplace_back(a);
    va_end(ap);
  }
  return executeSecure(args);
}

UserCommandResult UserAuthenticator::user_add(const std::string& user) {
  const Settings s = GetSettings();
#if defined(__FreeBSD__)
  return executeSecure({s.accountTool, "user", "add", "-m", "-n", user, "-d", "", "-b", "", "-s", "/bin/nologin"});
#else
  // The "--" ends the options, so a user name that starts with a dash is still taken as a name.
  return executeSecure({s.addTool, "-m", "-s", s.shell, "--", user});
#endif
}

UserCommandResult UserAuthenticator::user_del(const std::string& user) {
  const Settings s = GetSettings();
#if defined(__FreeBSD__)
  return executeSecure({s.accountTool, "user", "del", user});
#else
  return executeSecure({s.deleteTool, "--", user});
#endif
}

// ---- passwords ----

std::string UserAuthenticator::generateSalt() {
  // Returns 16 characters, or an empty string when the system gives no random bytes;
  // user_setPassword checks the length for that reason.
  std::string salt;
  // Rejection sampling keeps every character equally likely.
  constexpr unsigned kLimit = 256 - (256 % kSaltAlphabetSize);
  // kLimit is 256 - 12 = 244, four full rounds of 61. Byte 243 gives index 60, the last character,
  // while 244 to 255 are dropped, as they would favour the first twelve. A batch may therefore
  // fall short, and the loop draws another.
  while (salt.size() < 16) {
    unsigned char bytes[32];
    ssize_t n = getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    for (ssize_t i = 0; i < n && salt.size() < 16; ++i)
      if (bytes[i] < kLimit) salt += kSaltAlphabet[bytes[i] % kSaltAlphabetSize];
  }
  return salt;
}

bool UserAuthenticator::user_setPassword(const std::string& user, const std::string& password) {
  // The account must be listed in the passwd file; otherwise nothing is hashed or written.
  const Settings s = GetSettings();
  FILE* f = std::fopen(s.passwdFile.c_str(), "re");
  if (!f) return false;
  passwd found{};
  std::string name, dir, shell, gecos;
  bool known = false;
  passwd record{};
  passwd* p = nullptr;
  std::vector<char> buffer(16384);
  // Stops at the end of the file and also on an error, such as an entry longer than the buffer;
  // either way the user counts as unknown unless already found.
  while (fgetpwent_r(f, &record, buffer.data(), buffer.size(), &p) == 0 && p) {
    if (user == p->pw_name) {
      name = p->pw_name;
      dir = p->pw_dir ? p->pw_dir : "";
      shell = p->pw_shell ? p->pw_shell : "";
      gecos = p->pw_gecos ? p->pw_gecos : "";
      found.pw_uid = p->pw_uid;
      found.pw_gid = p->pw_gid;
      known = true;
      break;
    }
  }
  std::fclose(f);
  if (!known) return false;

  const std::string salt = generateSalt();
  if (salt.size() != 16) return false;
  // The $6$ prefix selects SHA-512 crypt, and the salt follows it.
  const std::string setting = "$6$" + salt;
  crypt_data data{};
  char* hash = crypt_rn(password.c_str(), setting.c_str(), &data, sizeof data);
  if (!hash || hash[0] == '*') {
    explicit_bzero(&data, sizeof data);
    return false;
  }
  // hash points into data, so it is copied before data, which also holds working state from the
  // password, is wiped.
  std::string hashed = hash;
  explicit_bzero(&data, sizeof data);

  found.pw_name = name.data();
  found.pw_passwd = hashed.data();
  found.pw_dir = dir.data();
  found.pw_shell = shell.data();
  found.pw_gecos = gecos.data();
  return updatePasswordDataBase(found, user);
}

bool UserAuthenticator::updatePasswordDataBase(const passwd& entry, const std::string& user) {
  // Of the entry only pw_passwd is used; the line to change is found by the user argument.
  if (!entry.pw_passwd || user.empty()) return false;
  const Settings s = GetSettings();
  // Held until the function returns, so that reading, changing and replacing form one step.
  // Without it, two writers could start from the same text and the later one would undo the
  // other's change.
  PasswordFileLock lock(s.shadowFile);
  if (!lock.locked()) return false;

  std::string text;
  struct stat st;
  if (!ReadWholeFile(s.shadowFile, text, &st)) return false;
  timespec now;
  QvPlatform::WallClockNow(&now);
  // Shadow dates count whole days since 1 January 1970: 864000 seconds become "10".
  const std::string today = std::to_string(now.tv_sec / 86400);

  std::string out;
  bool replaced = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    std::vector<std::string> fields = SplitFields(line);
    // Only the first line whose name matches exactly is changed: on day 10, "bob:old:5:0" becomes
    // "bob:new:10:0". Other lines are copied as they are, and a missing final newline stays
    // missing.
    if (!replaced && fields.size() >= 2 && fields[0] == user) {
      fields[1] = entry.pw_passwd;
      if (fields.size() >= 3) fields[2] = today;  // date of the last change
      line.clear();
      for (size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
      replaced = true;
    }
    out += line;
    if (end != std::string::npos) out += '\n';
  }
  // When no line matched, the file is not touched and the result is false.
  bool ok = replaced && ReplaceFile(s.shadowFile, out, st);
  explicit_bzero(out.data(), out.size());
  explicit_bzero(text.data(), text.size());
  return ok;
}

// ---- logon ----

int UserAuthenticator::PamConversation(int count, const pam_message** messages, pam_response** responses,
                                       void* appData) {
  // Answers one message per call. Only a prompt with hidden input receives the password; other
  // styles get an empty response. The memory comes from calloc and strdup because PAM releases it
  // with free.
  if (count != 1 || !messages || !responses) return PAM_CONV_ERR;
  auto* response = static_cast<pam_response*>(std::calloc(1, sizeof(pam_response)));
  if (!response) return PAM_BUF_ERR;
  response->resp_retcode = 0;
  response->resp = nullptr;
  if (messages[0]->msg_style == PAM_PROMPT_ECHO_OFF && appData) {
    response->resp = strdup(static_cast<const char*>(appData));
    if (!response->resp) {
      std::free(response);
      return PAM_BUF_ERR;
    }
  }
  *responses = response;
  return PAM_SUCCESS;
}

int UserAuthenticator::pam_authentication(const std::string& user, const std::string& password) {
  const Settings s = GetSettings();
  // PAM keeps a pointer to this buffer through the conversation, so it must stay unchanged until
  // pam_end and is wiped only afterwards.
  std::string secret = password;  // the conversation's own copy
  pam_conv conversation{PamConversation, secret.data()};
  pam_handle_t* handle = nullptr;
  int rc = pam_start(s.pamService.c_str(), user.c_str(), &conversation, &handle);
  if (rc != PAM_SUCCESS) {
    explicit_bzero(secret.data(), secret.size());
    return rc;
  }
  int result = pam_authenticate(handle, PAM_SILENT);
  pam_end(handle, 0);
  explicit_bzero(secret.data(), secret.size());
  return result;
}

std::string UserAuthenticator::LdapAddress(const std::string& domain) {
  return domain.rfind("ldap://", 0) == 0 ? domain : "ldap://" + domain;
}

int UserAuthenticator::SaslInteract(void* ldap, unsigned, void* credentials, void* items) {
  if (!ldap) return LDAP_PARAM_ERROR;
  auto* creds = static_cast<SaslCredentials*>(credentials);
  // SASL passes a list of questions that ends with SASL_CB_LIST_END, and each answer is written
  // into its item. The answers are borrowed pointers, so the strings behind creds must live until
  // the bind returns.
  for (auto* item = static_cast<sasl_interact_t*>(items); item && item->id != SASL_CB_LIST_END; ++item) {
    const char* answer = nullptr;
    switch (item->id) {
      case SASL_CB_USER:
      case SASL_CB_AUTHNAME: answer = creds ? creds->user : nullptr; break;
      case SASL_CB_PASS: answer = creds ? creds->password : nullptr; break;
      case SASL_CB_GETREALM: answer = ""; break;
      default:
        answer = static_cast<const char*>(item->defresult);
        std::printf("my_sasl_interact asked for unknown %ld\n", static_cast<long>(item->id));
        break;
    }
    // A missing answer turns into an empty one, since strlen cannot take null.
    if (!answer) answer = "";
    item->result = answer;
    item->len = static_cast<unsigned>(std::strlen(answer));
  }
  return LDAP_SUCCESS;
}

int UserAuthenticator::ldap_authentication(const std::string& domain, const std::string& user,
                                           const std::string& password) {
  const std::string address = LdapAddress(domain);
  const uint32_t timeoutMs = GetSettings().directoryTimeoutMs;
  const DirectoryClient* directory = Directory();
  if (!directory) return LDAP_NOT_SUPPORTED;
  BindStarts();
  LDAP* ld = nullptr;
  // This only prepares the handle; the connection is made by the first operation, so a directory
  // that is down shows up as an error of the bind.
  int rc = directory->initialize(&ld, address.c_str());
  if (rc != LDAP_SUCCESS) {
    std::printf("ldap_initialize: %s\n", directory->err2string(rc));
    BindEnds(false);
    return rc;
  }
  int version = LDAP_VERSION3;
  // A directory that accepts the connection and never answers must not hold
  // the logon: the connection and every answer have a deadline.
  timeval timeout{static_cast<time_t>(timeoutMs / 1000), static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  if (directory->setOption(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      directory->setOption(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout) != LDAP_OPT_SUCCESS ||
      directory->setOption(ld, LDAP_OPT_TIMEOUT, &timeout) != LDAP_OPT_SUCCESS) {
    directory->unbind(ld, nullptr, nullptr);
    BindEnds(false);
    return -1;
  }
  std::string userCopy = user;
  std::string passwordCopy = password;
  SaslCredentials creds{userCopy.c_str(), passwordCopy.c_str()};
  rc = directory->saslBind(ld, nullptr, "DIGEST-MD5", nullptr, nullptr, LDAP_SASL_QUIET, InteractProc, &creds);
  // The bind is synchronous, so the callback no longer needs the password and the copy is wiped
  // before the result is looked at.
  explicit_bzero(passwordCopy.data(), passwordCopy.size());
  if (rc != LDAP_SUCCESS) {
    directory->unbind(ld, nullptr, nullptr);
    BindEnds(false);
    return rc;
  }
  // A successful logon returns the result of the unbind, which is LDAP_SUCCESS when the handle
  // closes normally.
  int unbind = directory->unbind(ld, nullptr, nullptr);
  BindEnds(true);
  return unbind;
}

int UserAuthenticator::authenticate_user(const std::string& domain, const std::string& user,
                                         const std::string& password) {
  // Zero means accepted on both paths. Other values are PAM codes or LDAP codes depending on the
  // path, so the same number can mean different things.
  if (!domain.empty()) return ldap_authentication(domain, user, password);
  return pam_authentication(user, password);
}
