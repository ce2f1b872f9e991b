// The security configuration: what loads and what is refused, the model it
// builds, rights through groups, logons of users of kind "Server", the
// first-boot configurations and the access decisions of access information
// and session user contexts.
#include <crypt.h>

#include <set>
#include <gtest/gtest.h>

#include "admin_test_support.h"
#include "opcua/server/serverconfig.h"
#include "server/core/ky_ua_serverconfig.h"
#include "server/platform/ua_helpers.h"
#include "server/platform/user_authenticator.h"

namespace {

using admintest::LoadSecurity;

// The fragments are pasted in unescaped, so a caller has to pass well-formed XML with its special
// characters already escaped. An omitted access argument still gives an empty AccessInfos element.
// A file with a DirectoryLogon element, or without a Groups element, has to be written out by
// hand, as some cases below do.
std::string Config(const std::string& groups, const std::string& users, const std::string& access = "") {
  return "<QvUaSecurityConfig><Groups>" + groups + "</Groups><Users>" + users + "</Users><AccessInfos>" + access +
         "</AccessInfos></QvUaSecurityConfig>";
}

// The configuration is static state of CKyUaSecuConfig, shared by the whole process. Tests
// therefore reach it through static calls and the fixture holds no object of its own.
class SecuConfigTest : public ::testing::Test {
 protected:
  // Without this the users, groups and name ids of one test would still be in force in the next,
  // and tests that count on ids starting at 1 would see other numbers.
  void TearDown() override { CKyUaSecuConfig::Unload(); }
};

TEST_F(SecuConfigTest, WhatLoadsAndWhatIsRefused) {
  const std::string okUser = "<User Name=\"u\" Auth=\"None\"/>";
  // The smallest access entry that loads: one node with namespace, id and depth, and one group
  // with a mask. The refused entries below each leave out one of these parts or add a bad
  // attribute. The group "g" is declared nowhere, which does not stop the entry from loading.
  const std::string okAccess =
      "<AccessInfo><NodeId NS=\"urn:x\" Id=\"i=1\" Depth=\"0\"/><Group Name=\"g\" Access=\"1\"/></AccessInfo>";
  // Each case is a whole document with the expected outcome. Several come in pairs that mark a
  // border: an empty password is refused for "Server" but a missing one is accepted for "OS", and
  // "a*@host" is refused for "OS" but accepted for "Server", where the name goes to no directory.
  struct Case {
    const char* what;
    std::string xml;
    bool loads;
  } cases[] = {
      {"users only", "<QvUaSecurityConfig><Users>" + okUser + "</Users></QvUaSecurityConfig>", true},
      {"group without attributes", Config("<Group/>", okUser), false},
      {"group without name", Config("<Group MemberOf=\"a\"/>", okUser), false},
      {"two groups of one name", Config("<Group Name=\"g\"/><Group Name=\"g\"/>", okUser), false},
      {"user and group share a name", Config("<Group Name=\"x\"/>", "<User Name=\"x\" Auth=\"None\"/>"), true},
      {"two users of one name", Config("", okUser + okUser), false},
      {"unknown auth kind", Config("", "<User Name=\"u\" Auth=\"Kerberos\"/>"), false},
      {"no auth kind", Config("", "<User Name=\"u\"/>"), false},
      {"server user without password", Config("", "<User Name=\"u\" Auth=\"Server\"/>"), false},
      {"server user with empty password", Config("", "<User Name=\"u\" Auth=\"Server\" Password=\"\"/>"), false},
      {"os user without password", Config("", "<User Name=\"u\" Auth=\"OS\"/>"), true},
      {"directory user", Config("", "<User Name=\"alice@corp\" Auth=\"OS\"/>"), true},
      {"directory user with a filter pattern", Config("", "<User Name=\"a*@host\" Auth=\"OS\"/>"), false},
      {"directory user with filter parentheses", Config("", "<User Name=\"CORP\\a)(uid=b\" Auth=\"OS\"/>"), false},
      {"server user whose name looks like a filter pattern",
       Config("", "<User Name=\"a*@host\" Auth=\"Server\" Password=\"pw\"/>"), true},
      {"directory time-out",
       "<QvUaSecurityConfig><DirectoryLogon Timeout=\"2500\"/><Users>" + okUser + "</Users></QvUaSecurityConfig>",
       true},
      {"directory time-out 0",
       "<QvUaSecurityConfig><DirectoryLogon Timeout=\"0\"/><Users>" + okUser + "</Users></QvUaSecurityConfig>", false},
      {"directory time-out with a unit",
       "<QvUaSecurityConfig><DirectoryLogon Timeout=\"5s\"/><Users>" + okUser + "</Users></QvUaSecurityConfig>", false},
      {"directory time-out beyond 10 minutes",
       "<QvUaSecurityConfig><DirectoryLogon Timeout=\"600001\"/><Users>" + okUser + "</Users></QvUaSecurityConfig>",
       false},
      {"default access 0x0B",
       Config("<Group Name=\"g\"><DefaultAccess Namespace=\"*\" Access=\"0x0B\"/></Group>", okUser), true},
      {"default access without 0x",
       Config("<Group Name=\"g\"><DefaultAccess Namespace=\"*\" Access=\"0B\"/></Group>", okUser), false},
      {"default access 0x alone",
       Config("<Group Name=\"g\"><DefaultAccess Namespace=\"*\" Access=\"0x\"/></Group>", okUser), false},
      {"access entry", Config("", okUser, okAccess), true},
      {"access entry without node", Config("", okUser, "<AccessInfo><Group Name=\"g\" Access=\"1\"/></AccessInfo>"),
       false},
      {"access entry without group",
       Config("", okUser, "<AccessInfo><NodeId NS=\"urn:x\" Id=\"i=1\" Depth=\"0\"/></AccessInfo>"), false},
      {"node without depth",
       Config("", okUser, "<AccessInfo><NodeId NS=\"urn:x\" Id=\"i=1\"/><Group Name=\"g\" Access=\"1\"/></AccessInfo>"),
       false},
      {"unknown security mode",
       Config("", okUser,
              "<AccessInfo SecurityMode=\"SIGN\"><NodeId NS=\"urn:x\" Id=\"i=1\" Depth=\"0\"/><Group Name=\"g\" "
              "Access=\"1\"/></AccessInfo>"),
       false},
      {"encryption required",
       Config("", okUser,
              "<AccessInfo SecurityMode=\"ENCRYPTION_REQUIRED\"><NodeId NS=\"urn:x\" Id=\"i=1\" Depth=\"0\"/><Group "
              "Name=\"g\" Access=\"1\"/></AccessInfo>"),
       true},
  };
  // No Unload stands between the cases, so a refused case that follows an accepted one must also
  // end with IsLoaded() false. The first refusal, "group without attributes", comes right after
  // "users only" has loaded.
  for (const Case& c : cases) {
    int32_t result = LoadSecurity(c.xml);
    EXPECT_EQ(result == 0, c.loads) << c.what;
    EXPECT_EQ(CKyUaSecuConfig::IsLoaded(), c.loads) << c.what;
    EXPECT_FALSE(CKyUaSecuConfig::IsInTofuMode()) << c.what;
  }
  CKyUaSecuConfig::Unload();
  // A document without any root element is reported as kE_POINTER, a code of its own; faults
  // inside a configuration give kE_FAIL, as the next test checks.
  EXPECT_EQ(CKyUaSecuConfig::LoadFromXml(pugi::xml_document()), CKyUaSecuConfig::kE_POINTER);
}

TEST_F(SecuConfigTest, RefusedConfigurationLeavesNothingBehind) {
  // A valid configuration; each case adds one fault to one of its lists.
  const std::string groups = "<Group Name=\"Guests\"><DefaultAccess Namespace=\"*\" Access=\"0x000003FF\"/></Group>";
  // One user for each of the three flags checked below: "Anonymous" sets GetHasAnonUser, "op"
  // GetHasStandardUser and "cert" GetHasX509User. Anonymous is also root with a wide default right
  // in its group, so if it outlived a refusal, the session checks would show it.
  const std::string users =
      "<User Name=\"Anonymous\" MemberOf=\"Guests\" Auth=\"None\" IsRoot=\"true\"/>"
      "<User Name=\"op\" MemberOf=\"Guests\" Auth=\"Server\" Password=\"pw\"/>"
      "<User Name=\"cert\" Auth=\"X509\"/>";
  // The entry is valid and comes before the faulty one in the access cases, so these are refused
  // only after groups, users and a first entry have been read. That is the point at which the most
  // state has to be taken back.
  const std::string access =
      "<AccessInfo><NodeId NS=\"urn:x\" Id=\"i=1\" Depth=\"0\"/><Group Name=\"Guests\" Access=\"0x3FF\"/></AccessInfo>";
  struct Case {
    const char* what;
    std::string xml;
  } cases[] = {
      {"group without name", Config(groups + "<Group MemberOf=\"Guests\"/>", users, access)},
      {"two groups of one name", Config(groups + groups, users, access)},
      {"group with a bad default right",
       Config(groups + "<Group Name=\"G\"><DefaultAccess Namespace=\"*\" Access=\"3FF\"/></Group>", users, access)},
      {"user without auth kind", Config(groups, users + "<User Name=\"x\"/>", access)},
      {"server user without password", Config(groups, users + "<User Name=\"x\" Auth=\"Server\"/>", access)},
      {"two users of one name", Config(groups, users + users, access)},
      {"user with a bad namespace default",
       Config(groups,
              users + "<User Name=\"x\" Auth=\"None\"><DefaultAccess Namespace=\"urn:x\" Access=\"x1\"/></User>",
              access)},
      {"access entry with an unknown security mode",
       Config(groups, users,
              access + "<AccessInfo SecurityMode=\"SIGNING\"><NodeId NS=\"urn:x\" Id=\"i=2\" Depth=\"0\"/>"
                       "<Group Name=\"Guests\" Access=\"1\"/></AccessInfo>")},
      {"access entry without group",
       Config(groups, users, access + "<AccessInfo><NodeId NS=\"urn:x\" Id=\"i=2\" Depth=\"0\"/></AccessInfo>")},
      {"node without namespace",
       Config(
           groups, users,
           access + "<AccessInfo><NodeId Id=\"i=2\" Depth=\"0\"/><Group Name=\"Guests\" Access=\"1\"/></AccessInfo>")},
  };
  // Checks the state after a refusal through the public calls: flags, users by name, entities and
  // sessions by id, the namespace translation and the name table. The lookup by name comes last
  // because it has a side effect: TranslateNameToID gives an unknown name an id and so changes the
  // table.
  auto expectNothing = [](const std::string& what) {
    EXPECT_FALSE(CKyUaSecuConfig::IsLoaded()) << what;
    EXPECT_FALSE(CKyUaSecuConfig::GetHasAnonUser()) << what;
    EXPECT_FALSE(CKyUaSecuConfig::GetHasStandardUser()) << what;
    EXPECT_FALSE(CKyUaSecuConfig::GetHasX509User()) << what;
    for (const char* name : {"Anonymous", "op", "cert"}) EXPECT_EQ(CKyUaSecuConfig::GetUser(name), nullptr) << what;
    // A session bound to any id the file handed out is nobody: not root, no right.
    for (OpcUa_UInt16 id = 1; id <= 4; ++id) {
      // In the valid file ids are given in reading order: Guests 1, Anonymous 2, op 3, cert 4. The
      // loop thus covers the group as well as the three users.
      EXPECT_EQ(CKyUaSecuConfig::GetAccessEntity(id), nullptr) << what;
      auto* context = new CKyUaSessionUserContext;
      // A context stores only the id and the user is looked up when a question is asked, so an id
      // without a user can be bound and has to be answered with a refusal.
      context->setUserId(id);
      EXPECT_FALSE(context->isRoot()) << what;
      EXPECT_FALSE(context->permissionCheck(nullptr, UaNodeId(1, 1), 0x1)) << what;
      // The context is reference counted and starts with one reference, held by the creator;
      // releasing it takes the place of delete.
      context->releaseReference();
    }
    // Nothing is left for the namespaces to resolve: their defaults are closed.
    EXPECT_EQ(CKyUaSecuConfig::TranslateNamespaceNames(), 0) << what;
    int32_t id = 0;
    CKyUaSecuConfig::TranslateNameToID("Guests", id);
    EXPECT_EQ(id, 1) << what << ": the names of the refused file are not kept";
  };
  // The control for the whole table: since the parts load together without a fault, a refusal
  // further down comes from the one fault its case adds.
  ASSERT_EQ(LoadSecurity(Config(groups, users, access)), 0) << "the configuration without the faults loads";
  for (const Case& c : cases) {
    EXPECT_EQ(LoadSecurity(c.xml), CKyUaSecuConfig::kE_FAIL) << c.what;
    expectNothing(c.what);
    // Refused while another configuration is in force: that one is gone too.
    CKyUaSecuConfig::Unload();
    ASSERT_EQ(LoadSecurity(Config(groups, users, access)), 0);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(c.xml.c_str()));
    // Called directly on the parsed document, with the valid configuration still loaded. A loader
    // that only built the new model aside and dropped it on failure would leave the old users in
    // force and fail expectNothing.
    EXPECT_EQ(CKyUaSecuConfig::LoadFromXml(document), CKyUaSecuConfig::kE_FAIL) << c.what;
    expectNothing(std::string(c.what) + " over a loaded configuration");
    CKyUaSecuConfig::Unload();
  }
}

