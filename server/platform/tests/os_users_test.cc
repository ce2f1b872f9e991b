#include <crypt.h>
#include <gtest/gtest.h>
#include <sasl/sasl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os_users_internal.h"
#include "server/platform/os_users.h"
#include "server/platform/user_authenticator.h"
#include "test_support.h"

namespace {

// Scratch password files and account tools; the machine's user database is
// never touched.
class OsUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    passwd_ = dir_ / "passwd";
    shadow_ = dir_ / "shadow";
    qvtest::WriteFile(passwd_, "root:x:0:0:root:/root:/bin/sh\n");
    qvtest::WriteFile(shadow_, "root:*:19000:0:99999:7:::\n");
    chmod(shadow_.c_str(), 0640);
    UserAuthenticator::Settings s;
    s.addTool = Tool("add", "exit 99");
    s.deleteTool = Tool("del", "exit 0");
    s.passwdFile = passwd_;
    s.shadowFile = shadow_;
    UserAuthenticator::SetSettings(s);
  }
  void TearDown() override { UserAuthenticator::SetSettings(UserAuthenticator::Settings{}); }

  // A tool script that records its arguments (one per line) and runs body.
  std::string Tool(const std::string& name, const std::string& body) {
    std::string path = dir_ / (name + ".sh");
    qvtest::WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (dir_ / (name + ".args")) + "\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  void UseAddTool(const std::string& body) {
    UserAuthenticator::Settings s = UserAuthenticator::GetSettings();
    s.addTool = Tool("add", body);
    UserAuthenticator::SetSettings(s);
  }
  // The add tool appends the account to the scratch files, as the real one would.
  std::string AddsAccount() const {
    return "for n; do u=$n; done\n"
           "printf '%s:x:1001:1001::/home/%s:/usr/sbin/nologin\\n' \"$u\" \"$u\" >> " +
           passwd_ + "\nprintf '%s:!:19000:0:99999:7:::\\n' \"$u\" >> " + shadow_ + "\nexit 0";
  }
  std::string ArgsOf(const std::string& tool) { return qvtest::ReadFile(dir_ / (tool + ".args")); }
  bool Ran(const std::string& tool) { return access((dir_ / (tool + ".args")).c_str(), F_OK) == 0; }

  qvtest::TempDir dir_;
  std::string passwd_, shadow_;
};

std::string ShadowHash(const std::string& shadow, const std::string& user) {
  std::string text = qvtest::ReadFile(shadow);
  size_t at = text.find("\n" + user + ":");
  if (at == std::string::npos) return {};
  at += user.size() + 2;
  return text.substr(at, text.find(':', at) - at);
}

}  // namespace

TEST_F(OsUserTest, CreatesAccountAndSetsPasswordHash) {
  UseAddTool(AddsAccount());
  EXPECT_EQ(CreateOsUser("alice", "s3cret pass"), kCreateUserOk);
  // The tool never sees the password.
  EXPECT_EQ(ArgsOf("add"), "-m\n-s\n/usr/sbin/nologin\n--\nalice\n");
  EXPECT_EQ(ArgsOf("add").find("s3cret"), std::string::npos);
  std::string hash = ShadowHash(shadow_, "alice");
  ASSERT_EQ(hash.rfind("$6$", 0), 0u) << hash;
  EXPECT_EQ(hash.find('$', 3), 19u);  // 16-character salt
  crypt_data data{};
  EXPECT_STREQ(crypt_rn("s3cret pass", hash.c_str(), &data, sizeof data), hash.c_str());
  struct stat st;
  stat(shadow_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // permissions kept
  EXPECT_NE(qvtest::ReadFile(shadow_).find("root:*:19000:"), std::string::npos);
  EXPECT_FALSE(Ran("del"));
}

TEST_F(OsUserTest, RefusedPasswordDeletesTheAccountAgain) {
  UseAddTool("exit 0");  // reports success but the account never appears
  EXPECT_EQ(CreateOsUser("bob", "pw"), kCreateUserPasswordFailed);
  EXPECT_EQ(ArgsOf("del"), "--\nbob\n");
}

TEST_F(OsUserTest, ToolComplaintsBecomeResultCodes) {
  struct Case {
    const char* output;
    uint8_t result;
  } cases[] = {
      {"", kCreateUserToolFailed},
      {"pw: you must be root to run this\n", kCreateUserNotPermitted},
      {"useradd: Permission denied.\nuseradd: cannot lock /etc/passwd; try again later.\n", kCreateUserNotPermitted},
      {"pw: invalid character `!' in userid/group name\n", kCreateUserInvalidName},
      {"useradd: invalid user name 'a b': use --badname to ignore\n", kCreateUserInvalidName},
      {"pw: login name `bob' already exists\n", kCreateUserExists},
      {"useradd: user 'bob' already exists\n", kCreateUserExists},
      {"pw: something else\n", kCreateUserToolFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    qvtest::WriteFile(dir_ / "message", c.output);
    UseAddTool("/bin/cat " + (dir_ / "message") + " >&2\nexit 65");
    EXPECT_EQ(CreateOsUser("bob", "pw"), c.result);
  }
  EXPECT_FALSE(Ran("del"));
}

TEST_F(OsUserTest, NamesRefusedBeforeTheTool) {
  EXPECT_EQ(CreateOsUser("", "pw"), kCreateUserInvalidName);
  EXPECT_EQ(CreateOsUser("a@corp", "pw"), kCreateUserDomainName);
  EXPECT_EQ(CreateOsUser("CORP\\a", "pw"), kCreateUserDomainName);
  EXPECT_FALSE(Ran("add"));
}

TEST_F(OsUserTest, PasswordOfAnUnknownAccount) {
  const std::string before = qvtest::ReadFile(shadow_);
  EXPECT_FALSE(UserAuthenticator::user_setPassword("nobody-here", "pw"));
  EXPECT_EQ(qvtest::ReadFile(shadow_), before);
}

TEST_F(OsUserTest, ExecuteSecure) {
  std::string quiet = Tool("quiet", "exit 0");
  UserCommandResult r = UserAuthenticator::executeSecure({quiet});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.errorOutput, "");
  std::string noisy = Tool("noisy", "echo complaint >&2\necho output\nexit 3");
  r = UserAuthenticator::executeSecure(noisy.c_str(), "x", static_cast<const char*>(nullptr));
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.errorOutput, "complaint\n");
  EXPECT_EQ(ArgsOf("noisy"), "x\n");
  r = UserAuthenticator::executeSecure({dir_ / "missing"});
  EXPECT_NE(r.exitCode, 0);
}

