#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/random_text.hpp"

namespace qev::base {

namespace {

std::string system_text(int error_number) { return std::system_category().message(error_number); }

// Up to `limit` + 1 bytes, so that a file that grew past the limit is seen to.
Result<std::string> read_all(int fd, std::uintmax_t limit) {
  std::string text;
  char buffer[16384];
  while (text.size() <= limit) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

std::string larger_than(std::uintmax_t limit) {
  return "the file is larger than " + std::to_string(limit / (1024 * 1024)) + " MiB";
}

FileIdentity identity_of(const struct stat& seen) {
  return {static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)};
}

// Every stamp is made here, so a stamp taken on opening and one taken by name compare alike.
FileStamp stamp_of(const struct stat& seen) {
  return {identity_of(seen), static_cast<std::uint64_t>(seen.st_size),
          static_cast<std::int64_t>(seen.st_mtim.tv_sec) * 1'000'000'000 + seen.st_mtim.tv_nsec};
}

constexpr const char* kLinkInPlace = "a link now stands where the file picked in the dialog was";
constexpr const char* kOtherInPlace = "another file now stands where the file picked in the dialog was";

// The rest of a regular file's read, once it is open: `expected`, when given, is the file it must be.
Result<std::string> read_opened_regular_file(const FileDescriptor& file, std::uintmax_t limit,
                                             std::optional<FileIdentity> expected) {
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return fail(system_text(errno));
  if (expected && identity_of(opened) != *expected) return fail(kOtherInPlace);
  if (!S_ISREG(opened.st_mode)) return fail("not a regular file");
  if (static_cast<std::uintmax_t>(opened.st_size) > limit) return fail(larger_than(limit));
  auto text = read_all(file.get(), limit);
  if (text && text.value().size() > limit) return fail(larger_than(limit));
  return text;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileDescriptor::close() {
  const int result = ::close(std::exchange(fd_, -1));
  if (result != 0 && errno != EINTR) return fail(system_text(errno));
  return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit) {
  // Looked at before it is opened: opening a pipe waits for a writer, opening a device may act.
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) return fail(system_text(errno));
  if (!S_ISREG(seen.st_mode)) return fail("not a regular file");
  // Without blocking, in case a pipe took the file's place since.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.is_open()) return fail(system_text(errno));
  return read_opened_regular_file(file, limit, std::nullopt);
}

Result<std::optional<std::string>> read_regular_file_if_there(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<std::string>{};
  if (error) return fail(path.string() + ": " + error.message());
  // A pipe or a device in the file's place would hold the open or the read without end.
  auto bytes = read_regular_file(path, limit);
  if (!bytes) return fail(path.string() + ": " + bytes.error());
  return std::optional<std::string>{std::move(bytes).value()};
}

Result<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path) {
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) return std::optional<FileStamp>{};
    return fail(path.string() + ": " + system_text(errno));
  }
  return std::optional<FileStamp>{stamp_of(seen)};
}

Result<ChosenFile> look_at_chosen_file(const std::filesystem::path& path, bool may_be_new) {
  // Links are followed here, once: what the path led to when it was chosen is the file meant.
  std::filesystem::path resolved;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  } else if (errno != ENOENT || !may_be_new) {
    return fail(system_text(errno));
  } else {
    char* folder = ::realpath(path.parent_path().empty() ? "." : path.parent_path().c_str(), nullptr);
    if (!folder) return fail(system_text(errno));
    resolved = std::filesystem::path(folder) / path.filename();
    std::free(folder);
  }
  ChosenFile chosen{resolved.parent_path(), {}, resolved.filename().string(), std::nullopt};
  struct stat seen {};
  if (::stat(chosen.folder.c_str(), &seen) != 0) return fail(system_text(errno));
  chosen.folder_identity = identity_of(seen);
  if (::lstat(resolved.c_str(), &seen) == 0)
    chosen.file = identity_of(seen);
  else if (errno != ENOENT || !may_be_new)
    return fail(system_text(errno));
  return chosen;
}

namespace {

// The chosen file opened, while it is still that file.
Result<FileDescriptor> open_chosen_file(const ChosenFile& chosen) {
  if (!chosen.file) return fail(system_text(ENOENT));
  const std::filesystem::path path = chosen.folder / chosen.name;
  // Looked at before it is opened, as read_regular_file does, and without following a link.
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) return fail(system_text(errno));
  if (S_ISLNK(seen.st_mode)) return fail(kLinkInPlace);
  if (identity_of(seen) != *chosen.file) return fail(kOtherInPlace);
  if (!S_ISREG(seen.st_mode)) return fail("not a regular file");
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!file.is_open()) return fail(errno == ELOOP ? kLinkInPlace : system_text(errno));
  return file;
}

}  // namespace

