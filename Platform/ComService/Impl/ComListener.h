#pragma once

#include <mutex>
#include <string>

namespace Vorn {

class ComIoService;
class ComListenerObserver;

// An endpoint that accepts incoming sessions under an address. Owned through boost::shared_ptr;
// each concrete listener also derives from boost::enable_shared_from_this of itself, and all work
// it leaves outstanding holds a reference taken from that base.
//
// Threads: the service calls StartListen, StopListen and GetAddress from the control thread;
// GetAddress is also called from transport threads while they report an accepted session.
class ComListener {
public:
    explicit ComListener(ComIoService* ioService);
    ComListener(const ComListener&) = delete;
    ComListener& operator=(const ComListener&) = delete;
    virtual ~ComListener();

    // Begins accepting under `address`; 0 on success, else the transport's failure number
    // (1, 105, 1007). A listener that listens reports OnListenStarted and stores the address.
    // The base only stores the address.
    virtual int StartListen(const std::wstring& address);
    // Stops accepting; 0.
    virtual int StopListen();
    // True on the listener's own thread, for a listener that has one (heap, shm) and reports
    // from it. The base has none. Any thread may ask.
    virtual bool IsOwnThread() const;

    // A copy of the listen address; empty until a StartListen succeeded.
    std::wstring GetAddress() const;

    ComListenerObserver* GetObserver() const { return observer; }
    // Set by the service right after creating the listener, before any StartListen.
    void SetObserver(ComListenerObserver* value) { observer = value; }
    ComIoService* GetIoService() const { return ioService; }

protected:
    void SetAddress(const std::wstring& value);

    ComListenerObserver* observer;  // not owned
    ComIoService* ioService;        // not owned

private:
    mutable std::mutex
        addressLock_;  // guards address: written on the control thread, read anywhere
    std::wstring address;
};

}  // namespace Vorn
