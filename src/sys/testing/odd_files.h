// Entries of the odd file types that tests put in a program's way, and a guard
// for the calls that must not wait on them. Test code only: nothing outside a
// *_test.cc includes this header.
#ifndef TARNWICK_SYS_TESTING_ODD_FILES_H_
#define TARNWICK_SYS_TESTING_ODD_FILES_H_

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace tarnwick::sys {

// Ends the test binary with SIGALRM if a call waits (on a FIFO, say) for longer
// than `seconds`, instead of hanging the suite.
class Deadline {
 public:
  explicit Deadline(unsigned seconds) { alarm(seconds); }
  ~Deadline() { alarm(0); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

// A Unix domain socket bound at `path`, left behind as a socket entry.
inline void MakeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  close(fd);
}

}  // namespace tarnwick::sys

#endif  // TARNWICK_SYS_TESTING_ODD_FILES_H_