Result<std::string> read_chosen_file(const ChosenFile& chosen, std::uintmax_t limit) {
  auto file = open_chosen_file(chosen);
  if (!file) return fail(file.error());
  return read_opened_regular_file(file.value(), limit, chosen.file);
}

Result<FilePart> read_chosen_file_part(const ChosenFile& chosen, std::uintmax_t offset, std::size_t length,
                                       std::uintmax_t limit) {
  auto file = open_chosen_file(chosen);
  if (!file) return fail(file.error());
  struct stat opened {};
  if (::fstat(file.value().get(), &opened) != 0) return fail(system_text(errno));
  if (identity_of(opened) != *chosen.file) return fail(kOtherInPlace);
  if (!S_ISREG(opened.st_mode)) return fail("not a regular file");
  const auto size = static_cast<std::uintmax_t>(opened.st_size);
  if (size > limit) return fail(larger_than(limit));
  FilePart part{{}, stamp_of(opened)};
  if (offset >= size) return part;
  part.bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(length, size - offset)));
  std::size_t done = 0;
  while (done < part.bytes.size()) {
    const ssize_t count = ::pread(file.value().get(), part.bytes.data() + done, part.bytes.size() - done,
                                  static_cast<off_t>(offset + done));
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    // Cut short since it was looked at: what follows is read as it is now.
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  part.bytes.resize(done);
  return part;
}

