// Run-length packing of one protocol item (mode 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rlepack {

// The packed form: a count byte, the run bytes, then the data with every run of a run byte coded.
std::vector<std::uint8_t> Pack(const std::uint8_t* pData, std::size_t cbData);

// Unpacks into out. False, with out cut short, when the output would grow beyond cbLimit.
bool Unpack(const std::uint8_t* pPacked, std::size_t cbPacked, std::size_t cbLimit,
            std::vector<std::uint8_t>& out);

} // namespace rlepack
