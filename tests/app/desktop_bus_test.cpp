// Whether a desktop bus answers, asked at the addresses libdbus reads: a bus that answers,
// one that takes the connection and keeps silent, one that is not there, and the address
// forms in between (abstract sockets, escaped paths, several addresses, other transports).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/qt_backends/desktop_bus.h"

namespace marlowen {
namespace {

using namespace std::chrono_literals;

// A unix socket that listens; when `answers`, every connection gets a line back once it has
// said something, as a bus answers AUTH.
class FakeBus {
 public:
  FakeBus(const std::string& name, bool abstract, bool answers) : name_(name), abstract_(abstract) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size());
    listening_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(socket_, 8) == 0;
    if (listening_ && answers) {
      server_ = std::thread([this] {
        for (;;) {
          const int client = ::accept(socket_, nullptr, nullptr);
          if (client < 0 || stop_) {
            if (client >= 0) ::close(client);
            return;
          }
          char first[64];
          if (::recv(client, first, sizeof first, 0) > 0) ::send(client, "OK 0123\r\n", 9, MSG_NOSIGNAL);
          ::close(client);
        }
      });
    }
  }
  ~FakeBus() {
    stop_ = true;
    ::shutdown(socket_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::close(socket_);
    if (!abstract_) std::filesystem::remove(name_);
  }
  bool Listening() const { return listening_; }

 private:
  std::string name_;
  bool abstract_;
  int socket_ = -1;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

TEST(AskBus, TellsABusThatAnswersFromOneThatKeepsSilentOrIsNotThere) {
  char folderTemplate[] = "/tmp/bus test-XXXXXX";  // a space, escaped in the address
  const std::string folder = mkdtemp(folderTemplate);
  const std::string abstractName = "marlowen-bus-test-" + std::to_string(getpid());
  FakeBus answering(folder + "/answering", false, true);
  FakeBus silent(folder + "/silent", false, false);
  FakeBus abstractBus(abstractName, true, true);
  ASSERT_TRUE(answering.Listening() && silent.Listening() && abstractBus.Listening());
  std::string escaped = folder;
  escaped.replace(escaped.find(' '), 1, "%20");

  struct Case {
    std::string address;
    BusAnswer expected;
  };
  const Case cases[] = {
      {"unix:path=" + escaped + "/answering", BusAnswer::kAnswers},
      {"unix:path=" + escaped + "/answering,guid=0123456789abcdef", BusAnswer::kAnswers},
      {"unix:abstract=" + abstractName, BusAnswer::kAnswers},
      // The first unix socket named is the one libdbus tries.
      {"tcp:host=127.0.0.1,port=1;unix:path=" + escaped + "/answering", BusAnswer::kAnswers},
      {"unix:path=" + escaped + "/silent", BusAnswer::kSilent},
      {"unix:path=" + escaped + "/none", BusAnswer::kUnreachable},
      {"disabled:", BusAnswer::kUnreachable},
      {"", BusAnswer::kUnreachable},
      // Nothing here can ask it: taken as answering, as libdbus will find out soon enough.
      {"tcp:host=127.0.0.1,port=1", BusAnswer::kAnswers},
  };
  // A bus that keeps silent is waited for until the deadline whatever it is; the others
  // answer or fail at once, and get a minute so that a busy machine cannot make them late.
  for (const Case& c : cases) {
    EXPECT_EQ(AskBus(c.address, c.expected == BusAnswer::kSilent ? 300ms : 60s), c.expected) << c.address;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace marlowen
