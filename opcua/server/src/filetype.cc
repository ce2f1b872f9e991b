#include "opcua/server/filetype.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "opcua/server/methodarguments.h"
#include "opcua/server/uasession.h"

namespace OpcUa {

namespace {

constexpr OpcUa_Byte kModeRead = 0x1;
constexpr OpcUa_Byte kModeWrite = 0x2;
constexpr OpcUa_Byte kModeEraseExisting = 0x4;
constexpr OpcUa_Byte kModeAppend = 0x8;
constexpr OpcUa_UInt32 kMaxHandles = 0xFFFF;  // OpenCount is a UInt16

OpcUa_StatusCode fromErrno(int error, bool writing) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return OpcUa_BadNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return writing ? OpcUa_BadNotWritable : OpcUa_BadNotReadable;
    case ENOSPC:
    case EDQUOT: return OpcUa_BadOutOfMemory;
    default: return OpcUa_BadUnexpectedError;
  }
}

}  // namespace

// What the object shares with its property values and the close callbacks
// of sessions, so neither needs the object itself.
struct FileType::State {
  struct Handle {
    int fd = -1;
    OpcUa_Byte mode = 0;
    OpcUa_UInt64 position = 0;
    Session* session = nullptr;  // not counted: the watch below holds the reference
  };

  mutable std::mutex lock;
  UaString filePath;
  bool writable = false;
  bool userWritable = true;
  std::map<OpcUa_UInt32, Handle> handles;
  std::map<Session*, bool> watched;  // sessions with a close callback; one reference each
  OpcUa_UInt32 nextHandle = 0;

  ~State() {
    for (auto& [id, h] : handles) ::close(h.fd);
    for (auto& [session, unused] : watched) session->releaseReference();
  }

  // The handle of a session (null when unknown or another session's).
  Handle* find(OpcUa_UInt32 id, Session* session) {
    auto it = handles.find(id);
    return it == handles.end() || it->second.session != session ? nullptr : &it->second;
  }

  bool hasWriter() const {
    for (auto& [id, h] : handles)
      if (h.mode & kModeWrite) return true;
    return false;
  }

  void sessionClosed(Session* session) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = handles.begin(); it != handles.end();) {
      if (it->second.session == session) {
        ::close(it->second.fd);
        it = handles.erase(it);
      } else {
        ++it;
      }
    }
    auto w = watched.find(session);
    if (w != watched.end()) {
      watched.erase(w);
      session->releaseReference();
    }
  }

  // Makes sure the session's handles are closed when it ends. False when the
  // session has ended already.
  static bool watch(const std::shared_ptr<State>& self, Session* session) {
    if (!session || self->watched.count(session)) return true;
    std::weak_ptr<State> weak = self;
    if (!session->addCloseCallback([weak, session] {
          if (auto state = weak.lock()) state->sessionClosed(session);
        }))
      return false;
    session->addReference();
    self->watched[session] = true;
    return true;
  }
};

FileType::FileType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
                   NodeManagerConfig* pNodeConfig, UaMutexRefCounted* sharedMutex)
    : BaseObjectType(nodeId, name, browseNameNameSpaceIndex, pNodeConfig, sharedMutex),
      m_state(std::make_shared<State>()) {
  setTypeDefinition(UaNodeId(OpcUaId_FileType, 0));
  createChildren();
}

FileType::~FileType() {
  if (m_writableNode) m_writableNode->releaseReference();
  if (m_userWritableNode) m_userWritableNode->releaseReference();
}

UaNodeId FileType::typeDefinitionId() const { return UaNodeId(OpcUaId_FileType, 0); }

void FileType::createTypes() {}

