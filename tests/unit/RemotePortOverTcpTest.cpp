// A remote port over a real TCP connection on 127.0.0.1 (POSIX sockets here, Winsock in
// the Windows build under Wine): a refused connection, the protocol and every byte value
// across the connection, a server that goes away, a close from another thread that
// ends a waiting read, and servers that flood the connection or never read from it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "PortContract.h"
#include "platform/TcpStream.h"
#include "remote/RawTcpPort.h"
#include "remote/RemoteSerialBackend.h"
#include "remote/Rfc2217.h"
#include "remote/Rfc2217Port.h"
#include "remote/Telnet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using porttest::MsSince;

constexpr std::uint8_t IAC = remote::telnet::kIac, WILL = remote::telnet::kWill, DO = remote::telnet::kDo,
                       NOP = remote::telnet::kNop;
constexpr std::uint8_t kComPort = remote::rfc2217::kComPortOption, kBinary = remote::telnet::kOptionBinary,
                       kEcho = remote::telnet::kOptionEcho;
// What a wait on a real connection may take beyond its time on a busy machine.
constexpr long long kLateMs = 700;

class RemotePortOverTcp : public testing::Test {
 protected:
  // The client's end of a new connection to the server, which has taken it.
  std::unique_ptr<platform::IByteStream> Connect() {
    platform::ConnectResult connected = platform::ConnectTcp("127.0.0.1", server.Port(), remote::kConnectTimeoutMs);
    if (!connected.stream) ADD_FAILURE() << "no connection to the loopback server: " << connected.reason;
    if (!connected.stream || !server.Accept(5000)) return nullptr;
    return std::move(connected.stream);
  }
  template <typename Port>
  std::unique_ptr<Port> ConnectPort() {
    auto stream = Connect();
    return stream ? std::make_unique<Port>(std::move(stream)) : nullptr;
  }

  fakes::LoopbackServer server;
};

TEST_F(RemotePortOverTcp, AConnectionNobodyTakesIsRefusedAtOnce) {
  server.StopListening();
  const auto start = std::chrono::steady_clock::now();
  const platform::ConnectResult connected = platform::ConnectTcp("127.0.0.1", server.Port(), remote::kConnectTimeoutMs);
  EXPECT_FALSE(connected.stream);
  EXPECT_EQ(connected.error, platform::OpenError::kNoDevice) << connected.reason;
  EXPECT_FALSE(connected.reason.empty());
  EXPECT_LT(MsSince(start), 1500) << "a refused connection waited for the connection time-out";
}

TEST_F(RemotePortOverTcp, TheProtocolAndEveryByteValueCrossTheConnection) {
  auto port = ConnectPort<remote::Rfc2217Port>();
  ASSERT_TRUE(port);

  // The server's end: takes the offer of port control, then echoes a frame back.
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  Bytes offer, frame;
  std::thread far([&] {
    offer = server.Read(9, 5000);
    server.Write({IAC, DO, kComPort, IAC, DO, kBinary, IAC, WILL, kBinary});
    frame = server.Read(all.size() + 1, 5000);  // 0xFF doubled
    server.Write(frame);
  });
  std::string reason;
  EXPECT_TRUE(port->Start(reason)) << reason;
  EXPECT_EQ(port->Write(all.data(), all.size(), 5000), all.size());
  Bytes back;
  while (back.size() < all.size()) {
    const auto byte = port->ReadByte(5000);
    if (!byte) break;
    back.push_back(*byte);
  }
  far.join();

  EXPECT_EQ(offer, (Bytes{IAC, WILL, kComPort, IAC, WILL, kBinary, IAC, DO, kBinary}));
  Bytes escaped = all;
  escaped.push_back(IAC);
  EXPECT_EQ(frame, escaped) << "the frame did not reach the server as one escaped piece";
  EXPECT_EQ(back, all) << "the bytes came back changed";
}

