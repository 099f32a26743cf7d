// The scan's filter chain: the stages a scan start puts between the scan queue and the application queue.
#include "scan/sdkscan.h"
#include "base/sdkprint.h"

void SDKScanC::AddFilter(CFilter* pFilter) { m_FilterManager.Add(pFilter); }

void SDKScanC::BuildMainFilter() {
    m_bMainFilterBuilt = 1;
    m_pFilterInputQueue = m_FilterManager.OutputQueue();
    m_FilterManager.Add(new CMainFilter(&m_FilterDriver));
    m_pFilterOutputQueue = m_FilterManager.OutputQueue();
    if (!MakeFilterEvents())
        LogPrintf(LOG_FILT_THRD, "BuildMainFilter could not create its events (%lu)", GetLastError());
}

bool SDKScanC::MakeFilterEvents() {
    // Manual-reset and not signalled: the scan thread and the page filtering each wait for the other once.
    m_hScanThreadInitEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_hComReleasedEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return m_hScanThreadInitEvent && m_hComReleasedEvent;
}

const char* SDKScanC::SetUpFilterChain() {
    m_FilterManager.RemoveAll();
    m_FilterManager.SetInputQueue(&m_ScanQueue);
    m_bMainFilterBuilt = 0;
    m_Host.LoadFilters();
    const char* pszFilter = m_Host.GetFilterString();
    const bool bFilterText = pszFilter && pszFilter[0];
    if (bFilterText && m_FilterManager.Count() > 0 && !m_bMainFilterBuilt) m_Host.BuildMainFilter();
    if (m_FilterManager.Count() > 0) {
        m_pAppQueue = m_FilterManager.OutputQueue();
        m_FilterManager.StartThread();
    }
    return pszFilter;
}
