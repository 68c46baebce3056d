/*
 * Keeps start-up with the session as one desktop entry file, whose presence and flags are the
 * whole state; nothing is cached, so each query reads the file again. Enabling writes the entry
 * with its name and command escaped, disabling deletes it, and querying parses it with GLib's
 * key-file reader. GLib errors are turned into result texts and freed on the way out.
 */
#include "platform/autostart.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <system_error>

namespace qev::platform {
namespace {

constexpr char kEntryGroup[] = "Desktop Entry";

// A key-file string value: backslashes and line breaks are escaped, and so is a leading blank,
// which the reader would otherwise drop.
std::string key_file_string(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a blank at the very start needs `\s`; later ones survive reading as they are.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Takes the pointer by reference so that clearing also resets the caller's copy to null. The text
// is copied first, since the message is freed with the error.
std::string error_text(GError*& error, const std::string& otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  g_clear_error(&error);
  return text;
}

}  // namespace

std::string desktop_exec_value(const std::filesystem::path& program) {
  // One quoted argument; inside the quotes `"`, `` ` ``, `$` and `\` take a backslash.
  std::string quoted = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone `%` would start a field code.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  // The two layers add up: `/opt/a$b` becomes `"/opt/a\$b"` here, and key_file_string doubles the
  // backslash to give `"/opt/a\\$b"` in the file.
  quoted += '"';
  // The quoting is read after the key file's own string escapes are undone.
  return key_file_string(quoted);
}

SessionAutostart::SessionAutostart(std::filesystem::path autostart_dir, std::string identifier, std::string name,
                                   std::filesystem::path executable)
    : entry_file_(std::move(autostart_dir) / (identifier + ".desktop")),
      name_(std::move(name)),
      executable_(std::move(executable)) {}

Result<SessionAutostart> SessionAutostart::for_this_program(const std::string& identifier, const std::string& name) {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the running program: " + error.message());
  return SessionAutostart(std::filesystem::path(g_get_user_config_dir()) / "autostart", identifier, name,
                          std::move(executable));
}

Status SessionAutostart::enable() const {
  const auto folder = entry_file_.parent_path();
  // An existing folder counts as success; mode 0700 applies only to folders created here.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail(g_strerror(errno));
  const std::string entry = std::string("[") + kEntryGroup + "]\n" +
                            "Type=Application\n"
                            "Name=" +
                            key_file_string(name_) + "\n" + "Exec=" + desktop_exec_value(executable_) + "\n";
  GError* error = nullptr;
  // GLib writes a temporary file and renames it over the entry, so a failed write leaves an
  // earlier entry in place.
  if (!g_file_set_contents(entry_file_.c_str(), entry.data(), static_cast<gssize>(entry.size()), &error))
    return fail(error_text(error, "cannot write " + entry_file_.string()));
  return {};
}

Status SessionAutostart::disable() const {
  std::error_code error;
  std::filesystem::remove(entry_file_, error);
  if (error) return fail(error.message());
  return {};
}

Result<bool> SessionAutostart::is_enabled() const {
  GKeyFile* entry = g_key_file_new();
  GError* error = nullptr;
  const bool loaded = g_key_file_load_from_file(entry, entry_file_.c_str(), G_KEY_FILE_NONE, &error);
  if (!loaded) {
    g_key_file_free(entry);
    // No entry, or one no session would start.
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT) || (error && error->domain == G_KEY_FILE_ERROR)) {
      g_clear_error(&error);
      return false;
    }
    return fail(error_text(error, "cannot read " + entry_file_.string()));
  }
  // The desktop's own start-up settings switch an entry off without removing it.
  auto flag = [&](const char* key, bool otherwise) {
    // GLib reports an error both for a missing key and for a value that isn't a boolean; either
    // way the default given by the caller applies.
    GError* missing = nullptr;
    const bool value = g_key_file_get_boolean(entry, kEntryGroup, key, &missing);
    if (missing) {
      g_error_free(missing);
      return otherwise;
    }
    return value;
  };
  // With neither key present the defaults make the entry enabled; `Hidden=true` or
  // `X-GNOME-Autostart-enabled=false` alone is enough to switch it off.
  const bool enabled =
      g_key_file_has_group(entry, kEntryGroup) && !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
  g_key_file_free(entry);
  return enabled;
}

}  // namespace qev::platform