TEST_F(SecuConfigTest, ModelOfUsersGroupsAndNames) {
  ASSERT_EQ(
      LoadSecurity(Config("<Group Name=\"Guests\"/><Group Name=\"Users\" MemberOf=\"Guests;;Ghost\" IsRoot=\"yes\"/>",
                          "<User Name=\"Users\" Auth=\"None\" IsRoot=\"on\"/>"
                          "<User Name=\"anonymous\" Auth=\"None\"/>"
                          "<User Name=\"cert\" Auth=\"X509\"/>")),
      0);
  // Ids in the order names were met: Guests 1, Users 2, Ghost 3, anonymous 4, cert 5.
  CKyUaAccessEntity* users = CKyUaSecuConfig::GetAccessEntity(2);
  // An assertion that ends the test, as the pointer is used in the lines that follow.
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->GetName(), "Users");
  // "Guests;;Ghost" is split at the semicolons and the empty part is skipped. Guests keeps id 1;
  // Ghost is met here for the first time and gets id 3, although no group of that name exists.
  EXPECT_EQ(users->GetMemberOf(), (std::vector<int32_t>{1, 3}));
  // "yes" counts as true for IsRoot. The user of the same name further down has "on", which does
  // not.
  EXPECT_TRUE(users->IsRoot());
  EXPECT_TRUE(users->IsMemberOf(1));
  EXPECT_FALSE(users->IsMemberOf(3)) << "a member-of name without group matches nothing";
  EXPECT_EQ(CKyUaSecuConfig::GetAccessEntity(3), nullptr);

  // A user and a group of one name share the id; users are not access entities.
  CKyUaSecuConfUser* user = CKyUaSecuConfig::GetUser("Users");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->GetId(), 2);
  // Two things are kept apart here: "on" is not read as true, and sharing name and id with the
  // root group "Users" does not make the user root. The user has no MemberOf and gets nothing from
  // that group.
  EXPECT_FALSE(user->IsRoot());
  // Lookup by id and by name lead to the same object. Id 2 means the group for GetAccessEntity and
  // the user for GetUser, so an id alone does not tell which of the two is meant.
  EXPECT_EQ(CKyUaSecuConfig::GetUser(2), user);
  // User names are compared with their case.
  EXPECT_EQ(CKyUaSecuConfig::GetUser("users"), nullptr);
  EXPECT_EQ(CKyUaSecuConfig::GetUser(4)->GetName(), "anonymous");

  // "anonymous" is not the anonymous user.
  EXPECT_FALSE(CKyUaSecuConfig::GetHasAnonUser());
  // No user of kind "Server" is in this file; the named users with Auth "None" are enough to set
  // the flag. Only the exact name "Anonymous" is counted apart, as the first-boot test shows.
  EXPECT_TRUE(CKyUaSecuConfig::GetHasStandardUser());
  EXPECT_TRUE(CKyUaSecuConfig::GetHasX509User());

  // A known name returns its id and an unknown one is added with the next free number. Ids 1 to 5
  // are taken by the file, so "New" becomes 6. Both calls return 0, so the result code does not
  // tell whether the name existed.
  int32_t id = 0;
  EXPECT_EQ(CKyUaSecuConfig::TranslateNameToID("Guests", id), 0);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(CKyUaSecuConfig::TranslateNameToID("New", id), 0);
  EXPECT_EQ(id, 6);

  // Unloading has to drop the model, the flags and the name table together. An id kept from before
  // is worthless afterwards, because the same number can go to another name at the next load.
  CKyUaSecuConfig::Unload();
  EXPECT_FALSE(CKyUaSecuConfig::IsLoaded());
  EXPECT_FALSE(CKyUaSecuConfig::GetHasStandardUser() || CKyUaSecuConfig::GetHasX509User());
  EXPECT_EQ(CKyUaSecuConfig::GetUser(2), nullptr);
  EXPECT_EQ(CKyUaSecuConfig::TranslateNameToID("Other", id), 0);
  EXPECT_EQ(id, 1) << "ids start again at 1";
}

