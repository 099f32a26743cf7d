// A thread of a library's own, started on the system directly. A thread started through the thread library
// (std::thread) leaves that library a record which it gives back only when the library itself ends, and a
// library that a host loads and frees gets a new thread library each time: so the module and the stand-ins
// start their threads here.
#pragma once

#include <windows.h>

#include <process.h>

#include <memory>
#include <utility>

class KelLibraryThread {
public:
    KelLibraryThread() = default;
    // Waits for a thread still running: one left running would run on in a library that may be freed.
    ~KelLibraryThread() { Join(); }
    KelLibraryThread(const KelLibraryThread&) = delete;
    KelLibraryThread& operator=(const KelLibraryThread&) = delete;

    // Runs body on a new thread; false when none could be started. An exception that leaves body ends the
    // thread and nothing else. A thread still running is waited for first.
    template <class Body> bool Start(Body body) {
        Join();
        auto pBody = std::make_unique<Runner<Body>>(std::move(body));
        unsigned uId = 0;
        const std::uintptr_t h = _beginthreadex(nullptr, 0, &Main, pBody.get(), 0, &uId);
        if (!h) return false;
        pBody.release();
        m_hThread = reinterpret_cast<HANDLE>(h);
        m_dwId = uId;
        return true;
    }
    bool Joinable() const { return m_hThread != nullptr; }
    void Join() {
        if (!m_hThread) return;
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
        m_dwId = 0;
    }
    HANDLE Handle() const { return m_hThread; }
    DWORD Id() const { return m_dwId; }

private:
    struct RunnerBase {
        virtual ~RunnerBase() = default;
        virtual void Run() = 0;
    };
    template <class Body> struct Runner : RunnerBase {
        explicit Runner(Body b) : body(std::move(b)) {}
        void Run() override { body(); }
        Body body;
    };
    static unsigned __stdcall Main(void* p) {
        const std::unique_ptr<RunnerBase> pBody(static_cast<RunnerBase*>(p));
        try {
            pBody->Run();
        } catch (...) {
        }
        return 0;
    }

    HANDLE m_hThread = nullptr;
    DWORD m_dwId = 0;
};
