// The driver's filter chain: the stages a scan start puts between the scan queue and the application queue.
#include "core/sdkdrvbase.h"
#include "core/sdkprint.h"

void SDKDriverBaseC::AddFilter(CFilter* pFilter) { m_FilterManager.Add(pFilter); }

void SDKDriverBaseC::BuildMainFilter() {
    m_bMainFilterBuilt = 1;
    m_pFilterInputQueue = m_FilterManager.OutputQueue();
    m_FilterManager.Add(new CMainFilter(this));
    m_pFilterOutputQueue = m_FilterManager.OutputQueue();
    // Manual-reset and not signalled: the scan thread and the page filtering each wait for the other once.
    m_ScanThreadInitEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_ComReleasedEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_ScanThreadInitEvent || !m_ComReleasedEvent)
        LogPrintf(LOG_FILT_THRD, "BuildMainFilter could not create its events (%lu)", GetLastError());
    if (m_ScanThreadInitEvent) ResetEvent(m_ScanThreadInitEvent.get());
    if (m_ComReleasedEvent) ResetEvent(m_ComReleasedEvent.get());
}

const char* SDKDriverBaseC::SetUpFilterChain() {
    m_FilterManager.RemoveAll();
    m_FilterManager.SetInputQueue(&m_ScanQueue);
    m_bMainFilterBuilt = 0;
    LoadFilters();
    const char* pszFilter = GetFilterString(0);
    const bool bFilterText = pszFilter && pszFilter[0];
    if (bFilterText && m_FilterManager.Count() > 0 && !m_bMainFilterBuilt) BuildMainFilter();
    if (m_FilterManager.Count() > 0) {
        m_pApplicationQueue = m_FilterManager.OutputQueue();
        m_FilterManager.StartThread();
    }
    return pszFilter;
}