// Two chains are built: op is in Users, which is in Guests; loop is in A, and A and B are members
// of each other. The masks in the file use the configuration's own ten bits, while DefaultAccess
// answers in OPC UA permission bits, so the numbers differ on the two sides.
TEST_F(SecuConfigTest, RightsAddUpThroughGroupsAndCyclesEnd) {
  ASSERT_EQ(
      LoadSecurity(Config(
          "<Group Name=\"Guests\"><DefaultAccess Namespace=\"*\" Access=\"0x00000008\"/></Group>"
          "<Group Name=\"Users\" MemberOf=\"Guests\"><DefaultAccess Namespace=\"*\" Access=\"0x00000002\"/>"
          "<DefaultAccess Namespace=\"*\" Access=\"0x000003FF\"/></Group>"
          "<Group Name=\"A\" MemberOf=\"B\"><DefaultAccess Namespace=\"*\" Access=\"0x00000010\"/></Group>"
          "<Group Name=\"B\" MemberOf=\"A\"><DefaultAccess Namespace=\"*\" Access=\"0x00000020\"/></Group>",
          "<User Name=\"op\" MemberOf=\"Users\" Auth=\"None\"/><User Name=\"loop\" MemberOf=\"A\" Auth=\"None\"/>")),
      0);
  // The default entries carry namespace names and are asked for by index, so this step comes
  // between loading and the first DefaultAccess. "*" needs no namespace table and resolves to
  // index -1, which is why it succeeds without a running server.
  ASSERT_EQ(CKyUaSecuConfig::TranslateNamespaceNames(), 0);
  CKyUaSecuConfUser* op = CKyUaSecuConfig::GetUser("op");
  // Users' own "*" entry is the first one (0x002 -> Read, ReadRolePermissions),
  // Guests add Browse.
  EXPECT_EQ(op->DefaultAccess(-1), 0x22u | 0x1u);
  // Asked a second time because the first answer is stored; the stored value has to be the full
  // sum over the groups, here 0x22 | 0x01 = 0x23.
  EXPECT_EQ(op->DefaultAccess(-1), 0x23u) << "memoised";
  // The "*" entries are not a fallback for a numbered namespace: op has 0x23 at index -1 and still
  // nothing at index 5.
  EXPECT_EQ(op->DefaultAccess(5), 0u) << "no entry for that namespace";
  // A user counts as member of its own id, so an access entry can name a user directly in a Group
  // element.
  EXPECT_TRUE(op->IsMemberOf(CKyUaSecuConfig::GetUser("op")->GetId()));

  // Groups that are members of each other: both rights, no endless walk.
  CKyUaSecuConfUser* loop = CKyUaSecuConfig::GetUser("loop");
  // File bit 0x010 of A becomes 0x80 and bit 0x020 of B becomes 0x100. The walk goes from loop to
  // A to B and stops when it meets A again; both rights are in the sum.
  EXPECT_EQ(loop->DefaultAccess(-1), 0x80u | 0x100u);
  int32_t idB = 0;
  CKyUaSecuConfig::TranslateNameToID("B", idB);
  // Membership is followed through the groups as well: loop names only A, and B is reached from
  // there.
  EXPECT_TRUE(loop->IsMemberOf(idB));
  // The harder case for a cycle: an id that is found nowhere makes the search visit the whole ring
  // before it can answer.
  EXPECT_FALSE(loop->IsMemberOf(999));

  // The second translation has nothing left to do.
  EXPECT_EQ(CKyUaSecuConfig::TranslateNamespaceNames(), 0);
  EXPECT_FALSE(op->IsRoot());
  CKyUaSecuConfig::Unload();
  EXPECT_EQ(CKyUaSecuConfig::GetUser("op"), nullptr);
}

