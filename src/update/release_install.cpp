/*
 * Takes in a downloaded release, checks it and puts it in the executable's place. The calls go in
 * order: `prepare` checks the key, signature and signed version before any download, `open`
 * creates the temporary file, `add` takes each piece, and `finish` verifies and replaces. Pieces
 * reach the disk before the signature over them is checked, but under a temporary name; only
 * `finish` renames it over the executable. On failure the temporary file is removed when its
 * `IncomingRelease` is destroyed.
 */
#include "update/release_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace qev::update {

// The release on its way in: a file under a fresh name beside the executable, created exclusively
// (so no other file or link of that name is followed or cut), and removed unless it is put in place.
class IncomingRelease {
 public:
  static Result<IncomingRelease> create(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    // It has to be in the same folder, because a rename cannot cross file systems. For
    // /opt/app/qev the template is /opt/app/.qev.update-XXXXXX, and mkostemp writes the chosen
    // letters into `path` itself.
    std::string path = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      // Saved at once, since building the message may change errno.
      const int cause = errno;
      if (cause == EACCES || cause == EPERM || cause == EROFS)
        return fail("Không ghi được vào " + folder.string() +
                    ", nơi chương trình được cài; hãy cập nhật qua trình quản lý gói của hệ thống.");
      return fail("cannot write beside " + executable.string() + ": " + std::strerror(cause));
    }
    return IncomingRelease(fd, std::move(path));
  }
  // The source is left with -1 and an empty path, so its destructor does nothing; otherwise the
  // temporary in `open` would delete the file just created.
  IncomingRelease(IncomingRelease&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}
  IncomingRelease& operator=(IncomingRelease&&) = delete;
  ~IncomingRelease() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status write(std::span<const std::uint8_t> bytes) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and a result of zero counts as failure so the loop cannot
    // spin.
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t step = ::write(fd_, bytes.data() + written, bytes.size() - written);
      if (step < 0 && errno == EINTR) continue;
      if (step <= 0) return failure("write");
      written += static_cast<std::size_t>(step);
    }
    return {};
  }

  // Takes the executable's mode and then its name; on disk before that, so a crash leaves either
  // the old program or the new one.
  Status replace(const std::filesystem::path& executable) {
    struct stat current {};
    // The mask drops the file-type bits: 0100755 becomes 0755. mkostemp creates the file as 0600,
    // which could not be run without this change.
    const mode_t mode = ::stat(executable.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
    if (::fchmod(fd_, mode) != 0) return failure("set the mode of");
    if (::fsync(fd_) != 0) return failure("flush");
    // The descriptor is given up before the result is known, so the destructor cannot close it a
    // second time. A late write error can still show up here, while the old program is untouched.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return failure("write");
    if (::rename(path_.c_str(), executable.c_str()) != 0)
      return fail("cannot replace " + executable.string() + ": " + std::strerror(errno));
    // The temporary name is gone, so the destructor has nothing to unlink.
    path_.clear();
    // Flushing the folder makes the rename itself last through a crash. Its result is ignored
    // because the replacement has already happened.
    if (const int dir = ::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  IncomingRelease(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Error failure(const std::string& step) const {
    return fail("cannot " + step + " " + path_ + ": " + std::strerror(errno));
  }

  int fd_ = -1;
  std::string path_;
};

// `limit_` asks the parameter `verifier` before it is moved from, so it must stay declared ahead
// of `verifier_`. With the default options a legacy signature lowers the limit from 256 MiB to 64
// MiB.
ReleaseInstall::ReleaseInstall(const UpdaterOptions& options, MinisignVerifier verifier)
    : executable_(options.executable),
      max_release_bytes_(options.max_release_bytes),
      limit_(verifier.keeps_the_file() ? std::min(options.max_release_bytes, options.max_legacy_signed_bytes)
                                       : options.max_release_bytes),
      verifier_(std::move(verifier)) {}

ReleaseInstall::ReleaseInstall(ReleaseInstall&&) noexcept = default;
ReleaseInstall::~ReleaseInstall() = default;

Result<ReleaseInstall> ReleaseInstall::prepare(const UpdaterOptions& options, const ReleaseEntry& entry) {
  auto key = parse_minisign_public_key(options.pubkey);
  if (!key) return Error{key.error()};
  MinisignVerifier verifier(key.value(), entry.signature);
  // Must precede the use of the trusted comment below, which proves nothing until its signature
  // has verified.
  if (auto usable = verifier.ready(); !usable) return Error{usable.error()};
  if (auto signed_version = check_signed_version(verifier.trusted_comment(), entry.version, options.current_version);
      !signed_version)
    return Error{signed_version.error()};
  return ReleaseInstall(options, std::move(verifier));
}

Error ReleaseInstall::too_large() const {
  // True only when the legacy limit is the smaller one, so the advice to sign differently appears
  // only where it would help.
  if (limit_ < max_release_bytes_)
    return fail("The release is larger than " + size_text(limit_) +
                ", the most taken with a legacy minisign signature; sign it in the prehashed form (minisign's "
                "default)");
  return fail("The release is larger than " + size_text(limit_));
}

Status ReleaseInstall::open() {
  auto incoming = IncomingRelease::create(executable_);
  if (!incoming) return Error{incoming.error()};
  incoming_ = std::make_unique<IncomingRelease>(std::move(incoming).value());
  return {};
}

Status ReleaseInstall::add(std::span<const std::uint8_t> piece) {
  // Gathers the first bytes across pieces: with pieces of 3 and 5 bytes, the first gives 3 and the
  // second min(4 - 3, 5) = 1.
  if (received_ < head_.size())
    std::copy_n(piece.begin(), std::min<std::size_t>(head_.size() - received_, piece.size()),
                head_.begin() + received_);
  received_ += piece.size();
  verifier_.add(piece);
  // Needs a successful `open` first, since `incoming_` is set there.
  return incoming_->write(piece);
}

Status ReleaseInstall::finish() {
  if (auto verified = verifier_.finish(); !verified) return verified;
  // The release of this build is the program's one executable; anything else would leave the
  // program unable to start.
  static constexpr std::array<std::uint8_t, 4> kElfMagic{0x7f, 'E', 'L', 'F'};
  // The length test comes first because a shorter release leaves `head_` partly unfilled.
  if (received_ < head_.size() || head_ != kElfMagic) return fail("the release is not a Linux executable");
  return incoming_->replace(executable_);
}

}  // namespace qev::update
