// Every wait of an SMTP session (RFC 5321 section 4.5.3.2).
#pragma once

#include <chrono>

namespace postrix {

// The defaults are those of RFC 5321 section 4.5.3.2; HELO, which it does not list, gets the MAIL time;
// connecting and QUIT, which it leaves open, get 60 seconds each.
struct SmtpTimeouts {
    std::chrono::milliseconds connect = std::chrono::seconds(60);    // the TCP connection, all addresses
    std::chrono::milliseconds greeting = std::chrono::minutes(5);    // initial 220
    std::chrono::milliseconds helo = std::chrono::minutes(5);        // reply to HELO
    std::chrono::milliseconds mail = std::chrono::minutes(5);        // reply to MAIL
    std::chrono::milliseconds rcpt = std::chrono::minutes(5);        // reply to each RCPT
    std::chrono::milliseconds data = std::chrono::minutes(2);        // reply to DATA
    std::chrono::milliseconds dataEnd = std::chrono::minutes(10);    // reply to the end of data
    std::chrono::milliseconds write = std::chrono::minutes(3);       // each command or data write
    std::chrono::milliseconds quit = std::chrono::seconds(60);       // reply to QUIT
    std::chrono::milliseconds handshake = std::chrono::seconds(60);  // the TLS handshake
};

}  // namespace postrix
