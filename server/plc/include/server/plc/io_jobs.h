// One transaction of the PLC IO manager carried out on the process-wide
// thread pool: all read or write items in one call of the namespace's
// read/write strategy, monitored items created, replaced or removed in the
// namespace's sampling engine, every item reported through the
// transaction's IOManagerCallback.
#pragma once

#include "server/platform/thread_pool.h"

struct KyUaIOTransactionContext;
class CKyUaPlcIOManager;
class CKyUaPlcSamplingItem;
class UaNumericRange;

class CKyUaPlcIOManagerJob : public CThreadPoolCommand {
 public:
  // Takes over the context; the IO manager is not owned.
  CKyUaPlcIOManagerJob(KyUaIOTransactionContext* context, CKyUaPlcIOManager* ioManager);
  // Deletes the context (which gives back its references).
  ~CKyUaPlcIOManagerJob() override;

  void Execute() override;

  // The sampling item for a monitored item: with deadband (absolute change
  // limit not 0) and/or index range (copied).
  static CKyUaPlcSamplingItem* CreateSamplingItem(const UaNumericRange* range, double limit);

 private:
  void executeRead();
  void executeWrite();
  void executeMonitorBegin();
  void executeMonitorModify();
  void executeMonitorStop();

  KyUaIOTransactionContext* m_pContext;
  CKyUaPlcIOManager* m_pIOManager;
};