void FileType::createChildren() {
  NodeManagerConfig* config = getNodeManagerConfig();
  const UaNodeId hasProperty(OpcUaId_HasProperty, 0);
  const UaNodeId hasComponent(OpcUaId_HasComponent, 0);
  UaNodeId self = nodeId();
  UaDateTime now = UaDateTime::now();

  // Size and OpenCount are computed when read; the two Writable flags are stored.
  std::weak_ptr<State> weak = m_state;
  auto computed = [&](const char* name, const UaNodeId& dataType, UaComputedVariable::ValueSource source) {
    auto* v = new UaComputedVariable(childNodeId(self, name), UaQualifiedName(name, 0), UaLocalizedText("", name),
                                     std::move(source));
    v->setTypeDefinition(UaNodeId(OpcUaId_PropertyType, 0));
    v->setDataType(dataType);
    v->setAccessLevel(OpcUa_AccessLevels_CurrentRead);
    addChildNode(config, this, v, hasProperty);
  };
  computed("Size", UaNodeId(OpcUaId_UInt64, 0), [weak] {
    OpcUa_UInt64 size = 0;
    if (auto s = weak.lock()) {
      std::string path;
      {
        std::lock_guard<std::mutex> g(s->lock);
        path = s->filePath.toStdString();
      }
      struct stat st {};
      if (!path.empty() && ::stat(path.c_str(), &st) == 0) size = static_cast<OpcUa_UInt64>(st.st_size);
    }
    UaDateTime now = UaDateTime::now();
    return UaDataValue(UaVariant(size), OpcUa_Good, now, now);
  });
  auto flag = [&](const char* name, bool value) {
    auto* v = new UaVariableCache(childNodeId(self, name), UaQualifiedName(name, 0), UaLocalizedText("", name),
                                  getSharedMutex());
    v->setTypeDefinition(UaNodeId(OpcUaId_PropertyType, 0));
    v->setDataType(UaNodeId(OpcUaId_Boolean, 0));
    v->setAccessLevel(OpcUa_AccessLevels_CurrentRead);
    v->setValue(nullptr, UaDataValue(UaVariant(value), OpcUa_Good, now, now), OpcUa_False);
    v->addReference();  // the object keeps one to update the value
    if (addChildNode(config, this, v, hasProperty).isBad()) {
      v->releaseReference();
      return static_cast<UaVariableCache*>(nullptr);
    }
    return v;
  };
  m_writableNode = flag("Writable", false);
  m_userWritableNode = flag("UserWritable", true);
  computed("OpenCount", UaNodeId(OpcUaId_UInt16, 0), [weak] {
    OpcUa_UInt16 count = 0;
    if (auto s = weak.lock()) {
      std::lock_guard<std::mutex> g(s->lock);
      count = static_cast<OpcUa_UInt16>(s->handles.size());
    }
    UaVariant v;
    v.setUInt16(count);
    UaDateTime now = UaDateTime::now();
    return UaDataValue(v, OpcUa_Good, now, now);
  });

  struct Arg {
    const char* name;
    OpcUa_UInt32 type;
  };
  struct Spec {
    Method method;
    const char* name;
    std::vector<Arg> in, out;
  };
  const std::vector<Spec> specs{
      {MethodOpen, "Open", {{"Mode", OpcUaId_Byte}}, {{"FileHandle", OpcUaId_UInt32}}},
      {MethodClose, "Close", {{"FileHandle", OpcUaId_UInt32}}, {}},
      {MethodRead, "Read", {{"FileHandle", OpcUaId_UInt32}, {"Length", OpcUaId_Int32}}, {{"Data", OpcUaId_ByteString}}},
      {MethodWrite, "Write", {{"FileHandle", OpcUaId_UInt32}, {"Data", OpcUaId_ByteString}}, {}},
      {MethodGetPosition, "GetPosition", {{"FileHandle", OpcUaId_UInt32}}, {{"Position", OpcUaId_UInt64}}},
      {MethodSetPosition, "SetPosition", {{"FileHandle", OpcUaId_UInt32}, {"Position", OpcUaId_UInt64}}, {}},
  };
  for (const Spec& spec : specs) {
    UaNodeId methodId = childNodeId(self, spec.name);
    m_methodIds[spec.method] = methodId;
    auto* method =
        new UaMethodGeneric(methodId, UaQualifiedName(spec.name, 0), UaLocalizedText("", spec.name), getSharedMutex());
    addChildNode(config, this, method, hasComponent);
    for (int direction = 0; direction < 2; ++direction) {
      const std::vector<Arg>& args = direction == 0 ? spec.in : spec.out;
      if (args.empty()) continue;
      auto kind = direction == 0 ? UaPropertyMethodArgument::INARGUMENTS : UaPropertyMethodArgument::OUTARGUMENTS;
      auto* p = new UaPropertyMethodArgument(
          childNodeId(methodId, direction == 0 ? "InputArguments" : "OutputArguments"), OpcUa_AccessLevels_CurrentRead,
          static_cast<OpcUa_UInt32>(args.size()), kind, getSharedMutex());
      UaUInt32Array none;
      for (std::size_t i = 0; i < args.size(); ++i)
        p->setArgument(static_cast<OpcUa_UInt32>(i), args[i].name, UaNodeId(args[i].type, 0), OpcUa_ValueRanks_Scalar,
                       none, UaLocalizedText());
      addChildNode(config, method, p, hasProperty);
    }
  }
}

