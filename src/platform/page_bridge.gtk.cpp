// The page bridge: the script every page gets, the messages it sends and the events it is handed.

#include <algorithm>
#include <cstring>

#include "base/bounded_json.hpp"
#include "base/random_text.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/page_bridge_script.hpp"
#include "platform_api/off_main_thread.hpp"

namespace qev::platform {

using nlohmann::json;

namespace {

std::string js_string(std::string_view text) { return json(std::string(text)).dump(); }

std::string bridge_script_for(const std::string& label, const std::string& frame_key) {
  std::string script(kPageBridgeScript);
  for (const auto& [marker, value] : {std::pair<std::string_view, const std::string&>{"__QEV_LABEL__", label},
                                      std::pair<std::string_view, const std::string&>{"__QEV_FRAME_KEY__", frame_key}})
    script.replace(script.find(marker), marker.size(), js_string(value));
  return script;
}

// Arguments at least this long are read on a thread of their own: the main loop would stand still
// for as long as they take to read (most of a second for a backup of 50 000 notes).
constexpr std::size_t kReadAwayBytes = 1 << 20;

std::string unreadable_arguments(const std::string& reason) {
  return "the command arguments are not readable JSON: " + reason;
}

// Unguessable by a page: a frame inside it that could guess the key could call every command.
std::string fresh_frame_key() { return base::random_text(32, "0123456789abcdef"); }

// The command name a message names, whole: cut at the first NUL, "exit_app\0..." would run exit_app.
std::string message_command(JSCValue* message) {
  std::string name;
  if (!jsc_value_is_object(message)) return name;
  if (auto cmd = adopt(jsc_value_object_get_property(message, "cmd")); cmd && jsc_value_is_string(cmd.get())) {
    GBytes* text = jsc_value_to_string_as_bytes(cmd.get());
    gsize size = 0;
    const auto* chars = static_cast<const char*>(g_bytes_get_data(text, &size));
    if (chars) name.assign(chars, size);
    g_bytes_unref(text);
  }
  return name;
}

// The message the top frame's bridge sent, or null for one without this window's key: it came from
// a frame inside the page.
GObjectPtr<JSCValue> top_frame_message(JSCValue* envelope, const std::string& frame_key) {
  if (!jsc_value_is_object(envelope)) return nullptr;
  auto key = adopt(jsc_value_object_get_property(envelope, "frameKey"));
  bool matches = false;
  if (key && jsc_value_is_string(key.get())) {
    gchar* text = jsc_value_to_string(key.get());
    matches = text && frame_key == text;
    g_free(text);
  }
  return matches ? adopt(jsc_value_object_get_property(envelope, "message")) : nullptr;
}

}  // namespace

struct PageBridge {
  static void attach(WebViewWindow& built) {
    built.content_ = adopt(webkit_user_content_manager_new());
    built.frame_key_ = fresh_frame_key();
    WebKitUserScript* bridge = webkit_user_script_new(bridge_script_for(built.label(), built.frame_key_).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(built.content_.get(), bridge);
    webkit_user_script_unref(bridge);
    g_signal_connect(built.content_.get(), "script-message-with-reply-received::qev",
                     G_CALLBACK(PageBridge::on_message), &built);
    webkit_user_content_manager_register_script_message_handler_with_reply(built.content_.get(), "qev", nullptr);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* window = static_cast<WebViewWindow*>(data);
    webkit_script_message_reply_ref(reply);
    // The answer is made in the message's own script context and in no other: a reply value from
    // another context (one the shell keeps, or one per answer) corrupts the engine's heap within a
    // few to a few thousand answers, the sooner the longer they are. The engine makes a fresh context
    // for every message and drops it when this handler returns, so the call holds it until its
    // answer goes, however late a command answers.
    std::shared_ptr<JSCContext> js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))),
                                   GObjectUnref<JSCContext>{});
    std::shared_ptr<LiveObjects> live = window->shell_.live_objects();
    ++live->pending_answers;
    // A large answer to the program's own page is fetched by it instead (see ParkedAnswers); other
    // pages cannot fetch from the pages' scheme.
    std::weak_ptr<ShellCore> core = window->shell_.core();
    std::string owner = window->is_local_page() ? window->frame_key_ : std::string();
    // Exactly one of the two runs.
    auto finish = [reply, js, live, core, owner](std::string* text, const std::string* error) {
      if (text && !owner.empty() && text->size() >= config::kParkedAnswerBytes) {
        if (auto held = core.lock(); held && held->gtk()) {
          std::string marker(config::kParkedAnswerMarker);
          marker += held->gtk()->park_answer(owner, std::move(*text));
          *text = std::move(marker);
        }
      }
      if (text) {
        // From the bytes and their length: the engine takes an ASCII text in faster than a C string.
        GBytes* bytes = g_bytes_new_static(text->data(), text->size());
        auto value = adopt(jsc_value_new_string_from_bytes(js.get(), bytes));
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value.get());
      } else {
        webkit_script_message_reply_return_error_message(reply, error->c_str());
      }
      webkit_script_message_reply_unref(reply);
      --live->pending_answers;
    };
    Responder responder(
        [finish](Result<json> answer) {
          if (!answer) return finish(nullptr, &answer.error());
          std::string text = answer_text(answer.value());
          finish(&text, nullptr);
        },
        [finish](std::string text) { finish(&text, nullptr); });

    auto sent = top_frame_message(message, window->frame_key_);
    if (!sent) {
      // Refused like a page of another origin: a frame's content is not the program's page.
      responder.reject("Command " + message_command(message) + " not allowed by ACL");
      return TRUE;
    }
    read_message(window, sent.get(), std::move(responder));
    return TRUE;
  }

  static void read_message(WebViewWindow* window, JSCValue* message, Responder responder) {
    const std::string name = message_command(message);
    const bool local_page = window->is_local_page();
    if (name == kDragMessage && local_page) {
      // The shell's own behaviour for the program's own pages, not a command; any other page
      // gets the capability set's answer.
      begin_window_drag(*window);
      responder.resolve(nullptr);
      return;
    }
    Payload payload = json::object();
    const bool object = jsc_value_is_object(message);
    if (object && jsc_value_object_has_property(message, "bytes")) {
      gchar* text = jsc_value_to_json(adopt(jsc_value_object_get_property(message, "bytes")).get(), 0);
      Bytes body;
      auto parsed = base::parse_json_bounded(text ? text : "[]");
      g_free(text);
      // Any page script can post here, not only the bridge: a body of anything but bytes is refused
      // rather than converted (a null or a text would throw, out of a GLib callback).
      const auto is_byte = [](const json& value) {
        return value.is_number_unsigned() && value.get<std::uint64_t>() <= 255;
      };
      if (!parsed || !parsed.value().is_array() ||
          !std::all_of(parsed.value().begin(), parsed.value().end(), is_byte)) {
        responder.reject("the command's byte body is not a list of bytes");
        return;
      }
      for (const auto& byte : parsed.value()) body.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
      payload = std::move(body);
    } else if (auto args = adopt(object ? jsc_value_object_get_property(message, "args") : nullptr)) {
      // The page's text itself goes to the worker: a restore's is megabytes, not to be copied here.
      std::shared_ptr<gchar> text(jsc_value_is_string(args.get()) ? jsc_value_to_string(args.get()) : nullptr, g_free);
      if (text && std::strlen(text.get()) >= kReadAwayBytes)
        return read_away(window, name, local_page, std::move(text), std::move(responder));
      // Read with a bounded depth: every later step (the commands, the settings writer, the answer)
      // walks the value recursively.
      auto parsed = base::parse_json_bounded(text ? text.get() : "null");
      if (!parsed) return responder.reject(unreadable_arguments(parsed.error()));
      payload = std::move(parsed).value();
    }
    if (window->calls_ && !window->calls_->calls.empty()) {
      window->calls_->calls.push_back({0, name, local_page, std::move(payload), std::move(responder)});
      return;
    }
    window->shell_.handle_call(*window, name, local_page, std::move(payload), std::move(responder));
  }

  static void read_away(WebViewWindow* window, const std::string& name, bool local_page, std::shared_ptr<gchar> text,
                        Responder responder) {
    if (!window->calls_) {
      window->calls_ = std::make_shared<CallQueue>();
      window->calls_->window = window;
    }
    const std::uint64_t id = window->calls_->next_id++;
    window->calls_->calls.push_back({id, name, local_page, std::nullopt, std::move(responder)});
    std::weak_ptr<CallQueue> weak = window->calls_;
    AppHandle app = window->shell_.core();
    auto started = start_thread([weak, app, id, text] {
      (void)app->post([weak, id, parsed = base::parse_json_bounded(text.get())]() mutable {
        if (auto queue = weak.lock()) settle(queue, id, std::move(parsed));
      });
    });
    if (!started) settle(window->calls_, id, base::parse_json_bounded(text.get()));
  }

  // Takes the arguments read for call `id`, and handles the calls at the head of the queue whose
  // arguments are read, in order. The queue is held here: a call may close the window.
  static void settle(std::shared_ptr<CallQueue> queue, std::uint64_t id, Result<json> parsed) {
    auto& calls = queue->calls;
    const auto call = std::find_if(calls.begin(), calls.end(), [id](const CallQueue::Call& c) { return c.id == id; });
    if (call == calls.end()) return;
    if (parsed)
      call->arguments.emplace(Payload(std::move(parsed).value()));
    else
      call->arguments.emplace(fail(unreadable_arguments(parsed.error())));
    while (queue->window && !calls.empty() && calls.front().arguments) {
      auto next = std::move(calls.front());
      calls.pop_front();
      if (!next.arguments->ok()) {
        next.responder.reject(next.arguments->error());
        continue;
      }
      queue->window->shell_.handle_call(*queue->window, next.name, next.local_page, std::move(*next.arguments).value(),
                                        std::move(next.responder));
    }
  }
};

void attach_page_bridge(WebViewWindow& window) { PageBridge::attach(window); }

void WebViewWindow::deliver(const std::string& event, const json& payload) {
  if (!view_ || !listens(event)) return;
  const std::string script = "window.__QEV_BRIDGE__ && window.__QEV_BRIDGE__.__deliver(" + js_string(event) + "," +
                             js_string(payload.dump()) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebViewWindow::remove_listener(const std::string& event) {
  auto found = listeners_.find(event);
  if (found != listeners_.end() && --found->second <= 0) listeners_.erase(found);
}

}  // namespace qev::platform
