// The page-filtering loops: every page of a scan through the image-page manager and the imaging engine or an
// image-manager source, back into pipeline messages through the module bridge; the pass-through loops of the
// additional and post filter threads; and a stored page fed into a queue.
#pragma once

#include <cstdint>

#include "imaging/pagefilterdriver.h"

namespace imaging {

// The filter thread's body: marks it running, COM for the run when image processing is on, FilterPages.
// Nothing escapes; the scan thread's wait for the COM-released event always ends.
void RunFilterThread(KelPageFilterDriverI& driver);
// The image-page manager's bar-code types from the driver's bar-code type setting, when it has one.
void LoadFilterCodesFromTag(KelPageFilterDriverI& driver);
// One scan's pages from the filter input to the filter output, ending after the scan's last message.
void FilterPages(KelPageFilterDriverI& driver);
// The pass-through loops: every message of a page from the thread's input to its output, unchanged.
void CustomFilterPages(KelPageFilterDriverI& driver);
void PostFilterPages(KelPageFilterDriverI& driver);
// A stored page as one scanned page on the queue, followed by a window done, a next page and a scan done;
// -4401 for no page, else 0 or the code of the module that failed.
std::int32_t FromKelm(std::uint32_t dwPage, SDKQueueC* pQueue);

} // namespace imaging
