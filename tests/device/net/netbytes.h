// Byte helpers for the net tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The error code f throws, 0 when it returns.
inline int Catch(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

inline Bytes Le(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Concatenates pieces: Cat({Le(4), Le(0)}).
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An item on the wire: its length, then its bytes.
inline Bytes Item(const Bytes& content) {
    return Cat({Le(static_cast<std::uint32_t>(content.size())), content});
}

inline Bytes Header(std::uint32_t size, std::uint32_t type, std::uint32_t mode) {
    return Cat({Item(Le(size)), Item(Le(type)), Item(Le(mode))});
}

inline std::string Hex(const Bytes& b, std::size_t max = 64) {
    std::string s;
    char two[4];
    for (std::size_t i = 0; i < b.size() && i < max; ++i) {
        std::snprintf(two, sizeof two, "%02X ", b[i]);
        s += two;
    }
    if (b.size() > max) s += "... (" + std::to_string(b.size()) + " bytes)";
    return s;
}
