// The file object: open, read, write, close and positions on a file on disk,
// the refusals of the standard's rules and of its safe defaults, handles
// that belong to one session and close with it, and the methods through the
// Call service.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "opcua/server/filetype.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/testing/testutil.h"

namespace {
namespace filetype_test {

using namespace QvTest;

const char* kUri = "urn:test:files";

// A file that cannot be read: a subclass taking over Open and Read.
class WriteOnlyFile : public OpcUa::FileType {
 public:
  using FileType::FileType;
  UaStatus Open(const ServiceContext& ctx, OpcUa_Byte mode, OpcUa_UInt32& handle) override {
    if (mode & 0x1) return OpcUa_BadNotReadable;
    return FileType::Open(ctx, mode, handle);
  }
  UaStatus Read(const ServiceContext&, OpcUa_UInt32, OpcUa_Int32, UaByteString&) override {
    return OpcUa_BadNotReadable;
  }
};

class FilesNodeManager : public NodeManagerBase {
 public:
  explicit FilesNodeManager(fs::path dir) : NodeManagerBase(UaString(kUri)), m_dir(std::move(dir)) {}
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }

  UaStatus afterStartUp() override {
    recipe = new OpcUa::FileType(id("Recipe"), "Recipe", getNameSpaceIndex(), this);
    recipe->setFilePath(UaString((m_dir / "recipe.txt").string()));
    recipe->setWritable(OpcUa_True);
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), recipe, UaNodeId(OpcUaId_Organizes, 0));
    key = new WriteOnlyFile(id("Key"), "Key", getNameSpaceIndex(), this);
    key->setFilePath(UaString((m_dir / "key.pem").string()));
    key->setWritable(OpcUa_True);
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), key, UaNodeId(OpcUaId_Organizes, 0));
    return OpcUa_Good;
  }
  OpcUa::FileType* recipe = nullptr;
  OpcUa::FileType* key = nullptr;

 private:
  fs::path m_dir;
};

// A session of its own for direct calls.
struct TestSession {
  Session* session;
  ServiceContext ctx;
  explicit TestSession(OpcUa_Int32 id) : session(new UaSession(id, UaNodeId(static_cast<OpcUa_UInt32>(id), 0))) {
    ctx.setSession(session);
  }
  ~TestSession() { session->releaseReference(); }
};

struct Fixture {
  TempDir dir;
  TempDir files;
  std::unique_ptr<OpcServer> app;
  FilesNodeManager* nm = nullptr;
  Fixture() {
    app = startServer(dir.path);
    EXPECT_TRUE(app->start().isGood());
    nm = new FilesNodeManager(files.path);
    EXPECT_TRUE(app->addNodeManager(nm).isGood());
  }
  std::string content(const char* name) {
    std::ifstream in(files.path / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void put(const char* name, const std::string& text) { std::ofstream(files.path / name, std::ios::binary) << text; }
};

UaByteString bytes(const std::string& s) {
  return UaByteString(static_cast<int>(s.size()), reinterpret_cast<const OpcUa_Byte*>(s.data()));
}
std::string text(const UaByteString& b) {
  return b.length() > 0 ? std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.length()))
                        : "";
}

