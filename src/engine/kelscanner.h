// The driver's view of one engine connection; each connection kind implements it.
#pragma once

#include <cstdint>

class CKelScannerInterface {
public:
    virtual ~CKelScannerInterface() = default;
    // Asks the engine whether a document is loaded; bits 0 and 1 of flags select the engine's queries.
    virtual void IsDocumentLoaded(std::uint32_t dwFlags, bool& bLoaded, std::int32_t& lError) = 0;
};
