// One face for every Vietnamese letter. A family list made for another platform falls apart here:
// WebKitGTK skips `system-ui`, and a metric clone such as Nimbus Sans (what `Arial` resolves to)
// lacks ư, ơ and most of U+1EA0–U+1EF9, so words mix letters of two fonts. The pages ask for
// `sans-serif`; the shell makes that the desktop's own interface font where it covers Vietnamese,
// or else the first family that does, and gives the menus the same face.

#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

#include <array>

#include "platform/gtk_shell.hpp"

namespace qev::platform {

namespace {

// The family fontconfig draws `requested` with, if that face has every Vietnamese letter.
std::optional<std::string> vietnamese_face(const std::string& requested, bool accept_substitute) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(requested.c_str()));
  if (!pattern) return std::nullopt;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<std::string> face;
  FcChar8* family = nullptr;
  FcLangSet* languages = nullptr;
  if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
      FcPatternGetLangSet(match, FC_LANG, 0, &languages) == FcResultMatch &&
      FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>("vi")) == FcLangEqual) {
    const std::string found(reinterpret_cast<const char*>(family));
    if (accept_substitute || g_ascii_strcasecmp(found.c_str(), requested.c_str()) == 0) face = found;
  }
  FcPatternDestroy(match);
  return face;
}

}  // namespace

InterfaceFont choose_interface_font() {
  InterfaceFont font;
  gchar* desktop = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &desktop, nullptr);
  PangoFontDescription* description = pango_font_description_from_string(desktop ? desktop : "Sans 10");
  g_free(desktop);
  const char* desktop_family = pango_font_description_get_family(description);
  font.desktop_family = desktop_family ? desktop_family : "Sans";
  font.size_points = pango_font_description_get_size(description) / PANGO_SCALE;
  pango_font_description_free(description);
  // The desktop's family may be an alias ("Sans"): what it stands for counts.
  if (auto face = vietnamese_face(font.desktop_family, true)) {
    font.family = *face;
    return font;
  }
  for (const char* family : std::array{"Noto Sans", "DejaVu Sans"}) {
    if (auto face = vietnamese_face(family, false)) {
      font.family = *face;
      return font;
    }
  }
  font.family = font.desktop_family;  // nothing covers it fully: keep the desktop's look
  return font;
}

void use_interface_font(const InterfaceFont& font) {
  if (font.family == font.desktop_family) return;
  const std::string name = font.family + " " + std::to_string(font.size_points > 0 ? font.size_points : 10);
  g_object_set(gtk_settings_get_default(), "gtk-font-name", name.c_str(), nullptr);
}

}  // namespace qev::platform