// ---------------------------------------------------------------- settings
void FileType::setFilePath(const UaString& filePath) {
  std::lock_guard<std::mutex> g(m_state->lock);
  m_state->filePath = filePath;
}

UaString FileType::getFilePath() const {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->filePath;
}

void FileType::setWritable(OpcUa_Boolean writable) {
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->writable = writable != OpcUa_False;
  }
  UaDateTime now = UaDateTime::now();
  if (m_writableNode)
    m_writableNode->setValue(nullptr, UaDataValue(UaVariant(writable != OpcUa_False), OpcUa_Good, now, now),
                             OpcUa_False);
}

OpcUa_Boolean FileType::getWritable() const {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->writable;
}

void FileType::setUserWritable(OpcUa_Boolean userWritable) {
  {
    std::lock_guard<std::mutex> g(m_state->lock);
    m_state->userWritable = userWritable != OpcUa_False;
  }
  UaDateTime now = UaDateTime::now();
  if (m_userWritableNode)
    m_userWritableNode->setValue(nullptr, UaDataValue(UaVariant(userWritable != OpcUa_False), OpcUa_Good, now, now),
                                 OpcUa_False);
}

OpcUa_Boolean FileType::getUserWritable() const {
  std::lock_guard<std::mutex> g(m_state->lock);
  return m_state->userWritable;
}

OpcUa_UInt16 FileType::getOpenCount() const {
  std::lock_guard<std::mutex> g(m_state->lock);
  return static_cast<OpcUa_UInt16>(m_state->handles.size());
}

OpcUa_UInt64 FileType::getSize() const {
  std::string path = getFilePath().toStdString();
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 ? static_cast<OpcUa_UInt64>(st.st_size) : 0;
}

// ---------------------------------------------------------------- methods
UaStatus FileType::beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                             OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                             const UaVariantArray& inputArguments) {
  return BaseObjectType::beginCall(pCallback, serviceContext, callbackHandle, pMethodHandle, inputArguments);
}