TEST_F(SecuConfigTest, UnknownNamespaceFailsTranslationButKeepsTheRest) {
  // The unknown namespace stands first and carries the full mask. If translation stopped at the
  // failure, the "*" entry would be lost; if the failed entry were taken for "*", the result would
  // be 0x1FFFF and not the 0x1 that 0x008 stands for.
  ASSERT_EQ(LoadSecurity(Config("<Group Name=\"g\"><DefaultAccess Namespace=\"urn:none\" Access=\"0x3FF\"/>"
                                "<DefaultAccess Namespace=\"*\" Access=\"0x008\"/></Group>",
                                "<User Name=\"u\" MemberOf=\"g\" Auth=\"None\"/>")),
            0);
  // The failure is only reported. The configuration stays loaded and its resolved entries take
  // effect, so a caller must not read this code as "nothing in force".
  EXPECT_EQ(CKyUaSecuConfig::TranslateNamespaceNames(), CKyUaSecuConfig::kE_FAIL);
  EXPECT_EQ(CKyUaSecuConfig::GetUser("u")->DefaultAccess(-1), 0x1u);
}

TEST_F(SecuConfigTest, AccessEntriesReadNodesDepthsAndMasks) {
  // Covers the number forms of Depth (hexadecimal, negative, too large for 64 bits) and of Access
  // (with and without 0x). The last Group element names the user "u", which is allowed since users
  // and groups share one set of names.
  const char* xml =
      "<AccessInfo><NodeId NS=\"urn:[NodeName]:x\" Id=\"ns=3;s=A\" Depth=\"0x10\"/>"
      "<NodeId NS=\"urn:x\" Id=\"i=5\" Depth=\"-1\"/>"
      "<NodeId NS=\"urn:x\" Id=\"i=6\" Depth=\"99999999999999999999\"/>"
      "<Group Name=\"g\" Access=\"0B\"/><Group Name=\"g\" Access=\"0x100\"/>"
      "<Group Name=\"u\" Access=\"0x3FF\"/></AccessInfo>";
  // Shows that the loader accepts the entry as part of a configuration. The details are then read
  // from a second copy parsed straight from the element.
  ASSERT_EQ(LoadSecurity(Config("", "<User Name=\"u\" Auth=\"None\"/>", xml)), 0);
  pugi::xml_document document;
  document.load_string(xml);
  auto entry = CKyUaSecuConfigNodeAccessEntry::FromXml(document.first_child());
  ASSERT_TRUE(entry);
  const auto& nodes = entry->GetNodeEntries();
  ASSERT_EQ(nodes.size(), 3u);
  // The value put in for the placeholder depends on the machine, so the test checks only that the
  // placeholder is gone.
  EXPECT_EQ(nodes[0].namespaceUri.find("[NodeName]"), std::string::npos);
  // The identifier is kept as text, with its own "ns=3;" prefix; it is not resolved against the NS
  // attribute at this stage.
  EXPECT_EQ(nodes[0].nodeId, "ns=3;s=A");
  // The "0x" prefix makes the depth hexadecimal: 0x10 is 16. A minus sign is accepted too, as the
  // next node shows.
  EXPECT_EQ(nodes[0].depth, 16);
  EXPECT_EQ(nodes[1].depth, -1);
  // 99999999999999999999 does not fit into a signed 64-bit number; it is clamped to the largest
  // value and neither refused nor wrapped around to a negative depth.
  EXPECT_EQ(nodes[2].depth, INT64_MAX);
  // "0B" is 0x0B; two elements of one name OR their masks; all ten bits give everything.
  std::pair<int32_t, uint32_t> tuple;
  // Three Group elements but only two names, so two tuples, in the order in which the names first
  // appear.
  ASSERT_EQ(entry->GetAccessInfo()->GetAccessTupleCount(), 2u);
  ASSERT_TRUE(entry->GetAccessInfo()->GetAccessTuple(0, tuple));
  // Masks of an access entry may leave out "0x" and are hexadecimal either way, unlike
  // DefaultAccess, where "0B" makes the whole file fail to load.
  EXPECT_EQ(tuple.second, KyrmontPermissionsToUaPermissions(0x0B) | KyrmontPermissionsToUaPermissions(0x100));
  ASSERT_TRUE(entry->GetAccessInfo()->GetAccessTuple(1, tuple));
  // The ten file bits 0x3FF open out to the 17 permission bits that OPC UA defines, 0x1FFFF.
  EXPECT_EQ(tuple.second, 0x1FFFFu);
  // An index past the end returns false, so the result has to be tested before the tuple is used.
  EXPECT_FALSE(entry->GetAccessInfo()->GetAccessTuple(2, tuple));
}