TEST(FileType, WriteThenReadWithPositions) {
  Fixture f;
  OpcUa::FileType& file = *f.nm->recipe;
  TestSession s(1);
  OpcUa_UInt32 h = 0;
  ASSERT_EQ(file.Open(s.ctx, 0x2 | 0x4, h), OpcUa_Good);  // write, erase existing: the file is created
  EXPECT_NE(h, 0u);
  EXPECT_EQ(file.getOpenCount(), 1);
  EXPECT_EQ(file.Write(s.ctx, h, bytes("hello ")), OpcUa_Good);
  EXPECT_EQ(file.Write(s.ctx, h, bytes("world")), OpcUa_Good);
  OpcUa_UInt64 pos = 0;
  EXPECT_EQ(file.GetPosition(s.ctx, h, pos), OpcUa_Good);
  EXPECT_EQ(pos, 11u);
  EXPECT_EQ(file.Close(s.ctx, h), OpcUa_Good);
  EXPECT_EQ(file.getOpenCount(), 0);
  EXPECT_EQ(f.content("recipe.txt"), "hello world");
  EXPECT_EQ(file.getSize(), 11u);
  EXPECT_EQ(fs::status(f.files.path / "recipe.txt").permissions() & fs::perms::others_read, fs::perms::none);

  // Two readers at once, each with its own position.
  OpcUa_UInt32 r1 = 0, r2 = 0;
  ASSERT_EQ(file.Open(s.ctx, 0x1, r1), OpcUa_Good);
  ASSERT_EQ(file.Open(s.ctx, 0x1 | 0x8, r2), OpcUa_Good);  // append: starts at the end
  UaByteString data;
  EXPECT_EQ(file.Read(s.ctx, r1, 5, data), OpcUa_Good);
  EXPECT_EQ(text(data), "hello");
  EXPECT_EQ(file.Read(s.ctx, r2, 5, data), OpcUa_Good);
  EXPECT_EQ(data.length(), 0);  // at the end
  EXPECT_EQ(file.SetPosition(s.ctx, r2, 6), OpcUa_Good);
  EXPECT_EQ(file.Read(s.ctx, r2, 100, data), OpcUa_Good);
  EXPECT_EQ(text(data), "world");
  EXPECT_EQ(file.SetPosition(s.ctx, r1, 1000), OpcUa_Good);  // beyond the end: the end
  EXPECT_EQ(file.GetPosition(s.ctx, r1, pos), OpcUa_Good);
  EXPECT_EQ(pos, 11u);
  EXPECT_EQ(file.Close(s.ctx, r1), OpcUa_Good);
  EXPECT_EQ(file.Close(s.ctx, r2), OpcUa_Good);
  EXPECT_EQ(file.Close(s.ctx, r2), OpcUa_BadInvalidArgument);  // closed already

  // Read and write on one handle, without erasing: overwrites in place.
  ASSERT_EQ(file.Open(s.ctx, 0x3, h), OpcUa_Good);
  EXPECT_EQ(file.Write(s.ctx, h, bytes("J")), OpcUa_Good);
  EXPECT_EQ(file.Read(s.ctx, h, 4, data), OpcUa_Good);
  EXPECT_EQ(text(data), "ello");
  EXPECT_EQ(file.Close(s.ctx, h), OpcUa_Good);
  EXPECT_EQ(f.content("recipe.txt"), "Jello world");
}

