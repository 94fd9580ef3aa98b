#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/serial_port.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>

#include "Platform/ComService/Impl/ComSendQueue.h"
#include "Platform/ComService/Impl/ComSession.h"

namespace Vorn {

class ComSerialPortIoService;
class ComSerialPortSessionOption;

// One serial device of the "serial://" transport, named by the port text of Connect: a name that
// begins with '/' is the device path itself, any other name is found under /dev/ (ttyS0, ttyUSB0,
// pts/3); on Windows "COM3" or "\\.\COM10" (SerialDevice.h). The port is raw: a read returns
// whatever bytes have arrived; no framing is added.
//
// Thread model. Connect, Close, Send, IsConnected, the pending-send and the address queries run on
// application threads and only post work; each call that posts also calls the transport's Start,
// so nothing posted waits for later, unrelated work. Opening the port and applying the line
// settings, every read and write completion, queuing a send and ending the session run on the
// transport's single run thread, one at a time, and every notification comes from there. The
// calls may come from any thread: controlLock orders the status changes of Connect and Close
// with the attempt number they go with. The run thread never takes it, and no notification is
// made while it is held.
//
// Openings (see ComSession). The created state is opening 0; each Connect draws an attempt, and
// the open of the latest attempt begins an opening on the run thread. Each opening ends exactly
// once, in End: the port is closed, the status becomes 1010, the queued records are reported as
// canceled and then OnSessionDisconnected is reported; an End with no opening to end (a Send to a
// port that is not open) only cancels the records. Completions carry the opening they were issued
// under and are ignored once it has ended, and a close that Close asked for an attempt that has
// been followed by a new Connect is dropped.
//
// Destruction closes the port and frees the queued records without reporting them.
class ComSerialPortSession : public ComSession,
                             public boost::enable_shared_from_this<ComSerialPortSession> {
public:
    ComSerialPortSession(ComSerialPortIoService* ioService, const uint64* sessionId);

    int IsLocal() override;
    // 104 without a ComSerialPortSessionOption or with baud rate 0; 1 when the open could not be
    // handed to the run thread; the status is unchanged in these cases and nothing is reported.
    // Otherwise 0 and status 1005: the run thread opens the port and reports OnSessionConnected,
    // or ends the session when the name is no character device, the device cannot be opened or
    // it refuses a line setting. The option is read during the call only; `host` is not used.
    int DoConnect(const std::wstring& host, const std::wstring& port,
                  ComSessionOption* option) override;
    // 0; in 1011 or 1010 it does nothing. Otherwise the status becomes 1011 and the run thread ends
    // the session. 1 (status unchanged) when the close could not be handed to the run thread.
    int Close() override;
    // 0 when queued: the buffer is reported through OnSessionSent or OnSessionSendCanceled, also
    // when the port is not open. 1 when it could not be queued; the buffer stays the caller's.
    int Send(unsigned char* data, uint64 size) override;
    // Sizes and number of the buffers Send took that are not yet reported back, wherever they
    // wait (see ComSendQueue).
    uint64 GetPendingSendBytes() override;
    uint64 GetPendingSendCount() override;
    // While connected: an empty address and the port text of Connect; else 1003.
    int GetRemoteAddress(std::wstring& address, std::wstring& port) override;
    int GetLocalAddress(std::wstring& address, std::wstring& port) override;
    // 127: no listener ever hands a serial session over.
    int Accept(ComListener* listener) override;

private:
    // The session's own copy of the option's line settings.
    struct LineSettings {
        unsigned int baudRate;
        unsigned char flowControl;
        unsigned char parity;
        unsigned char stopBits;
        unsigned char characterSize;
    };

    ComSerialPortIoService* Transport() const;
    // Under controlLock: hands the open to the run thread; false when it could not be posted or
    // started.
    bool PostOpenLocked(uint64 attempt, const std::wstring& portText,
                        ComSerialPortSessionOption& option);

    // Run thread only, all of them.
    void DoOpen(uint64 attempt, const std::string& device, const LineSettings& settings,
                std::size_t bufferSize);
    bool OpenPort(const std::string& device, const LineSettings& settings, std::size_t bufferSize);
    bool ApplyLineSettings(const LineSettings& settings);
    void StartRead();
    void HandleRead(uint64 opening, const boost::system::error_code& error, std::size_t count);
    void DoSend(const ComSendQueue::Record& record);
    // Reports what is complete and starts the write of the next record's bytes, if any.
    void WriteQueued();
    void StartWrite();
    void HandleWrite(uint64 opening, const boost::system::error_code& error, std::size_t count);
    void DoClose(uint64 attempt);
    void End();
    void ClosePort();

    boost::asio::serial_port port;  // run thread only (made closed by the constructor)

    // Guards the status changes that Connect and Close make, the drawing of attempts (also to
    // outdate an open that could not be started) and portName. Held by application threads only.
    std::mutex controlLock;
    std::wstring portName;  // guarded by controlLock: written by DoConnect, read by the queries

    std::vector<unsigned char> receiveBuffer;  // run thread only: sized by each open
    // Its records: run thread only, the first one with bytes left is being written; its figures:
    // any thread.
    ComSendQueue sendQueue;
};

}  // namespace Vorn
