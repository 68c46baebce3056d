#include "widget/window_styles.hpp"

namespace qev::widget {

Status set_always_on_bottom(platform::Window&, bool) { return fail("window styles are not built yet"); }
Status set_click_through(platform::Window&, bool) { return fail("window styles are not built yet"); }

}  // namespace qev::widget
