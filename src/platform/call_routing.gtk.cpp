// Where a page's call goes: the capability set's decision, then the program's own commands, the
// shell's command sets or a platform service; and the events sent back to the pages.

#include "platform/gtk_shell.hpp"

namespace qev::platform {

using nlohmann::json;

PluginService* GtkShell::service(std::string_view name) {
  for (auto& service : services_)
    if (service.name == name) return &service;
  return nullptr;
}

void GtkShell::start_services() {
  for (auto& service : services_)
    if (service.start) service.start(core_);
}

void GtkShell::finish_services() {
  for (auto& service : services_)
    if (service.finish) service.finish();
}

// A page built ahead of its window's opening hears what every page hears, so that it is current
// when shown.
void GtkShell::deliver_to_all(const std::string& event, const json& payload, std::string_view skipped) {
  for (auto& [label, window] : windows_)
    if (label != skipped) window->deliver(event, payload);
  for (auto& [label, ready] : ready_)
    if (label != skipped) ready.window->deliver(event, payload);
}

void GtkShell::deliver_to(const std::string& label, const std::string& event, const json& payload) {
  if (auto* window = find(label))
    window->deliver(event, payload);
  else if (auto ready = ready_.find(label); ready != ready_.end())
    ready->second.window->deliver(event, payload);
}

void GtkShell::handle_call(WebViewWindow& window, const std::string& name, bool local_page, Payload payload,
                           Responder responder) {
  const auto decision = context().capabilities.decide(name, window.label(), local_page);
  if (decision == config::CallDecision::refused) {
    responder.reject("Command " + name + " not allowed by ACL");
    return;
  }
  if (decision == config::CallDecision::own_command) {
    // A dispatcher that does not know the name leaves the call unanswered: dropping it then
    // answers with the shell's not-found text.
    responder.set_unanswered_text("Command " + name + " not found");
    CommandCall call{name, std::move(payload), core_, &window, std::move(responder)};
    if (commands_) commands_(std::move(call));
    return;
  }
  const auto bar = name.find('|');
  PluginCall call{name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7),
                  bar == std::string::npos ? std::string() : name.substr(bar + 1),
                  std::holds_alternative<json>(payload) ? std::move(std::get<json>(payload)) : json(),
                  core_,
                  &window,
                  std::move(responder)};
  if (handle_shell_command(*this, window, call)) return;
  if (auto* found = service(call.service)) found->handle(call);
  if (!call.responder.answered()) call.responder.reject(name + " is not available in this program");
}

}  // namespace qev::platform
