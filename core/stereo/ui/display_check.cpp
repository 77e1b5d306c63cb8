/*
 * Finds out whether an X display can be reached by connecting to the server that DISPLAY names and
 * closing the connection at once. checkDisplay reads the environment and words the refusal;
 * serverAnswers splits DISPLAY and sends an empty host or "unix" to the local sockets and other
 * hosts to TCP. No X protocol is spoken, so an answer means only that a connection was accepted.
 */
#include "stereo/ui/display_check.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace stereo {

namespace {

constexpr int kConnectTimeoutMs = 2000;
// Display n is served on TCP port 6000 + n, so localhost:10.0 is tried on port 6010.
constexpr int kFirstXTcpPort = 6000;

bool connectWithin(int fd, const sockaddr* address, socklen_t length) {
  if (::connect(fd, address, length) == 0) {
    return true;
  }
  if (errno != EINPROGRESS) {
    return false;
  }
  // The connection is still being made. The socket becomes writable once that is settled, for good
  // or ill; a poll that times out counts as no answer.
  pollfd waiting{fd, POLLOUT, 0};
  if (::poll(&waiting, 1, kConnectTimeoutMs) != 1) {
    return false;
  }
  // Writable does not mean connected: a refused connection also wakes the poll, and SO_ERROR tells
  // the two apart.
  int error = 0;
  socklen_t size = sizeof(error);
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// The X server's local socket: the abstract one first (what Xvfb and Xorg listen on), then the
// file in /tmp/.X11-unix.
bool localServerAnswers(const std::string& number) {
  const std::string path = "/tmp/.X11-unix/X" + number;
  for (const bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.c_str(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + 1);
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    if (answered) {
      return true;
    }
  }
  return false;
}

bool remoteServerAnswers(const std::string& host, const std::string& number) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(kFirstXTcpPort + std::atoi(number.c_str()));
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) {
    return false;
  }
  bool answered = false;
  for (const addrinfo* candidate = found; candidate != nullptr && !answered;
       candidate = candidate->ai_next) {
    // Non-blocking, so that connectWithin can bound the wait. The limit holds for each address: a
    // host with two silent ones can take about 4 s.
    const int fd =
        ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      answered = connectWithin(fd, candidate->ai_addr, candidate->ai_addrlen);
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return answered;
}

// DISPLAY is [host]:number[.screen].
bool serverAnswers(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  const std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1);
  // Drops the screen: 10.0 becomes 10. Without a dot, find gives npos and the whole text stays.
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  if (host.empty() || host == "unix") {
    return localServerAnswers(number);
  }
  return remoteServerAnswers(host, number);
}

}  // namespace

Checked checkDisplay(const std::string& program, const std::string& headlessHint) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Only the first three characters are compared, so xcb followed by options still goes on to the
  // check. An empty value counts as unset.
  if (platform != nullptr && *platform != '\0' && std::strncmp(platform, "xcb", 3) != 0) {
    return {};
  }
  const char* display = std::getenv("DISPLAY");
  std::string why;
  if (display == nullptr || *display == '\0') {
    why = "la variable DISPLAY no esta definida";
  } else if (!serverAnswers(display)) {
    why = std::string("la pantalla DISPLAY=") + display + " no responde";
  } else {
    return {};
  }
  return Refusal{Refusal::Kind::kDisplay,
                 "ERROR: " + program + " necesita una pantalla para sus ventanas y " + why +
                     (headlessHint.empty() ? std::string() : "; " + headlessHint),
                 std::string()};
}

}  // namespace stereo