UaStatus FileType::call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle,
                        const UaVariantArray& inputArguments, UaVariantArray& outputArguments,
                        UaStatusCodeArray& inputArgumentResults, UaDiagnosticInfos&) {
  auto* handle = dynamic_cast<MethodHandleUaNode*>(pMethodHandle);
  if (!handle || !handle->pUaMethod()) return OpcUa_BadMethodInvalid;
  UaNodeId called = handle->pUaMethod()->nodeId();
  int method = 0;
  while (method < MethodCount && m_methodIds[method] != called) ++method;
  static const std::vector<OpcUa_BuiltInType> kInputs[MethodCount] = {
      {OpcUaType_Byte},
      {OpcUaType_UInt32},
      {OpcUaType_UInt32, OpcUaType_Int32},
      {OpcUaType_UInt32, OpcUaType_ByteString},
      {OpcUaType_UInt32},
      {OpcUaType_UInt32, OpcUaType_UInt64},
  };
  if (method == MethodCount) return OpcUa_BadMethodInvalid;
  const std::vector<OpcUa_BuiltInType>& types = kInputs[method];
  if (inputArguments.length() < types.size()) return OpcUa_BadArgumentsMissing;
  if (inputArguments.length() > types.size()) return OpcUa_BadTooManyArguments;
  inputArgumentResults.create(inputArguments.length());
  UaStatus status;
  for (OpcUa_UInt32 i = 0; i < types.size(); ++i) {
    const OpcUa_Variant& v = inputArguments[i];
    if (v.ArrayType != OpcUa_VariantArrayType_Scalar || v.Datatype != types[i]) {
      inputArgumentResults[i] = OpcUa_BadTypeMismatch;
      status = OpcUa_BadInvalidArgument;
    }
  }
  if (status.isBad()) return status;
  inputArgumentResults.clear();  // all good: nothing to report per argument

  OpcUa_UInt32 fileHandle = inputArguments[0].Value.UInt32;
  switch (static_cast<Method>(method)) {
    case MethodOpen: {
      OpcUa_UInt32 newHandle = 0;
      status = Open(serviceContext, inputArguments[0].Value.Byte, newHandle);
      if (status.isGood()) {
        outputArguments.create(1);
        UaVariant(newHandle).copyTo(&outputArguments[0]);
      }
      break;
    }
    case MethodClose: status = Close(serviceContext, fileHandle); break;
    case MethodRead: {
      UaByteString data;
      status = Read(serviceContext, fileHandle, inputArguments[1].Value.Int32, data);
      if (status.isGood()) {
        outputArguments.create(1);
        UaVariant v;
        v.setByteString(data, true);
        v.copyTo(&outputArguments[0]);
      }
      break;
    }
    case MethodWrite: {
      UaByteString data(inputArguments[1].Value.ByteString);
      status = Write(serviceContext, fileHandle, data);
      break;
    }
    case MethodGetPosition: {
      OpcUa_UInt64 position = 0;
      status = GetPosition(serviceContext, fileHandle, position);
      if (status.isGood()) {
        outputArguments.create(1);
        UaVariant(position).copyTo(&outputArguments[0]);
      }
      break;
    }
    case MethodSetPosition: status = SetPosition(serviceContext, fileHandle, inputArguments[1].Value.UInt64); break;
    case MethodCount: break;
  }
  return status;
}

UaStatus FileType::Open(const ServiceContext& serviceContext, OpcUa_Byte mode, OpcUa_UInt32& fileHandle) {
  fileHandle = 0;
  if (mode & 0xF0) return OpcUa_BadInvalidArgument;
  if (!(mode & (kModeRead | kModeWrite))) return OpcUa_BadInvalidArgument;
  if ((mode & kModeEraseExisting) && !(mode & kModeWrite)) return OpcUa_BadInvalidArgument;
  bool writing = (mode & kModeWrite) != 0;

  std::lock_guard<std::mutex> g(m_state->lock);
  State& s = *m_state;
  if (s.filePath.isEmpty()) return OpcUa_BadInvalidState;
  if (writing && !s.writable) return OpcUa_BadNotWritable;
  if (writing && !s.userWritable) return OpcUa_BadUserAccessDenied;
  // One writer and no readers beside it, or readers only.
  if (writing && !s.handles.empty()) return OpcUa_BadNotWritable;
  if (s.hasWriter()) return OpcUa_BadNotReadable;
  if (s.handles.size() >= kMaxHandles) return OpcUa_BadResourceUnavailable;

  std::string path = s.filePath.toStdString();
  // Regular files only: a FIFO or device must not block or hand out other data.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return OpcUa_BadInvalidState;
  int flags = O_CLOEXEC | O_NONBLOCK | (writing ? ((mode & kModeRead) ? O_RDWR : O_WRONLY) | O_CREAT : O_RDONLY);
  if (mode & kModeEraseExisting) flags |= O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return fromErrno(errno, writing);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return OpcUa_BadInvalidState;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  Session* session = serviceContext.pSession();
  if (!State::watch(m_state, session)) {
    ::close(fd);
    return OpcUa_BadSessionClosed;
  }
  do {
    ++s.nextHandle;
  } while (s.nextHandle == 0 || s.handles.count(s.nextHandle));
  State::Handle& h = s.handles[s.nextHandle];
  h.fd = fd;
  h.mode = mode;
  h.position = (mode & kModeAppend) ? static_cast<OpcUa_UInt64>(st.st_size) : 0;
  h.session = session;
  fileHandle = s.nextHandle;
  return OpcUa_Good;
}

