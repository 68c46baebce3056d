/*
 * Chooses the label of a widget window, puts it into the table's widget options and hands them to
 * the opener that the other window kinds share. Resizing is a separate path that takes its sizes
 * from kLayoutSizes.
 */
#include "widget/widget_window.hpp"

#include "windows/window_kinds.hpp"

namespace qev::widget {
namespace {

constexpr std::string_view kLabelPrefix = "widget-";
// `main` is the first widget window, so the generated labels start at 2.
constexpr int kFirstGeneratedNumber = 2;
constexpr int kLastGeneratedNumber = 99;

Result<std::string> choose_label(platform::App& app, const std::optional<std::string>& requested) {
  if (requested) {
    // Only the prefix is tested: `main` is refused, while widget-100 passes although it is never
    // generated.
    if (!requested->starts_with(kLabelPrefix)) return fail("invalid widget label");
    return *requested;
  }
  for (int number = kFirstGeneratedNumber; number <= kLastGeneratedNumber; ++number) {
    std::string label = std::string(kLabelPrefix) + std::to_string(number);
    // The lowest free number wins: with widget-2 and widget-4 open, the next label is widget-3.
    if (!app.find_window(label)) return label;
  }
  return fail("too many widgets");
}

}  // namespace

Status focus_or_create_widget_window(platform::App& app, const std::optional<std::string>& label) {
  auto chosen = choose_label(app, label);
  if (!chosen) return Error{chosen.error()};
  const windows::WindowKind& kind = windows::window_kind(windows::Kind::widget);
  platform::WindowOptions options = kind.options;
  // The table's label for this kind is empty, so it must be filled in before the window is looked
  // up or built.
  options.label = std::move(chosen).value();
  return windows::focus_or_create_window(app, std::move(options), kind.refresh);
}

void resize_widget(platform::Window& window, std::string_view layout, std::function<void(Status)> done) {
  for (const auto& size : kLayoutSizes)
    if (size.layout == layout) return window.set_inner_size(size.width, size.height, std::move(done));
  done(fail("unknown layout: " + std::string(layout)));
}

}  // namespace qev::widget