TEST_F(SecuConfigTest, ServerUsersLogOnWithTheirPasswordOnly) {
  // A verifier made the way the system makes them.
  crypt_data data{};
  // "$6$" selects SHA-512 crypt and the 16 characters after it are the salt. The result points
  // into data, so it is copied into a string. Such a verifier contains no characters that XML
  // would need escaped and can go into the attribute as it is.
  std::string stored = crypt_rn("hashed-secret", "$6$abcdefghABCDEFGH", &data, sizeof data);
  ASSERT_EQ(LoadSecurity(Config("",
                                "<User Name=\"plain\" Auth=\"Server\" Password=\"s3cret\"/>"
                                "<User Name=\"hashed\" Auth=\"Server\" Password=\"" +
                                    stored +
                                    "\"/>"
                                    "<User Name=\"any\" Auth=\"None\"/>"
                                    "<User Name=\"cert\" Auth=\"X509\"/>")),
            0);
  CKyUaSecuConfUser* plain = CKyUaSecuConfig::GetUser("plain");
  // The plain password is not kept: a fresh salted hash stands for it.
  EXPECT_EQ(plain->GetPasswordHash().rfind("$6$", 0), 0u);
  EXPECT_EQ(plain->GetPasswordHash().find("s3cret"), std::string::npos);
  // "$6$" takes positions 0 to 2 and a 16-character salt positions 3 to 18, so the "$" that ends
  // the salt is at 19. A shorter salt would move it forward.
  EXPECT_EQ(plain->GetPasswordHash().find('$', 3), 19u);
  // The refused cases matter most: a trailing space counts, an empty password does not match, and
  // the stored verifier typed in as a password is refused, so reading the file is not enough to
  // log on. "None" accepts whatever is given; "X509" refuses a password logon altogether.
  struct Case {
    const char* user;
    const char* password;
    bool accepted;
  } cases[] = {{"plain", "s3cret", true},         {"plain", "s3cret ", false}, {"plain", "", false},
               {"hashed", "hashed-secret", true}, {"hashed", "s3cret", false}, {"hashed", stored.c_str(), false},
               {"any", "whatever", true},         {"cert", "", false}};
  for (const Case& c : cases)
    EXPECT_EQ(CKyUaSecuConfig::GetUser(c.user)->LogOnUser(c.password), c.accepted) << c.user << "/" << c.password;
  EXPECT_TRUE(CKyUaSecuConfig::GetHasStandardUser());
  CKyUaSecuConfig::Unload();
}

// The file carries no password for such a user and loading does not look for the account. A
// missing account therefore shows only at logon, as a plain refusal.
TEST_F(SecuConfigTest, OsUsersAskTheOperatingSystem) {
  // A PAM service nobody configured: the system's default denies.
  UserAuthenticator::Settings settings;
  settings.pamService = "qv-admin-test-no-such-service";
  // The settings are shared by the whole process and read at logon, so they are set before
  // LogOnUser and put back to their defaults at the end; later tests would otherwise ask the
  // service named here.
  UserAuthenticator::SetSettings(settings);
  ASSERT_EQ(LoadSecurity(Config("", "<User Name=\"qv-no-such-user\" Auth=\"OS\"/>")), 0);
  EXPECT_FALSE(CKyUaSecuConfig::GetUser("qv-no-such-user")->LogOnUser("pw"));
  UserAuthenticator::SetSettings(UserAuthenticator::Settings{});
}

TEST_F(SecuConfigTest, DirectoryTimeOutComesWithTheConfiguration) {
  // The loader stores the time-out in the authenticator's shared settings, not in the model. The
  // test follows that value through load, unload and a second load.
  const uint32_t byDefault = UserAuthenticator::kDefaultDirectoryTimeoutMs;
  ASSERT_EQ(LoadSecurity("<QvUaSecurityConfig><DirectoryLogon Timeout=\"1500\"/><Users><User Name=\"u@corp\" "
                         "Auth=\"OS\"/></Users></QvUaSecurityConfig>"),
            0);
  EXPECT_EQ(UserAuthenticator::GetSettings().directoryTimeoutMs, 1500u);
  CKyUaSecuConfig::Unload();
  // Unload restores the default. Without this a time-out from an earlier file would stay in force
  // under one that does not mention any.
  EXPECT_EQ(UserAuthenticator::GetSettings().directoryTimeoutMs, byDefault);
  ASSERT_EQ(LoadSecurity(Config("", "<User Name=\"u@corp\" Auth=\"OS\"/>")), 0);
  EXPECT_EQ(UserAuthenticator::GetSettings().directoryTimeoutMs, byDefault);
}

