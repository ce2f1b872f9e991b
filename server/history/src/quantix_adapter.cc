/*
 * Stores the history of each variable through the QvQuantix library in a store of its own, as
 * samples of fixed size: 20 bytes of source time, server time and status, then the raw value.
 * GetHAVarHandle settles the type and the layout and opens or creates the store; BeginInsertValue
 * packs a sample and adds it. EnumData has the library call OnSample for a range, which copies the
 * samples into an enumerator, and MoveNext unpacks them. Where both are needed, m_lock is taken
 * before m_libraryMutex, and that order must be kept to avoid a deadlock.
 */
#include "server/history/quantix_adapter.h"

#include <QvQuantix.h>

#include <cstring>
#include <limits>
#include <mutex>

#include "history_internal.h"
#include "opcua/server/uanode.h"
#include "server/base/ky_ua_server_access.h"
#include "server/base/ua_node_helpers.h"
#include "server/platform/file_util.h"
#include "server/platform/placeholders.h"
#include "server/plc/plc_base_types.h"
#include "server/plc/plc_decoder.h"
#include "server/plc/plc_encoder.h"

namespace {

constexpr int32_t kBadDataTypeIdUnknown = static_cast<int32_t>(0x80110000u);
constexpr int32_t kBad = static_cast<int32_t>(0x80000000u);
constexpr int32_t kBadInternalError = static_cast<int32_t>(0x80020000u);
constexpr int32_t kBadUnexpectedError = static_cast<int32_t>(0x80010000u);

// The library is initialised by the first adapter and shut down by the last,
// so that one adapter going away does not end it for the others.
std::mutex g_libraryUsersLock;
// Counts the living adapters and is touched only while g_libraryUsersLock is held.
int g_libraryUsers = 0;

// The library is given this function as its logger; a null text is replaced because printing a
// null string with %s is undefined.
void QuantixLog(const char* text) { HaTraceInfo("QuantixDbAdapter::QuantixLog: %s", text ? text : ""); }

void put16(std::vector<unsigned char>& b, uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putText(std::vector<unsigned char>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
// Writes the low bytes of v first, whatever the byte order of the machine, so that getLe reads
// back the same number: 0x0102 in 2 bytes becomes 02 01.
void putLe(unsigned char* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t getLe(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  // The byte is widened to 64 bits before the shift, because shifting a plain int by 32 or more is
  // undefined.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// The context is the enumerator that EnumData passed in, so it must stay alive until the library's
// loop has returned.
int32_t OnSample(const void* data, uint32_t size, int64_t time, void* context) {
  static_cast<QuantixDbEnum*>(context)->Add(data, size, time);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- enumerator
QuantixDbEnum::QuantixDbEnum(const KpwEncodingSpec& spec) : m_spec(spec) { OsUserInitializeCriticalSection(&m_lock); }
QuantixDbEnum::~QuantixDbEnum() { OsUserDeleteCriticalSection(&m_lock); }

// Copies the bytes, so the enumerator does not depend on the library's buffer after the callback.
// The size is kept as given and is checked later by MoveNext.
void QuantixDbEnum::Add(const void* data, uint64_t size, int64_t time) {
  RAII::OsUserCriticalSectionLock g(&m_lock);
  Entry e;
  const auto* p = static_cast<const unsigned char*>(data);
  if (p && size) e.bytes.assign(p, p + size);
  e.size = size;
  e.time = time;
  m_entries.push_back(std::move(e));
}

// Unpacks the sample at the cursor. A sample that is refused leaves the cursor where it is, so
// calling again gives the same failure and not the next sample.
int32_t QuantixDbEnum::MoveNext(UaDataValue& value, bool& atEnd) {
  RAII::OsUserCriticalSectionLock g(&m_lock);
  if (m_cursor >= m_entries.size()) {
    atEnd = true;
    return 1;
  }
  atEnd = false;
  const Entry& e = m_entries[m_cursor];
  // Sizes from 4 GiB on are refused before any narrowing to unsigned long, which has 32 bits on
  // some platforms.
  if (e.size >= 4294967296ull) return kHaE_FAIL;
  // This test must come before the subtraction below: the size is unsigned, and 12 - 20 would wrap
  // to a huge number.
  if (e.size < 20) {
    HaTraceError("QuantixDbEnum::MoveNext() Invalid datatsize. (cb < cbProtocol)");
    return kHaE_FAIL;
  }
  // The value part must have exactly the size of the item's type: a type of 4 bytes needs a sample
  // of 24 bytes.
  if (e.size - 20 != m_spec.byteSize) {
    HaTraceError("QuantixDbEnum::MoveNext() Datasize mismatch (p=%i!=e=%i )", static_cast<int>(e.size - 20),
                 static_cast<int>(m_spec.byteSize));
    return kHaE_FAIL;
  }
  UaVariant variant;
  if (m_spec.byteSize) {
    RAII::CMemBuffer buffer(static_cast<unsigned long>(m_spec.byteSize));
    std::memcpy(buffer.data(), e.bytes.data() + 20, static_cast<std::size_t>(m_spec.byteSize));
    KpwRaw_Decode::DecodeRaw(m_spec, buffer, variant);
  }
  // The offsets 0, 8 and 16 are those that BeginInsertValue writes and BuildUpload declares; the
  // three places must change together.
  OpcUa_DateTime source = OpcUa_DateTime_FromInt64(static_cast<OpcUa_Int64>(getLe(e.bytes.data(), 8)));
  OpcUa_DateTime server = OpcUa_DateTime_FromInt64(static_cast<OpcUa_Int64>(getLe(e.bytes.data() + 8, 8)));
  value.setDataValue(variant, OpcUa_False, static_cast<OpcUa_StatusCode>(getLe(e.bytes.data() + 16, 4)), source,
                     server);
  ++m_cursor;
  return 0;
}

// ---------------------------------------------------------------- adapter
QuantixDbAdapter::QuantixDbAdapter(const HM_AdapterConfig& settings)
    : IHistoryDbAdapter(settings.InsertionQueueSize),
      m_buffersPerFile(settings.QuantixBuffersPerFile),
      m_samplesPerBuffer(settings.QuantixSamplesPerBuffer),
      m_filesInRing(settings.QuantixFilesInRingBuffer) {
  OsUserInitializeCriticalSection(&m_lock);
  m_folder = settings.StoragePath.empty() ? std::string("[ConfigRoot]/QvQuantix") : settings.StoragePath;
  ReplaceConfigRoot(m_folder);
  EnsureSlashSeperation(m_folder);
  // The name of the store is appended to the folder directly, so the folder has to end in a slash.
  EnsureSlashTermed(m_folder);
  QvQuantix_RegisterLogger(&QuantixLog);
  std::lock_guard<std::mutex> g(g_libraryUsersLock);
  // The count rises even when the initialisation fails, which keeps it matched with the decrement
  // in the destructor.
  if (g_libraryUsers++ == 0) {
    int32_t r = QvQuantix_Init(nullptr, 0);
    if (r != 0)
      HaTraceError("QuantixDbAdapter::QuantixDbAdapter: failed initializing QvQuantix API: %i", static_cast<int>(r));
  }
}

QuantixDbAdapter::~QuantixDbAdapter() {
  {
    RAII::OsUserCriticalSectionLock g(&m_lock);
    m_libraryMutex.lock();
    // The files are closed before the count is lowered, because the last adapter ends the library
    // and no file may be open by then.
    for (QvMeasFileInfo& f : m_files)
      if (f.file) QvQuantix_FileClose(f.file);
    m_libraryMutex.unlock();
    std::lock_guard<std::mutex> users(g_libraryUsersLock);
    if (--g_libraryUsers == 0) QvQuantix_Deinit();
    m_files.clear();
    m_handles.clear();
  }
  OsUserDeleteCriticalSection(&m_lock);
}

// Builds the description of the sample layout that goes with the store: a header of 64 bytes, then
// four symbol entries, then the entries of the types they use. An unknown type, or one without a
// fixed size, gives an empty result, which GetHAVarHandle takes as a failure. For LINT the parts
// are 64 + 203 + 99 = 366 bytes.
std::vector<unsigned char> QuantixDbAdapter::BuildUpload(uint32_t kpwType) {
  std::string typeName = getKpwTypeString(static_cast<KpwDataType>(kpwType));
  int typeSize = GetKpwBaseTypeByteSize(static_cast<KpwUaBaseType>(kpwType));
  if (typeName.empty() || typeSize <= 0) return {};
  struct Symbol {
    const char* name;
    uint32_t offset, kpwType, size;
    std::string typeName;
  };
  // Offset, type and size of each field; the value starts at 20 because two times of 8 bytes and a
  // status of 4 come before it.
  const Symbol symbols[] = {{"sourceTimestamp", 0, 20, 8, "LINT"},
                            {"serverTimestamp", 8, 20, 8, "LINT"},
                            {"statusCode", 16, 19, 4, "UDINT"},
                            {"sampleData", 20, kpwType, static_cast<uint32_t>(typeSize), typeName}};
  std::vector<unsigned char> symbolBytes;
  for (const Symbol& s : symbols) {
    std::string name = s.name;
    // The length of the whole entry: six numbers of 4 bytes, three of 2, two texts each with a
    // closing zero, and 2 bytes at the end make 34 plus the texts. For sampleData of type LINT
    // that is 10 + 4 + 34 = 48. A field added below has to be added here too.
    put32(symbolBytes, static_cast<uint32_t>(name.size() + s.typeName.size() + 34));
    put32(symbolBytes, 0);
    put32(symbolBytes, s.offset);
    put32(symbolBytes, s.size);
    put32(symbolBytes, s.kpwType);
    put32(symbolBytes, 0);
    put16(symbolBytes, static_cast<uint16_t>(name.size()));
    put16(symbolBytes, static_cast<uint16_t>(s.typeName.size()));
    put16(symbolBytes, 0);
    putText(symbolBytes, name);
    putText(symbolBytes, s.typeName);
    put16(symbolBytes, 0);
  }
  struct Type {
    std::string name;
    uint32_t size, kpwType;
  };
  std::vector<Type> types = {{"LINT", 8, 20}, {"UDINT", 4, 19}};
  // LINT and UDINT are listed already for the times and the status, so a value of one of these
  // types must not add its type a second time.
  if (kpwType != 19 && kpwType != 20) types.push_back({typeName, static_cast<uint32_t>(typeSize), kpwType});
  std::vector<unsigned char> typeBytes;
  for (const Type& t : types) {
    // Eight numbers of 4 bytes, five of 2, the closing zero of the name and 2 bytes at the end
    // make the 45.
    put32(typeBytes, static_cast<uint32_t>(t.name.size() + 45));
    put32(typeBytes, 1);
    put32(typeBytes, 0);
    put32(typeBytes, 0);
    put32(typeBytes, t.size);
    put32(typeBytes, 0);
    put32(typeBytes, t.kpwType);
    put32(typeBytes, 0);
    put16(typeBytes, static_cast<uint16_t>(t.name.size()));
    for (int i = 0; i < 4; ++i) put16(typeBytes, 0);
    putText(typeBytes, t.name);
    put16(typeBytes, 0);
  }
  std::vector<unsigned char> upload(64, 0);
  upload[0] = 3;
  upload[1] = 0;
  putLe(&upload[2], 64, 2);
  putLe(&upload[4], 4, 4);
  // The sizes and the count of types are taken from the finished blocks, so the header is filled
  // after both have been built.
  putLe(&upload[8], symbolBytes.size(), 4);
  putLe(&upload[12], types.size(), 4);
  putLe(&upload[16], typeBytes.size(), 4);
  putLe(&upload[24], 65001, 4);
  upload[28] = 0x08;
  upload.insert(upload.end(), symbolBytes.begin(), symbolBytes.end());
  upload.insert(upload.end(), typeBytes.begin(), typeBytes.end());
  return upload;
}

// Gives the handle of a variable and opens its store on the first call. Later calls for the same
// node id return the known handle and ignore the limits passed. A failure registers nothing, so
// the next call tries everything again.
int32_t QuantixDbAdapter::GetHAVarHandle(UaVariable* variable, unsigned long maxSamples, unsigned long samplingRate,
                                         unsigned& handle) {
  if (!variable) return kHaE_INVALIDARG;
  RAII::OsUserCriticalSectionLock g(&m_lock);
  auto known = m_handles.find(variable->nodeId());
  if (known != m_handles.end()) {
    handle = known->second;
    return 0;
  }
  UaNodeId dataType = variable->dataType();
  CKyUaServerAccess* server = CKyUaServerAccess::Running();
  ServerManager* sm = server ? server->GetServerManager() : nullptr;
  OpcUa_UInt32 typeId = 0;
  // Types derived from String are treated as String as well, which needs a running server to
  // follow the type tree; without one, just the String type itself is recognised here.
  if (dataType == UaNodeId(OpcUaId_String, 0) || (sm && isSubTypeOf(sm, dataType, UaNodeId(OpcUaId_String, 0))))
    typeId = OpcUaId_String;
  else if (dataType.identifierType() == OpcUa_IdentifierType_Numeric)
    typeId = dataType.identifierNumeric();
  // The built-in types 1 to 12 run from Boolean to String. Other numbers, and the 0 left by a type
  // id that is not numeric, give 0 and are refused below.
  uint32_t kpwType =
      typeId >= 1 && typeId <= 12 ? static_cast<uint32_t>(UaTypeToKpwType(static_cast<OpcUa_BuiltInType>(typeId))) : 0u;
  // Strings have no fixed size in a sample: no value of them could be stored.
  if (kpwType == 0 || kpwType == KPWT_STRING) {
    HaTraceError("QuantixDbAdapter::GetHAVarHandle: Datatype id invalid");
    return kBadDataTypeIdUnknown;
  }
  std::vector<unsigned char> upload = BuildUpload(kpwType);
  if (upload.empty()) {
    HaTraceError("QuantixDbAdapter::GetHAVarHandle: failed creating SymbolHeader");
    return kBad;
  }
  // A setting of 0 means 32 here, which also keeps the divisions below from dividing by zero.
  uint32_t samplesPerBuffer = m_samplesPerBuffer ? m_samplesPerBuffer : 32;
  uint32_t buffersPerFile = m_buffersPerFile, files = m_filesInRing;
  if (buffersPerFile && files) {
    HaTraceError(
        "QuantixDbAdapter::GetHAVarHandle: Both QuantixBuffersPerFile and QuantixFilesInRingBuffer are "
        "configured, "
        "only one of both is allowed. QuantixFilesInRingBuffer will be set to 0");
    files = 0;
  } else if (buffersPerFile) {
    // The division drops the remainder: 10000 samples with 32 samples per buffer and 32 buffers
    // per file give 10000 / 1024 = 9 files.
    files = static_cast<uint32_t>(maxSamples / (static_cast<uint64_t>(samplesPerBuffer) * buffersPerFile));
  } else if (files) {
    buffersPerFile = static_cast<uint32_t>(maxSamples / (static_cast<uint64_t>(samplesPerBuffer) * files));
  } else {
    HaTraceError(
        "QuantixDbAdapter::GetHAVarHandle: Neither QuantixBuffersPerFile nor QuantixFilesInRingBuffer is "
        "configured. QuantixBuffersPerFile will be set to 32");
    buffersPerFile = 32;
    // The product is formed in 64 bits, so large settings do not overflow before the division.
    files = static_cast<uint32_t>(maxSamples / (static_cast<uint64_t>(samplesPerBuffer) * buffersPerFile));
  }
  QvMeasFileInfo info;
  info.spec.baseType = static_cast<KpwUaBaseType>(kpwType);
  info.spec.byteSize = static_cast<uint64_t>(GetKpwBaseTypeByteSize(info.spec.baseType));
  info.spec.readValueType = static_cast<OpcUa_BuiltInType>(typeId);
  info.spec.dataTypeId = UaNodeId(typeId, 0);
  info.spec.valueRank = -1;
  // BeginInsertValue and MoveNext both test against this sum, so the 20 bytes in front of the
  // value must stay the same in all three.
  info.sampleSize = static_cast<uint32_t>(20 + info.spec.byteSize);
  info.nodeId = variable->nodeId();

  static const char kEmpty[] = "";
  QvQuantix_StreamOptions options;
  // Fields not set below stay 0, compWidth among them, and the comparison with an existing store
  // relies on that.
  std::memset(&options, 0, sizeof(options));
  options.symbolUpload = upload.data();
  options.symbolUploadSize = static_cast<uint32_t>(upload.size());
  options.versionMajor = 1;
  options.versionMinor = 1;
  options.dataSize = info.sampleSize;
  // The factor 10000 must fit in 32 bits: 429496 gives 4294960000, which fits, while 429497 would
  // exceed 4294967295, so 0 is used from there on.
  options.cycleTime = samplingRate < 429497 ? static_cast<uint32_t>(samplingRate * 10000) : 0;
  options.buffersPerFile = buffersPerFile;
  options.samplesPerBuffer = samplesPerBuffer;
  options.filesInRingBuffer = files;
  options.reserved = kEmpty;

  // The browse name names the store; separators in it would lead elsewhere.
  std::string name = variable->browseName().toFullString().toStdString();
  // Replaces the first bar only, and the loop below the slashes: 1|Tank/Level becomes
  // 1_Tank_Level.
  std::size_t bar = name.find('|');
  if (bar != std::string::npos) name[bar] = '_';
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  std::string path = m_folder + "[NodeName]@" + name;
  ReplaceNodeName(path);

  QvQuantix_FileStream* file = nullptr;
  {
    std::lock_guard<UaMutex> lib(m_libraryMutex);
    // The store is a directory. An existing one is opened for appending and must match the
    // options; otherwise a new one is created.
    if (KyUaDirectoryExists(path)) {
      QvQuantix_StreamInfo existing;
      std::memset(&existing, 0, sizeof(existing));
      int32_t r = QvQuantix_FileOpen(nullptr, nullptr, &options, path.c_str(), QVQUANTIX_FILE_MODE_APPEND, &file);
      if (r == 0) r = QvQuantix_FileInfo(file, nullptr, nullptr, nullptr, &existing);
      if (r != 0) {
        HaTraceError("QuantixDbAdapter::GetHAVarHandle: failed opening file: %i", static_cast<int>(r));
        // The file is open at this point if just the query of its options failed, and nobody else
        // would close it.
        if (file) QvQuantix_FileClose(file);
        return r;
      }
      bool compatible =
          existing.dataSize == options.dataSize && existing.cycleTime == options.cycleTime &&
          existing.buffersPerFile == options.buffersPerFile && existing.samplesPerBuffer == options.samplesPerBuffer &&
          existing.compWidth == options.compWidth && existing.filesInRingBuffer == options.filesInRingBuffer;
      // A changed limit can make a store incompatible, because the number of files follows from
      // it. With 1024 samples per file, going from 10000 to 20000 samples changes 9 files to 19,
      // while 10200 still gives 9 and is accepted.
      if (!compatible) {
        QvQuantix_FileClose(file);
        HaTraceError(
            "QuantixDbAdapter::GetHAVarHandle: database \"%s\" allready exists with different "
            "options. Please delete "
            "existing file or change your history options!",
            path.c_str());
        return kBadInternalError;
      }
      HaTraceWarning(
          "QuantixDbAdapter::GetHAVarHandle: database \"%s\" allready exists with compatible options. "
          "Appending to "
          "database",
          path.c_str());
    } else {
      std::string folder = m_folder;
      if (!KyUaDirectoryExists(folder)) KyUaCreateDirectory(folder, false);
      int32_t r =
          QvQuantix_FileOpen("QvOpcUaServer_V4", nullptr, &options, path.c_str(), QVQUANTIX_FILE_MODE_CREATE, &file);
      if (r != 0) {
        HaTraceError("QuantixDbAdapter::GetHAVarHandle: failed opening file: %i", static_cast<int>(r));
        return r;
      }
    }
  }
  // The handle is the position in m_files and has to fit in an unsigned.
  if (m_files.size() >= std::numeric_limits<unsigned>::max()) {
    std::lock_guard<UaMutex> lib(m_libraryMutex);
    QvQuantix_FileClose(file);
    return kBadUnexpectedError;
  }
  info.file = file;
  handle = static_cast<unsigned>(m_files.size());
  // Entries are appended and stay in place until the destructor, so handles given out earlier keep
  // pointing at their file.
  m_files.push_back(info);
  m_handles[variable->nodeId()] = handle;
  return 0;
}

// Packs the value into one sample and adds it before returning. The insert mode is not looked at,
// and failures are reported as 1 rather than as one of the error codes.
int32_t QuantixDbAdapter::BeginInsertValue(unsigned handle, UaDataValue& value, E_INSERT_MODE) {
  RAII::OsUserCriticalSectionLock g(&m_lock);
  if (handle >= m_files.size()) return 1;
  QvMeasFileInfo& f = m_files[handle];
  // The server time is set here and also given to the library as the time of the sample, so the
  // ranges in EnumData refer to server time.
  value.setServerTimestamp(UaDateTime::now());
  // The first test protects the unsigned subtraction in the second; together they make sure that
  // the copy below ends exactly at the end of the sample.
  if (f.sampleSize < 20 || f.sampleSize - 20 != f.spec.byteSize) return 1;
  std::vector<unsigned char> sample(f.sampleSize, 0);
  const OpcUa_DataValue* dv = value.toOpcUaDataValue();
  putLe(sample.data(), static_cast<uint64_t>(OpcUa_DateTime_ToInt64(&dv->SourceTimestamp)), 8);
  putLe(sample.data() + 8, static_cast<uint64_t>(OpcUa_DateTime_ToInt64(&dv->ServerTimestamp)), 8);
  putLe(sample.data() + 16, dv->StatusCode, 4);
  // A null value is not encoded: its part of the sample stays zero, and just the times and the
  // status are filled in.
  if (dv->Value.Datatype != OpcUaType_Null && f.spec.byteSize) {
    RAII::CMemBuffer buffer(static_cast<unsigned long>(f.spec.byteSize));
    // The buffer is cleared first, so bytes that the encoder does not write are stored as zeros.
    std::memset(buffer.data(), 0, static_cast<std::size_t>(f.spec.byteSize));
    if (KpwRaw_Encode::EncodeRaw(f.spec, value.variant(), buffer).isBad()) return 1;
    std::memcpy(sample.data() + 20, buffer.data(), static_cast<std::size_t>(f.spec.byteSize));
  }
  std::lock_guard<UaMutex> lib(m_libraryMutex);
  return QvQuantix_FileAddSample(f.file, sample.data(), f.sampleSize, OpcUa_DateTime_ToInt64(&dv->ServerTimestamp)) == 0
             ? 0
             : 1;
}

int32_t QuantixDbAdapter::EnumData(unsigned handle, const OpcUa_DateTime& start, const OpcUa_DateTime& end,
                                   bool returnBounds, IHistoryDbEnum** enumerator) {
  if (!enumerator) return kHaE_INVALIDARG;
  RAII::OsUserCriticalSectionLock g(&m_lock);
  // The caller must pass a pointer that is null or owns an enumerator, since the old one is
  // deleted. An uninitialised pointer is not allowed. After a failure the pointer is null.
  delete *enumerator;
  *enumerator = nullptr;
  if (handle >= m_files.size()) return kHaE_FAIL;
  QvMeasFileInfo& f = m_files[handle];
  auto* e = new QuantixDbEnum(f.spec);
  // As the other adapters read: without an end up to the newest sample; an
  // end before the start reads the range newest first.
  const int64_t from = OpcUa_DateTime_ToInt64(&start);
  int64_t to = OpcUa_DateTime_ToInt64(&end);
  // A missing end becomes the largest time, so such a read never counts as reversed. A missing
  // start stays 0 and reads from the beginning.
  if (to == 0) to = std::numeric_limits<int64_t>::max();
  const bool reverse = to < from;
  std::lock_guard<UaMutex> lib(m_libraryMutex);
  int32_t r = QvQuantix_FileSync(f.file);
  if (r != 0) {
    delete e;
    HaTraceError("QuantixDbAdapter::EnumData -> QvQuantix_FileSync: failed with \"%i\"", static_cast<int>(r));
    return kHaE_FAIL;
  }
  // The library gets the smaller time first: start 500 and end 100 are passed as 100 and 500, and
  // the order is turned round afterwards.
  r = QvQuantix_FileForEachSample(f.file, reverse ? to : from, reverse ? from : to, 1, e, &OnSample,
                                  returnBounds ? 1 : 0);
  if (r != 0) {
    delete e;
    HaTraceError("QuantixDbAdapter::EnumData -> QvQuantix_FileForEachSample: failed with \"%i\"", static_cast<int>(r));
    return kHaE_FAIL;
  }
  if (reverse) e->Reverse();
  *enumerator = e;
  return 0;
}
