// What the send benchmarks share: an SMTP sink on a loopback port, served by a thread of the benchmark's
// own process, and the peak memory of that process.
//
// The sink answers every command with the expected code (250, 354 to DATA, 221 to QUIT) and throws the
// message data away as it arrives; it reads pipelined commands too, answering each line in order. It
// serves one connection.
#pragma once

#include <cstddef>
#include <thread>

namespace bench {

class LoopbackSink {
public:
    LoopbackSink();
    ~LoopbackSink();
    LoopbackSink(const LoopbackSink&) = delete;
    LoopbackSink& operator=(const LoopbackSink&) = delete;

    int Port() const { return port_; }
    // Bytes after the 354, up to and including the end-of-data marker.
    std::size_t DataBytes() const { return dataBytes_; }

private:
    void Serve();

    int listener_ = -1;
    int port_ = 0;
    std::size_t dataBytes_ = 0;
    std::thread thread_;
};

// Peak resident memory of this process so far, in KiB (VmHWM).
long PeakKiB();
// Resets the peak to the current resident size, so that what came before does not count.
void ResetPeak();

}  // namespace bench