// Follows a first start in order: the open configuration without a file, then the file written for
// a chosen administrator, loaded again to see what it grants, and last the same with a template
// supplied by the installation.
TEST_F(SecuConfigTest, FirstBootConfigurations) {
  ASSERT_EQ(CKyUaSecuConfig::LoadToTofu(), 0);
  EXPECT_TRUE(CKyUaSecuConfig::IsInTofuMode());
  EXPECT_TRUE(CKyUaSecuConfig::GetHasAnonUser());
  // The only user is "Anonymous", which is not counted as a standard user although it needs no
  // password.
  EXPECT_FALSE(CKyUaSecuConfig::GetHasStandardUser());
  ASSERT_NE(CKyUaSecuConfig::GetUser("Anonymous"), nullptr);
  // In this mode an anonymous session has root rights. GetUser and IsInTofuMode both have to show
  // the end of it after Unload.
  EXPECT_TRUE(CKyUaSecuConfig::GetUser("Anonymous")->IsRoot());
  CKyUaSecuConfig::Unload();
  EXPECT_FALSE(CKyUaSecuConfig::IsInTofuMode());

  admintest::TempDir dir;
  // The directory in which CreatePostTofuConfig looks for "QvUaSecurityConfig.Default.xml". It is
  // empty at first, so the first call uses the built-in template. It is process-wide state and is
  // reset at the end of the test.
  CKyUaServerconfig::SetServerConfigBaseDir(dir.path().c_str());
  const std::string file = dir / "QvUaSecurityConfig.xml";
  // A name with XML characters stays one attribute value.
  ASSERT_EQ(CKyUaSecuConfig::CreatePostTofuConfig("ad\"min<&>", file), 0);
  ASSERT_EQ(LoadSecurity(admintest::ReadFile(file)), 0);
  // Finding the user under the unchanged name proves the round trip: the characters were escaped
  // when writing and restored when parsing.
  CKyUaSecuConfUser* admin = CKyUaSecuConfig::GetUser("ad\"min<&>");
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->GetAuthKind(), CKyUaSecuConfUser::AuthOS);
  // The administrator's rights come from the group and not from the root flag, so they go through
  // the same checks as those of other users.
  EXPECT_FALSE(admin->IsRoot());
  int32_t administrators = 0;
  CKyUaSecuConfig::TranslateNameToID("Administrators", administrators);
  EXPECT_TRUE(admin->IsMemberOf(administrators));
  // Guests is the first name in the template and so has id 1. The administrator reaches it over
  // several groups.
  EXPECT_TRUE(admin->IsMemberOf(1)) << "Guests, through Users";
  EXPECT_EQ(CKyUaSecuConfig::TranslateNamespaceNames(), CKyUaSecuConfig::kE_FAIL) << "no server runs";
  // Translation has just failed for a namespace name, yet the "*" entries are resolved and give
  // full rights.
  EXPECT_EQ(admin->DefaultAccess(-1), 0x1FFFFu);
  EXPECT_NE(admintest::ReadFile(file).find("\n\t<Groups>"), std::string::npos) << "indented with tabs";

  // A default file of the installation replaces the built-in template.
  admintest::WriteFile(dir / "QvUaSecurityConfig.Default.xml",
                       "<QvUaSecurityConfig><Users><User Name=\"%1\" Auth=\"OS\" IsRoot=\"true\"/>"
                       "<User Name=\"%1-backup\" Auth=\"OS\"/></Users></QvUaSecurityConfig>");
  // Writes over the file made before. "%1" is replaced at each place in the template, also inside
  // a longer value: "%1-backup" becomes "root2-backup".
  ASSERT_EQ(CKyUaSecuConfig::CreatePostTofuConfig("root2", file), 0);
  ASSERT_EQ(LoadSecurity(admintest::ReadFile(file)), 0);
  ASSERT_NE(CKyUaSecuConfig::GetUser("root2-backup"), nullptr);
  EXPECT_TRUE(CKyUaSecuConfig::GetUser("root2")->IsRoot());
  // Missing directories are not created; the call reports the failure to its caller.
  EXPECT_NE(CKyUaSecuConfig::CreatePostTofuConfig("x", dir / "missing/dir/file.xml"), 0);
  CKyUaServerconfig::SetServerConfigBaseDir("");
}

TEST_F(SecuConfigTest, DemoConfigurationLoads) {
  ASSERT_EQ(LoadSecurity(admintest::ReadFile(std::string(QV_DEMO_CONFIG_DIR) + "/QvUaSecurityConfig.xml")), 0);
  EXPECT_TRUE(CKyUaSecuConfig::GetHasAnonUser());
  EXPECT_TRUE(CKyUaSecuConfig::GetHasStandardUser());
  // The demo's password is compared with its case, as the refusal of "Demo" shows.
  EXPECT_TRUE(CKyUaSecuConfig::GetUser("admin")->LogOnUser("demo"));
  EXPECT_FALSE(CKyUaSecuConfig::GetUser("admin")->LogOnUser("Demo"));
  // The demo keeps an anonymous user but, unlike the first-boot configuration, without root
  // rights.
  EXPECT_FALSE(CKyUaSecuConfig::GetUser("Anonymous")->IsRoot());
}

// The demo offers an endpoint without security and Basic256Sha256 signed and
// signed and encrypted, with a certificate made at the first start.
TEST(DemoServerConfigurationTest, OffersNoneAndBasic256Sha256SignedAndEncrypted) {
  const std::string dir = QV_DEMO_CONFIG_DIR;
  ServerConfigXml config(UaString((dir + "/QvUaServerConfig.xml").c_str()), UaString(dir.c_str()),
                         UaString(dir.c_str()), UaString(dir.c_str()));
  ASSERT_TRUE(config.loadConfiguration().isGood());
  // Ends the test unless there is exactly one endpoint, so the calls of front() below have an
  // element to refer to.
  ASSERT_EQ(config.endpoints().size(), 1u);
  // One setting can carry several modes, so the settings are flattened into pairs of policy and
  // mode. As a set they compare equal whatever their order in the file.
  std::set<std::pair<std::string, int>> offered;
  for (const UaSecuritySetting& setting : config.endpoints().front().securitySettings())
    for (OpcUa_MessageSecurityMode mode : setting.messageSecurityModes)
      offered.insert({setting.securityPolicy.toStdString(), static_cast<int>(mode)});
  const std::string policy = "http://opcfoundation.org/UA/SecurityPolicy#";
  const std::set<std::pair<std::string, int>> expected = {
      {policy + "None", OpcUa_MessageSecurityMode_None},
      {policy + "Basic256Sha256", OpcUa_MessageSecurityMode_Sign},
      {policy + "Basic256Sha256", OpcUa_MessageSecurityMode_SignAndEncrypt}};
  // Compared as a whole, so an additional policy or mode in the demo file fails the test just as a
  // missing one does.
  EXPECT_EQ(offered, expected);
  const UaCertificateStoreSettings& store = config.endpoints().front().certificateStore();
  // The certificate is to be made at the first start, which still needs the names for certificate
  // and key to be given in the file.
  EXPECT_TRUE(store.generateCertificate);
  EXPECT_FALSE(store.serverCertificate.isEmpty());
  EXPECT_FALSE(store.serverPrivateKey.isEmpty());
}

