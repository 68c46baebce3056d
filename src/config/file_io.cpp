#include "config/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace qev::config {

std::string system_error_text(int error_number) { return std::system_category().message(error_number); }

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // A close can report a failed delayed write, so the writing path checks it.
  Status close() {
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno != EINTR) return fail(system_error_text(errno));
    return {};
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open()) return fail(system_error_text(errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

std::filesystem::path replacement_target(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
  auto resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved;
}

Status replace_file_contents(const std::filesystem::path& target, std::string_view text) {
  // A sibling of a fixed name: a write killed half-way leaves it behind, and the next write reuses it.
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.is_open()) return fail(system_error_text(errno));

  // Writing in place would have kept the file's permissions; the replacement keeps them too.
  Status written;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
    written = fail(system_error_text(errno));
  }
  if (written.ok()) written = write_all(file.get(), text);
  if (written.ok() && ::fsync(file.get()) != 0) written = fail(system_error_text(errno));
  if (written.ok()) written = file.close();
  if (written.ok() && ::rename(temporary.c_str(), target.c_str()) != 0) written = fail(system_error_text(errno));
  if (!written.ok()) {
    ::unlink(temporary.c_str());
    return written;
  }

  // The rename itself is durable only once the folder's entry is synced.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) return fail(system_error_text(errno));
  // Some file systems cannot sync a folder; the rename is then as durable as they make it.
  if (::fsync(directory.get()) != 0 && errno != EINVAL) return fail(system_error_text(errno));
  return {};
}

}  // namespace qev::config
