// File trees of the configuration namespace, the deletable configuration
// files and the file that cannot be read.
#include <strings.h>

#include <cstring>

#include "admin_nodes_internal.h"
#include "server/admin/ky_ua_serverconfig_nm.h"
#include "server/platform/file_util.h"
#include "server/platform/os_file.h"
#include "server/platform/platform_settings.h"

using namespace KyUaAdminNodes;

namespace {

constexpr const char* kMethodNames[5] = {"DeleteFile", "CreateFile", "CreateDirectory", "DeleteDirectory", "Rebrowse"};
constexpr const char* kMethodArguments[5] = {"Filename", "Filename", "Directoryname", "Directoryname", nullptr};
enum { kDeleteFile, kCreateFile, kCreateDirectory, kDeleteDirectory, kRebrowse };

// Subdirectories below a file tree are followed this deep at most, so a
// link that points back up the tree cannot make the tree endless.
constexpr int kMaxTreeDepth = 32;

struct DirEntry {
  std::string name;
  bool isDirectory;
};

// The entries of "<directory>/" without "." and "..", in the order the search returns them.
std::vector<DirEntry> ListDirectory(const std::string& slashTermed) {
  std::vector<DirEntry> entries;
  _WIN32_FIND_DATAA data{};
  OS_USER_FIND_HANDLE search = OsUserFindFirstFile((slashTermed + "*").c_str(), &data);
  if (!search || search == OS_USER_INVALID_FIND_HANDLE) return entries;
  do {
    if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) continue;
    entries.push_back({data.cFileName, (data.dwFileAttributes & OS_USER_FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (OsUserFindNextFile(search, &data) == 1);
  OsUserFindClose(search);
  return entries;
}

bool IsDirectory(const std::string& path) {
  uint32_t attributes = KyUaGetFileAttributes(path.c_str());
  return attributes != OS_USER_INVALID_FILE_ATTRIBUTES && (attributes & OS_USER_FILE_ATTRIBUTE_DIRECTORY);
}

int TreeDepth(const std::string& directory) {
  int depth = 0;
  for (char c : directory)
    if (c == '/') ++depth;
  return depth;
}

}  // namespace

// ---------------------------------------------------------------- file trees

CKyUaFilesManagerObjectType::CKyUaFilesManagerObjectType(const UaNodeId& nodeId, const UaString& name,
                                                         CKyUaServerconfigBase* serverConfig,
                                                         CKyUaServerconfigNm* nodeManager, NodeManagerConfig* config,
                                                         UaMutexRefCounted*)
    : BaseObjectTypeGeneric(nodeId, name, nodeManager->getNameSpaceIndex(), config, nullptr),
      m_pNodeManager(nodeManager),
      m_pServerConfig(serverConfig) {}

CKyUaFilesManagerObjectType::~CKyUaFilesManagerObjectType() { DeleteContents(); }

UaNodeId CKyUaFilesManagerObjectType::typeDefinitionId() const {
  return UaNodeId(KyUaConfigIds::KyUaFolderType, m_pNodeManager->getNameSpaceIndex());
}

void CKyUaFilesManagerObjectType::DeleteContents() {
  std::vector<OpcUa::FileType*> files;
  std::vector<CKyUaFilesManagerObjectType*> children;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    files.swap(m_files);
    children.swap(m_children);
  }
  NodeManagerConfig* config = getNodeManagerConfig();
  for (OpcUa::FileType* file : files) {
    if (config) config->deleteUaNode(file, OpcUa_True, OpcUa_True, OpcUa_True);
    file->releaseReference();
  }
  for (CKyUaFilesManagerObjectType* child : children) {
    if (config) config->deleteUaNode(child, OpcUa_True, OpcUa_True, OpcUa_True);
    child->releaseReference();
  }
}

CKyUaFilesManagerObjectType* CKyUaFilesManagerObjectType::NewChild(const std::string& name) {
  return new CKyUaFilesManagerObjectType(ChildId(nodeId(), name), UaString(name.c_str()), m_pServerConfig,
                                         m_pNodeManager, getNodeManagerConfig(), nullptr);
}

void CKyUaFilesManagerObjectType::Init(const UaString& directory, bool withSubdirectories) {
  std::string text = directory.toStdString();
  ::EnsureSlashSeperation(text);
  m_directory = text;
  if (!m_directory.empty() && (m_directory.back() == '/' || m_directory.back() == '\\')) m_directory.pop_back();
  KyUaCreateDirectory(m_directory, false);
  ::EnsureSlashTermed(text);
  if (!text.empty()) {
    for (const DirEntry& entry : ListDirectory(text)) {
      if (entry.isDirectory) {
        if (!withSubdirectories || TreeDepth(m_directory) > kMaxTreeDepth) continue;
        CKyUaFilesManagerObjectType* child = NewChild(entry.name);
        child->Init(UaString((text + entry.name).c_str()), true);
        child->addReference();
        if (OpcUa::addChildNode(getNodeManagerConfig(), this, child, kOrganizes).isBad()) {
          child->releaseReference();
          continue;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_children.push_back(child);
      } else {
        AddResFile(m_directory, entry.name);
      }
    }
  }
  for (int i = 0; i < 5; ++i)
    m_methodIds[i] = AddMethod(getNodeManagerConfig(), this, ChildId(nodeId(), kMethodNames[i]), kMethodNames[i],
                               kMethodArguments[i]);
}

void CKyUaFilesManagerObjectType::AddResFile(const std::string& directory, const std::string& name) {
  if (directory.empty() || name.empty()) return;
  std::string path = directory;
  ::EnsureSlashTermed(path);
  path += name;
  auto* file = new OpcUa::FileType(ChildId(nodeId(), name), UaString(name.c_str()), m_pNodeManager->getNameSpaceIndex(),
                                   getNodeManagerConfig(), nullptr);
  file->setFilePath(UaString(path.c_str()));
  file->setWritable(OpcUa_True);
  file->addReference();
  if (OpcUa::addChildNode(getNodeManagerConfig(), this, file, kOrganizes).isBad()) {
    file->releaseReference();
    return;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_files.push_back(file);
}

void CKyUaFilesManagerObjectType::AddDir(const std::string& directory, const std::string& name) {
  if (TreeDepth(directory) > kMaxTreeDepth) return;
  std::string path = directory;
  ::EnsureSlashTermed(path);
  CKyUaFilesManagerObjectType* child = NewChild(name);
  child->Init(UaString((path + name).c_str()), true);
  child->addReference();
  if (OpcUa::addChildNode(getNodeManagerConfig(), this, child, kOrganizes).isBad()) {
    child->releaseReference();
    return;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_children.push_back(child);
}

UaStatus CKyUaFilesManagerObjectType::beginCall(MethodManagerCallback* pCallback, const ServiceContext&,
                                                OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                                const UaVariantArray& inputArguments) {
  UaNodeId methodId = MethodIdOf(pMethodHandle);
  UaStatus status = methodId.isNull() ? UaStatus(OpcUa_BadMethodInvalid) : RunMethod(methodId, inputArguments);
  return FinishCall(pCallback, callbackHandle, status);
}

UaStatus CKyUaFilesManagerObjectType::call(const ServiceContext&, MethodHandle*, const UaVariantArray&, UaVariantArray&,
                                           UaStatusCodeArray&, UaDiagnosticInfos&) {
  return OpcUa_BadMethodInvalid;
}

UaStatus CKyUaFilesManagerObjectType::RunMethod(const UaNodeId& methodId, const UaVariantArray& inputArguments) {
  int method = -1;
  for (int i = 0; i < 5; ++i)
    if (!m_methodIds[i].isNull() && m_methodIds[i] == methodId) {
      method = i;
      break;
    }
  if (method < 0) return OpcUa_BadMethodInvalid;

  NodeManagerConfig* config = getNodeManagerConfig();
  if (method == kRebrowse) {
    DeleteContents();
    for (const DirEntry& entry : ListDirectory(m_directory + "/")) {
      if (entry.isDirectory)
        AddDir(m_directory, entry.name);
      else
        AddResFile(m_directory, entry.name);
    }
    return OpcUa_Good;
  }

  // The name must be a plain entry of this directory.
  if (inputArguments.length() != 1) return OpcUa_BadInvalidArgument;
  const OpcUa_Variant& argument = inputArguments[0];
  if (argument.ArrayType != OpcUa_VariantArrayType_Scalar || argument.Datatype != OpcUaType_String)
    return OpcUa_BadInvalidArgument;
  std::string name = UaVariant(argument).toString().toStdString();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return OpcUa_BadInvalidArgument;
  const std::string path = m_directory + "/" + name;

  switch (method) {
    case kDeleteFile: {
      OpcUa::FileType* node = nullptr;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        for (OpcUa::FileType* file : m_files)
          if (strcasecmp(file->getFilePath().toUtf8(), path.c_str()) == 0) {
            node = file;
            break;
          }
      }
      if (!node) {
        QvPlatform::Trace(QvPlatform::kTraceInfo, "DeleteFile: no file %s in %s", name.c_str(), m_directory.c_str());
        return OpcUa_BadNotFound;
      }
      if (node->getOpenCount() != 0) {
        QvPlatform::Trace(QvPlatform::kTraceInfo, "DeleteFile: %s is open", path.c_str());
        return OpcUa_BadInvalidState;
      }
      if (fileExists(path) && !KyUaDeleteFile(path.c_str())) return OpcUa_BadInternalError;
      config->deleteUaNode(node, OpcUa_True, OpcUa_True, OpcUa_True);
      {
        std::lock_guard<std::mutex> lock(m_lock);
        std::erase(m_files, node);
      }
      node->releaseReference();
      return OpcUa_Good;
    }
    case kCreateFile: {
      OS_USER_FILE_HANDLE h = OsUserCreateFile(path.c_str(), OS_USER_GENERIC_READ, 0, nullptr, OS_USER_CREATE_NEW,
                                               OS_USER_FILE_ATTRIBUTE_NORMAL, nullptr);
      if (!h || h == OS_USER_INVALID_HANDLE_VALUE) {
        if (fileExists(path)) {
          QvPlatform::Trace(QvPlatform::kTraceInfo, "CreateFile: %s exists already", path.c_str());
          return OpcUa_BadAlreadyExists;
        }
        QvPlatform::Trace(QvPlatform::kTraceError, "CreateFile: %s could not be created", path.c_str());
        return OpcUa_BadInternalError;
      }
      OsUserCloseFile(h);
      AddResFile(m_directory, name);
      return OpcUa_Good;
    }
    case kCreateDirectory: {
      if (fileExists(path)) {
        QvPlatform::Trace(QvPlatform::kTraceInfo, "CreateDirectory: %s exists already%s", path.c_str(),
                          IsDirectory(path) ? "" : " as a file");
        return OpcUa_BadAlreadyExists;
      }
      if (!KyUaCreateDirectory(path, false)) {
        QvPlatform::Trace(QvPlatform::kTraceError, "CreateDirectory: %s could not be created", path.c_str());
        return OpcUa_BadInternalError;
      }
      AddDir(m_directory, name);
      return OpcUa_Good;
    }
    case kDeleteDirectory: {
      const bool exists = fileExists(path);
      if (exists) {
        if (!IsDirectory(path)) {
          QvPlatform::Trace(QvPlatform::kTraceInfo, "DeleteDirectory: %s is a file, not a directory", path.c_str());
          return OpcUa_BadInvalidArgument;
        }
        if (!KyUaRemoveFolderRecursive(path)) {
          QvPlatform::Trace(QvPlatform::kTraceError, "DeleteDirectory: %s could not be removed", path.c_str());
          return OpcUa_BadInternalError;
        }
      }
      CKyUaFilesManagerObjectType* stale = nullptr;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        for (CKyUaFilesManagerObjectType* child : m_children) {
          const std::string& dir = child->GetDirectory();
          if (dir == path || dir.rfind(path + "/", 0) == 0) {
            stale = child;
            break;
          }
        }
        if (stale) std::erase(m_children, stale);
      }
      if (stale) {
        config->deleteUaNode(stale, OpcUa_True, OpcUa_True, OpcUa_True);
        stale->releaseReference();
      } else if (!exists) {
        QvPlatform::Trace(QvPlatform::kTraceInfo, "DeleteDirectory: no directory %s in %s", name.c_str(),
                          m_directory.c_str());
        return OpcUa_BadNotFound;
      }
      return OpcUa_Good;
    }
    default: return OpcUa_BadMethodInvalid;
  }
}

// ---------------------------------------------------------------- deletable configuration files

CKyUaFileDeletable::CKyUaFileDeletable(const UaNodeId& nodeId, const UaString& name, CKyUaServerconfigNm* nodeManager,
                                       NodeManagerConfig* config, UaMutexRefCounted* sharedMutex)
    : FileType(nodeId, name, nodeManager->getNameSpaceIndex(), config, sharedMutex), m_pNodeManager(nodeManager) {
  m_deleteId = AddMethod(config, this, ChildId(nodeId, "Delete"), "Delete");
}

UaNodeId CKyUaFileDeletable::typeDefinitionId() const {
  return UaNodeId(KyUaConfigIds::KyUaFileType, m_pNodeManager->getNameSpaceIndex());
}

UaStatus CKyUaFileDeletable::beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                                       OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                                       const UaVariantArray& inputArguments) {
  UaNodeId methodId = MethodIdOf(pMethodHandle);
  if (m_deleteId.isNull() || methodId.isNull() || !(methodId == m_deleteId))
    return FileType::beginCall(pCallback, serviceContext, callbackHandle, pMethodHandle, inputArguments);
  UaStatus status;
  // The security configuration (its passwords) goes only over an encrypted channel, and so does its removal.
  if (m_holdsSecrets && !IsEncryptedCall(serviceContext))
    status = OpcUa_BadSecurityModeInsufficient;
  else if (getOpenCount() != 0)
    status = OpcUa_BadInvalidState;
  else if (!fileExists(getFilePath().toUtf8()))
    status = OpcUa_BadNotFound;
  else
    status = KyUaDeleteFile(getFilePath().toUtf8()) ? UaStatus(OpcUa_Good) : UaStatus(OpcUa_BadInternalError);
  return FinishCall(pCallback, callbackHandle, status);
}

UaStatus CKyUaFileDeletable::call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle,
                                  const UaVariantArray& inputArguments, UaVariantArray& outputArguments,
                                  UaStatusCodeArray& inputArgumentResults,
                                  UaDiagnosticInfos& inputArgumentDiagnosticInfos) {
  if (!pMethodHandle) return OpcUa_Good;
  UaNodeId methodId = MethodIdOf(pMethodHandle);
  if (!m_deleteId.isNull() && methodId == m_deleteId) return OpcUa_Good;
  return FileType::call(serviceContext, pMethodHandle, inputArguments, outputArguments, inputArgumentResults,
                        inputArgumentDiagnosticInfos);
}

UaStatus CKyUaFileDeletable::Open(const ServiceContext& serviceContext, OpcUa_Byte mode, OpcUa_UInt32& fileHandle) {
  if (m_holdsSecrets && !IsEncryptedCall(serviceContext)) return OpcUa_BadSecurityModeInsufficient;
  return FileType::Open(serviceContext, mode, fileHandle);
}

// Read and Write check again: the handle's session may have moved to another channel since Open.
UaStatus CKyUaFileDeletable::Read(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_Int32 length,
                                  UaByteString& data) {
  if (m_holdsSecrets && !IsEncryptedCall(serviceContext)) return OpcUa_BadSecurityModeInsufficient;
  return FileType::Read(serviceContext, fileHandle, length, data);
}

UaStatus CKyUaFileDeletable::Write(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle,
                                   const UaByteString& data) {
  if (m_holdsSecrets && !IsEncryptedCall(serviceContext)) return OpcUa_BadSecurityModeInsufficient;
  return FileType::Write(serviceContext, fileHandle, data);
}

// ---------------------------------------------------------------- write-only file

UaStatus CKyUaFileTypeNotReadeable::Open(const ServiceContext& serviceContext, OpcUa_Byte mode,
                                         OpcUa_UInt32& fileHandle) {
  if (mode & 0x1) return OpcUa_BadNotReadable;
  if (!IsEncryptedCall(serviceContext)) return OpcUa_BadSecurityModeInsufficient;
  return FileType::Open(serviceContext, mode, fileHandle);
}

UaStatus CKyUaFileTypeNotReadeable::Write(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle,
                                          const UaByteString& data) {
  if (!IsEncryptedCall(serviceContext)) return OpcUa_BadSecurityModeInsufficient;
  return FileType::Write(serviceContext, fileHandle, data);
}

UaStatus CKyUaFileTypeNotReadeable::Read(const ServiceContext&, OpcUa_UInt32, OpcUa_Int32, UaByteString&) {
  return OpcUa_BadNotReadable;
}
