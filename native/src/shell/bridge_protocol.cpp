#include "shell/bridge_protocol.hpp"

#include <nlohmann/json.hpp>

#include "quivet/json_writer.hpp"
namespace quivet {

namespace {

// ensure_ascii keeps U+2028 and friends out of the evaluated source.
std::string js_string(std::string_view text) {
  return json::compact_ascii(std::string(text));
}

constexpr std::string_view kBridgeSource = R"JS((() => {
  'use strict';
  if (window.__QUIVET__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.quivet) return;
  const KEY = __KEY__;
  const channel = window.webkit.messageHandlers.quivet;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const listeners = new Map();
  // A failure the native side gave a kind: still its text to everything that shows,
  // compares or joins it (a String), with the kind beside it for the places that react
  // to one failure and not another. A failure without a kind stays the bare text.
  class NativeFailure extends String {
    constructor(text, kind) {
      super(text);
      Object.defineProperty(this, 'kind', { value: kind, enumerable: false });
    }
  }
  let nextCall = 1;
  let nextListener = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        // The call travels as text inside the envelope, so that a call the native side
        // cannot read (a lone surrogate, too deep a nesting) still arrives with the id
        // its refusal goes to.
        const call = stringify({ cmd, args: args === undefined ? {} : args });
        post(stringify({ id, key: KEY, call }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const id = nextListener++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const current = listeners.get(event);
      if (current) current.delete(id);
      invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
    };
  }

  function settle(id, ok, text, kind) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = parse(text);
    } catch (error) {
      call.reject(String(error));
      return;
    }
    if (ok) return call.resolve(value);
    if (typeof value === 'string' && typeof kind === 'string' && kind !== '') value = new NativeFailure(value, kind);
    call.reject(value);
  }

  function dispatch(event, text) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return;
    let payload;
    try {
      payload = parse(text);
    } catch (error) {
      return;
    }
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Only a press on the marked element itself drags: its buttons, links and fields keep
  // their clicks. The native side starts at most one move per press, so the page's own
  // handler of the same press adds none.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const mark = e.target.getAttribute('data-quivet-drag-region');
    if (mark === null || mark === 'false') return;
    const cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(cmd, {}).catch(() => {});
  }, true);

  // The system's tooltip shows the title the element had when the pointer came; when the
  // title of what lies under a still pointer changes, the shell looks at the pointer again.
  const pointer = window.webkit.messageHandlers.quivetPointer;
  if (pointer) {
    let asked = false;
    new MutationObserver((records) => {
      if (asked || !records.some((record) => record.target instanceof Element && record.target.matches(':hover'))) return;
      asked = true;
      requestAnimationFrame(() => {
        asked = false;
        pointer.postMessage('');
      });
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['title'] });
  }

  Object.defineProperty(window, '__QUIVET__', {
    value: Object.freeze({ invoke, listen, __settle: settle, __dispatch: dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  QUIVET_ASSIGN_OR_RETURN(json::Value envelope, json::parse(text));
  if (!envelope.is_object()) return make_error("bridge message is not an object");
  BridgeMessage message;
  const json::Value* id = envelope.find("id");
  if (!id || id->kind != json::Value::Kind::Unsigned) return make_error("bridge message without id");
  message.id = id->unsigned_number;
  const json::Value* key = envelope.find("key");
  if (!key || key->kind != json::Value::Kind::String) return make_error("bridge message without key");
  message.key = key->string;

  // From here on the message can be answered: what cannot be read is refused.
  const json::Value* call_text = envelope.find("call");
  if (!call_text || call_text->kind != json::Value::Kind::String) {
    message.refusal = "bridge message without call";
    return message;
  }
  auto call = json::parse(call_text->string);
  if (!call) {
    message.refusal = call.error();
    return message;
  }
  json::Decoder decoder(json::Decoder::Positions::Include);
  bool has_args = false;
  Status read = decoder.record(*call, "struct BridgeCall",
                               {{"cmd", true,
                                 [&](const json::Value& value) -> Status {
                                   QUIVET_ASSIGN_OR_RETURN(message.cmd, decoder.string(value));
                                   return {};
                                 }},
                                {"args", false, [&](const json::Value& value) -> Status {
                                   message.args = value;
                                   has_args = true;
                                   return {};
                                 }}});
  if (!read) {
    message.refusal = read.error();
    return message;
  }
  if (!has_args) message.args.kind = json::Value::Kind::Object;
  return message;
}

std::string bridge_script(std::string_view key) {
  std::string source(kBridgeSource);
  size_t at = source.find("__KEY__");
  source.replace(at, 7, js_string(key));
  return source;
}

std::string settle_script(uint64_t id, bool ok, std::string_view json, std::string_view kind) {
  // Appended piece by piece: g++ 12 at -O3 misreads `"," + text` as an overlapping copy.
  std::string script = "window.__QUIVET__&&window.__QUIVET__.__settle(";
  script += std::to_string(id);
  script += ok ? ",true," : ",false,";
  script += js_string(json);
  if (!kind.empty()) {
    script += ',';
    script += js_string(kind);
  }
  script += ");";
  return script;
}

std::string dispatch_script(std::string_view event, std::string_view payload) {
  return "window.__QUIVET__&&window.__QUIVET__.__dispatch(" + js_string(event) + "," + js_string(payload) + ");";
}

bool split_plugin_command(std::string_view name, std::string_view& plugin, std::string_view& command) {
  if (!name.starts_with("plugin:")) return false;
  std::string_view rest = name.substr(7);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  plugin = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

}  // namespace quivet