UaStatus FileType::Close(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle) {
  std::lock_guard<std::mutex> g(m_state->lock);
  State::Handle* h = m_state->find(fileHandle, serviceContext.pSession());
  if (!h) return OpcUa_BadInvalidArgument;
  int rc = ::close(h->fd);
  m_state->handles.erase(fileHandle);
  // A failed close of a written file may have lost data.
  return rc == 0 ? OpcUa_Good : OpcUa_BadUnexpectedError;
}

UaStatus FileType::Read(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_Int32 length,
                        UaByteString& data) {
  data.clear();
  std::lock_guard<std::mutex> g(m_state->lock);
  State::Handle* h = m_state->find(fileHandle, serviceContext.pSession());
  if (!h || length <= 0) return OpcUa_BadInvalidArgument;
  if (!(h->mode & kModeRead)) return OpcUa_BadInvalidState;
  std::size_t want = static_cast<std::size_t>(length < MaxReadLength ? length : MaxReadLength);
  std::vector<OpcUa_Byte> buffer(want);
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(h->fd, buffer.data() + got, want - got, static_cast<off_t>(h->position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fromErrno(errno, false);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  h->position += got;
  data.setByteString(static_cast<OpcUa_Int32>(got), buffer.data());
  return OpcUa_Good;
}

UaStatus FileType::Write(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, const UaByteString& data) {
  std::lock_guard<std::mutex> g(m_state->lock);
  State::Handle* h = m_state->find(fileHandle, serviceContext.pSession());
  if (!h) return OpcUa_BadInvalidArgument;
  if (!(h->mode & kModeWrite)) return OpcUa_BadInvalidState;
  const OpcUa_Byte* p = data.data();
  std::size_t size = data.length() > 0 ? static_cast<std::size_t>(data.length()) : 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(h->fd, p + done, size - done, static_cast<off_t>(h->position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      h->position += done;
      return fromErrno(n < 0 ? errno : ENOSPC, true);
    }
    done += static_cast<std::size_t>(n);
  }
  h->position += done;
  return OpcUa_Good;
}

UaStatus FileType::GetPosition(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_UInt64& position) {
  std::lock_guard<std::mutex> g(m_state->lock);
  State::Handle* h = m_state->find(fileHandle, serviceContext.pSession());
  if (!h) return OpcUa_BadInvalidArgument;
  position = h->position;
  return OpcUa_Good;
}

UaStatus FileType::SetPosition(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_UInt64 position) {
  std::lock_guard<std::mutex> g(m_state->lock);
  State::Handle* h = m_state->find(fileHandle, serviceContext.pSession());
  if (!h) return OpcUa_BadInvalidArgument;
  struct stat st {};
  if (::fstat(h->fd, &st) != 0) return fromErrno(errno, false);
  OpcUa_UInt64 size = static_cast<OpcUa_UInt64>(st.st_size);
  h->position = position > size ? size : position;
  return OpcUa_Good;
}

}  // namespace OpcUa