TEST(FileType, RefusalsFollowTheRulesAndTheSafeDefaults) {
  Fixture f;
  OpcUa::FileType& file = *f.nm->recipe;
  f.put("recipe.txt", "data");
  TestSession s(1), other(2);
  OpcUa_UInt32 h = 0;
  struct Case {
    const char* what;
    OpcUa_Byte mode;
    OpcUa_StatusCode expect;
  };
  for (const Case& c : std::vector<Case>{{"no access bit", 0x0, OpcUa_BadInvalidArgument},
                                         {"reserved bit", 0x11, OpcUa_BadInvalidArgument},
                                         {"erase without write", 0x5, OpcUa_BadInvalidArgument}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file.Open(s.ctx, c.mode, h), c.expect);
  }

  // Writing needs Writable and UserWritable.
  file.setWritable(OpcUa_False);
  EXPECT_EQ(file.Open(s.ctx, 0x2, h), OpcUa_BadNotWritable);
  file.setWritable(OpcUa_True);
  file.setUserWritable(OpcUa_False);
  EXPECT_EQ(file.Open(s.ctx, 0x2, h), OpcUa_BadUserAccessDenied);
  file.setUserWritable(OpcUa_True);
  EXPECT_EQ(f.content("recipe.txt"), "data");

  // A writer excludes everyone else; readers exclude writers.
  OpcUa_UInt32 w = 0, r = 0;
  ASSERT_EQ(file.Open(s.ctx, 0x2, w), OpcUa_Good);
  EXPECT_EQ(file.Open(other.ctx, 0x1, r), OpcUa_BadNotReadable);
  EXPECT_EQ(file.Open(other.ctx, 0x2, r), OpcUa_BadNotWritable);
  UaByteString data;
  EXPECT_EQ(file.Read(s.ctx, w, 10, data), OpcUa_BadInvalidState);  // not opened for reading
  EXPECT_EQ(file.Close(s.ctx, w), OpcUa_Good);
  ASSERT_EQ(file.Open(s.ctx, 0x1, r), OpcUa_Good);
  EXPECT_EQ(file.Open(other.ctx, 0x2, w), OpcUa_BadNotWritable);
  EXPECT_EQ(file.Write(s.ctx, r, bytes("x")), OpcUa_BadInvalidState);  // not opened for writing
  EXPECT_EQ(file.Read(s.ctx, r, 0, data), OpcUa_BadInvalidArgument);
  EXPECT_EQ(file.Read(s.ctx, r, -1, data), OpcUa_BadInvalidArgument);
  // Handles belong to their session.
  OpcUa_UInt64 pos = 0;
  EXPECT_EQ(file.Read(other.ctx, r, 10, data), OpcUa_BadInvalidArgument);
  EXPECT_EQ(file.GetPosition(other.ctx, r, pos), OpcUa_BadInvalidArgument);
  EXPECT_EQ(file.Close(other.ctx, r), OpcUa_BadInvalidArgument);
  EXPECT_EQ(file.Read(s.ctx, r + 100, 10, data), OpcUa_BadInvalidArgument);
  EXPECT_EQ(file.Close(s.ctx, r), OpcUa_Good);

  // Only the path it was given, and only a regular file there.
  auto* nowhere = new OpcUa::FileType(f.nm->id("Nowhere"), "Nowhere", f.nm->getNameSpaceIndex(), f.nm);
  EXPECT_EQ(nowhere->Open(s.ctx, 0x1, h), OpcUa_BadInvalidState);
  nowhere->setFilePath(UaString((f.files.path / "missing.txt").string()));
  EXPECT_EQ(nowhere->Open(s.ctx, 0x1, h), OpcUa_BadNotFound);
  nowhere->setFilePath(UaString(f.files.path.string()));
  nowhere->setWritable(OpcUa_True);
  EXPECT_EQ(nowhere->Open(s.ctx, 0x1, h), OpcUa_BadInvalidState);
  EXPECT_EQ(nowhere->Open(s.ctx, 0x2, h), OpcUa_BadInvalidState);
  nowhere->deleteAllChildren();
  nowhere->releaseReference();
}

TEST(FileType, HandlesCloseWithTheirSession) {
  Fixture f;
  OpcUa::FileType& file = *f.nm->recipe;
  TestSession a(1), b(2);
  OpcUa_UInt32 ha = 0, hb = 0, w = 0;
  EXPECT_EQ(file.Open(a.ctx, 0x1, ha), OpcUa_BadNotFound);  // reading creates nothing
  EXPECT_FALSE(fs::exists(f.files.path / "recipe.txt"));
  f.put("recipe.txt", "x");
  ASSERT_EQ(file.Open(a.ctx, 0x1, ha), OpcUa_Good);
  ASSERT_EQ(file.Open(a.ctx, 0x1, ha), OpcUa_Good);
  ASSERT_EQ(file.Open(b.ctx, 0x1, hb), OpcUa_Good);
  EXPECT_EQ(file.getOpenCount(), 3);
  a.session->close(true);
  EXPECT_EQ(file.getOpenCount(), 1);
  UaByteString data;
  EXPECT_EQ(file.Read(b.ctx, hb, 1, data), OpcUa_Good);
  EXPECT_EQ(file.Open(a.ctx, 0x1, ha), OpcUa_BadSessionClosed);
  b.session->close(true);
  EXPECT_EQ(file.getOpenCount(), 0);
  // With the readers gone a writer gets in.
  TestSession c(3);
  EXPECT_EQ(file.Open(c.ctx, 0x2, w), OpcUa_Good);
}

