#pragma once

// Files of the data folder read in bounded size and replaced atomically. settings.json and the
// key-value stores share these, and the files a user picks in a dialog are read and replaced the
// same way.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace qev::base {

// An open file descriptor, closed with its owner.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // A close can report a failed delayed write, so the writing path checks it.
  Status close();

 private:
  int fd_ = -1;
};

// The largest data file read into memory: a store's file, and a picked file whose text a page
// restores into a store.
inline constexpr std::uintmax_t kStoreFileLimit = 32 * 1024 * 1024;

// The bytes of a regular file of at most `limit` bytes. Anything else (a named pipe, a device, a
// folder) is refused at once, without waiting for a writer or reading without end.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit);

// The same, or none when no file has the path. Any other failure names the path.
Result<std::optional<std::string>> read_regular_file_if_there(const std::filesystem::path& path, std::uintmax_t limit);

// Which file a name led to when it was looked at.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a file looked like when it was read or written: another program's change of it (a file
// renamed over it, or its text written in place) shows as another stamp.
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file `path` leads to now, or none when no file has the path.
Result<std::optional<FileStamp>> file_stamp(const std::filesystem::path& path);

// A file as the user chose it: the folder it is in and its name there, with the links of the
// chosen path resolved at that moment, and what both were then.
struct ChosenFile {
  std::filesystem::path folder;
  FileIdentity folder_identity;
  std::string name;
  std::optional<FileIdentity> file;  // none: a name that no file had yet
};

// What `path` leads to now. `may_be_new`: the path may name no file yet (its folder must exist).
Result<ChosenFile> look_at_chosen_file(const std::filesystem::path& path, bool may_be_new);

// read_regular_file of the chosen file, while it is still that file: a link or another file in its
// place is refused.
Result<std::string> read_chosen_file(const ChosenFile& chosen, std::uintmax_t limit);

// Up to `length` bytes of the chosen file from `offset` on (none past its end), read the same way,
// and the file's stamp as it was opened for them: a reader of several parts sees by the stamps that
// the file stayed as it was between them.
struct FilePart {
  std::string bytes;
  FileStamp stamp;
};
Result<FilePart> read_chosen_file_part(const ChosenFile& chosen, std::uintmax_t offset, std::size_t length,
                                       std::uintmax_t limit);

// Replaces the file's contents so that a reader, or the file after a crash or a kill at any
// instant, holds either the old text or the new one: a synced sibling renamed over the file, then
// the folder synced. A path that is a symbolic link keeps being one: its target is replaced.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view text);
// The same with the text made in parts by `parts`, which hands each to `put` in order: a text of
// megabytes joined from kept pieces needs no copy of itself in memory. Every part must stay as it is
// until this returns.
using TextParts = std::function<Status(const std::function<Status(std::string_view)>& put)>;
Status replace_file_atomically(const std::filesystem::path& path, const TextParts& parts);
// The same, with the file it replaced kept open in `replaced` (none when there was no regular file):
// the system frees a large file's blocks when its last reference goes, and the caller can have that
// happen after the work that waits on the new text rather than inside the rename.
Status replace_file_atomically(const std::filesystem::path& path, const TextParts& parts, FileDescriptor& replaced);

// The same for a chosen file, in the chosen folder while it is still that folder, and only while
// its name holds no link and, if a file had the name, still that file.
Status replace_chosen_file_atomically(const ChosenFile& chosen, std::string_view text);

}  // namespace qev::base
