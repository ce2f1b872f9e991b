// The file object: an object of FileType (ns=0;i=11575) that gives clients
// access to one file on disk through the standard methods Open, Close, Read,
// Write, GetPosition and SetPosition, with the properties Size, Writable,
// UserWritable and OpenCount.
#pragma once

#include <memory>

#include "opcua/server/opcua_instancenodes.h"

namespace OpcUa {

// The file object's children are created with the object: string node ids
// "<object id>.<browse name>" (methods' argument properties below
// "<method id>.InputArguments"/".OutputArguments"), browse names of
// namespace 0.
//
// The object only ever opens the path its creator set (setFilePath); clients
// never name a path. Opening for writing needs Writable and UserWritable;
// writing creates a missing file (owner read and write only). A file opened
// for writing is opened by no one else; a file opened for reading may be
// opened for reading again. File handles belong to the session that opened
// them: other sessions cannot use them, and they are closed when their
// session ends (or the object goes away).
//
// Method calls run on the server's pool (beginCall queues them, call
// dispatches them to the virtual operations below, which subclasses may
// override; a subclass with methods of its own hands other methods to
// FileType::beginCall / FileType::call).
class FileType : public BaseObjectType {
 public:
  // At most this many bytes are returned by one Read (clients read on until
  // the data comes back empty).
  static constexpr OpcUa_Int32 MaxReadLength = 1024 * 1024;

  FileType(const UaNodeId& nodeId, const UaString& name, OpcUa_UInt16 browseNameNameSpaceIndex,
           NodeManagerConfig* pNodeConfig, UaMutexRefCounted* sharedMutex = nullptr);
  UaNodeId typeDefinitionId() const override;

  // The file on disk (empty: Open answers BadInvalidState).
  void setFilePath(const UaString& filePath);
  UaString getFilePath() const;
  // Writable (default false) and UserWritable (default true): both must be
  // true to open the file for writing.
  void setWritable(OpcUa_Boolean writable);
  OpcUa_Boolean getWritable() const;
  void setUserWritable(OpcUa_Boolean userWritable);
  OpcUa_Boolean getUserWritable() const;
  // Handles open now.
  OpcUa_UInt16 getOpenCount() const;
  // Size of the file on disk (0 when it does not exist).
  OpcUa_UInt64 getSize() const;

  UaStatus beginCall(MethodManagerCallback* pCallback, const ServiceContext& serviceContext,
                     OpcUa_UInt32 callbackHandle, MethodHandle* pMethodHandle,
                     const UaVariantArray& inputArguments) override;
  // Checks the arguments of the six methods (count and exact types) and runs
  // the one called; BadMethodInvalid for any other method.
  UaStatus call(const ServiceContext& serviceContext, MethodHandle* pMethodHandle, const UaVariantArray& inputArguments,
                UaVariantArray& outputArguments, UaStatusCodeArray& inputArgumentResults,
                UaDiagnosticInfos& inputArgumentDiagnosticInfos) override;

  // mode: bit 0 read, bit 1 write, bit 2 erase existing (with write only),
  // bit 3 start at the end; other bits must be 0.
  virtual UaStatus Open(const ServiceContext& serviceContext, OpcUa_Byte mode, OpcUa_UInt32& fileHandle);
  virtual UaStatus Close(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle);
  // Up to length bytes (at most MaxReadLength) from the handle's position;
  // empty data at the end of the file.
  virtual UaStatus Read(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_Int32 length,
                        UaByteString& data);
  virtual UaStatus Write(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, const UaByteString& data);
  virtual UaStatus GetPosition(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_UInt64& position);
  // A position beyond the end moves to the end.
  virtual UaStatus SetPosition(const ServiceContext& serviceContext, OpcUa_UInt32 fileHandle, OpcUa_UInt64 position);

  static void createTypes();

 protected:
  ~FileType() override;

 private:
  struct State;
  enum Method { MethodOpen, MethodClose, MethodRead, MethodWrite, MethodGetPosition, MethodSetPosition, MethodCount };
  void createChildren();

  std::shared_ptr<State> m_state;
  UaNodeId m_methodIds[MethodCount];
  UaVariableCache* m_writableNode = nullptr;      // owned by the store
  UaVariableCache* m_userWritableNode = nullptr;  // owned by the store
};

}  // namespace OpcUa