TEST(FileType, DeletedObjectClosesItsHandlesAndTakesItsChildren) {
  Fixture f;
  f.put("recipe.txt", "x");
  TestSession s(1);
  OpcUa_UInt32 h = 0;
  OpcUa::FileType* file = f.nm->recipe;
  ASSERT_EQ(file->Open(s.ctx, 0x1, h), OpcUa_Good);
  std::size_t before = f.nm->nodeCount();
  file->addReference();  // kept by the test beyond the deletion
  ASSERT_EQ(f.nm->deleteUaNode(file, OpcUa_True, OpcUa_True, OpcUa_True), OpcUa_Good);
  EXPECT_LT(f.nm->nodeCount(), before - 10);  // the object, its properties, methods and their arguments
  EXPECT_EQ(f.nm->findNode(f.nm->id("Recipe.Open")), nullptr);
  file->releaseReference();  // the object and its handles are gone
  s.session->close(true);    // nothing left to close
}

TEST(FileType, ReadAnswersAtMostTheLimitAtOnce) {
  Fixture f;
  OpcUa::FileType& file = *f.nm->recipe;
  std::string big(static_cast<std::size_t>(OpcUa::FileType::MaxReadLength) + 10, 'a');
  f.put("recipe.txt", big);
  TestSession s(1);
  OpcUa_UInt32 h = 0;
  ASSERT_EQ(file.Open(s.ctx, 0x1, h), OpcUa_Good);
  UaByteString data;
  ASSERT_EQ(file.Read(s.ctx, h, 0x7FFFFFFF, data), OpcUa_Good);
  EXPECT_EQ(data.length(), OpcUa::FileType::MaxReadLength);
  ASSERT_EQ(file.Read(s.ctx, h, 0x7FFFFFFF, data), OpcUa_Good);
  EXPECT_EQ(data.length(), 10);
}

// The methods through the Call service, as a client sees them.
struct FileCall {
  OpcUa_StatusCode status = OpcUa_BadUnexpectedError;
  std::vector<OpcUa_StatusCode> inputResults;
  std::vector<UaVariant> outputs;
};

FileCall callFile(TestClient& c, const UaNodeId& object, const char* method, const std::vector<UaVariant>& inputs) {
  Call<OpcUa_CallRequest, OpcUa_CallResponse> r(&OpcUa_CallRequest_EncodeableType, &OpcUa_CallResponse_EncodeableType);
  r.req.NoOfMethodsToCall = 1;
  r.req.MethodsToCall = allocArray<OpcUa_CallMethodRequest>(&OpcUa_CallMethodRequest_EncodeableType, 1);
  object.copyTo(&r.req.MethodsToCall[0].ObjectId);
  UaNodeId(UaString(object.toString().toStdString() + "." + method), object.namespaceIndex())
      .copyTo(&r.req.MethodsToCall[0].MethodId);
  UaVariantArray in;
  in.create(static_cast<OpcUa_UInt32>(inputs.size()));
  for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i].copyTo(&in[static_cast<OpcUa_UInt32>(i)]);
  r.req.MethodsToCall[0].NoOfInputArguments = static_cast<OpcUa_Int32>(in.length());
  r.req.MethodsToCall[0].InputArguments = in.detach();
  FileCall out;
  if (OpcUa_IsBad(r.run(c)) || r.resp.NoOfResults != 1) return out;
  const OpcUa_CallMethodResult& res = r.resp.Results[0];
  out.status = res.StatusCode;
  for (OpcUa_Int32 k = 0; k < res.NoOfInputArgumentResults; ++k)
    out.inputResults.push_back(res.InputArgumentResults[k]);
  for (OpcUa_Int32 k = 0; k < res.NoOfOutputArguments; ++k) out.outputs.emplace_back(res.OutputArguments[k]);
  return out;
}

UaVariant byteVariant(OpcUa_Byte b) {
  UaVariant v;
  v.setByte(b);
  return v;
}