// ---------------------------------------------------------------- access decisions

class AccessDecisionTest : public SecuConfigTest {
 protected:
  // Gives four kinds of user: a direct member, a member through a nested group, a root user
  // without groups, and one whose rights come only from a default entry. The shared info has
  // tuples for the two groups and none for root or star.
  void SetUp() override {
    ASSERT_EQ(LoadSecurity(
                  Config("<Group Name=\"Readers\"/><Group Name=\"Admins\" MemberOf=\"Readers\"/>",
                         "<User Name=\"reader\" MemberOf=\"Readers\" Auth=\"None\"/>"
                         "<User Name=\"admin\" MemberOf=\"Admins\" Auth=\"None\"/>"
                         "<User Name=\"root\" Auth=\"None\" IsRoot=\"true\"/>"
                         "<User Name=\"star\" Auth=\"None\"><DefaultAccess Namespace=\"*\" Access=\"0x3FF\"/></User>")),
              0);
    CKyUaSecuConfig::TranslateNamespaceNames();
    info = new CKyUaNodeAccessInfo;
    // These masks are OPC UA permission bits already, not the file's ten bits. 0x23 is Browse,
    // ReadRolePermissions and Read, 0x40 is Write and 0x1000 is Call. The two calls for Admins end
    // up in one tuple.
    info->AddAccessTuple(Id("Readers"), 0x23);
    info->AddAccessTuple(Id("Admins"), 0x40);
    info->AddAccessTuple(Id("Admins"), 0x1000);
  }
  void TearDown() override {
    info->releaseReference();
    SecuConfigTest::TearDown();
  }
  // A misspelt name does not fail here: it is registered and gets a fresh id that no user belongs
  // to. Names passed in have to match those in SetUp.
  static int32_t Id(const char* name) {
    int32_t id = 0;
    CKyUaSecuConfig::TranslateNameToID(name, id);
    return id;
  }
  // The caller owns the one reference of the returned context. The user has to exist in the loaded
  // configuration, since the result of GetUser is used without a check.
  static CKyUaSessionUserContext* Context(const char* user) {
    auto* context = new CKyUaSessionUserContext;
    context->setUserId(static_cast<OpcUa_UInt16>(CKyUaSecuConfig::GetUser(user)->GetId()));
    return context;
  }
  // Runs one decision on a session of its own. A null user leaves the session without a context;
  // flags choose which checks hasAccess makes, by default only that of permissions.
  UaStatus Access(const char* user, OpcUa_UInt32 permissions, OpcUa_Byte flags = NodeAccessInfo::CheckPermissions) {
    auto* session = new UaSession(1, UaNodeId(UaString("t"), 0));
    if (user) {
      CKyUaSessionUserContext* context = Context(user);
      session->setUserContext(context);
      // The session holds its own reference from here on, so the one from Context can be given
      // back before the check.
      context->releaseReference();
    }
    UaStatus status = info->hasAccess(session, permissions, 0, flags);
    session->releaseReference();
    return status;
  }
  CKyUaNodeAccessInfo* info = nullptr;
};

TEST_F(AccessDecisionTest, TuplesOfTheUsersGroupsDecide) {
  std::pair<int32_t, uint32_t> tuple;
  ASSERT_EQ(info->GetAccessTupleCount(), 2u);
  ASSERT_TRUE(info->GetAccessTuple(1, tuple));
  EXPECT_EQ(tuple.second, 0x1040u) << "masks of one id are ORed";
  // Unlike default rights, tuples are not added up: one tuple has to hold every bit asked for.
  // Admin asks for 0x60; Readers has 0x20 in 0x23 and Admins has 0x40 in 0x1040, but neither has
  // both, so access is denied. A part of a mask is enough, as 0x1 for reader shows.
  struct Case {
    const char* user;
    OpcUa_UInt32 permissions;
    OpcUa_StatusCode expected;
  } cases[] = {
      {"reader", 0x23, OpcUa_Good},
      {"reader", 0x40, OpcUa_BadUserAccessDenied},
      {"reader", 0x1, OpcUa_Good},
      {"admin", 0x1040, OpcUa_Good},
      {"admin", 0x20, OpcUa_Good},                 // through Readers
      {"admin", 0x60, OpcUa_BadUserAccessDenied},  // no single tuple holds both
      {"root", 0x1FFFF, OpcUa_Good},
      {"star", 0x1, OpcUa_BadUserAccessDenied},  // defaults play no part on a node's own entry
  };
  for (const Case& c : cases)
    EXPECT_EQ(Access(c.user, c.permissions).statusCode(), c.expected) << c.user << " " << std::hex << c.permissions;
  // The same request is refused above with the check switched on, so the result comes from the
  // flag and not from the tuples.
  EXPECT_EQ(Access("reader", 0x40, 0).statusCode(), OpcUa_Good) << "no permission check asked for";
  EXPECT_TRUE(info->hasRolePermissions());
  EXPECT_TRUE(info->hasAccessRestrictions());
}

