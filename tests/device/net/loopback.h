// A connected pair of TCP sockets on 127.0.0.1, and a peer run on a thread of its own.
#pragma once

#include <winsock2.h>

#include <functional>
#include <thread>

#include "device/net/sdkwinsock.h"

// Connects client to a fresh listener on the loopback address and gives server the accepted end.
inline void ConnectLoopback(CSDKWindowsSocket& client, CSDKWindowsSocket& server) {
    CSDKWindowsSocket listener;
    listener.Listen(0, htonl(INADDR_LOOPBACK));
    client.Connect(htonl(INADDR_LOOPBACK), listener.LocalPort());
    server.Attach(listener.Accept());
}

// Runs f on its own thread; Join gives the code it threw, 0 when none.
class Peer {
public:
    explicit Peer(std::function<void()> f)
        : m_thread([this, f] {
              try {
                  f();
              } catch (int code) {
                  m_iCode = code;
              } catch (...) {
                  m_iCode = 1;
              }
          }) {}
    ~Peer() {
        if (m_thread.joinable()) m_thread.join();
    }
    int Join() {
        m_thread.join();
        return m_iCode;
    }

private:
    int m_iCode = 0;
    std::thread m_thread;
};