TEST(UserAuthenticatorPieces, Salt) {
  for (int i = 0; i < 200; ++i) {
    std::string salt = UserAuthenticator::generateSalt();
    ASSERT_EQ(salt.size(), 16u);
    for (char c : salt) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '1' && c <= '9')) << c;
    }
  }
}

TEST(UserAuthenticatorPieces, PamConversation) {
  char password[] = "pw";
  pam_message m1{PAM_PROMPT_ECHO_OFF, "Password: "};
  pam_message m2{PAM_PROMPT_ECHO_ON, "Login: "};
  const pam_message* two[] = {&m1, &m2};
  pam_response* resp = nullptr;
  EXPECT_EQ(UserAuthenticator::PamConversation(2, two, &resp, password), PAM_CONV_ERR);
  const pam_message* hidden[] = {&m1};
  ASSERT_EQ(UserAuthenticator::PamConversation(1, hidden, &resp, password), PAM_SUCCESS);
  ASSERT_NE(resp, nullptr);
  EXPECT_STREQ(resp->resp, "pw");
  EXPECT_EQ(resp->resp_retcode, 0);
  free(resp->resp);
  free(resp);
  const pam_message* echoed[] = {&m2};
  ASSERT_EQ(UserAuthenticator::PamConversation(1, echoed, &resp, password), PAM_SUCCESS);
  EXPECT_EQ(resp->resp, nullptr);
  free(resp);
}

TEST(UserAuthenticatorPieces, DirectoryLogonPieces) {
  EXPECT_EQ(UserAuthenticator::LdapAddress("ldap://dc1.corp"), "ldap://dc1.corp");
  EXPECT_EQ(UserAuthenticator::LdapAddress("corp.example"), "ldap://corp.example");
  EXPECT_EQ(UserAuthenticator::LdapAddress("x-ldap://y"), "ldap://x-ldap://y");

  UserAuthenticator::SaslCredentials creds{"alice", "pw"};
  sasl_interact_t items[5] = {};
  items[0].id = SASL_CB_USER;
  items[1].id = SASL_CB_AUTHNAME;
  items[2].id = SASL_CB_PASS;
  items[3].id = SASL_CB_GETREALM;
  items[4].id = SASL_CB_LIST_END;
  int fakeLdap = 0;
  EXPECT_EQ(UserAuthenticator::SaslInteract(&fakeLdap, 0, &creds, items), 0);
  EXPECT_STREQ(static_cast<const char*>(items[0].result), "alice");
  EXPECT_STREQ(static_cast<const char*>(items[1].result), "alice");
  EXPECT_STREQ(static_cast<const char*>(items[2].result), "pw");
  EXPECT_EQ(items[2].len, 2u);
  EXPECT_STREQ(static_cast<const char*>(items[3].result), "");
  EXPECT_NE(UserAuthenticator::SaslInteract(nullptr, 0, &creds, items), 0);

  // No directory server listens there: the logon fails without throwing.
  EXPECT_NE(UserAuthenticator::ldap_authentication("ldap://127.0.0.1:1", "alice", "pw"), 0);
}

TEST(UserAuthenticatorPieces, LogonNameSplitting) {
  struct Case {
    const char* name;
    const char* domain;
    const char* user;
  } cases[] = {
      {"CORP\\alice", "CORP", "alice"}, {"alice@CORP", "CORP", "alice"}, {"\\alice", "", "\\alice"},
      {"@alice", "", "@alice"},         {"a\\b@c", "", "a\\b@c"},        {"alice", "", "alice"},
  };
  for (const Case& c : cases) {
    std::string domain = "junk", user;
    SplitLogonName(c.name, domain, user);
    EXPECT_EQ(domain, c.domain) << c.name;
    EXPECT_EQ(user, c.user) << c.name;
  }
  EXPECT_FALSE(logonOSUser(nullptr, "pw"));
  EXPECT_FALSE(logonOSUser("alice", nullptr));
}
