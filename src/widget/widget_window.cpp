#include "widget/widget_window.hpp"

#include "shell/window_opening.hpp"

namespace qev::widget {
namespace {

constexpr std::string_view kLabelPrefix = "widget-";
// `main` is the first widget window, so the generated labels start at 2.
constexpr int kFirstGeneratedNumber = 2;
constexpr int kLastGeneratedNumber = 99;

Result<std::string> choose_label(platform::App& app, const std::optional<std::string>& requested) {
  if (requested) {
    if (!requested->starts_with(kLabelPrefix)) return fail("invalid widget label");
    return *requested;
  }
  for (int number = kFirstGeneratedNumber; number <= kLastGeneratedNumber; ++number) {
    std::string label = std::string(kLabelPrefix) + std::to_string(number);
    if (!app.find_window(label)) return label;
  }
  return fail("too many widgets");
}

}  // namespace

Status focus_or_create_widget_window(platform::App& app, const std::optional<std::string>& label) {
  auto chosen = choose_label(app, label);
  if (!chosen) return Error{chosen.error()};
  return shell::focus_or_create_window(app,
                                       {.label = std::move(chosen).value(),
                                        .page = "/",
                                        .title = "QEV Dovuzova",
                                        .width = 260,
                                        .height = 340,
                                        .resizable = false,
                                        .center = true,
                                        .transparent = true,
                                        .decorations = false,
                                        .shadow = false,
                                        .skip_taskbar = true},
                                       shell::Refresh::none);
}

void resize_widget(platform::Window& window, std::string_view layout, std::function<void(Status)> done) {
  for (const auto& size : kLayoutSizes)
    if (size.layout == layout) return window.set_inner_size(size.width, size.height, std::move(done));
  done(fail("unknown layout: " + std::string(layout)));
}

}  // namespace qev::widget
