#pragma once
// RFC 2217, the Telnet COM-PORT-OPTION: the codes a client and an access server (a
// serial device server, ser2net) exchange in its subnegotiations, under the RFC's own
// names. A command is IAC SB COM-PORT-OPTION <command> <value...> IAC SE; the server
// answers with the command's code plus kServerOffset and the value it has set.

#include <cstdint>
#include <vector>

namespace remote::rfc2217 {

// COM-PORT-OPTION, the Telnet option the commands travel in.
inline constexpr std::uint8_t kComPortOption = 44;

// The client's commands.
inline constexpr std::uint8_t kSignature = 0;           // SIGNATURE
inline constexpr std::uint8_t kSetBaudrate = 1;         // SET-BAUDRATE, 4 bytes, high byte first
inline constexpr std::uint8_t kSetDatasize = 2;         // SET-DATASIZE, 5 to 8
inline constexpr std::uint8_t kSetParity = 3;           // SET-PARITY
inline constexpr std::uint8_t kSetStopsize = 4;         // SET-STOPSIZE
inline constexpr std::uint8_t kSetControl = 5;          // SET-CONTROL
inline constexpr std::uint8_t kNotifyLinestate = 6;     // NOTIFY-LINESTATE
inline constexpr std::uint8_t kNotifyModemstate = 7;    // NOTIFY-MODEMSTATE
inline constexpr std::uint8_t kFlowcontrolSuspend = 8;  // FLOWCONTROL-SUSPEND
inline constexpr std::uint8_t kFlowcontrolResume = 9;   // FLOWCONTROL-RESUME
inline constexpr std::uint8_t kSetLinestateMask = 10;   // SET-LINESTATE-MASK
inline constexpr std::uint8_t kSetModemstateMask = 11;  // SET-MODEMSTATE-MASK
inline constexpr std::uint8_t kPurgeData = 12;          // PURGE-DATA

// The server's answers and notifications: the command's code plus this.
inline constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY values.
inline constexpr std::uint8_t kParityNone = 1;  // NONE
inline constexpr std::uint8_t kParityOdd = 2;   // ODD
inline constexpr std::uint8_t kParityEven = 3;  // EVEN

// SET-STOPSIZE values.
inline constexpr std::uint8_t kStopsizeOne = 1;  // 1
inline constexpr std::uint8_t kStopsizeTwo = 2;  // 2

// SET-CONTROL values, in groups: 0 to 3 outbound flow control, 4 to 6 BREAK, 7 to 9
// DTR, 10 to 12 RTS, 13 to 19 inbound flow control. A server answers each group apart.
inline constexpr std::uint8_t kControlNoFlowControl = 1;        // Use No Flow Control (outbound/both)
inline constexpr std::uint8_t kControlHardwareFlowControl = 3;  // Use HARDWARE Flow Control (outbound/both)
inline constexpr std::uint8_t kControlOutboundFlowLast = 3;
inline constexpr std::uint8_t kControlDtrOn = 8;    // Set DTR Signal State ON
inline constexpr std::uint8_t kControlDtrOff = 9;   // Set DTR Signal State OFF
inline constexpr std::uint8_t kControlRtsOn = 11;   // Set RTS Signal State ON
inline constexpr std::uint8_t kControlRtsOff = 12;  // Set RTS Signal State OFF

// PURGE-DATA values.
inline constexpr std::uint8_t kPurgeReceiveBuffer = 1;  // the access server's receive data buffer
inline constexpr std::uint8_t kPurgeBothBuffers = 3;    // its receive and transmit data buffers

// IAC SB COM-PORT-OPTION command value... IAC SE, every 0xFF of the value doubled.
void AppendCommand(std::uint8_t command, const std::vector<std::uint8_t>& value, std::vector<std::uint8_t>& out);

}  // namespace remote::rfc2217
