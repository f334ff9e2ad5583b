#include "zonewardend/file_read.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zonewardend {

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

std::string TooLarge(std::size_t limit) {
  return "larger than " + std::to_string(limit) + " bytes, the most this file may hold";
}

bool ReadOpenFile(int fd, std::size_t limit, std::string& buffer, std::string& why) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    why = KindOf(status.st_mode) + ", not a regular file";
    return false;
  }
  const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
  if (size > limit) {
    why = TooLarge(limit);
    return false;
  }
  // A byte more than the file has, to see its end in one read; a file that grows while it
  // is read takes a larger buffer, up to the limit and one.
  buffer.assign(size + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == buffer.size()) {
      if (length > limit) {
        why = TooLarge(limit);
        return false;
      }
      std::string larger(std::min(buffer.size() * 2, limit + 1), '\0');
      std::memcpy(larger.data(), buffer.data(), length);
      WipeText(buffer);
      buffer.swap(larger);
    }
    const ssize_t got = read(fd, buffer.data() + length, buffer.size() - length);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (got == 0) {
      break;
    }
    length += static_cast<std::size_t>(got);
  }
  buffer.resize(length);
  return true;
}

}  // namespace

bool ReadTextFile(const std::string& path, std::size_t limit, std::string& text, std::string& why) {
  // O_NONBLOCK: the open of a FIFO without a writer would wait for one; a regular file's
  // reads do not heed the flag.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  std::string buffer;
  const bool read_all = ReadOpenFile(fd, limit, buffer, why);
  close(fd);
  if (!read_all) {
    WipeText(buffer);
    return false;
  }
  WipeText(text);
  text.swap(buffer);
  return true;
}

void WipeText(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace zonewardend
