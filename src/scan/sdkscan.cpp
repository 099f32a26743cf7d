// The scan's making and its end.
#include "scan/sdkscan.h"

#include "scan/thresholder.h"

SDKScanC::SDKScanC(KelScanHostI& host, KelFilterDriverI& filterDriver)
    : m_Host(host), m_FilterDriver(filterDriver) {}

SDKScanC::~SDKScanC() {
    ThresholderClose(m_Thresholder);
    // A scan's end drains its queues; whatever a failed one left behind goes with the driver.
    for (SDKQueueC* pQueue :
         {static_cast<SDKQueueC*>(&m_ScanQueue), static_cast<SDKQueueC*>(&m_FilterOutputQueue),
          static_cast<SDKQueueC*>(&m_AdditionalOutputQueue),
          static_cast<SDKQueueC*>(&m_PostFilterOutputQueue), static_cast<SDKQueueC*>(&m_ExternalInputQueue),
          &m_EndOfPageTagQueue})
        pQueue->Drain();
}
