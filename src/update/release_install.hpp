#pragma once

// Installing a release: its signature checked while its bytes arrive, written to a new file beside
// the executable, and put in place of the executable only once the signature verifies. In every
// failure the executable is left as it was and the new file is removed. Plain POSIX; whoever
// fetches the bytes hands them in.

#include <cstdint>
#include <memory>
#include <span>

#include "update/minisign.hpp"
#include "update/release.hpp"

namespace qev::update {

class IncomingRelease;

class ReleaseInstall {
 public:
  // Reads the key and the signature first: a build with a broken key, or a signature that is
  // malformed or made with another key, lets nothing be downloaded.
  static Result<ReleaseInstall> prepare(const UpdaterOptions& options, const ReleaseEntry& entry);
  ReleaseInstall(ReleaseInstall&&) noexcept;
  ReleaseInstall& operator=(ReleaseInstall&&) = delete;
  ~ReleaseInstall();

  // What the release may weigh, and the error of one that weighs more.
  std::uint64_t limit() const { return limit_; }
  Error too_large() const;
  // Creates the new file beside the executable.
  Status open();
  // Whether `size` more bytes still fit under the limit.
  bool fits(std::size_t size) const { return size <= limit_ - received_; }
  std::uint64_t received() const { return received_; }
  // Signs and writes the next piece; it must fit.
  Status add(std::span<const std::uint8_t> piece);
  // Checks the signature and that the release is a Linux executable, then puts it in place.
  Status finish();

 private:
  ReleaseInstall(const UpdaterOptions& options, MinisignVerifier verifier);

  std::filesystem::path executable_;
  std::uint64_t max_release_bytes_;
  std::uint64_t limit_;
  MinisignVerifier verifier_;
  std::unique_ptr<IncomingRelease> incoming_;
  std::array<std::uint8_t, 4> head_{};
  std::uint64_t received_ = 0;
};

}  // namespace qev::update