TEST_F(AccessDecisionTest, AnEntrysSecurityModeRefusesWeakerChannelsWhoeverTheUserIs) {
  // An entry mode of 0 asks nothing of the channel, 1 asks for at least a signed one and 3 for an
  // encrypted one. The channel is judged before the user: root is refused on an open channel, and
  // a session without any user gets the same code.
  struct Case {
    int32_t entryMode;
    OpcUa_MessageSecurityMode channel;
    const char* user;
    OpcUa_StatusCode expected;
  } cases[] = {
      {0, OpcUa_MessageSecurityMode_None, "reader", OpcUa_Good},
      {1, OpcUa_MessageSecurityMode_None, "reader", OpcUa_BadSecurityModeInsufficient},
      {1, OpcUa_MessageSecurityMode_None, "root", OpcUa_BadSecurityModeInsufficient},
      {1, OpcUa_MessageSecurityMode_Sign, "reader", OpcUa_Good},
      {3, OpcUa_MessageSecurityMode_Sign, "reader", OpcUa_BadSecurityModeInsufficient},
      {3, OpcUa_MessageSecurityMode_None, nullptr, OpcUa_BadSecurityModeInsufficient},
      {3, OpcUa_MessageSecurityMode_SignAndEncrypt, "reader", OpcUa_Good},
      {3, OpcUa_MessageSecurityMode_SignAndEncrypt, "admin", OpcUa_BadUserAccessDenied},  // no tuple for it
  };
  for (const Case& c : cases) {
    auto* entry = new CKyUaNodeAccessInfo(c.entryMode);
    entry->AddAccessTuple(Id("Readers"), 0x1);
    auto* session = new UaSession(1, UaNodeId(UaString("t"), 0));
    session->setSecurityMode(c.channel);
    if (c.user) {
      CKyUaSessionUserContext* context = Context(c.user);
      session->setUserContext(context);
      context->releaseReference();
    }
    const OpcUa_Byte both = NodeAccessInfo::CheckPermissions | NodeAccessInfo::CheckAccessRestrictions;
    // The entry has a single tuple, Readers with 0x1, which admin would match through its group.
    // Asking for 0x40 makes the permission check fail on a sufficient channel and shows that
    // passing the channel check does not grant the right.
    const OpcUa_UInt32 permission = c.user && std::string(c.user) == "admin" ? 0x40u : 0x1u;
    EXPECT_EQ(entry->hasAccess(session, permission, both).statusCode(), c.expected)
        << c.entryMode << " " << c.channel << " " << (c.user ? c.user : "-");
    session->releaseReference();
    entry->releaseReference();
  }
  // Merged entries keep the stricter restriction.
  auto* open = new CKyUaNodeAccessInfo(0);
  auto* strict = new CKyUaNodeAccessInfo(3);
  // The entry without a restriction takes over that of the other one. Mode 3 appears as 0x2, the
  // EncryptionRequired bit of the OPC UA access restrictions, so mode numbers and restriction bits
  // must not be mixed up.
  open->Merge(*strict);
  EXPECT_EQ(open->accessRestrictions(), 0x2);
  strict->releaseReference();
  open->releaseReference();
}

TEST_F(AccessDecisionTest, SessionsWithoutOurUserFollowThePlatform) {
  // No user context: the platform's rules (no role permissions set) decide.
  auto* base = new NodeAccessInfo;
  // Results are compared with those of a plain NodeAccessInfo and not with a fixed code, so the
  // test states only that the decision is handed on, whatever the platform's answer is.
  auto* session = new UaSession(1, UaNodeId(UaString("t"), 0));
  EXPECT_EQ(info->hasAccess(session, 0x40, 0, NodeAccessInfo::CheckPermissions).statusCode(),
            base->hasAccess(session, 0x40, 0, NodeAccessInfo::CheckPermissions).statusCode());
  // A user context of another kind: the same.
  auto* other = new SessionUserContextBase;
  // This context has no configured user behind it. It has to be told apart by its type and must
  // not be read as if it held a user id.
  session->setUserContext(other);
  other->releaseReference();
  EXPECT_EQ(info->hasAccess(session, 0x40, 0, NodeAccessInfo::CheckPermissions).statusCode(),
            base->hasAccess(session, 0x40, 0, NodeAccessInfo::CheckPermissions).statusCode());
  session->releaseReference();
  base->releaseReference();
}

TEST_F(AccessDecisionTest, DirectPermissionChecks) {
  CKyUaSessionUserContext* reader = Context("reader");
  CKyUaSessionUserContext* star = Context("star");
  CKyUaSessionUserContext* root = Context("root");
  auto* unbound = new CKyUaSessionUserContext;
  // No user has id 999, although a configuration is loaded. Binding it succeeds; each later
  // question is answered with no.
  unbound->setUserId(999);
  // The node lies in namespace 2. When no access information is given, this index chooses the
  // default right that decides.
  const UaNodeId node(1, 2);
  // 0x21 is part of the Readers mask 0x23, so it is granted; 0x40 belongs to the Admins tuple
  // only.
  EXPECT_TRUE(reader->permissionCheck(info, node, 0x21));
  EXPECT_FALSE(reader->permissionCheck(info, node, 0x40));
  // Root is granted before any access information is looked at, so null is accepted here.
  EXPECT_TRUE(root->permissionCheck(nullptr, node, 0xFFFF));
  EXPECT_TRUE(root->isRoot());
  EXPECT_FALSE(unbound->permissionCheck(info, node, 0x1));
  EXPECT_FALSE(unbound->isRoot());
  // Without our access information the namespace's own default decides; "*" is not added.
  EXPECT_FALSE(star->permissionCheck(nullptr, node, 0x1));
  auto* empty = new CKyUaNodeAccessInfo;
  // An access information without tuples grants nothing: an empty list is not read as "no
  // restriction".
  EXPECT_FALSE(reader->permissionCheck(empty, node, 0x1));
  empty->releaseReference();
  for (SessionUserContextBase* c :
       {static_cast<SessionUserContextBase*>(reader), static_cast<SessionUserContextBase*>(star),
        static_cast<SessionUserContextBase*>(root), static_cast<SessionUserContextBase*>(unbound)})
    c->releaseReference();
}

TEST_F(AccessDecisionTest, MergeAddsTuplesInOrder) {
  auto* other = new CKyUaNodeAccessInfo(3);
  // 77 is an id that no name in the configuration has. Tuples are stored without checking the id.
  other->AddAccessTuple(77, 0x1);
  other->AddAccessTuple(Id("Readers"), 0x800);
  info->Merge(*other);
  // Released before the result is read: the merged tuples belong to info and do not refer back to
  // the source.
  other->releaseReference();
  std::pair<int32_t, uint32_t> tuple;
  ASSERT_EQ(info->GetAccessTupleCount(), 3u);
  info->GetAccessTuple(0, tuple);
  // Readers exists on both sides, so its masks are ORed in place at index 0: 0x23 | 0x800 = 0x823.
  // Id 77 is new and is appended behind Admins, at index 2.
  EXPECT_EQ(tuple.second, 0x823u);
  info->GetAccessTuple(2, tuple);
  EXPECT_EQ(tuple, std::make_pair(77, 0x1u));
}

}  // namespace