namespace {

constexpr std::size_t kPartsPerWrite = 1024;  // IOV_MAX on Linux

Status write_parts(int fd, std::vector<iovec>& parts) {
  std::size_t first = 0;
  while (first < parts.size()) {
    const ssize_t count = ::writev(fd, parts.data() + first, static_cast<int>(parts.size() - first));
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    // A short write leaves the rest of a part and the parts after it.
    auto left = static_cast<std::size_t>(count);
    while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (left > 0) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return {};
}

// A settings.json that is a link keeps being one: the new text replaces the file it points to.
std::filesystem::path replacement_target(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
  auto resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved;
}

// A name in the target's folder that no file has yet: the old text's fixed ".tmp" sibling could be
// a file of the user's or a link planted there, and opening it would truncate it or write through it.
std::string fresh_sibling(const std::string& target_name) {
  const std::string random = random_text(12, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  return "." + target_name + "." + random + ".tmp";
}

constexpr int kNameAttempts = 16;

// Where the new text goes: a name in a folder held open, so every step acts in that one folder.
struct Place {
  int folder;
  std::string name;
  std::filesystem::path shown;  // for error texts
};

// What must still hold at the target's name just before the new text takes it.
using NameCheck = std::function<Status(const Place&)>;

// The replacement file, not yet under the target's name. An unnamed file in the folder (O_TMPFILE)
// vanishes with a crash before the rename; where the file system has none, an exclusively created
// file takes its place.
struct Replacement {
  FileDescriptor file;
  std::string name;  // empty while the file is unnamed
};

Result<Replacement> create_replacement(const Place& place, bool unnamed) {
  if (unnamed) {
    Replacement replacement{FileDescriptor(::openat(place.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)), {}};
    if (replacement.file.is_open()) return replacement;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(system_text(errno));
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto name = fresh_sibling(place.name);
    Replacement replacement{FileDescriptor(::openat(place.folder, name.c_str(),
                                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)),
                            name};
    if (replacement.file.is_open()) return replacement;
    if (errno != EEXIST) return fail(system_text(errno));
  }
  return fail("no unused name for a temporary file beside " + place.shown.string());
}

// Gives the unnamed file a fresh name in its folder; false when the system cannot (no /proc).
Result<bool> name_replacement(Replacement& replacement, const Place& place) {
  const std::string self = "/proc/self/fd/" + std::to_string(replacement.file.get());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto name = fresh_sibling(place.name);
    if (::linkat(AT_FDCWD, self.c_str(), place.folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      replacement.name = std::move(name);
      return true;
    }
    if (errno == ENOENT) return false;
    if (errno != EEXIST) return fail(system_text(errno));
  }
  return fail("no unused name for a temporary file beside " + place.shown.string());
}

Status fill_replacement(int fd, const Place& place, const TextParts& parts) {
  // Writing in place would have kept the file's permissions; the replacement keeps them too.
  struct stat existing {};
  if (::fstatat(place.folder, place.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 07777) != 0)
    return fail(system_text(errno));
  // The parts go out as they are, a batch of them to a write: thousands of small parts are neither
  // as many writes nor copied into a text of the whole.
  std::vector<iovec> batch;
  batch.reserve(kPartsPerWrite);
  const auto put = [&](std::string_view part) -> Status {
    if (part.empty()) return {};
    batch.push_back({const_cast<char*>(part.data()), part.size()});
    if (batch.size() < kPartsPerWrite) return {};
    auto written = write_parts(fd, batch);
    batch.clear();
    return written;
  };
  if (auto made = parts(put); !made) return made;
  if (auto written = write_parts(fd, batch); !written) return written;
  if (::fsync(fd) != 0) return fail(system_text(errno));
  return {};
}

// The regular file at the place's name, opened so that it outlives the rename; none for anything
// else, which opening could act on or wait for.
FileDescriptor open_replaced(const Place& place) {
  struct stat there {};
  if (::fstatat(place.folder, place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(there.st_mode))
    return {};
  FileDescriptor old(
      ::openat(place.folder, place.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat opened {};
  if (!old.is_open() || ::fstat(old.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return {};
  return old;
}

// `replaced`, when given, gets the file the rename replaced.
Status write_and_rename(const Place& place, const TextParts& text, bool unnamed, const NameCheck& check,
                        FileDescriptor* replaced) {
  auto created = create_replacement(place, unnamed);
  if (!created) return fail(created.error());
  Replacement replacement = std::move(created).value();
  Status written = fill_replacement(replacement.file.get(), place, text);
  if (written.ok() && replacement.name.empty()) {
    auto named = name_replacement(replacement, place);
    if (!named) written = fail(named.error());
    // The system makes unnamed files but cannot name them: write a named one instead.
    else if (!named.value())
      return write_and_rename(place, text, false, check, replaced);
  }
  if (written.ok()) written = replacement.file.close();
  if (written.ok() && check) written = check(place);
  FileDescriptor old;
  if (written.ok() && replaced) old = open_replaced(place);
  if (written.ok() && ::renameat(place.folder, replacement.name.c_str(), place.folder, place.name.c_str()) != 0)
    written = fail(system_text(errno));
  if (!written.ok() && !replacement.name.empty()) ::unlinkat(place.folder, replacement.name.c_str(), 0);
  if (written.ok() && replaced) *replaced = std::move(old);
  return written;
}

// Writing in place would leave a truncated file behind a crash; a synced new file renamed over the
// target leaves either the old or the new text.
Status replace_in_folder(const Place& place, const TextParts& text, const NameCheck& check,
                         FileDescriptor* replaced = nullptr) {
  if (check)
    if (auto usable = check(place); !usable) return usable;
  if (auto written = write_and_rename(place, text, true, check, replaced); !written) return written;
  // The rename itself is durable only once the folder's entry is synced. Some file systems cannot
  // sync a folder; the rename is then as durable as they make it.
  if (::fsync(place.folder) != 0 && errno != EINVAL) return fail(system_text(errno));
  return {};
}

Status replace_file_contents(const std::filesystem::path& target, const TextParts& text,
                             FileDescriptor* replaced = nullptr) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) return fail(system_text(errno));
  return replace_in_folder({directory.get(), target.filename().string(), target}, text, nullptr, replaced);
}

TextParts one_part(std::string_view text) {
  return [text](const std::function<Status(std::string_view)>& put) { return put(text); };
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& path, std::string_view text) {
  return replace_file_contents(replacement_target(path), one_part(text));
}

Status replace_file_atomically(const std::filesystem::path& path, const TextParts& parts) {
  return replace_file_contents(replacement_target(path), parts);
}

Status replace_file_atomically(const std::filesystem::path& path, const TextParts& parts, FileDescriptor& replaced) {
  return replace_file_contents(replacement_target(path), parts, &replaced);
}

Status replace_chosen_file_atomically(const ChosenFile& chosen, std::string_view text) {
  // The folder is held open from here on: a link put in its place, or in the place of one of the
  // folders above it, cannot lead the file elsewhere.
  FileDescriptor directory(::open(chosen.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory.is_open()) {
    const int error = errno;
    struct stat there {};
    if (::lstat(chosen.folder.c_str(), &there) == 0 && S_ISLNK(there.st_mode))
      return fail("a link now stands where the folder picked in the dialog was");
    return fail(system_text(error));
  }
  struct stat seen {};
  if (::fstat(directory.get(), &seen) != 0) return fail(system_text(errno));
  if (identity_of(seen) != chosen.folder_identity)
    return fail("another folder now stands where the folder picked in the dialog was");
  // A new name may have been taken since by a file, but a link there is not what the user picked;
  // a file that had the name must still be the one that has it.
  const auto still_there = [&chosen](const Place& place) -> Status {
    struct stat now {};
    if (::fstatat(place.folder, place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Status{} : fail(system_text(errno));
    if (S_ISLNK(now.st_mode)) return fail(kLinkInPlace);
    if (chosen.file && identity_of(now) != *chosen.file) return fail(kOtherInPlace);
    return {};
  };
  return replace_in_folder({directory.get(), chosen.name, chosen.folder / chosen.name}, one_part(text), still_there);
}

}  // namespace qev::base