TEST_F(RemotePortOverTcp, AServerThatGoesAwayEndsTheWaitingRead) {
  auto port = ConnectPort<remote::RawTcpPort>();
  ASSERT_TRUE(port);
  server.Write({'o', 'k'});
  EXPECT_EQ(port->ReadByte(5000), 'o');
  EXPECT_EQ(port->ReadByte(5000), 'k');

  std::thread far([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Drop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port->ReadByte(10000));
  far.join();
  EXPECT_LT(MsSince(start), 5000) << "the read outlived the connection";
  const std::uint8_t three = '3';
  EXPECT_EQ(port->Write(&three, 1, 1000), 0u) << "a byte went to a server that had gone";
}

TEST_F(RemotePortOverTcp, ACloseFromAnotherThreadEndsAWaitingRead) {
  porttest::ExpectACloseFromAnotherThreadEndsAWaitingRead(
      [this]() -> std::shared_ptr<platform::ISerialPort> { return ConnectPort<remote::RawTcpPort>(); });
}

// --- A name with several addresses ---

// Each address gets its own share of the time: one that refuses or stays silent leaves
// the next its chance. (Windows reports a refused loopback connection only after about
// 2 s, and localhost names ::1 first.)
TEST_F(RemotePortOverTcp, EveryAddressGetsItsShareOfTheTime) {
  constexpr std::uint32_t kTimeoutMs = 1000;
  fakes::LoopbackServer refusing, silent;
  refusing.StopListening();
  silent.StopAnswering();
  for (const fakes::LoopbackServer* first : {&refusing, &silent}) {
    const std::string name = first == &silent ? "silent" : "refusing";
    const auto start = std::chrono::steady_clock::now();
    platform::ConnectResult connected =
        platform::ConnectTcp({{"127.0.0.1", first->Port()}, {"127.0.0.1", server.Port()}}, kTimeoutMs);
    EXPECT_TRUE(connected.stream) << "behind a " << name << " address: " << connected.reason;
    EXPECT_TRUE(server.Accept(1000)) << "behind a " << name << " address";
    // The silent one has half the time; what it left is the other's.
    EXPECT_LT(MsSince(start), kTimeoutMs) << "behind a " << name << " address, the time had run out";
  }
}

// --- Servers that flood the connection or never read ---

TEST_F(RemotePortOverTcp, AServerThatFloodsNopsCannotHoldTheOpenPastItsTime) {
  auto port = ConnectPort<remote::Rfc2217Port>();
  ASSERT_TRUE(port);
  std::thread far([&] { server.Flood({IAC, NOP}, remote::kServerAnswerTimeoutMs + 2000); });
  const auto start = std::chrono::steady_clock::now();
  std::string reason;
  EXPECT_FALSE(port->Start(reason));
  const long long took = MsSince(start);
  port->Close();
  far.join();
  EXPECT_NE(reason.find("did not take up"), std::string::npos) << reason;
  EXPECT_GE(took, remote::kServerAnswerTimeoutMs - 50);
  EXPECT_LT(took, remote::kServerAnswerTimeoutMs + kLateMs) << "the flood held the open";
}

TEST_F(RemotePortOverTcp, AServerThatFloodsDataBeforePortControlIsRefusedOnceThePortIsFull) {
  auto port = ConnectPort<remote::Rfc2217Port>();
  ASSERT_TRUE(port);
  std::size_t flooded = 0;
  std::thread far([&] { flooded = server.Flood(std::vector<std::uint8_t>(4096, 'x'), 5000); });
  const auto start = std::chrono::steady_clock::now();
  std::string reason;
  EXPECT_FALSE(port->Start(reason));
  const long long took = MsSince(start);
  port->Close();
  far.join();
  EXPECT_NE(reason.find("more than 4096 bytes of data"), std::string::npos) << reason;
  EXPECT_LT(took, kLateMs) << "the open went on taking the flood";
  EXPECT_GT(flooded, remote::kMaxHeldBytes);
}

TEST_F(RemotePortOverTcp, AServerThatNeverReadsHoldsNoWriteOrReadPastItsTime) {
  auto port = ConnectPort<remote::Rfc2217Port>();
  ASSERT_TRUE(port);
  server.Write({IAC, DO, kComPort, IAC, DO, kBinary, IAC, WILL, kBinary});
  std::string reason;
  ASSERT_TRUE(port->Start(reason)) << reason;

  // The connection's buffers fill up; each write gives up at its time-out.
  const std::vector<std::uint8_t> block(64 * 1024, 'x');
  bool full = false;
  for (int i = 0; i < 1000 && !full; ++i) {
    const auto start = std::chrono::steady_clock::now();
    full = port->Write(block.data(), block.size(), 200) < block.size();
    EXPECT_LT(MsSince(start), 200 + kLateMs) << "write " << i;
  }
  ASSERT_TRUE(full) << "the connection took everything";

  // Negotiations that need an answer, which cannot go out: the answers wait, the reads do not.
  std::thread far([&] { server.Flood({IAC, DO, kEcho}, 1500); });
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port->ReadByte(300), std::nullopt);
    EXPECT_LT(MsSince(start), 300 + kLateMs) << "read " << i;
  }
  port->Close();
  far.join();
}

}  // namespace