TEST(FileType, TransferThroughTheCallServiceAndCleanUpAtSessionEnd) {
  Fixture f;
  auto client = std::make_unique<TestClient>(f.app->getServerManager()->endpointPort());
  ASSERT_TRUE(client->open());
  ASSERT_EQ(client->createAndActivate(), OpcUa_Good);
  UaNodeId recipe = f.nm->id("Recipe");
  // The object shows the standard children.
  std::vector<UaNodeId> children = browse(*client, recipe);
  for (const char* name : {"Open", "Close", "Read", "Write", "GetPosition", "SetPosition", "Size", "Writable",
                           "UserWritable", "OpenCount"}) {
    UaNodeId child(UaString(std::string("Recipe.") + name), recipe.namespaceIndex());
    EXPECT_NE(std::find(children.begin(), children.end(), child), children.end()) << name;
  }
  EXPECT_NE(std::find(children.begin(), children.end(), UaNodeId(OpcUaId_FileType, 0)), children.end());
  OpcUa_Boolean writable = OpcUa_False;
  read(*client, UaNodeId(UaString("Recipe.Writable"), recipe.namespaceIndex())).variant().toBool(writable);
  EXPECT_TRUE(writable);

  FileCall open = callFile(*client, recipe, "Open", {byteVariant(0x6)});
  ASSERT_EQ(open.status, OpcUa_Good);
  ASSERT_EQ(open.outputs.size(), 1u);
  OpcUa_UInt32 h = 0;
  ASSERT_EQ(open.outputs[0].toUInt32(h), OpcUa_Good);
  EXPECT_EQ(callFile(*client, recipe, "Write", {UaVariant(h), UaVariant(bytes("line 1\n"))}).status, OpcUa_Good);
  FileCall pos = callFile(*client, recipe, "GetPosition", {UaVariant(h)});
  ASSERT_EQ(pos.outputs.size(), 1u);
  EXPECT_EQ(pos.outputs[0].type(), OpcUaType_UInt64);
  EXPECT_EQ(callFile(*client, recipe, "SetPosition", {UaVariant(h), UaVariant(OpcUa_UInt64(0))}).status, OpcUa_Good);
  // The service passes the arguments on; the object checks them.
  FileCall wrong = callFile(*client, recipe, "Read", {UaVariant(h), UaVariant(OpcUa_UInt32(5))});
  EXPECT_EQ(wrong.status, OpcUa_BadInvalidArgument);
  EXPECT_EQ(wrong.inputResults, (std::vector<OpcUa_StatusCode>{OpcUa_Good, OpcUa_BadTypeMismatch}));
  EXPECT_EQ(callFile(*client, recipe, "Read", {UaVariant(h)}).status, OpcUa_BadArgumentsMissing);
  EXPECT_EQ(callFile(*client, recipe, "Open", {UaVariant(OpcUa_Int32(1))}).status, OpcUa_BadInvalidArgument);
  EXPECT_EQ(callFile(*client, recipe, "Close", {UaVariant(h)}).status, OpcUa_Good);
  EXPECT_EQ(f.content("recipe.txt"), "line 1\n");

  EXPECT_EQ(read(*client, UaNodeId(UaString("Recipe.Size"), recipe.namespaceIndex())).variant().type(),
            OpcUaType_UInt64);
  OpcUa_UInt64 bytesOnDisk = 0;
  read(*client, UaNodeId(UaString("Recipe.Size"), recipe.namespaceIndex())).variant().toUInt64(bytesOnDisk);
  EXPECT_EQ(bytesOnDisk, 7u);

  // A subclass's own Open and Read are the ones the methods reach.
  UaNodeId key = f.nm->id("Key");
  EXPECT_EQ(callFile(*client, key, "Open", {byteVariant(0x1)}).status, OpcUa_BadNotReadable);
  FileCall keyOpen = callFile(*client, key, "Open", {byteVariant(0x2)});
  ASSERT_EQ(keyOpen.status, OpcUa_Good);
  OpcUa_UInt32 kh = 0;
  keyOpen.outputs[0].toUInt32(kh);
  EXPECT_EQ(callFile(*client, key, "Read", {UaVariant(kh), UaVariant(OpcUa_Int32(10))}).status, OpcUa_BadNotReadable);

  // The client goes away with the key open for writing: its session's
  // handles close with the session.
  EXPECT_EQ(f.nm->key->getOpenCount(), 1);
  Call<OpcUa_CloseSessionRequest, OpcUa_CloseSessionResponse> close(&OpcUa_CloseSessionRequest_EncodeableType,
                                                                    &OpcUa_CloseSessionResponse_EncodeableType);
  close.req.DeleteSubscriptions = OpcUa_True;
  EXPECT_EQ(close.run(*client), OpcUa_Good);
  EXPECT_EQ(f.nm->key->getOpenCount(), 0);
}

}  // namespace filetype_test
}  // namespace
